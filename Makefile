# Front door for building, running and testing vesk.
#   make run [ARGS='-l /etc']   build the programs, then run ./build/vesk on the current directory
#   make test                   build everything, tests included (GoogleTest), run every test,
#                               and list the skipped ones with their reasons; first, where
#                               clang++ is installed, make thread-safety
#   (both first install the Debian packages they need when run as root: tools/deps)
#   make install [PREFIX=/usr/local] [DESTDIR=]   install, building for PREFIX first
#   make uninstall [DESTDIR=]   remove what the last install put in place
#   make package                Debian package for /usr (dpkg-buildpackage), built in build-deb/
#   make bench                  benchmarks (optimised build)
#   make sanitize               build with ASan/UBSan into build-asan and run every test there
#   make tsan                   build with ThreadSanitizer into build-tsan and run every test there
#   make thread-safety          build the programs with clang into build-clang, the lock
#                               annotations checked by its thread-safety analysis

BUILD   ?= build
ARGS    ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PACKAGE_BUILD ?= build-deb
CLANG_BUILD = build-clang

# The programs read their message catalogs under the install prefix they
# were configured for, so the prefix and CMAKE_FLAGS of an existing build
# directory are compared with the ones given, and a difference configures
# it again (saying why) instead of being ignored. PREFIX defaults to the
# prefix the build directory already has, else /usr/local.
CONFIGURED_PREFIX := $(shell sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' $(BUILD)/CMakeCache.txt 2>/dev/null)
CONFIGURED_FLAGS := $(shell cat $(BUILD)/vesk-cmake-flags 2>/dev/null)
PREFIX  ?= $(or $(CONFIGURED_PREFIX),/usr/local)
ifneq ($(wildcard $(BUILD)/CMakeCache.txt),)
  ifneq ($(PREFIX),$(CONFIGURED_PREFIX))
    RECONFIGURE := the install prefix changes from $(CONFIGURED_PREFIX) to $(PREFIX)
  else ifneq ($(strip $(CMAKE_FLAGS)),)
    ifneq ($(strip $(CMAKE_FLAGS)),$(CONFIGURED_FLAGS))
      RECONFIGURE := CMAKE_FLAGS changed to $(strip $(CMAKE_FLAGS))
    endif
  endif
endif
ifdef RECONFIGURE
.PHONY: $(BUILD)/CMakeCache.txt
endif

.PHONY: all build run test install uninstall package bench sanitize tsan thread-safety \
  clang-build clean check-tools

all: build

# The Debian packages a step needs, in one list (tools/deps): run as root,
# the missing ones are named and installed first; run as another user, the
# apt-get line that installs them is printed and the step stops.
# VESK_NO_INSTALL=1 installs nothing and goes on.
DEPS_STEP = run
test sanitize tsan: DEPS_STEP = test
package: DEPS_STEP = package

check-tools:
	@sh tools/deps $(DEPS_STEP)
	@command -v cmake >/dev/null 2>&1 || { echo "cmake is missing: apt-get install cmake"; exit 1; }
	@command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || \
	  { echo "a C++ compiler is missing: apt-get install g++"; exit 1; }

# The first configuration builds no tests, so that building, running,
# installing and packaging need no GoogleTest; `make test` turns them on.
# The project's own builds make warnings errors (VESK_WERROR); a packager
# calling cmake directly gets them as warnings.
# A build directory configured again keeps its other settings (the tests,
# VESK_WERROR) from its cache.
$(BUILD)/CMakeCache.txt: | check-tools
	@case '$(PREFIX)' in /*) ;; *) echo "vesk: PREFIX must be an absolute directory, not '$(PREFIX)'"; exit 1;; esac
ifdef RECONFIGURE
	@echo "vesk: configuring $(BUILD) again: $(RECONFIGURE)"
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
else
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DVESK_WERROR=ON -DVESK_TESTS=OFF \
	  $(CMAKE_FLAGS)
endif
	@printf '%s\n' '$(subst ','\'',$(strip $(CMAKE_FLAGS)))' >$(BUILD)/vesk-cmake-flags

build: check-tools $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: check-tools $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target vesk tembo quillo
	./$(BUILD)/vesk $(ARGS)

test: check-tools $(BUILD)/CMakeCache.txt
	@if command -v clang++ >/dev/null 2>&1; then $(MAKE) --no-print-directory clang-build; \
	  else echo "vesk: thread-safety build skipped: clang++ is not installed (apt-get install clang)"; fi
	@grep -q '^VESK_TESTS:BOOL=ON$$' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DVESK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && rm -f test-report.xml && status=0 && \
	  { ctest --output-on-failure -j $(JOBS) --output-junit "$$(pwd)/test-report.xml" || status=$$?; } && \
	  sh "$(CURDIR)/tests/skip_summary.sh" test-report.xml && exit $$status

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@test -f $(BUILD)/vesk_uninstall.cmake || \
	  { echo "vesk: no install is recorded: $(BUILD)/ is not configured"; exit 1; }
	DESTDIR=$(DESTDIR) cmake -P $(BUILD)/vesk_uninstall.cmake

# The Debian package, built from debian/ by dpkg-buildpackage as Debian
# packagers build it, in a copy of the sources in $(PACKAGE_BUILD)/source
# (without the build directories), so that the checkout stays clean and the
# package lands in $(PACKAGE_BUILD)/: tarnwick_<version>_<arch>.deb.
package: check-tools
	@command -v dpkg-buildpackage >/dev/null 2>&1 || \
	  { echo "vesk: dpkg-buildpackage is missing: apt-get install dpkg-dev debhelper"; exit 1; }
	rm -rf $(PACKAGE_BUILD)/source
	mkdir -p $(PACKAGE_BUILD)/source
	tar -cf - --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='./obj-*' \
	  --exclude='./$(PACKAGE_BUILD)' . | tar -xf - -C $(PACKAGE_BUILD)/source
	cd $(PACKAGE_BUILD)/source && dpkg-buildpackage -us -uc -b -j$(JOBS)

bench:
	./bench/run

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVESK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# Every test, the end-to-end suite also with the parallel paths forced on;
# any data race reported fails the test that met it.
tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVESK_TSAN=ON -DCMAKE_BUILD_TYPE=Debug"

# The programs built with clang, whose thread-safety analysis checks every
# lock annotation (lib/mutex.h, lib/thread_annotations.h), a breach being
# an error. Only the programs, unoptimised: the tests would add nothing to
# what is checked, and `make test` runs this first.
thread-safety: check-tools
	@$(MAKE) --no-print-directory clang-build

clang-build:
	@command -v clang++ >/dev/null 2>&1 || { echo "vesk: clang++ is missing: apt-get install clang"; exit 1; }
	@test -f $(CLANG_BUILD)/CMakeCache.txt || cmake -S . -B $(CLANG_BUILD) -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DVESK_TESTS=OFF -DVESK_WERROR=ON -DVESK_THREAD_SAFETY=ON
	cmake --build $(CLANG_BUILD) -j $(JOBS) --target vesk tembo quillo

clean:
	rm -rf build build-asan build-tsan $(CLANG_BUILD) build-fuzz $(PACKAGE_BUILD)
