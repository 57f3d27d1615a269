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
# four (1 - 0.98^14 = 0.25) carries one fault: every kind at every point of
# the exchange, in both directions (a bad checksum, a NAK in place of an ACK,
# a byte lost, one more, a byte inserted that keeps the sum, one garbled, junk before a block, a whole block
# lost, a silence of up to 100 ms). px8sim retries as the PX-8's firmware
# does, with its time-outs (1.5 s for an answer, 15 s for a result header):
# a request that its fault makes fail is reported, as the PX-8 would show a
# BDOS error, and only that request may fail.
#
# The requests are shared out over SOAK_JOBS (4) servers that run at once,
# each with its own pseudo-terminal and images: most of a soak is time-outs,
# so this keeps it to a minute or two on a machine of two processors.
#
# It passes when every request got the answer the model predicts (every READ
# the model's bytes, every WRITE ERR_OK) or was lost to its own fault, and at
# the end every image file equals the model: every acknowledged WRITE is on
# disk and nothing else changed. It prints how many requests were lost and
# why. The seed (SOAK_SEED, 2024 by default; job n uses the seed plus n) makes
# a failing run repeatable.
set -euo pipefail
px8sim=$1
dyrex=$2
count=${SOAK_COUNT:-2000}
seed=${SOAK_SEED:-2024}
rate=${SOAK_FAULT_RATE:-0.25}
jobs=${SOAK_JOBS:-4}

work=$(mktemp -d /tmp/dyrex-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

for ((j = 0; j < jobs; j++)); do
  mkdir "job$j"
  for drive in d e f g; do
    head -c 327680 /dev/urandom >"job$j/$drive.img"
  done
  share=$((count / jobs + (j < count % jobs ? 1 : 0)))
  (cd "job$j" && "$px8sim" --dyrex "$dyrex" --image d=d.img --image e=e.img --image f=f.img \
    --image g=g.img --seed $((seed + j)) --count "$share" --fault-rate "$rate" --silence-ms 100 \
    --server-log dyrex.log --timing soak.json soak >out.txt 2>&1 && echo 0 >status ||
    echo $? >status) &
done
wait

field() { grep -o "\"$1\":[0-9]*" "$2" | head -n 1 | cut -d: -f2; }
status=0 requests=0 faults=0 lost=0
for ((j = 0; j < jobs; j++)); do
  s=$(cat "job$j/status")
  echo "job $j (seed $((seed + j))): px8sim exit status $s"
  grep '^Soak:' "job$j/out.txt" || true
  if [ "$s" -ne 0 ] || [ ! -s "job$j/soak.json" ]; then
    status=1
    grep '^px8sim:' "job$j/out.txt" | head -n 20 || true
    echo "The server's last words:"
    tail -n 30 "job$j/dyrex.log"
    continue
  fi
  requests=$((requests + $(field requests "job$j/soak.json")))
  faults=$((faults + $(field faults "job$j/soak.json")))
  lost=$((lost + $(field failed_ops "job$j/soak.json")))
done
if [ "$status" -ne 0 ]; then
  echo "The soak failed (seed $seed)."
  exit 1
fi

echo
echo "Requests lost to their own faults: $lost of $requests ($faults faults put on the line)."
cat job*/out.txt | grep ': failed after the fault ' |
  sed -E 's/^request [0-9]+: [A-Z]+ [d-g]: track [0-9]+ sector [0-9]+: failed after the fault //;
    s/:[0-9]+@/@/; s/ \(a BDOS error on the PX-8\)//' | sort | uniq -c | sort -rn || true
# The summaries must show the requests and the faults that were asked for.
if [ "$requests" -ne "$count" ] || [ "$faults" -eq 0 ]; then
  echo "The soak ran $requests requests with $faults faults; expected $count with faults."
  exit 1
fi
echo "Soak passed: $requests requests, $faults faults, $lost lost to them, images equal to the model."
