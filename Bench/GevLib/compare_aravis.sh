#!/usr/bin/env bash
# GigE receivers side by side on the same simulated camera (1280x1024 Mono8), each configuration in one network
# bench run: our receiver (`zvcam grab` through the C interface) and aravis-tools' arv-camera-test-0.8 with its
# socket receiver (-a --no-packet-socket) and with its packet-socket receiver, interleaved and repeated, at 1 Gb/s
# equivalent with 1500 and 9000-byte packets and flat out. Then our receiver's saturation point (the highest packet
# rate with no loss, gev_stream_e2e at rising simulator rates) next to the in-process packet processor's figure
# (gev_stream_bench). The machine may be shared and noisy: compare the ratios of one run, not absolute figures.
#
#   Bench/GevLib/compare_aravis.sh [BUILD_DIR] [--seconds S] [--repeat N] [--quick]
#
# Per receiver and run: frames received, frames lost on the way (gaps the simulator did not skip itself, and frames
# with lost packets), CPU seconds of the receiving process (user + system, start and connect included), gigabits of
# pixels received and CPU seconds per gigabit. The simulator's own skipped frames and CPU share are printed apart: a
# simulator near 100 % of a core is the limit of a flat-out run, not the receiver. Needs root (the bench); bounded:
# every receiver run ends after S seconds (default 6) plus a fixed start allowance.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--inside" ]; then
  build=""
  seconds=6
  repeat=2
  quick=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --seconds) seconds=$2; shift 2 ;;
      --repeat) repeat=$2; shift 2 ;;
      --quick) quick=1; shift ;;
      -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
      *) build=$1; shift ;;
    esac
  done
  [ -n "$build" ] || build=$(ls -td "$root"/build*/ 2>/dev/null | head -n 1)
  build=$(cd "$build" && pwd)
  for f in Apps/zvcamsim/zvcamsim Bench/GevLib/gev_stream_e2e; do
    [ -x "$build/$f" ] || { echo "compare_aravis: $build/$f missing (build zvcam, zvcamsim, gev_stream_e2e)" >&2; exit 2; }
  done
  command -v arv-camera-test-0.8 >/dev/null || { echo "compare_aravis: arv-camera-test-0.8 missing (aravis-tools)" >&2; exit 77; }
  geometry="--width 1280 --height 1024 --pixel-format Mono8"
  # name, bench MTU, packet size, simulator arguments
  configs=(
    "1G-1500 1500 1500 --fps 90 --rate-mbps 1000"
    "1G-9000 9000 9000 --fps 90 --rate-mbps 1000"
    "max-9000 9000 9000 --fps 1000 --rate-mbps 100000"
  )
  [ "$quick" = 1 ] || configs+=("max-1500 1500 1500 --fps 1000 --rate-mbps 100000")
  for c in "${configs[@]}"; do
    read -r name mtu psize simargs <<<"$c"
    fps=$(sed -n 's/.*--fps \([0-9]*\).*/\1/p' <<<"$simargs")
    echo "== $name: packets of $psize bytes, simulator $simargs"
    "$root/scripts/netbench.sh" --mtu "$mtu" --sim "$build/Apps/zvcamsim/zvcamsim" --sim-args "$geometry $simargs" -- \
      "$0" --inside "$build" "$name" "$psize" "$seconds" "$repeat" "$fps"
  done
  echo "== saturation point of our receiver (gev_stream_e2e, 1500-byte packets, no loss)"
  best=0
  for rate in 1000 2000 3000 4000 6000 8000 100000; do
    fps=$((rate / 9)); [ "$fps" -gt 1000 ] && fps=1000
    line=$("$root/scripts/netbench.sh" --sim "$build/Apps/zvcamsim/zvcamsim" \
      --sim-args "$geometry --fps $fps --rate-mbps $rate" -- "$build/Bench/GevLib/gev_stream_e2e" 4 2>&1 | tail -n 1)
    echo "  simulator at $rate Mb/s: $line"
    pps=$(sed -n 's/.* \([0-9]*\) packets\/s.*/\1/p' <<<"$line")
    lost=$(sed -n 's/.*lost on the way \([0-9]*\)), incomplete frames \([0-9]*\).*/\1 \2/p' <<<"$line")
    if [ "$lost" = "0 0" ] && [ -n "$pps" ] && [ "$pps" -gt "$best" ]; then best=$pps; fi
  done
  echo "  highest packet rate with no loss: $best packets/s"
  if [ -x "$build/Bench/GevLib/gev_stream_bench" ]; then
    echo "== in-process packet processor (gev_stream_bench)"
    "$build/Bench/GevLib/gev_stream_bench" --benchmark_filter='Process' --benchmark_min_time=0.2 2>/dev/null |
      grep -E 'items_per_second|Process' | head -n 8
  fi
  exit 0
