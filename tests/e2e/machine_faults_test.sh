#!/usr/bin/env bash
# The service as a real program against faults of the machine around it:
# its database folder removed, a kill during a sync, a gateway that
# restarts. Nothing acknowledged may be lost and nothing may stay stuck.
#   machine_faults_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$0" "$@"

# u1's phone syncs at once; u2's takes about two seconds.
cat > "$work/fixture.json" <<'JSON'
{"users": [
  {"uid": "u1", "devices": [{"unique_deivce_id": "p1", "name": "Phone", "model": "M",
                             "phone": {"generate": 300, "seed": 3}}]},
  {"uid": "u2", "devices": [{"unique_deivce_id": "slow", "name": "Slow", "model": "S",
                             "phone": {"generate": 200, "seed": 4, "batch_size": 10, "message_delay_ms": 100}}]}
]}
JSON
socket=/kwoapp/run/sys/kwo-apis.socket
db=/kwoapp/var/addrix-database
port=$(free_port)
H1=(-H "X-Qc-User-Id: u1" -H "X-Qc-Device-Id: p1")
H2=(-H "X-Qc-User-Id: u2" -H "X-Qc-Device-Id: slow")

start_service() {
  "$build/addrix" -addr "127.0.0.1:$port" -dbdir "$db" >>"$work/service.log" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  wait_http "$port" || fail "the service did not listen"
}
kill_service() {
  kill -9 "$service_pid"
  wait "$service_pid" 2>/dev/null || true
}
sync_code() { curl -s -o /dev/null -w '%{http_code}' -X POST "$@" "127.0.0.1:$port/autosync/sync"; }
backups_listed() { curl -s "${H1[@]}" "127.0.0.1:$port/history/list?size=100" | grep -o '"total":[0-9]*' | cut -d: -f2; }
# syncs N: N syncs of u1 at once; prints how many answered 200.
syncs() {
  local waiting=() i ok=0
  for i in $(seq 1 "$1"); do
    sync_code "${H1[@]}" >"$work/sync.$i" &
    waiting+=($!)
  done
  wait "${waiting[@]}"
  for i in $(seq 1 "$1"); do [ "$(cat "$work/sync.$i")" = 200 ] && ok=$((ok + 1)); done
  echo "$ok"
}

start_sim gw "$work/fixture.json" --gateway-unix "$socket"
start_service
[ "$(sync_code "${H1[@]}")" = 200 ] || fail "the first sync failed"

# 1. The database folder removed: every backup answered 200 afterwards is
# found after a restart, and the log says what happened.
rm -rf "$db"
ok=0
for _ in 1 2 3 4; do [ "$(sync_code "${H1[@]}")" = 200 ] && ok=$((ok + 1)); done
ok=$((ok + $(syncs 6)))
kill_service
start_service
[ "$(backups_listed)" = "$ok" ] || fail "$ok syncs answered 200 after the folder was removed, $(backups_listed) kept"
grep -q "database file $db/data.db was removed while open" "$work/service.log" ||
  fail "nothing in the log says that the database went away"

# ... and removed, then made again empty by hand.
rm -rf "$db"
mkdir -p "$db"
ok=$(syncs 3)
kill_service
start_service
[ "$(backups_listed)" = "$ok" ] || fail "$ok syncs answered 200 after the folder was made again, $(backups_listed) kept"

# 2. A kill during a sync leaves no "syncing" state behind.
curl -s -o /dev/null -X PUT "${H2[@]}" -d '{"enable": false}' "127.0.0.1:$port/autosync/status"
sync_code "${H2[@]}" >/dev/null &
for _ in $(seq 1 50); do
  curl -s "${H2[@]}" "127.0.0.1:$port/autosync/status" | grep -q '"status":"同步中"' && break
  sleep 0.1
done
curl -s "${H2[@]}" "127.0.0.1:$port/autosync/status" | grep -q '"status":"同步中"' || fail "the slow sync never showed"
kill_service
start_service
status=$(curl -s "${H2[@]}" "127.0.0.1:$port/autosync/status")
echo "$status" | grep -q '"status":"空闲中"' || fail "after a kill during a sync the state reads $status"

# 3. The gateway restarts after a long outage, during which users go on
# trying: syncs reach it again within a few seconds of its return, not after
# the runtime's grown backoff.
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
[ "$(sync_code "${H1[@]}")" != 200 ] || fail "a sync answered 200 with the gateway down"
# Users go on trying meanwhile; each try finds the gateway down at once.
for _ in $(seq 1 36); do
  [ "$(sync_code "${H1[@]}")" != 200 ] || fail "a sync answered 200 with the gateway down"
  sleep 0.5
done
start_sim gw2 "$work/fixture.json" --gateway-unix "$socket"
back=$(date +%s%N)
while [ "$(sync_code "${H1[@]}")" != 200 ]; do
  [ $(($(date +%s%N) - back)) -lt 30000000000 ] || fail "no sync reached the gateway 30 s after it came back"
  sleep 0.2
done
waited_ms=$((($(date +%s%N) - back) / 1000000))
echo "first sync after the gateway's return: $waited_ms ms"
[ "$waited_ms" -le 5000 ] || fail "syncs reached the gateway only $waited_ms ms after it came back"

echo "1 passed, 0 failed"
