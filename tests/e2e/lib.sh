# Shared steps of the scripts that run the service and the stand-in as real
# programs at the platform's fixed paths (/kwoapp/...), inside a private
# mount namespace with a tmpfs on /kwoapp, so nothing is left in system
# folders. Sourced by a script run as `SCRIPT BUILD_DIR SOURCE_DIR` as:
#   source lib.sh "$0" "$@"
# which re-executes that script under unshare (exit 77, a skip, where no
# namespace can be made), then sets up: $build, $src, $work (removed at
# exit with every process in $pids), the platform's certificate files,
# and the helpers below.
script=$1
shift
build=$1
src=$2

if [ "${ADDRIX_IN_NS:-}" != 1 ]; then
  if ! ADDRIX_IN_NS=1 unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: cannot make a private mount namespace here"
    exit 77
  fi
  exec env ADDRIX_IN_NS=1 unshare --mount --propagation private bash "$script" "$@"
fi

mkdir -p /kwoapp
mount -t tmpfs tmpfs /kwoapp
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done; exit 1; }

bash "$src/tools/platform-sim/make-certs.sh" "$work/sim" >/dev/null
mkdir -p /kwoapp/run/certs /kwoapp/run/sys
cp "$work/sim/box.crt" "$work/sim/app.crt" "$work/sim/app.key" /kwoapp/run/certs/

# free_port: a free loopback port below the kernel's ephemeral range. The
# scripts start the service again on the same port, and a port the kernel
# hands out could meanwhile be the local end of any client's connection.
free_port() {
  local low port
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  for _ in $(seq 1 100); do
    port=$((low - 1 - RANDOM % 10000))
    # Free when nothing answers there.
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  fail "no free port below $low"
}

# start_sim NAME FIXTURE ARGS...: the stand-in, waited for; its pid in $sim_pid.
start_sim() {
  local name=$1 fixture=$2
  shift 2
  rm -f "$work/$name.ready"
  "$build/platform-sim" --certs "$work/sim" --fixture "$fixture" --ready-file "$work/$name.ready" "$@" \
    >>"$work/$name-sim.log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 1 100); do [ -s "$work/$name.ready" ] && return 0; sleep 0.1; done
  fail "stand-in $name did not start"
}

# wait_http PORT: until something answers HTTP there (10 s at most).
wait_http() {
  for _ in $(seq 1 100); do curl -s -o /dev/null "127.0.0.1:$1/" && return 0; sleep 0.1; done
  return 1
}

# The service at the platform's paths, on $port, its database in $db and
# the gateway's socket at $socket.
socket=/kwoapp/run/sys/kwo-apis.socket
db=/kwoapp/var/addrix-database
port=$(free_port)
# start_service: the service, waited for until it answers; its pid in $service_pid.
start_service() {
  "$build/addrix" -addr "127.0.0.1:$port" -dbdir "$db" >>"$work/service.log" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  wait_http "$port" || fail "the service did not listen"
}
# wait_sent TRACE...: until each curl started with `--trace-ascii TRACE` has
# sent its request (60 s at most): a client started in the background has
# reached the service, however slowly a loaded machine starts it.
wait_sent() {
  local trace
  for trace in "$@"; do
    for _ in $(seq 1 600); do grep -q "^=> Send header" "$trace" 2>/dev/null && break; sleep 0.1; done
    grep -q "^=> Send header" "$trace" 2>/dev/null || fail "no request sent by the curl tracing to $trace"
  done
}
# sync_code HEADERS...: one manual sync; prints its status code (000 without an answer).
sync_code() { curl -s -o /dev/null -w '%{http_code}' -X POST "$@" "127.0.0.1:$port/autosync/sync" || true; }
# backups_listed HEADERS...: how many backups the caller's list holds.
backups_listed() { curl -s "$@" "127.0.0.1:$port/history/list?size=100" | grep -o '"total":[0-9]*' | cut -d: -f2; }
# kill_service: a crash: SIGKILL, waited for.
kill_service() {
  kill -9 "$service_pid" 2>/dev/null || fail "the service (pid $service_pid) had ended by itself"
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
}
# syncs N HEADERS...: N syncs of that caller at once; prints how many answered 200.
syncs() {
  local n=$1 waiting=() i ok=0
  shift
  for i in $(seq 1 "$n"); do
    sync_code "$@" >"$work/sync.$i" &
    waiting+=($!)
  done
  wait "${waiting[@]}"
  for i in $(seq 1 "$n"); do [ "$(cat "$work/sync.$i")" = 200 ] && ok=$((ok + 1)); done
  echo "$ok"
}
# integrity FILE: what SQLite's integrity check says of a database file read alone.
integrity() { sqlite3 "$1" "PRAGMA integrity_check" 2>&1 | head -3; }
# stop_service SIGNAL: sends it and waits for the exit; fails unless the
# service exits 0 within $stop_bound_ms of the signal and leaves no log
# beside the database file.
stop_bound_ms=9000
stop_service() {
  local began rc=0 took state
  began=$(date +%s%N)
  kill -"$1" "$service_pid"
  # Until it has ended (a zombie, as this shell's child), or twice the
  # bound; then wait gives its status (a kill's if it had to be killed).
  for _ in $(seq 1 $((stop_bound_ms / 50))); do
    state=$(awk '{ print $3 }' "/proc/$service_pid/stat" 2>/dev/null) || break
    [ "$state" != Z ] || break
    sleep 0.1
  done
  took=$((($(date +%s%N) - began) / 1000000))
  [ "$state" = Z ] || kill -9 "$service_pid" 2>/dev/null || true
  wait "$service_pid" || rc=$?
  echo "stopped by SIG$1 in $took ms, exit $rc"
  [ "$rc" = 0 ] || fail "the service exited $rc after SIG$1"
  [ "$took" -le "$stop_bound_ms" ] || fail "the stop by SIG$1 took $took ms"
  [ ! -e "$db/data.db-wal" ] || fail "data.db-wal is left after SIG$1 ($(stat -c %s "$db/data.db-wal") bytes)"
  [ ! -e "$db/data.db-shm" ] || fail "data.db-shm is left after SIG$1"
}
