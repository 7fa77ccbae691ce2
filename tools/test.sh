#!/usr/bin/env bash
# Sets up, builds and runs the test suite in four configurations, each where
# it finds faults: a plain build (every test, then the install and Debian
# packages' checks), AddressSanitizer + UndefinedBehaviorSanitizer (every
# test), ThreadSanitizer (the tests labelled `threads`, with only what they
# need built), and valgrind memcheck on the plain build's uninstrumented
# hosts. Tests that need X start their own Xvfb, so no display is needed. The
# build directories are <prefix>, <prefix>-asan and <prefix>-tsan; the prefix
# is the first argument (default: build). Ends with each stage's time and the
# tests counted; exits non-zero when any configuration or check fails.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-build}
# ctest runs one test more than there are cores: many tests wait on X
# servers, sockets and deadlines for part of their time.
jobs=$(( $(nproc) + 1 )); [ "$jobs" -le 6 ] || jobs=6
supp="$top/tests/sanitizers"
counts=$(mktemp)
trap 'rm -f "$counts"' EXIT

# One row per configuration: its status, its build and test times, and its
# tests passed and run.
declare -a names=() results=() build_times=() test_times=() passed_tests=() run_tests=()
record() {  # name, status, build seconds, test seconds, tests passed, tests run
  names+=("$1"); results+=("$2"); build_times+=("$3"); test_times+=("$4")
  passed_tests+=("$5"); run_tests+=("$6")
}

