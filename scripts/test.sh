#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
# The tests build without optimisation or debug information: most of the
# time goes into compiling generated code, and the tests measure no speed.
# Warnings are errors here, so none creeps in unnoticed.
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=None -DADDRIX_WERROR=ON
cmake --build build-tests -j"$jobs"
ctest --test-dir build-tests -j"$jobs" --output-on-failure --timeout 300
