#!/usr/bin/env bash
# Builds and tests everything: the dev preset (Debug with sanitizers) and the release preset.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for preset in dev release; do
  echo "== preset $preset =="
  cmake --workflow --preset "$preset"
done
# The page in a real browser, against the dev build's dyrex (sanitizers on).
echo "== browser tests =="
bash scripts/web-test.sh
