# Cross build for 64-bit ARM Linux, tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VESK_LINUX_TRIPLE aarch64-linux-gnu)
set(VESK_QEMU /usr/bin/qemu-aarch64)
set(VESK_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
