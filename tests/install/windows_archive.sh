#!/usr/bin/env bash
# InstallWindowsArchive: the release archive of the Windows build.
#
# Usage: windows_archive.sh CPACK BUILD_DIR VERSION "PROGRAMS" OBJDUMP WINE
#
# cpack -G ZIP must give dyrex-VERSION-win64.zip holding one folder of that
# name with exactly README.txt and, for each program built, PROGRAM.exe and
# its manual page PROGRAM.txt; every text ends its lines with CR LF, as
# Windows' own texts do; no program needs a DLL of the compiler's (libstdc++,
# libgcc, winpthread), which a Windows machine lacks; and dyrexkit.exe from
# the archive builds a disk under wine and calls itself dyrexkit, and
# dyrex.exe and dyrexctl.exe call themselves dyrex and dyrexctl.
source "$(dirname "$0")/common.sh"

cpack=$1
build=$2
version=$3
read -r -a programs <<<"$4"
objdump=$5
wine=$6
[ ${#programs[@]} -gt 0 ] || skip "no program is built yet."
need_tool "$objdump" binutils-mingw-w64-x86-64
need_tool "$wine" wine

scratch_dir
"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/pack" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack -G ZIP ended with an error: $(cat "$scratch/cpack.log")"
name=dyrex-$version-win64
zip=$scratch/pack/$name.zip
[ -f "$zip" ] || fail "cpack made no $name.zip; it made: $(ls "$scratch/pack")"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack $name.zip"
[ "$(ls "$scratch/unpacked")" = "$name" ] || fail "$name.zip does not hold the one folder $name: $(ls "$scratch/unpacked")"

top=$scratch/unpacked/$name
expected=$(for p in "${programs[@]}"; do echo "$p.exe"; echo "$p.txt"; done; echo README.txt)
found=$(cd "$top" && find . -type f | sed 's|^\./||')
[ "$(sort <<<"$found")" = "$(sort <<<"$expected")" ] ||
  fail "$name holds \"$(sort <<<"$found" | paste -sd' ')\", not \"$(sort <<<"$expected" | paste -sd' ')\"."
note "$name.zip holds $(paste -sd' ' <<<"$expected")"

for text in README.txt "${programs[@]/%/.txt}"; do
  lf=$(grep -c -v $'\r$' "$top/$text" || true)
  [ "$lf" -eq 0 ] || fail "$text has $lf lines that do not end with CR LF."
done
for p in "${programs[@]}"; do
  grep -qE "^ *$p +- " "$top/$p.txt" || fail "$p.txt does not hold the NAME line of $p's manual page."
  grep -q "$p" "$top/README.txt" || fail "README.txt does not mention $p."
  dlls=$("$objdump" -p "$top/$p.exe" | sed -n 's/^.*DLL Name: //p' | paste -sd' ')
  [ -n "$dlls" ] || fail "objdump finds no imported DLL in $p.exe."
  if grep -qiE 'libstdc|libgcc|libwinpthread' <<<"$dlls"; then
    fail "$p.exe needs a DLL of the compiler's, which Windows lacks: $dlls"
  fi
  note "$p.exe imports only $dlls"
done
grep -q "Known limits of the tests" "$top/README.txt" || fail "README.txt lists no known limits of the tests."

if [[ " ${programs[*]} " == *" dyrexkit "* ]]; then
  mkdir "$scratch/run"
  status=0
  (cd "$scratch/run" && "$wine" "$top/dyrexkit.exe" -b disk.img) >"$scratch/out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "dyrexkit.exe -b disk.img from the archive ended with status $status: $(cat "$scratch/out")"
  size=$(stat -c %s "$scratch/run/disk.img")
  [ "$size" -eq 327680 ] || fail "dyrexkit.exe -b from the archive made an image of $size bytes."
  status=0
  (cd "$scratch/run" && "$wine" "$top/dyrexkit.exe" -h) >"$scratch/out" 2>&1 || status=$?
  grep -q '^usage: dyrexkit \[' "$scratch/out" ||
    fail "dyrexkit.exe -h does not call the program dyrexkit: $(cat "$scratch/out")"
  note "dyrexkit.exe from the archive builds a disk under wine"
fi
for program in dyrex dyrexctl; do
  [[ " ${programs[*]} " == *" $program "* ]] || continue
  status=0
  (cd "$scratch" && "$wine" "$top/$program.exe" -h </dev/null) >"$scratch/out" 2>&1 || status=$?
  grep -q "^usage: $program \\[" "$scratch/out" ||
    fail "$program.exe -h does not call the program $program: $(cat "$scratch/out")"
  note "$program.exe from the archive calls itself $program under wine"
done
