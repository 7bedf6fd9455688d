# Where the test programs that load Vesk_RD go, and how they are told the
# paths of what the build made.

set(VESK_TEST_PROGRAM_DIR "")
if(WIN32)
  # Beside Vesk_RD.dll, as a host's executable; the paths they are given
  # are relative to that folder (vt::os::built_path), so they hold on any
  # Windows, not only under Wine's view of this file system.
  set(VESK_TEST_PROGRAM_DIR ${CMAKE_BINARY_DIR}/lib)
  set(VESK_READER_FILE_NAME RfReader.dll)
else()
  set(VESK_READER_FILE_NAME libRfReader.so)
endif()

# vesk_test_program(<target>): puts a test program where it finds Vesk_RD.
function(vesk_test_program target)
  if(VESK_TEST_PROGRAM_DIR)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VESK_TEST_PROGRAM_DIR})
  endif()
endfunction()

# vesk_test_path(<var> <absolute path>): the path as a test program is given it.
function(vesk_test_path var path)
  if(VESK_TEST_PROGRAM_DIR)
    file(RELATIVE_PATH path ${VESK_TEST_PROGRAM_DIR} ${path})
  endif()
  set(${var} ${path} PARENT_SCOPE)
endfunction()
