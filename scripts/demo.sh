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

step "change the disk in drive D: while dyrex runs, through its control API"
say "   dyrex --library lib --control PORT serves the images of lib/ and takes changes from"
say "   dyrexctl (or the page at http://localhost:PORT/) between two exchanges with the PX-8."
say "   This time px8sim keeps dyrex running and takes its requests one line at a time."
dyrexctl=$bin/ctl/dyrexctl
[ -x "$dyrexctl" ] || fail "$dyrexctl was not built."
mkdir -p lib
cp disk-d.img lib/hello.img
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ctl() { "$dyrexctl" --control "$port" "$@"; }
coproc PX8 { "$px8sim" --server-log dyrex-control.log script - -- --library lib --control "127.0.0.1:$port" 2>&1; }
# One request to the simulated PX-8; prints px8sim's verdict and keeps its
# result code (ERR_OK, ERR_WRITEP, ...) in $result.
ask() {
    printf '%s\n' "$1" >&"${PX8[1]}"
    local line
    while IFS= read -r -t 30 line <&"${PX8[0]}"; do
        case $line in
        "line "*) result=${line##*: }; result=${result%.}; say "   px8sim: $line"; return 0 ;;
        esac
    done
    fail "px8sim gave no answer to: $1 (see dyrex-control.log)."
}
for _ in $(seq 100); do ctl status >/dev/null 2>&1 && break; sleep 0.1; done
ctl mount d hello.img | sed 's/^/   dyrexctl: /' || fail "dyrexctl could not mount hello.img on D:."
ask "write d 6 1 fill=22 expect=any"
[ "$result" = ERR_WRITEP ] || fail "a WRITE straight after the change was not refused as write-protected."
say "   The PX-8 logs the new disk in (CTRL-C at its prompt): it reads the 16 directory records."
for sector in $(seq 16); do ask "read d 4 $sector expect=any" >/dev/null; done
ask "write d 6 1 fill=22 expect=any"
[ "$result" = ERR_OK ] || fail "the WRITE after the directory was read did not go through."
if ctl eject d >eject.txt 2>&1; then
    fail "dyrex ejected drive D: right after the PX-8 wrote to it."
fi
sed 's/^/   /' eject.txt
ctl eject d --force | sed 's/^/   dyrexctl: /' || fail "dyrexctl eject --force did not eject D:."
exec {PX8[1]}>&- # the end of the script: px8sim stops dyrex
wait "$PX8_PID" || fail "px8sim or dyrex did not end cleanly (see dyrex-control.log)."
[ "$(dd if=lib/hello.img bs=128 skip=384 count=1 status=none | tr -d '\042' | wc -c)" -eq 0 ] ||
    fail "track 6 sector 1 of lib/hello.img does not hold the bytes written."
confirmed "a WRITE right after the change was refused (write-protected) until the PX-8 had read the new disk's directory, then it landed; an eject right after a write needed --force."

say ""
say "All $step_number steps confirmed. The images and files of the demo are in $work."
