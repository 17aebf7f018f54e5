#!/usr/bin/env bash
# Installs what the build needs, builds every library, test and benchmark with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# The threading tests run a second time under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ pkg-config zlib1g-dev fftw-dev libgtest-dev libgmock-dev
          libbenchmark-dev libx11-dev libasound2-dev sox xvfb xauth
          jackd2 pulseaudio libjack-jackd2-dev libpulse-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGW_SANITIZE="address;undefined"
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 300

if ! compgen -G "tests/gp/threads/*.cpp" > /dev/null; then exit 0; fi
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGW_SANITIZE=thread -DGW_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target gpThreadTests
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 300 -L threads
