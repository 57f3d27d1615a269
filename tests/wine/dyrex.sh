#!/usr/bin/env bash
# dyrex.exe under wine, started as the tests and px8sim start dyrex: the
# program that DYREX_TEST_WINE_PROGRAM names, with this script's arguments,
# standard streams and environment (DYREX_COM2 and the rest).
#
# A stop by SIGTERM or SIGHUP would end wine at once, without the program
# seeing it (no port restored, no closing line): this script turns both, and
# SIGINT, into the SIGINT that wine hands the program as Ctrl-C. Its exit
# status is the program's. DYREX_TEST_WINE names wine (default: wine).
#
# Usage: DYREX_TEST_SERVER=tests/wine/dyrex.sh DYREX_TEST_WINE_PROGRAM=.../dyrex.exe ...
set -u
program=${DYREX_TEST_WINE_PROGRAM:?names no dyrex.exe}
export WINEDEBUG=${WINEDEBUG:--all}
# Standard input stays the caller's: a background job would get /dev/null.
${DYREX_TEST_WINE:-wine} "$program" "$@" <&0 &
pid=$!
trap 'kill -INT $pid 2>/dev/null' TERM HUP INT
while :; do
  wait $pid
  status=$?
  kill -0 $pid 2>/dev/null || exit $status
done
