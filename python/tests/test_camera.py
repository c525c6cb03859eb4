"""The Python package against the simulated GigE camera of the network test bench (serial SIM0001, 1280x1024
Mono8, the test pattern of pixel (x, y) of frame f = (f + x + 7y) mod 2^bits)."""
from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import zvcam
from zvcam import ZvError

ROOT = Path(os.environ.get("ZV_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def pattern(index: int, width: int, height: int, bits: int = 8) -> np.ndarray:
    y, x = np.mgrid[0:height, 0:width]
    return ((index + x + 7 * y) & ((1 << bits) - 1)).astype(np.uint16 if bits > 8 else np.uint8)


@pytest.fixture
def cam(bench):
    with zvcam.open("SIM0001", timeout_ms=200) as c:
        c["PixelFormat"] = "Mono8"
        yield c


def test_enumeration_gives_camera_objects(bench):
    found = zvcam.devices(timeout_ms=200)
    assert [d.serial for d in found] == ["SIM0001"]
    info = found[0]
    assert (info.transport, info.ip, info.adapter, info.adapter_ip) == ("GigE", bench[0], "zv0", "169.254.1.1")
    assert info.access == "available" and info.mac == "02:5a:56:00:00:01"
    with pytest.raises(LookupError):
        zvcam.open("NO-SUCH-SERIAL", timeout_ms=200)


# (feature, interface type, a value to set, a value the camera refuses)
FEATURES = [
    ("Width", "IInteger", 640, 1 << 40),
    ("ExposureTime", "IFloat", 2500.0, -5.0),
    ("ReverseX", "IBoolean", True, None),
    ("PixelFormat", "IEnumeration", "Mono16", "NoSuchFormat"),
    ("DeviceUserID", "IString", "python-bench", None),
]


@pytest.mark.parametrize("name,type_name,value,refused", FEATURES)
def test_feature_get_and_set_by_type(cam, name, type_name, value, refused):
    assert cam.feature_type(name) == type_name
    before = cam[name]
    cam[name] = value
    assert cam[name] == pytest.approx(value) if isinstance(value, float) else cam[name] == value
    assert isinstance(cam[name], type(value))
    if refused is not None:
        with pytest.raises(ZvError) as e:
            cam[name] = refused
        assert e.value.status & 0x80000000 and e.value.name.startswith("ZV_E_")
        assert f"0x{e.value.status:08X}" in str(e.value)
    cam[name] = before
    assert cam[name] == before


def test_feature_errors_raise(cam):
    with pytest.raises(ZvError) as e:
        cam["NoSuchFeature"]
    assert (e.value.name, e.value.status) == ("ZV_E_GENICAM", 0x800001FF)
    assert "ZV_E_GENICAM (0x800001FF)" in str(e.value)
    with pytest.raises(ZvError):
        cam["SensorWidth"] = 100  # read-only
    with pytest.raises(TypeError):
        cam["Width"] = "wide"
    with pytest.raises(TypeError, match="execute"):
        cam["AcquisitionStart"]
    with pytest.raises(TypeError):
        cam.execute("Width")
    with pytest.raises(ZvError) as e:
        cam.get_frame(10)  # not grabbing
    assert e.value.name == "ZV_E_CALLORDER"


def test_feature_details_and_node_tree(cam):
    width = cam.feature("Width")
    assert (width.type, width.access) == ("IInteger", "RW") and width.min <= width.value <= width.max
    assert "Mono8" in cam.feature("PixelFormat").entries
    nodes = {n.name: n for top in cam.tree() for n in top.walk()}
    assert nodes["ImageFormatControl"].type == "ICategory"
    assert "Width" in [c.name for c in nodes["ImageFormatControl"].children]
    assert nodes["SensorWidth"].access == "RO"
    cam.execute("GevTimestampControlLatch")


def test_grab_30_frames_with_the_test_pattern(cam):
    width, height = cam["Width"], cam["Height"]
    indexes, stamps = [], []
    for frame in cam.grab(30, timeout_ms=3000):
        assert frame.held and frame.array.shape == (height, width) and frame.array.dtype == np.uint8
        np.testing.assert_array_equal(frame.array, pattern(frame.index, width, height))
        indexes.append(frame.index)
        stamps.append(frame.timestamp)
        assert frame.tick_frequency == cam["GevTimestampTickFrequency"]
    assert len(indexes) == 30 and indexes == sorted(indexes)
    assert all(b > a for a, b in zip(stamps, stamps[1:])), "the camera's timestamps rise"
    assert stamps[0] > 0
    assert not cam.grabbing


def test_frames_can_be_copied_and_views_end_with_release(cam):
    cam["PixelFormat"] = "Mono16"
    kept = list(cam.grab(3, timeout_ms=3000, copy=True))
    for f in kept:
        assert f.array.dtype == np.uint16
        np.testing.assert_array_equal(f.array, pattern(f.index, f.width, f.height, bits=16))
    cam.start()
    frame = cam.get_frame(3000)
    frame.release()
    with pytest.raises(ValueError):
        frame.array
    cam.stop()


def test_callback_path(cam):
    got: list[tuple[int, bool]] = []
    done = threading.Event()

    def on_frame(frame: zvcam.Frame) -> None:
        ok = np.array_equal(frame.array, pattern(frame.index, frame.width, frame.height))
        got.append((frame.index, ok))
        if len(got) >= 10:
            done.set()

    cam.on_frame(on_frame)
    cam.start()
    assert done.wait(15), f"{len(got)} frames in 15 s"
    cam.stop()
    cam.on_frame(None)
    assert all(ok for _, ok in got)
    assert [i for i, _ in got] == sorted(i for i, _ in got)


def test_callback_exception_comes_back_at_stop(cam):
    def failing(frame: zvcam.Frame) -> None:
        raise RuntimeError("from the callback")

    cam.on_frame(failing)
    cam.start()
    threading.Event().wait(0.5)
    with pytest.raises(RuntimeError, match="from the callback"):
        cam.stop()
    cam.on_frame(None)


@pytest.mark.parametrize("ext", ["png", "bmp", "tif", "jpg"])
def test_save_image_that_pillow_reads_back(cam, tmp_path, ext):
    for frame in cam.grab(1, timeout_ms=3000):
        path = tmp_path / f"frame.{ext}"
        cam.save(frame, path)
        with Image.open(path) as img:
            back = np.asarray(img.convert("L"))
        assert back.shape == frame.array.shape
        if ext == "jpg":
            assert np.abs(back.astype(int) - frame.array).mean() < 3
        else:
            np.testing.assert_array_equal(back, frame.array)
    with pytest.raises(ValueError):
        cam.save(np.zeros((4, 4), np.uint8), tmp_path / "x.gif")


def test_record_avi(cam, tmp_path):
    cam["Width"], cam["Height"] = 320, 240
    path = tmp_path / "clip.avi"
    with cam.record(path, 320, 240, frame_rate=30) as rec:
        for frame in cam.grab(10, timeout_ms=3000):
            rec.write(frame)
    data = path.read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"AVI " and rec.frames == 10
    probe = run("ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", str(path))
    assert probe.stdout.strip() == "mjpeg,320,240,10", probe.stderr


def test_recorder_write_waits_for_free_buffers_and_close_keeps_every_frame(cam, tmp_path):
    # Full-size frames written in a row outrun the encoders: write() waits instead of raising, and closing at once
    # still leaves every frame in the file.
    frames = [f.copy() for f in cam.grab(60, timeout_ms=3000)]
    path = tmp_path / "burst.avi"
    with cam.record(path, frames[0].width, frames[0].height, frame_rate=30) as rec:
        for frame in frames:
            rec.write(frame)
    probe = run("ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                "stream=nb_read_frames", "-of", "csv=p=0", str(path))
    assert probe.stdout.strip() == "60", probe.stderr
    for _ in range(5):
        with cam.record(path, frames[0].width, frames[0].height) as rec:
            for frame in frames[:5]:
                rec.write(frame)
        assert int.from_bytes(path.read_bytes()[48:52], "little") == 5


# The simulator's colour bars: bar b of 8 has red, green, blue each 200 or 20 by bits 2, 1, 0 of b.
BARS = np.array([[200 if b & 4 else 20, 200 if b & 2 else 20, 200 if b & 1 else 20] for b in range(8)])


@pytest.mark.parametrize("fmt", ["BayerRG8", "BayerGR8", "BayerGB8", "BayerBG8", "RGB8", "YUV422_8"])
def test_colour_frames_give_rgb_pictures_and_colour_files(cam, tmp_path, fmt):
    cam["Width"], cam["Height"] = 320, 240
    cam["PixelFormat"] = fmt
    for frame in cam.grab(1, timeout_ms=3000):
        rgb = frame.image
        assert rgb.shape == (240, 320, 3) and rgb.dtype == np.uint8
        centres = rgb[120, 20::40].astype(int)  # the middle of each bar
        assert np.abs(centres - BARS).max() <= 3, centres
        bgr = frame.convert("BGR8")
        np.testing.assert_array_equal(bgr[..., ::-1], rgb)
        grey = frame.convert("Mono8")
        luma = 0.299 * 200 + 0.587 * 20 + 0.114 * 20  # of the red bar; YUV's grey is its Y, in video range
        assert abs(int(grey[120, 20 + 40 * 4]) - (16 + luma * 219 / 255 if fmt.startswith("YUV") else luma)) <= 3
        cam.save(frame, tmp_path / "colour.png")
        with Image.open(tmp_path / "colour.png") as img:
            assert img.mode == "RGB"
            np.testing.assert_array_equal(np.asarray(img), rgb)


def test_deep_frames_give_uint16_and_sixteen_bit_files(cam, tmp_path):
    cam["Width"], cam["Height"] = 320, 240
    for fmt in ["Mono12", "Mono12p", "Mono12Packed"]:
        cam["PixelFormat"] = fmt
        for frame in cam.grab(1, timeout_ms=3000):
            deep = frame.image
            assert deep.dtype == np.uint16 and deep.shape == (240, 320)
            np.testing.assert_array_equal(deep, pattern(frame.index, 320, 240, 12))
            cam.save(frame, tmp_path / "deep.png", bit_depth=16)
            with Image.open(tmp_path / "deep.png") as img:
                np.testing.assert_array_equal(np.asarray(img).astype(np.uint16), deep)
            cam.save(frame, tmp_path / "deep8.png")
            with Image.open(tmp_path / "deep8.png") as img:
                assert img.mode == "L"


def run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60)


def test_module_list_mirrors_zvcam_list(bench):
    tool = os.environ.get("ZVCAM_TOOL")
    if not tool:
        pytest.skip("ZVCAM_TOOL not set")
    py = run(sys.executable, "-m", "zvcam", "list", "--timeout", "200")
    c = run(tool, "list", "--timeout", "200")
    assert py.returncode == c.returncode == 0, py.stderr + c.stderr
    assert py.stdout == c.stdout and "SIM0001" in py.stdout
    py = run(sys.executable, "-m", "zvcam", "list", "--json", "--timeout", "200")
    c = run(tool, "list", "--json", "--timeout", "200")
    assert json.loads(py.stdout) == json.loads(c.stdout)


def test_readme_python_example_runs(bench, tmp_path):
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n## Python", 1)[1].split("\n## ", 1)[0]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert len(code.strip().splitlines()) <= 12
    script = tmp_path / "example.py"
    script.write_text(code)
    r = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip()
