#!/usr/bin/python3
"""Grab frames from a camera as NumPy arrays with the ZembrakCameraAPI package.

    zbk_camera.py list
    zbk_camera.py [--serial S | --ip A | --index N] [--user U]
                  grab [-n N] [--set FEATURE=VALUE ...] [--convert RGB8] [--save DIR]

With --user the password comes from the environment variable ZEMBRAK_CAMERA_PASSWORD, or else is asked
for on the terminal without echo; --password P gives it on the command line instead (for scripts: every
user of the machine can see a command line in the process list).

Run it with Debian's Python and the package on the path, e.g.
    PYTHONPATH=build/python /usr/bin/python3 examples/python/zbk_camera.py list
"""

import argparse
import getpass
import os
import sys
import time

import numpy as np

import ZembrakCameraAPI as zbk
from ZembrakCameraAPI import ErrorType, GenICam


def check(error, what):
    if error.get_type() != ErrorType.ZBK_OK:
        raise RuntimeError(f"{what}: {error.get_description()}")


def list_cameras(manager):
    """One line per camera the last update found."""
    error, count = manager.get_number_of_cameras()
    check(error, "counting the cameras")
    lines = []
    for index in range(count):
        info, handle = zbk.CameraInfo(), zbk.Handle()
        check(manager.get_camera_info(index, info), "reading the camera information")
        check(manager.get_camera_handle(index, handle), "reading the camera handle")
        lines.append(f"[{index}] {handle.get_interface_type().name}  {info.get_manufacturer()} "
                     f"{info.get_model_name()}  serial {info.get_serial_number()}")
    return lines


def open_camera(manager, serial=None, ip=None, index=0, user=None, password=None):
    """Connects to the camera chosen by serial number, IP address or index (after manager.update())."""
    handle = zbk.Handle()
    if serial:
        check(manager.get_camera_handle_by_serial(serial, handle), f"finding camera {serial}")
    elif ip:
        check(manager.get_camera_handle_by_ip_address(ip, handle), f"finding the camera at {ip}")
    else:
        check(manager.get_camera_handle(index, handle), f"finding camera {index}")
    camera = zbk.Camera()
    if user:
        check(camera.connect(handle, user, password), "connecting")
    else:
        check(camera.connect(handle), "connecting")
    return camera


PASSWORD_VARIABLE = "ZEMBRAK_CAMERA_PASSWORD"


def camera_password(user, password):
    """The password for `user`: the one given, else the environment's, else one asked for on the
    terminal when standard input is one."""
    if not user:
        if password:
            raise SystemExit("zbk_camera.py: --password needs --user")
        return None
    if password:
        return password
    if os.environ.get(PASSWORD_VARIABLE):
        return os.environ[PASSWORD_VARIABLE]
    if sys.stdin.isatty():
        answer = getpass.getpass(f"Password for {user}: ", stream=sys.stderr)
        if answer:
            return answer
    raise SystemExit(f"zbk_camera.py: --user needs a password: set {PASSWORD_VARIABLE}, answer the question "
                     "on a terminal, or give --password")


def set_feature(features, assignment):
    """Writes FEATURE=VALUE as the feature's type wants and returns the value read back."""
    name, _, value = assignment.partition("=")
    kind = features.get_feature_type(name)
    if kind == "IInteger":
        feature = features.get_integer_feature(name)
        feature.set_value(int(value, 0))
    elif kind == "IFloat":
        feature = features.get_float_feature(name)
        feature.set_value(float(value))
    elif kind == "IEnumeration":
        feature = features.get_enumeration_feature(name)
        feature.set_symbolic_value(value)
        return feature.get_symbolic_value()
    elif kind == "IBoolean":
        feature = features.get_boolean_feature(name)
        feature.set_value(value.lower() in ("1", "true", "on"))
    elif kind == "IString":
        feature = features.get_string_feature(name)
        feature.set_value(value)
    else:
        raise ValueError(f"{name} cannot be set (type {kind})")
    return feature.get_value()


def as_array(image):
    """A copy of the frame's pixels, shaped height x width (x channels)."""
    channels = zbk.PixelFormatUtil.get_bytes_per_pixel(image.pixel_format) or 1
    pixels = np.array(image.data[: image.width * image.height * channels], copy=True)
    shape = (image.height, image.width) if channels == 1 else (image.height, image.width, channels)
    return pixels.reshape(shape)


