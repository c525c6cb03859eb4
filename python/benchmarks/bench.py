"""Python overhead next to the C figures, on the simulated camera of the network test bench:

    scripts/netbench.sh --sim build/Apps/zvcamsim/zvcamsim -- \
        env ZVCAM_LIBRARY=build/Src/Api/libZvCamApi.so ZVCAM_TOOL=build/Apps/zvcam/zvcam \
        /usr/bin/python3 python/benchmarks/bench.py [--frames 300] [--rate 90]

Grab loop: frames per second and CPU seconds of the whole process (library threads included) for N 1280x1024 Mono8
frames through `Camera.grab()` (views) and `grab(copy=True)`, then the same N through `zvcam grab -n N`. Feature
read: median microseconds per `cam["Width"]`, next to ZV_XML_GetIntValue in a C program (compiled here with cc).
"""
from __future__ import annotations

import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import zvcam  # noqa: E402


def cpu_self() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def grab_python(n: int, rate: float, copy: bool) -> tuple[float, float, int]:
    with zvcam.open() as cam:
        cam["PixelFormat"], cam["Width"], cam["Height"] = "Mono8", 1280, 1024
        cam["AcquisitionFrameRate"] = rate
        first = None
        frames = lost = 0
        for frame in cam.grab(n + 1, timeout_ms=3000, copy=copy):
            if first is None:  # timing starts at the first frame: connection and start are not the loop
                first, cpu0, index0 = time.monotonic(), cpu_self(), frame.index
                continue
            frames += 1
            last_index = frame.index
        wall, cpu = time.monotonic() - first, cpu_self() - cpu0
        lost = (last_index - index0) - frames
    return frames / wall, cpu / frames * 1e3, lost


def grab_c(tool: str, n: int, rate: float) -> str:
    cmd = ["bash", "-c", f"time {tool} set AcquisitionFrameRate {rate} --timeout 300 >/dev/null && "
           f"time {tool} grab -n {n} --timeout 300"]
    r = subprocess.run(cmd, capture_output=True, text=True, cwd=tempfile.mkdtemp(), env={**os.environ,
                       "TIMEFORMAT": "cpu %U %S wall %R"})
    return (r.stdout + r.stderr).strip()


def feature_read_python(reads: int = 2000, batches: int = 51) -> float:
    with zvcam.open() as cam:
        per = []
        for _ in range(batches):
            t0 = time.perf_counter()
            for _ in range(reads):
                cam["Width"]
            per.append((time.perf_counter() - t0) / reads)
    return statistics.median(per) * 1e6


def feature_read_c() -> str:
    lib = os.environ["ZVCAM_LIBRARY"]
    exe = Path(tempfile.mkdtemp()) / "feature_read"
    header = Path(os.environ.get("ZV_SOURCE_DIR", HERE.parents[1])) / "include" / "zvcam"
    subprocess.run(["cc", "-O2", "-I", str(header), str(HERE / "feature_read.c"), lib, "-o", str(exe),
                    f"-Wl,-rpath,{Path(lib).parent}"], check=True)
    return subprocess.run([str(exe), "Width"], capture_output=True, text=True, cwd=exe.parent).stdout.strip()


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=300)
    ap.add_argument("--rate", type=float, default=90.0)
    a = ap.parse_args()
    os.chdir(tempfile.mkdtemp())
    for copy in (False, True):
        fps, cpu_ms, lost = grab_python(a.frames, a.rate, copy)
        print(f"Python grab{'(copy=True)' if copy else ''}: {a.frames} frames 1280x1024 Mono8 at {a.rate} fps set: "
              f"{fps:.1f} fps, {cpu_ms:.2f} ms CPU per frame, {lost} frames skipped")
    tool = os.environ.get("ZVCAM_TOOL")
    if tool:
        out = grab_c(tool, a.frames, a.rate)
        print("C zvcam grab:", " | ".join(line for line in out.splitlines() if re.search(r"cpu|fps|frames", line)))
    print(f"Python cam['Width']: {feature_read_python():.3f} us median per read")
    print(feature_read_c())


if __name__ == "__main__":
    main()
