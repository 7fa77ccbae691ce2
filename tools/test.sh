#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Tests that need X start their
# own Xvfb, so no display is needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/build.sh" build
ctest --test-dir "$top/build" --output-on-failure -j "$(nproc)" --timeout 600
