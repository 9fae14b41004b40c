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
H1=(-H "X-Qc-User-Id: u1" -H "X-Qc-Device-Id: p1")
H2=(-H "X-Qc-User-Id: u2" -H "X-Qc-Device-Id: slow")


start_sim gw "$work/fixture.json" --gateway-unix "$socket"
start_service
[ "$(sync_code "${H1[@]}")" = 200 ] || fail "the first sync failed"

# 1. The database folder removed: every backup answered 200 afterwards is
# found after a restart, and the log says what happened.
rm -rf "$db"
ok=0
for _ in 1 2 3 4; do [ "$(sync_code "${H1[@]}")" = 200 ] && ok=$((ok + 1)); done
ok=$((ok + $(syncs 6 "${H1[@]}")))
kill_service
start_service
[ "$(backups_listed "${H1[@]}")" = "$ok" ] || fail "$ok syncs answered 200 after the folder was removed, $(backups_listed "${H1[@]}") kept"
grep -q "database file $db/data.db was removed while open" "$work/service.log" ||
  fail "nothing in the log says that the database went away"

# ... and removed, then made again empty by hand.
rm -rf "$db"
mkdir -p "$db"
ok=$(syncs 3 "${H1[@]}")
kill_service
start_service
[ "$(backups_listed "${H1[@]}")" = "$ok" ] || fail "$ok syncs answered 200 after the folder was made again, $(backups_listed "${H1[@]}") kept"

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

# 4. A file put in place of data.db while its log holds newer backups (an
# older copy restored, another database, the file moved away): the file at
# the path is used as it was put there, never through the old file's log,
# and the syncs answered 200 after the swap are in it after a kill.
fresh_service() {
  kill_service
  rm -rf "$db"
  start_service
}
# serial_syncs N: N syncs of u1, one after the other, each answered 200.
serial_syncs() {
  local i
  for i in $(seq 1 "$1"); do [ "$(sync_code "${H1[@]}")" = 200 ] || fail "a sync before the swap failed"; done
}
# swap_case NAME KEPT: 2 backups, a copy of the file, 3 more (in the log),
# then swap_NAME, 3 syncs at once, a kill and a restart; KEPT of the first
# backups must remain beside the syncs answered 200.
swap_case() {
  local name=$1 kept=$2 ok
  fresh_service
  serial_syncs 2
  sqlite3 "$db/data.db" ".backup $db/copy.db"
  serial_syncs 3
  [ -s "$db/data.db-wal" ] || fail "$name: the newer backups are not in the log"
  "swap_$name"
  ok=0
  if [ "$name" = moved_away ]; then
    # A new file only once the one moved away has not come back for a
    # moment: until then syncs answer an error.
    for _ in $(seq 1 100); do
      [ "$(sync_code "${H1[@]}")" = 200 ] && ok=1 && break
      sleep 0.1
    done
  fi
  ok=$((ok + $(syncs $((3 - ok)) "${H1[@]}")))
  [ "$ok" = 3 ] || fail "$name: $ok of 3 syncs after the swap answered 200"
  kill_service
  start_service
  [ "$(integrity "$db/data.db")" = ok ] || fail "$name: integrity check: $(integrity "$db/data.db")"
  [ "$(backups_listed "${H1[@]}")" = $((kept + ok)) ] ||
    fail "$name: $kept backups put in place and $ok answered 200 after, $(backups_listed "${H1[@]}") listed"
}
swap_older_copy() { mv "$db/copy.db" "$db/data.db"; }
swap_another_database() {
  sqlite3 "$db/other.db" "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)"
  mv "$db/other.db" "$db/data.db"
}
swap_moved_away() { mv "$db/data.db" "$db/data.db.away"; }

swap_case older_copy 2
grep -q "database file $db/data.db was replaced while open" "$work/service.log" ||
  fail "nothing in the log says that the database file was replaced"
