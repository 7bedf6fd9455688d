# Cross build for 32-bit ARM Linux (hard float), tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VESK_LINUX_TRIPLE arm-linux-gnueabihf)
set(VESK_QEMU /usr/bin/qemu-arm)
set(VESK_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
