# Toolchain file: 32-bit ARM with hardware floating point (Debian armhf,
# arm-linux-gnueabihf), as on a Raspberry Pi with a 32-bit system. See
# debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DYREX_CROSS_TRIPLET arm-linux-gnueabihf)
set(DYREX_CROSS_LOADER /lib/ld-linux-armhf.so.3)
set(DYREX_CROSS_QEMU qemu-arm-static)
set(DYREX_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
