#!/usr/bin/env bash
# Sets up, builds and runs the demo host on the bundled sample photos;
# annotated copies go to build/annotated/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/build.sh" build
shopt -s nullglob
"$top/build/demo/tavro_demo" --annotate "$top/build/annotated" "$top"/samples/*.{jpg,png}
