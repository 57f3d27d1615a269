#!/usr/bin/env bash
# Benchmarks: builds dyrex, dyrexkit, px8sim and the bench helpers in release
# mode and prints a table of what they measure, with the targets.
#
#   bash scripts/bench.sh            everything (several minutes: the paced runs
#                                    go at 3,840 bytes per second)
#   bash scripts/bench.sh quick      without the paced runs and callgrind
#   bash scripts/bench.sh recovery   only the recovery after a dropped byte
#   bash scripts/bench.sh d88        only the D88 drive against the flat one
#   bash scripts/bench.sh paced | callgrind | syscalls | kit   only that part
#
# Server runs: px8sim starts dyrex on a pseudo-terminal (through bench/serve.sh,
# which records dyrex's CPU time with rusage_exec or counts its instructions
# under callgrind) and plays the PX-8. Whole-disk READ is px8sim's "dump" (2,560
# READ requests), whole-disk WRITE its "load" (2,560 WRITE requests); FORMAT and
# COPY run BENCH_WHOLE_RUNS times each. Paced runs use the first
# BENCH_PACED_REQUESTS records (512 by default; 2560 for the whole disk).
#
# Environment: BENCH_BUILD_DIR (build/bench), BENCH_PACED_REQUESTS (512),
# BENCH_WHOLE_RUNS (3), BENCH_CALLGRIND_REQUESTS (256), BENCH_KIT_RUNS (21),
# BENCH_D88_RUNS (11).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-all}
build=${BENCH_BUILD_DIR:-build/bench}
paced_requests=${BENCH_PACED_REQUESTS:-512}
whole_runs=${BENCH_WHOLE_RUNS:-3}
callgrind_requests=${BENCH_CALLGRIND_REQUESTS:-256}
kit_runs=${BENCH_KIT_RUNS:-21}
rate=3840 # bytes per second: 38,400 bits per second, 10 bits a byte

if [ "$mode" = all ]; then
  bash scripts/deps.sh valgrind strace
else
  bash scripts/deps.sh
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "Building in release mode in $build ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DDYREX_WERROR=OFF -DDYREX_SANITIZE=OFF >/dev/null
cmake --build "$build" --target dyrex dyrexkit px8sim rusage_exec time_runs >/dev/null

bin=$root/$build
dyrex=$bin/server/dyrex
kit=$bin/utility/dyrexkit
px8sim=$bin/tools/px8sim
time_runs=$bin/bench/time_runs
export BENCH_DYREX=$dyrex BENCH_RUSAGE_EXEC=$bin/bench/rusage_exec
serve=$root/bench/serve.sh

work=$(mktemp -d /tmp/dyrex-bench.XXXXXX)
trap '[ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"

# --- helpers ---------------------------------------------------------------

