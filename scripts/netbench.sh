#!/usr/bin/env bash
# Network test bench: builds a private GigE Vision network out of network namespaces, starts simulated cameras on
# it, runs one command in the host namespace and tears everything down again, also after a failure or a signal.
#
#   scripts/netbench.sh [options] -- <command> [args...]
#
#   --cameras N        simulated cameras (1..50) [1]
#   --adapters 1|2     host adapters on the camera network [1]
#   --shared-ns        all cameras in one namespace (one simulator process) instead of one namespace each
#   --sim PATH         simulator binary [$ZV_SIM or build*/Apps/zvcamsim/zvcamsim]
#   --sim-args "ARGS"  extra simulator arguments, split on white space
#   --aravis           also start arv-fake-gv-camera-0.8 (Debian aravis-tools) as a third-party peer
#   --aravis-lost N    the aravis camera drops N of every 1000 stream packets (it offers no resend) [0]
#   --mtu N            MTU of every bench link (adapters, switch, cameras) [1500]; 9000 for jumbo packets
#   --rootless         without root: run the bench inside a user + network namespace (unshare)
#   --cleanup          only remove namespaces left behind by bench runs that no longer exist
#
# Layout (all addresses link-local, 169.254.0.0/16, nothing touches the machine's own interfaces):
#   <prefix>-h    host namespace: adapters zv0 (169.254.1.1) and zv1 (169.254.1.2); the command runs here
#   <prefix>-sw   switch namespace: bridge br0 joining every adapter and camera link
#   <prefix>-cK   camera K at 169.254.10.K (link eth0), simulator control channel on 169.254.10.K:5000
#   <prefix>-arv  aravis fake camera at 169.254.20.1
#   --shared-ns puts every camera address on the one link eth0 of <prefix>-c (control channel 169.254.10.1:5000).
# The command gets ZV_NETBENCH_PREFIX, ZV_NETBENCH_ADAPTERS, ZV_NETBENCH_CAMERAS, ZV_NETBENCH_CONTROL (address:port
# list), ZV_NETBENCH_ARAVIS (address or empty), ZV_NETBENCH_LOGS (simulator logs), ZV_NETBENCH_SIM_PIDS,
# ZV_NETBENCH_SWITCH_NS, ZV_NETBENCH_MTU and ZV_NETBENCH_LAYOUT (shared or separate). A pulled cable:
# scripts/netbench/link.sh down K (or `ip -n "$ZV_NETBENCH_SWITCH_NS" link set cK down`; the aravis camera's link is c99, adapter N's is hN).
# Stopping a run with SIGKILL leaves namespaces behind; the next run (or --cleanup) removes them.
#
# Exit status: the command's, 77 when the bench cannot run here (no root, no namespaces), 2 for bad usage.
set -uo pipefail

readonly SKIP=77
readonly NS_PREFIX_BASE=zvnb
readonly CONTROL_PORT=5000

cameras=1
adapters=1
shared=0
sim="${ZV_SIM:-}"
sim_args=""
aravis=0
aravis_lost=0
mtu=1500
rootless=0
cleanup_only=0
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 2; }

while [ $# -gt 0 ]; do
  case "$1" in
    --cameras) cameras=$2; shift 2 ;;
    --adapters) adapters=$2; shift 2 ;;
    --shared-ns) shared=1; shift ;;
    --sim) sim=$2; shift 2 ;;
    --sim-args) sim_args=$2; shift 2 ;;
    --aravis) aravis=1; shift ;;
    --aravis-lost) aravis_lost=$2; shift 2 ;;
    --mtu) mtu=$2; shift 2 ;;
    --rootless) rootless=1; shift ;;
    --cleanup) cleanup_only=1; shift ;;
    --) shift; break ;;
    -h|--help) usage ;;
    *) echo "netbench: unknown option $1" >&2; usage ;;
  esac
done

