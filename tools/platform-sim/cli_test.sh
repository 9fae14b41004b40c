#!/usr/bin/env bash
# Runs the platform-sim program as a user would: certificates from the
# script, both gateway listeners, the ready file, a second stand-in that
# gives up on the live socket, and a clean stop on SIGTERM.
# usage: cli_test.sh PLATFORM_SIM_BINARY
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin" --help | grep -q -- "--gateway-unix" || fail "--help does not describe the options"
set +e
"$bin" --certs "$work" >/dev/null 2>&1; rc=$?
set -e
[ "$rc" -eq 2 ] || fail "no listener should exit 2, got $rc"

bash "$here/make-certs.sh" "$work/certs" >/dev/null
"$bin" --certs "$work/certs" --fixture "$here/fixtures/example.json" \
  --gateway-unix "$work/gw.sock" --gateway-tcp 127.0.0.1:0 --ready-file "$work/ready.json" \
  >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do
  [ -f "$work/ready.json" ] && break
  kill -0 "$pid" 2>/dev/null || fail "platform-sim exited early: $(cat "$work/out.txt")"
  sleep 0.1
done
[ -f "$work/ready.json" ] || fail "no ready file"
[ -S "$work/gw.sock" ] || fail "no gateway socket"
grep -q "\"gateway_unix\": \"unix://$work/gw.sock\"" "$work/ready.json" || fail "ready file lacks the socket"
grep -Eq '"gateway_tcp": "127\.0\.0\.1:[1-9][0-9]*"' "$work/ready.json" || fail "ready file lacks the TCP port"
grep -Eq '"alice-phone": "https://127\.0\.0\.1:[1-9][0-9]*/api"' "$work/ready.json" || fail "ready file lacks the phone"

# A second stand-in on the same socket gives up and leaves the socket alone.
set +e
timeout 10 "$bin" --certs "$work/certs" --gateway-unix "$work/gw.sock" >/dev/null 2>"$work/second.txt"; rc=$?
set -e
[ "$rc" -eq 1 ] || fail "a second stand-in on a live socket should exit 1, got $rc"
grep -q "another server listens on $work/gw.sock" "$work/second.txt" || fail "no reason given: $(cat "$work/second.txt")"
[ -S "$work/gw.sock" ] || fail "the second stand-in removed the first one's socket"

kill -TERM "$pid"
set +e
wait "$pid"; rc=$?
set -e
pid=""
[ "$rc" -eq 0 ] || fail "platform-sim should stop cleanly on SIGTERM, got $rc"
echo "1 passed, 0 failed"
