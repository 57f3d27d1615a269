#!/usr/bin/env bash
# InstallCpmtoolsVolume: Debian's cpmtools and dyrexkit agree on the image
# format under the disk definition that the package ships.
#
# Usage: cpmtools_volume.sh DYREXKIT DISKDEFS
#
# cpmtools read ./diskdefs in place of the system's file, so the test works in
# a scratch directory holding a copy of ours. One way, dyrexkit builds a
# volume and writes files of several sizes (empty, one record, two blocks, exactly
# one full directory entry, two entries, another user area); cpmls must list
# them, fsck.cpm find nothing wrong, and cpmcp copy out every byte of each.
# The other way, cpmcp writes into a volume that dyrexkit built and into one
# that mkfs.cpm made, and dyrexkit must list, check and copy out those files.
# A file comes back as whole 128-byte records: its bytes, then padding. Then
# dyrexkit writes several files in one run, some under host names that CP/M
# cannot take as they are, and text files with -t; cpmls must list the names
# it stored, fsck.cpm find nothing wrong and cpmcp -t give back each text;
# and text that cpmcp -t wrote must come out of dyrexkit -t -r as it went in.
source "$(dirname "$0")/common.sh"

[ -n "$1" ] || skip "dyrexkit is not built yet."
dyrexkit=$(realpath "$1") diskdefs=$(realpath "$2")
need_tool cpmls cpmtools
need_tool cpmcp cpmtools
need_tool fsck.cpm cpmtools
need_tool mkfs.cpm cpmtools

scratch_dir
cd "$scratch"
cp "$diskdefs" diskdefs

# Runs dyrexkit; its output goes to kit.log, shown when it fails.
kit() {
  "$dyrexkit" "$@" >kit.log 2>&1 || { cat kit.log >&2; fail "dyrexkit $* ended with status $?."; }
}

# Succeeds when COPY holds ORIGINAL's bytes followed by padding up to the
# next multiple of 128 bytes.
same_records() {
  local original=$1 copy=$2 size
  size=$(stat -c %s "$original")
  [ "$(stat -c %s "$copy")" -eq $(((size + 127) / 128 * 128)) ] || return 1
  cmp -s -n "$size" "$original" "$copy"
}

# Host files to write, with their sizes in bytes.
declare -A sizes=([empty.txt]=0 [one.txt]=100 [two.bin]=3000 [full.bin]=32768 [long.bin]=40000 [other.com]=5000)
for file in "${!sizes[@]}"; do
  head -c "${sizes[$file]}" /dev/urandom >"$file"
done

note "dyrexkit writes, cpmtools read"
kit -b kit.img
for file in empty.txt one.txt two.bin full.bin long.bin; do
  kit -w kit.img "$file"
done
kit -u 3 -w kit.img other.com

listing=$(cpmls -f dyrex kit.img 2>&1) || fail "cpmls -f dyrex failed on a volume dyrexkit wrote: $listing"
for name in EMPTY.TXT ONE.TXT TWO.BIN FULL.BIN LONG.BIN OTHER.COM; do
  grep -qixF "$name" <<<"$listing" || fail "cpmls does not list $name: $listing"
done
area=$(cpmls -f dyrex kit.img '3:*' 2>&1) || fail "cpmls -f dyrex failed on user area 3: $area"
grep -qixF OTHER.COM <<<"$area" || fail "cpmls does not show OTHER.COM in user area 3: $area"

check=$(fsck.cpm -f dyrex -n kit.img 2>&1) || fail "fsck.cpm finds faults in a volume dyrexkit wrote: $check"

mkdir out
for file in empty.txt one.txt two.bin full.bin long.bin other.com; do
  user=0
  [ "$file" = other.com ] && user=3
  name=${file^^}
  cpmcp -f dyrex kit.img "$user:$name" "out/$file" 2>cpmcp.log || fail "cpmcp could not copy $user:$name out: $(cat cpmcp.log)"
  same_records "$file" "out/$file" || fail "cpmcp copied $user:$name out as $(stat -c %s "out/$file") bytes that differ from the ${sizes[$file]} written."
done

note "cpmtools write, dyrexkit reads"
kit -b both.img
head -c 2000 /dev/urandom >mixed.dat
cpmcp -f dyrex both.img long.bin 0:LONG.BIN 2>cpmcp.log || fail "cpmcp could not write into a volume dyrexkit built: $(cat cpmcp.log)"
cpmcp -f dyrex both.img mixed.dat 5:MIXED.DAT 2>cpmcp.log || fail "cpmcp could not write to user area 5: $(cat cpmcp.log)"
kit -w both.img two.bin

