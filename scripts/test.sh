#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
# The tests build without optimisation or debug information: compiling is
# most of the run, and the tests measure no speed.
# A compiler cache, when there is one, that a fresh clone shares.
source scripts/lib/compiler_cache.sh
use_compiler_cache
# A new build folder is made for Ninja, which keeps both cores busy through a
# cold build where make leaves one idle; one made before keeps its generator
# (CMake cannot change it).
generator=()
[ -f build-tests/CMakeCache.txt ] || generator=(-G Ninja)
# Warnings are errors here, so none creeps in unnoticed.
cmake -S . -B build-tests "${generator[@]}" -DCMAKE_BUILD_TYPE=None -DADDRIX_WERROR=ON "${cache_args[@]}"
# The benchmarks are built, not run: they keep compiling with the code.
cmake --build build-tests -j"$jobs" --target all bench
ctest --test-dir build-tests -j"$jobs" --output-on-failure --timeout 300
