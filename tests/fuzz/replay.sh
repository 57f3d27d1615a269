#!/usr/bin/env bash
# Runs a fuzz target once over every file of the given folders (its seed
# corpus and its regression inputs). Usage: replay.sh TARGET DIR...
set -euo pipefail
target=$1
shift
files=()
for dir in "$@"; do
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$dir" -type f -print0 | sort -z)
done
[ ${#files[@]} -eq 0 ] && exit 0
exec "$target" -runs=1 -close_fd_mask=3 "${files[@]}"
