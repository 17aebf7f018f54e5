#!/usr/bin/env bash
# Installs what the benchmarks need (the build's packages and FluidSynth's
# library, the imported presets' reference), builds the benchmarks
# optimised, without sanitizers, and runs them all (or those whose program
# name matches the first argument).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh --bench
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGW_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/*Bench; do
  case "$(basename "$b")" in *${1:-}*) "$b" ;; esac
done