def grab(camera, count, timeout_ms=3000, convert_to=None, stats=None):
    """Yields `count` complete frames as (NumPy array, Image holding those pixels), converted to
    `convert_to` (a PixelFormat) if given. Incomplete frames are skipped and counted in
    stats["incomplete"]. The Image is reused for the next frame."""
    stats = {} if stats is None else stats
    stats.setdefault("incomplete", 0)
    check(camera.set_buffer_mode(zbk.BufferMode.BM_BUFFERED, 16), "setting the buffer mode")
    check(camera.start(), "starting acquisition")
    image, converted = zbk.Image(), zbk.Image()
    jpeg = None  # ZBK cameras send JPEG frames: decoded into pixels first
    try:
        delivered = 0
        while delivered < count:
            error = camera.get_image(image, timeout_ms)
            if error.get_type() == ErrorType.ZBK_ERROR_INCOMPLETE_IMAGE:
                stats["incomplete"] += 1
                continue
            check(error, "grabbing a frame")
            if image.payload_type == zbk.PayloadType.PT_JPEG:
                if jpeg is None:
                    jpeg = zbk.JPEGDecoder()
                    check(jpeg.initialize(), "starting the JPEG decoder")
                check(jpeg.decode(image, converted, convert_to or zbk.PixelFormat.RGB8), "decoding a frame")
                converted.frame_num = image.frame_num
                yield as_array(converted), converted
            elif convert_to is not None:
                check(image.convert(converted, convert_to), "converting a frame")
                yield as_array(converted), converted
            else:
                yield as_array(image), image
            delivered += 1
    finally:
        camera.stop()



def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["list", "grab"])
    parser.add_argument("--serial")
    parser.add_argument("--ip")
    parser.add_argument("--index", type=int, default=0)
    parser.add_argument("--user")
    parser.add_argument("--password", help=f"for scripts; else {PASSWORD_VARIABLE} or a question")
    parser.add_argument("-n", "--frames", type=int, default=10)
    parser.add_argument("--set", action="append", default=[], metavar="FEATURE=VALUE")
    parser.add_argument("--convert", choices=["Mono8", "RGB8", "BGR8"])
    parser.add_argument("--save", metavar="DIR", help="save the first frame there as NumPy .npy and BMP")
    args = parser.parse_args(argv)
    password = camera_password(args.user, args.password) if args.command == "grab" else None

    manager = zbk.DeviceManager()
    check(manager.update(), "discovery")
    if args.command == "list":
        cameras = list_cameras(manager)
        print(f"Found {len(cameras)} camera{'' if len(cameras) == 1 else 's'}" + (":" if cameras else "."))
        for line in cameras:
            print("  " + line)
        return 0

    camera = open_camera(manager, args.serial, args.ip, args.index, args.user, password)
    try:
        features = GenICam.CameraInterface(camera)
        for assignment in args.set:
            print(f"{assignment.partition('=')[0]} = {set_feature(features, assignment)}")
        del features
        convert_to = getattr(zbk.PixelFormat, args.convert) if args.convert else None
        start = time.monotonic()
        frames = 0
        stats = {}
        for pixels, image in grab(camera, args.frames, convert_to=convert_to, stats=stats):
            frames += 1
            if frames == 1:
                print(f"First frame (number {image.frame_num}): array {pixels.shape} {pixels.dtype}, "
                      f"mean {pixels.mean():.1f}")
                if args.save:
                    os.makedirs(args.save, exist_ok=True)
                    np.save(os.path.join(args.save, "frame.npy"), pixels)
                    check(image.save(os.path.join(args.save, "frame.bmp"), zbk.FileFormat.BMP), "saving")
        seconds = time.monotonic() - start
        print(f"Grabbed {frames} frames in {seconds:.2f} s: {frames / seconds:.1f} fps, "
              f"incomplete {stats['incomplete']}")
    finally:
        camera.disconnect()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (RuntimeError, ValueError, zbk.ZembrakException) as e:
        print(f"zbk_camera.py: {e}", file=sys.stderr)
        sys.exit(1)
