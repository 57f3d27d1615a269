#!/usr/bin/env python3
"""Benchmarks: builds dyrex, dyrexkit, px8sim and the bench helpers in release
mode and prints a table of what they measure, with the targets.

  bash scripts/bench.sh            everything (several minutes: the paced runs
                                   go at 3,840 bytes per second)
  bash scripts/bench.sh quick      without the paced runs and callgrind
  bash scripts/bench.sh recovery   only the recovery table (every fault kind at
                                   every point, a PX-8 retrying as its firmware)
  bash scripts/bench.sh d88        only the D88 drive against the flat one
  bash scripts/bench.sh latency    whole-disk READ through a USB adapter's
                                   latency timer at 16 ms and at 1 ms
  bash scripts/bench.sh control  the control API while dyrex serves: the paced
                                   READ with and without a client, queued mounts,
                                   status latency
  bash scripts/bench.sh paced | callgrind | syscalls | cost | kit   only that part

Server runs: px8sim starts dyrex on a pseudo-terminal (through bench/serve.sh,
which records dyrex's CPU time with rusage_exec or counts its instructions
under callgrind) and plays the PX-8. Whole-disk READ is px8sim's "dump" (2,560
READ requests), whole-disk WRITE its "load" (2,560 WRITE requests); FORMAT and
COPY run BENCH_WHOLE_RUNS times each. Paced runs use the first
BENCH_PACED_REQUESTS records (512 by default; 2560 for the whole disk).

Environment: BENCH_BUILD_DIR (build/bench), BENCH_PACED_REQUESTS (512),
BENCH_WHOLE_RUNS (3), BENCH_CALLGRIND_REQUESTS (256), BENCH_KIT_RUNS (21),
BENCH_D88_RUNS (11), BENCH_COST_REQUESTS (512), BENCH_LATENCY_REQUESTS (2560),
BENCH_RECOVERY_RUNS (3), BENCH_RECOVERY_JOBS (the number of processors),
BENCH_RECOVERY_AFTER (5), BENCH_RECOVERY_CAP (120 seconds),
BENCH_RECOVERY_RESULTS (a file for the raw recovery results), BENCH_CONTROL_RUNS
(6), BENCH_CONTROL_MOUNTS (20), BENCH_KEEP (keep
the work folder), BENCH_SERVER (the dyrex to measure, by default the one just
built: name an older build to compare with it under the same px8sim).

Only Python's standard library is used.
"""

import concurrent.futures
import decimal
import http.client
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

RATE = 3840  # bytes per second: 38,400 bits per second, 10 bits a byte
DISK = 327680
MODES = ["all", "quick", "paced", "callgrind", "syscalls", "cost", "recovery", "d88",
         "latency", "control", "kit"]


class Failure(Exception):
    """A benchmark run that did not do what it must; the message says what."""


def env_int(name, default):
    """A whole number from the environment, or the default when it is unset."""
    value = os.environ.get(name) or str(default)
    if not re.fullmatch(r"[0-9]+", value):
        raise Failure("%s must be a whole number, not %r." % (name, value))
    return int(value)


def processors():
    """The processors this process may run on, as nproc counts them."""
    return len(os.sched_getaffinity(0))


# --- numbers as the tables print them ---------------------------------------

def fmt(value, form="%.2f"):
    return form % float(value)


def plain(value):
    """A number as awk prints one it computed: whole numbers without a point,
    others in six significant digits."""
    value = float(value)
    if value == int(value) and abs(value) < 1e16:
        return str(int(value))
    return "%.6g" % value


def verdict(ok):
    return "met" if ok else "MISSED"


