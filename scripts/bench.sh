#!/usr/bin/env bash
# Benchmarks: builds dyrex, dyrexkit, px8sim and the bench helpers in release
# mode and prints a table of what they measure, with the targets.
#
#   bash scripts/bench.sh            everything (several minutes: the paced runs
#                                    go at 3,840 bytes per second)
#   bash scripts/bench.sh quick      without the paced runs and callgrind
#   bash scripts/bench.sh recovery   only the recovery table (every fault kind at
#                                    every point, a PX-8 retrying as its firmware)
#   bash scripts/bench.sh d88        only the D88 drive against the flat one
#   bash scripts/bench.sh latency    whole-disk READ through a USB adapter's
#                                    latency timer at 16 ms and at 1 ms
#   bash scripts/bench.sh paced | callgrind | syscalls | cost | kit   only that part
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
# BENCH_D88_RUNS (11), BENCH_LATENCY_REQUESTS (2560), BENCH_SERVER (the dyrex to measure, by default the one
# just built: name an older build to compare with it under the same px8sim).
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

case $mode in
  all) bash scripts/deps.sh valgrind strace ;;
  callgrind) bash scripts/deps.sh valgrind ;;
  syscalls | cost) bash scripts/deps.sh strace ;;
  *) bash scripts/deps.sh ;;
esac
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "Building in release mode in $build ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DDYREX_WERROR=OFF -DDYREX_SANITIZE=OFF >/dev/null
cmake --build "$build" --target dyrex dyrexkit px8sim rusage_exec time_runs >/dev/null

bin=$root/$build
dyrex=${BENCH_SERVER:-$bin/server/dyrex}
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
  echo "target: READ and WRITE meas/wire <= 1.02 in both pacings: as measured (worst $worst):" \
    "$(verdict "$worst" '<=' 1.02); less px8sim's drift (worst $worst_less):" \
    "$(verdict "$worst_less" '<=' 1.02)"
}

# Cost per request of the server on each kind of line: CPU time and wake-ups
# (voluntary context switches) from rusage_exec, system calls from strace -c,
# for BENCH_COST_REQUESTS (512) READs and as many WRITEs of d: in a row, on
# the unpaced pseudo-terminal and on a line paced to 3,840 bytes per second in
# 64-byte chunks (a USB adapter) and byte by byte (a UART). The figures are
# totals over the run divided by the requests, start-up and shutdown included.
server_cost() {
  make_images
  local n=${BENCH_COST_REQUESTS:-512} fn line name j cpu wake calls
  script_of read "$n" >cost_read.txt
  script_of write "$n" >cost_write.txt
  echo
  echo "Server cost per request ($n requests of each kind; CPU = dyrex's user + system time)"
  printf '%-36s %12s %12s %12s\n' request "CPU us/req" "wake-ups/req" "syscalls/req"
  for fn in read write; do
    for line in unpaced 64 1; do
      name=cost_${fn}_$line
      local pace=()
      [ "$line" != unpaced ] && pace=(-r $rate -c "$line")
      sim "$name" rusage "${pace[@]}" -i d=d.img script "cost_$fn.txt"
      sim "${name}_sc" strace -k "${pace[@]}" -i d=d.img script "cost_$fn.txt"
      j=$(cat "$work/$name.cpu")
      cpu=$(calc "$(num "$j" cpu_s) * 1e6 / $n" %.1f)
      wake=$(calc "$(num "$j" wakeups) / $n" %.1f)
      calls=$(awk -v n="$n" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { sum += $4 }
        END { printf "%.1f", sum / n }' "$work/${name}_sc.sc")
      case $line in
        unpaced) line="unpaced pseudo-terminal" ;;
        64) line="paced, 64-byte chunks" ;;
        1) line="paced, byte by byte" ;;
      esac
      printf '%-36s %12s %12s %12s\n' "${fn^^}, $line" "$cpu" "$wake" "$calls"
    done
  done
  echo "target: paced CPU <= 300 us per WRITE and <= 150 us per READ;" \
    "unpaced <= 30 system calls per READ"
}

