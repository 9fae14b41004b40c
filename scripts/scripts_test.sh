#!/usr/bin/env bash
# The two scripts a newcomer runs, with every program they call stubbed:
# install-deps.sh installs only what is missing and says so only then;
# run.sh builds through the compiler cache, says where the service serves as
# the service's own start line tells, passes its log on, and, stopped with
# Ctrl-C, stops both programs and says so; a service that cannot listen
# ends it with the service's status.
#   scripts_test.sh SOURCE_DIR
# run.sh writes to /kwoapp: that part runs in a private mount namespace
# (skipped, exit 77, where none can be made).
set -euo pipefail
src=$1
if [ "${ADDRIX_IN_NS:-}" != 1 ]; then
  if ! ADDRIX_IN_NS=1 unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: cannot make a private mount namespace here"
    exit 77
  fi
  exec env ADDRIX_IN_NS=1 unshare --mount --propagation private bash "$0" "$@"
fi
mkdir -p /kwoapp
mount -t tmpfs tmpfs /kwoapp

# The scripts as a user runs them, not with what test.sh set up around
# these tests.
unset CCACHE_BASEDIR CCACHE_SLOPPINESS
work=$(mktemp -d)
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then kill -9 -- -"$run_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.txt; do echo "--- $f"; cat "$f"; done; exit 1; }

# A copy of the repository's scripts, and stubs on PATH that log their calls.
repo=$work/repo
stubs=$work/stubs
mkdir -p "$repo/scripts/lib" "$repo/tools/tsc/node_modules/.bin" "$repo/tools/platform-sim/fixtures" "$repo/build" "$stubs"
cp "$src/scripts/install-deps.sh" "$src/scripts/run.sh" "$repo/scripts/"
cp "$src/scripts/lib/compiler_cache.sh" "$repo/scripts/lib/"
printf '#!/bin/sh\n' >"$repo/tools/tsc/node_modules/.bin/tsc"
chmod +x "$repo/tools/tsc/node_modules/.bin/tsc"
stub() {  # stub NAME [BODY]: logs "NAME ARGS" to calls.txt, then runs BODY
  printf '#!/usr/bin/env bash\necho "%s $*" >>%s\n%s\n' "$1" "$work/calls.txt" "${2:-}" >"$stubs/$1"
  chmod +x "$stubs/$1"
}
for name in apt-get node npm ss sudo ccache; do stub "$name"; done
stub cmake 'echo "cmake in CCACHE_BASEDIR=${CCACHE_BASEDIR:-} CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-}" >>'"$work"'/calls.txt'
export PATH=$stubs:$PATH

# --- install-deps.sh
# dpkg-query reports every package asked for as installed, but those named
# in $work/missing.txt ("all": none installed).
stub dpkg-query 'shift 2; grep -qx all '"$work"'/missing.txt && exit 1
for p in "$@"; do grep -qxF "$p" '"$work"'/missing.txt || echo "$p installed"; done; true'
deps() {  # deps MISSING...: install-deps.sh on a machine that lacks those
  printf '%s\n' "$@" >"$work/missing.txt"
  : >"$work/calls.txt"
  bash "$repo/scripts/install-deps.sh" 2>"$work/deps-err.txt" || fail "install-deps.sh failed"
}

deps
[ ! -s "$work/deps-err.txt" ] || fail "with everything installed, install-deps.sh said: $(cat "$work/deps-err.txt")"
! grep -q '^apt-get' "$work/calls.txt" || fail "with everything installed, apt-get ran"

deps cmake wrk
grep -q 'installing 2 missing Debian packages.*: cmake wrk$' "$work/deps-err.txt" || fail "no notice of the two missing packages"
grep -qx 'apt-get update -qq' "$work/calls.txt" || fail "apt-get update did not run"
grep -qx 'apt-get install -y -qq --no-install-recommends cmake wrk' "$work/calls.txt" || fail "not just the two missing were installed"

deps all  # a fresh machine
grep -qx 'apt-get install -y -qq --no-install-recommends build-essential cmake .* libgrpc++-dev .* curl wrk' \
  "$work/calls.txt" || fail "a fresh machine did not get every package"

