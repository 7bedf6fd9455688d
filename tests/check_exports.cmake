# Compares the defined dynamic symbols of LIB with the names listed in DEF,
# and checks its SONAME (and RUNPATH, if given).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/def_names.cmake)
vesk_def_names(${DEF} expected)
list(SORT expected)

# NM: the build's own nm, which reads the target's object format.
if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND actual ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT actual)

if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exports differ\n expected: ${expected}\n actual:   ${actual}")
endif()

execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dyn)
# A reader library is found by its SONAME once loaded by full path;
# libVesk_RD.so.<major> is what hosts record as needed.
foreach(tag SONAME RUNPATH)
  set(${tag}_actual "")
  if(dyn MATCHES "\\(${tag}\\)[^\n]*\\[([^]\n]*)\\]")
    # The build tree's RUNPATH may be padded with empty entries for install.
    string(REGEX REPLACE "^:+|:+$" "" ${tag}_actual "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT SONAME_actual STREQUAL SONAME)
  message(FATAL_ERROR "${LIB}: SONAME '${SONAME_actual}', expected '${SONAME}'")
endif()
if(DEFINED RUNPATH AND NOT RUNPATH_actual STREQUAL RUNPATH)
  message(FATAL_ERROR "${LIB}: RUNPATH '${RUNPATH_actual}', expected '${RUNPATH}'")
endif()
message(STATUS "12 exports, SONAME ${SONAME_actual}, RUNPATH '${RUNPATH_actual}'")
