# Toolchain file: 64-bit Windows (x86_64-w64-mingw32), cross-built with
# mingw-w64 and tested here under wine. scripts/deps-windows.sh installs both.
#
# The compiler is the one with the posix thread model: the win32 one lacks
# std::thread and std::mutex. Programs are linked statically, so that an .exe
# needs no DLL of the compiler's (libstdc++, libgcc, winpthread) beside it.
#
# Test programs run under wine, which CTest and gtest_discover_tests start
# through CMAKE_CROSSCOMPILING_EMULATOR. wine finds its prefix and its
# settings in the environment (WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES); the
# preset `windows` sets them. scripts/windows.sh also starts a persistent
# wineserver for that prefix, which makes each program start cheap, and runs
# one program before the build, its output into a file: the first program
# after the server starts also starts wine's own services, which keep that
# program's standard output and error open while they run, so that
# gtest_discover_tests would wait for the end of its list until it gives up.
# By hand:
#   export WINEPREFIX=$PWD/build/windows/wine; wineserver -p; wine cmd /c exit
#
# GoogleTest has no mingw-w64 build in Debian: tests/CMakeLists.txt builds
# it from Debian's sources of it (package googletest) for this target.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DYREX_CROSS_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DYREX_CROSS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DYREX_CROSS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DYREX_CROSS_TRIPLET}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${DYREX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(DYREX_CROSS_EMULATOR wine)
if(DYREX_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DYREX_CROSS_EMULATOR})
endif()
