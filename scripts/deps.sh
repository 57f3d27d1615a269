#!/usr/bin/env bash
# Installs the Debian packages that building and testing need and that a new machine may lack.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(g++ cmake ninja-build googletest libgtest-dev pkg-config cpmtools man-db groff-base lintian file dpkg-dev systemd python3)
# Header-only libraries of the control server (HTTP and JSON); the cross
# compilers take them from /usr/include too.
packages+=(libboost-dev nlohmann-json3-dev)
# The browser tests of the page (scripts/web-test.sh): Debian's Chromium, and
# Node.js with npm for playwright-core. A Node.js from elsewhere brings its
# own npm, which Debian's npm package would conflict with.
packages+=(chromium nodejs)
command -v npm >/dev/null || packages+=(npm)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
