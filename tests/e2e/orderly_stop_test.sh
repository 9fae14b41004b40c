#!/usr/bin/env bash
# The service as a real program stopped the ordinary way (SIGTERM from a
# supervisor, Ctrl-C's SIGINT): it ends the requests under way within a few
# seconds, closes its database file whole, with no write-ahead log left
# beside it, and exits 0. A backup copied over data.db after the stop is
# then used as it was put there; a kill leaves the log for the restart.
#   orderly_stop_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$0" "$@"

# u1's phone syncs at once; u2's takes about two seconds; u3's never
# sends its first message.
cat > "$work/fixture.json" <<'JSON'
{"users": [
  {"uid": "u1", "devices": [{"unique_deivce_id": "p1", "name": "Phone", "model": "M",
                             "phone": {"generate": 300, "seed": 3}}]},
  {"uid": "u2", "devices": [{"unique_deivce_id": "slow", "name": "Slow", "model": "S",
                             "phone": {"generate": 200, "seed": 4, "batch_size": 10, "message_delay_ms": 100}}]},
  {"uid": "u3", "devices": [{"unique_deivce_id": "mute", "name": "Mute", "model": "S",
                             "phone": {"generate": 20, "seed": 5, "message_delay_ms": 600000}}]}
]}
JSON
H1=(-H "X-Qc-User-Id: u1" -H "X-Qc-Device-Id: p1")
H2=(-H "X-Qc-User-Id: u2" -H "X-Qc-Device-Id: slow")
H3=(-H "X-Qc-User-Id: u3" -H "X-Qc-Device-Id: mute")
# How long a stop may take: the requests' few seconds, and the cut.
stop_bound_ms=9000

sql() { sqlite3 "$db/data.db" "$1"; }
check_file() {
  [ "$(sql 'PRAGMA integrity_check')" = ok ] || fail "integrity_check: $(sql 'PRAGMA integrity_check' | head -3)"
  local half
  half=$(sql "SELECT count(*) FROM sync_histories h WHERE h.count !=
              (SELECT count(*) FROM contact_infos c WHERE c.sync_history_id = h.id)")
  [ "$half" = 0 ] || fail "$half backups are stored in part"
}

start_sim gw "$work/fixture.json" --gateway-unix "$socket"

# 1. The ordinary restore: stop, copy an older backup over data.db, start.
start_service
for _ in 1 2; do [ "$(sync_code "${H1[@]}")" = 200 ] || fail "a sync failed"; done
sqlite3 "$db/data.db" ".backup $work/copy.db"
for _ in 1 2 3; do [ "$(sync_code "${H1[@]}")" = 200 ] || fail "a sync failed"; done
stop_service TERM
cp "$work/copy.db" "$db/data.db"
start_service
[ "$(backups_listed "${H1[@]}")" = 2 ] || fail "the copy holds 2 backups, $(backups_listed "${H1[@]}") listed"
for _ in 1 2 3; do [ "$(sync_code "${H1[@]}")" = 200 ] || fail "a sync on the copy failed"; done
[ "$(backups_listed "${H1[@]}")" = 5 ] || fail "3 syncs on a copy of 2, $(backups_listed "${H1[@]}") listed"
stop_service TERM
check_file
start_service
[ "$(backups_listed "${H1[@]}")" = 5 ] || fail "5 backups before the stop, $(backups_listed "${H1[@]}") after"

# 2. A kill is a crash: the log stays at the path and the restart reads it.
[ "$(sync_code "${H1[@]}")" = 200 ] || fail "a sync failed"
kill -9 "$service_pid"
wait "$service_pid" 2>/dev/null || true
[ -e "$db/data.db-wal" ] || fail "a kill left no data.db-wal"
start_service
[ "$(backups_listed "${H1[@]}")" = 6 ] || fail "6 backups before the kill, $(backups_listed "${H1[@]}") after"

# 3. A stop during concurrent syncs, by either signal: what was answered 200
# is kept whole, what was cut short stores nothing, and a phone that never
# answers does not hold the stop up.
for sig in TERM INT; do
  before=$(sql "SELECT count(*) FROM sync_histories")
  waiting=()
  # The slow and the mute phones' syncs first, each sent before the quick
  # ones go: those four are still under way at the stop.
  for i in 3 4 5 6 1 2; do
    case $i in
      1 | 2) h=("${H1[@]}") ;;
      3 | 4 | 5) h=("${H2[@]}") ;;
      6) h=("${H3[@]}") ;;
    esac
    rm -f "$work/trace.$i"
    sync_code --trace-ascii "$work/trace.$i" "${h[@]}" >"$work/code.$i" &
    waiting+=($!)
    if [ "$i" = 6 ]; then wait_sent "$work/trace.3" "$work/trace.4" "$work/trace.5" "$work/trace.6"; fi
  done
  sleep 0.5
  stop_service "$sig"
  wait "${waiting[@]}"
  answered=0
  for i in 1 2 3 4 5 6; do [ "$(cat "$work/code.$i")" = 200 ] && answered=$((answered + 1)); done
  for i in 3 4 5; do
    [ "$(cat "$work/code.$i")" = 200 ] || fail "SIG$sig: a slow sync under way answered $(cat "$work/code.$i")"
  done
  [ "$(cat "$work/code.6")" != 200 ] || fail "SIG$sig: the sync of a phone that never answers answered 200"
  check_file
  stored=$(($(sql "SELECT count(*) FROM sync_histories") - before))
  echo "SIG$sig during 6 syncs: $answered answered 200, $stored stored"
  [ "$stored" = "$answered" ] || fail "SIG$sig: $answered syncs answered 200, $stored stored"
  start_service
done
stop_service TERM

# 4. A stop while the service still waits for the gateway at start-up, its
# database already open. (The stand-in's mute phone still sleeps in its
# answers: only a kill ends it.)
kill -9 "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
"$build/addrix" -addr "127.0.0.1:$port" -dbdir "$db" >>"$work/service.log" 2>&1 &
service_pid=$!
pids+=("$service_pid")
for _ in $(seq 1 50); do [ -e "$db/data.db-wal" ] && break; sleep 0.1; done
sleep 0.5
stop_service TERM

echo "1 passed, 0 failed"
