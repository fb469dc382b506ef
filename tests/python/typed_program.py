"""A small application of the package, written as a user writes one, for the type checker to hold against
the stubs the package ships (test_typing.py runs mypy --strict on it, and runs its offline part).

    typed_program.py offline     works with images, a decoder and a node map, no camera needed
    typed_program.py             grabs a few frames from the first camera found
"""

import sys
import threading

import numpy
import numpy.typing

import ZembrakCameraAPI as zbk
from ZembrakCameraAPI import ErrorType, GenICam, PixelFormat, ZembrakException

DESCRIPTION = """<?xml version="1.0"?>
<RegisterDescription ModelName="Typed" VendorName="Check">
  <Category Name="Root"><pFeature>Width</pFeature><pFeature>Mode</pFeature></Category>
  <Integer Name="Width"><Value>64</Value><Min>16</Min><Max>4096</Max><Inc>16</Inc></Integer>
  <Enumeration Name="Mode">
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><Value>1</Value></EnumEntry>
    <Value>0</Value>
  </Enumeration>
</RegisterDescription>
"""


def ok(error: zbk.Error, what: str) -> None:
    if error.get_type() != ErrorType.ZBK_OK:
        raise RuntimeError(f"{what}: {error.get_description()}")


def walk(features: GenICam.CameraInterface, node: GenICam.FeatureHandle, depth: int = 0) -> list[str]:
    """The features from `node` on and those below them, one line each."""
    lines: list[str] = []
    while node.is_valid:
        name = features.get_feature_name(node) or "?"
        lines.append("  " * depth + f"{name} ({features.get_feature_type(node)})")
        lines += walk(features, features.get_first_child_feature(node), depth + 1)
        node = features.get_next_sibling_feature(node)
    return lines


def node_map_offline() -> list[str]:
    features = GenICam.CameraInterface()
    features.open_from_mem(DESCRIPTION)
    width = features.get_integer_feature("Width")
    width.set_value(width.get_max())
    mode = features.get_enumeration_feature("Mode")
    entries = [mode.get_entry(i).get_feature_name() for i in range(mode.get_number_of_entries())]
    mode.set_symbolic_value("On")
    try:
        features.get_float_feature("NoSuchFeature")
    except ZembrakException as e:
        assert e.error_type == ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND, e
    return walk(features, features.get_first_child_feature()) + [
        f"Width = {width.get_value()}, Mode = {mode.get_symbolic_value()} of {entries}"]


def images_offline() -> numpy.typing.NDArray[numpy.uint8]:
    source, colour = zbk.Image(), zbk.Image()
    source.create(16, 8, PixelFormat.BayerRG8)
    source.data[:] = numpy.arange(source.data_size, dtype=numpy.uint8)
    ok(source.convert(colour, PixelFormat.RGB8, zbk.DebayerMethod.BI_LINEAR), "converting")
    # Any object with the buffer protocol goes in: bytes, bytearray, memoryview, NumPy arrays.
    copy = zbk.Image()
    copy.copy(bytes(colour.data), colour.width, colour.height, colour.pixel_format)
    copy.copy(memoryview(bytearray(colour.data)), colour.width, colour.height, colour.pixel_format)
    copy.copy(colour.data, colour.width, colour.height, colour.pixel_format)
    pixels: numpy.typing.NDArray[numpy.uint8] = copy.data.reshape(copy.height, copy.width, 3)
    return pixels


def decode_offline(directory: str) -> tuple[int, int]:
    picture, decoded = zbk.Image(), zbk.Image()
    picture.create(32, 16, PixelFormat.RGB8)
    picture.data[:] = 200
    ok(picture.save(f"{directory}/picture.jpg", zbk.FileFormat.JPEG, 90), "saving")
    jpeg = zbk.Image()
    ok(jpeg.load(f"{directory}/picture.jpg", zbk.FileFormat.JPEG), "loading")
    decoder = zbk.JPEGDecoder()
    ok(decoder.initialize(), "starting the decoder")
    ok(decoder.decode(jpeg, decoded, PixelFormat.RGB8, zbk.JpegScale.Scale1_2), "decoding")
    return decoded.width, decoded.height


def on_frame(image: zbk.Image, counter: object) -> None:
    assert isinstance(counter, list)
    counter.append(int(image.data[: image.data_size].mean()))


def on_event(severity: zbk.SeverityLevel, event: zbk.DeviceEvent, text: str | None, lost: object) -> None:
    if event == zbk.DeviceEvent.ZBK_DEVICE_DISCONNECTED and isinstance(lost, threading.Event):
        lost.set()


def grab(frames: int) -> int:
    manager = zbk.DeviceManager()
    ok(manager.update(), "discovery")
    error, count = manager.get_number_of_cameras()
    ok(error, "counting")
    if count == 0:
        return 0
    info, handle = zbk.CameraInfo(), zbk.Handle()
    ok(manager.get_camera_info(0, info), "reading the camera information")
    ok(manager.get_camera_handle(0, handle), "finding the camera")
    print(info.get_model_name(), info.get_serial_number(), handle.get_interface_type().name)
    camera = zbk.Camera()
    ok(camera.connect(handle, zbk.AccessMode.AM_CONTROL), "connecting")
    lost = threading.Event()
    ok(camera.set_device_event_callback(on_event, lost), "watching the camera")
    features = GenICam.CameraInterface(camera)
    print(features.get_integer_feature("Width").get_value())
    error, value = camera.read_register(0x0938)
    memory = bytearray(16)
    camera.read_memory(0x0048, memory)
    camera.write_memory(0x0A00, bytes(4))
    ok(camera.set_buffer_mode(zbk.BufferMode.BM_BUFFERED, 8), "setting the buffer mode")
    ok(camera.start(), "starting")
    image, colour = zbk.Image(), zbk.Image()
    try:
        for _ in range(frames):
            error = camera.get_image(image, 1000)
            if error.get_type() == ErrorType.ZBK_ERROR_INCOMPLETE_IMAGE:
                continue
            ok(error, "grabbing")
            if image.payload_type == zbk.PayloadType.PT_ZBK_H264:
                video = zbk.H264Decoder()
                ok(video.initialize(), "starting the decoder")
                video.decode(image, colour, PixelFormat.RGB8)
            elif image.convert(colour, PixelFormat.RGB8).get_type() == ErrorType.ZBK_OK:
                ok(colour.save("frame.bmp", zbk.FileFormat.BMP), "saving")
    finally:
        camera.stop()
    seen: list[int] = []
    ok(camera.set_image_callback(on_frame, seen), "setting the image callback")
    camera.set_image_callback(None)
    statistics = zbk.Statistics()
    if camera.get_statistics(statistics).get_type() == ErrorType.ZBK_OK:
        print(statistics.grabbed_images, statistics.missed_images)
    firmware = numpy.zeros(0, dtype=numpy.uint8)
    print(ErrorType(camera.update_firmware(firmware).get_type()).name)
    del features
    camera.disconnect()
    return frames


def main(argv: list[str]) -> int:
    if argv[1:] == ["offline"]:
        import tempfile

        for line in node_map_offline():
            print(line)
        print(images_offline().shape)
        with tempfile.TemporaryDirectory() as directory:
            print(decode_offline(directory))
        return 0
    print(grab(5))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