# num JSON KEY [SECTION]: the number after "KEY": (inside "SECTION":{...}).
num() {
  local text=$1
  if [ $# -ge 3 ]; then
    text=$(grep -o "\"$3\":{[^}]*}" <<<"$text" | head -n 1)
  fi
  grep -o "\"$2\":[-0-9.e+]*" <<<"$text" | head -n 1 | cut -d: -f2
}
# calc EXPRESSION: floating-point arithmetic with awk, 2 decimals by default.
calc() { awk "BEGIN { printf \"${2:-%.2f}\", $1 }"; }
# median VALUE...: the middle value (the lower of the two middle ones).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# verdict VALUE OP LIMIT: "met" or "MISSED".
verdict() { awk "BEGIN { print ($1 $2 $3) ? \"met\" : \"MISSED\" }"; }

# A full disk of varied bytes, and an empty image for the model of e:.
make_images() {
  head -c 327680 /dev/urandom >d.img
  cp d.img e.img
}

# sim NAME SERVE ARGS...: one px8sim run with dyrex under the wrapper SERVE
# (rusage, callgrind or plain); the timing summary goes to NAME.json, the
# server's CPU time to NAME.cpu (rusage) or its instructions to NAME.cg.
sim() {
  local name=$1 how=$2
  shift 2
  local out=$work/$name.cpu
  [ "$how" = callgrind ] && out=$work/$name.cg
  [ "$how" = strace ] && out=$work/$name.sc
  if ! BENCH_SERVE=$how BENCH_OUT=$out timeout 1800 "$px8sim" --dyrex "$serve" -q \
      --server-log "$work/$name.log" --timing "$work/$name.json" "$@" >"$work/$name.out" 2>&1; then
    echo "px8sim failed for $name ($*):" >&2
    tail -n 20 "$work/$name.out" >&2
    tail -n 20 "$work/$name.log" >&2
    exit 1
  fi
}

# script_of FUNCTION COUNT: COUNT requests on d:, records 1, 2, ... in order.
script_of() {
  local fn=$1 count=$2 i track sector
  for ((i = 0; i < count; i++)); do
    track=$((i / 64))
    sector=$((i % 64 + 1))
    if [ "$fn" = read ]; then
      echo "read d $track $sector"
    else
      printf 'write d %d %d fill=%02x\n' "$track" "$sector" $((i % 256))
    fi
  done
}

# row LABEL NAME [REQUESTS]: one table row from NAME.json and NAME.cpu.
row() {
  local label=$1 name=$2 j cpu reqs rps med p99 cpu_us
  j=$(cat "$work/$name.json")
  reqs=$(num "$j" requests)
  rps=$(num "$j" requests_per_second)
  med=$(num "$j" median_ms all)
  p99=$(num "$j" p99_ms all)
  cpu_us=-
  if [ -f "$work/$name.cpu" ]; then
    cpu=$(num "$(cat "$work/$name.cpu")" cpu_s)
    cpu_us=$(calc "$cpu * 1e6 / $reqs" %.1f)
  fi
  printf '%-34s %8s %10s %10s %10s %12s\n' "$label" "$reqs" "$rps" "$med" "$p99" "$cpu_us"
}

# ratio NAME [DRIFT]: measured time (less DRIFT seconds) over the wire time
# of the bytes exchanged.
ratio() {
  local j bytes seconds
  j=$(cat "$work/$1.json")
  bytes=$(($(num "$j" bytes_sent) + $(num "$j" bytes_received)))
  seconds=$(num "$j" seconds)
  calc "($seconds - ${2:-0}) / ($bytes / $rate)" %.3f
}

# drift NAME: from px8sim's byte trace (-t) of a paced run, the seconds its
# own sender lost: wherever px8sim sent chunk after chunk with no byte of the
# server in between, the gap beyond the previous chunk's wire time. A UART or
# a USB adapter sends such bytes back to back; the time lost there is the
# simulator's pacing (its sleeps overshoot), not the server's.
drift() {
  awk -v rate=$rate '
    $2 == ">" { t = $1 + 0; k = NF - 2
                if (have) { gap = t - last - lastk / rate; if (gap > 0) lost += gap }
                have = 1; last = t; lastk = k; next }
    $2 == "<" { have = 0 }
    END { printf "%.3f", lost + 0 }' "$work/$1.out"
}

# --- server benchmarks -------------------------------------------------------

server_unpaced() {
  make_images
  sim read rusage -i d=d.img dump d read.bin
  cmp -s read.bin d.img || { echo "the whole-disk READ did not return the image" >&2; exit 1; }
  # The same with -v, which turns the spinner off (one console write a pass).
  sim read_v rusage -i d=d.img dump d read_v.bin -- -v d.img
  head -c 327680 /dev/urandom >load.bin
  sim write rusage -i d=d.img load d load.bin
  cmp -s load.bin d.img || { echo "the whole-disk WRITE did not reach the image" >&2; exit 1; }
  for ((i = 0; i < whole_runs; i++)); do echo "format e"; done >format.txt
  sim format rusage -i d=d.img -i e=e.img script format.txt
  for ((i = 0; i < whole_runs; i++)); do echo "copy 1"; done >copy.txt
  sim copy rusage -i d=d.img -i e=e.img script copy.txt
  cmp -s d.img e.img || { echo "COPY did not make e: equal to d:" >&2; exit 1; }

  echo
  echo "Server, unpaced pseudo-terminal (times per request; CPU = dyrex's user + system time)"
  printf '%-34s %8s %10s %10s %10s %12s\n' request count "req/s" "median ms" "p99 ms" "CPU us/req"
  row "whole-disk READ (px8sim dump)" read
  row "  the same, dyrex -v (no spinner)" read_v
  row "whole-disk WRITE (px8sim load)" write
  row "FORMAT (40 track messages)" format
  row "COPY d: to e: (40 track messages)" copy
  read_rps=$(num "$(cat "$work/read.json")" requests_per_second)
  read_cpu=$(calc "$(num "$(cat "$work/read.cpu")" cpu_s) * 1e6 / 2560" %.1f)
  echo "target: READ >= 2000 req/s: $(verdict "$read_rps" '>=' 2000);" \
    "READ CPU <= 50 us/req: $(verdict "$read_cpu" '<=' 50)"
}

server_callgrind() {
  make_images
  local small=$((callgrind_requests / 4)) a b
  script_of read "$small" >cg_small.txt
  script_of read $((small + callgrind_requests)) >cg_large.txt
  sim cg_small callgrind -i d=d.img script cg_small.txt
  sim cg_large callgrind -i d=d.img script cg_large.txt
  a=$(grep -E '^(summary|totals):' "$work/cg_small.cg" | head -n 1 | awk '{print $2}')
  b=$(grep -E '^(summary|totals):' "$work/cg_large.cg" | head -n 1 | awk '{print $2}')
  echo
  echo "Server instructions per READ request under callgrind (the protocol loop only, no start-up;"
  echo "difference of runs of $small and $((small + callgrind_requests)) READs, so start-up and idle waits cancel):"
  echo "  $(calc "($b - $a) / $callgrind_requests" %.0f) instructions per READ" \
    "(runs: $a and $b in all)"
}

# System calls per READ request: the server's CPU time is mostly kernel time,
# spent in these calls on the pseudo-terminal, the console and the image.
server_syscalls() {
  make_images
  local n=512
  script_of read $n >sc_read.txt
  sim sc_read strace -k -i d=d.img script sc_read.txt
  echo
  echo "Server system calls per READ request ($n READs under strace -c, start-up included):"
  # strace -c rows: % time, seconds, usecs/call, calls, [errors,] syscall.
  awk -v n=$n '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
      if ($4 / n >= 0.5) printf "  %-10s %6.1f per READ\n", $NF, $4 / n; sum += $4 }
    END { printf "  %-10s %6.1f per READ\n", "all", sum / n }' "$work/sc_read.sc"
}

