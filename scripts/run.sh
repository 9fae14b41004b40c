#!/usr/bin/env bash
# Installs what the service needs, builds it and runs it against the platform
# stand-in (a gateway and two simulated phones with realistic address books),
# laid out where the platform puts things: certificates in /kwoapp/run/certs,
# the gateway socket at /kwoapp/run/sys/kwo-apis.socket, the users' homes in
# /kwoapp/run/mnt/home, the database in /kwoapp/var/addrix-database.
# Extra arguments go to the service (e.g. -addr :8080). Ctrl-C stops both.
# A port that something already listens on, or a stand-in already serving on
# the socket (another run), stops it with the reason, leaving that run alone.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { echo "run.sh: $*" >&2; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The address and database folder the service will use: its defaults, or
# what the arguments set (-name value, -name=value, with one or two dashes).
addr=:6002 dbdir=/kwoapp/var/addrix-database
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    -addr=* | --addr=*) addr=${args[i]#*=} ;;
    -dbdir=* | --dbdir=*) dbdir=${args[i]#*=} ;;
    -addr | --addr) addr=${args[i + 1]:-$addr} ;;
    -dbdir | --dbdir) dbdir=${args[i + 1]:-$dbdir} ;;
  esac
done
host=${addr%:*} port=${addr##*:}
case $host in "" | 0.0.0.0 | "[::]") host=localhost ;; esac

# /proc rather than kill -0, which a process run by sudo refuses.
alive() { [ -d "/proc/$1" ]; }

bash scripts/install-deps.sh

# The service would start, fail to bind and stop; say why before building.
if [[ $port =~ ^[0-9]+$ ]] && [ "$port" -ne 0 ]; then
  holder=$($SUDO ss -Hltnp "sport = :$port")
  if [ -n "$holder" ]; then
    owner=$(sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1 (pid \2)/p' <<<"$holder" | head -n 1)
    step "port $port is taken by ${owner:-another program}; stop it first (one run.sh at a time)," \
      "or pick another port with -addr :PORT"
    exit 1
  fi
fi

step "building the service and the platform stand-in"
# Optimised, with the compiler cache that test.sh uses (its own entries:
# other flags), so a second clone compiles little.
source scripts/lib/compiler_cache.sh
use_compiler_cache --debug-info
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cache_args[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target addrix platform-sim

# Test certificates: the stand-in keeps its CA and server keys apart; the
# service gets only what the platform gives an application.
sim_dir=/kwoapp/run/platform-sim
if [ ! -f "$sim_dir/app.key" ]; then
  step "making test certificates in $sim_dir"
  $SUDO mkdir -p "$sim_dir"
  $SUDO bash tools/platform-sim/make-certs.sh "$sim_dir"
fi
$SUDO mkdir -p /kwoapp/run/certs /kwoapp/run/sys /kwoapp/run/mnt/home/alice /kwoapp/run/mnt/home/bob
$SUDO cp "$sim_dir/box.crt" "$sim_dir/app.crt" "$sim_dir/app.key" /kwoapp/run/certs/

step "starting the platform stand-in"
socket=/kwoapp/run/sys/kwo-apis.socket
work=$(mktemp -d)  # the stand-in's ready file
ready=$work/ready.json
sim_pid="" service_pid=""
cleanup() {
  if [ -n "$service_pid$sim_pid" ]; then
    $SUDO kill $service_pid $sim_pid 2>/dev/null || true
    wait $service_pid $sim_pid 2>/dev/null || true
  fi
  $SUDO rm -rf "$work"
}
trap cleanup EXIT
$SUDO build/platform-sim --certs "$sim_dir" --fixture tools/platform-sim/fixtures/demo.json \
  --gateway-unix "$socket" --ready-file "$ready" >/dev/null &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$ready" ] && break
  alive "$sim_pid" || break  # it gave up and said why on stderr
  sleep 0.1
done
if [ ! -s "$ready" ]; then
  step "the platform stand-in did not start"
  exit 1
fi
step "platform stand-in ready: users alice (phone alice-phone) and bob (phone bob-old-phone)"

step "starting the service"
# Its log comes through a pipe that this script passes on to stderr: the
# line it logs once it listens gives the port (the one it got for port 0).
# The service says so itself: a request to the port could reach another
# program, and the system's list of listeners names processes, not runs.
log=$work/service-log
mkfifo "$log"
$SUDO build/addrix "$@" 2>"$log" &
service_pid=$!
exec 3<"$log"
# From here Ctrl-C (or SIGTERM) stops the service and waits for it, so that
# its end is reported below. (Programs started with & do not see Ctrl-C.)
stop() {
  interrupted=1
  step "$1: stopping the service"
  $SUDO kill "$service_pid" 2>/dev/null || true
}
trap 'stop Ctrl-C' INT
trap 'stop SIGTERM' TERM
# Until that line, or the end of the log: the service ended. A status above
# 128 is a signal's, whose trap has run: read on.
listening=""
while [ -z "$listening" ]; do
  IFS= read -r line <&3 && got=0 || got=$?
  if [ "$got" -ne 0 ]; then
    [ "$got" -gt 128 ] && continue
    [ -z "$line" ] && break
  fi
  printf '%s\n' "$line" >&2
  if [[ $line =~ \ listening\ on\ .*:([0-9]+),\ database\  ]]; then listening=${BASH_REMATCH[1]}; fi
  [ "$got" -eq 0 ] || break  # a last line without a line end
done
if [ -n "$listening" ]; then
  step "serving on http://$host:$listening, database $dbdir/data.db (Ctrl-C stops it)"
fi
# The rest of the log, until the service closes it; in the background, so
# that Ctrl-C leaves it be.
cat <&3 >&2 &
relay_pid=$!
exec 3<&-
# A signal ends `wait` early, with a status above 128, after its trap: wait
# again, for the service's own status (the shell keeps it once the service
# has ended).
while :; do
  interrupted=0 status=0
  wait "$service_pid" || status=$?
  [ "$interrupted" = 1 ] && [ "$status" -gt 128 ] || break
done
wait "$relay_pid" || true  # its last lines before the line below
step "the service stopped (exit $status)"
exit "$status"
