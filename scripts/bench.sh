#!/usr/bin/env bash
# The benchmarks: bench/bench.py says what each mode measures and which settings it takes.
exec python3 "$(dirname "$0")/../bench/bench.py" "$@"
