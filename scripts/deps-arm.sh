#!/usr/bin/env bash
# Installs what cross-building and testing for ARM needs, on top of deps.sh:
# Debian's cross toolchain, the target's GoogleTest, C and C++ run-time
# libraries through multiarch (the tests link the first; dpkg-shlibdeps reads
# the others when cpack works out the package's dependencies) and qemu-user.
# Then it registers qemu with binfmt_misc, so that ARM programs run directly,
# including the ones that tests start from other programs.
#
# Usage: bash scripts/deps-arm.sh ARCH...   (arm64, armhf)
# Safe to run again: what is present is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: deps-arm.sh ARCH... (arm64, armhf)" >&2; exit 2; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

packages=(qemu-user-static binfmt-support)
emulators=()
for arch in "$@"; do
  case $arch in
    arm64) emulators+=(qemu-aarch64) ;;
    armhf) emulators+=(qemu-arm) ;;
    *) echo "deps-arm.sh: unknown architecture $arch (arm64, armhf)." >&2; exit 2 ;;
  esac
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "Adding the dpkg architecture $arch"
    $sudo dpkg --add-architecture "$arch"
  fi
  packages+=("crossbuild-essential-$arch" "libgtest-dev:$arch" "libc6:$arch" "libstdc++6:$arch" "libgcc-s1:$arch")
done
# deps.sh updates the package lists before it installs anything, which a
# newly added architecture needs.
bash scripts/deps.sh "${packages[@]}"

# binfmt_misc: update-binfmts mounts it when needed and enables the entry
# that qemu-user-static imported. Without it the unit tests still run through
# the emulator that the toolchain file names, but a test whose program starts
# another ARM program gets ENOEXEC.
for emulator in "${emulators[@]}"; do
  entry=/proc/sys/fs/binfmt_misc/$emulator
  if [ ! -e "$entry" ] || ! grep -qx enabled "$entry"; then
    $sudo update-binfmts --enable "$emulator" ||
      echo "deps-arm.sh: could not register $emulator with binfmt_misc; ARM programs cannot start one another." >&2
  fi
done
