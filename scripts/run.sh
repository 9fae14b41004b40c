#!/usr/bin/env bash
# Installs what the service needs, builds it and runs it against the platform
# stand-in (a gateway and two simulated phones with realistic address books),
# laid out where the platform puts things: certificates in /kwoapp/run/certs,
# the gateway socket at /kwoapp/run/sys/kwo-apis.socket, the users' homes in
# /kwoapp/run/mnt/home, the database in /kwoapp/var/addrix-database.
# Extra arguments go to the service (e.g. -addr :8080). Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { echo "run.sh: $*" >&2; }

bash scripts/install-deps.sh
step "building the service and the platform stand-in"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target addrix platform-sim

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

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
ready=$(mktemp)
rm -f "$ready"
$SUDO build/platform-sim --certs "$sim_dir" --fixture tools/platform-sim/fixtures/demo.json \
  --gateway-unix "$socket" --ready-file "$ready" >/dev/null &
sim_pid=$!
service_pid=""
trap '$SUDO kill $service_pid $sim_pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -s "$ready" ] && break
  sleep 0.1
done
[ -s "$ready" ] || { echo "platform stand-in did not start" >&2; exit 1; }
step "platform stand-in ready: users alice (phone alice-phone) and bob (phone bob-old-phone)"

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

step "starting the service"
$SUDO build/addrix "$@" &
service_pid=$!
if [ -n "$port" ] && [ "$port" != 0 ]; then
  # A connection that opens means it serves (no request, so no log line).
  while kill -0 "$service_pid" 2>/dev/null; do
    if (exec 3<>"/dev/tcp/${host//[\[\]]/}/$port") 2>/dev/null; then
      step "serving on http://$host:$port, database $dbdir/data.db (Ctrl-C stops it)"
      break
    fi
    sleep 0.2
  done
fi
wait "$service_pid"
