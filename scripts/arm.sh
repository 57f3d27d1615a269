#!/usr/bin/env bash
# Builds dyrex, dyrexkit and px8sim for ARM with Debian's cross compilers,
# tests them under qemu-user and makes the Debian package, for each
# architecture named (arm64 by default; `bash scripts/arm.sh arm64 armhf`
# for both).
#
# For each: the preset of that name configures and builds the release
# build in build/ARCH and runs the whole suite there (unit, integration,
# end-to-end, soak and install tests, the package and lintian among them),
# every ARM program under qemu; then the end-to-end and integration tests
# of the build machine's release build (px8sim and the tests themselves
# native) drive the ARM dyrex (DYREX_TEST_SERVER); last, cpack leaves the
# package in build/ARCH and lintian lists what it has to say about it.
set -euo pipefail
cd "$(dirname "$0")/.."
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(arm64)
bash scripts/deps.sh
bash scripts/deps-arm.sh "${archs[@]}"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The tests of the native build that start dyrex, as CTest names them: the
# suites of the end-to-end and the integration test programs.
native=build/release
cmake --preset release >/dev/null
cmake --build --preset release --target e2e_tests dyrex_run_tests px8sim
suites=$(for program in "$native/tests/e2e/e2e_tests" "$native/tests/dyrex/dyrex_run_tests"; do
  "$program" --gtest_list_tests | sed -n 's/^\([^ #][^ ]*\)\..*$/\1/p'
done | sort -u | paste -sd'|')
[ -n "$suites" ] || { echo "arm.sh: found no end-to-end or integration tests in $native." >&2; exit 1; }

for arch in "${archs[@]}"; do
  case $arch in
    arm64) emulator=qemu-aarch64 ;;
    armhf) emulator=qemu-arm ;;
  esac
  if ! grep -qx enabled "/proc/sys/fs/binfmt_misc/$emulator" 2>/dev/null; then
    echo "arm.sh: $emulator is not registered with binfmt_misc, so the ARM test programs cannot start" >&2
    echo "        the ARM dyrex; as root: update-binfmts --enable $emulator" >&2
    exit 1
  fi

  echo "== preset $arch: build, and the whole suite under qemu-user =="
  cmake --workflow --preset "$arch"

  echo "== $arch: px8sim of this machine against the $arch dyrex =="
  DYREX_TEST_SERVER=$PWD/build/$arch/server/dyrex ctest --test-dir "$native" -R "^($suites)\\." --output-on-failure

  echo "== $arch: the Debian package =="
  rm -f build/"$arch"/dyrex_*.deb
  cpack -G DEB --config "build/$arch/CPackConfig.cmake" -B "build/$arch" >/dev/null
  deb=$(ls build/"$arch"/dyrex_*_"$arch".deb)
  dpkg-deb -f "$deb" Package Version Architecture Depends
  status=0
  report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  grep -v '^running with root privileges' <<<"$report" || true
  [ "$status" -eq 0 ] || { echo "arm.sh: lintian finds fault with $deb (status $status)." >&2; exit 1; }
  echo "$deb: built; lintian reports no error and no warning"
done
