#!/usr/bin/env bash
# Soak: random READ and WRITE requests against the real dyrex on a pseudo-
# terminal, with faults on the line, then the image files against px8sim's
# model.
#
#   soak.sh PX8SIM DYREX
#
# px8sim plays the PX-8 for SOAK_COUNT requests (2,000 by default) spread over
# the four drives d: to g:, half of them WRITEs of random records. Faults:
# an exchange of one READ or WRITE puts 14 blocks on the line (8 from the
# PX-8, 6 from the server); faulting 2% of blocks means about one request in
# four (1 - 0.98^14 = 0.25) carries one fault: a bad header or data checksum,
# a NAK in place of the PX-8's ACK of the server's result header or data block
# (so the server must send its block again), garbage before a block, a byte
# dropped from a block, or a silence. px8sim retries as the PX-8 does, but
# after 100 ms without an answer instead of the PX-8's second (SOAK_ANSWER_MS),
# and silences last at most 100 ms: the same faults and the same recovery
# paths of the server, in minutes instead of half an hour.
#
# It passes when every request got the answer the model predicts (every READ
# the model's bytes, every WRITE ERR_OK), and at the end every image file
# equals the model: every acknowledged WRITE is on disk and nothing else
# changed. The seed (SOAK_SEED, 2024 by default) makes a failing run repeatable.
set -euo pipefail
px8sim=$1
dyrex=$2
count=${SOAK_COUNT:-2000}
seed=${SOAK_SEED:-2024}
rate=${SOAK_FAULT_RATE:-0.25}
answer_ms=${SOAK_ANSWER_MS:-100}

work=$(mktemp -d /tmp/dyrex-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
for drive in d e f g; do
  head -c 327680 /dev/urandom >"$drive.img"
done

status=0
"$px8sim" --dyrex "$dyrex" --image d=d.img --image e=e.img --image f=f.img --image g=g.img \
  --seed "$seed" --count "$count" --fault-rate "$rate" --answer-ms "$answer_ms" --silence-ms 100 \
  --server-log "$work/dyrex.log" --timing "$work/soak.json" soak || status=$?
echo "px8sim exit status $status"
cat "$work/soak.json"
echo
if [ "$status" -ne 0 ]; then
  echo "The soak failed (seed $seed); the server's last words:"
  tail -n 30 "$work/dyrex.log"
  exit 1
fi
# The summary must show the requests and the faults that were asked for.
requests=$(grep -o '"requests":[0-9]*' soak.json | cut -d: -f2)
faults=$(grep -o '"faults":[0-9]*' soak.json | cut -d: -f2)
if [ "$requests" -ne "$count" ] || [ "$faults" -eq 0 ]; then
  echo "The soak ran $requests requests with $faults faults; expected $count with faults."
  exit 1
fi
echo "Soak passed: $requests requests, $faults faults, images equal to the model."
