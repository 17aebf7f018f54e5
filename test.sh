#!/usr/bin/env bash
# Installs what the build needs, builds every library and test with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# The signal kernels' tests run again in an optimised build (where the vector
# and plain forms must still agree), and the threading tests run a second time
# under ThreadSanitizer. Each test program runs as a few whole-program shards.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh --bench

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGW_SANITIZE="address;undefined" -DGW_BUILD_BENCH=ON \
  -DGW_WHOLE_PROGRAM_TESTS=ON

# The optimised and ThreadSanitizer trees are configured and built at idle
# priority beside everything else: they take only the processor time the rest
# leaves unused (the audio and end-to-end tests mostly wait), and any other
# thread that wakes, an audio server's or the program's, runs before them at
# once. They stay in this session (the scheduler shares time fairly between
# sessions) but get a process group of their own, so that they end with this
# script.
set -m
chrt --idle 0 bash -c 'set -e
  cmake -S . -B build/opt -G Ninja -DCMAKE_BUILD_TYPE=Release -DGW_BUILD_BENCH=OFF -DGW_WHOLE_PROGRAM_TESTS=ON
  cmake --build build/opt -j "$0" --target gw_kernels_tests
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGW_SANITIZE=thread -DGW_BUILD_BENCH=OFF \
    -DGW_WHOLE_PROGRAM_TESTS=ON
  cmake --build build/tsan -j "$0" --target gw_threads_tests' "$jobs" < /dev/null > build/idle-builds.log 2>&1 &
idleBuilds=$!
set +m
trap 'kill -- "-$idleBuilds" 2>/dev/null || true' EXIT

cmake --build build/asan -j "$jobs"
# The benchmarks run only by hand (./bench.sh), but every one of them must
# build: the sanitizer tree builds them, at idle priority, beside the tests.
set -m
chrt --idle 0 cmake --build build/asan -j "$jobs" --target gwBenchmarks < /dev/null > build/bench-build.log 2>&1 &
benchBuild=$!
set +m
trap 'kill -- "-$idleBuilds" "-$benchBuild" 2>/dev/null || true' EXIT
# The program binary itself, driven through its windows as a user would, one
# at a time, mostly waits for its windows and sound: the other tests run
# beside it at a lower priority in that time, so that they never starve the
# program or its JACK server (a starved JACK client is dropped), and take
# only what it leaves unused. Their report follows the program's.
set -m
nice -n 10 ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 300 -LE 'realtime|e2e' \
  > build/asan-tests.log 2>&1 < /dev/null &
otherTests=$!
set +m
trap 'kill -- "-$idleBuilds" "-$benchBuild" "-$otherTests" 2>/dev/null || true' EXIT
e2eStatus=0
ctest --test-dir build/asan --output-on-failure --timeout 300 -L e2e || e2eStatus=$?
otherStatus=0
wait "$otherTests" || otherStatus=$?
cat build/asan-tests.log
if [ "$e2eStatus" -ne 0 ] || [ "$otherStatus" -ne 0 ]; then
  echo "test.sh: the end-to-end tests ended with $e2eStatus, the others with $otherStatus" >&2
  exit 1
fi
# Audio-server tests time real-time delivery: one at a time, no other test beside them.
ctest --test-dir build/asan --output-on-failure --timeout 300 -L realtime

if ! wait "$idleBuilds"; then
  cat build/idle-builds.log
  exit 1
fi
if ! wait "$benchBuild"; then
  cat build/bench-build.log
  echo "test.sh: a benchmark does not build" >&2
  exit 1
fi
ctest --test-dir build/opt --output-on-failure -j "$jobs" --timeout 300 -L kernels
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 300 -L threads
