#!/usr/bin/env bash
# Installs the build in $1 (default: build) into a temporary prefix and builds
# and runs a small C host outside the tree against it twice: once found with
# CMake's find_package, once with pkg-config. Exits non-zero when either fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/${1:-build}
photo=$top/samples/astronaut.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "install check: installing $build into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }

echo "install check: find_package(TavroVision), built with CMake"
if ! { cmake -S "$top/tests/install" -B "$work/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
       && cmake --build "$work/cmake-host"; } >"$work/cmake.log" 2>&1; then
  cat "$work/cmake.log"
  exit 1
fi
# CMake puts the imported library's directory in the build tree's rpath.
"$work/cmake-host/outside_host" "$photo"

echo "install check: pkg-config tavro-vision, built with cc"
pc=$(find "$prefix" -name tavro-vision.pc)
export PKG_CONFIG_PATH=${pc%/*}
libdir=$(pkg-config --variable=libdir tavro-vision)
# shellcheck disable=SC2046  # pkg-config's flags are words
cc -std=c99 -Wall -Wextra -Werror -o "$work/pkg-config-host" "$top/tests/end_to_end/c99_host.c" \
  $(pkg-config --cflags --libs tavro-vision)
# A prefix outside the loader's search path needs LD_LIBRARY_PATH (or an rpath).
LD_LIBRARY_PATH=$libdir "$work/pkg-config-host" "$photo"
echo "install check: passed"