# Recovery from one fault on the line, with a PX-8 that retries as its
# firmware does (px8sim --retry firmware: 1.5 s answer time, 3 resends, 15 s
# for the result header, then the operation fails and the next one starts
# from EOT). Each run is a fresh server and a script of one faulted request
# followed by BENCH_RECOVERY_AFTER (5) clean ones (READs and WRITEs of d:;
# 60 to time a server that takes minutes to come back); px8sim reports the
# time from the moment the fault hit the line to the next correct answer (a
# result block taken after it), and the operations that failed meanwhile.
# Every kind of fault at every point, in both directions (the points where
# the server sends are spoilt as the PX-8 receives them), for a faulted READ
# and a faulted WRITE: BENCH_RECOVERY_RUNS runs each (3; the cell shows the
# worst), BENCH_RECOVERY_JOBS at a time (the number of processors), each cut
# off after BENCH_RECOVERY_CAP seconds (120); BENCH_RECOVERY_RESULTS names a
# file that keeps the raw results.
recovery_case() {
  local fn=$1 point=$2 kind=$3 run=$4 name dir op i cap=${BENCH_RECOVERY_CAP:-120}
  name=${fn}_${point}_${kind%%:*}_$run
  dir=$work/rec/$name
  mkdir -p "$dir"
  cp "$work/d.img" "$dir/d.img"
  if [ "$fn" = read ]; then op="read d 1 1"; else op="write d 1 1 fill=5a"; fi
  {
    echo "$op fault=$kind@$point"
    echo "read d 1 1"
    for ((i = 2; i <= ${BENCH_RECOVERY_AFTER:-5}; i++)); do
      if ((i % 4 == 0)); then printf 'write d 3 %d fill=%02x\n' "$i" "$i"; else echo "read d 2 $i"; fi
    done
  } >"$dir/script.txt"
  local status=0
  (cd "$dir" && timeout "$cap" "$px8sim" --dyrex "$dyrex" --retry firmware --seed "$run" \
    --image d=d.img --timing "$dir/t.json" script script.txt >"$dir/out" 2>&1) || status=$?
  local seconds=cap failed j
  if [ -s "$dir/t.json" ] && [ "$(num "$(cat "$dir/t.json")" count recovery)" -gt 0 ]; then
    j=$(cat "$dir/t.json")
    seconds=$(calc "$(num "$j" max_ms recovery) / 1000" %.2f)
    failed=$(num "$j" recovery_failed_max)
  else
    # Cut off, or never back: every operation after the fault failed.
    failed=$(($(grep -c ': failed after the fault' "$dir/out" || true) +
      $(grep -o '^px8sim: line [0-9]*' "$dir/out" | sort -u | wc -l)))
  fi
  [ "$status" -ne 0 ] && [ "$seconds" != cap ] && seconds="$seconds!"
  echo "$fn $point ${kind%%:*} $run $seconds $failed" >>"$work/rec/results"
  [ -n "${BENCH_RECOVERY_RESULTS:-}" ] && cp "$work/rec/results" "$BENCH_RECOVERY_RESULTS"
  return 0
}

