#!/usr/bin/env bash
# The main job, end to end: builds everything, makes a CP/M disk image with
# dyrexkit, then lets px8sim play the Epson PX-8 against the drive server
# dyrex over a pseudo-terminal, as a PX-8 on a serial cable would, and checks
# every step. Ends with status 0 only when every step was confirmed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$root/build/demo # the images and files of the demo
bash scripts/deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

say() { printf '%s\n' "$*"; }
step_number=0
step() {
    step_number=$((step_number + 1))
    say ""
    say "== Step $step_number: $1 =="
}
confirmed() { say "   Confirmed: $1"; }
fail() {
    say ""
    say "Step $step_number FAILED: $1"
    say "The files of the demo are in $work."
    exit 1
}

step "build everything (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$root/build/release
dyrex=$bin/server/dyrex
dyrexkit=$bin/utility/dyrexkit
px8sim=$bin/tools/px8sim
for program in "$dyrex" "$dyrexkit" "$px8sim"; do
    [ -x "$program" ] || fail "$program was not built."
done
confirmed "dyrex (the drive server), dyrexkit (the image utility) and px8sim (a simulated PX-8) are built in $bin."

# A fresh working directory for the images and files of the demo.
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# px8sim's per-request check: every answer is compared with what it expects,
# and at the end each image file with its model of the disk.
images=(--image d=disk-d.img --image e=disk-e.img)

step "make a CP/M disk for drive D: and copy a text file into it"
say "   A disk image is a plain file of 327,680 bytes: 40 tracks of 64 records of 128 bytes."
say "   dyrexkit builds an empty CP/M volume in it, then copies a text file from the PC in."
cat >hello.txt <<'TEXT'
Hello, PX-8!
This text was written on the PC, copied into a CP/M disk image with
dyrexkit, and read back by a simulated PX-8 through the EPSP floppy
protocol, record by record, from the drive server dyrex.
TEXT
"$dyrexkit" -b disk-d.img | sed 's/^/   dyrexkit: /'
"$dyrexkit" -w disk-d.img hello.txt | sed 's/^/   dyrexkit: /'
"$dyrexkit" -d disk-d.img | sed 's/^/   dyrexkit: /'
: >disk-e.img # drive E: starts as an empty file; FORMAT will fill it
[ "$(stat -c %s disk-d.img)" -eq 327680 ] || fail "disk-d.img is not 327,680 bytes long."
"$dyrexkit" -d disk-d.img | grep -q 'HELLO.TXT' || fail "dyrexkit does not list HELLO.TXT."
confirmed "disk-d.img holds a CP/M volume with HELLO.TXT; disk-e.img is an empty file for drive E:."

say ""
say "   From here on px8sim starts dyrex on a pseudo-terminal for each step (its port"
say "   COM2 points there through DYREX_COM2), plays the PX-8 on the other end, and stops"
say "   dyrex again. dyrex serves disk-d.img as drive D: and disk-e.img as drive E: (FDD1)."

step "read the CP/M directory of drive D: through EPSP"
say "   The directory is block 0 of the volume: 16 records from track 4, sector 1 on."
say "   px8sim sends 16 READ requests and lists the entries it finds."
"$px8sim" "${images[@]}" dir d | tee px8sim-dir.txt | sed 's/^/   px8sim: /' ||
    fail "px8sim could not read the directory."
grep -q 'HELLO.TXT' px8sim-dir.txt || fail "the directory read through the line does not list HELLO.TXT."
confirmed "the directory read through the line lists HELLO.TXT."

step "read HELLO.TXT back through EPSP and compare it with the original"
"$px8sim" "${images[@]}" get d HELLO.TXT back.txt | sed 's/^/   px8sim: /' ||
    fail "px8sim could not read HELLO.TXT."
size=$(stat -c %s hello.txt)
cmp -n "$size" hello.txt back.txt || fail "the file read back differs from hello.txt."
[ "$(stat -c %s back.txt)" -eq $(((size + 127) / 128 * 128)) ] ||
    fail "the file read back is not $size bytes rounded up to whole 128-byte records."
confirmed "the first $size bytes read back equal hello.txt; CP/M files end on a whole record."

step "write one record through EPSP (shown exchange by exchange)"
say "   A WRITE of track 1, sector 1 (record 65, in the system area the CP/M volume leaves"
say "   alone). Each line below is one step of the exchange on the serial line."
record_text="Written by the simulated PX-8 through EPSP."
"$px8sim" -v "${images[@]}" write d 1 1 text="$record_text" | sed 's/^/   px8sim: /' ||
    fail "the WRITE was not answered with ERR_OK."
[ "$(dd if=disk-d.img bs=128 skip=64 count=1 status=none | head -c ${#record_text})" = "$record_text" ] ||
    fail "record 65 of disk-d.img does not hold the text written."
"$px8sim" "${images[@]}" read d 1 1 | sed 's/^/   px8sim: /' || fail "the record did not read back."
confirmed "dyrex answered ERR_OK, the image file holds the text at byte 8192, and it reads back."

step "FORMAT drive E:"
say "   dyrex formats track by track and sends the PX-8 one message per track, 40 in all."
"$px8sim" "${images[@]}" format e | sed 's/^/   px8sim: /' || fail "FORMAT E: did not go as expected."
head -c 327680 /dev/zero | tr '\0' '\345' | cmp -s - disk-e.img ||
    fail "disk-e.img is not 327,680 bytes of 0xE5 after FORMAT."
confirmed "40 track messages, and disk-e.img now holds 327,680 bytes of 0xE5 (a blank disk)."

step "COPY drive D: onto drive E:"
"$px8sim" "${images[@]}" copy 1 | sed 's/^/   px8sim: /' || fail "COPY D: onto E: did not go as expected."
cmp -s disk-d.img disk-e.img || fail "disk-e.img differs from disk-d.img after COPY."
confirmed "40 track messages, and disk-e.img is now byte for byte the same as disk-d.img."

step "show the directory of the copied disk E: with dyrexkit"
"$dyrexkit" -d disk-e.img | tee dyrexkit-dir.txt | sed 's/^/   dyrexkit: /'
grep -q 'HELLO.TXT' dyrexkit-dir.txt || fail "the copied disk does not list HELLO.TXT."
confirmed "the copy on drive E: holds HELLO.TXT."

say ""
say "All $step_number steps confirmed. The images and files of the demo are in $work."
