#!/usr/bin/env bash
# Builds dyrex and dyrexkit for 64-bit Windows with mingw-w64, tests them
# under wine and makes the release archive.
#
# The preset `windows` cross-builds into build/windows and runs the Windows
# test programs there as .exe programs under wine (the option library, the
# image layer, the host-file layer) and the archive's test. Then the dyrexkit
# tests of this machine's release build, which start the program with POSIX
# calls, run against dyrexkit.exe under wine (DYREX_TEST_KIT), the same
# suites that test the Linux dyrexkit; one of them checks that both make
# the same images. dyrexctl's tests run against dyrexctl.exe likewise
# (DYREX_TEST_CTL), each with a control server of the test's own. The
# Windows serial line is tested the same way: the
# release build's win32_port_test runs port_probe.exe (its operations, step
# by step) on a pseudo-terminal, and the end-to-end suite runs px8sim
# against dyrex.exe under wine (DYREX_TEST_SERVER: tests/wine/dyrex.sh).
# Last, cpack -G ZIP leaves dyrex-VERSION-win64.zip in build/windows.
#
# wine gets a fresh prefix on each run, build/windows/wine (where the preset
# expects it), and a persistent wineserver for it, which makes each program
# start cheap; the server is stopped however the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/deps-windows.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

export WINEPREFIX=$PWD/build/windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true # one left running for this prefix by an earlier run
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# The wineserver opens the serial devices for the programs, and a
# pseudo-terminal it opens becomes its controlling terminal (it leads a
# session of its own and has none): each time a test closes one, the hang-up
# makes it list all its objects on its standard output. Nothing it says is
# of use to the tests.
wineserver -p >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first program fills the prefix (and says so on standard error) and
# starts wine's services, which keep its output open while they run: a file,
# not a pipe that a test or CMake would wait on.
wine cmd /c exit >build/windows/wine-prefix.log 2>&1 ||
  { echo "windows.sh: wine cannot set up its prefix $WINEPREFIX:" >&2; cat build/windows/wine-prefix.log >&2; exit 1; }

# wine on a busy machine now and then loses a program's output or start (seen
# on 2 cores: a program that ends with no output at all): each
# test under wine may run a second time, and a fault of the program fails
# both runs. The presets of this machine never repeat a test.
repeat="--repeat until-pass:2"

echo "== preset windows: cross-build, and the Windows tests under wine =="
cmake --workflow --preset windows

echo "== dyrexkit's tests of this machine's release build against dyrexkit.exe under wine =="
native=build/release
cmake --preset release >/dev/null
cmake --build --preset release --target dyrexkit dyrexkit_test d88_kit_test
# The suites that start the program; DyrexkitNames and DyrexkitTable test the
# volume code of this build in process.
suites=$(for program in "$native/tests/utility/dyrexkit_test" "$native/tests/utility/d88_kit_test"; do
  "$program" --gtest_list_tests | sed -n 's/^\([^ #][^ ]*\)\..*$/\1/p'
done | grep -vx -e DyrexkitNames -e DyrexkitTable | sort -u | paste -sd'|')
[ -n "$suites" ] || { echo "windows.sh: found no dyrexkit tests in $native." >&2; exit 1; }
DYREX_TEST_KIT=$PWD/build/windows/utility/dyrexkit.exe ctest --test-dir "$native" -R "^($suites)\\." --output-on-failure $repeat

echo "== dyrexctl's tests of this machine's release build against dyrexctl.exe under wine =="
# The suites that start the program; CtlShown and CtlPrint test this
# build's printing in process.
cmake --build --preset release --target ctl_tests
DYREX_TEST_CTL=$PWD/build/windows/ctl/dyrexctl.exe ctest --test-dir "$native" -R '^Ctl(Files)?\.' --output-on-failure $repeat

echo "== the Windows serial line under wine, on a pseudo-terminal of this machine's test =="
cmake --build --preset release --target win32_port_test
DYREX_TEST_PORT_PROBE=$PWD/build/windows/tests/port/port_probe.exe ctest --test-dir "$native" -R '^Win32Port\.' --output-on-failure $repeat

echo "== the end-to-end suite: px8sim of this machine against dyrex.exe under wine =="
cmake --build --preset release --target e2e_tests px8sim
# Every suite of e2e_tests drives the server; px8sim's own tests are elsewhere.
suites=$("$native/tests/e2e/e2e_tests" --gtest_list_tests | sed -n 's/^\([^ #][^ ]*\)\..*$/\1/p' | sort -u | paste -sd'|')
[ -n "$suites" ] || { echo "windows.sh: found no end-to-end tests in $native." >&2; exit 1; }
DYREX_TEST_SERVER=$PWD/tests/wine/dyrex.sh DYREX_TEST_WINE_PROGRAM=$PWD/build/windows/server/dyrex.exe \
  ctest --test-dir "$native" -R "^($suites)\\." --output-on-failure $repeat

echo "== the release archive =="
rm -f build/windows/dyrex-*-win64.zip
cpack -G ZIP --config build/windows/CPackConfig.cmake -B build/windows >/dev/null
ls build/windows/dyrex-*-win64.zip
