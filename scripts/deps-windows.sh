#!/usr/bin/env bash
# Installs what cross-building and testing for Windows needs, on top of
# deps.sh: the mingw-w64 compiler for 64-bit Windows with the posix thread
# model (the win32 one has no std::thread or std::mutex) and wine, which runs
# the Windows test programs here. wine comes without its recommended
# packages: the console programs need no display, fonts or sound.
#
# Usage: bash scripts/deps-windows.sh
# Safe to run again: what is present is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh g++-mingw-w64-x86-64-posix wine wine64
