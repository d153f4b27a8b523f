# Front door for building, running and testing vesk.
#   make run [ARGS='-l /etc']   build the programs, then run ./build/vesk on the current directory
#   make test                   build everything, tests included (GoogleTest), run every test,
#                               and list the skipped ones with their reasons
#   make install [PREFIX=/usr/local] [DESTDIR=]   make uninstall
#   make package                Debian package in build/
#   make bench                  benchmarks (optimised build)
#   make sanitize               build with ASan/UBSan into build-asan and run every test there

BUILD   ?= build
PREFIX  ?= /usr/local
ARGS    ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test install uninstall package bench sanitize clean check-tools

all: build

check-tools:
	@command -v cmake >/dev/null 2>&1 || { echo "cmake is missing: apt-get install cmake"; exit 1; }
	@command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || \
	  { echo "a C++ compiler is missing: apt-get install g++"; exit 1; }

# The first configuration builds no tests, so that building, running,
# installing and packaging need no GoogleTest; `make test` turns them on.
# The project's own builds make warnings errors (VESK_WERROR); a packager
# calling cmake directly gets them as warnings.
$(BUILD)/CMakeCache.txt: | check-tools
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DVESK_WERROR=ON -DVESK_TESTS=OFF \
	  $(CMAKE_FLAGS)

build: check-tools $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: check-tools $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target vesk tembo quillo
	./$(BUILD)/vesk $(ARGS)

test: check-tools $(BUILD)/CMakeCache.txt
	@grep -q '^VESK_TESTS:BOOL=ON$$' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DVESK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && rm -f test-report.xml && status=0 && \
	  { ctest --output-on-failure -j $(JOBS) --output-junit "$$(pwd)/test-report.xml" || status=$$?; } && \
	  sh "$(CURDIR)/tests/skip_summary.sh" test-report.xml && exit $$status

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	DESTDIR=$(DESTDIR) cmake --build $(BUILD) --target uninstall

package: build
	cd $(BUILD) && cpack -G DEB

bench:
	./bench/run

sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVESK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf build build-asan
