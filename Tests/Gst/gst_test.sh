#!/usr/bin/env bash
# zvcamsrc through GStreamer's own tools, from the build tree (GST_PLUGIN_PATH), beside the simulated GigE camera
# of the bench (gige) or the emulated USB3 camera (usb):
#   - gst-inspect-1.0 lists the element, its properties and its action;
#   - 30 frames through a capsfilter (format, width, height) into a file hold the camera's test pattern, frame by
#     frame: the camera followed the caps; GRAY16_LE from a deep mono format likewise;
#   - features= sets the geometry when no caps ask for one;
#   - gige: caps asking for each Bayer order or RGB set the camera's pixel format, and the frames hold its colour bars;
#   - the README's record and PNG pipelines, as written there;
#   - gige: a pulled link ends a running pipeline with an error naming the camera; with reconnect=true the
#     pipeline carries on once the link is back;
#   - the program gst_element_test (errors, state changes, software trigger) under GStreamer's leak tracer.
#   gst_test.sh gige|usb SOURCE_DIR BUILD_DIR WORK_DIR TEST_PROGRAM
set -euo pipefail
mode=$1 src=$2 build=$3 work=$4 program=$5

fail() { echo "gst_test $mode: $*" >&2; exit 1; }
expect() { grep -q -- "$2" <<<"$1" || fail "expected '$2' in: $1"; }

rm -rf "$work" && mkdir -p "$work" && cd "$work"
export GST_PLUGIN_PATH="$build/Plugins/gstreamer"
# A registry of its own: no stale cache of another tree, nothing written to the home folder.
export GST_REGISTRY="$work/registry.bin"
# The emulated camera's description comes from the source tree's folder.
[ "$mode" = usb ] && printf '{ "ZvUsb3XmlPath": "%s/ZvUsb3Xml" }\n' "$src" >ZvSdkConfig.json
launch() { timeout 120 gst-launch-1.0 -q "$@"; }

# Checks every frame of a raw file: pattern, format (gray8|gray16), width, height, frame count.
check_frames() {
  /usr/bin/python3 - "$mode" "$@" <<'EOF'
import sys
import numpy as np
mode, path, fmt, w, h, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
dtype = np.uint8 if fmt == "gray8" else np.dtype("<u2")
data = np.fromfile(path, dtype=dtype)
if data.size != w * h * n:
    sys.exit(f"{path}: {data.size} pixels, expected {n} frames of {w}x{h}")
frames = data.reshape(n, h, w)
y, x = np.mgrid[0:h, 0:w]
for i, f in enumerate(frames):
    if mode == "gige":
        # pixel (x, y) of frame k: (k + x + 7y) modulo 2^bits; pixel (0, 0) gives k.
        bits = 8 if fmt == "gray8" else 16
        k = int(f[0, 0])
        want = (k + x + 7 * y) & ((1 << bits) - 1)
    else:
        # byte b of frame k: b + 3(b >> 8) + 5(b >> 12) + 29k (mod 256); 53 is 29's inverse modulo 256.
        raw = f.view(np.uint8).reshape(-1)
        k = (int(raw[0]) * 53) & 0xFF
        b = np.arange(raw.size, dtype=np.uint64)
        want = ((b + 3 * (b >> 8) + 5 * (b >> 12) + 29 * k) & 0xFF).astype(np.uint8)
        f = raw
    bad = int(np.count_nonzero(f != want))
    if bad:
        sys.exit(f"{path}: frame {i}: {bad} pixels differ from the pattern")
print(f"{path}: {n} frames of {w}x{h} {fmt} hold the pattern")
EOF
}

# ---- the element and its properties
info=$(gst-inspect-1.0 zvcamsrc 2>&1) || fail "gst-inspect-1.0 zvcamsrc: $info"
for word in "ZvCam camera source" camera access exposure gain frame-rate trigger features packet-size \
            packet-resend reconnect lost-frames lost-packets resent-packets "software-trigger" "video/x-bayer" \
            GRAY16_LE; do
  expect "$info" "$word"
done

