#!/usr/bin/env bash
# Sets up the machine, builds every tree and runs every test:
#   build/       normal build: unit, net (root), usb, viewer and slow tests
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite
#   build-tsan/  ThreadSanitizer: the concurrency tests
#   build-fuzz/  clang + libFuzzer: a short run of every harness
# Each step prints its start time; the end prints every step's time, the compiler cache's hits and the total. A step
# that fails or cannot run, and a test that reports itself skipped, fail the command.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=5G
jobs=$(nproc)
failed=()
times=()
start=$(date +%s)
ccache -z >/dev/null 2>&1

step() { echo; echo "=== $* ($(( $(date +%s) - start ))s)"; }
# timed NAME COMMAND...: runs the command as one step and records its time.
timed() {
  local name=$1; shift
  step "$name"
  local t0 rc
  t0=$(date +%s)
  "$@"
  rc=$?
  times+=("$(printf '%-24s %6ds  %s' "$name" $(( $(date +%s) - t0 )) "$([ $rc -eq 0 ] && echo ok || echo FAILED)")")
  return $rc
}
# Runs ctest; a test that skips itself (the net bench without root, a missing tool) counts as a failure here, since
# this command is what says the whole suite ran.
run_ctest() {
  local log=$1; shift
  ctest "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  if grep -qE '\*\*\*(Skipped|Not Run)' "$log"; then
    echo "SKIPPED tests (each must run here):"
    grep -E '\*\*\*(Skipped|Not Run)' "$log" | sed 's/^/  /'
    return 1
  fi
  return "$rc"
}
run_tree() {
  local dir=$1; shift
  local target=$1; shift
  local labels=$1; shift
  timed "configure $dir" cmake -S . -B "$dir" -G Ninja "$@" >/dev/null || { failed+=("$dir: configure"); return; }
  timed "build $dir" cmake --build "$dir" -j"$jobs" --target "$target" || { failed+=("$dir: build"); return; }
  local args=(--output-on-failure -j"$jobs" --test-dir "$dir")
  [ -n "$labels" ] && args+=(-L "$labels")
  timed "test $dir" run_ctest "$dir/ctest-output.log" "${args[@]}" || failed+=("$dir: tests")
}

run_tree build all "" -DZV_BUILD_BENCH=OFF
run_tree build-asan all "" -DZV_SANITIZE="address;undefined" -DZV_BUILD_VIEWER=OFF -DZV_BUILD_BENCH=OFF
run_tree build-tsan concurrency_tests concurrency -DZV_SANITIZE=thread -DZV_BUILD_VIEWER=OFF -DZV_BUILD_BENCH=OFF
if [ -n "$(find Fuzz -name CMakeLists.txt 2>/dev/null)" ]; then
  CC=clang CXX=clang++ run_tree build-fuzz fuzzers fuzz -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF \
    -DZV_BUILD_VIEWER=OFF -DZV_BUILD_BENCH=OFF -DZV_SANITIZE="address;undefined;fuzzer-no-link"
else
  failed+=("build-fuzz: no fuzz harness found under Fuzz/")
fi

step "done"
echo "step                       time  result"
printf '%s\n' "${times[@]}"
echo "compiler cache: $(ccache -s 2>/dev/null | grep -E '^ *(Hits|Misses):' | tr -s ' ' | paste -sd ';')"
echo "total: $(( $(date +%s) - start ))s"
if [ "${#failed[@]}" -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all trees passed"
