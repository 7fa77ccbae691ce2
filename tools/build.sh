#!/usr/bin/env bash
# Installs what the build needs, fetches the face model and builds into $1 (default: build).
# Extra arguments are passed to CMake's configure step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}; shift || true
bash "$top/tools/install-packages.sh"
bash "$top/tools/fetch-model.sh"
cmake -S "$top" -B "$top/$dir" -G Ninja "$@" >/dev/null
cmake --build "$top/$dir" -j "$(nproc)"
