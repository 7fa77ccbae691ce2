#!/usr/bin/env bash
# The demo host as the README shows it: the README's example lines are what
# the demo prints on the samples (so they cannot go stale), and a library
# whose worker is missing reads as the library's fault, not the photo's.
# Arguments: the tavro_demo program, the built library file, the source tree.
set -uo pipefail
demo=$1 library=$2 top=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The README's block: a "$ build/demo/tavro_demo ARGS" line, then its output
# up to the next "$" line.
readme=$top/README.md
command_line=$(grep -m1 '^    \$ build/demo/tavro_demo samples/' "$readme") \
  || { echo "README.md: no example of build/demo/tavro_demo on the samples"; exit 1; }
awk -v first="$command_line" '
  $0 == first { inside = 1; next }
  inside && (/^    \$/ || !/^    /) { exit }
  inside { sub(/^    /, ""); print }' "$readme" >"$work/expected"
read -r -a words <<<"${command_line#    \$ }"
# shellcheck disable=SC2086  # the README's arguments are globbed as a shell would
(cd "$top" && shopt -s nullglob && "$demo" ${words[@]:1}) >"$work/actual" 2>"$work/stderr"
if ! diff -u "$work/expected" "$work/actual"; then
  echo "README.md's demo lines (-) differ from what the demo prints (+): update the README"
  failed=1
fi

# The library copied where no worker lies beside it.
mkdir -p "$work/lib"
cp "$library" "$work/lib/"
line=$("$demo" --library "$work/lib/${library##*/}" "$top/samples/astronaut.png" 2>"$work/stderr")
case $line in
  *": not examined: the library failed, not the photo (result -2): the worker program "*"cannot be run: "*) ;;
  *) echo "a missing worker reads as: $line"; failed=1 ;;
esac
grep -q '^tavro_face_focus: Vision failed on astronaut.png: the worker program ' "$work/stderr" \
  || { echo "the library's own line did not reach standard error:"; cat "$work/stderr"; failed=1; }

[ "$failed" -eq 0 ] && echo "demo output: as the README says; a missing worker is the library's fault"
exit "$failed"
