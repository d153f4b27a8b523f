# Installation beyond the three programs: manual pages, shell completions and
# message catalogs; the uninstall script; the message template; and the
# tests that check the installed tree, the completions, the manual pages,
# the Debian package and the translations.
#
# VESK_DEBIAN_PACKAGE lays the installed files out as the Debian package
# (debian/rules, for the prefix /usr) wants them: the zsh completion in
# vendor-completions, on Debian's zsh fpath. debhelper adds the copyright,
# changelog and NEWS files and compresses what Debian compresses.

include(GNUInstallDirs)
option(VESK_DEBIAN_PACKAGE "install as the Debian package lays files out (debian/rules sets it)" OFF)

# Manual pages; in the Debian package dh_compress compresses them.
set(VESK_PAGES vesk tembo quillo)
foreach(page IN LISTS VESK_PAGES)
  install(FILES ${CMAKE_SOURCE_DIR}/doc/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
if(VESK_DEBIAN_PACKAGE)
  set(zsh_functions ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
else()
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

# The install target would otherwise first build everything, tests
# included; `make install` builds the programs before it runs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(VESK_TESTS)
  set(install_tests ${CMAKE_SOURCE_DIR}/tests/install)
  add_test(NAME install_test COMMAND bash ${install_tests}/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME completion_test COMMAND bash ${install_tests}/completion_test.sh ${CMAKE_SOURCE_DIR}
                                 $<TARGET_FILE:vesk>)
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
