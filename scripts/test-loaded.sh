#!/usr/bin/env bash
# Runs the normal and the sanitizer test suites N times (default 5) on a busy
# processor: two busy loops run for the whole time, started and stopped here
# (also on Ctrl-C or a failure). Each failure is printed with its CTest test
# and, for Qt tests, the test function and row; a table of suite, runs and
# failures ends the run. Exits 1 when anything failed.
#
#   ./scripts/test-loaded.sh [--repeat N] [--suite normal|sanitizer|both] [-R REGEX]
#
# -R limits both suites to the CTest tests whose names match. The builds are
# the ones of scripts/test.sh (build/ and build-asan/), made or brought up to
# date first; every run's CTest log is kept in build-loaded/.
set -euo pipefail
cd "$(dirname "$0")/.."

repeat=5
suite=both
filter=()
usage() { sed -n '9p' "$0" | sed 's/^#   //' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --repeat) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; repeat=$2; shift 2 ;;
    --suite) [ $# -ge 2 ] && [[ $2 =~ ^(normal|sanitizer|both)$ ]] || usage; suite=$2; shift 2 ;;
    -R) [ $# -ge 2 ] || usage; filter=(-R "$2"); shift 2 ;;
    *) usage ;;
  esac
done
suites=()
[ "$suite" = sanitizer ] || suites+=(normal)
[ "$suite" = normal ] || suites+=(sanitizer)

./scripts/install-deps.sh
jobs=$(nproc)
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  hermetic() { unshare -n bash -c 'ip link set lo up && exec "$@"' hermetic "$@"; }
else
  echo "test-loaded.sh: not root: tests run in this machine's network namespace"
  hermetic() { "$@"; }
fi

# The same builds as scripts/test.sh.
for s in "${suites[@]}"; do
  if [ "$s" = normal ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGUIDE_WERROR=ON
    cmake --build build -j "$jobs"
  else
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGUIDE_SANITIZE=ON \
      -DGUIDE_WERROR=ON
    cmake --build build-asan -j "$jobs"
  fi
done

# Job control: every background job gets a process group of its own, so that
# an interrupted run can stop a suite with all of its tests, and a Ctrl-C
# here is seen at once (a foreground CTest would swallow it).
set -m
busy=()
suite_job=
stop_all() {
  if [ -n "$suite_job" ]; then
    kill -TERM -- "-$suite_job" 2>/dev/null || true
    wait "$suite_job" 2>/dev/null || true
    suite_job=
  fi
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busy=()
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
for _ in 1 2; do
  yes >/dev/null &
  busy+=($!)
done
echo "test-loaded.sh: busy loops ${busy[*]} started; $repeat run(s) of: ${suites[*]}"

logs=build-loaded
mkdir -p "$logs"
declare -A failures
for s in "${suites[@]}"; do failures[$s]=0; done

# Prints each failed test of a CTest log: the Qt Test failures (function and
# row, message, place), else the end of the test's output.
report() { # suite run log failed-test...
  local s=$1 run=$2 log=$3
  shift 3
  for name in "$@"; do
    echo "FAILED: $s run $run: $name"
    awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Testing: " { inside = ($3 == name); n = 0; qt = 0; more = 0; next }
      !inside { next }
      /^<end of output>/ { if (!qt) for (i = (n > 8 ? n - 8 : 0); i < n; i++) print "    " tail[i % 8]; inside = 0; next }
      /^(FAIL!  :|XPASS  :|QFATAL :)|ERROR: (Address|Leak)Sanitizer|runtime error:/ {
        print "    " $0; qt = 1; more = 1; next }
      more && /^   / { print "    " $0; next }
      { more = 0; tail[n % 8] = $0; n++ }
    ' "$log"
  done
}

for run in $(seq 1 "$repeat"); do
  for s in "${suites[@]}"; do
    if [ "$s" = normal ]; then
      dir=build
      env=()
      extra=()
    else
      dir=build-asan
      env=(ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1)
      extra=(-LE loaded)
    fi
    out=$logs/$s-$run.out
    echo "test-loaded.sh: $s run $run of $repeat ($out)"
    status=0
    hermetic env "${env[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
      "${extra[@]}" "${filter[@]}" >"$out" 2>&1 &
    suite_job=$!
    wait "$suite_job" || status=$?
    suite_job=
    cp "$dir/Testing/Temporary/LastTest.log" "$logs/$s-$run.log" 2>/dev/null || true
    tail -n 3 "$out"
    mapfile -t failed < <(sed -n '/^The following tests FAILED:/,$p' "$out" |
      sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p')
    if [ "$status" -ne 0 ] && [ ${#failed[@]} -eq 0 ]; then
      failed=("(ctest exit $status, no test named; see $out)")
    fi
    failures[$s]=$((failures[$s] + ${#failed[@]}))
    [ ${#failed[@]} -eq 0 ] || report "$s" "$run" "$logs/$s-$run.log" "${failed[@]}"
  done
done
stop_all

echo
printf '%-10s %5s %9s\n' suite runs failures
total=0
for s in "${suites[@]}"; do
  printf '%-10s %5s %9s\n' "$s" "$repeat" "${failures[$s]}"
  total=$((total + failures[$s]))
done
[ "$total" -eq 0 ]
