#!/usr/bin/env bash
# Sets up the machine, builds every tree and runs every test:
#   build/       normal build: unit, net (root), viewer and slow tests; benchmarks are built, not run
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite
#   build-tsan/  ThreadSanitizer: the concurrency tests
#   build-fuzz/  clang + libFuzzer: a short run of every harness
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=5G
jobs=$(nproc)
failed=()
start=$(date +%s)

step() { echo; echo "=== $* ($(( $(date +%s) - start ))s)"; }
run_tree() {
  local dir=$1; shift
  local target=$1; shift
  local labels=$1; shift
  step "configure $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null || { failed+=("$dir: configure"); return; }
  step "build $dir"
  cmake --build "$dir" -j"$jobs" --target "$target" || { failed+=("$dir: build"); return; }
  step "test $dir"
  local args=(--output-on-failure -j"$jobs" --test-dir "$dir")
  [ -n "$labels" ] && args+=(-L "$labels")
  ctest "${args[@]}" || failed+=("$dir: tests")
}

run_tree build all "" -DZV_BUILD_BENCH=ON
run_tree build-asan all "" -DZV_SANITIZE="address;undefined" -DZV_BUILD_VIEWER=OFF
run_tree build-tsan concurrency_tests concurrency -DZV_SANITIZE=thread -DZV_BUILD_VIEWER=OFF
if [ -n "$(find Fuzz -name CMakeLists.txt 2>/dev/null)" ]; then
  CC=clang CXX=clang++ run_tree build-fuzz fuzzers fuzz -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF \
    -DZV_BUILD_VIEWER=OFF -DZV_SANITIZE="address;undefined;fuzzer-no-link"
fi

step "done"
if [ "${#failed[@]}" -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all trees passed"
