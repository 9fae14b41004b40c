#!/usr/bin/env bash
# The two scripts a newcomer runs, with every program they call stubbed:
# install-deps.sh installs only what is missing and says so only then;
# run.sh, stopped with Ctrl-C, stops both programs and says so.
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
mkdir -p "$repo/scripts" "$repo/tools/tsc/node_modules/.bin" "$repo/tools/platform-sim/fixtures" "$repo/build" "$stubs"
cp "$src/scripts/install-deps.sh" "$src/scripts/run.sh" "$repo/scripts/"
printf '#!/bin/sh\n' >"$repo/tools/tsc/node_modules/.bin/tsc"
chmod +x "$repo/tools/tsc/node_modules/.bin/tsc"
stub() {  # stub NAME [BODY]: logs "NAME ARGS" to calls.txt, then runs BODY
  printf '#!/usr/bin/env bash\necho "%s $*" >>%s\n%s\n' "$1" "$work/calls.txt" "${2:-}" >"$stubs/$1"
  chmod +x "$stubs/$1"
}
for name in apt-get node npm cmake ss sudo; do stub "$name"; done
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

# --- run.sh, stopped by Ctrl-C once the service runs.
stub install-deps.sh
mv "$stubs/install-deps.sh" "$repo/scripts/install-deps.sh"
printf '#!/bin/sh\nmkdir -p "$1"; touch "$1/box.crt" "$1/app.crt" "$1/app.key"\n' >"$repo/tools/platform-sim/make-certs.sh"
# The stand-in writes its ready file; both programs end on SIGTERM (and
# ignore SIGINT, as programs started with & do).
stub platform-sim 'while [ $# -gt 0 ]; do [ "$1" = --ready-file ] && echo "{}" >"$2"; shift; done
trap "echo sim-ended >>'"$work"'/calls.txt; exit 0" TERM; while :; do sleep 0.05; done'
stub addrix 'echo $$ >'"$work"'/service.pid
trap "echo service-ended >>'"$work"'/calls.txt; exit 0" TERM; while :; do sleep 0.05; done'
# ss shows the service listening once it runs.
stub ss '[ -s '"$work"'/service.pid ] || exit 0
echo "LISTEN 0 4096 127.0.0.1:41234 0.0.0.0:* users:((\"addrix\",pid=$(cat '"$work"'/service.pid),fd=3))"'
mv "$stubs/platform-sim" "$stubs/addrix" "$repo/build/"
: >"$work/calls.txt"
set -m  # run.sh in a process group of its own, as a terminal's foreground job
bash "$repo/scripts/run.sh" -addr 127.0.0.1:0 2>"$work/run-err.txt" &
run_pid=$!
set +m
for _ in $(seq 100); do grep -q 'serving on' "$work/run-err.txt" && break; sleep 0.05; done
grep -q 'serving on http://127.0.0.1:41234' "$work/run-err.txt" || fail "run.sh did not see the service listen"
kill -INT -- -"$run_pid"  # Ctrl-C reaches the whole group
for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.05; done
! kill -0 "$run_pid" 2>/dev/null || fail "run.sh did not end after Ctrl-C"
run_pid=""
grep -q '^run.sh: the service stopped' "$work/run-err.txt" || fail "run.sh did not say that the service stopped"
grep -qx service-ended "$work/calls.txt" || fail "the service was not stopped"
grep -qx sim-ended "$work/calls.txt" || fail "the stand-in was not stopped"
echo "scripts: passed"