case "$cameras" in ''|*[!0-9]*) echo "netbench: --cameras must be a number" >&2; exit 2 ;; esac
if [ "$cameras" -lt 1 ] || [ "$cameras" -gt 50 ]; then echo "netbench: 1 to 50 cameras" >&2; exit 2; fi
case "$aravis_lost" in ''|*[!0-9]*) echo "netbench: --aravis-lost must be a number" >&2; exit 2 ;; esac
case "$mtu" in ''|*[!0-9]*) echo "netbench: --mtu must be a number" >&2; exit 2 ;; esac
if [ "$mtu" -lt 576 ] || [ "$mtu" -gt 16000 ]; then echo "netbench: --mtu 576 to 16000" >&2; exit 2; fi
if [ "$adapters" != 1 ] && [ "$adapters" != 2 ]; then echo "netbench: 1 or 2 adapters" >&2; exit 2; fi
if [ "$cleanup_only" = 0 ] && [ $# -eq 0 ]; then echo "netbench: no command given" >&2; usage; fi

# Without root: skip, or re-run inside a user + network + mount namespace where we are root of our own network.
if [ "$(id -u)" -ne 0 ]; then
  if [ "$rootless" = 1 ] && [ -z "${ZV_NETBENCH_INSIDE_USERNS:-}" ]; then
    exec unshare --user --map-root-user --net --mount --fork \
      env ZV_NETBENCH_INSIDE_USERNS=1 bash "$0" --cameras "$cameras" --adapters "$adapters" \
      $( [ "$shared" = 1 ] && echo --shared-ns ) $( [ "$aravis" = 1 ] && echo --aravis ) --aravis-lost "$aravis_lost" \
      --mtu "$mtu" ${sim:+--sim "$sim"} --sim-args "$sim_args" -- "$@"
  fi
  echo "netbench: needs root (or --rootless); skipping" >&2
  exit $SKIP
fi
if [ -n "${ZV_NETBENCH_INSIDE_USERNS:-}" ]; then
  # Named namespaces need a writable /run/netns; give this private mount namespace its own /run.
  mount -t tmpfs zvnetbench /run || { echo "netbench: cannot mount a private /run" >&2; exit $SKIP; }
  ip link set lo up
fi
command -v ip >/dev/null || { echo "netbench: iproute2 missing" >&2; exit $SKIP; }

# Removes namespaces of earlier runs whose bench process is gone (e.g. killed with SIGKILL).
cleanup_stale() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^${NS_PREFIX_BASE}[0-9]*x" || true); do
    pid=${ns#"$NS_PREFIX_BASE"}; pid=${pid%%x*}
    if ! kill -0 "$pid" 2>/dev/null; then
      for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
      ip netns del "$ns" 2>/dev/null && echo "netbench: removed stale namespace $ns" >&2
    fi
  done
}
cleanup_stale
[ "$cleanup_only" = 1 ] && exit 0

if [ -z "$sim" ]; then
  # The most recently built simulator of any build tree.
  sim=$(ls -t "$root"/build*/Apps/zvcamsim/zvcamsim 2>/dev/null | head -n 1)
fi
[ -x "$sim" ] || { echo "netbench: simulator not found (build zvcamsim or pass --sim)" >&2; exit 2; }
if [ "$aravis" = 1 ] && ! command -v arv-fake-gv-camera-0.8 >/dev/null; then
  echo "netbench: arv-fake-gv-camera-0.8 not installed (aravis-tools); skipping" >&2; exit $SKIP
fi

prefix="${NS_PREFIX_BASE}$$x$RANDOM"
host_ns="$prefix-h"
switch_ns="$prefix-sw"
logs=$(mktemp -d /tmp/zvnetbench.XXXXXX)
namespaces=()
pids=()
sim_pids=()
command_pid=""

teardown() {
  local final=$? p ns sim_status
  trap - EXIT INT TERM HUP
  [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    local alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.2
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  # A simulator that ended badly (crash, sanitizer report) fails an otherwise passing run.
  for p in "${sim_pids[@]}"; do
    wait "$p" 2>/dev/null; sim_status=$?
    if [ "$sim_status" -ne 0 ] && [ "$final" -eq 0 ]; then
      echo "netbench: simulator $p exited with status $sim_status" >&2
      bench_failed=1; final=1
    fi
  done
  for ns in "${namespaces[@]}"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  wait 2>/dev/null
  if [ "${ZV_NETBENCH_KEEP_LOGS:-0}" = 1 ] || [ "${bench_failed:-0}" = 1 ]; then
    echo "netbench: simulator logs in $logs" >&2
  else
    rm -rf "$logs"
  fi
  exit "$final"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() { echo "netbench: $*" >&2; bench_failed=1; exit $SKIP; }

add_ns() {
  ip netns add "$1" || fail "cannot create namespace $1"
  namespaces+=("$1")
  ip -n "$1" link set lo up
}

add_ns "$host_ns"
add_ns "$switch_ns"
ip netns exec "$host_ns" sysctl -qw net.ipv4.conf.all.arp_ignore=1 2>/dev/null || true
ip -n "$switch_ns" link add br0 mtu "$mtu" type bridge || fail "no bridge support"
ip -n "$switch_ns" link set br0 up

adapter_ips=()
for ((a = 0; a < adapters; a++)); do
  ip -n "$host_ns" link add "zv$a" mtu "$mtu" type veth peer name "h$a" mtu "$mtu" netns "$switch_ns" ||
    fail "no veth support"
  ip -n "$switch_ns" link set "h$a" master br0 up
  ip -n "$host_ns" addr add "169.254.1.$((a + 1))/16" dev "zv$a"
  ip -n "$host_ns" link set "zv$a" up
  adapter_ips+=("169.254.1.$((a + 1))")
done

# A camera namespace with one link into the switch.
add_camera_ns() {  # name link-index address...
  local ns=$1 idx=$2; shift 2
  add_ns "$ns"
  # FORCEIP adds the new address before it removes the old one; the new one must survive that removal.
  ip netns exec "$ns" sysctl -qw net.ipv4.conf.default.promote_secondaries=1 net.ipv4.conf.all.promote_secondaries=1
  ip -n "$ns" link add eth0 mtu "$mtu" type veth peer name "c$idx" mtu "$mtu" netns "$switch_ns" ||
    fail "no veth support"
  ip -n "$switch_ns" link set "c$idx" master br0 up
  local addr
  for addr in "$@"; do ip -n "$ns" addr add "$addr/16" dev eth0; done
  ip -n "$ns" link set eth0 up
}

start_sim() {  # namespace log-name args...
  local ns=$1 log=$2; shift 2
  # shellcheck disable=SC2086
  ip netns exec "$ns" "$sim" --netdev eth0 --control-port $CONTROL_PORT "$@" $sim_args >"$logs/$log.log" 2>&1 &
  pids+=($!)
  sim_pids+=($!)
}

camera_ips=()
control=()
if [ "$shared" = 1 ]; then
  all=()
  for ((k = 1; k <= cameras; k++)); do all+=("169.254.10.$k"); camera_ips+=("169.254.10.$k"); done
  add_camera_ns "$prefix-c" 1 "${all[@]}"
  start_sim "$prefix-c" cameras --cameras "$cameras" --ip 169.254.10.1 --control-address 169.254.10.1
  control+=("169.254.10.1:$CONTROL_PORT")
else
  for ((k = 1; k <= cameras; k++)); do
    add_camera_ns "$prefix-c$k" "$k" "169.254.10.$k"
    start_sim "$prefix-c$k" "camera$k" --ip "169.254.10.$k" --control-address "169.254.10.$k" \
      --serial "SIM$(printf %04d "$k")" --mac "02:5a:56:00:00:$(printf %02x "$k")"
    camera_ips+=("169.254.10.$k")
    control+=("169.254.10.$k:$CONTROL_PORT")
  done
fi

aravis_ip=""
if [ "$aravis" = 1 ]; then
  add_camera_ns "$prefix-arv" 99 169.254.20.1
  ip netns exec "$prefix-arv" arv-fake-gv-camera-0.8 -i 169.254.20.1 -r "$aravis_lost" >"$logs/aravis.log" 2>&1 &
  pids+=($!)
  aravis_ip=169.254.20.1
fi

# Wait (bounded) until every simulator reports that its cameras answer.
ready=0
for _ in $(seq 1 100); do
  ready=1
  for f in "$logs"/camera*.log "$logs"/cameras.log; do
    [ -e "$f" ] || continue
    grep -q "ready" "$f" || ready=0
  done
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || ready=2; done
  [ "$ready" != 0 ] && break
  sleep 0.05
done
if [ "$ready" != 1 ]; then
  cat "$logs"/*.log >&2
  bench_failed=1
  echo "netbench: simulators did not come up" >&2
  exit 1
fi
[ "$aravis" = 1 ] && sleep 0.3  # the fake camera has no readiness report; give it a moment

export ZV_NETBENCH_PREFIX="$prefix"
export ZV_NETBENCH_ADAPTERS="${adapter_ips[*]}"
export ZV_NETBENCH_CAMERAS="${camera_ips[*]}"
export ZV_NETBENCH_CONTROL="${control[*]}"
export ZV_NETBENCH_ARAVIS="$aravis_ip"
export ZV_NETBENCH_LOGS="$logs"
export ZV_NETBENCH_SIM_PIDS="${sim_pids[*]}"
export ZV_NETBENCH_SWITCH_NS="$switch_ns"
export ZV_NETBENCH_MTU="$mtu"
export ZV_NETBENCH_LAYOUT=$([ "$shared" = 1 ] && echo shared || echo separate)
ip netns exec "$host_ns" "$@" &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
[ "$status" -ne 0 ] && bench_failed=1
exit "$status"
