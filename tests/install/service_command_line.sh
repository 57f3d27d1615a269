#!/usr/bin/env bash
# InstallServiceCommandLine: the command line of the service unit
# dyrex@.service serves a PX-8 (px8sim) from start to end when it runs as
# systemd runs it: in a session of its own without a terminal, standard
# input closed (or /dev/null, as StandardInput=null gives), standard output
# and standard error a pipe (to the journal).
#
# Usage: service_command_line.sh UNIT SETTINGS DYREX PX8SIM
#
# The test takes ExecStart from the unit and the variables from the
# settings file that ships with it, expands each $NAME word as systemd does
# (the value split at blanks; nothing for an empty one), puts this build's
# dyrex in place of /usr/bin/dyrex, the case's folder in place of the
# library /var/lib/dyrex and a free port in place of the control port, and
# has px8sim start that command line as its server in the directory of the
# images. Cases: the settings as shipped (no images: the drives come from
# the library's state file), and settings edited for two images with E:
# write-protected. The unit must serve the control API on loopback and let
# the service reach loopback only (a private network would hide the port
# from the box's own loopback).
# In each, px8sim's requests must all be answered right and the images hold
# what they should; while dyrex still runs, its process must have no
# terminal, /dev/null as standard input, a pipe for standard output, and
# the line of the READ already in the log (the journal gets each line when
# it is printed, not when the buffer of a pipe is full), and its control
# API must answer on loopback; the log holds no spinner and ends with the
# line of the shutdown.
source "$(dirname "$0")/common.sh"

[ -n "$3" ] && [ -n "$4" ] || skip "dyrex and px8sim are not both built yet."
unit=$(realpath "$1") settings=$(realpath "$2") dyrex=$(realpath "$3") px8sim=$(realpath "$4")
need_tool setsid util-linux

scratch_dir

exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$(grep -c '^ExecStart=' "$unit")" -eq 1 ] || fail "the unit does not have exactly one ExecStart line: $(grep '^ExecStart=' "$unit")"
[[ "$exec_start" != *%* ]] || fail "ExecStart has a specifier, which this test cannot expand: $exec_start"
[[ " $exec_start " == *" --library /var/lib/dyrex "* ]] || fail "ExecStart does not give dyrex the library /var/lib/dyrex: $exec_start"
[[ " $exec_start " == *' --control $DYREX_CONTROL '* ]] || fail "ExecStart does not give dyrex --control \$DYREX_CONTROL: $exec_start"
# The control API on loopback: IPv4 and IPv6 sockets, loopback only, and
# the host's own loopback (no network namespace of its own).
unit_key() { sed -n "s/^$1=//p" "$unit"; }
[ "$(unit_key PrivateNetwork)" != yes ] || fail "the unit has PrivateNetwork=yes, which hides the control port from the box's loopback."
for family in AF_INET AF_INET6; do
  [[ " $(unit_key RestrictAddressFamilies) " == *" $family "* ]] || fail "RestrictAddressFamilies lacks $family: $(unit_key RestrictAddressFamilies)"
done
[ "$(unit_key IPAddressDeny)" = any ] && [ "$(unit_key IPAddressAllow)" = localhost ] \
  || fail "the unit does not keep the service to loopback (IPAddressAllow=localhost, IPAddressDeny=any)."

