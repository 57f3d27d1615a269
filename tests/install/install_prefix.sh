#!/usr/bin/env bash
# InstallPrefix: `cmake --install` into a scratch prefix, then the installed
# programs and manual pages as a user meets them.
#
# Usage: install_prefix.sh CMAKE BUILD_DIR CONFIG VERSION "PROGRAMS BUILT"
#
# Checks that the prefix receives bin/dyrex, bin/dyrexkit, bin/dyrexctl and bin/px8sim,
# their manual pages in share/man/man1 (where man finds them), the cpmtools
# disk definition in share/dyrex and the copyright file; that the installed
# programs, started from another directory by their installed path, print
# their usage under their own name; that every option their usage line shows
# is described in their manual page; that --version of each names the
# version of the build; and that together they give a first directory
# listing. VERSION is the version text of the usage ("0.96 of 28 Jul 99").
# Skips when a program's target is not part of the build yet, after checking
# the rest.
source "$(dirname "$0")/common.sh"

cmake=$1 build=$2 config=$3 version=$4
read -r -a built <<<"$5"
programs=(dyrex dyrexkit dyrexctl px8sim)

scratch_dir
prefix=$scratch/prefix
"$cmake" --install "$build" ${config:+--config "$config"} --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install into $prefix failed."; }

for file in share/man/man1/dyrex.1 share/man/man1/dyrexkit.1 share/man/man1/dyrexctl.1 share/man/man1/px8sim.1 share/dyrex/diskdefs share/doc/dyrex/copyright; do
  [ -f "$prefix/$file" ] || fail "cmake --install did not install $file."
done
grep -q '^diskdef dyrex$' "$prefix/share/dyrex/diskdefs" || fail "share/dyrex/diskdefs does not define the format dyrex."
for page in dyrex dyrexkit dyrexctl px8sim; do
  found=$(man -M "$prefix/share/man" -w "$page" 2>/dev/null) || fail "man does not find the page $page under $prefix/share/man."
  [ "$found" = "$prefix/share/man/man1/$page.1" ] || fail "man finds $page at $found, not in the prefix."
done

missing=()
for program in "${programs[@]}"; do
  if [[ " ${built[*]} " != *" $program "* ]]; then
    missing+=("$program")
    continue
  fi
  [ -x "$prefix/bin/$program" ] || fail "cmake --install did not install bin/$program."
done

# Runs an installed program from the scratch directory: status in $status,
# its standard output in $scratch/out and standard error in $scratch/err.
run_installed() {
  local program=$1
  shift
  status=0
  (cd "$scratch" && "$prefix/bin/$program" "$@") >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
}

# The short usage that a first argument beginning with a slash asks for.
declare -A short_usage=(
  [dyrex]="Usage: dyrex [-h] [-p port] [-r #] [-s] [-u #] [-v] [disk files...]
       Epson Dyrex. Version $version."
  [dyrexkit]="Usage: dyrexkit -b|c|d|e|h|r|u #|v|w disk [file].
       Epson Dyrex utility. Version $version."
)

# Every option of a usage line, as "-letter|--name", must be described in
# the program's installed manual page under both spellings, and one with a
# long name only, as "--name", under that name (in OPTIONS, or in the
# section of the page that its feature has).
check_page_options() {
  local program=$1 usage=$2 page options option letter long
  page=$(MANWIDTH=200 man -l "$prefix/share/man/man1/$program.1" 2>/dev/null | col -b)
  options=$(grep -o -- '\[-.|--[A-Za-z0-9-]*' <<<"$usage" | tr -d '[') || true
  [ -n "$options" ] || fail "found no options in the usage line of $program: $usage"
  for option in $options; do
    letter=${option%%|*} long=${option#*|}
    grep -q -e "^ *$letter\\b.*, $long\\b" <<<"$page" ||
      fail "the manual page of $program does not describe $letter, $long (usage: $usage)."
  done
  for long in $(grep -o -- '\[--[A-Za-z0-9-]*' <<<"$usage" | tr -d '[' || true); do
    grep -q -e "^ *$long\\b" <<<"$page" ||
      fail "the manual page of $program does not describe $long (usage: $usage)."
  done
}

for program in dyrex dyrexkit dyrexctl; do
  [ -x "$prefix/bin/$program" ] || continue
  note "$program from $prefix/bin"

  # Each prints its help, the usage and one line per option, on standard
  # output.
  run_installed "$program" -h
  [ "$status" -eq 0 ] || fail "$program -h ended with status $status, not 0."
  usage=$(sed -n '/^usage: /,/^  -/p' "$scratch/out" | sed '$d')
  [ ! -s "$scratch/err" ] || fail "$program -h printed on standard error: $(cat "$scratch/err")"
  [[ "$usage" == "usage: $program "* ]] || fail "$program -h printed: $usage"
  check_page_options "$program" "$usage"

  # /? gives the short usage (dyrexkit: then its option lines); dyrexctl
  # has no short usage.
  [ "$program" != dyrexctl ] || continue
  run_installed "$program" "/?"
  [ "$status" -eq 0 ] || fail "$program /? ended with status $status, not 0."
  [ "$(head -2 "$scratch/out")" = "${short_usage[$program]}" ] ||
    fail "$program /? printed: $(cat "$scratch/out")"
done

if [ -x "$prefix/bin/px8sim" ]; then
  note "px8sim from $prefix/bin"
  run_installed px8sim --help
  [ "$status" -eq 0 ] || fail "px8sim --help ended with status $status, not 0: $(cat "$scratch/err")"
  usage=$(sed -n '1,/^$/p' "$scratch/out")
  [[ "$usage" == "usage: px8sim "* ]] || fail "px8sim --help printed: $(head -3 "$scratch/out")"
  check_page_options px8sim "$usage"
fi

# Each installed program names the version of the build in one line.
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || continue
  run_installed "$program" --version
  [ "$status" -eq 0 ] || fail "$program --version ended with status $status, not 0."
  [ "$(cat "$scratch/out")" = "$program version ${version%% of *}." ] ||
    fail "$program --version printed: $(cat "$scratch/out")"
  [ ! -s "$scratch/err" ] || fail "$program --version printed on standard error: $(cat "$scratch/err")"
done

# The three together, as a user starts out: the installed dyrexkit makes a
# disk with a file on it, and the installed px8sim, playing the PX-8, lists
# its directory through the installed dyrex, which it finds on the PATH.
if [ ${#missing[@]} -eq 0 ]; then
  note "first directory listing through the installed dyrex"
  echo "hello from the PC" >"$scratch/notes.txt"
  run_installed dyrexkit -b disk.img
  [ "$status" -eq 0 ] || fail "the installed dyrexkit -b failed: $(cat "$scratch/out" "$scratch/err")"
  run_installed dyrexkit -w disk.img notes.txt
  [ "$status" -eq 0 ] || fail "the installed dyrexkit -w failed: $(cat "$scratch/out" "$scratch/err")"
  PATH="$prefix/bin:$PATH" run_installed px8sim --image d=disk.img dir d
  [ "$status" -eq 0 ] || fail "px8sim dir d through the installed dyrex failed ($status): $(cat "$scratch/out" "$scratch/err")"
  grep -q 'NOTES\.TXT' "$scratch/out" || fail "the listing through the installed dyrex lacks NOTES.TXT: $(cat "$scratch/out")"
fi

[ ${#missing[@]} -eq 0 ] || skip "not built yet: ${missing[*]}; the rest of the installation is in place."
note "installed and checked: ${programs[*]}, the manual pages and the disk definition."
