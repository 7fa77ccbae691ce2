#!/usr/bin/env bash
# Sets up, builds the library and the demo hosts (not the tests) and runs the
# command-line demo on the bundled sample photos; annotated copies go to
# build/annotated/. The viewer then runs with build/demo/tavro_viewer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/build.sh" build --target tavro_demo --target tavro_viewer
shopt -s nullglob
echo "demo: tavro_demo --annotate build/annotated samples/*"
"$top/build/demo/tavro_demo" --annotate "$top/build/annotated" "$top"/samples/*.{jpg,png}
