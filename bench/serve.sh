#!/usr/bin/env bash
# The server as px8sim starts it (px8sim --dyrex bench/serve.sh), under the
# measuring wrapper that BENCH_SERVE names:
#   rusage     rusage_exec writes dyrex's CPU time to BENCH_OUT when it ends
#   callgrind  valgrind's callgrind counts the instructions of the protocol
#              loop (epsp_loop and all it calls: no start-up) into BENCH_OUT
#   strace     strace counts dyrex's system calls into BENCH_OUT (stop it with
#              px8sim --key-stop: strace passes the key on and writes its
#              table when dyrex ends)
#   (unset)    dyrex itself
# BENCH_DYREX names the dyrex binary, BENCH_RUSAGE_EXEC the wrapper. exec keeps
# one process, so px8sim's SIGTERM reaches the server (or valgrind, which
# hands it to the server) and the normal shutdown runs.
set -euo pipefail
case "${BENCH_SERVE:-}" in
  rusage)
    exec "$BENCH_RUSAGE_EXEC" "$BENCH_OUT" "$BENCH_DYREX" "$@" ;;
  callgrind)
    exec valgrind -q --tool=callgrind --callgrind-out-file="$BENCH_OUT" \
      --collect-atstart=no --toggle-collect='epsp_loop*' "$BENCH_DYREX" "$@" ;;
  strace)
    exec strace -f -c -o "$BENCH_OUT" "$BENCH_DYREX" "$@" ;;
  *)
    exec "$BENCH_DYREX" "$@" ;;
esac
