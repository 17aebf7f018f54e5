#!/usr/bin/env bash
# Runs a real libFuzzer session on one harness.
#   fuzz/run.sh <Name> [seconds]     e.g. fuzz/run.sh WavReader 600
# Builds the harnesses with clang, ASan and UBSan in build/fuzz and fuzzes from
# a copy of the seed corpus; new crash inputs land in build/fuzz/crashes/<Name>.
# Add a reproducer to fuzz/corpus/<Name>/ once it is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?"usage: fuzz/run.sh <Name> [seconds]"}
seconds=${2:-300}

command -v clang++ >/dev/null || { echo "clang++ is needed: apt-get install clang libclang-rt-dev" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGW_FUZZ=ON -DGW_SANITIZE="address;undefined" -DGW_BUILD_BENCH=OFF -DGW_BUILD_TESTS=OFF
cmake --build build/fuzz -j "${GW_JOBS:-$(nproc)}" --target "${name}Fuzz"

work=build/fuzz/corpus/$name
crashes=build/fuzz/crashes/$name
mkdir -p "$work" "$crashes"
cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
build/fuzz/fuzz/"${name}Fuzz" "$work" -max_total_time="$seconds" -artifact_prefix="$crashes/" -print_final_stats=1