kit -d both.img
grep -q '^LONG.BIN  *Usr   0 Ext  2 .* Recs  313 Size 40\.$' kit.log || fail "dyrexkit lists LONG.BIN written by cpmcp wrongly: $(cat kit.log)"
grep -q '^MIXED.DAT  *Usr   5 Ext  1 .* Recs   16 Size 2\.$' kit.log || fail "dyrexkit lists MIXED.DAT written by cpmcp wrongly: $(cat kit.log)"
grep -q '^TWO.BIN ' kit.log || fail "dyrexkit does not list its own TWO.BIN beside cpmtools' files: $(cat kit.log)"
kit -c both.img
for line in "No duplicate extents." "No blocks multiply allocated between extents."; do
  grep -qxF "$line" kit.log || fail "dyrexkit -c finds faults where cpmcp and dyrexkit shared a volume: $(cat kit.log)"
done

mkdir back && cd back
kit -r ../both.img LONG.BIN
same_records ../long.bin LONG.BIN || fail "dyrexkit -r copied LONG.BIN written by cpmcp out wrongly."
kit -u 5 -r ../both.img MIXED.DAT
same_records ../mixed.dat MIXED.DAT || fail "dyrexkit -r copied 5:MIXED.DAT written by cpmcp out wrongly."
cd ..

note "mkfs.cpm makes a volume, dyrexkit reads it"
mkfs.cpm -f dyrex made.img 2>cpmcp.log || fail "mkfs.cpm -f dyrex failed: $(cat cpmcp.log)"
cpmcp -f dyrex made.img one.txt 0:ONE.TXT 2>cpmcp.log || fail "cpmcp could not write into a volume mkfs.cpm made: $(cat cpmcp.log)"
kit -d made.img
grep -q '^ONE.TXT  *Usr   0 Ext  1 .* Recs    1 Size 2\.$' kit.log || fail "dyrexkit lists ONE.TXT of a mkfs.cpm volume wrongly: $(cat kit.log)"
(mkdir made && cd made && "$dyrexkit" -r ../made.img ONE.TXT >../kit.log 2>&1) || fail "dyrexkit -r failed on a mkfs.cpm volume: $(cat kit.log)"
same_records one.txt made/ONE.TXT || fail "dyrexkit -r copied ONE.TXT of a mkfs.cpm volume out wrongly."

note "dyrexkit writes several files with awkward names and text, cpmtools read"
# Text files: LF line ends, no final newline, CR LF already, a long one.
printf 'first line\nsecond line\n' >lines.txt
printf 'no final newline' >nonl.txt
printf 'dos line\r\nanother\r\n' >dos.txt
for i in $(seq 1 400); do echo "line $i of a text that spans more than one block"; done >long.txt
: >a.b.c.txt
: >.hidden
head -c 100 /dev/urandom >verylongname.text
kit -b names.img
kit -w names.img a.b.c.txt .hidden verylongname.text two.bin
kit -t -w names.img lines.txt nonl.txt dos.txt long.txt
listing=$(cpmls -f dyrex names.img 2>&1) || fail "cpmls -f dyrex failed on a volume dyrexkit wrote several files to: $listing"
for name in AXBXC.TXT HIDDEN VERYLONG.TEX TWO.BIN LINES.TXT NONL.TXT DOS.TXT LONG.TXT; do
  grep -qixF "$name" <<<"$listing" || fail "cpmls does not list $name: $listing"
done
check=$(fsck.cpm -f dyrex -n names.img 2>&1) || fail "fsck.cpm finds faults after dyrexkit wrote several files: $check"
mkdir text
for file in lines.txt nonl.txt long.txt; do
  cpmcp -f dyrex -t names.img "0:${file^^}" "text/$file" 2>cpmcp.log || fail "cpmcp -t could not copy ${file^^} out: $(cat cpmcp.log)"
  cmp -s "$file" "text/$file" || fail "cpmcp -t copied ${file^^} out unlike the text dyrexkit -t wrote."
done
cpmcp -f dyrex -t names.img 0:DOS.TXT text/dos.txt 2>cpmcp.log || fail "cpmcp -t could not copy DOS.TXT out: $(cat cpmcp.log)"
[ "$(cat text/dos.txt)" = "$(printf 'dos line\nanother')" ] || fail "cpmcp -t copied DOS.TXT out as: $(cat -A text/dos.txt)"

note "cpmcp -t writes text, dyrexkit -t reads it"
kit -b text.img
for file in lines.txt nonl.txt long.txt; do
  cpmcp -f dyrex -t text.img "$file" "0:${file^^}" 2>cpmcp.log || fail "cpmcp -t could not write $file: $(cat cpmcp.log)"
done
mkdir back-text
kit -t -r -o back-text text.img '*.TXT'
for file in lines.txt nonl.txt long.txt; do
  cmp -s "$file" "back-text/${file^^}" || fail "dyrexkit -t -r copied ${file^^} written by cpmcp -t out unlike the original."
done

note "both directions agree under the disk definition dyrex"
