# Windows builds (MinGW-w64, run under Wine when cross-compiling).

# windres, for Vesk_RD.dll's version resource.
enable_language(RC)

# Every program the build or the tests run goes through cmake/wine-run, with
# a Wine prefix of this build folder's own.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine[0-9]*$")
  set(VESK_WINE ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run ${CMAKE_BINARY_DIR}/wineprefix ${VESK_WINE})
  # The tests are listed when CTest runs, not when they are built, so a
  # machine whose Wine can't run these programs still builds everything.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VESK_WIN_ARCH x86)
else()
  set(VESK_WIN_ARCH x64)
endif()

find_program(VESK_OBJDUMP NAMES ${VESK_MINGW_TRIPLE}-objdump objdump REQUIRED)

# vesk_windows_exports(<target> <def file>): the DLL exports exactly the
# names of the .def, undecorated, and its import library lets C and C++
# callers link with the header's declarations. On x86 the stdcall symbols
# carry @<bytes>; a .def with those suffixes is derived from the compiled
# objects at link time, so the plain .def stays the one list.
# The list the DLL was linked with is kept as the target's VESK_EXPORT_DEF.
function(vesk_windows_exports target def)
  if(VESK_WIN_ARCH STREQUAL "x64")
    target_sources(${target} PRIVATE ${def})
    set_property(TARGET ${target} PROPERTY VESK_EXPORT_DEF ${def})
    return()
  endif()
  get_filename_component(name ${def} NAME_WE)
  set(decorated ${CMAKE_CURRENT_BINARY_DIR}/${name}.x86.def)
  set_property(TARGET ${target} PROPERTY VESK_EXPORT_DEF ${decorated})
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDEF=${def} -DOUT=${decorated}
            -DOBJECT_DIR=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir
            -P ${PROJECT_SOURCE_DIR}/cmake/stdcall_def.cmake
    VERBATIM)
  target_link_options(${target} PRIVATE ${decorated} -Wl,--kill-at)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})
  # ld's own import library would name the bare symbols; callers compiled
  # against the header reference _Name@N.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -d ${decorated} -D $<TARGET_FILE_NAME:${target}> -l $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()

# vesk_msvc_import_library(<target> <file>): an import library for MSVC's
# linker, made by dlltool from the export list the DLL was linked with (on
# x86 the decorated one, so MSVC callers' _Name@N resolve to the undecorated
# exports). Call after vesk_windows_exports().
set(VESK_MSVC_IMPLIB ${CMAKE_BINARY_DIR}/lib/Vesk_RD.lib)
function(vesk_msvc_import_library target file)
  get_target_property(def ${target} VESK_EXPORT_DEF)
  set(kill_at "")
  if(VESK_WIN_ARCH STREQUAL "x86")
    set(kill_at -k)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} ${kill_at} -d ${def} -D $<TARGET_FILE_NAME:${target}> -l ${file}
    BYPRODUCTS ${file}
    VERBATIM)
endfunction()

# vesk_windows_reader(<target>): the Windows side of vesk_reader_library():
# RfReader.dll (no lib prefix), its rf_ entry points (WINAPI on x86)
# exported undecorated.
function(vesk_windows_reader target)
  # Nothing links to a reader library: its import library is put aside,
  # where the many builds named RfReader do not collide.
  set_target_properties(${target} PROPERTIES PREFIX ""
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/implib/${target})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
endfunction()

# vesk_check_pe(<test name> <target> DEF <def file> | NAMES <name>...
#               [EXTRA <regex>]): the DLL exports exactly these names
# (undecorated) plus any matching EXTRA, and imports only system DLLs.
function(vesk_check_pe test target)
  cmake_parse_arguments(arg "" "DEF;EXTRA" "NAMES" ${ARGN})
  string(REPLACE ";" "," names "${arg_NAMES}")
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${VESK_OBJDUMP} -DLIB=$<TARGET_FILE:${target}> "-DDEF=${arg_DEF}"
            "-DNAMES=${names}" "-DEXTRA=${arg_EXTRA}" -P ${PROJECT_SOURCE_DIR}/cmake/check_pe.cmake)
  # Read off the files with objdump: these need no Wine.
  set_tests_properties(${test} PROPERTIES LABELS pe)
endfunction()

if(VESK_BUILD_TESTS AND NOT TARGET GTest::gtest)
  # GoogleTest from the sources Debian ships, built for this target.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/VeskHostHeaders.cmake)
