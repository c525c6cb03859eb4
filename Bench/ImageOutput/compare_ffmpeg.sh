#!/bin/sh
# Records the same 240 frames of 1920 x 1080 Mono8 with ffmpeg's MJPEG encoder and with our recorder.
# Prints ffmpeg's frames per second, then runs the recording benchmark with frames offered at twice that rate.
# Usage: compare_ffmpeg.sh BUILD_DIR
set -eu
bench="$1/Bench/ImageOutput/imageoutput_recording_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench" --dump-frames="$tmp/frames.gray"
frames=240
best=0
for run in 1 2 3; do
  start=$(date +%s.%N)
  ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 1920x1080 -i - -c:v mjpeg "$tmp/ffmpeg.avi" < "$tmp/frames.gray"
  end=$(date +%s.%N)
  fps=$(awk -v n="$frames" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", n / (b - a) }')
  echo "ffmpeg run $run: $fps frames/s"
  best=$(awk -v x="$fps" -v y="$best" 'BEGIN { print (x > y) ? x : y }')
done
# CPU time of all children so far (the three ffmpeg runs): second line of "times", user and system.
times > "$tmp/times" # not in a subshell: that one would have no children
cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } print s }' "$tmp/times")
awk -v c="$cpu" -v n="$frames" 'BEGIN { printf "ffmpeg CPU: %.2f ms per frame\n", 1000 * c / (3 * n) }'
target=$(awk -v x="$best" 'BEGIN { printf "%.1f", 2 * x }')
echo "ffmpeg best: $best frames/s; offering frames to our recorder at $target frames/s"
cd "$tmp"
ZV_BENCH_PACED_FPS="$target" "$bench"
