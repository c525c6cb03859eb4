#!/usr/bin/env bash
# Checks that the network bench leaves nothing behind when it is stopped by a signal in the middle of a run:
# no namespace of its prefix and no simulator process. Exit 77 where the bench cannot run.
# Usage: scripts/netbench/selftest.sh SIMULATOR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sim=$1
marker=$(mktemp)
trap 'rm -f "$marker"' EXIT
"$root/scripts/netbench.sh" --sim "$sim" --cameras 3 -- sh -c "echo \$ZV_NETBENCH_PREFIX > $marker; sleep 60" &
bench=$!
for _ in $(seq 1 100); do [ -s "$marker" ] && break; kill -0 "$bench" 2>/dev/null || break; sleep 0.1; done
if ! [ -s "$marker" ]; then
  wait "$bench"; rc=$?
  [ "$rc" = 77 ] && exit 77
  echo "selftest: bench did not start (status $rc)" >&2; exit 1
fi
prefix=$(cat "$marker")
[ "$(ip netns list | grep -c "^$prefix-")" -ge 5 ] || { echo "selftest: expected 5 namespaces of $prefix" >&2; exit 1; }
kill -TERM "$bench"
wait "$bench"
left=$(ip netns list | grep -c "^$prefix-")
if [ "$left" -ne 0 ]; then echo "selftest: $left namespaces of $prefix left behind" >&2; exit 1; fi
if pgrep -f "$sim --netdev" >/dev/null && \
   for p in $(pgrep -f "$sim --netdev"); do ip netns identify "$p"; done | grep -q "^$prefix-"; then
  echo "selftest: simulator of $prefix still running" >&2; exit 1
fi
echo "selftest: $prefix torn down"
