#!/usr/bin/env bash
# Builds the Debian packages from a copy of the tree (dpkg-buildpackage, tests
# and benchmarks off), runs lintian on them, unpacks them with dpkg -x into a
# temporary root and builds and runs the C99 host against that root through
# pkg-config: it must find one face on a sample photo, through the unpacked
# library and its unpacked worker. Exits non-zero when any step fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/tavrovision
jobs=$(nproc); [ "$jobs" -le 6 ] || jobs=6

# The tracked and untracked files of the tree, not the build directories
# (git's ignored files); the fetched face models are ignored too, so they are
# named. Outside a git checkout, every file but the build directories.
echo "packages: copying the tree into $src"
mkdir -p "$src"
tree_files() {
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$top" ls-files -co --exclude-standard -z
    printf '%s\0' third_party/blazeface/face_detection_back_256x256.onnx \
      third_party/face_landmarks/facemesh.json third_party/face_landmarks/facemesh.bin \
      third_party/retinaface/mnet.25_v2.onnx
  else
    (cd "$top" && find . \( -name .git -o -path './build*' -o -path './obj-*' \) -prune -o -type f -print0)
  fi
}
tree_files | (cd "$top" && xargs -0 cp --parents -t "$src")

echo "packages: dpkg-buildpackage -us -uc -b (parallel=$jobs)"
start=$SECONDS
if ! (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b) \
     >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" | cut -c1-400
  echo "packages: dpkg-buildpackage failed" >&2
  exit 1
fi
echo "packages: built in $((SECONDS - start)) s:"
(cd "$work" && ls -1 ./*.deb | sed 's|^\./|  |')

echo "packages: lintian (an error fails the check)"
lintian_status=0
lintian --fail-on error "$work"/tavrovision_*.changes >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || { echo "packages: lintian reports errors" >&2; exit 1; }

root=$work/root
for deb in "$work"/libtavrovision0_*.deb "$work"/libtavrovision-dev_*.deb "$work"/tavrovision-demo_*.deb; do
  dpkg -x "$deb" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root/usr/lib/$multiarch
worker=$libdir/tavro-vision-0/tavro-vision-worker
[ -x "$worker" ] || { echo "packages: no worker at $worker" >&2; exit 1; }

echo "packages: the C99 host built with pkg-config against $root"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046  # pkg-config's flags are words
cc -std=c99 -Wall -Wextra -Werror -o "$work/packaged-host" "$top/tests/end_to_end/c99_host.c" \
  $(pkg-config --cflags --libs tavro-vision)
# The unpacked library finds the unpacked worker from its own place; any
# failure to reach it is a -2 with the library's line on standard error.
LD_LIBRARY_PATH=$libdir "$work/packaged-host" "$top/samples/astronaut.png" 2>"$work/host.err" \
  || { cat "$work/host.err"; echo "packages: the host on the unpacked packages failed" >&2; exit 1; }
echo "packages: the packaged demo host"
LD_LIBRARY_PATH=$libdir "$root/usr/bin/tavro_demo" "$top/samples/astronaut.png"
echo "packages: passed"
