#!/usr/bin/env bash
# Installs what is missing, then builds and tests twice: a normal build and
# an address+undefined-behaviour sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install.sh

run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

run build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-san -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address,undefined -DZQ_BUILD_BENCH=OFF
