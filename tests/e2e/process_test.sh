#!/usr/bin/env bash
# The service binary and the stand-in program at the platform's fixed paths:
# start-up, the plaintext override, a busy address, no gateway.
#   process_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$0" "$@"

cat > "$work/fixture.json" <<'JSON'
{"users": [{"uid": "u1", "devices": [
  {"unique_deivce_id": "p1", "name": "Phone", "model": "M", "phone": {"generate": 40, "seed": 3}},
  {"unique_deivce_id": "tv", "name": "TV", "model": "T", "is_mobile": false, "device_api_url": "https://127.0.0.1:1/"}
]}]}
JSON

check_api() {  # check_api PORT
  local H=(-H "X-Qc-User-Id: u1" -H "X-Qc-Device-Id: p1")
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' -X PUT "${H[@]}" -d '{"enable":true,"days":2}' "127.0.0.1:$1/autosync/status")
  [ "$code" = 200 ] || fail "PUT /autosync/status answered $code"
  curl -s "${H[@]}" "127.0.0.1:$1/history/list" | grep -q '"count":40' || fail "no backup of 40 contacts listed"
  code=$(curl -s -o /dev/null -w '%{http_code}' "127.0.0.1:$1/history/list")
  [ "$code" = 401 ] || fail "a request without identity answered $code"
  code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "X-Qc-User-Id: u1" -H "X-Qc-Device-Id: tv" "127.0.0.1:$1/autosync/sync")
  [ "$code" = 400 ] || fail "a sync from a TV answered $code"
}

# 1. TLS over the platform's unix socket, fixed certificate paths.
start_sim tls "$work/fixture.json" --gateway-unix /kwoapp/run/sys/kwo-apis.socket
port=$(free_port)
"$build/addrix" -addr "127.0.0.1:$port" -dbdir /kwoapp/var/addrix-database >"$work/tls.log" 2>&1 &
pids+=($!)
wait_http "$port" || fail "service over the unix socket did not listen"
# One line says where it listens and which file it keeps.
[ "$(grep -c "listening on 127.0.0.1:$port, database /kwoapp/var/addrix-database/data.db$" "$work/tls.log")" = 1 ] ||
  fail "no one start line with the address and the database file"
check_api "$port"
[ "$(stat -c %a /kwoapp/var/addrix-database)" = 755 ] || fail "database folder mode $(stat -c %a /kwoapp/var/addrix-database)"
[ -f /kwoapp/var/addrix-database/data.db ] || fail "no data.db"

# 2. A second service on the same address: the listener fails, exit 1.
set +e
"$build/addrix" -addr "127.0.0.1:$port" -dbdir "$work/db2" >"$work/busy.log" 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "a busy address exited $rc"
grep -q "address already in use" "$work/busy.log" || fail "the busy address was not logged"

# 3. The plaintext override (the certificate files are still required).
start_sim tcp "$work/fixture.json" --gateway-tcp 127.0.0.1:0
gw=$(grep -o '"gateway_tcp": *"[^"]*"' "$work/tcp.ready" | sed 's/.*: *"//; s/"$//')
# Port 0: the start line gives the port it got, and that one answers.
KWOAPP_API_GATEWAY_ADDRESS=$gw "$build/addrix" -addr 127.0.0.1:0 -dbdir "$work/db3" >"$work/tcp.log" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 1 100); do
  port=$(sed -n "s|.* listening on 127\.0\.0\.1:\([0-9]*\), database $work/db3/data.db\$|\1|p" "$work/tcp.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] && [ "$port" != 0 ] || fail "no start line with the port got for port 0"
wait_http "$port" || fail "service over the plaintext override did not answer on its logged port"
check_api "$port"
grep -q "without TLS" "$work/tcp.log" || fail "no warning for the plaintext gateway"

# 4. No gateway: the service waits and does not listen.
port=$(free_port)
KWOAPP_API_GATEWAY_ADDRESS=127.0.0.1:1 "$build/addrix" -addr "127.0.0.1:$port" -dbdir "$work/db4" >"$work/nogw.log" 2>&1 &
nogw=$!
pids+=($nogw)
sleep 1.5
kill -0 "$nogw" || fail "the service without a gateway exited"
if curl -s -o /dev/null "127.0.0.1:$port/"; then fail "the service listened before the gateway answered"; fi
# ... and says what it waits for, soon: the address and the last error.
for _ in $(seq 1 50); do grep -q "waiting for the API gateway at 127.0.0.1:1 .*last error: ." "$work/nogw.log" && break; sleep 0.1; done
grep -q "waiting for the API gateway at 127.0.0.1:1 .*last error: ." "$work/nogw.log" || fail "the wait for the gateway was silent"

echo "1 passed, 0 failed"
