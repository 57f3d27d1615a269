#!/usr/bin/env bash
# The browser tests of dyrex's page (tests/web/*.test.mjs): Debian's Chromium
# driven by playwright-core against the dyrex and px8sim of a build folder
# (build/dev, or the one DYREX_BUILD names), with px8sim playing the PX-8 on
# the serial line. Installs the pinned playwright-core with `npm ci` from the
# lock file; no browser is downloaded (the system's chromium is used:
# DYREX_CHROMIUM, else chromium on PATH). Screenshots go to
# BUILD/tests/web/screenshots, or to DYREX_WEB_SHOTS.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${DYREX_BUILD:-build/dev}")
for program in server/dyrex tools/px8sim; do
  if [ ! -x "$build/$program" ]; then
    echo "web-test.sh: $build/$program is missing; build first (cmake --workflow --preset dev)." >&2
    exit 2
  fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "web-test.sh: node and npm are missing; bash scripts/deps.sh installs them." >&2
  exit 2
fi
cd tests/web
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
DYREX_BUILD=$build node --test --test-concurrency=1 ./*.test.mjs