swap_case another_database 0
[ "$(sqlite3 "$db/data.db" "SELECT count(*) FROM t")" = 3 ] || fail "the other database's own table changed"
swap_case moved_away 0
[ "$(integrity "$db/data.db.away")" = ok ] || fail "the file moved away: $(integrity "$db/data.db.away")"
[ "$(sqlite3 "$db/data.db.away" "SELECT count(*) FROM sync_histories")" = 5 ] ||
  fail "the file moved away lacks backups written to it before the move"

# ... and a kill right after the service switched to the file put in place.
fresh_service
serial_syncs 2
sqlite3 "$db/data.db" ".backup $db/copy.db"
serial_syncs 3
switches=$(grep -c "was replaced while open" "$work/service.log" || true)
mv "$db/copy.db" "$db/data.db"
sync_code "${H1[@]}" >/dev/null &
syncing=$!
for _ in $(seq 1 1000); do
  [ "$(grep -c "was replaced while open" "$work/service.log" || true)" -gt "$switches" ] && break
  sleep 0.005
done
kill_service
wait "$syncing" || true
start_service
[ "$(integrity "$db/data.db")" = ok ] || fail "a kill at the switch: integrity check: $(integrity "$db/data.db")"
listed=$(backups_listed "${H1[@]}")
[ "$listed" = 2 ] || [ "$listed" = 3 ] || fail "a kill at the switch: 2 backups put in place, $listed listed"

# 5. The database files cannot be written for a moment during concurrent
# syncs (made immutable): the kept connections' writes fail, and the
# connections opened meanwhile open read-only. Once the files can be written
# again, every sync answers 200 within 10 s, without a restart, and every
# sync answered 200 is kept. The flag stops writes through descriptors
# already open on ext4, not on tmpfs: the folder lies on the work folder's
# file system for this step.
kill_service
rm -rf "$db"
mkdir -p "$db" "$work/db-on-disk"
mount --bind "$work/db-on-disk" "$db"
start_service
answered=$(syncs 4 "${H1[@]}")
if chattr +i "$db/data.db" "$db/data.db-wal" 2>/dev/null; then
  # Reads at once beside the syncs: more connections than the pool keeps,
  # opened now, read-only.
  readers=()
  for _ in $(seq 1 32); do
    curl -s -o /dev/null "${H1[@]}" "127.0.0.1:$port/history/list?size=100" &
    readers+=($!)
  done
  during=$(syncs 16 "${H1[@]}")
  wait "${readers[@]}"
  chattr -i "$db/data.db" "$db/data.db-wal"
  [ "$during" -lt 16 ] || fail "every sync answered 200 while the database files could not be written"
  answered=$((answered + during))
  writable=$(date +%s%N)
  while true; do
    ok=$(syncs 8 "${H1[@]}")
    answered=$((answered + ok))
    [ "$ok" = 8 ] && break
    [ $(($(date +%s%N) - writable)) -lt 10000000000 ] || fail "10 s after the files were writable again, $ok of 8 syncs answered 200"
  done
  ok=$(syncs 8 "${H1[@]}")
  answered=$((answered + ok))
  [ "$ok" = 8 ] || fail "after the read-only moment, $ok of 8 syncs answered 200"
  kill_service
  start_service
  [ "$(backups_listed "${H1[@]}")" = "$answered" ] || fail "$answered syncs answered 200 around a read-only moment, $(backups_listed "${H1[@]}") kept"
else
  echo "SKIP: the immutable flag cannot be set on $work's file system"
fi
kill_service
umount "$db"
start_service

# 3. The gateway restarts after a long outage, during which users go on
# trying: the first sync after its return reaches it, not one after the
# runtime's grown backoff (its pauses reach 3 s).
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
[ "$(sync_code "${H1[@]}")" != 200 ] || fail "a sync answered 200 with the gateway down"
# Users go on trying for 18 s; each try fails after its one quick attempt to connect.
down=$(date +%s%N)
while [ $(($(date +%s%N) - down)) -lt 18000000000 ]; do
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
[ "$waited_ms" -le 2000 ] || fail "syncs reached the gateway only $waited_ms ms after it came back"

echo "1 passed, 0 failed"
