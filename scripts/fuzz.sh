#!/usr/bin/env bash
# Fuzzes each target with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for MINUTES minutes (default 10), one after the
# other, and prints each target's executions and findings.
#   bash scripts/fuzz.sh [MINUTES] [TARGET ...]
# Crashing inputs land in build-fuzz/findings/<target>/; copy the ones worth
# keeping into tests/fuzz/<target>/ so the regular tests replay them.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
shift || true

san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=None -DADDRIX_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-O1 -g $san -fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-O1 -g $san" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find build-fuzz/fuzz -maxdepth 1 -type f -executable -printf '%f\n' | sort)
fi
for t in "${targets[@]}"; do
  work=build-fuzz/corpus/$t findings=build-fuzz/findings/$t
  mkdir -p "$work" "$findings"
  cp -rn tests/fuzz/"$t"/. "$work"/ 2>/dev/null || true
  log=build-fuzz/$t.log
  set +e
  build-fuzz/fuzz/"$t" "$work" -max_total_time=$((minutes * 60)) -print_final_stats=1 \
    -artifact_prefix="$findings"/ -timeout=10 -rss_limit_mb=4096 >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  echo "$t: exit $rc, $runs executions, $(find "$findings" -type f | wc -l) findings ($log)"
done