# The sanitizer builds at -O1 with line tables only (-g1): what their reports
# need, and close to half the compile time of -O2 -g.
sanitizer_flags=(-DTAVRO_BUILD_TOOLS=OFF "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# ctest_run NAME DIR [--target T]... [-L LABEL] [CMAKE OPTION]...: builds into
# DIR (only the targets named, when some are), then runs ctest there (only
# the tests labelled LABEL, when one is given).
ctest_run() {
  local name=$1 dir=$2; shift 2
  local build_args=() label=()
  while [ $# -ge 2 ] && { [ "$1" = --target ] || [ "$1" = -L ]; }; do
    if [ "$1" = -L ]; then label=(-L "$2"); else build_args+=(--target "$2"); fi
    shift 2
  done
  local start=$SECONDS status=0 built tested=0 passed=0 run=0
  echo "=== $name: build ($dir) ==="
  bash "$top/tools/build.sh" "$dir" "${build_args[@]}" "$@" || status=$?
  built=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    echo "=== $name: tests${label:+ labelled ${label[1]}} ==="
    start=$SECONDS
    ctest --test-dir "$top/$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 900 "${label[@]}" \
      | tee "$counts" || status=$?
    tested=$((SECONDS - start))
    # ctest's closing line: "N% tests passed, F tests failed out of T".
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$counts" | tail -1)
    if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
      run=${BASH_REMATCH[2]}; passed=$((run - BASH_REMATCH[1]))
    fi
  fi
  record "$name" "$status" "$built" "$tested" "$passed" "$run"
}

# Valgrind memcheck finds what the sanitizers cannot: reads of uninitialised
# memory, in the uninstrumented library as a host loads it. So it runs the
# hosts of the built library and the library's host side, with their gtest
# filters; the pieces the pick's backends are built from run under memcheck
# through these hosts, and in full under ASan. Only the test process is under
# memcheck: the worker, which the library starts through execve, runs
# natively, and so do the Xvfb servers, window managers, the portal with its
# scripted backend, the bus and weston. The library test adds the bundled
# photos and the -1 and -2 paths; writing its other fixtures with libvips
# inside the test process takes too long under memcheck, and the ASan run
# covers them. The worker client's faults run in full against the scripted
# worker. The X side runs in full, but for the exiting-host case: its subject
# is a child process, which is not under valgrind, and valgrind 3.19 lacks
# the pidfd_open call with which the test waits for it.
valgrind_cases=(
  "c99_host|$top/samples/astronaut.png"
  "face_focus_library_test|FaceFocusLibrary.BundledPhotos:FaceFocusLibrary.FilesThatHoldNoImage*:FaceFocusLibrary.CorruptPixelData*"
  "worker_faults_test|*"
  "sample_color_e2e_test|-SampleColorE2ETest.AHostLeavingWithAPickOpenExitsAtOnce"
  "hostile_server_test|*"
  "portal_pick_e2e_test|*"
)

# Valgrind on the plain build's executables, all at once (memcheck runs each
# program on one core).
valgrind_run() {
  local dir=$1 start=$SECONDS status=0 passed=0 failed=0
  local logs
  logs=$(mktemp -d)
  echo "=== valgrind memcheck: the library's hosts ($dir) ==="
  echo "valgrind: ${#valgrind_cases[@]} programs at once, one core each; a line as each ends"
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
  record "valgrind memcheck" "$status" 0 $((SECONDS - start)) "$passed" $((passed + failed))
  echo "valgrind: $passed passed, $failed failed"
}

# The plain build installed into a temporary prefix, with a C host outside the
# tree built against it through find_package and through pkg-config.
install_check() {
  local dir=$1 start=$SECONDS status=0
  echo "=== install check ($dir) ==="
  bash "$top/tools/check-install.sh" "$dir" || status=$?
  record "install check" "$status" 0 $((SECONDS - start)) $((status == 0)) 1
}

# The Debian packages, built from a copy of the tree, unpacked into a
# temporary root and used there by a C host through pkg-config.
packages_check() {
  local start=$SECONDS status=0
  echo "=== Debian packages ==="
  bash "$top/tools/check-packages.sh" || status=$?
  record "Debian packages" "$status" 0 $((SECONDS - start)) $((status == 0)) 1
}

# A configuration that could not run, because the plain build or its tests failed.
skipped() {
  record "$1" 1 0 0 0 0
  echo "$1: skipped, the plain build or its tests failed"
}

ctest_run "plain" "$prefix" -DTAVRO_BUILD_TESTS=ON -DTAVRO_BUILD_TOOLS=ON -DTAVRO_BUILD_BENCHMARKS=ON
if [ "${results[0]}" -eq 0 ]; then install_check "$prefix"; else skipped "install check"; fi
packages_check
# The sanitizer builds leave out the demo host and the benchmarks.
ctest_run "AddressSanitizer + UBSan" "$prefix-asan" -DTAVRO_SANITIZE=address "${sanitizer_flags[@]}"
# Only the tests with threads at once (see tests/CMakeLists.txt), and only
# what they need built: the others run one call at a time, and the ASan run
# covers them.
ctest_run "ThreadSanitizer" "$prefix-tsan" --target tavro_threads_tests -L threads \
  -DTAVRO_SANITIZE=thread "${sanitizer_flags[@]}"
if [ "${results[0]}" -eq 0 ]; then valgrind_run "$prefix"; else skipped "valgrind memcheck"; fi

echo
echo "=== summary ==="
printf '%-26s %-7s %7s %7s %7s  %s\n' run result build tests total "tests passed"
good=0 bad=0 all_passed=0 all_run=0 all_time=0
for i in "${!names[@]}"; do
  if [ "${results[$i]}" -eq 0 ]; then
    word=passed; good=$((good + 1))
  else
    word=FAILED; bad=$((bad + 1))
  fi
  total=$((build_times[i] + test_times[i]))
  all_time=$((all_time + total))
  all_passed=$((all_passed + passed_tests[i])); all_run=$((all_run + run_tests[i]))
  printf '%-26s %-7s %5d s %5d s %5d s  %d of %d\n' "${names[$i]}" "$word" "${build_times[$i]}" \
    "${test_times[$i]}" "$total" "${passed_tests[$i]}" "${run_tests[$i]}"
done
printf '%-26s %-7s %7s %7s %5d s\n' "" "" "" "" "$all_time"
echo "configurations and checks: $good passed, $bad failed;" \
  "tests: $all_passed passed, $((all_run - all_passed)) failed" \
  "(ctest's tests, the install and package checks, the valgrind programs)"
[ "$bad" -eq 0 ]