server_paced() {
  make_images
  script_of read "$paced_requests" >paced_read.txt
  script_of write "$paced_requests" >paced_write.txt
  local chunk
  for chunk in 64 1; do
    sim "pread$chunk" rusage -t -r $rate -c $chunk -i d=d.img script paced_read.txt
    sim "pwrite$chunk" rusage -t -r $rate -c $chunk -i d=d.img script paced_write.txt
  done
  sim pformat rusage -r $rate -c 64 -i d=d.img -i e=e.img format e
  sim pcopy rusage -r $rate -c 64 -i d=d.img -i e=e.img copy 1

  echo
  echo "Server, line paced to $rate bytes per second in both directions" \
    "($paced_requests requests from record 1 for READ and WRITE)"
  printf '%-34s %8s %10s %10s %10s %12s %9s %8s %9s\n' request count "req/s" "median ms" \
    "p99 ms" "CPU us/req" "meas/wire" "drift s" "less drift"
  local label name r d c
  for name in pread64 pwrite64 pread1 pwrite1 pformat pcopy; do
    case $name in
      pread64) label="READ, 64-byte chunks (USB)" ;;
      pwrite64) label="WRITE, 64-byte chunks (USB)" ;;
      pread1) label="READ, byte by byte (UART)" ;;
      pwrite1) label="WRITE, byte by byte (UART)" ;;
      pformat) label="FORMAT, 64-byte chunks" ;;
      pcopy) label="COPY, 64-byte chunks" ;;
    esac
    r=$(ratio "$name")
    d=- c=-
    if grep -q ' > ' "$work/$name.out"; then
      d=$(drift "$name")
      c=$(ratio "$name" "$d")
    fi
    printf '%s %9s %8s %9s\n' "$(row "$label" "$name")" "$r" "$d" "$c"
  done
  local worst=0 worst_less=0
  for name in pread64 pwrite64 pread1 pwrite1; do
    r=$(ratio "$name")
    c=$(ratio "$name" "$(drift "$name")")
    worst=$(awk "BEGIN { print ($r > $worst) ? $r : $worst }")
    worst_less=$(awk "BEGIN { print ($c > $worst_less) ? $c : $worst_less }")
  done
  echo "wire time: (bytes sent + bytes received) / $rate; drift: time px8sim's own sender lost" \
    "between chunks it meant to send back to back"
  echo "target: READ and WRITE meas/wire <= 1.05 in both pacings: as measured (worst $worst):" \
    "$(verdict "$worst" '<=' 1.05); less px8sim's drift (worst $worst_less):" \
    "$(verdict "$worst_less" '<=' 1.05)"
}

