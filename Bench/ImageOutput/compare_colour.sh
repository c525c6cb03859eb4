#!/bin/sh
# Colour and deep images next to the references, in one run on the same frames:
#   OpenCV's cvtColor (bilinear BayerRG -> RGB, YUYV -> RGB) on one thread, from Debian's python3-opencv;
#   ffmpeg's MJPEG encoder on 240 RGB frames of 1920 x 1080;
#   Pillow's 16-bit grey PNG save of a 1920 x 1200 Mono12 frame;
# then this project's colour benchmark (conversions pinned to one core with taskset when it is there).
# Usage: compare_colour.sh BUILD_DIR
set -eu
bench="$(cd "$1" && pwd)/Bench/ImageOutput/imageoutput_colour_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench" --dump="$tmp"
/usr/bin/python3 - "$tmp" <<'PY'
import sys, time, numpy as np, cv2
from PIL import Image
d = sys.argv[1]
cv2.setNumThreads(1)
def best(f, n=30):
    t = []
    for _ in range(n):
        a = time.perf_counter(); f(); t.append(time.perf_counter() - a)
    return 1000 * min(t)
bayer = np.fromfile(d + "/bayer.raw", np.uint8).reshape(1200, 1920)
yuyv = np.fromfile(d + "/yuyv.raw", np.uint8).reshape(1200, 1920, 2)
mono = np.fromfile(d + "/mono12.raw", "<u2").reshape(1200, 1920)
print("OpenCV %s, threads %d" % (cv2.__version__, cv2.getNumThreads()))
print("OpenCV demosaic BayerRG8 1920x1200 -> RGB8 (COLOR_BayerBG2RGB): %.2f ms" % best(lambda: cv2.cvtColor(bayer, cv2.COLOR_BayerBG2RGB)))
print("OpenCV YUYV 1920x1200 -> RGB8 (COLOR_YUV2RGB_YUY2): %.2f ms" % best(lambda: cv2.cvtColor(yuyv, cv2.COLOR_YUV2RGB_YUY2)))
img = Image.fromarray(mono.astype(np.uint16), "I;16")
print("Pillow 16-bit PNG save 1920x1200 (compress_level 1): %.1f ms" % best(lambda: img.save(d + "/p.png", compress_level=1), 5))
print("Pillow 16-bit PNG save 1920x1200 (default level): %.1f ms" % best(lambda: img.save(d + "/p.png"), 3))
PY
start=$(date +%s.%N)
ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 1920x1080 -i "$tmp/rgb.raw" -c:v mjpeg "$tmp/ffmpeg.avi"
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "ffmpeg mjpeg, 240 RGB frames 1920x1080: %.1f frames/s\n", 240 / (b - a) }'
cd "$tmp"
if command -v taskset >/dev/null; then
  taskset -c 0 "$bench" --benchmark_filter='Demosaic|Yuyv|EncodeJpeg|SavePng16'
else
  "$bench" --benchmark_filter='Demosaic|Yuyv|EncodeJpeg|SavePng16'
fi
"$bench" --benchmark_filter='RecordColourAvi'