# Reads a settings file as systemd's EnvironmentFile does for the forms it
# uses: NAME=VALUE or NAME="VALUE", comments and blank lines.
declare -A setting
read_settings() {
  local line name value
  setting=()
  while IFS= read -r line; do
    [[ "$line" =~ ^[[:space:]]*(#.*)?$ ]] && continue
    [[ "$line" =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] || fail "a settings line that is not NAME=VALUE: $line"
    name=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    [[ "$value" =~ ^\"(.*)\"$ ]] && value=${BASH_REMATCH[1]}
    setting[$name]=$value
  done <"$1"
}

# The command line of the unit for the settings read, in the array $command.
expand_exec_start() {
  local word name parts
  command=()
  set -f
  for word in $exec_start; do
    if [[ "$word" =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
      name=${BASH_REMATCH[1]}
      [ -n "${setting[$name]+set}" ] || fail "ExecStart uses \$$name, which the settings file does not set."
      read -r -a parts <<<"${setting[$name]}"
      if [ "$name" = DYREX_CONTROL ]; then
        [[ "${setting[$name]}" =~ ^[0-9]+$ ]] || fail "DYREX_CONTROL is not a port alone (loopback): ${setting[$name]}"
        parts=("$control_port")
      fi
      command+=("${parts[@]}")
    elif [[ "$word" == *'$'* ]]; then
      fail "ExecStart has a word this test cannot expand: $word"
    elif [ "$word" = /usr/bin/dyrex ]; then
      command+=("$dyrex")
    elif [ "$word" = /var/lib/dyrex ]; then
      command+=("$work")
    else
      command+=("$word")
    fi
  done
  set +f
  [[ " ${command[*]} " == *" $dyrex "* ]] || fail "ExecStart does not run /usr/bin/dyrex: $exec_start"
  # A drive box serves on after its adapter was pulled out and plugged in again.
  [[ " ${command[*]} " == *" $dyrex "*" --reconnect "* ]] || fail "ExecStart does not give dyrex --reconnect: $exec_start"
}

# The pid of the server, as its starter wrote it down; empty until then.
server_pid() { cat "$work/server.pid" 2>/dev/null || true; }

# Runs one case: settings file, how standard input is left (closed, null),
# px8sim's options and its script of requests. The script's last line keeps
# px8sim, and so dyrex, waiting while the test looks at the server.
run_case() {
  local name=$1 case_settings=$2 stdin=$3
  shift 3
  local -a options=("$@")
  note "$name, standard input $stdin"
  work=$scratch/$name-$stdin
  mkdir -p "$work"
  control_port=$(free_port)
  read_settings "$case_settings"
  expand_exec_start

  # What systemd does before it runs ExecStart: WorkingDirectory, the
  # standard streams, a session of its own. px8sim gives the starter
  # DYREX_COM2 (the unit's Environment= line: the device) and a log file as
  # standard output, which a pipe now stands in front of.
  local starter=$work/start-service
  {
    echo '#!/usr/bin/env bash'
    printf 'cd %q || exit 126\n' "$work"
    echo 'exec 3>&1'
    echo 'exec 1> >(exec cat >&3) 2>&1 3>&-'
    if [ "$stdin" = closed ]; then echo 'exec 0<&-'; else echo 'exec 0</dev/null'; fi
    echo 'echo $$ >server.pid'
    printf 'exec setsid'
    printf ' %q' "${command[@]}"
    echo
  } >"$starter"
  chmod +x "$starter"

  px8sim_status=0
  "$px8sim" --dyrex "$starter" --server-log "$work/server.log" "${options[@]}" script "$work/requests.txt" \
    >"$work/px8sim.out" 2>&1 &
  local px8sim_pid=$!

  # While px8sim waits at the end of its script (2.5 s): look for 1.5 s at
  # most, so that the server is still there to be looked at.
  local pid="" seen=0 deadline
  deadline=$((${EPOCHREALTIME/[.,]/} + 1500000))
  while [ "${EPOCHREALTIME/[.,]/}" -lt "$deadline" ]; do
    pid=$(server_pid)
    if [ -n "$pid" ] && grep -q "Good data read at d: track 1 sector 1\." "$work/server.log" 2>/dev/null; then
      seen=1
      break
    fi
    kill -0 "$px8sim_pid" 2>/dev/null || break
    sleep 0.01
  done
  if [ -n "$pid" ] && [ -d "/proc/$pid" ]; then
    [ "$(awk '{ print $7 }' "/proc/$pid/stat")" = 0 ] || fail "$name: the server has a controlling terminal."
    # Started without one, the server puts /dev/null there itself, before
    # an image file could take its number.
    [ "$(readlink "/proc/$pid/fd/0")" = /dev/null ] || fail "$name: the server's standard input is $(readlink "/proc/$pid/fd/0")."
    [[ "$(readlink "/proc/$pid/fd/1")" == pipe:* ]] || fail "$name: the server's standard output is $(readlink "/proc/$pid/fd/1"), not a pipe."
    api_status "$control_port" || fail "$name: the control API did not answer GET /api/status on 127.0.0.1:$control_port: $(cat "$work/server.log")"
  else
    wait "$px8sim_pid" || true
    fail "$name: the server was not running while px8sim waited: $(cat "$work/px8sim.out" "$work/server.log" 2>/dev/null)"
  fi
  if [ "$seen" -eq 1 ]; then
    ! grep -q 'shut down\.' "$work/server.log" || fail "$name: the log shows the shutdown before px8sim was done."
  else
    wait "$px8sim_pid" || true
    fail "$name: the READ's line did not reach the log while the server ran (is standard output line-buffered?): $(cat "$work/server.log")"
  fi

  wait "$px8sim_pid" || px8sim_status=$?
  [ "$px8sim_status" -eq 0 ] || fail "$name: px8sim ended with status $px8sim_status: $(cat "$work/px8sim.out"; echo '--- server log'; cat "$work/server.log")"
  ! grep -q $'\b' "$work/server.log" || fail "$name: the server turned its spinner in the log."
  grep -qx 'dyrex shut down\.' "$work/server.log" || fail "$name: the log does not end with the shutdown: $(cat "$work/server.log")"
}


image() { head -c 327680 /dev/zero | tr '\0' "\\$2" >"$1"; }

# A loopback port that nothing listens on just now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# GET /api/status on loopback PORT answers 200 with the drives.
api_status() {
  python3 - "$1" <<'PY'
import http.client, json, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=5)
c.request("GET", "/api/status", headers={"Host": "127.0.0.1:" + sys.argv[1]})
r = c.getresponse()
sys.exit(0 if r.status == 200 and "drives" in json.loads(r.read()) else 1)
PY
}
need_tool python3 python3

# The state file of mounts in library FOLDER, as a mount of NAME on D:
# through the API leaves it.
mounts_file() {
  printf '{"mounts": [{"drive": "d", "name": "%s", "read_only": false}]}\n' "$2" >"$1/dyrex-mounts.json"
}

# The settings as shipped: no images named, so D: is d.img from the state
# file that a mount through the API left in the library; no further options.
for stdin in closed null; do
  work=$scratch/shipped-$stdin
  mkdir -p "$work"
  image "$work/d.img" 345
  mounts_file "$work" d.img
  printf '%s\n' "write d 1 1 fill=5A" "read d 1 1 data=fill:5A" "sleep 2500" >"$work/requests.txt"
  run_case shipped "$settings" "$stdin" --image "d=$work/d.img"
done

# Settings as the owner edits them: two images, E: write-protected.
sed -e 's/^DYREX_IMAGES=.*/DYREX_IMAGES="d.img e.img"/' -e 's/^DYREX_OPTIONS=.*/DYREX_OPTIONS="-r 2"/' \
  "$settings" >"$scratch/edited.conf"
work=$scratch/edited-closed
mkdir -p "$work"
image "$work/d.img" 345
image "$work/e.img" 111
printf '%s\n' "write e 2 3 fill=5A expect=writep" "write d 1 1 fill=5A" "read d 1 1 data=fill:5A" "sleep 2500" \
  >"$work/requests.txt"
run_case edited "$scratch/edited.conf" closed --image "d=$work/d.img" --image "e=$work/e.img" --protect e

note "the unit's command line serves px8sim without a console"
