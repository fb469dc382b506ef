"""Python frame loops with a live NumPy view of the last frame beside the same loops without one.

Usage: views_table.py <build folder>

A program usually keeps a view of the previous result while it asks for the next one
(`v = img.data.reshape(...)` in a loop). The library must then leave the viewed buffers alone; it does
so without copying them: the image goes on in a second set of buffers and the two sets take turns. The
loop with a view should cost what the loop without one does (aim: within 10 %); a loop that writes two
images in turn without any view shows what the second set of buffers costs by itself.

Two loops, each in a fresh interpreter that runs it with and without the view in turn (so that both see
the same machine load):
- camera: a 4096 x 3000 Mono8 frame fed to the simulated camera family (the test build of the library)
  and fetched with Camera.get_image, then `img.data` taken;
- convert: a 4096 x 3000 BayerRG8 image converted to RGB8 (bilinear) into the same destination, then
  `dst.data.reshape(3000, 4096, 3)` taken.
Each figure is the best of several repetitions (milliseconds per frame).
"""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

PYTHON = "/usr/bin/python3"
WIDTH, HEIGHT = 4096, 3000
REPETITIONS = 7
FRAMES = 20
# One image; one image with a view of the last result kept; two images in turn, without views (the
# floor for any loop that keeps the last result while it makes the next: two buffers in use).
MODES = ["plain", "view", "alternating"]

CAMERA = r'''
import ctypes, io, json, sys, time, zipfile
sim = ctypes.CDLL(SIM_LIBRARY, mode=ctypes.RTLD_GLOBAL)
import ZembrakCameraAPI as z
E = z.ErrorType
xml = """<?xml version="1.0"?>
<RegisterDescription ModelName="SimCam" VendorName="Zembrak">
<Integer Name="PayloadSize"><pValue>PayloadSizeReg</pValue></Integer>
<IntReg Name="PayloadSizeReg"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
</RegisterDescription>
"""
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w") as zf:
    zf.writestr("camera.xml", xml)
blob = archive.getvalue()
assert sim.zbk_pysim_install(blob, len(blob)) == 0
sim.zbk_pysim_feed.argtypes = [ctypes.c_uint64, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64]
sim.zbk_pysim_put_register(0x100, WIDTH * HEIGHT)
manager = z.DeviceManager()
manager.update()
handle = z.Handle()
manager.get_camera_handle(0, handle)
camera = z.Camera()
assert camera.connect(handle).get_type() == E.ZBK_OK
camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 4)
assert camera.start().get_type() == E.ZBK_OK
payload = bytes(range(256)) * (WIDTH * HEIGHT // 256)
images = [z.Image(), z.Image()]
block = 1
best = {mode: float("inf") for mode in MODES}
for repetition in range(len(MODES) * REPETITIONS):
    mode = MODES[repetition % len(MODES)]
    view = None
    began = time.perf_counter()
    for frame in range(FRAMES):
        image = images[frame % 2 if mode == "alternating" else 0]
        assert sim.zbk_pysim_feed(block, payload, len(payload), WIDTH, HEIGHT) == 0
        block += 1
        assert camera.get_image(image, 5000).get_type() == E.ZBK_OK
        if mode == "view":
            view = image.data
    best[mode] = min(best[mode], (time.perf_counter() - began) / FRAMES * 1e3)
camera.stop()
camera.disconnect()
print(json.dumps(best))
'''

CONVERT = r'''
import json, time
import numpy as np
import ZembrakCameraAPI as z
src = z.Image()
src.create(WIDTH, HEIGHT, z.PixelFormat.BayerRG8)
src.data = np.random.default_rng(1).integers(0, 256, WIDTH * HEIGHT, dtype=np.uint8)
destinations = [z.Image(), z.Image()]
best = {mode: float("inf") for mode in MODES}
for repetition in range(len(MODES) * REPETITIONS):
    mode = MODES[repetition % len(MODES)]
    view = None
    began = time.perf_counter()
    for frame in range(FRAMES):
        dst = destinations[frame % 2 if mode == "alternating" else 0]
        assert src.convert(dst, z.PixelFormat.RGB8, z.DebayerMethod.BI_LINEAR).get_type() == z.ErrorType.ZBK_OK
        if mode == "view":
            view = dst.data.reshape(HEIGHT, WIDTH, 3)
    best[mode] = min(best[mode], (time.perf_counter() - began) / FRAMES * 1e3)
print(json.dumps(best))
'''


def run(build, code):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(build / "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    header = (f"SIM_LIBRARY = {str(build / 'tests' / 'pysim' / 'libZembrakCameraAPI.so.0')!r}\n"
              f"WIDTH, HEIGHT, REPETITIONS, FRAMES = {WIDTH}, {HEIGHT}, {REPETITIONS}, {FRAMES}\n"
              f"MODES = {MODES!r}\n")
    out = subprocess.run([PYTHON, "-c", header + textwrap.dedent(code)], env=env, cwd="/", check=True,
                         capture_output=True, text=True).stdout
    return json.loads([line for line in out.splitlines() if line.strip()][-1])


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    if not (build / "tests" / "pysim" / "libZembrakCameraAPI.so.0").exists():
        print(f"views_table.py: {build} has no Python module or test library (configure with ZBK_BUILD_PYTHON=ON)",
              file=sys.stderr)
        return 1
    print(f"Python frame loops, {WIDTH}x{HEIGHT}, ms per frame (best of {REPETITIONS} x {FRAMES} frames)")
    header = (f'{"loop":<44}{"no view":>10}{"live view":>11}{"two images":>12}{"view/none":>11}'
              f'{"view/two":>10}')
    print(header)
    print("-" * len(header))
    rows = [("Camera.get_image + img.data (Mono8)", CAMERA),
            ("Image.convert BayerRG8 -> RGB8 + dst.data", CONVERT)]
    for label, code in rows:
        best = run(build, code)
        plain, viewed, two = best["plain"], best["view"], best["alternating"]
        print(f"{label:<44}{plain:10.2f}{viewed:11.2f}{two:12.2f}{viewed / plain:11.2f}{viewed / two:10.2f}")
    print("aim: view/none <= 1.10; two images: the same loop writing two images in turn, no view")
    return 0


if __name__ == "__main__":
    sys.exit(main())
