#!/usr/bin/env bash
# Inside a bench command: takes a camera's link down or up, like pulling and plugging its cable.
# Usage: scripts/netbench/link.sh down|up CAMERA   (CAMERA: 1..50, or "aravis")
set -euo pipefail
state=$1
camera=$2
[ -n "${ZV_NETBENCH_SWITCH_NS:-}" ] || { echo "link.sh: run inside scripts/netbench.sh" >&2; exit 2; }
case "$state" in up|down) ;; *) echo "link.sh: down or up" >&2; exit 2 ;; esac
[ "$camera" = aravis ] && camera=99
exec ip -n "$ZV_NETBENCH_SWITCH_NS" link set "c$camera" "$state"
