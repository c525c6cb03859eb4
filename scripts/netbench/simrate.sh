#!/usr/bin/env bash
# Measures the simulator's sustained streaming rate (1280x1024 Mono8, 1500-byte packets at 30, 90 and 120 frames
# per second) in the network bench. Usage: scripts/netbench/simrate.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
exec "$root/scripts/netbench.sh" --sim "$build/Apps/zvcamsim/zvcamsim" --sim-args "--rate-mbps 1000" -- \
  "$build/Bench/Sim/sim_stream_rate_bench" --benchmark_counters_tabular=true
