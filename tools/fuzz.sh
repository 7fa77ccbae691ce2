#!/usr/bin/env bash
# Builds the face-focus fuzzer with clang and runs it for SECONDS seconds.
# Usage: tools/fuzz.sh SECONDS [WORKERS]   (default: 4 workers)
# New inputs go to build-fuzz/corpus, findings to build-fuzz/findings, and each
# worker's log to build-fuzz/logs/fuzz-N.log. The workers are long-lived
# processes, since starting the detector under the sanitizers is slow; a
# worker that makes a finding stops there.
set -euo pipefail
seconds=${1:?usage: tools/fuzz.sh SECONDS [WORKERS]}
workers=${2:-4}
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-fuzz"

cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTAVRO_BUILD_FUZZERS=ON -DTAVRO_BUILD_TESTS=OFF -DTAVRO_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" --target face_focus_fuzzer

mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs"
cd "$dir/logs"
export LSAN_OPTIONS="suppressions=$top/tests/sanitizers/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$dir/tests/fuzz/face_focus_fuzzer" "$dir/corpus" "$top/tests/fuzz/seeds" \
  -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
  -jobs="$workers" -workers="$workers" -artifact_prefix="$dir/findings/" -print_final_stats=1
