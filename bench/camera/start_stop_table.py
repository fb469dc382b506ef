"""Camera.start and Camera.stop over the simulated camera family, beside one load of the same description.

Usage: start_stop_table.py <build folder>

A Start reads the stream settings (PayloadSize, and on GigE Vision the TCP-stream flag) from the camera's
description and runs "AcquisitionStart"; a Stop runs "AcquisitionStop". Neither should parse the
description again: the camera keeps the node map of the description it holds. Beside each figure, one load
of the same description into a node map (GenICam.CameraInterface.open_from_mem), which is what a Start or a
Stop would cost on top if it parsed the description.

Two descriptions, each zipped into the simulated camera's memory: the simulated camera's own (nine nodes)
and the same nodes ahead of a real camera's description (Basler acA1300-30gm, about 1.1 MB, from the shared
test data), as a camera of the field delivers. The simulated stream takes four buffers of 4 KiB + 1 MiB.

Then the Starts of the small description with large buffers (32 of 4 MiB frames, 8 of 4096x3000 RGB8
frames): a Start makes the part of each buffer a frame fills resident before the camera starts. The first Start of a connection faults in new
memory; a Start after a Stop of the same frame size takes the memory of the buffers the Stop let go, still
resident.

Each figure is the median of many rounds, in milliseconds, measured in a fresh interpreter (the test build
of the library with the simulated camera family).
"""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

PYTHON = "/usr/bin/python3"
ROUNDS = {"small": 400, "large": 100}
LOADS = 10

SIM_NODES = """\
<Integer Name="PayloadSize"><pValue>PayloadSizeReg</pValue></Integer>
<IntReg Name="PayloadSizeReg"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
<Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<Command Name="AcquisitionStop"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StopReg"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<Boolean Name="zbkTCPStreamServerEn"><pValue>TcpReg</pValue></Boolean>
<IntReg Name="TcpReg"><Address>0x208</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
"""

LOOP = r'''
import ctypes, io, json, statistics, sys, time, zipfile
XML = sys.stdin.read()
sim = ctypes.CDLL(SIM_LIBRARY, mode=ctypes.RTLD_GLOBAL)
import ZembrakCameraAPI as z
E = z.ErrorType
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
    zf.writestr("camera.xml", XML)
blob = archive.getvalue()
assert sim.zbk_pysim_install(blob, len(blob)) == 0, "the zipped description does not fit the camera"
sim.zbk_pysim_put_register(0x100, PAYLOAD)
manager = z.DeviceManager()
manager.update()
handle = z.Handle()
manager.get_camera_handle(0, handle)
camera = z.Camera()
assert camera.connect(handle).get_type() == E.ZBK_OK
assert camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, BUFFERS).get_type() == E.ZBK_OK
starts, stops, first = [], [], None
for round in range(ROUNDS + 5):
    began = time.perf_counter()
    assert camera.start().get_type() == E.ZBK_OK
    started = time.perf_counter()
    assert camera.stop().get_type() == E.ZBK_OK
    stopped = time.perf_counter()
    if first is None:
        first = (started - began) * 1e3
    if round >= 5:
        starts.append((started - began) * 1e3)
        stops.append((stopped - started) * 1e3)
camera.disconnect()
loads = []
for _ in range(LOADS):
    nodes = z.GenICam.CameraInterface()
    began = time.perf_counter()
    nodes.open_from_mem(XML)
    loads.append((time.perf_counter() - began) * 1e3)
print(json.dumps({"start": statistics.median(starts), "stop": statistics.median(stops),
                  "load": statistics.median(loads), "rounds": ROUNDS, "first": first}))
'''


def descriptions(root):
    small = ('<?xml version="1.0"?>\n<RegisterDescription ModelName="SimCam" VendorName="Zembrak">\n'
             + SIM_NODES + '</RegisterDescription>\n')
    real = (root.parent / "shared" / "testdata" / "genicam-more" / "Basler-acA1300-30gm.xml").read_text()
    # The simulated nodes come first: a name finds the first node that has it.
    opening = real.index(">", real.index("<RegisterDescription")) + 1
    large = real[:opening] + "\n" + SIM_NODES + real[opening:]
    return [("small", "simulated camera's own, 9 nodes", small),
            ("large", f"ahead of Basler acA1300-30gm, {len(large) // 1024} KiB", large)]


def run(build, xml, rounds, payload=4096, buffers=4):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(build / "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    header = (f"SIM_LIBRARY = {str(build / 'tests' / 'pysim' / 'libZembrakCameraAPI.so.0')!r}\n"
              f"ROUNDS, LOADS, PAYLOAD, BUFFERS = {rounds}, {LOADS}, {payload}, {buffers}\n")
    # The description goes in on standard input: a real one is too long for an argument.
    out = subprocess.run([PYTHON, "-c", header + textwrap.dedent(LOOP)], env=env, cwd="/", check=True,
                         input=xml, capture_output=True, text=True).stdout
    return json.loads([line for line in out.splitlines() if line.startswith("{")][-1])


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    root = pathlib.Path(__file__).resolve().parents[2]
    if not (build / "tests" / "pysim" / "libZembrakCameraAPI.so.0").exists():
        print(f"start_stop_table.py: {build} has no Python module or test library (configure with "
              "ZBK_BUILD_PYTHON=ON)", file=sys.stderr)
        return 1
    print("Camera.start / Camera.stop on the simulated camera, ms (median of the rounds), "
          "beside one node-map load of the description")
    header = f'{"description":<44}{"rounds":>8}{"start":>9}{"stop":>9}{"one load":>10}'
    print(header)
    print("-" * len(header))
    before = loadavg()
    for key, label, xml in descriptions(root):
        figures = run(build, xml, ROUNDS[key])
        print(f'{label:<44}{figures["rounds"]:>8}{figures["start"]:9.3f}{figures["stop"]:9.3f}'
              f'{figures["load"]:10.3f}')
    print()
    print("Camera.start with large buffers, ms: the first of a connection, the median of the Starts after a "
          "Stop")
    header = f'{"buffers":<40}{"rounds":>8}{"first":>9}{"after":>9}'
    print(header)
    print("-" * len(header))
    small = descriptions(root)[0][2]
    for label, payload, count in (("32 of 4 MiB frames", 4 << 20, 32),
                                  ("8 of 4096x3000 RGB8 frames (36.9 MB)", 4096 * 3000 * 3, 8)):
        figures = run(build, small, 40, payload=payload, buffers=count)
        print(f'{label:<40}{figures["rounds"]:>8}{figures["first"]:9.3f}{figures["start"]:9.3f}')
    print(f"load average {before} at the start, {loadavg()} at the end; kernel {os.uname().release}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
