#!/usr/bin/env bash
# Sets up the machine, builds the library and runs the example. Discovery broadcasts on every adapter it sees, so
# the example runs inside a private network namespace (user + network namespace: no root needed) and never touches
# this machine's own network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target zvexample
cd build
exec unshare --user --map-root-user --net sh -c 'ip link set lo up 2>/dev/null; exec ./Apps/zvexample/zvexample'
