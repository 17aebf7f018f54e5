#!/usr/bin/env bash
# Installs what the build needs, builds every library and test with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# The signal kernels' tests run again in an optimised build (where the vector
# and plain forms must still agree), and the threading tests run a second time
# under ThreadSanitizer. Each test program runs as a few whole-program shards.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGW_SANITIZE="address;undefined" -DGW_BUILD_BENCH=OFF \
  -DGW_WHOLE_PROGRAM_TESTS=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 300 -LE 'realtime|e2e'
# Audio-server tests time real-time delivery: one at a time, nothing beside them.
ctest --test-dir build/asan --output-on-failure --timeout 300 -L realtime
# The program binary itself, driven through its windows as a user would, one
# at a time: its JACK client is dropped when other programs starve it.
ctest --test-dir build/asan --output-on-failure --timeout 300 -L e2e

cmake -S . -B build/opt -G Ninja -DCMAKE_BUILD_TYPE=Release -DGW_BUILD_BENCH=OFF -DGW_WHOLE_PROGRAM_TESTS=ON
cmake --build build/opt -j "$jobs" --target gw_kernels_tests
ctest --test-dir build/opt --output-on-failure -j "$jobs" --timeout 300 -L kernels

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGW_SANITIZE=thread -DGW_BUILD_BENCH=OFF \
  -DGW_WHOLE_PROGRAM_TESTS=ON
cmake --build build/tsan -j "$jobs" --target gw_threads_tests
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 300 -L threads
