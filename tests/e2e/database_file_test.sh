#!/usr/bin/env bash
# The service as a real program while its user moves its database file:
# at rest the file alone holds every backup, so a file put in its place and
# then a crash read what was put there; a file moved away while every
# connection is busy, or several times a second, keeps every backup answered
# 200; a move or a copy moved in and a crash in the same instant read no
# log into another file; a file moved away and back is the same file; a
# log set aside is named at the next start; a stop that cannot copy the log
# back says so and fails.
#   database_file_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$0" "$@"

cat > "$work/fixture.json" <<'JSON'
{"users": [
  {"uid": "u1", "devices": [{"unique_deivce_id": "p1", "name": "Phone", "model": "M",
                             "phone": {"generate": 300, "seed": 3}}]}
]}
JSON
H1=(-H "X-Qc-User-Id: u1" -H "X-Qc-Device-Id: p1")

fresh_service() {
  [ -z "${service_pid:-}" ] || kill_service
  rm -rf "$db"
  start_service
}
# serial_syncs N: N syncs, one after the other, each answered 200.
serial_syncs() {
  local i
  for i in $(seq 1 "$1"); do [ "$(sync_code "${H1[@]}")" = 200 ] || fail "a sync failed"; done
}
# rows FILE: the backups in a database file read alone.
rows() { sqlite3 "$1" "SELECT count(*) FROM sync_histories"; }
# log_bytes: the size of data.db-wal (0 when there is none).
log_bytes() { stat -c %s "$db/data.db-wal" 2>/dev/null || echo 0; }
# emptied_within MS: until data.db-wal is empty, MS at most.
emptied_within() {
  local began
  began=$(date +%s%N)
  while [ "$(log_bytes)" != 0 ]; do
    [ $(($(date +%s%N) - began)) -lt $(($1 * 1000000)) ] || return 1
    sleep 0.1
  done
}
# named_at_start: each set-aside log in the folder is named by the last start.
named_at_start() {
  local f
  for f in "$db"/data.db-wal.set-aside-*; do
    [ -e "$f" ] && [ "${f%.owner}" = "$f" ] || continue
    grep -q "$f is kept: " "$work/service.log" || fail "$f was not named at the start"
  done
}

start_sim gw "$work/fixture.json" --gateway-unix "$socket"

