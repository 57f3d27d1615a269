#!/usr/bin/env bash
# Refreshes the screenshots of the page that the README shows
# (docs/screenshots/*.png): runs the browser tests (scripts/web-test.sh),
# which take them at a desktop's and a phone's width, with the pictures going
# there instead of the build folder. Needs a built tree (build/dev, or
# DYREX_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs/screenshots
DYREX_WEB_SHOTS=$PWD/docs/screenshots bash scripts/web-test.sh
ls -l docs/screenshots/*.png
