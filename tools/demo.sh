#!/usr/bin/env bash
# Sets up (the packages of the build and the demo hosts only), builds the
# library and the demo hosts (not the tests or benchmarks) and runs the
# command-line demo on the bundled sample photos; annotated copies go to
# build/annotated/. The viewer then runs with build/demo/tavro_viewer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
TAVRO_PACKAGE_GROUPS="build demo" bash "$top/tools/build.sh" build --target tavro_demo --target tavro_viewer
shopt -s nullglob
echo "demo: tavro_demo --annotate build/annotated samples/*"
"$top/build/demo/tavro_demo" --annotate "$top/build/annotated" "$top"/samples/*.{jpg,png}
