#!/usr/bin/env bash
# The SDK as users get it, built from the build tree without rebuilding anything:
#   tree  `cmake --install` into a scratch DESTDIR: the layout, the library's links and SONAME, and the example
#         program of the README built through find_package and through pkg-config against it, then run;
#   deb   the Debian package made by cpack: control fields and dependencies (dpkg-deb -I), contents (dpkg-deb -c),
#         and the same example built against an extracted copy. The package is never installed on this machine.
# Runs inside the network test bench, so the example finds the simulated camera SIM0001.
#   install_test.sh tree|deb SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
mode=$1 src=$2 build=$3 work=$4

fail() { echo "install_test: $*" >&2; exit 1; }
expect() { grep -q -- "$2" <<<"$1" || fail "expected '$2' in: $1"; }

rm -rf "$work" && mkdir -p "$work"

if [ "$mode" = tree ]; then
  DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >"$work/install.log"
  root="$work/stage"
else
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  deb=$(ls "$work"/deb/zvcam_2.1.1.0_*.deb) || fail "no package"
  info=$(dpkg-deb -I "$deb")
  expect "$info" "Package: zvcam"
  expect "$info" "Version: 2.1.1.0"
  expect "$info" "Maintainer: "
  expect "$info" "Description: SDK for GigE Vision and USB3"
  depends=$(dpkg-deb -f "$deb" Depends)
  expect "$depends" "libc6"          # from dpkg-shlibdeps, with versions
  expect "$depends" "libstdc++6"
  grep -q "libZvCamApi" <<<"$depends" && fail "the package depends on its own library: $depends"
  expect "$(dpkg-deb -f "$deb" Recommends)" "python3-numpy"
  mkdir -p "$work/control" && dpkg-deb -e "$deb" "$work/control"
  expect "$(cat "$work/control/shlibs")" "libZvCamApi 2 zvcam"
  expect "$(cat "$work/control/triggers")" "ldconfig"
  [ -x "$work/control/postinst" ] || fail "no postinst"
  contents=$(dpkg-deb -c "$deb")
  for f in /usr/include/zvcam/ZvCamApi.h /usr/bin/zvcam /usr/bin/zvcamsim /usr/share/zvcam/ZvSdkConfig.json \
           /usr/share/zvcam/ZvUsb3Xml/ /usr/lib/udev/rules.d/60-zvcam.rules /usr/lib/sysctl.d/60-zvcam.conf \
           /usr/lib/python3/dist-packages/zvcam/__init__.py /usr/share/doc/zvcam/examples/zvexample/zvexample.c \
           /cmake/ZvCamApi/ZvCamApiConfigVersion.cmake /pkgconfig/zvcamapi.pc libZvCamApi.so.2.1.1.0; do
    expect "$contents" "$f"
  done
  if [ -e "$build/Plugins/gstreamer/libgstzvcam.so" ]; then
    expect "$contents" "/usr/lib/$(gcc -print-multiarch)/gstreamer-1.0/libgstzvcam.so"
  fi
  dpkg-deb -x "$deb" "$work/extract"
  root="$work/extract"
fi

# ---- layout
prefix="$root/usr"
lib=$(dirname "$(find "$prefix" -name 'libZvCamApi.so.2.1.1.0' | head -n 1)")
[ -f "$lib/libZvCamApi.so.2.1.1.0" ] || fail "no library"
[ "$(readlink "$lib/libZvCamApi.so.2")" = libZvCamApi.so.2.1.1.0 ] || fail "SONAME link"
[ "$(readlink "$lib/libZvCamApi.so")" = libZvCamApi.so.2 ] || fail "development link"
expect "$(readelf -d "$lib/libZvCamApi.so.2.1.1.0")" "Library soname: \[libZvCamApi.so.2\]"
for f in include/zvcam/ZvCamApi.h bin/zvcam bin/zvcamsim share/zvcam/ZvSdkConfig.json \
         share/doc/zvcam/examples/zvexample/CMakeLists.txt share/doc/zvcam/examples/zvexample/Makefile \
         lib/udev/rules.d/60-zvcam.rules lib/sysctl.d/60-zvcam.conf lib/python3/dist-packages/zvcam/_records.py; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
