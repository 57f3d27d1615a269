#!/usr/bin/env bash
# Builds the programs and shows what they offer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset release >/dev/null
cmake --build --preset release
bin=build/release
for prog in dyrex dyrexkit; do
  exe=$(find "$bin" -type f -name "$prog" -perm -u+x | head -n 1)
  if [ -z "$exe" ]; then
    echo "$prog is not built yet."
    continue
  fi
  echo "== $prog -h =="
  "$exe" -h || true
done
