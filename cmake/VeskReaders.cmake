# vesk_reader_library(<target> <folder>): a reader library as Vesk_RD finds
# it, libRfReader.so (SONAME libRfReader.so) or RfReader.dll, alone in
# <folder> so that the many builds of that one name never shadow each other.
# Only the names a reader marks for export leave it.
function(vesk_reader_library target folder)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME RfReader
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${folder}
    RUNTIME_OUTPUT_DIRECTORY ${folder})
  if(WIN32)
    vesk_windows_reader(${target})
  endif()
endfunction()
