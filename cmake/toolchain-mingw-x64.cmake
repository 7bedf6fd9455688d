# Cross build for x64 Windows, tests under wine64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VESK_MINGW_TRIPLE x86_64-w64-mingw32)
set(VESK_MINGW_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
