# Cross build for Linux on another processor with Debian's cross compilers,
# run under qemu-user. Included by toolchain-linux-arm64.cmake and
# -armhf.cmake, which set CMAKE_SYSTEM_PROCESSOR, VESK_LINUX_TRIPLE,
# VESK_QEMU and VESK_DEB_ARCH (the .deb's architecture) first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VESK_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VESK_LINUX_TRIPLE}-g++)

# The cross compiler's own root, where the build finds the target's libraries.
set(VESK_TARGET_ROOT /usr/${VESK_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${VESK_TARGET_ROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${VESK_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No binfmt_misc is assumed: every target program is started through qemu.
# Its libraries at run time are the target architecture's Debian packages
# (libc6, libstdc++6, libpcsclite1 :<arch>) in the multiarch folders, one
# consistent set, so the library root is /. With -L /usr/<triple> the cross
# compiler's older ld.so would load the multiarch libc.so.6 beside it, and a
# forked child then hangs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_QEMU} -L /)