[ -d "$prefix/share/zvcam/ZvUsb3Xml" ] || fail "no USB3 description folder"
if [ -e "$prefix/bin/FeatureXmlViewer" ]; then
  expect "$(cat "$prefix/share/applications/FeatureXmlViewer.desktop")" "Exec=FeatureXmlViewer"
fi
expect "$(cat "$prefix/lib/udev/rules.d/60-zvcam.rules")" 'ATTR{idVendor}=="04b4", ATTR{idProduct}=="00f1"'
expect "$(cat "$prefix/lib/sysctl.d/60-zvcam.conf")" "net.core.rmem_max = "
# Installed tools run from the install tree.
expect "$(LD_LIBRARY_PATH="$lib" "$prefix/bin/zvcam" --help)" "usage: zvcam"

# The GStreamer element, where the tree builds it: in the system's plugin folder, and loadable from there.
if [ -e "$build/Plugins/gstreamer/libgstzvcam.so" ]; then
  plugins="$prefix/lib/$(gcc -print-multiarch)/gstreamer-1.0"
  [ -e "$plugins/libgstzvcam.so" ] || fail "no GStreamer plugin in $plugins"
  expect "$(GST_PLUGIN_PATH="$plugins" GST_REGISTRY="$work/gst-registry.bin" LD_LIBRARY_PATH="$lib" \
    gst-inspect-1.0 zvcamsrc 2>&1)" "ZvCam camera source"
fi

# ---- the installed library reads its installed default configuration, which points at the installed USB3
# description folder: the emulated USB3 camera gets its model name from the installed model table.
if [ -x "$prefix/bin/zvusbsim" ] && grep -q "=ZvU3Sim" "$prefix/share/zvcam/ZvUsb3Xml/Config.ini" 2>/dev/null; then
  mkdir -p "$work/usb3" && cd "$work/usb3"
  out=$(LD_LIBRARY_PATH="$lib" timeout 60 "$prefix/bin/zvusbsim" -- "$prefix/bin/zvcam" list --timeout 200 2>&1) \
    || fail "zvcam list under the USB3 emulator: $out"
  expect "$out" "ZvU3Sim"
  cd "$work"
fi

# ---- the README's example, built against this tree through find_package and pkg-config, and run
steps=$(awk '/^### Build a program against the SDK/ { f = 1 } f && /^```sh/ { p = 1; next } p && /^```/ { exit } p' \
  "$src/README.md")
[ -n "$steps" ] || fail "no example steps in README.md"
steps=${steps//\/usr\//$prefix/}
steps=${steps//\~\/zvexample/$work/zvexample}
export CMAKE_PREFIX_PATH="$prefix" PKG_CONFIG_PATH="$lib/pkgconfig" LD_LIBRARY_PATH="$lib"
out=$(bash -euo pipefail -c "$steps" 2>&1) || fail "example steps failed: $out"
[ -x "$work/zvexample/build/zvexample" ] && [ -x "$work/zvexample/zvexample" ] || fail "example not built both ways"
expect "$(grep -c 'libZvCamApi 2.1.1.0' <<<"$out")" 2
expect "$(grep -c 'serial SIM0001' <<<"$out")" 2
# The CMake package refuses another major version.
mkdir -p "$work/v3" && printf 'cmake_minimum_required(VERSION 3.16)\nproject(v3 C)\nfind_package(ZvCamApi 3 REQUIRED)\n' \
  >"$work/v3/CMakeLists.txt"
if cmake -S "$work/v3" -B "$work/v3/build" >"$work/v3.log" 2>&1; then fail "find_package(ZvCamApi 3) succeeded"; fi
echo "install_test $mode: ok"
