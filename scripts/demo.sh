#!/usr/bin/env bash
# Sets up the machine, builds the library, the command-line tool and the camera simulator, then runs the main job:
# inside the network test bench (private network namespaces; without root a user namespace, so this machine's own
# network never sees a broadcast) one simulated camera starts, `zvcam list` finds it, `zvcam features` prints its
# feature tree with the values read from the camera, `zvcam grab` takes 30 frames and saves them as PNG images and
# `zvcam record` records 60 frames into a Motion-JPEG AVI file. Beside it an emulated USB3 camera runs below libusb
# (zvusbsim): `zvcam list` shows both cameras with their transport, and the USB3 camera's features are printed and
# 10 of its frames grabbed and saved. The files go to build/demo-output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target zvcam zvcamsim zvusbsim
cd build
# zvcam runs the library in its state folder; there the configuration names the project's USB3 description folder
# (ZvUsb3Xml), where the emulated camera's model is found.
export XDG_STATE_HOME="$root/build/demo-state"
mkdir -p "$XDG_STATE_HOME/zvcam"
printf '{ "ZvUsb3XmlPath": "%s/ZvUsb3Xml" }\n' "$root" >"$XDG_STATE_HOME/zvcam/ZvSdkConfig.json"
bench=(bash "$root/scripts/netbench.sh" --sim "$root/build/Apps/zvcamsim/zvcamsim")
if [ "$(id -u)" -ne 0 ]; then bench+=(--rootless); fi
zvcam="$root/build/Apps/zvcam/zvcam"
usbsim="$root/build/Apps/zvusbsim/zvusbsim"
out="$root/build/demo-output"
rm -rf "$out"
# The camera commands run in the bench beside the emulated USB3 camera (serial number 0); the program and the output
# folder come in as arguments.
exec "${bench[@]}" -- "$usbsim" -- sh -c '
  zvcam=$1 out=$2
  "$zvcam" list && echo &&
  "$zvcam" features --device SIM0001 && echo &&
  "$zvcam" grab --device SIM0001 -n 30 --save "$out" --format png && echo &&
  "$zvcam" record "$out/demo.avi" --device SIM0001 -n 60 && echo &&
  "$zvcam" features --device 0 && echo &&
  "$zvcam" grab --device 0 -n 10 --save "$out/usb3" --format png && echo &&
  echo "demo output in $out: $(ls "$out" | grep -c "\.png\$") PNG images (frame_00001.png ...) and demo.avi;" \
       "$(ls "$out/usb3" | grep -c "\.png\$") PNG images of the USB3 camera in $out/usb3"
' demo "$zvcam" "$out"
