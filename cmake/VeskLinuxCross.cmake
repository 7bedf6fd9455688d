# Linux builds for another processor (cmake/toolchain-linux-*.cmake), run
# under qemu-user.

if(VESK_BUILD_TESTS AND NOT TARGET GTest::gtest)
  # GoogleTest from the sources Debian ships, built with the cross compiler:
  # Debian's libgtest-dev of another architecture would pull that
  # architecture's whole toolchain in beside the host's.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/VeskHostHeaders.cmake)

# pcsc-lite: the host's headers (libpcsclite-dev) with the target's runtime
# library (libpcsclite1:<arch>). The target's libpcsclite-dev can't be
# installed beside the host's tools, and the headers are the same on every
# architecture: DWORD and friends follow the target's own `unsigned long`.
if(NOT TARGET PkgConfig::PCSCLITE)
  find_library(VESK_PCSCLITE_LIBRARY NAMES libpcsclite.so.1
    PATHS /usr/lib/${VESK_LINUX_TRIPLE} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VESK_PCSCLITE_LIBRARY OR NOT EXISTS /usr/include/PCSC/winscard.h)
    message(FATAL_ERROR "the PC/SC reader needs /usr/include/PCSC (libpcsclite-dev) and "
                        "/usr/lib/${VESK_LINUX_TRIPLE}/libpcsclite.so.1 (libpcsclite1 of the target)")
  endif()
  file(COPY /usr/include/PCSC DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
  add_library(PkgConfig::PCSCLITE SHARED IMPORTED GLOBAL)
  set_target_properties(PkgConfig::PCSCLITE PROPERTIES
    IMPORTED_LOCATION ${VESK_PCSCLITE_LIBRARY}
    IMPORTED_SONAME libpcsclite.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-headers/PCSC)
endif()

# What the tests prefix to a target program they start themselves (the
# build's own programs go through CMAKE_CROSSCOMPILING_EMULATOR).
set(VESK_TARGET_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})

# GCC on 32-bit ARM notes every std::vector iterator passed by value that its
# parameter passing changed in GCC 7.1; everything here is built by one
# compiler, so the notes only bury real diagnostics.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  add_compile_options(-Wno-psabi)
endif()

# Thumb code (armhf's default) sits at odd addresses, and UBSan's alignment
# check reports every reference bound to such a function (std::thread's and
# std::function's arguments) as misaligned. ARM code keeps the check on all
# data without those false reports.
if(VESK_UBSAN AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  add_compile_options(-marm)
endif()
