#!/usr/bin/env bash
# Installs what is missing, then builds and tests twice: a normal build and
# an address+undefined-behaviour sanitizer build (and, with ZQ_TSAN=1, a
# thread sanitizer build).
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

# Optional (ZQ_TSAN=1): a thread sanitizer build and run, a few minutes more.
if [ "${ZQ_TSAN:-0}" = 1 ]; then
  TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1 \
    run build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE=thread -DZQ_BUILD_BENCH=OFF
fi

# Fuzz targets, when there are any: a clang build that runs each for a while.
if ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build build-fuzz -j "$jobs" --target fuzzers
  ctest --test-dir build-fuzz -j "$jobs" --output-on-failure
fi
