#!/usr/bin/env bash
# Sets up the machine, builds the library, the command-line tool and the camera simulator, then runs the main job:
# inside the network test bench (private network namespaces; without root a user namespace, so this machine's own
# network never sees a broadcast) one simulated camera starts, `zvcam list` finds it, `zvcam features` prints its
# feature tree with the values read from the camera, `zvcam grab` takes 30 frames and saves them as PNG images and
# `zvcam record` records 60 frames into a Motion-JPEG AVI file. The files go to build/demo-output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target zvcam zvcamsim
cd build # the library writes its log folder into the working directory
bench=(bash "$root/scripts/netbench.sh" --sim "$root/build/Apps/zvcamsim/zvcamsim")
if [ "$(id -u)" -ne 0 ]; then bench+=(--rootless); fi
zvcam="$root/build/Apps/zvcam/zvcam"
out="$root/build/demo-output"
rm -rf "$out"
# The camera commands run in the bench; the program and the output folder come in as arguments.
exec "${bench[@]}" -- sh -c '
  zvcam=$1 out=$2
  "$zvcam" list && echo &&
  "$zvcam" features --device SIM0001 && echo &&
  "$zvcam" grab --device SIM0001 -n 30 --save "$out" --format png && echo &&
  "$zvcam" record "$out/demo.avi" --device SIM0001 -n 60 && echo &&
  echo "demo output in $out: $(ls "$out" | grep -c "\.png\$") PNG images (frame_00001.png ...) and demo.avi"
' demo "$zvcam" "$out"