# Recovery after a dropped byte: each run is one READ that loses one byte of
# one of the PX-8's blocks. px8sim waits for an answer as the PX-8 does (1 s),
# sends the block again (twice), then starts the request again from EOT after
# flushing the line; the request's time is how long the server takes to serve
# again. BENCH_RECOVERY_RUNS runs (10) per block, each on a fresh server.
server_recovery() {
  make_images
  local point i j runs=${BENCH_RECOVERY_RUNS:-10} times resends restarts
  echo
  echo "Recovery after a dropped byte (unpaced; px8sim answers as the PX-8: 1 s answer time," \
    "2 resends, then a restart from EOT)"
  printf '%-32s %6s %12s %12s %9s %9s\n' "byte dropped from" runs "median ms" "max ms" \
    resends restarts
  for point in sel hdr data ack-hdr ack-data; do
    times=() resends=0 restarts=0
    for ((i = 0; i < runs; i++)); do
      sim "drop_${point}_$i" plain -i d=d.img --fault "drop@$point" read d 1 $((i + 1))
      j=$(cat "$work/drop_${point}_$i.json")
      times+=("$(num "$j" median_ms all)")
      resends=$((resends + $(num "$j" resends)))
      restarts=$((restarts + $(num "$j" restarts)))
    done
    printf '%s\n' "${times[@]}" | sort -g | awk -v label="the PX-8's $point block" \
      -v rs=$resends -v rt=$restarts '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%-32s %6d %12.1f %12.1f %9d %9d\n", label, NR, m, v[NR], rs, rt }'
  done
}

