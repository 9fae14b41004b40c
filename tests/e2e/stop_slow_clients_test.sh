#!/usr/bin/env bash
# The service as a real program stopped by SIGTERM or SIGINT while clients
# hold connections open: one sends a request body a byte a second, one its
# headers a byte a second, one keeps an idle connection alive, and a sync
# is under way. The stop ends within the grace plus a moment whatever those
# clients do: exit 0, no log left beside the database file, the sync under
# way answered and listed after a restart, the cut requests stored nothing.
# Then requests whose bodies are whole but wait for a worker when the grace
# ends, every worker held by a body sent a byte a second: the cut ends them
# before their routes start, so they store nothing either.
#   stop_slow_clients_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$0" "$@"

# u2's phone takes about two seconds to send its contacts.
cat > "$work/fixture.json" <<'JSON'
{"users": [
  {"uid": "u1", "devices": [{"unique_deivce_id": "p1", "name": "Phone", "model": "M",
                             "phone": {"generate": 50, "seed": 3}}]},
  {"uid": "u2", "devices": [{"unique_deivce_id": "slow", "name": "Slow", "model": "S",
                             "phone": {"generate": 200, "seed": 4, "batch_size": 10, "message_delay_ms": 100}}]}
]}
JSON
H1=(-H "X-Qc-User-Id: u1" -H "X-Qc-Device-Id: p1")
H2=(-H "X-Qc-User-Id: u2" -H "X-Qc-Device-Id: slow")
# The 5-second grace, then the cut and the database's close.
stop_bound_ms=7000

# trickle TEXT: sends TEXT's head at once, then one byte a second of its
# tail, for 30 seconds at most, on a connection of its own.
trickle() {
  local head=${1%%|*} tail=${1#*|}
  exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 0
  printf '%s' "$head" >&3 || exit 0
  for i in $(seq 0 29); do
    printf '%s' "${tail:i:1}" >&3 || exit 0
    sleep 1
  done
}
crlf=$'\r\n'
identity="X-Qc-User-Id: u1${crlf}X-Qc-Device-Id: p1${crlf}"
# A sync whose 2,000-byte body comes a byte a second.
slow_body="POST /autosync/sync HTTP/1.1${crlf}Host: t${crlf}${identity}Content-Length: 2000${crlf}${crlf}|$(printf 'x%.0s' $(seq 1 2000))"
# A sync whose request line and headers come a byte a second.
slow_headers="|POST /autosync/sync HTTP/1.1${crlf}Host: t${crlf}${identity}${crlf}"

start_sim gw "$work/fixture.json" --gateway-unix "$socket"
start_service
[ "$(sync_code "${H1[@]}")" = 200 ] || fail "a sync failed"

for sig in TERM INT; do
  before1=$(backups_listed "${H1[@]}")
  before2=$(backups_listed "${H2[@]}")
  trickle "$slow_body" 2>>"$work/clients.log" &
  body_pid=$!
  trickle "$slow_headers" 2>>"$work/clients.log" &
  headers_pid=$!
  pids+=("$body_pid" "$headers_pid")
  # An idle connection kept alive after an answered request.
  exec 5<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /history/list HTTP/1.1\r\nHost: t\r\n%s\r\n' "$identity" >&5
  read -r -t 5 status <&5 || fail "no answer on the kept-alive connection"
  [ "${status%$'\r'}" = "HTTP/1.1 200 OK" ] || fail "the kept-alive connection got: $status"
  sleep 2
  rm -f "$work/sync.trace"
  sync_code --trace-ascii "$work/sync.trace" "${H2[@]}" >"$work/code" &
  sync_pid=$!
  wait_sent "$work/sync.trace"
  sleep 0.5
  stop_service "$sig"
  wait "$sync_pid"
  kill "$body_pid" "$headers_pid" 2>/dev/null || true
  wait "$body_pid" "$headers_pid" 2>/dev/null || true
  exec 5<&-
  [ "$(cat "$work/code")" = 200 ] || fail "SIG$sig: the sync under way answered $(cat "$work/code")"

  start_service
  [ "$(backups_listed "${H2[@]}")" = $((before2 + 1)) ] ||
    fail "SIG$sig: $before2 backups and one answered 200, $(backups_listed "${H2[@]}") listed"
  [ "$(backups_listed "${H1[@]}")" = "$before1" ] ||
    fail "SIG$sig: the syncs cut short stored: $before1 backups before, $(backups_listed "${H1[@]}") after"
done

# The engine's workers (http::Engine::kMaxWorkers), each held below by one
# body that comes a byte a second, and a few more queued behind them.
workers=1024
holders_n=$((workers + 8))
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -ge $((holders_n + 100)) ] ||
  { echo "SKIP: $(ulimit -n) open descriptors are too few for $holders_n connections"; exit 77; }