# --- run.sh
stub install-deps.sh
mv "$stubs/install-deps.sh" "$repo/scripts/install-deps.sh"
printf '#!/bin/sh\nmkdir -p "$1"; touch "$1/box.crt" "$1/app.crt" "$1/app.key"\n' >"$repo/tools/platform-sim/make-certs.sh"
# The stand-in writes its ready file; both programs end on SIGTERM (and
# ignore SIGINT, as programs started with & do).
stub platform-sim 'while [ $# -gt 0 ]; do [ "$1" = --ready-file ] && echo "{}" >"$2"; shift; done
trap "echo sim-ended >>'"$work"'/calls.txt; exit 0" TERM; while :; do sleep 0.05; done'
mv "$stubs/platform-sim" "$repo/build/"
# addrix_stub BODY: the service, logging on stderr as the real one does.
addrix_stub() {
  stub addrix "$1"
  mv "$stubs/addrix" "$repo/build/"
}
# run_sh ARGS...: run.sh in a process group of its own, as a terminal's
# foreground job; its pid in $run_pid, its stderr in run-err.txt.
run_sh() {
  : >"$work/calls.txt"
  set -m
  bash "$repo/scripts/run.sh" "$@" 2>"$work/run-err.txt" &
  run_pid=$!
  set +m
}
# ended: waits (5 s at most) for run.sh to end; its exit status in $run_status.
ended() {
  for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.05; done
  ! kill -0 "$run_pid" 2>/dev/null || fail "run.sh did not end"
  run_status=0
  wait "$run_pid" || run_status=$?
  run_pid=""
}
# line_no PATTERN: the number of the first line of run.sh's stderr that
# matches, or nothing.
line_no() { grep -n -m 1 -- "$1" "$work/run-err.txt" | cut -d: -f1; }

# 1. Serving, then Ctrl-C. The service listens on the port it got for port 0,
# which only its start line tells; the system shows another program on it,
# and no process listening for the service.
addrix_stub 'echo "[t] [info] Serve main.cc:50 opening the database" >&2; sleep 0.3
trap "echo \"[t] [info] main main.cc:99 stopped\" >&2; echo service-ended >>'"$work"'/calls.txt; exit 0" TERM
echo "[t] [info] operator() main.cc:70 listening on 127.0.0.1:41234, database /kwoapp/var/addrix-database/data.db" >&2
while :; do sleep 0.05; done'
stub ss 'echo "LISTEN 0 4096 127.0.0.1:41234 0.0.0.0:* users:((\"other\",pid=1,fd=3))"'
run_sh -addr 127.0.0.1:0
for _ in $(seq 100); do grep -q 'serving on' "$work/run-err.txt" && break; sleep 0.05; done
grep -q 'serving on http://127.0.0.1:41234, database /kwoapp/var/addrix-database/data.db' "$work/run-err.txt" ||
  fail "run.sh did not say where the service serves"
grep -qx 'cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_FLAGS=-fdebug-prefix-map='"$repo"'=. -DCMAKE_CXX_FLAGS=-fdebug-prefix-map='"$repo"'=.' \
  "$work/calls.txt" || fail "the build was not configured for the compiler cache"
grep -qx "cmake in CCACHE_BASEDIR=$repo CCACHE_SLOPPINESS=pch_defines,time_macros" "$work/calls.txt" ||
  fail "the compiler cache does not take paths relative to the checkout, or does not serve precompiled headers"
kill -INT -- -"$run_pid"  # Ctrl-C reaches the whole group
ended
[ "$run_status" = 0 ] || fail "run.sh exited $run_status after Ctrl-C"
grep -qx service-ended "$work/calls.txt" || fail "the service was not stopped"
grep -qx sim-ended "$work/calls.txt" || fail "the stand-in was not stopped"
# The service's log, in order around run.sh's own lines.
opening=$(line_no 'opening the database') start=$(line_no 'listening on 127.0.0.1:41234')
serving=$(line_no 'serving on') stopping=$(line_no '^run.sh: Ctrl-C: stopping the service')
stopped=$(line_no 'main.cc:99 stopped$') end=$(line_no '^run.sh: the service stopped (exit 0)')
[ -n "$opening" ] && [ -n "$start" ] && [ -n "$serving" ] && [ -n "$stopping" ] && [ -n "$stopped" ] && [ -n "$end" ] &&
  [ "$opening" -lt "$start" ] && [ "$start" -lt "$serving" ] && [ "$serving" -lt "$stopping" ] &&
  [ "$stopping" -lt "$stopped" ] && [ "$stopped" -lt "$end" ] || fail "the service's log is not passed on in order"

# 2. A service that cannot listen ends the run with its status, the reason
# passed on, and the stand-in stopped.
addrix_stub 'echo "[t] [critical] Serve main.cc:75 listen tcp 127.0.0.1:0: bind: permission denied" >&2; exit 1'
run_sh -addr 127.0.0.1:0
ended
[ "$run_status" = 1 ] || fail "run.sh exited $run_status for a service that exited 1"
grep -q 'bind: permission denied' "$work/run-err.txt" || fail "the service's reason was not passed on"
! grep -q 'serving on' "$work/run-err.txt" || fail "run.sh said serving for a service that did not listen"
grep -q '^run.sh: the service stopped (exit 1)' "$work/run-err.txt" || fail "run.sh did not say that the service stopped"
grep -qx sim-ended "$work/calls.txt" || fail "the stand-in was not stopped"
echo "scripts: passed"