# Whole-disk READ and WRITE on a D88 drive against a flat drive holding the
# same disk: BENCH_D88_RUNS pairs of runs (11), flat and D88 one after the
# other (their order alternating), so that both runs of a pair meet the same
# load on the machine. A pair's ratio is the D88 drive's requests per second
# over the flat drive's; the table gives the median over the pairs and their
# range, the median requests per second and the server's CPU time per
# request of each. Under callgrind (when valgrind is there) the instructions
# per READ of both, which no load on the machine changes.
server_d88() {
  make_images
  "$kit" --to-d88 d.d88 d.img >/dev/null
  cp d.d88 w.d88
  cp d.img w.img
  head -c 327680 /dev/urandom >load.bin
  local pairs=${BENCH_D88_RUNS:-11} i fn kind order label ratios flat_rps d88_rps flat_cpu d88_cpu
  local worst=
  echo
  echo "D88 drive against a flat drive holding the same disk, unpaced pseudo-terminal ($pairs pairs" \
    "of runs, flat and D88 one after the other)"
  printf '%-32s %10s %10s %20s %14s %14s\n' request "flat req/s" "D88 req/s" "D88/flat (range)" \
    "flat CPU us" "D88 CPU us"
  for fn in read write; do
    ratios=() flat_rps=() d88_rps=() flat_cpu=() d88_cpu=()
    for ((i = 0; i < pairs; i++)); do
      order="img d88"
      [ $((i % 2)) -eq 1 ] && order="d88 img"
      for kind in $order; do
        if [ "$fn" = read ]; then
          sim "d88_${fn}_${kind}_$i" rusage -i "d=d.$kind" dump d "read_$kind.bin"
          cmp -s "read_$kind.bin" d.img ||
            { echo "the whole-disk READ of d.$kind did not return the disk" >&2; exit 1; }
        else
          sim "d88_${fn}_${kind}_$i" rusage -i "d=w.$kind" load d load.bin
        fi
      done
      flat_rps+=("$(num "$(cat "$work/d88_${fn}_img_$i.json")" requests_per_second)")
      d88_rps+=("$(num "$(cat "$work/d88_${fn}_d88_$i.json")" requests_per_second)")
      flat_cpu+=("$(calc "$(num "$(cat "$work/d88_${fn}_img_$i.cpu")" cpu_s) * 1e6 / 2560" %.1f)")
      d88_cpu+=("$(calc "$(num "$(cat "$work/d88_${fn}_d88_$i.cpu")" cpu_s) * 1e6 / 2560" %.1f)")
      ratios+=("$(calc "${d88_rps[i]} / ${flat_rps[i]}" %.4f)")
    done
    label="whole-disk READ (px8sim dump)"
    [ "$fn" = write ] && label="whole-disk WRITE (px8sim load)"
    local r lo hi
    r=$(median "${ratios[@]}")
    lo=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
    hi=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)
    printf '%-32s %10s %10s %20s %14s %14s\n' "$label" "$(median "${flat_rps[@]}")" \
      "$(median "${d88_rps[@]}")" "$r ($lo..$hi)" "$(median "${flat_cpu[@]}")" \
      "$(median "${d88_cpu[@]}")"
    worst=$(awk "BEGIN { w = \"$worst\" == \"\" ? $r : \"$worst\" + 0; print ($r < w) ? $r : w }")
  done
  rm -f back.img
  "$kit" --to-flat back.img w.d88 >/dev/null
  cmp -s back.img load.bin || { echo "the whole-disk WRITE did not reach the D88 image" >&2; exit 1; }
  cmp -s w.img load.bin || { echo "the whole-disk WRITE did not reach the flat image" >&2; exit 1; }
  echo "same data: every READ returned the disk from both drives, the WRITE left both images" \
    "holding the file written"
  if command -v valgrind >/dev/null; then
    local small=64 large=320 kind a b
    script_of read $small >d88_cg_small.txt
    script_of read $large >d88_cg_large.txt
    for kind in img d88; do
      sim "d88_cg_small_$kind" callgrind -i "d=d.$kind" script d88_cg_small.txt
      sim "d88_cg_large_$kind" callgrind -i "d=d.$kind" script d88_cg_large.txt
      a=$(grep -E '^(summary|totals):' "$work/d88_cg_small_$kind.cg" | head -n 1 | awk '{print $2}')
      b=$(grep -E '^(summary|totals):' "$work/d88_cg_large_$kind.cg" | head -n 1 | awk '{print $2}')
      eval "cg_$kind=$(calc "($b - $a) / ($large - $small)" %.0f)"
    done
    echo "server instructions per READ under callgrind: flat $cg_img, D88 $cg_d88" \
      "($(calc "($cg_d88 - $cg_img) * 100 / $cg_img" %+.2f)%)"
  fi
  echo "target: D88 within 2% of flat (slowest median ratio $worst): $(verdict "$worst" '>=' 0.98)"
}

# --- dyrexkit ----------------------------------------------------------------

