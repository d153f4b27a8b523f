# Installation beyond the three programs: manual pages, shell completions and
# message catalogs; the uninstall script; the message template; the Debian
# package; and the tests that check the installed tree, the completions, the
# manual pages, the package and the translations.
#
# VESK_DEBIAN_PACKAGE lays the installed files out as a Debian package under
# /usr wants them (`make package` configures a build directory of its own so,
# for the prefix /usr): manual pages compressed with gzip -9n, the zsh
# completion in vendor-completions (on Debian's zsh fpath), and the copyright
# and changelog files in share/doc/tarnwick.

include(GNUInstallDirs)
option(VESK_DEBIAN_PACKAGE "install as a Debian package lays files out (make package sets it)" OFF)

# Manual pages.
set(VESK_PAGES vesk tembo quillo)
if(VESK_DEBIAN_PACKAGE)
  find_program(VESK_GZIP gzip REQUIRED)
  set(compressed_pages "")
  foreach(page IN LISTS VESK_PAGES)
    set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    # -n leaves out the name and time stamp, so that the package is the same
    # from every build of the same sources.
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND sh -c "\"$1\" -9n -c \"$2\" >\"$3\"" sh ${VESK_GZIP}
              ${CMAKE_SOURCE_DIR}/doc/${page}.1 ${compressed}
      DEPENDS ${CMAKE_SOURCE_DIR}/doc/${page}.1
      COMMENT "Compressing the manual page ${page}.1"
      VERBATIM)
    list(APPEND compressed_pages ${compressed})
  endforeach()
  install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The copyright file in the machine-readable format, its licence text
  # taken from LICENSE (Debian's name for these terms is Expat).
  file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
  set(licence_body "")
  set(past_title FALSE)
  foreach(line IN LISTS licence_lines)
    if(NOT past_title)
      set(past_title TRUE)
      continue()
    endif()
    if(line STREQUAL "")
      string(APPEND licence_body " .\n")
    else()
      string(APPEND licence_body " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "^ \\.\n" "" licence_body "${licence_body}")
  file(WRITE ${CMAKE_BINARY_DIR}/debian/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: tarnwick\n"
       "Upstream-Contact: the vesk developers <${VESK_BUG_ADDRESS}>\n"
       "\n"
       "Files: *\n"
       "Copyright: 2026 the vesk developers\n"
       "License: Expat\n"
       "${licence_body}")
  set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
  set(news ${CMAKE_BINARY_DIR}/debian/NEWS.gz)
  add_custom_command(
    OUTPUT ${changelog} ${news}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" >\"$3\" && \"$1\" -9n -c \"$4\" >\"$5\"" sh ${VESK_GZIP}
            ${CMAKE_SOURCE_DIR}/debian/changelog ${changelog} ${CMAKE_SOURCE_DIR}/NEWS ${news}
    DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog ${CMAKE_SOURCE_DIR}/NEWS
    COMMENT "Compressing the changelog and NEWS"
    VERBATIM)
  add_custom_target(package_files ALL DEPENDS ${compressed_pages} ${changelog} ${news})
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${changelog} ${news}
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(zsh_functions ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
else()
  foreach(page IN LISTS VESK_PAGES)
    install(FILES ${CMAKE_SOURCE_DIR}/doc/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  set(zsh_functions ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)
endif()

# Completion scripts; bash-completion loads a script by the name of the
# command being completed.
foreach(variant IN LISTS VESK_VARIANTS)
  install(FILES ${CMAKE_SOURCE_DIR}/completion/vesk.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME ${variant})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/completion/_vesk DESTINATION ${zsh_functions})

# The last install rule records the DESTDIR of the install beside the
# manifest that CMake writes (which holds the paths without it), so that
# the uninstall script removes the files where they went.
install(CODE "file(WRITE \"${CMAKE_BINARY_DIR}/install_destdir.txt\" \"\$ENV{DESTDIR}\")")

# `cmake -P <build>/vesk_uninstall.cmake` (make uninstall) removes the
# files that the last install recorded in install_manifest.txt, under the
# DESTDIR of the environment or, when that is empty, the one recorded at
# install. It says how many files it removed, warns of each recorded file
# that is not there, and fails when there is no manifest, when none of the
# files is there, or when one cannot be removed. After a complete removal
# the record is deleted. Directories are left: others may use them.
# MANIFEST may name another manifest.
file(WRITE ${CMAKE_BINARY_DIR}/vesk_uninstall.cmake [[
if(NOT DEFINED MANIFEST)
  set(MANIFEST "${CMAKE_CURRENT_LIST_DIR}/install_manifest.txt")
endif()
get_filename_component(record_dir "${MANIFEST}" DIRECTORY)
set(destdir_record "${record_dir}/install_destdir.txt")
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "vesk: no install is recorded: ${MANIFEST} is missing "
                      "(it is written by make install and removed by make uninstall)")
endif()
set(destdir "$ENV{DESTDIR}")
set(recorded_destdir "")
if(EXISTS "${destdir_record}")
  file(READ "${destdir_record}" recorded_destdir)
endif()
if(destdir STREQUAL "" AND NOT recorded_destdir STREQUAL "")
  set(destdir "${recorded_destdir}")
  message(STATUS "vesk: removing the files under DESTDIR=${destdir}, where they were installed")
elseif(NOT destdir STREQUAL recorded_destdir AND EXISTS "${destdir_record}")
  if(recorded_destdir STREQUAL "")
    set(recorded_destdir "no DESTDIR")
  else()
    set(recorded_destdir "DESTDIR=${recorded_destdir}")
  endif()
  message("vesk: warning: the files were installed with ${recorded_destdir}; "
          "removing them under DESTDIR=${destdir} as asked")
endif()
file(STRINGS "${MANIFEST}" installed)
list(LENGTH installed recorded)
set(removed 0)
set(missing 0)
set(stuck 0)
foreach(file IN LISTS installed)
  set(path "${destdir}${file}")
  if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    message("vesk: warning: not there, so not removed: ${path}")
    math(EXPR missing "${missing} + 1")
    continue()
  endif()
  file(REMOVE "${path}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message("vesk: could not remove ${path}")
    math(EXPR stuck "${stuck} + 1")
  else()
    message(STATUS "Removed: ${path}")
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()
set(summary "vesk: removed ${removed} of the ${recorded} files recorded in ${MANIFEST}")
if(missing EQUAL 1)
  string(APPEND summary "; 1 was not there")
elseif(missing GREATER 1)
  string(APPEND summary "; ${missing} were not there")
endif()
if(stuck GREATER 0)
  message(FATAL_ERROR "${summary}; ${stuck} could not be removed")
endif()
if(removed EQUAL 0 AND recorded GREATER 0)
  message(FATAL_ERROR "${summary}: none of them is there. Was it installed with another "
                      "DESTDIR, or removed already?")
endif()
message(STATUS "${summary}")
file(REMOVE "${MANIFEST}" "${destdir_record}")
]])
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/vesk_uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)

# Message catalogs: one .mo per language in po/LINGUAS, compiled into
# <build>/locale/<lang>/LC_MESSAGES and, since the time-stamp formats are
# looked up in the time category, also into <lang>/LC_TIME.
find_program(VESK_XGETTEXT xgettext)
find_program(VESK_MSGMERGE msgmerge)
file(STRINGS ${CMAKE_SOURCE_DIR}/po/LINGUAS VESK_LANGUAGES REGEX "^[^#]")
set(VESK_CATALOG_DIR ${CMAKE_BINARY_DIR}/locale)

if(VESK_MSGFMT)
  set(catalogs "")
  foreach(language IN LISTS VESK_LANGUAGES)
    set(messages_mo ${VESK_CATALOG_DIR}/${language}/LC_MESSAGES/tarnwick.mo)
    set(time_mo ${VESK_CATALOG_DIR}/${language}/LC_TIME/tarnwick.mo)
    add_custom_command(
      OUTPUT ${messages_mo} ${time_mo}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_CATALOG_DIR}/${language}/LC_MESSAGES
              ${VESK_CATALOG_DIR}/${language}/LC_TIME
      COMMAND ${VESK_MSGFMT} --check -o ${messages_mo} ${CMAKE_SOURCE_DIR}/po/${language}.po
      COMMAND ${CMAKE_COMMAND} -E copy ${messages_mo} ${time_mo}
      DEPENDS ${CMAKE_SOURCE_DIR}/po/${language}.po
      COMMENT "Compiling the ${language} message catalog"
      VERBATIM)
    list(APPEND catalogs ${messages_mo} ${time_mo})
    install(FILES ${messages_mo}
            DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
    install(FILES ${time_mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_TIME)
  endforeach()
  add_custom_target(catalogs ALL DEPENDS ${catalogs})
else()
  message(STATUS "vesk: msgfmt not found (package gettext); message catalogs are not built")
endif()

# `cmake --build <dir> --target pot` rewrites po/tarnwick.pot from the
# sources; `--target update-po` then merges it into every po/<lang>.po.
if(VESK_XGETTEXT)
  add_custom_target(pot
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/po
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DWORK_DIR=${CMAKE_BINARY_DIR}/po
            -DOUTPUT=${CMAKE_SOURCE_DIR}/po/tarnwick.pot -DXGETTEXT=${VESK_XGETTEXT}
            -DVERSION=${PROJECT_VERSION} -DBUG_ADDRESS=${VESK_BUG_ADDRESS}
            -P ${CMAKE_SOURCE_DIR}/po/extract.cmake
    COMMENT "Extracting the message template po/tarnwick.pot"
    VERBATIM)
  if(VESK_MSGMERGE)
    set(merges "")
    foreach(language IN LISTS VESK_LANGUAGES)
      list(APPEND merges COMMAND ${VESK_MSGMERGE} --quiet --update --backup=none
           --no-fuzzy-matching ${CMAKE_SOURCE_DIR}/po/${language}.po
           ${CMAKE_SOURCE_DIR}/po/tarnwick.pot)
    endforeach()
    add_custom_target(update-po ${merges} COMMENT "Merging po/tarnwick.pot into the translations"
                      VERBATIM)
    add_dependencies(update-po pot)
  endif()
endif()

# The Debian package: `cpack -G DEB` in a build directory configured for
# the prefix /usr with VESK_DEBIAN_PACKAGE (what `make package` does, in a
# build directory of its own so that the manifest of the user's install is
# left alone). The package installs under the build's own prefix, the one
# whose catalogs the programs read.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "the vesk developers")
set(CPACK_PACKAGE_CONTACT "the vesk developers <${VESK_BUG_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "directory lister: vesk, tembo and quillo")
set(CPACK_PACKAGE_DESCRIPTION
    "vesk lists information about files and the contents of directories: sorted\n"
    "by name, extension, size, time or version, in columns, one per line, comma\n"
    "separated or in a long format, with seven quoting styles, type indicators,\n"
    "terminal colors and human-readable sizes. tembo (columns) and quillo (long\n"
    "format) are the same lister with other defaults.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# CPack reads the libraries the programs need with dpkg-shlibdeps (dpkg-dev)
# and finds the programs among the files with file(1); without either, the
# dependencies are named by hand.
find_program(VESK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(VESK_FILE file)
if(VESK_DPKG_SHLIBDEPS AND VESK_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# A Debian package from a build directory not laid out for one would put
# its files under that build's prefix (/usr/local by default), where a
# package must not install and whose shared directories its removal would
# take along: cpack stops there and says what to run instead.
if(NOT VESK_DEBIAN_PACKAGE)
  file(WRITE ${CMAKE_BINARY_DIR}/vesk_cpack_check.cmake
       "message(FATAL_ERROR \"vesk: ${CMAKE_BINARY_DIR} is not configured for a Debian package; \"\n"
       "  \"run make package, which builds one for /usr in build-deb/ \"\n"
       "  \"(or configure with -DCMAKE_INSTALL_PREFIX=/usr -DVESK_DEBIAN_PACKAGE=ON)\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/vesk_cpack_check.cmake)
endif()
# cpack and the install target would otherwise first build everything,
# tests included; `make install` and `make package` build before they run.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)

if(VESK_TESTS)
  set(install_tests ${CMAKE_SOURCE_DIR}/tests/install)
  add_test(NAME install_test COMMAND bash ${install_tests}/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME completion_test COMMAND bash ${install_tests}/completion_test.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME manual_test COMMAND bash ${install_tests}/manual_test.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME package_test
           COMMAND bash ${install_tests}/package_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  add_test(NAME make_install_test
           COMMAND bash ${install_tests}/make_install_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  add_test(NAME translation_test
           COMMAND bash ${install_tests}/translation_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                   ${CMAKE_GENERATOR} ${CMAKE_CXX_COMPILER})
  set_tests_properties(install_test completion_test manual_test package_test make_install_test
                       translation_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS install)
endif()
