#!/usr/bin/env bash
# Sets up the machine, builds the library, the command-line tool and the camera simulator, then runs the main job:
# inside the network test bench (private network namespaces; without root a user namespace, so this machine's own
# network never sees a broadcast) one simulated camera starts, `zvcam list` finds it and `zvcam features` prints
# its feature tree with the values read from the camera.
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
exec "${bench[@]}" -- sh -c "'$zvcam' list && echo && '$zvcam' features --device SIM0001"
