#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite four ways: a plain build, then
# AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer, and valgrind
# memcheck on the integration tests. Tests that need X start their own Xvfb,
# so no display is needed. The build directories are <prefix>, <prefix>-asan
# and <prefix>-tsan; the prefix is the first argument (default: build).
# Exits non-zero when any of the four runs fails.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-build}
jobs=$(nproc)
supp="$top/tests/sanitizers"

declare -a names=() results=() times=()
record() {  # name, status, seconds
  names+=("$1"); results+=("$2"); times+=("$3")
}

# Builds into $1 with the CMake options that follow, then runs ctest there,
# leaving out the tests that match $CTEST_EXCLUDE when it is set.
ctest_run() {
  local name=$1 dir=$2; shift 2
  local start=$SECONDS status=0
  local exclude=()
  [ -n "${CTEST_EXCLUDE:-}" ] && exclude=(-E "$CTEST_EXCLUDE")
  echo "=== $name: build ($dir) ==="
  bash "$top/tools/build.sh" "$dir" "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "=== $name: tests ==="
    ctest --test-dir "$top/$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 900 "${exclude[@]}" \
      || status=$?
  fi
  record "$name" "$status" $((SECONDS - start))
}

# Integration tests that run under valgrind, with their gtest filters. Only
# the test process is under memcheck: the library's worker, which it starts
# through execve, runs natively, so a face detection costs what it costs in
# the plain run. The library test adds the bundled photos and the -1 and -2
# paths; writing its other fixtures (HEIC, AVIF, the large group) with
# libvips inside the test process takes too long under memcheck, and the
# ASan run covers them. The worker fault cases run in full against the
# scripted worker. Everything on the X side runs in full, but for the
# exiting-host case: its subject is a child process, which is not under
# valgrind, and valgrind 3.19 lacks the pidfd_open call with which the test
# waits for it. The pick stress test and the portal's picks in a row run
# light. The portal frontend, its scripted backend, the bus and weston are
# not under valgrind either.
valgrind_cases=(
  "x11_connection_test|*"
  "color_backend_test|*"
  "pick_origin_test|*"
  "sample_color_e2e_test|-SampleColorE2ETest.AHostLeavingWithAPickOpenExitsAtOnce"
  "pick_stress_test|*"
  "hostile_server_test|*"
  "portal_backend_test|*"
  "portal_pick_e2e_test|*"
  "face_focus_library_test|FaceFocusLibrary.BundledPhotos:FaceFocusLibrary.FilesThatHoldNoImage*:FaceFocusLibrary.CorruptPixelData*"
  "worker_faults_test|*"
  "c99_host|$top/samples/astronaut.png"
)