home=/kwoapp/run/mnt/home/u1
mkdir -p "$home"
before1=$(backups_listed "${H1[@]}")
# connections: the service's open connections, and how many of them hold a
# request's head (64 bytes or more) it has not read. A held body's bytes
# come one at a time.
connections() { ss -tnH state established "sport = :$port" | awk '$1 >= 64 { u++ } END { print NR, u + 0 }'; }
holders=()
for i in $(seq 1 "$holders_n"); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /autosync/sync HTTP/1.1\r\nHost: t\r\n%sContent-Length: 1000\r\n\r\n' "$identity" >&"$fd"
  holders+=("$fd")
done
# A byte for each body every 2 s or so (a round takes a moment), within
# the 5 s a worker waits for the next one; sparing, as other tests share the
# machine. It ends when the cut closes its connections.
(while sleep 1.5; do for fd in "${holders[@]}"; do printf x >&"$fd" || exit 0; done; done) 2>/dev/null &
trickler_pid=$!
pids+=("$trickler_pid")
for _ in $(seq 1 100); do
  read -r open unread < <(connections)
  [ "$open" -ge "$holders_n" ] && [ "$unread" = 0 ] && break
  sleep 0.1
done
[ "$open" -ge "$holders_n" ] && [ "$unread" = 0 ] ||
  fail "the service read the heads of $((open - unread)) of $holders_n held bodies"
# Syncs and exports to the home folder, each sent whole at once: they wait
# for a worker. A sync after the cut would fail anyway (the platform calls
# are cancelled then too); an export needs nothing else, so it shows
# whether a route ran.
export_body='{"type":"vcard","contactIds":[1,2],"netdiskPath":"/"}'
whole=()
for i in 1 2; do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /autosync/sync HTTP/1.1\r\nHost: t\r\n%sContent-Length: 2\r\n\r\n{}' "$identity" >&"$fd"
  whole+=("$fd")
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /export-import/export HTTP/1.1\r\nHost: t\r\n%sContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$identity" "${#export_body}" "$export_body" >&"$fd"
  whole+=("$fd")
done
for _ in $(seq 1 100); do
  read -r open unread < <(connections)
  [ "$unread" = 0 ] && break
  sleep 0.1
done
[ "$unread" = 0 ] || fail "the service did not read $unread of the whole requests"
[ -z "$(ls -A "$home")" ] || fail "an export ran before the stop: not every worker was held"
# The grace, the cut, and the end of a thousand workers (6-7 s here, near
# 10 s under a full run's load): still far short of a stop that waits for
# the holders, whose bodies come a byte at a time for many minutes.
stop_bound_ms=12000
stop_service TERM
kill "$trickler_pid" 2>/dev/null || true
wait "$trickler_pid" 2>/dev/null || true
for fd in "${holders[@]}" "${whole[@]}"; do exec {fd}>&-; done
[ -z "$(ls -A "$home")" ] || fail "an export cut before its route began wrote: $(ls "$home")"
start_service
[ "$(backups_listed "${H1[@]}")" = "$before1" ] ||
  fail "the whole syncs cut before their routes began stored: $before1 backups before, $(backups_listed "${H1[@]}") after"
stop_bound_ms=7000
stop_service TERM

echo "1 passed, 0 failed"