# 1. At rest the log is copied back and emptied: a file put in place then,
# and a kill before any request, start with exactly what was put there.
swap_older_copy() { mv "$work/copy.db" "$db/data.db"; }
swap_another_service() { # another service's database of the same tables, 1 backup
  cp "$work/copy.db" "$work/other.db"
  sqlite3 "$work/other.db" "DELETE FROM sync_histories WHERE id NOT IN (SELECT min(id) FROM sync_histories)"
  mv "$work/other.db" "$db/data.db"
}
swap_another_program() {
  sqlite3 "$work/other.db" "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)"
  mv "$work/other.db" "$db/data.db"
}
for swap in older_copy:2 another_service:1 another_program:0; do
  name=${swap%:*} kept=${swap#*:}
  fresh_service
  serial_syncs 2
  sqlite3 "$db/data.db" ".backup $work/copy.db"
  serial_syncs 3
  emptied_within 5000 || fail "$name: data.db-wal still holds $(log_bytes) bytes 5 s after the last write"
  "swap_$name"
  kill_service
  start_service
  [ "$(integrity "$db/data.db")" = ok ] || fail "$name: integrity check: $(integrity "$db/data.db")"
  [ "$(backups_listed "${H1[@]}")" = "$kept" ] ||
    fail "$name: $kept backups put in place at rest, $(backups_listed "${H1[@]}") listed after a kill"
done
[ "$(sqlite3 "$db/data.db" "SELECT count(*) FROM t")" = 3 ] || fail "the other program's table lost rows"

# ... and a file moved away at rest is noticed within a second, without a
# request, and keeps every backup.
fresh_service
serial_syncs 3
mv "$db/data.db" "$db/data.db.away"
for _ in $(seq 1 20); do grep -q "was moved to $db/data.db.away" "$work/service.log" && break; sleep 0.05; done
grep -q "was moved to $db/data.db.away" "$work/service.log" || fail "a move at rest went unnoticed for a second"
kill_service
[ "$(rows "$db/data.db.away")" = 3 ] || fail "the file moved away at rest holds $(rows "$db/data.db.away") of 3 backups"
rm -f "$db/data.db.away"

# 2. Moved away while every connection is busy, once or five times within
# a second: every sync answered 200 is in a moved-away file or in the file
# at the path after a kill and a start, and each file is whole.
# moves_under_load LOOPS MOVES [SYNCS]: LOOPS callers syncing one sync after
# another (SYNCS each, or until the moves are done, 60 at most), the file
# moved away MOVES times 0.15 s apart meanwhile.
moves_under_load() {
  local loops=$1 moves=$2 most=${3:-60} before=3 answered=0 total f m waiting=() i
  fresh_service
  serial_syncs "$before"
  rm -f "$work/moved"
  for i in $(seq 1 "$loops"); do
    (
      ok=0
      for _ in $(seq 1 "$most"); do
        [ "$(sync_code "${H1[@]}")" = 200 ] && ok=$((ok + 1))
        [ "$most" = 60 ] && [ -e "$work/moved" ] && break
      done
      echo "$ok" >"$work/load.$i"
    ) &
    waiting+=($!)
  done
  sleep 0.2
  for m in $(seq 1 "$moves"); do
    mv "$db/data.db" "$db/data.db.away-$m" 2>/dev/null || true
    sleep 0.15
  done
  touch "$work/moved"
  wait "${waiting[@]}"
  for i in $(seq 1 "$loops"); do answered=$((answered + $(cat "$work/load.$i"))); done
  kill_service
  start_service
  named_at_start
  total=$(backups_listed "${H1[@]}")
  [ "$(integrity "$db/data.db")" = ok ] || fail "$moves moves: the file at the path: $(integrity "$db/data.db")"
  for f in "$db"/data.db.away-*; do
    [ -e "$f" ] || continue
    [ "$(integrity "$f")" = ok ] || fail "$moves moves: $f: $(integrity "$f")"
    total=$((total + $(rows "$f")))
  done
  echo "$moves moves under $loops callers: $answered answered 200, $((total - before)) found"
  [ "$total" -ge $((before + answered)) ] ||
    fail "$moves moves: $before backups before and $answered answered 200, $total found in the files"
  rm -f "$db"/data.db.away-*
}
moves_under_load 16 1 1  # 16 syncs at once
moves_under_load 16 1
moves_under_load 8 5

# 3. A move, or a copy moved in, and a crash in the same instant (the
# service stopped first, so that it cannot notice): the next start never
# reads the old file's log into the file at the path. A file moved away
# keeps every backup answered 200, read as it lies (its log put beside it);
# a copy moved in lists its own backups, whole.
# crash_at FAULT...: stops the service, runs FAULT, kills it.
crash_at() {
  kill -STOP "$service_pid"
  "$@"
  kill_service
}
for round in $(seq 1 6); do
  fresh_service
  serial_syncs 2
  answered=$(syncs 4 "${H1[@]}")
  crash_at mv "$db/data.db" "$db/data.db.away"
  start_service
  named_at_start
  found=$(($(rows "$db/data.db.away") + $(backups_listed "${H1[@]}")))
  [ "$(integrity "$db/data.db.away")" = ok ] || fail "move and kill, round $round: $(integrity "$db/data.db.away")"
  [ "$found" -ge $((2 + answered)) ] ||
    fail "move and kill, round $round: $((2 + answered)) backups answered 200, $found found"
  rm -f "$db"/data.db.away*
done
for round in $(seq 1 4); do
  fresh_service
  serial_syncs 2
  sqlite3 "$db/data.db" ".backup $work/copy.db"
  syncs 8 "${H1[@]}" >/dev/null
  crash_at mv "$work/copy.db" "$db/data.db"
  start_service
  named_at_start
  [ "$(integrity "$db/data.db")" = ok ] || fail "copy moved in and kill, round $round: $(integrity "$db/data.db")"
  [ "$(backups_listed "${H1[@]}")" = 2 ] ||
    fail "copy moved in and kill, round $round: $(backups_listed "${H1[@]}") backups listed, the copy holds 2"
done

# 4. Moved away and back, as a shell does it: the same file goes on, and
# keeps every backup answered 200, also those written before.
# sync_loops N: N callers syncing one sync after another until $work/stop
# exists; each writes its count of 200s to $work/load.<i>. Their pids in
# $loop_pids.
sync_loops() {
  local i
  rm -f "$work/stop"
  loop_pids=()
  for i in $(seq 1 "$1"); do
    (
      ok=0
      while [ ! -e "$work/stop" ]; do [ "$(sync_code "${H1[@]}")" = 200 ] && ok=$((ok + 1)); done
      echo "$ok" >"$work/load.$i"
    ) &
    loop_pids+=($!)
  done
}
# stop_loops N: stops the loops, waits for them; their 200s in $answered.
stop_loops() {
  local i
  touch "$work/stop"
  wait "${loop_pids[@]}"
  answered=0
  for i in $(seq 1 "$1"); do answered=$((answered + $(cat "$work/load.$i"))); done
}
fresh_service
serial_syncs 3
lines_before=$(wc -l <"$work/service.log")
sync_loops 8
sleep 0.2
# The longest time a file was away: on a loaded machine the second mv can
# start after the service's 1 s wait, and a file made meanwhile is then
# rightly taken as replaced.
longest_away_ms=0
for _ in $(seq 1 10); do
  away=$(date +%s%N)
  mv "$db/data.db" "$db/x"
  mv "$db/x" "$db/data.db"
  away=$((($(date +%s%N) - away) / 1000000))
  [ "$away" -le "$longest_away_ms" ] || longest_away_ms=$away
  sleep 0.1
done
sleep 0.5
stop_loops 8
kill_service
start_service
echo "away and back 10 times under 8 callers: $answered answered 200, $(($(backups_listed "${H1[@]}") - 3)) kept, away ${longest_away_ms} ms at most"
[ "$(backups_listed "${H1[@]}")" -ge $((3 + answered)) ] ||
  fail "away and back: 3 + $answered backups answered 200, $(backups_listed "${H1[@]}") kept"
if [ "$longest_away_ms" -lt 800 ]; then
  ! tail -n +"$lines_before" "$work/service.log" | grep -q "was replaced" ||
    fail "a file that came back was taken as replaced"
fi

# ... and while another program reads it, until that program ends: the
# file is away long enough for its log to be set aside, which the reader
# keeps, and comes back. Every backup answered 200 is kept, old ones
# included, once the reader has ended and the log is copied back. The log
# has a tail left of earlier writes, as SQLite leaves one when a write
# starts again from its head a log that was copied back but not emptied (a
# reader was in the way): a connection of the file that left, copying back
# the log set aside, would read any frame written to the file since it came
# back from that tail.
# reader_begin / reader_end: a sqlite3 shell's read of data.db, which holds
# the state it began in until it ends.
reader_begin() {
  rm -f "$work/reading" "$work/reader"
  mkfifo "$work/reader"
  sqlite3 "$db/data.db" <"$work/reader" >/dev/null &
  reader=$!
  pids+=("$reader")
  exec 7>"$work/reader"
  echo "BEGIN; SELECT count(*) FROM sync_histories;" >&7
  echo ".shell touch $work/reading" >&7
  for _ in $(seq 1 100); do [ -e "$work/reading" ] && return 0; sleep 0.05; done
  fail "the reader did not begin"
}
reader_end() {
  echo "COMMIT;" >&7
  echo ".quit" >&7  # callers may hold the pipe open too
  exec 7>&-
  wait "$reader" || true
}
# file_bytes: the size of data.db.
file_bytes() { stat -c %s "$db/data.db"; }
# log_with_tail: data.db-wal made long by 20 backups (within the 4 MiB it is
# cut to when it starts again), copied back at rest while a reader (begun
# before the copy, so that its state ends at the log's end) keeps it from
# being emptied, then started again from its head by one backup: the rest of
# it, most of it, is a tail. It returns with a new reader begun, whose state
# ends at the log's end: the switch then copies all of the log back but
# cannot empty it, and neither can a round at rest. Tried again where a
# round at rest emptied the log before that backup or before the new reader
# began (a loaded machine starts sqlite3 slowly).
log_with_tail() {
  local try full grown
  for try in $(seq 1 5); do
    serial_syncs 20
    grown=$(file_bytes)
    reader_begin
    for _ in $(seq 1 200); do [ "$(file_bytes)" -gt "$grown" ] && break; sleep 0.05; done
    full=$(log_bytes)
    reader_end
    serial_syncs 1
    reader_begin
    [ "$full" -gt 0 ] && [ "$(log_bytes)" = "$full" ] && return 0
    echo "no tail left in try $try: the log went from $full to $(log_bytes) bytes"
    reader_end
  done
  fail "no log with a tail could be made"
}
fresh_service
log_with_tail
before=$(backups_listed "${H1[@]}")
lines_before=$(wc -l <"$work/service.log")
mv "$db/data.db" "$db/x"
for _ in $(seq 1 600); do tail -n +"$lines_before" "$work/service.log" | grep -q "is kept as" && break; sleep 0.05; done
tail -n +"$lines_before" "$work/service.log" | grep -q "is kept as" ||
  fail "away while read: the log of the file moved away was not kept aside"
mv "$db/x" "$db/data.db"
sync_loops 4
sleep 1
reader_end
for _ in $(seq 1 200); do
  ls "$db"/data.db-wal.set-aside-* >/dev/null 2>&1 || break
  sleep 0.05
done
sleep 0.5
stop_loops 4
kill_service
start_service
echo "away and back while read: $before before, $answered answered 200, $(($(backups_listed "${H1[@]}") - before)) kept"
[ "$(backups_listed "${H1[@]}")" -ge $((before + answered)) ] ||
  fail "away and back while read: $before + $answered backups answered 200, $(backups_listed "${H1[@]}") kept"
[ "$(integrity "$db/data.db")" = ok ] || fail "away and back while read: $(integrity "$db/data.db")"

# 5. A stop that cannot copy the log back (a full disk) says so in its last
# line and exits non-zero; the log stays, and the next start finds every
# backup.
kill_service
rm -rf "$db"
mkdir -p "$db"
mount -t tmpfs -o size=8m tmpfs "$db"
start_service
answered=$(syncs 12 "${H1[@]}")
dd if=/dev/zero of="$db/filler" bs=64k 2>/dev/null || true  # until the disk is full
kill -TERM "$service_pid"
rc=0
wait "$service_pid" || rc=$?
[ "$rc" != 0 ] || fail "a stop on a full disk that left data.db-wal ($(log_bytes) bytes) exited 0"
[ "$(log_bytes)" != 0 ] || fail "the stop on a full disk exited $rc with no log left"
tail -n 1 "$work/service.log" | grep -q "could not be copied back" ||
  fail "the last line does not say that the log stays: $(tail -n 1 "$work/service.log")"
rm -f "$db/filler"
start_service
[ "$(backups_listed "${H1[@]}")" = "$answered" ] ||
  fail "$answered syncs answered 200 before a stop on a full disk, $(backups_listed "${H1[@]}") listed"
kill_service
umount "$db"

echo "1 passed, 0 failed"
