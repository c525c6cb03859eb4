#!/usr/bin/env bash
# zvcamsrc next to `zvcam grab` on the same stream of the simulated camera (1280x1024 Mono8, 30 frames per second):
# CPU per frame of each process (user + system, the library's receive thread included), as the difference of a
# short and a long run so that start-up costs cancel out, with and without the zero-copy path; then the element's
# own latency (gst_latency_bench).
#   Bench/Gst/gst_bench.sh [BUILD_DIR] [FRAMES]      (a tree configured with -DZV_BUILD_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
frames=${2:-300}
if [ -z "${ZV_NETBENCH_CAMERAS:-}" ]; then
  exec "$root/scripts/netbench.sh" --sim "$build/Apps/zvcamsim/zvcamsim" -- "$0" "$build" "$frames"
fi
export GST_PLUGIN_PATH="$build/Plugins/gstreamer"
export GST_REGISTRY="$(mktemp -d)/registry.bin"
gst-inspect-1.0 zvcamsrc >/dev/null
# The library writes its log into the working directory: a scratch one.
cd "$(dirname "$GST_REGISTRY")"

# CPU seconds of a command's process tree.
cpu() {
  /usr/bin/python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' "$@"
}
# Microseconds of CPU per frame: cpu(long run) - cpu(short run) over the frames between.
per_frame() { # per_frame COMMAND... (@N@ stands for the frame count)
  local a b
  a=$(cpu "${@/@N@/30}")
  b=$(cpu "${@/@N@/$frames}")
  /usr/bin/python3 -c "import sys; print((float(sys.argv[2]) - float(sys.argv[1])) / ($frames - 30) * 1e6)" "$a" "$b"
}

names=("zvcam grab" "zvcamsrc ! fakesink enable-last-sample=false" "zvcamsrc ! fakesink (keeps the last buffer)"
       "zvcamsrc zero-copy=false ! fakesink enable-last-sample=false")
run_variant() {
  case $1 in
    0) per_frame "$build/Apps/zvcam/zvcam" grab -n @N@ ;;
    1) per_frame gst-launch-1.0 zvcamsrc num-buffers=@N@ ! fakesink enable-last-sample=false ;;
    2) per_frame gst-launch-1.0 zvcamsrc num-buffers=@N@ ! fakesink ;;
    3) per_frame gst-launch-1.0 zvcamsrc zero-copy=false num-buffers=@N@ ! fakesink enable-last-sample=false ;;
  esac
}
# Rounds interleave the variants, so that the load of a shared machine falls on all of them alike; the median of
# the rounds is reported with the smallest and largest.
rounds=${ZV_GST_BENCH_ROUNDS:-3}
declare -A results
for r in $(seq "$rounds"); do
  for v in 0 1 2 3; do results[$v]+="$(run_variant $v) "; done
done
echo "CPU per frame of the process, 1280x1024 Mono8 at 30 frames/s, $frames-frame minus 30-frame runs, $rounds rounds:"
for v in 0 1 2 3; do
  /usr/bin/python3 -c "import statistics, sys
v = sorted(float(x) for x in sys.argv[2].split())
print(f'  {sys.argv[1]:<62} median {statistics.median(v):7.1f} us  (min {v[0]:.1f}, max {v[-1]:.1f})')" \
    "${names[$v]}" "${results[$v]}"
done
for props in "" "zero-copy=false"; do
  echo "gst_latency_bench $frames $props"
  "$build/Bench/Gst/gst_latency_bench" "$frames" $props
done
