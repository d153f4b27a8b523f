# The first install rule: it stops an install that would put the message
# catalogs anywhere but where the programs read them (VESK_LOCALEDIR), since
# the programs would then print untranslated text next to translated time
# formats or not find the catalogs at all. `cmake --install --prefix`
# installs under a prefix chosen at install time, so the check runs then;
# it stops before any file is written.
#
# Included by CMakeLists.txt before the programs' install rule.

include(GNUInstallDirs)
find_program(VESK_MSGFMT msgfmt)

if(VESK_MSGFMT)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LOCALEDIR}")
    set(vesk_catalog_destination "${CMAKE_INSTALL_LOCALEDIR}")
  else()
    set(vesk_catalog_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LOCALEDIR}")
  endif()
  install(CODE "
    set(vesk_read \"${VESK_LOCALEDIR}\")
    set(vesk_written \"${vesk_catalog_destination}\")
    foreach(path vesk_read vesk_written)
      cmake_path(SET \${path} NORMALIZE \"\${\${path}}\")
      string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" \${path} \"\${\${path}}\")
    endforeach()
    if(NOT vesk_read STREQUAL vesk_written)
      message(FATAL_ERROR \"vesk: nothing installed. The programs of ${CMAKE_BINARY_DIR} \"
        \"read their message catalogs from \${vesk_read}, but this install would put them \"
        \"in \${vesk_written}. Configure that build directory for the prefix first \"
        \"(cmake -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR} -DCMAKE_INSTALL_PREFIX=...); \"
        \"make install PREFIX=... does so.\")
    endif()")
endif()
