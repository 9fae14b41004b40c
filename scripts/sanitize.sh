#!/usr/bin/env bash
# Builds everything with a sanitizer and runs every test (unit, end-to-end,
# fuzz replays) under it. Not part of CI: a sanitized build takes a while.
#   bash scripts/sanitize.sh thread|address [gcc|clang] [ctest options ...]
# thread: ThreadSanitizer in build-tsan-<compiler>/ (scripts/tsan.supp keeps
# out the noise of the uninstrumented libraries). address: AddressSanitizer
# with UndefinedBehaviorSanitizer in build-asan-<compiler>/. Each process
# (also the programs the end-to-end tests start) writes its reports to
# <build>/reports/; the script prints which tests failed and the reports
# grouped by their summary line, and exits non-zero if there was any.
# JOBS (default 4) sets the build and test parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
compiler=${2:-gcc}
shift 2 || shift $# || true
case $mode in
  thread)  dir=build-tsan san="-fsanitize=thread" ;;
  address) dir=build-asan san="-fsanitize=address,undefined -fno-sanitize-recover=undefined" ;;
  *) echo "usage: $0 thread|address [gcc|clang] [ctest options ...]" >&2; exit 2 ;;
esac
case $compiler in
  gcc)   cc=gcc cxx=g++ ;;
  clang) cc=clang cxx=clang++ ;;
  *) echo "compiler must be gcc or clang" >&2; exit 2 ;;
esac
dir=$dir-$compiler
jobs=${JOBS:-4}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

flags="-O1 -g -fno-omit-frame-pointer $san"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None "${launcher[@]}" \
  -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" >/dev/null
cmake --build "$dir" -j"$jobs"

reports=$PWD/$dir/reports
rm -rf "$reports"
mkdir -p "$reports"
# Reports go to files as well as failing the process, so those of programs
# started by a test (whose output the test may not show) are kept too.
common="log_path=$reports/report:print_stacktrace=1"
export TSAN_OPTIONS="$common:halt_on_error=0:second_deadlock_stack=1:history_size=4:suppressions=$PWD/scripts/tsan.supp"
export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="$common:halt_on_error=1"
export LSAN_OPTIONS="$common"

set +e
ctest --test-dir "$dir" -j"$jobs" --timeout 900 --output-on-failure "$@" >"$dir/ctest.log" 2>&1
rc=$?
set -e
grep -E '^[0-9]+% tests passed|\(Failed\)|\(Timeout\)|\(Subprocess aborted\)|\(SEGFAULT\)|\*\*\*Exception' "$dir/ctest.log" || true

n=$(find "$reports" -name 'report.*' | wc -l)
if [ "$n" -gt 0 ]; then
  echo "reports by kind and place (count, first line of each):"
  cat "$reports"/report.* | grep -h '^SUMMARY:' | sort | uniq -c | sort -rn | head -40
fi
echo "$mode ($compiler): ctest exit $rc, $n report file(s) in $reports (full log: $dir/ctest.log)"
[ "$rc" -eq 0 ] && [ "$n" -eq 0 ]
