#!/usr/bin/env bash
# Regenerates the face-focus fuzzer's seed corpus in tests/fuzz/seeds/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
c++ -std=c++20 -O1 -o "$work/make_fuzz_seeds" -I"$top/tests/support" -DTAVRO_SAMPLES_DIR="\"$top/samples\"" \
  "$top/tests/fuzz/make_fuzz_seeds.cpp" "$top/tests/support/photo_fixtures.cpp" $(pkg-config --cflags --libs vips libtiff-4)
mkdir -p "$top/tests/fuzz/seeds"
"$work/make_fuzz_seeds" "$top/samples" "$top/tests/fuzz/seeds"
ls -l "$top/tests/fuzz/seeds"