# ---- the README's pipelines that write files, as written there (the one that shows frames needs a display); first,
# while the camera has its default geometry
readme_pipelines=$(awk '/^### GStreamer pipelines/ { f = 1; next } f && /^##/ { exit } f && /^gst-launch-1.0/' "$src/README.md")
[ "$(grep -c . <<<"$readme_pipelines")" -ge 3 ] || fail "no GStreamer pipelines in README.md"
while IFS= read -r line; do
  case "$line" in *autovideosink*) continue ;; esac
  bash -c "timeout 120 $line" >"$work/readme.log" 2>&1 || fail "README pipeline failed: $line: $(cat "$work/readme.log")"
done <<<"$readme_pipelines"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height \
  -of csv=p=0 recording.mkv) || fail "ffprobe recording.mkv"
[ "$frames" = "1280,1024,100" ] || fail "recording.mkv: $frames (expected 1280x1024, 100 frames)"
pngs=(frame-*.png)
[ "${#pngs[@]}" = 10 ] || fail "${#pngs[@]} PNG files, expected 10"
/usr/bin/python3 - "$mode" "${pngs[@]}" <<'EOF' || fail "PNG content"
import sys
import numpy as np
from PIL import Image
mode = sys.argv[1]
for path in sys.argv[2:]:
    img = np.asarray(Image.open(path))
    if img.shape != (1024, 1280):
        sys.exit(f"{path}: shape {img.shape}")
    if mode == "gige":
        y, x = np.mgrid[0:1024, 0:1280]
        want = (int(img[0, 0]) + x + 7 * y) & 0xFF
    else:
        raw = img.reshape(-1)
        k = (int(raw[0]) * 53) & 0xFF
        b = np.arange(raw.size, dtype=np.uint64)
        want = ((b + 3 * (b >> 8) + 5 * (b >> 12) + 29 * k) & 0xFF).astype(np.uint8).reshape(img.shape)
    if np.count_nonzero(img != want):
        sys.exit(f"{path}: pixels differ from the pattern")
EOF

# ---- features= without caps: the negotiated caps follow the camera
features="PixelFormat=Mono8,Width=256,Height=128"
[ "$mode" = usb ] && features="TLParamsLocked=0,IMAGE_DATA_WIDTH=8,Width=256,Height=128"
out=$(timeout 120 gst-launch-1.0 -v zvcamsrc num-buffers=30 timeout=20000 "features=$features" ! filesink location=features.raw 2>&1) \
  || fail "features pipeline: $out"
expect "$out" "width=(int)256, height=(int)128"
check_frames features.raw gray8 256 128 30

# ---- caps set the camera: 8-bit and deep mono through a capsfilter
launch zvcamsrc num-buffers=30 timeout=20000 ! video/x-raw,format=GRAY8,width=640,height=480 ! filesink location=gray8.raw \
  || fail "GRAY8 pipeline"
check_frames gray8.raw gray8 640 480 30
if [ "$mode" = gige ]; then
  launch zvcamsrc num-buffers=30 timeout=20000 ! video/x-raw,format=GRAY16_LE,width=320,height=240 ! filesink location=gray16.raw \
    || fail "GRAY16_LE pipeline"
  check_frames gray16.raw gray16 320 240 30
else
  # The emulated camera's pixel format follows its data width register.
  launch zvcamsrc num-buffers=30 timeout=20000 features=IMAGE_DATA_WIDTH=16 ! video/x-raw,format=GRAY16_LE,width=320,height=240 ! \
    filesink location=gray16.raw || fail "GRAY16_LE pipeline"
  check_frames gray16.raw gray16 320 240 30
fi

