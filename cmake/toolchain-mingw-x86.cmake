# Cross build for x86 Windows, tests under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VESK_MINGW_TRIPLE i686-w64-mingw32)
set(VESK_MINGW_WINE /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