fi

# ---- inside the bench ----
shift
build=$1 name=$2 psize=$3 seconds=$4 repeat=$5 fps=${6:-90}
zvcam_frames=$((fps * seconds))
camera=${ZV_NETBENCH_CAMERAS%% *}
control=${ZV_NETBENCH_CONTROL%% *}
sim_pid=${ZV_NETBENCH_SIM_PIDS%% *}
payload=$((1280 * 1024))
tmp=$(mktemp -d /tmp/zvcompare.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

simfield() { "$root/scripts/netbench/simctl.py" "$control" 0 status | tr ' ' '\n' | sed -n "s/^$1=//p"; }
cpu_of() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
ticks=$(getconf CLK_TCK)

run_receiver() {  # kind
  local kind=$1 status frames lost cpu skipped0 skipped1 frames0 frames1 simcpu0 simcpu1
  # The previous receiver's control of the camera must have ended (heartbeat time-out at worst).
  for _ in $(seq 1 50); do [ "$(simfield ccp)" = 0 ] && break; sleep 0.1; done
  skipped0=$(simfield skipped); frames0=$(simfield frames); simcpu0=$(cpu_of "$sim_pid")
  case "$kind" in
    zvcam)
      # A frame count for the planned time; the time-out bounds a run whose simulator falls behind.
      ( cd "$tmp" && /usr/bin/time -f "%U %S" -o "$tmp/time" timeout -s INT $((seconds * 3)) \
          "$build/Apps/zvcam/zvcam" grab -n "$zvcam_frames" --json --device "$camera" >"$tmp/out" 2>"$tmp/err" ) ;;
    gev-e2e)
      /usr/bin/time -f "%U %S" -o "$tmp/time" timeout -s KILL $((seconds + 20)) \
        "$build/Bench/GevLib/gev_stream_e2e" "$seconds" --packet-size "$psize" >"$tmp/out" 2>"$tmp/err" ;;
    aravis-socket)
      /usr/bin/time -f "%U %S" -o "$tmp/time" timeout -s KILL $((seconds + 20)) arv-camera-test-0.8 -n "$camera" \
        -a --no-packet-socket -i "$psize" -j never --duration="$seconds" >"$tmp/out" 2>"$tmp/err" ;;
    aravis-packet)
      /usr/bin/time -f "%U %S" -o "$tmp/time" timeout -s KILL $((seconds + 20)) arv-camera-test-0.8 -n "$camera" \
        -a -i "$psize" -j never --duration="$seconds" >"$tmp/out" 2>"$tmp/err" ;;
  esac
  skipped1=$(simfield skipped); frames1=$(simfield frames); simcpu1=$(cpu_of "$sim_pid")
  cpu=$(awk '{ print $1 + $2 }' "$tmp/time" 2>/dev/null | tail -n 1)
  local simskipped=$((skipped1 - skipped0)) simframes=$((frames1 - frames0))
  if [ "$kind" = gev-e2e ]; then
    frames=$(sed -n 's/^frames \([0-9]*\) .*/\1/p' "$tmp/out" | tail -n 1)
    lost=$(sed -n 's/.*lost on the way \([0-9]*\)), incomplete frames \([0-9]*\).*/\1 \2/p' "$tmp/out" | awk '{ print $1 + $2 }')
  elif [ "$kind" = zvcam ]; then
    frames=$(sed -n 's/.*"frames": *\([0-9]*\).*/\1/p' "$tmp/out" | head -n 1)
    local gaps lostpk
    gaps=$(sed -n 's/.*"framesSkipped": *\([0-9]*\).*/\1/p' "$tmp/out" | head -n 1)
    lostpk=$(sed -n 's/.*"lostPackets": *\([0-9]*\).*/\1/p' "$tmp/out" | head -n 1)
    if [ -z "$frames" ]; then
      # No summary (run cut short): the last progress line, up to half a second old (counts against us).
      frames=$(sed -n 's/.*grab: \([0-9]*\)\/[0-9]* frames.*/\1/p' "$tmp/err" | tail -n 1)
      lostpk=$(sed -n 's/.*lost packets \([0-9]*\).*/\1/p' "$tmp/err" | tail -n 1)
    fi
    lost=$(( ${gaps:-0} > simskipped ? ${gaps:-0} - simskipped : 0 ))
    [ "${lostpk:-0}" -gt 0 ] && lost="$lost (+lost packets ${lostpk})"
  else
    frames=$(sed -n 's/^ *n_completed_buffers *= *\([0-9]*\).*/\1/p' "$tmp/out" | tail -n 1)
    local failures underruns missing
    failures=$(sed -n 's/^ *n_failures *= *\([0-9]*\).*/\1/p' "$tmp/out" | tail -n 1)
    underruns=$(sed -n 's/^ *n_underruns *= *\([0-9]*\).*/\1/p' "$tmp/out" | tail -n 1)
    missing=$(sed -n 's/^ *n_missing_frames *= *\([0-9]*\).*/\1/p' "$tmp/out" | tail -n 1)
    missing=${missing:-0}
    lost=$(( (missing > simskipped ? missing - simskipped : 0) + ${failures:-0} + ${underruns:-0} ))
  fi
  frames=${frames:-0}
  awk -v k="$kind" -v f="$frames" -v l="$lost" -v c="${cpu:-0}" -v p="$payload" -v sf="$simframes" -v ss="$simskipped" \
      -v sc="$(( simcpu1 - simcpu0 ))" -v t="$ticks" -v s="$seconds" 'BEGIN {
    gb = f * p * 8 / 1e9
    printf "  %-14s frames %6d  lost %-6s  CPU %6.2f s  %6.2f Gb  %7.3f CPU s/Gb   (simulator: sent %d, skipped %d, CPU %3.0f %%)\n",
      k, f, l, c, gb, (gb > 0 ? c / gb : 0), sf, ss, 100 * sc / t / s }' | tee -a "$tmp/results"
}