def median(values):
    """The middle value (the lower of the two middle ones), as given."""
    ordered = sorted(values, key=float)
    return ordered[(len(ordered) + 1) // 2 - 1]


def load_json(path):
    """A JSON file, its numbers kept as written (Decimal prints them so)."""
    with open(path) as f:
        return json.load(f, parse_float=decimal.Decimal)


# --- the bench ---------------------------------------------------------------

class Bench:
    """The programs, the work folder and the settings of one benchmark run."""

    def __init__(self, root, build, work):
        self.root = root
        self.work = work
        bin_dir = os.path.join(root, build)
        self.dyrex = os.environ.get("BENCH_SERVER") or os.path.join(bin_dir, "server/dyrex")
        self.kit = os.path.join(bin_dir, "utility/dyrexkit")
        self.px8sim = os.path.join(bin_dir, "tools/px8sim")
        self.time_runs = os.path.join(bin_dir, "bench/time_runs")
        self.serve = os.path.join(root, "bench/serve.sh")
        os.environ["BENCH_DYREX"] = self.dyrex
        os.environ["BENCH_RUSAGE_EXEC"] = os.path.join(bin_dir, "bench/rusage_exec")
        self.paced_requests = env_int("BENCH_PACED_REQUESTS", 512)
        self.whole_runs = env_int("BENCH_WHOLE_RUNS", 3)
        self.callgrind_requests = env_int("BENCH_CALLGRIND_REQUESTS", 256)
        self.kit_runs = env_int("BENCH_KIT_RUNS", 21)

    def path(self, name):
        return os.path.join(self.work, name)

    def text(self, name):
        with open(self.path(name), errors="replace") as f:
            return f.read()

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def make_images(self):
        """A full disk of varied bytes, and an empty image for the model of e:."""
        with open(self.path("d.img"), "wb") as f:
            f.write(os.urandom(DISK))
        shutil.copyfile(self.path("d.img"), self.path("e.img"))

    def same(self, a, b):
        with open(self.path(a), "rb") as f, open(self.path(b), "rb") as g:
            return f.read() == g.read()

    def sim(self, name, how, *args):
        """One px8sim run with dyrex under the wrapper `how` (rusage, callgrind
        or strace): the timing summary goes to NAME.json, the server's CPU time
        to NAME.cpu, its instructions to NAME.cg, its system calls to NAME.sc."""
        out = self.path(name + {"callgrind": ".cg", "strace": ".sc"}.get(how, ".cpu"))
        env = dict(os.environ, BENCH_SERVE=how, BENCH_OUT=out)
        cmd = [self.px8sim, "--dyrex", self.serve, "-q", "--server-log", self.path(name + ".log"),
               "--timing", self.path(name + ".json")] + list(args)
        with open(self.path(name + ".out"), "wb") as log:
            status = run_capped(cmd, 1800, cwd=self.work, env=env, stdout=log,
                                stderr=subprocess.STDOUT)
        if status != 0:
            tail = lambda n: "".join(self.text(n).splitlines(True)[-20:]) \
                if os.path.exists(self.path(n)) else ""
            raise Failure("px8sim failed for %s (%s):\n%s%s"
                          % (name, " ".join(args), tail(name + ".out"), tail(name + ".log")))

    def timing(self, name):
        return load_json(self.path(name + ".json"))

    def cpu(self, name):
        return load_json(self.path(name + ".cpu"))

    def row(self, label, name):
        """One table row from NAME.json and NAME.cpu."""
        j = self.timing(name)
        cpu_us = "-"
        if os.path.exists(self.path(name + ".cpu")):
            cpu_us = fmt(float(self.cpu(name)["cpu_s"]) * 1e6 / int(j["requests"]), "%.1f")
        return "%-34s %8s %10s %10s %10s %12s" % (label, j["requests"], j["requests_per_second"],
                                                  j["all"]["median_ms"], j["all"]["p99_ms"], cpu_us)

    def ratio(self, name, drift=0.0):
        """Measured time (less drift seconds) over the wire time of the bytes
        exchanged."""
        j = self.timing(name)
        wire = (int(j["bytes_sent"]) + int(j["bytes_received"])) / RATE
        return fmt((float(j["seconds"]) - float(drift)) / wire, "%.3f")

    def drift(self, name):
        """From px8sim's byte trace (-t) of a paced run, the seconds its own
        sender lost: wherever px8sim sent chunk after chunk with no byte of the
        server in between, the gap beyond the previous chunk's wire time. A UART
        or a USB adapter sends such bytes back to back; the time lost there is
        the simulator's pacing (its sleeps overshoot), not the server's."""
        lost, last, last_count, have = 0.0, 0.0, 0, False
        for line in self.text(name + ".out").splitlines():
            fields = line.split()
            if len(fields) < 2:
                continue
            if fields[1] == ">":
                t = leading_number(fields[0])
                if have:
                    gap = t - last - last_count / RATE
                    if gap > 0:
                        lost += gap
                have, last, last_count = True, t, len(fields) - 2
            elif fields[1] == "<":
                have = False
        return fmt(lost, "%.3f")

    def kit_times(self, setup, cmd):
        out = subprocess.run([self.time_runs, "-n", str(self.kit_runs), "-s", setup, "--"] + cmd,
                             cwd=self.work, stdout=subprocess.PIPE, check=True).stdout
        return json.loads(out, parse_float=decimal.Decimal)

    def run_kit(self, *args):
        subprocess.run([self.kit] + list(args), cwd=self.work, stdout=subprocess.DEVNULL,
                       check=True)


def leading_number(text):
    """The number at the start of text, as awk reads it (0 without one)."""
    m = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", text)
    return float(m.group(0)) if m else 0.0


def run_capped(cmd, cap, **kwargs):
    """Runs cmd; after cap seconds it gets SIGTERM (as timeout(1) sends) and
    the status is 124. Otherwise its exit status."""
    with subprocess.Popen(cmd, **kwargs) as p:
        try:
            return p.wait(timeout=cap)
        except subprocess.TimeoutExpired:
            p.send_signal(signal.SIGTERM)
            p.wait()
            return 124


def script_of(fn, count):
    """count requests on d:, records 1, 2, ... in order."""
    lines = []
    for i in range(count):
        track, sector = i // 64, i % 64 + 1
        if fn == "read":
            lines.append("read d %d %d\n" % (track, sector))
        else:
            lines.append("write d %d %d fill=%02x\n" % (track, sector, i % 256))
    return "".join(lines)


def callgrind_total(path):
    """The instructions a callgrind output file counts in all."""
    with open(path) as f:
        for line in f:
            if re.match(r"^(summary|totals):", line):
                return line.split()[1]
    raise Failure("callgrind wrote no total into %s." % path)


def strace_calls(path):
    """(syscall, calls) of each row of an strace -c table."""
    rows = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if (len(fields) >= 5 and re.fullmatch(r"[0-9.]+", fields[0])
                    and fields[-1] != "total"):
                rows.append((fields[-1], leading_number(fields[3])))
    return rows


# --- server benchmarks -------------------------------------------------------

def server_unpaced(b):
    b.make_images()
    b.sim("read", "rusage", "-i", "d=d.img", "dump", "d", "read.bin")
    if not b.same("read.bin", "d.img"):
        raise Failure("the whole-disk READ did not return the image")
    # The same with -v, which turns the spinner off (one console write a pass).
    b.sim("read_v", "rusage", "-i", "d=d.img", "dump", "d", "read_v.bin", "--", "-v", "d.img")
    with open(b.path("load.bin"), "wb") as f:
        f.write(os.urandom(DISK))
    b.sim("write", "rusage", "-i", "d=d.img", "load", "d", "load.bin")
    if not b.same("load.bin", "d.img"):
        raise Failure("the whole-disk WRITE did not reach the image")
    b.write("format.txt", "format e\n" * b.whole_runs)
    b.sim("format", "rusage", "-i", "d=d.img", "-i", "e=e.img", "script", "format.txt")
    b.write("copy.txt", "copy 1\n" * b.whole_runs)
    b.sim("copy", "rusage", "-i", "d=d.img", "-i", "e=e.img", "script", "copy.txt")
    if not b.same("d.img", "e.img"):
        raise Failure("COPY did not make e: equal to d:")

    print()
    print("Server, unpaced pseudo-terminal (times per request; CPU = dyrex's user + system time)")
    print("%-34s %8s %10s %10s %10s %12s" % ("request", "count", "req/s", "median ms", "p99 ms",
                                             "CPU us/req"))
    print(b.row("whole-disk READ (px8sim dump)", "read"))
    print(b.row("  the same, dyrex -v (no spinner)", "read_v"))
    print(b.row("whole-disk WRITE (px8sim load)", "write"))
    print(b.row("FORMAT (40 track messages)", "format"))
    print(b.row("COPY d: to e: (40 track messages)", "copy"))
    read_rps = b.timing("read")["requests_per_second"]
    read_cpu = fmt(float(b.cpu("read")["cpu_s"]) * 1e6 / 2560, "%.1f")
    print("target: READ >= 2000 req/s: %s; READ CPU <= 50 us/req: %s"
          % (verdict(float(read_rps) >= 2000), verdict(float(read_cpu) <= 50)))


def server_callgrind(b):
    b.make_images()
    small = b.callgrind_requests // 4
    large = small + b.callgrind_requests
    b.write("cg_small.txt", script_of("read", small))
    b.write("cg_large.txt", script_of("read", large))
    b.sim("cg_small", "callgrind", "-i", "d=d.img", "script", "cg_small.txt")
    b.sim("cg_large", "callgrind", "-i", "d=d.img", "script", "cg_large.txt")
    a = callgrind_total(b.path("cg_small.cg"))
    c = callgrind_total(b.path("cg_large.cg"))
    print()
    print("Server instructions per READ request under callgrind (the protocol loop only, no"
          " start-up;")
    print("difference of runs of %d and %d READs, so start-up and idle waits cancel):"
          % (small, large))
    print("  %s instructions per READ (runs: %s and %s in all)"
          % (fmt((float(c) - float(a)) / b.callgrind_requests, "%.0f"), a, c))


def server_syscalls(b):
    """System calls per READ request: the server's CPU time is mostly kernel
    time, spent in these calls on the pseudo-terminal, the console and the
    image."""
    b.make_images()
    n = 512
    b.write("sc_read.txt", script_of("read", n))
    b.sim("sc_read", "strace", "-k", "-i", "d=d.img", "script", "sc_read.txt")
    print()
    print("Server system calls per READ request (%d READs under strace -c, start-up included):"
          % n)
    total = 0.0
    for name, calls in strace_calls(b.path("sc_read.sc")):
        if calls / n >= 0.5:
            print("  %-10s %6.1f per READ" % (name, calls / n))
        total += calls
    print("  %-10s %6.1f per READ" % ("all", total / n))


PACED_LABELS = [
    ("pread64", "READ, 64-byte chunks (USB)"),
    ("pwrite64", "WRITE, 64-byte chunks (USB)"),
    ("pread1", "READ, byte by byte (UART)"),
    ("pwrite1", "WRITE, byte by byte (UART)"),
    ("pformat", "FORMAT, 64-byte chunks"),
    ("pcopy", "COPY, 64-byte chunks"),
]


def server_paced(b):
    b.make_images()
    b.write("paced_read.txt", script_of("read", b.paced_requests))
    b.write("paced_write.txt", script_of("write", b.paced_requests))
    rate = str(RATE)
    for chunk in ("64", "1"):
        b.sim("pread" + chunk, "rusage", "-t", "-r", rate, "-c", chunk, "-i", "d=d.img",
              "script", "paced_read.txt")
        b.sim("pwrite" + chunk, "rusage", "-t", "-r", rate, "-c", chunk, "-i", "d=d.img",
              "script", "paced_write.txt")
    b.sim("pformat", "rusage", "-r", rate, "-c", "64", "-i", "d=d.img", "-i", "e=e.img",
          "format", "e")
    b.sim("pcopy", "rusage", "-r", rate, "-c", "64", "-i", "d=d.img", "-i", "e=e.img", "copy", "1")

    print()
    print("Server, line paced to %d bytes per second in both directions (%d requests from"
          " record 1 for READ and WRITE)" % (RATE, b.paced_requests))
    print("%-34s %8s %10s %10s %10s %12s %9s %8s %9s"
          % ("request", "count", "req/s", "median ms", "p99 ms", "CPU us/req", "meas/wire",
             "drift s", "less drift"))
    for name, label in PACED_LABELS:
        d = c = "-"
        if " > " in b.text(name + ".out"):
            d = b.drift(name)
            c = b.ratio(name, d)
        print("%s %9s %8s %9s" % (b.row(label, name), b.ratio(name), d, c))
    worst = worst_less = 0.0
    for name in ("pread64", "pwrite64", "pread1", "pwrite1"):
        worst = max(worst, float(b.ratio(name)))
        worst_less = max(worst_less, float(b.ratio(name, b.drift(name))))
    print("wire time: (bytes sent + bytes received) / %d; drift: time px8sim's own sender lost"
          " between chunks it meant to send back to back" % RATE)
    print("target: READ and WRITE meas/wire <= 1.02 in both pacings: as measured (worst %s): %s;"
          " less px8sim's drift (worst %s): %s"
          % (plain(worst), verdict(worst <= 1.02), plain(worst_less), verdict(worst_less <= 1.02)))


COST_LINES = [("unpaced", "unpaced pseudo-terminal"), ("64", "paced, 64-byte chunks"),
              ("1", "paced, byte by byte")]


def server_cost(b):
    """Cost per request of the server on each kind of line: CPU time and
    wake-ups (voluntary context switches) from rusage_exec, system calls from
    strace -c, for BENCH_COST_REQUESTS (512) READs and as many WRITEs of d: in a
    row, on the unpaced pseudo-terminal and on a line paced to 3,840 bytes per
    second in 64-byte chunks (a USB adapter) and byte by byte (a UART). The
    figures are totals over the run divided by the requests, start-up and
    shutdown included."""
    b.make_images()
    n = env_int("BENCH_COST_REQUESTS", 512)
    b.write("cost_read.txt", script_of("read", n))
    b.write("cost_write.txt", script_of("write", n))
    print()
    print("Server cost per request (%d requests of each kind; CPU = dyrex's user + system time)"
          % n)
    print("%-36s %12s %12s %12s" % ("request", "CPU us/req", "wake-ups/req", "syscalls/req"))
    for fn in ("read", "write"):
        for line, label in COST_LINES:
            name = "cost_%s_%s" % (fn, line)
            pace = [] if line == "unpaced" else ["-r", str(RATE), "-c", line]
            args = pace + ["-i", "d=d.img", "script", "cost_%s.txt" % fn]
            b.sim(name, "rusage", *args)
            b.sim(name + "_sc", "strace", "-k", *args)
            j = b.cpu(name)
            cpu = fmt(float(j["cpu_s"]) * 1e6 / n, "%.1f")
            wake = fmt(float(j["wakeups"]) / n, "%.1f")
            calls = fmt(sum(c for _, c in strace_calls(b.path(name + "_sc.sc"))) / n, "%.1f")
            print("%-36s %12s %12s %12s" % ("%s, %s" % (fn.upper(), label), cpu, wake, calls))
    print("target: paced CPU <= 300 us per WRITE and <= 150 us per READ; unpaced <= 30 system"
          " calls per READ")


# --- recovery ----------------------------------------------------------------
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

SENDS = ["eot", "sel", "hdr", "data", "close", "ack-hdr", "ack-data", "end"]
RECEIVES = ["sel-ack", "hdr-ack", "data-ack", "res-hdr", "res-data", "res-eot"]
KINDS = ["drop", "extra", "flip", "garbage:30", "lose", "silence:2000"]


def recovery_script(fn, after):
    op = "read d 1 1" if fn == "read" else "write d 1 1 fill=5a"
    lines = [op, "read d 1 1"]
    for i in range(2, after + 1):
        lines.append("write d 3 %d fill=%02x" % (i, i) if i % 4 == 0 else "read d 2 %d" % i)
    return lines


def recovery_case(b, fn, point, kind, run, cap, after):
    """One run of one fault: the line of the raw results it gives."""
    short = kind.split(":")[0]
    folder = os.path.join(b.work, "rec", "%s_%s_%s_%d" % (fn, point, short, run))
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(b.path("d.img"), os.path.join(folder, "d.img"))
    lines = recovery_script(fn, after)
    lines[0] += " fault=%s@%s" % (kind, point)
    with open(os.path.join(folder, "script.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    timing = os.path.join(folder, "t.json")
    with open(os.path.join(folder, "out"), "wb") as log:
        status = run_capped([b.px8sim, "--dyrex", b.dyrex, "--retry", "firmware", "--seed",
                             str(run), "--image", "d=d.img", "--timing", timing, "script",
                             "script.txt"], cap, cwd=folder, stdout=log,
                            stderr=subprocess.STDOUT)
    seconds = "cap"
    j = load_json(timing) if os.path.exists(timing) and os.path.getsize(timing) > 0 else None
    if j is not None and int(j["recovery"]["count"]) > 0:
        seconds = fmt(float(j["recovery"]["max_ms"]) / 1000)
        failed = int(j["recovery_failed_max"])
    else:
        # Cut off, or never back: every operation after the fault failed.
        with open(os.path.join(folder, "out"), errors="replace") as f:
            out = f.read().splitlines()
        failed = sum(": failed after the fault" in line for line in out)
        failed += len({m.group(0) for m in (re.match(r"px8sim: line [0-9]*", line)
                                            for line in out) if m})
    if status != 0 and seconds != "cap":
        seconds += "!"
    return "%s %s %s %d %s %d" % (fn, point, short, run, seconds, failed)


def worse(a, b):
    """The worse of two times from the results ("cap" worst of all)."""
    return a if a == "cap" or (b != "cap" and leading_number(a) > leading_number(b)) else b


def recovery_table(results, runs, cap):
    """The table of the raw result lines, and its verdict."""
    t, f, bad = {}, {}, set()
    for line in results:
        fn, point, kind, _, seconds, failed = line.split()
        key = (fn, point, kind)
        t[key] = worse(t[key], seconds) if key in t else seconds
        f[key] = max(f.get(key, 0), int(failed))
        if "!" in seconds:
            bad.add(key)
    kinds = [k.split(":")[0] for k in KINDS]
    out = ["", "Recovery from one fault, PX-8 retrying as its firmware does: seconds from the"
           " fault to",
           "the next correct answer / operations failed meanwhile (worst of %d runs; \"cap\": no"
           % runs,
           "correct answer within %s s; \"!\": px8sim found an answer not as expected)" % cap]
    worst_t, worst_f, wrong = 0.0, 0, 0
    for fn in ("read", "write"):
        out.append("")
        out.append("%-10s" % (fn.upper() + " at") + "".join(" %11s" % k for k in kinds))
        for point in SENDS + RECEIVES:
            cells = "%-10s" % point
            for kind in kinds:
                key = (fn, point, kind)
                if key not in t:
                    cells += " %11s" % "-"
                    continue
                cells += " %11s" % ("%s/%d" % (t[key], f[key]))
                if t[key] == "cap":
                    worst_t = "cap"
                elif worst_t != "cap" and leading_number(t[key]) > worst_t:
                    worst_t = leading_number(t[key])
                worst_f = max(worst_f, f[key])
                wrong += key in bad
            out.append(cells)
    shown = worst_t if worst_t == "cap" else plain(worst_t)
    out.append("")
    out.append("worst: %s s, %d operations failed; answers not as expected: %d"
               % (shown, worst_f, wrong))
    ok = worst_t != "cap" and worst_t <= 3 and worst_f <= 1 and wrong == 0
    out.append("target: back within 3 s, at most the one operation the fault hit failed: %s"
               % verdict(ok))
    return "\n".join(out)


def server_recovery(b):
    b.make_images()
    runs = env_int("BENCH_RECOVERY_RUNS", 3)
    jobs = env_int("BENCH_RECOVERY_JOBS", processors())
    cap = env_int("BENCH_RECOVERY_CAP", 120)
    after = env_int("BENCH_RECOVERY_AFTER", 5)
    keep = os.environ.get("BENCH_RECOVERY_RESULTS")
    cases = [(fn, point, kind, run) for fn in ("read", "write") for point in SENDS + RECEIVES
             for kind in KINDS if not (kind == "silence:2000" and point in RECEIVES)
             for run in range(1, runs + 1)]
    results, lock = [], threading.Lock()

    def one(case):
        line = recovery_case(b, *case, cap, after)
        with lock:
            results.append(line)
            if keep:
                with open(keep, "w") as f:
                    f.write("".join(r + "\n" for r in results))

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(one, cases))
    print(recovery_table(results, runs, cap))


# --- D88 ---------------------------------------------------------------------

def d88_pairs(b, fn, pairs):
    """pairs of whole-disk runs of fn, flat and D88 one after the other (their
    order alternating): requests per second and CPU us per request of each,
    and the D88 over flat ratio of each pair."""
    got = {"img": ([], []), "d88": ([], [])}
    ratios = []
    for i in range(pairs):
        for kind in (("img", "d88") if i % 2 == 0 else ("d88", "img")):
            name = "d88_%s_%s_%d" % (fn, kind, i)
            if fn == "read":
                b.sim(name, "rusage", "-i", "d=d." + kind, "dump", "d", "read_%s.bin" % kind)
                if not b.same("read_%s.bin" % kind, "d.img"):
                    raise Failure("the whole-disk READ of d.%s did not return the disk" % kind)
            else:
                b.sim(name, "rusage", "-i", "d=w." + kind, "load", "d", "load.bin")
            got[kind][0].append(str(b.timing(name)["requests_per_second"]))
            got[kind][1].append(fmt(float(b.cpu(name)["cpu_s"]) * 1e6 / 2560, "%.1f"))
        ratios.append(fmt(float(got["d88"][0][i]) / float(got["img"][0][i]), "%.4f"))
    return got, ratios


def d88_callgrind(b):
    """Instructions per READ of the flat and the D88 drive under callgrind."""
    small, large = 64, 320
    b.write("d88_cg_small.txt", script_of("read", small))
    b.write("d88_cg_large.txt", script_of("read", large))
    per_read = {}
    for kind in ("img", "d88"):
        b.sim("d88_cg_small_" + kind, "callgrind", "-i", "d=d." + kind, "script",
              "d88_cg_small.txt")
        b.sim("d88_cg_large_" + kind, "callgrind", "-i", "d=d." + kind, "script",
              "d88_cg_large.txt")
        a = callgrind_total(b.path("d88_cg_small_%s.cg" % kind))
        c = callgrind_total(b.path("d88_cg_large_%s.cg" % kind))
        per_read[kind] = fmt((float(c) - float(a)) / (large - small), "%.0f")
    change = fmt((float(per_read["d88"]) - float(per_read["img"])) * 100 / float(per_read["img"]),
                 "%+.2f")
    print("server instructions per READ under callgrind: flat %s, D88 %s (%s%%)"
          % (per_read["img"], per_read["d88"], change))


def server_d88(b):
    """Whole-disk READ and WRITE on a D88 drive against a flat drive holding
    the same disk: BENCH_D88_RUNS pairs of runs (11), flat and D88 one after
    the other (their order alternating), so that both runs of a pair meet the
    same load on the machine. A pair's ratio is the D88 drive's requests per
    second over the flat drive's; the table gives the median over the pairs
    and their range, the median requests per second and the server's CPU
    time per request of each. Under callgrind (when valgrind is there) the
    instructions per READ of both, which no load on the machine changes."""
    b.make_images()
    b.run_kit("--to-d88", "d.d88", "d.img")
    shutil.copyfile(b.path("d.d88"), b.path("w.d88"))
    shutil.copyfile(b.path("d.img"), b.path("w.img"))
    with open(b.path("load.bin"), "wb") as f:
        f.write(os.urandom(DISK))
    pairs = env_int("BENCH_D88_RUNS", 11)
    print()
    print("D88 drive against a flat drive holding the same disk, unpaced pseudo-terminal (%d pairs"
          " of runs, flat and D88 one after the other)" % pairs)
    print("%-32s %10s %10s %20s %14s %14s" % ("request", "flat req/s", "D88 req/s",
                                              "D88/flat (range)", "flat CPU us", "D88 CPU us"))
    worst = None
    for fn, label in (("read", "whole-disk READ (px8sim dump)"),
                      ("write", "whole-disk WRITE (px8sim load)")):
        got, ratios = d88_pairs(b, fn, pairs)
        r = median(ratios)
        lo, hi = min(ratios, key=float), max(ratios, key=float)
        print("%-32s %10s %10s %20s %14s %14s"
              % (label, median(got["img"][0]), median(got["d88"][0]), "%s (%s..%s)" % (r, lo, hi),
                 median(got["img"][1]), median(got["d88"][1])))
        worst = float(r) if worst is None else min(worst, float(r))
    if os.path.exists(b.path("back.img")):
        os.remove(b.path("back.img"))
    b.run_kit("--to-flat", "back.img", "w.d88")
    if not b.same("back.img", "load.bin"):
        raise Failure("the whole-disk WRITE did not reach the D88 image")
    if not b.same("w.img", "load.bin"):
        raise Failure("the whole-disk WRITE did not reach the flat image")
    print("same data: every READ returned the disk from both drives, the WRITE left both images"
          " holding the file written")
    if shutil.which("valgrind"):
        d88_callgrind(b)
    print("target: D88 within 2%% of flat (slowest median ratio %s): %s"
          % (plain(worst), verdict(worst >= 0.98)))


def server_latency(b):
    """A USB adapter at dyrex's end holds the PX-8's bytes until 62 are waiting
    or its latency timer expires (px8sim --latency-ms): 16 ms as FTDI adapters
    come, 1 ms once Linux's low-latency mode has lowered it. A whole-disk READ
    (BENCH_LATENCY_REQUESTS records from record 1, 2,560 by default) on a line
    paced to 3,840 bytes per second byte by byte, as from the PX-8's UART,
    through the adapter at each setting; the two runs go side by side, since
    the line's pace, not the processor, sets their time. Time per request
    against the time its bytes need on the wire."""
    b.make_images()
    n = env_int("BENCH_LATENCY_REQUESTS", 2560)
    b.write("lat_read.txt", script_of("read", n))
    # Each run its own copy of the disk: a server holds its image for itself.
    for ms in ("16", "1"):
        shutil.copyfile(b.path("d.img"), b.path("lat%s.img" % ms))
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        runs = [pool.submit(b.sim, "lat" + ms, "rusage", "-r", str(RATE), "-c", "1",
                            "--latency-ms", ms, "-i", "d=lat%s.img" % ms, "script",
                            "lat_read.txt")
                for ms in ("16", "1")]
        for run in runs:
            run.result()
    print()
    print("Whole-disk READ through a USB adapter's latency timer (%d requests from record 1;"
          " line paced to %d bytes per second, byte by byte)" % (n, RATE))
    print("%-34s %8s %10s %10s %10s %12s %12s %10s"
          % ("latency timer", "count", "req/s", "median ms", "p99 ms", "CPU us/req",
             "wire ms/req", "meas/wire"))
    for ms in ("16", "1"):
        name = "lat" + ms
        j = b.timing(name)
        wire = fmt((int(j["bytes_sent"]) + int(j["bytes_received"])) * 1000 / RATE
                   / int(j["requests"]))
        print("%s %12s %10s" % (b.row(ms + " ms", name), wire, b.ratio(name)))
    print("wire ms/req: (bytes sent + bytes received) / %d per request; meas/wire: the run's"
          " time over the wire time of all its bytes" % RATE)

# --- the control API ---------------------------------------------------------

def free_port():
    """A loopback port that nothing listens on just now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def control_args(b, port, *images):
    """dyrex's arguments for a run with the work folder as its library."""
    return ["--", "--library", b.work, "--control", "127.0.0.1:%d" % port] + list(images)


def api_call(port, method, path, body=None, timeout=10):
    """One request of the control API: (status, JSON answer)."""
    headers = {"Host": "127.0.0.1:%d" % port}
    if method != "GET":
        headers["X-Dyrex-Request"] = "1"
        headers["Content-Type"] = "application/json"
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path, json.dumps(body) if body is not None else None, headers)
        r = c.getresponse()
        return r.status, json.loads(r.read() or b"null")
    finally:
        c.close()


def wait_for_api(port, alive, seconds=30):
    """Waits until dyrex answers on port; alive() says whether it may still."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and alive():
        try:
            api_call(port, "GET", "/api/status", timeout=1)
            return True
        except (OSError, http.client.HTTPException):
            time.sleep(0.02)
    return False


def percentile(values, p):
    """The value below which p percent of the values lie (nearest rank)."""
    ordered = sorted(values)
    return ordered[max(1, math.ceil(p * len(ordered) / 100.0)) - 1]


class ControlClient(threading.Thread):
    """A client as a browser page is one: GET /api/status ten times a second
    and an open GET /api/events stream, from the moment dyrex answers until
    finish(). latencies holds the time of each status request, in ms."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.latencies, self.events, self.errors = port, [], 0, []
        self.done = threading.Event()

    def run(self):
        if not wait_for_api(self.port, lambda: not self.done.is_set(), 60):
            self.errors.append("the control API never answered")
            return
        threading.Thread(target=self.stream, daemon=True).start()
        next_at = time.monotonic()
        while not self.done.is_set():
            started = time.monotonic()
            try:
                status, _ = api_call(self.port, "GET", "/api/status")
                if status != 200:
                    self.errors.append("GET /api/status answered %d" % status)
            except (OSError, http.client.HTTPException, ValueError):
                break  # dyrex has ended: px8sim stops it after the script
            self.latencies.append((time.monotonic() - started) * 1000)
            next_at += 0.1
            self.done.wait(max(0, next_at - time.monotonic()))

    def stream(self):
        try:
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            c.request("GET", "/api/events", headers={"Host": "127.0.0.1:%d" % self.port})
            r = c.getresponse()
            for line in r:
                self.events += line.startswith(b"data:")
                if self.done.is_set():
                    break
        except (OSError, http.client.HTTPException):
            pass

    def finish(self):
        self.done.set()
        self.join(15)
        if not self.latencies:
            self.errors.append("no status request was answered")
        if self.errors:
            raise Failure("the control client: " + "; ".join(self.errors[:3]))


def control_paced(b):
    """The paced READ of BENCH_PACED_REQUESTS records in 64-byte chunks, as
    the paced table runs it, by a dyrex serving its control API: alone, and
    with a ControlClient. BENCH_CONTROL_RUNS pairs, their order alternating.
    Six pairs by default: on a busy machine one pair's difference strays by
    up to a per cent or so, the median of six by a tenth. The status
    latencies of the client runs, for the latency row."""
    b.write("ctl_read.txt", script_of("read", b.paced_requests))
    runs = env_int("BENCH_CONTROL_RUNS", 6)
    ratios = {"alone": [], "client": []}
    latencies, events = [], 0
    for i in range(runs):
        for kind in (("alone", "client") if i % 2 == 0 else ("client", "alone")):
            name = "ctl_%s_%d" % (kind, i)
            port = free_port()
            client = ControlClient(port) if kind == "client" else None
            if client:
                client.start()
            try:
                b.sim(name, "rusage", "-t", "-r", str(RATE), "-c", "64", "-i", "d=d.img", "script",
                      "ctl_read.txt", *control_args(b, port, "d.img"))
            finally:
                if client:
                    client.done.set()
            if client:
                client.finish()
                latencies += client.latencies
                events += client.events
            ratios[kind].append((b.ratio(name), b.ratio(name, b.drift(name))))
    return ratios, latencies, events


def control_mounts(b, count):
    """Queued mounts on e: while px8sim reads d: on a line paced byte by byte
    (a READ's exchange takes about 45 ms): each mount is posted 10 ms into a
    READ, so the loop runs it once that exchange is over; the time from the
    READ's end (px8sim's line about it) to the mount's answer. Then as many
    on the idle line, from the request to its answer."""
    for n in ("e1.img", "e2.img"):
        shutil.copyfile(b.path("d.img"), b.path(n))
    port = free_port()
    cmd = [b.px8sim, "-r", str(RATE), "-c", "1", "--dyrex", b.dyrex, "--server-log",
           b.path("ctl_mounts.log"), "script", "-"] + control_args(b, port, "d.img")
    p = subprocess.Popen(cmd, cwd=b.work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, bufsize=1)
    after_end, idle = [], []
    try:
        if not wait_for_api(port, lambda: p.poll() is None):
            raise Failure("dyrex did not serve its control API: %s" % b.text("ctl_mounts.log"))
        for i in range(count):
            image = "e%d.img" % (i % 2 + 1)
            answered = []

            def mount():
                status, reply = api_call(port, "POST", "/api/drives/e/mount", {"name": image})
                answered.append((time.monotonic(), status, reply))

            p.stdin.write("read d 1 %d\n" % (i % 64 + 1))
            p.stdin.flush()
            time.sleep(0.01)
            poster = threading.Thread(target=mount)
            poster.start()
            line = p.stdout.readline()
            ended = time.monotonic()
            poster.join(10)
            if not re.match(r"line %d: .*ERR_OK" % (i + 1), line) or not answered \
                    or answered[0][1] != 200:
                raise Failure("a queued mount during a READ: px8sim said %r, the API %r"
                              % (line, answered))
            after_end.append((answered[0][0] - ended) * 1000)
        for i in range(count):
            started = time.monotonic()
            status, reply = api_call(port, "POST", "/api/drives/e/mount",
                                     {"name": "e%d.img" % (i % 2 + 1)})
            if status != 200:
                raise Failure("a mount on the idle line answered %d: %r" % (status, reply))
            idle.append((time.monotonic() - started) * 1000)
    finally:
        p.stdin.close()
        try:
            status = p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            status = p.wait()
    if status != 0:
        raise Failure("px8sim ended with status %d: %s" % (status, b.text("ctl_mounts.log")))
    return after_end, idle


def server_control(b):
    """The control API's cost to the line and its own speed (see
    control_paced and control_mounts)."""
    b.make_images()
    ratios, latencies, events = control_paced(b)
    mounts = env_int("BENCH_CONTROL_MOUNTS", 20)
    after_end, idle = control_mounts(b, mounts)
    print()
    print("The control API while dyrex serves (paced READ: %d requests from record 1, 64-byte"
          " chunks at %d bytes per second)" % (b.paced_requests, RATE))
    print("whole-disk READ, meas/wire of each run (as measured / less px8sim's drift):")
    for kind, label in (("alone", "control API on, no client"),
                        ("client", "a client: status 10 times a second, events open")):
        print("  %-56s %s" % (label, " ".join("%s/%s" % r for r in ratios[kind])))
    # Each pair ran one after the other, so both met the same load on the
    # machine: the pair's own difference, and the median over the pairs.
    pairs = ["%+.2f" % ((float(c[1]) - float(a[1])) * 100 / float(a[1]))
             for a, c in zip(ratios["alone"], ratios["client"])]
    change = float(median(pairs))
    print("%-58s %12s" % ("client over alone, less drift, each pair (%)", " ".join(pairs)))
    print("%-58s %12s" % ("median over the pairs", "%+.2f%%" % change))
    print("%-58s %12s %12s" % ("", "median ms", "max ms"))
    print("%-58s %12s %12s" % ("queued mount posted during a READ, from the READ's end",
                               fmt(percentile(after_end, 50)), fmt(max(after_end))))
    print("%-58s %12s %12s" % ("mount on the idle line, request to answer",
                               fmt(percentile(idle, 50)), fmt(max(idle))))
    print("%-58s %12s %12s" % ("GET /api/status while serving (%d requests): p50, p99"
                               % len(latencies), fmt(percentile(latencies, 50)),
                               fmt(percentile(latencies, 99))))
    print("events stream: %d messages received during the client runs" % events)
    print("target: READ with a client within 0.5%% of without (%+.2f%%): %s; a queued mount"
          " within 100 ms of the exchange's end (max %s ms): %s; status p99 under 10 ms (%s ms):"
          " %s" % (change, verdict(abs(change) <= 0.5), fmt(max(after_end)),
                   verdict(max(after_end) < 100), fmt(percentile(latencies, 99)),
                   verdict(percentile(latencies, 99) < 10)))


# --- dyrexkit ----------------------------------------------------------------

def kit_table(b, rows):
    """Times each (label, setup, command) row; prints it; the slowest median."""
    worst = 0.0
    for label, setup, cmd in rows:
        j = b.kit_times(setup, cmd)
        worst = max(worst, float(j["median_ms"]))
        print("%-40s %10s %10s %10s" % (label, j["median_ms"], j["max_ms"], j["cpu_median_ms"]))
    return worst


def kit_bench(b):
    # A nearly full file of whole records (CP/M keeps files in 128-byte
    # records): 143 data blocks hold 292,864 bytes; leave 1,024 free.
    with open(b.path("big.bin"), "wb") as f:
        f.write(os.urandom(291840))
    b.run_kit("-b", "empty.img")
    shutil.copyfile(b.path("empty.img"), b.path("full.img"))
    b.run_kit("-w", "full.img", "big.bin")
    b.run_kit("-r", "full.img", "BIG.BIN")
    if not b.same("BIG.BIN", "big.bin"):
        raise Failure("dyrexkit did not read back the file it wrote")

    print()
    print("dyrexkit on a full image (a 291,840-byte file in 143 blocks; %d runs each)" % b.kit_runs)
    print("%-40s %10s %10s %10s" % ("operation", "median ms", "max ms", "CPU ms"))
    kit = b.kit
    worst = kit_table(b, [
        ("build an empty volume (-b)", "rm -f b.img", [kit, "-b", "b.img"]),
        ("check the full volume (-c)", "true", [kit, "-c", "full.img"]),
        ("list the full volume (-d)", "true", [kit, "-d", "full.img"]),
        ("write the file into an empty volume (-w)", "cp empty.img w.img",
         [kit, "-w", "w.img", "big.bin"]),
        ("read the file out (-r)", "rm -f BIG.BIN", [kit, "-r", "full.img", "BIG.BIN"]),
    ])
    print("target: every operation under 20 ms (slowest median %s ms): %s"
          % (plain(worst), verdict(worst < 20)))
    kit_many_bench(b)


def kit_many_bench(b):
    """dyrexkit -w and -r of 60 small files (100 to 6,000 bytes) in one run each."""
    hosts, names = [], []
    for i in range(1, 61):
        with open(b.path("small%02d.bin" % i), "wb") as f:
            f.write(os.urandom(i * 100))
        hosts.append("small%02d.bin" % i)
        names.append("SMALL%02d.BIN" % i)
    shutil.copyfile(b.path("empty.img"), b.path("many.img"))
    b.run_kit("-w", "many.img", *hosts)
    os.makedirs(b.path("many"), exist_ok=True)
    b.run_kit("-r", "-o", "many", "many.img", "*.BIN")
    for i in range(1, 61):
        with open(b.path("small%02d.bin" % i), "rb") as f, \
                open(b.path("many/SMALL%02d.BIN" % i), "rb") as g:
            if g.read(i * 100) != f.read():
                raise Failure("dyrexkit did not read back small%02d.bin" % i)

    print()
    print("dyrexkit on 60 small files in one run (%d runs each)" % b.kit_runs)
    print("%-40s %10s %10s %10s" % ("operation", "median ms", "max ms", "CPU ms"))
    worst = kit_table(b, [
        ("write 60 files into an empty volume (-w)", "cp empty.img w60.img",
         [b.kit, "-w", "w60.img"] + hosts),
        ("read the 60 files out (-r)", "rm -rf r60 && mkdir r60",
         [b.kit, "-r", "-o", "r60", "many.img"] + names),
    ])
    print("target: each under 50 ms (slowest median %s ms): %s" % (plain(worst), verdict(worst < 50)))


# --- the modes ---------------------------------------------------------------

PARTS = {
    "all": [server_unpaced, server_d88, server_callgrind, server_syscalls, kit_bench,
            server_paced, server_cost, server_latency, server_control],
    "quick": [server_unpaced, server_d88, kit_bench],
    "paced": [server_paced],
    "callgrind": [server_callgrind],
    "syscalls": [server_syscalls],
    "cost": [server_cost],
    "recovery": [server_recovery],
    "d88": [server_d88],
    "latency": [server_latency],
    "control": [server_control],
    "kit": [kit_bench],
}

TOOLS = {"all": ["valgrind", "strace"], "callgrind": ["valgrind"], "syscalls": ["strace"],
         "cost": ["strace"]}


def build(root, build_dir, mode):
    """The packages the mode needs, then the programs in release mode."""
    subprocess.run(["bash", "scripts/deps.sh"] + TOOLS.get(mode, []), cwd=root, check=True)
    env = dict(os.environ)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(processors()))
    print("Building in release mode in %s ..." % build_dir, flush=True)
    quiet = dict(cwd=root, env=env, stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["cmake", "-S", ".", "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF", "-DDYREX_WERROR=OFF", "-DDYREX_SANITIZE=OFF"], **quiet)
    subprocess.run(["cmake", "--build", build_dir, "--target", "dyrex", "dyrexkit", "px8sim",
                    "rusage_exec", "time_runs"], **quiet)


def main(argv):
    mode = argv[1] if len(argv) > 1 else "all"
    if mode not in PARTS or len(argv) > 2:
        print("usage: bash scripts/bench.sh [%s]" % "|".join(MODES), file=sys.stderr)
        return 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build_dir = os.environ.get("BENCH_BUILD_DIR") or "build/bench"
    try:
        build(root, build_dir, mode)
    except subprocess.CalledProcessError as e:
        print("bench: %s failed (status %d); see its output above."
              % (" ".join(e.cmd[:2]), e.returncode), file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="dyrex-bench.", dir="/tmp")
    try:
        bench = Bench(root, build_dir, work)
        for part in PARTS[mode]:
            part(bench)
            sys.stdout.flush()
    except Failure as e:
        print(e, file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as e:
        print("bench: %s ended with status %d in %s." % (" ".join(e.cmd), e.returncode, work),
              file=sys.stderr)
        return 1
    finally:
        if os.environ.get("BENCH_KEEP"):
            print("bench: the work folder %s is kept." % work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
