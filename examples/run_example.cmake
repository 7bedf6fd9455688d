# Runs one example against the simulated reader with a fresh card file and
# compares what it printed, its exit status and the card file afterwards.
#   COMMAND         the command line, items separated by |
#   WORK_DIR        made afresh; the card file is card.mfd in it
#   FAULT           RFSIM_FAULT for the run (optional)
#   EXIT_CODE       the expected exit status
#   STDOUT, STDERR  files holding the expected output (UTF-8, \n line ends)
#   BLOCK6          the expected 16 bytes of block 6 in the card file, as hex
#                   (optional)
string(REPLACE "|" ";" command "${COMMAND}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# Relative, so that a Windows program under Wine finds it too.
set(ENV{RFSIM_CARD} card.mfd)
set(ENV{RFSIM_FAULT} "${FAULT}")
unset(ENV{RFSIM_NO_CARD})

execute_process(COMMAND ${command} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(problems "")
if(NOT rc STREQUAL EXIT_CODE)
  string(APPEND problems "exit status ${rc}, expected ${EXIT_CODE}\n")
endif()
foreach(stream stdout stderr)
  string(TOUPPER ${stream} name)
  file(READ ${${name}} expected)
  set(actual "${out}")
  if(stream STREQUAL "stderr")
    set(actual "${err}")
  endif()
  # Windows text-mode streams end lines in \r\n.
  string(REPLACE "\r\n" "\n" actual "${actual}")
  if(NOT actual STREQUAL expected)
    string(APPEND problems "${stream} differs.\n--- expected:\n${expected}--- actual:\n${actual}---\n")
  endif()
endforeach()
if(DEFINED BLOCK6)
  if(EXISTS ${WORK_DIR}/card.mfd)
    file(READ ${WORK_DIR}/card.mfd block OFFSET 96 LIMIT 16 HEX)
    string(TOUPPER "${block}" block)
    if(NOT block STREQUAL BLOCK6)
      string(APPEND problems "block 6 of the card file is ${block}, expected ${BLOCK6}\n")
    endif()
  else()
    string(APPEND problems "no card file ${WORK_DIR}/card.mfd\n")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${command}\n${problems}")
endif()
