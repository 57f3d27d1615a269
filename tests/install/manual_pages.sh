#!/usr/bin/env bash
# InstallManualPages: the manual pages render without a single groff warning.
#
# Usage: manual_pages.sh VERSION DATE PAGE...
#
# Each page is formatted as lintian does it (man --warnings, UTF-8, 80
# columns) and at 120 columns with every groff warning switched on; any
# message on standard error is a failure. The NAME line must parse for
# whatis and apropos (lexgrog), and the title line must carry the
# project's version and the date of the build (DATE, as "22 December
# 2026"), so a page cannot lag behind a release.
source "$(dirname "$0")/common.sh"

version=$1 date=$2
shift 2
need_tool man man-db
need_tool lexgrog man-db
need_tool groff groff-base

scratch_dir
for page in "$@"; do
  name=$(basename "$page")
  for width in 80 120; do
    status=0
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width \
      man --warnings=w -E UTF-8 -l -Tutf8 -Z "$page" >"$scratch/out" 2>"$scratch/err" || status=$?
    [ "$status" -eq 0 ] || fail "man -l $name at $width columns ended with status $status: $(cat "$scratch/err")"
    [ ! -s "$scratch/err" ] || fail "groff warns about $name at $width columns: $(cat "$scratch/err")"
    [ -s "$scratch/out" ] || fail "man -l $name at $width columns rendered nothing."
  done

  whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot parse the NAME section of $name: $whatis"
  program=${name%.1}
  [[ "$whatis" == *"\"$program - "* ]] || fail "the NAME line of $name does not start with \"$program - \": $whatis"

  title=$(grep -m1 '^\.TH ' "$page") || fail "$name has no .TH title line."
  [[ "$title" == *"\"dyrex $version\""* ]] || fail "the title line of $name does not name version $version: $title"
  [[ "$title" == *"\"$date\""* ]] || fail "the title line of $name does not carry the build's date $date: $title"
  note "$name renders cleanly"
done