# ---- colour: caps asking for a Bayer order or RGB set the camera's pixel format; the frames hold its colour bars
# (bar b of eight has red, green and blue each 200 or 20 by bits 2, 1 and 0 of b; a Bayer site holds its own colour)
if [ "$mode" = gige ]; then
  for caps in video/x-bayer,format=rggb video/x-bayer,format=grbg video/x-bayer,format=gbrg video/x-bayer,format=bggr \
              video/x-raw,format=RGB; do
    name=${caps##*=}
    launch zvcamsrc num-buffers=5 timeout=20000 ! "$caps,width=320,height=240" ! filesink location="$name.raw" \
      || fail "$caps pipeline"
    /usr/bin/python3 - "$name" <<'EOF' || fail "$caps: frames"
import sys
import numpy as np
name = sys.argv[1]
w, h, n = 320, 240, 5
y, x = np.mgrid[0:h, 0:w]
bar = x * 8 // w
rgb = [np.where(bar & bit, 200, 20) for bit in (4, 2, 1)]
if name == "RGB":
    want = np.stack(rgb, axis=-1).astype(np.uint8)
else:
    # the colour of each site of the 2 x 2 block, row by row: 0 red, 1 green, 2 blue
    sites = {"rggb": (0, 1, 1, 2), "grbg": (1, 0, 2, 1), "gbrg": (1, 2, 0, 1), "bggr": (2, 1, 1, 0)}[name]
    site = np.choose((y & 1) * 2 + (x & 1), sites)
    want = np.choose(site, rgb).astype(np.uint8)
data = np.fromfile(f"{name}.raw", dtype=np.uint8)
if data.size != want.size * n:
    sys.exit(f"{name}: {data.size} bytes, expected {n} frames of {want.shape}")
for i, f in enumerate(data.reshape((n,) + want.shape)):
    bad = int(np.count_nonzero(f != want))
    if bad:
        sys.exit(f"{name}: frame {i}: {bad} values differ from the colour bars")
print(f"{name}: {n} frames hold the colour bars")
EOF
  done
fi

# ---- a pulled link ends the pipeline with an error that names the camera
if [ "$mode" = gige ]; then
  pulled_link() { # pulled_link LOG [element properties...]: starts a pipeline, pulls the link once frames flow
    local log=$1; shift
    timeout 120 gst-launch-1.0 zvcamsrc "$@" ! fakesink silent=false -v >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 600); do grep -q "chain" "$log" && break; sleep 0.1; done
    grep -q "chain" "$log" || fail "no frames before the link went down: $(tail -5 "$log")"
    "$src/scripts/netbench/link.sh" down 1
  }
  pulled_link lost.log
  status=0; wait "$pid" || status=$?
  "$src/scripts/netbench/link.sh" up 1
  [ "$status" != 0 ] && [ "$status" != 124 ] || fail "pipeline status $status after the link went down"
  expect "$(cat lost.log)" "camera SIM0001 lost: ZV_E_STATE"

  # reconnect=true: the pipeline waits for the camera and carries on with its frames once the link is back.
  wait_for() { # wait_for LOG TEXT SECONDS
    for _ in $(seq $(($3 * 10))); do grep -q "$2" "$1" && return 0; sleep 0.1; done
    fail "no '$2' within $3 s: $(tail -5 "$1")"
  }
  pulled_link reconnect.log reconnect=true
  wait_for reconnect.log "camera SIM0001 lost, reconnecting" 60
  "$src/scripts/netbench/link.sh" up 1
  wait_for reconnect.log "camera SIM0001 reconnected" 60
  before=$(grep -c chain reconnect.log || true)
  for _ in $(seq 300); do [ "$(grep -c chain reconnect.log)" -gt $((before + 20)) ] && break; sleep 0.1; done
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || true
  [ "$(grep -c chain reconnect.log)" -gt $((before + 20)) ] || fail "no frames after the reconnect"
fi

# ---- errors, state changes, software trigger; objects left alive are reported by the leak tracer at the end
GST_TRACERS=leaks GST_DEBUG="GST_TRACER:7" timeout 240 "$program" "$mode" >program.log 2>&1 \
  || fail "gst_element_test: $(grep -v GST_TRACER program.log | tail -20)"
alive=$(grep -a "object-alive, type-name=(string)[^%]" program.log | sed 's/\x1b\[[0-9;]*m//g' | head -10 || true)
[ -z "$alive" ] || fail "objects left alive: $alive"
grep -aq "leaks tracer\|object-alive.class" program.log || fail "the leak tracer did not run"
echo "gst_test $mode: ok"
