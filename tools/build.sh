#!/usr/bin/env bash
# Installs what the build needs, fetches the face model and builds into $1
# (default: build). Each --target NAME that follows builds only that target
# (and what it needs); the remaining arguments go to CMake's configure step.
# TAVRO_PACKAGE_GROUPS names the groups of tools/install-packages.sh to
# install first (default: all).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}; shift || true
targets=() names=""
while [ $# -ge 2 ] && [ "$1" = --target ]; do
  targets+=(--target "$2"); names+=" $2"; shift 2
done
# shellcheck disable=SC2086  # the groups are words
bash "$top/tools/install-packages.sh" ${TAVRO_PACKAGE_GROUPS:-}
echo "build: the face models"
bash "$top/tools/fetch-model.sh"
echo "build: configuring $dir"
cmake -S "$top" -B "$top/$dir" -G Ninja "$@"
echo "build: building in $dir${names:+ (only$names)}"
cmake --build "$top/$dir" -j "$(nproc)" "${targets[@]}"
