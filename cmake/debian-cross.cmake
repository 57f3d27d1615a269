# Shared part of the toolchain files for Debian's cross compilers
# (crossbuild-essential-<arch>); the file of each target sets
# DYREX_CROSS_TRIPLET, DYREX_CROSS_LOADER, DYREX_CROSS_QEMU and
# DYREX_DEBIAN_ARCH, then includes this one. scripts/deps-arm.sh installs
# what it needs.
#
# Libraries and CMake packages of the target (GoogleTest above all) come
# from Debian's multiarch directories, /usr/lib/<triplet>, where
# `apt-get install libgtest-dev:<arch>` puts them; programs come from the
# build machine.
#
# Test programs run under qemu-user. Once the target's C library is
# installed through multiarch, its loader is where qemu looks for it, and
# qemu must not be given -L: the loader and the C library would then come
# from two different builds. Without it, the cross sysroot is the only
# place to look.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${DYREX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DYREX_CROSS_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${DYREX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(DYREX_CROSS_EMULATOR ${DYREX_CROSS_QEMU})
if(DYREX_CROSS_EMULATOR)
  if(EXISTS ${DYREX_CROSS_LOADER})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DYREX_CROSS_EMULATOR})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DYREX_CROSS_EMULATOR} -L /usr/${DYREX_CROSS_TRIPLET})
  endif()
endif()

# The Debian package's architecture (docs/CMakeLists.txt); without it cpack
# would label ARM programs with the build machine's architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DYREX_DEBIAN_ARCH})
