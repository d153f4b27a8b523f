# Installation beyond the three programs: manual pages, shell completions and
# message catalogs; the message template; the Debian package; and the tests
# that check the installed tree, the completions, the package and the
# translations.

include(GNUInstallDirs)

# Manual pages and completion scripts.
install(FILES ${CMAKE_SOURCE_DIR}/doc/vesk.1 ${CMAKE_SOURCE_DIR}/doc/tembo.1
              ${CMAKE_SOURCE_DIR}/doc/quillo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a script by the name of the command being completed.
foreach(variant IN LISTS VESK_VARIANTS)
  install(FILES ${CMAKE_SOURCE_DIR}/completion/vesk.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME ${variant})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/completion/_vesk
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)

if(NOT VESK_LOCALEDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/locale")
  message(STATUS "vesk: catalogs install under ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/locale "
                 "but the programs look in ${VESK_LOCALEDIR} (VESK_LOCALEDIR)")
endif()

# `cmake --build <dir> --target uninstall` removes the files that the last
# install recorded in install_manifest.txt. The manifest holds the paths
# without DESTDIR, so the same DESTDIR must be in the environment again.
# MANIFEST may name another manifest when the script is run with -P.
file(WRITE ${CMAKE_BINARY_DIR}/vesk_uninstall.cmake [[
if(NOT DEFINED MANIFEST)
  set(MANIFEST "${CMAKE_CURRENT_LIST_DIR}/install_manifest.txt")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(STATUS "nothing recorded as installed")
  return()
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
]])
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/vesk_uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)

# Message catalogs: one .mo per language in po/LINGUAS, compiled into
# <build>/locale/<lang>/LC_MESSAGES and, since the time-stamp formats are
# looked up in the time category, also into <lang>/LC_TIME.
find_program(VESK_MSGFMT msgfmt)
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
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/locale/${language}/LC_MESSAGES)
    install(FILES ${time_mo} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/locale/${language}/LC_TIME)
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

# The Debian package: `cpack -G DEB` in the build directory. The package
# installs under the prefix whose share/locale the programs were built to
# read, so that the catalogs it carries are the ones the programs find.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
set(CPACK_STRIP_FILES ON)
if(VESK_LOCALEDIR MATCHES "^(/.*)/share/locale/?$")
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_MATCH_1})
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
find_program(VESK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VESK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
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
  add_test(NAME package_test COMMAND bash ${install_tests}/package_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME translation_test
           COMMAND bash ${install_tests}/translation_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                   ${CMAKE_GENERATOR} ${CMAKE_CXX_COMPILER})
  # Installing and packaging both rewrite <build>/install_manifest.txt.
  set_tests_properties(install_test package_test PROPERTIES RESOURCE_LOCK install_manifest)
  set_tests_properties(install_test completion_test manual_test package_test translation_test
                       PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS install)
endif()
