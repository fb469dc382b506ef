"""HXS and JWD cameras from Python, between network namespaces: the library in host 0, a simulated HXS
camera (JPEG frames) in host 1 and a simulated JWD camera (H.264 frames) in host 2, each found by GVCP
discovery, opened with user and password, read through the node map and streamed from over ZBKSP/1.0.
Every decoded frame is held against djpeg's or ffmpeg's decode of the same payload."""

import hashlib
import pathlib
import subprocess

import pytest

PYTHON = "/usr/bin/python3"
REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]

WIDTH, HEIGHT, FRAMES = 160, 120, 5
USER, PASSWORD = "operator", "pa$$ word"
CAMERAS = {
    # host: identity of the simulated camera on it
    1: {"family": "hxs", "model": "HX-100", "serial": "HXS-PY1", "mac": "02:5a:48:00:00:51", "ip": "198.18.0.2"},
    2: {"family": "jwd", "model": "JW-200", "serial": "JWD-PY2", "mac": "02:5a:4a:00:00:52", "ip": "198.18.0.3"},
}


def run(argv):
    subprocess.run(argv, check=True, capture_output=True, timeout=120)


def ffmpeg(*args):
    run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args])


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    """The test PKI for the cameras' addresses, JPEG frames and single-frame H.264 streams with the SHA-256
    of their reference decodes (djpeg's RGB, ffmpeg's NV12)."""
    folder = tmp_path_factory.mktemp("https-cameras")
    run(["/bin/bash", str(REPO_ROOT / "sim" / "pki" / "make_test_pki.sh"), str(folder / "pki"),
         "198.18.0.2,198.18.0.3", "198.18.0.99"])
    source = f"testsrc=size={WIDTH}x{HEIGHT}:rate=10"
    jpeg, h264 = [], []
    for k in range(FRAMES):
        picture = ["-f", "lavfi", "-i", source, "-vf", f"select=gte(n\\,{k})", "-frames:v", "1"]
        path = folder / f"frame{k}.jpg"
        ffmpeg(*picture, "-q:v", "4", str(path))
        ppm = subprocess.run(["djpeg", "-dct", "fast", "-ppm", str(path)], check=True, capture_output=True,
                             timeout=60).stdout
        header = f"P6\n{WIDTH} {HEIGHT}\n255\n".encode()
        assert ppm.startswith(header)
        jpeg.append((str(path), hashlib.sha256(ppm[len(header):]).hexdigest()))

        path = folder / f"unit{k}.h264"
        ffmpeg(*picture, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-f", "h264", str(path))
        raw = folder / f"unit{k}.nv12"
        ffmpeg("-threads", "1", "-i", str(path), "-sws_flags", "fast_bilinear", "-f", "rawvideo", "-pix_fmt",
               "nv12", str(raw))
        h264.append((str(path), hashlib.sha256(raw.read_bytes()).hexdigest()))
    return {"pki": folder / "pki", "jpeg": jpeg, "h264": h264}


def start_camera(network, host, media):
    cam = CAMERAS[host]
    pki = media["pki"]
    argv = [PYTHON,
            str(REPO_ROOT / "sim" / cam["family"] / f"{cam['family']}_sim.py"),
            "--address", "0.0.0.0", "--port", "443", "--camera-address", cam["ip"],
            "--cert", str(pki / "camera.pem"), "--key", str(pki / "camera.key"),
            "--user", USER, "--password", PASSWORD, "--discovery", "--device", "veth0", "--mac", cam["mac"],
            "--serial", cam["serial"], "--model", cam["model"], "--vendor", "Vendor " + cam["family"],
            "--stream-port", "4902", "--width", str(WIDTH), "--height", str(HEIGHT), "--fps", "60",
            "--heartbeat-ms", "400", "--description", str(REPO_ROOT / "sim" / "common_py" / "https_camera.xml")]
    if cam["family"] == "hxs":
        argv += ["--login-key", str(pki / "login.key"), "--login-public", str(pki / "login-pub.pem"),
                 "--payload", "jpeg"]
        frames = media["jpeg"]
    else:
        argv += ["--payload", "h264", "--encoding-mode", "2"]
        frames = media["h264"]
    for path, _ in frames:
        argv += ["--frame", path]
    return network.spawn(host, argv, ready_word="READY")


CHILD = """
import hashlib, json, time
import numpy as np
import ZembrakCameraAPI as z
from ZembrakCameraAPI import GenICam

USER, PASSWORD = %(user)r, %(password)r

def name(error):
    return z.ErrorType(error.get_type()).name

manager = z.DeviceManager()
result = {"update": name(manager.update())}
error, count = manager.get_number_of_cameras()
result["count"] = count
cameras = []
for index in range(count):
    handle = z.Handle()
    manager.get_camera_handle(index, handle)
    info = z.CameraInfo()
    manager.get_camera_info(index, info)
    family = info.get_transport_layer()
    record = getattr(z, family + "CameraInfo")()
    adapter = z.NetworkAdapterInfo()
    entry = {
        "interface": handle.get_interface_type().name,
        "tl": family,
        "serial": info.get_serial_number(),
        "model": info.get_model_name(),
        "record": name(getattr(manager, "get_%%s_camera_info" %% family.lower())(index, record, adapter)),
        "record_model": record.model_name,
        "record_ip": list(record.current_IP),
        "adapter": adapter.get_adapter_name(),
    }
    refused = z.Camera()
    entry["wrong_password"] = name(refused.connect(handle, USER, "wrong"))
    camera = z.Camera()
    entry["connect"] = name(camera.connect(handle, user_id=USER, user_pw=PASSWORD))
    features = GenICam.CameraInterface(camera)
    entry["features"] = [features.get_string_feature("DeviceModelName").get_value(),
                         features.get_integer_feature("Width").get_value(),
                         features.get_integer_feature("Height").get_value()]
    del features
    events = []
    camera.set_device_event_callback(lambda severity, event, message, param: events.append([event.name, message]))
    entry["buffer_mode"] = name(camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 16))
    entry["start"] = name(camera.start())
    jpeg = family == "HXS"
    decoder = z.JPEGDecoder() if jpeg else z.H264Decoder()
    decoder.initialize()
    frames = []
    for n in range(40):
        image = z.Image()
        got = name(camera.get_image(image, 3000))
        decoded = z.Image()
        if jpeg:
            done = decoder.decode(image, decoded, z.PixelFormat.RGB8, z.JpegScale.Scale1_1)
        else:
            done = decoder.decode(image, decoded, z.PixelFormat.YUV420_NV12)
        frames.append([got, image.frame_num, image.payload_type.name, name(done),
                       hashlib.sha256(np.asarray(decoded.data).tobytes()).hexdigest()])
    entry["frames"] = frames
    start = time.monotonic()
    entry["stop"] = name(camera.stop())
    entry["stop_ms"] = (time.monotonic() - start) * 1000
    start = time.monotonic()
    entry["disconnect"] = name(camera.disconnect())
    entry["disconnect_ms"] = (time.monotonic() - start) * 1000
    entry["events"] = events
    cameras.append(entry)
result["cameras"] = cameras
print(json.dumps(result, default=lambda value: value.decode("latin-1")))
"""


def test_hxs_and_jwd_cameras_end_to_end(private_network, media, monkeypatch):
    monkeypatch.setenv("ZEMBRAK_CAMERATRUSTFILE", str(media["pki"] / "ca.pem"))
    private_network.up(3)
    processes = [start_camera(private_network, host, media) for host in (1, 2)]
    result = private_network.run_python(0, CHILD % {"user": USER, "password": PASSWORD})
    for process in processes:
        process.kill()

    assert result["update"] == "ZBK_OK"
    assert result["count"] == 2
    # The JWD interfaces come before the HXS interfaces.
    for entry, host in zip(result["cameras"], (2, 1)):
        cam = CAMERAS[host]
        family = cam["family"].upper()
        assert entry["interface"] == family and entry["tl"] == family
        assert (entry["serial"], entry["model"]) == (cam["serial"], cam["model"])
        assert entry["record"] == "ZBK_OK"
        assert entry["record_model"] == cam["model"]
        assert entry["record_ip"] == [int(b) for b in cam["ip"].split(".")]
        assert entry["adapter"] == "veth0"
        assert entry["wrong_password"] == "ZBK_ERROR_FAILED_TO_OPEN"
        assert entry["connect"] == "ZBK_OK"
        assert entry["features"] == [cam["model"], WIDTH, HEIGHT]
        assert (entry["buffer_mode"], entry["start"]) == ("ZBK_OK", "ZBK_OK")
        references = media["jpeg"] if family == "HXS" else media["h264"]
        payload = "PT_JPEG" if family == "HXS" else "PT_ZBK_H264"
        previous = 0
        for got, frame_num, payload_type, decoded, digest in entry["frames"]:
            assert (got, payload_type, decoded) == ("ZBK_OK", payload, "ZBK_OK")
            assert frame_num > previous
            previous = frame_num
            assert digest == references[(frame_num - 1) % FRAMES][1], f"frame {frame_num} of {family}"
        assert (entry["stop"], entry["disconnect"]) == ("ZBK_OK", "ZBK_OK")
        # The goal is 200 ms; the bound only catches a hang or a request that waits out its time-out (3 s).
        assert entry["stop_ms"] < 2500 and entry["disconnect_ms"] < 2500
        assert entry["events"] == []
