#!/usr/bin/env bash
# zvcamsrc next to `zvcam grab` on the same stream of the simulated camera (1280x1024 Mono8, 30 frames per second):
# CPU per frame of each process (user + system, the library's receive thread included), as the difference of a
# short and a long run so that start-up costs cancel out; then the element's own latency (gst_latency_bench).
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

# CPU seconds of a command's process tree.
cpu() {
  /usr/bin/python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' "$@"
}
# Microseconds of CPU per frame: cpu(long run) - cpu(short run) over the frames between.
per_frame() { # per_frame NAME COMMAND... (the command takes the frame count as its last argument, after a ':')
  local name=$1; shift
  local short=30
  local a b
  a=$(cpu "${@/@N@/$short}")
  b=$(cpu "${@/@N@/$frames}")
  /usr/bin/python3 -c "import sys; print(f'{sys.argv[1]:<52} {(float(sys.argv[3]) - float(sys.argv[2])) / ($frames - $short) * 1e6:8.1f} us/frame')" \
    "$name" "$a" "$b"
}

echo "CPU per frame, $frames frames, 1280x1024 Mono8 (difference of a 30-frame and a $frames-frame run):"
per_frame "zvcam grab" "$build/Apps/zvcam/zvcam" grab -n @N@
per_frame "zvcamsrc ! fakesink enable-last-sample=false" \
  gst-launch-1.0 zvcamsrc num-buffers=@N@ ! fakesink enable-last-sample=false
per_frame "zvcamsrc ! fakesink (keeps the last buffer)" gst-launch-1.0 zvcamsrc num-buffers=@N@ ! fakesink
per_frame "zvcamsrc zero-copy-frames=0 ! fakesink" \
  gst-launch-1.0 zvcamsrc zero-copy-frames=0 num-buffers=@N@ ! fakesink enable-last-sample=false
"$build/Bench/Gst/gst_latency_bench" "$frames"