server_recovery() {
  make_images
  local runs=${BENCH_RECOVERY_RUNS:-3} jobs=${BENCH_RECOVERY_JOBS:-$(nproc)} fn point kind run
  local sends="eot sel hdr data close ack-hdr ack-data end"
  local receives="sel-ack hdr-ack data-ack res-hdr res-data res-eot"
  local kinds="drop extra flip garbage:30 lose silence:2000"
  mkdir -p "$work/rec"
  : >"$work/rec/results"
  export -f recovery_case num calc
  export work px8sim dyrex
  for fn in read write; do
    for point in $sends $receives; do
      for kind in $kinds; do
        [ "$kind" = silence:2000 ] && [[ " $receives " == *" $point "* ]] && continue
        for ((run = 1; run <= runs; run++)); do echo "$fn $point $kind $run"; done
      done
    done
  done | xargs -P "$jobs" -L 1 bash -c 'recovery_case "$@"' _ || true
  echo
  echo "Recovery from one fault, PX-8 retrying as its firmware does: seconds from the fault to"
  echo "the next correct answer / operations failed meanwhile (worst of $runs runs; \"cap\": no"
  echo "correct answer within ${BENCH_RECOVERY_CAP:-120} s; \"!\": px8sim found an answer not as expected)"
  awk -v sends="$sends" -v receives="$receives" -v kinds="drop extra flip garbage lose silence" '
    function worse(a, b) { return (a == "cap" || (b != "cap" && a + 0 > b + 0)) ? a : b }
    { key = $1 " " $2 " " $3
      t[key] = (key in t) ? worse(t[key], $5) : $5
      f[key] = (key in f && f[key] > $6) ? f[key] : $6
      if (index($5, "!")) bad[key] = 1 }
    END {
      nk = split(kinds, k, " "); np = split(sends " " receives, p, " ")
      worst_t = 0; worst_f = 0
      for (fi = 1; fi <= 2; fi++) {
        fn = fi == 1 ? "read" : "write"
        printf "\n%-10s", (fn == "read" ? "READ" : "WRITE") " at"
        for (i = 1; i <= nk; i++) printf " %11s", k[i]
        printf "\n"
        for (j = 1; j <= np; j++) {
          printf "%-10s", p[j]
          for (i = 1; i <= nk; i++) {
            key = fn " " p[j] " " k[i]
            if (!(key in t)) { printf " %11s", "-"; continue }
            printf " %11s", t[key] "/" f[key]
            if (t[key] == "cap") worst_t = "cap"; else if (worst_t != "cap" && t[key] + 0 > worst_t) worst_t = t[key] + 0
            if (f[key] > worst_f) worst_f = f[key]
            if (key in bad) wrong++
          }
          printf "\n"
        }
      }
      printf "\nworst: %s s, %d operations failed; answers not as expected: %d\n", worst_t, worst_f, wrong
      ok = worst_t != "cap" && worst_t <= 3 && worst_f <= 1 && wrong == 0
      printf "target: back within 3 s, at most the one operation the fault hit failed: %s\n", ok ? "met" : "MISSED"
    }' "$work/rec/results"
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

# A USB adapter at dyrex's end holds the PX-8's bytes until 62 are waiting
# or its latency timer expires (px8sim --latency-ms): 16 ms as FTDI adapters
# come, 1 ms once Linux's low-latency mode has lowered it. A whole-disk READ
# (BENCH_LATENCY_REQUESTS records from record 1, 2,560 by default) on a line
# paced to 3,840 bytes per second byte by byte, as from the PX-8's UART,
# through the adapter at each setting; the two runs go side by side, since the
# line's pace, not the processor, sets their time. Time per request against
# the time its bytes need on the wire.
server_latency() {
  make_images
  local n=${BENCH_LATENCY_REQUESTS:-2560} ms name j reqs wire
  script_of read "$n" >lat_read.txt
  for ms in 16 1; do
    sim "lat$ms" rusage -r $rate -c 1 --latency-ms "$ms" -i d=d.img script lat_read.txt &
  done
  wait
  echo
  echo "Whole-disk READ through a USB adapter's latency timer ($n requests from record 1;" \
    "line paced to $rate bytes per second, byte by byte)"
  printf '%-34s %8s %10s %10s %10s %12s %12s %10s\n' "latency timer" count "req/s" "median ms" \
    "p99 ms" "CPU us/req" "wire ms/req" "meas/wire"
  for ms in 16 1; do
    name=lat$ms
    j=$(cat "$work/$name.json")
    reqs=$(num "$j" requests)
    wire=$(calc "($(num "$j" bytes_sent) + $(num "$j" bytes_received)) * 1000 / $rate / $reqs")
    printf '%s %12s %10s\n' "$(row "$ms ms" "$name")" "$wire" "$(ratio "$name")"
  done
  echo "wire ms/req: (bytes sent + bytes received) / $rate per request; meas/wire: the run's" \
    "time over the wire time of all its bytes"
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
    server_cost
    server_latency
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
  cost)
    server_cost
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
  latency)
    server_latency
    ;;
  kit)
    kit_bench
    ;;
  *)
    echo "usage: bash scripts/bench.sh [all|quick|paced|callgrind|syscalls|cost|recovery|d88|latency|kit]" >&2
    exit 2
    ;;
esac