kit_bench() {
  # A nearly full file of whole records (CP/M keeps files in 128-byte records):
  # 143 data blocks hold 292,864 bytes; leave 1,024 free.
  head -c 291840 /dev/urandom >big.bin
  "$kit" -b empty.img >/dev/null
  cp empty.img full.img
  "$kit" -w full.img big.bin >/dev/null
  "$kit" -r full.img BIG.BIN >/dev/null
  cmp -s BIG.BIN big.bin || { echo "dyrexkit did not read back the file it wrote" >&2; exit 1; }

  echo
  echo "dyrexkit on a full image (a 291,840-byte file in 143 blocks; $kit_runs runs each)"
  printf '%-40s %10s %10s %10s\n' operation "median ms" "max ms" "CPU ms"
  local label cmd setup j worst=0 m
  while IFS='|' read -r label setup cmd; do
    # shellcheck disable=SC2086
    j=$("$time_runs" -n "$kit_runs" -s "$setup" -- $cmd)
    m=$(num "$j" median_ms)
    worst=$(awk "BEGIN { print ($m > $worst) ? $m : $worst }")
    printf '%-40s %10s %10s %10s\n' "$label" "$m" "$(num "$j" max_ms)" "$(num "$j" cpu_median_ms)"
  done <<EOF
build an empty volume (-b)|rm -f b.img|$kit -b b.img
check the full volume (-c)|true|$kit -c full.img
list the full volume (-d)|true|$kit -d full.img
write the file into an empty volume (-w)|cp empty.img w.img|$kit -w w.img big.bin
read the file out (-r)|rm -f BIG.BIN|$kit -r full.img BIG.BIN
EOF
  echo "target: every operation under 20 ms (slowest median $worst ms): $(verdict "$worst" '<' 20)"
  kit_many_bench
}

# dyrexkit -w and -r of 60 small files (100 to 6,000 bytes) in one run each.
kit_many_bench() {
  local i hosts=() names=() j m worst=0
  for i in $(seq -w 1 60); do
    head -c $((10#$i * 100)) /dev/urandom >"small$i.bin"
    hosts+=("small$i.bin")
    names+=("SMALL$i.BIN")
  done
  cp empty.img many.img
  "$kit" -w many.img "${hosts[@]}" >/dev/null
  mkdir -p many
  "$kit" -r -o many many.img '*.BIN' >/dev/null
  for i in $(seq -w 1 60); do
    cmp -s -n $((10#$i * 100)) "small$i.bin" "many/SMALL$i.BIN" ||
      { echo "dyrexkit did not read back small$i.bin" >&2; exit 1; }
  done

  echo
  echo "dyrexkit on 60 small files in one run ($kit_runs runs each)"
  printf '%-40s %10s %10s %10s\n' operation "median ms" "max ms" "CPU ms"
  j=$("$time_runs" -n "$kit_runs" -s "cp empty.img w60.img" -- "$kit" -w w60.img "${hosts[@]}")
  m=$(num "$j" median_ms)
  worst=$m
  printf '%-40s %10s %10s %10s\n' "write 60 files into an empty volume (-w)" "$m" "$(num "$j" max_ms)" "$(num "$j" cpu_median_ms)"
  j=$("$time_runs" -n "$kit_runs" -s "rm -rf r60 && mkdir r60" -- "$kit" -r -o r60 many.img "${names[@]}")
  m=$(num "$j" median_ms)
  worst=$(awk "BEGIN { print ($m > $worst) ? $m : $worst }")
  printf '%-40s %10s %10s %10s\n' "read the 60 files out (-r)" "$m" "$(num "$j" max_ms)" "$(num "$j" cpu_median_ms)"
  echo "target: each under 50 ms (slowest median $worst ms): $(verdict "$worst" '<' 50)"
}

case "$mode" in
  all)
    server_unpaced
    server_d88
    server_callgrind
    server_syscalls
    kit_bench
    server_paced
    ;;
  callgrind)
    server_callgrind
    ;;
  paced)
    server_paced
    ;;
  syscalls)
    server_syscalls
    ;;
  quick)
    server_unpaced
    server_d88
    kit_bench
    ;;
  d88)
    server_d88
    ;;
  recovery)
    server_recovery
    ;;
  kit)
    kit_bench
    ;;
  *)
    echo "usage: bash scripts/bench.sh [all|quick|paced|callgrind|syscalls|recovery|d88|kit]" >&2
    exit 2
    ;;
esac
