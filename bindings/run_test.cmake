# Runs one step of a binding's tests (compile, or run a case) and fails
# unless it exits 0. A tool that is missing skips the test (the output says
# SKIPPED and why), but fails it when CI is set: there the machine must have
# what scripts/install-deps installs.
#   COMMAND    the command line, items separated by |
#   TOOLS      the programs it needs, separated by | (optional)
#   WORK_DIR   its working folder, made if missing (optional)
string(REPLACE "|" ";" command "${COMMAND}")
string(REPLACE "|" ";" tools "${TOOLS}")

foreach(tool IN LISTS tools)
  if(NOT tool OR NOT EXISTS "${tool}")
    if("$ENV{CI}" STREQUAL "" OR "$ENV{CI}" STREQUAL "false" OR "$ENV{CI}" STREQUAL "0")
      message("SKIPPED: a tool is missing (${tool}); scripts/install-deps installs it")
      return()
    endif()
    message(FATAL_ERROR "a tool is missing (${tool}); scripts/install-deps installs it")
  endif()
endforeach()

if(WORK_DIR)
  file(MAKE_DIRECTORY ${WORK_DIR})
else()
  set(WORK_DIR .)
endif()
execute_process(COMMAND ${command} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}: ${command}")
endif()
