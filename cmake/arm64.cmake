# Toolchain file: 64-bit ARM (Debian arm64, aarch64-linux-gnu), as on a
# Raspberry Pi 3, 4 or 5 with a 64-bit system. See debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DYREX_CROSS_TRIPLET aarch64-linux-gnu)
set(DYREX_CROSS_LOADER /lib/ld-linux-aarch64.so.1)
set(DYREX_CROSS_QEMU qemu-aarch64-static)
set(DYREX_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