# Valgrind on the plain build's executables, all at once (memcheck runs each
# program on one core). Only the test process is under valgrind: the Xvfb
# servers, window managers and helper processes that the tests fork are not.
valgrind_run() {
  local dir=$1 start=$SECONDS status=0 passed=0 failed=0
  local logs
  logs=$(mktemp -d)
  echo "=== valgrind memcheck: integration tests ($dir) ==="
  echo "valgrind: ${#valgrind_cases[@]} programs at once, one core each; the slowest takes minutes," \
    "a line as each ends"
  local entry exe arg
  declare -A program_of=()
  for entry in "${valgrind_cases[@]}"; do
    exe=${entry%%|*}
    arg=${entry#*|}
    if [ "$exe" = c99_host ]; then set -- "$arg"; else set -- "--gtest_filter=$arg"; fi
    TAVRO_STRESS_LIGHT=1 valgrind --tool=memcheck --trace-children=no --leak-check=full \
      --errors-for-leak-kinds=definite --error-exitcode=1 --num-callers=40 \
      --suppressions="$supp/valgrind.supp" \
      "$top/$dir/tests/$exe" "$@" >"$logs/$exe.log" 2>&1 &
    program_of[$!]=$exe
  done
  # Reported in the order they end, each with its time; a ticker says every
  # minute which are still running.
  local pid code ticker
  sleep 60 & ticker=$!
  while [ ${#program_of[@]} -gt 0 ]; do
    pid="" code=0
    wait -n -p pid "${!program_of[@]}" "$ticker" || code=$?
    [ -n "$pid" ] || break
    if [ "$pid" = "$ticker" ]; then
      echo "valgrind: still running ($((SECONDS - start)) s): ${program_of[*]}"
      sleep 60 & ticker=$!
      continue
    fi
    exe=${program_of[$pid]}
    unset "program_of[$pid]"
    if [ "$code" -eq 0 ]; then
      passed=$((passed + 1))
      echo "valgrind: $exe passed ($((SECONDS - start)) s)"
    else
      failed=$((failed + 1))
      echo "valgrind: $exe FAILED ($((SECONDS - start)) s); its log:"
      cat "$logs/$exe.log"
    fi
  done
  failed=$((failed + ${#program_of[@]}))  # none, unless wait lost a child
  kill "$ticker" 2>/dev/null
  wait "$ticker" 2>/dev/null
  rm -rf "$logs"
  [ "$failed" -eq 0 ] || status=1
  record "valgrind memcheck" "$status" $((SECONDS - start))
  echo "valgrind: $passed passed, $failed failed"
}

# The plain build installed into a temporary prefix, with a C host outside the
# tree built against it through find_package and through pkg-config.
install_check() {
  local dir=$1 start=$SECONDS status=0
  echo "=== install check ($dir) ==="
  bash "$top/tools/check-install.sh" "$dir" || status=$?
  record "install check" "$status" $((SECONDS - start))
}

# The Debian packages, built from a copy of the tree, unpacked into a
# temporary root and used there by a C host through pkg-config.
packages_check() {
  local start=$SECONDS status=0
  echo "=== Debian packages ==="
  bash "$top/tools/check-packages.sh" || status=$?
  record "Debian packages" "$status" $((SECONDS - start))
}

ctest_run "plain" "$prefix" -DTAVRO_BUILD_TESTS=ON -DTAVRO_BUILD_TOOLS=ON -DTAVRO_BUILD_BENCHMARKS=ON
if [ "${results[0]}" -eq 0 ]; then
  install_check "$prefix"
else
  record "install check" 1 0
  echo "install check: skipped, the plain build or its tests failed"
fi
packages_check
# The sanitizer builds leave out the demo host and the benchmarks.
ctest_run "AddressSanitizer + UBSan" "$prefix-asan" -DTAVRO_SANITIZE=address -DTAVRO_BUILD_TOOLS=OFF
# Writing the HEIC and AVIF fixtures, libheif and x265 hand their C++ objects
# between threads through GLib's futex locks, which ThreadSanitizer cannot see,
# from frames it cannot unwind; the format test has no threads of its own,
# and the files-changing host case runs in the plain and ASan builds.
# The GTK host of the toolkit test is left out too: GTK, fontconfig and GDBus
# sync their own threads through GLib's futex locks, and ThreadSanitizer
# reports them in every run; the library's threads are covered by the other
# pick tests. So is the Qt host's test: Qt's xcb event thread and D-Bus thread
# hand events over through Qt's own futex locks, and Qt closes its display at
# exit with Xlib's lock held.
CTEST_EXCLUDE='toolkit_host_test|qt_host_test' \
GTEST_FILTER=-FaceFocusLibrary.EverySupportedFormatPassesTheCheckAndFindsTheFace:HostSafety.FilesChangingDuringCallsGiveResultsNotSignals \
  ctest_run "ThreadSanitizer" "$prefix-tsan" -DTAVRO_SANITIZE=thread -DTAVRO_BUILD_TOOLS=OFF
if [ "${results[0]}" -eq 0 ]; then
  valgrind_run "$prefix"
else
  record "valgrind memcheck" 1 0
  echo "valgrind: skipped, the plain build or its tests failed"
fi

echo
echo "=== summary ==="
passed=0 failed=0
for i in "${!names[@]}"; do
  if [ "${results[$i]}" -eq 0 ]; then
    word=passed; passed=$((passed + 1))
  else
    word=FAILED; failed=$((failed + 1))
  fi
  printf '%-26s %-7s %4d s\n' "${names[$i]}" "$word" "${times[$i]}"
done
echo "runs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
