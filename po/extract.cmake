# Writes the message template po/tarnwick.pot from the program's sources.
#
# Run as a script: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DOUTPUT=...
#   -DXGETTEXT=... -DVERSION=... -DBUG_ADDRESS=... -P po/extract.cmake
#
# xgettext sees the texts written directly in a call of translate() or
# quotation_mark(). Some texts (the help texts, the version text) are held in
# named constants and passed to translate() by name; for those this script
# finds the constant's initializer (adjacent string literals, with the
# bug-report address put in where the build setting stands) and hands it to
# xgettext as a call of its own, in a generated file.

foreach(required SOURCE_DIR WORK_DIR OUTPUT XGETTEXT VERSION BUG_ADDRESS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "extract.cmake needs -D${required}=...")
  endif()
endforeach()

file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/lib/*.cpp ${SOURCE_DIR}/src/*/*.cpp)
list(SORT sources)

set(literal "\"([^\"\\\\]|\\\\.)*\"")
set(blank "[ \t\r\n]*")
set(held_file ${WORK_DIR}/held-messages.cpp)
file(WRITE ${held_file} "// Texts that the sources pass to translate() through named constants.\n")

# The names passed to translate() in any source: a constant may be defined
# in one file and translated in another.
set(names "")
foreach(source IN LISTS sources)
  file(READ ${SOURCE_DIR}/${source} content)
  string(REGEX MATCHALL "translate\\([A-Za-z_][A-Za-z0-9_]*[,)]" calls "${content}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^translate\\(([A-Za-z0-9_]+).*" "\\1" name "${call}")
    list(APPEND names ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)

foreach(source IN LISTS sources)
  file(READ ${SOURCE_DIR}/${source} content)
  # The build setting stands between literals; put its value in its place.
  string(REPLACE "VESK_BUG_ADDRESS" "\"${BUG_ADDRESS}\"" content "${content}")
  foreach(name IN LISTS names)
    string(REGEX MATCH "[^A-Za-z0-9_]${name}(\\[\\])?${blank}=${blank}((${literal}${blank})+);"
           found "${content}")
    if(NOT found)
      continue()
    endif()
    set(initializer "${CMAKE_MATCH_2}")
    file(APPEND ${held_file}
         "/* TRANSLATORS: held in ${source} as ${name} */\ntranslate(${initializer});\n")
  endforeach()
endforeach()

execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword
          --keyword=translate:1 --keyword=quotation_mark:1
          --add-comments=TRANSLATORS: --package-name=tarnwick --package-version=${VERSION}
          --msgid-bugs-address=${BUG_ADDRESS} "--copyright-holder=the vesk developers"
          --directory=${SOURCE_DIR} --directory=${WORK_DIR}
          --output=${OUTPUT} ${sources} held-messages.cpp
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
message(STATUS "wrote ${OUTPUT}")