# zvcam grab is our receiver as an application sees it; gev_stream_e2e is the host library alone (no frame pool).
kinds="gev-e2e aravis-socket aravis-packet"
[ -x "$build/Apps/zvcam/zvcam" ] && kinds="zvcam $kinds"
echo "  bench MTU ${ZV_NETBENCH_MTU:-1500}, packet size $psize, $seconds s per run, $repeat rounds"
for ((r = 1; r <= repeat; r++)); do
  for kind in $kinds; do
    run_receiver "$kind"
  done
done
# Ratio of our CPU per gigabit to the best aravis method (medians over the rounds), from this run only.
awk '{ for (i = 1; i <= NF; ++i) if ($i == "CPU" && $(i+1) == "s/Gb") v = $(i-1); if ($3 > 0) print $1, v }' "$tmp/results" |
  sort -k1,1 -k2,2n | awk '
    { vals[$1] = vals[$1] " " $2; n[$1]++ }
    END {
      for (k in vals) { split(substr(vals[k], 2), a, " "); m[k] = a[int((n[k] + 1) / 2)] }
      best = ""; for (k in m) if (k ~ /^aravis/ && (best == "" || m[k] < m[best])) best = k
      if (best == "") exit
      for (k in m) if (k !~ /^aravis/)
        printf "  median CPU s/Gb: %s %.3f, best aravis method %s %.3f, ratio %.2f\n", k, m[k], best, m[best], m[k] / m[best]
    }'
