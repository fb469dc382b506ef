import array
import mmap
import sys

import numpy as np
import pytest

from ZembrakCameraAPI import (
    AccessMode,
    BufferMode,
    Camera,
    ErrorType,
    Handle,
    Image,
    InterfaceType,
    Statistics,
)

FAILED = ErrorType.ZBK_ERROR_FAILED


def test_new_camera_answers_without_implementation():
    camera = Camera()
    assert camera.is_connected() is False
    assert camera.get_interface_type() == InterfaceType.IF_UNDEFINED
    assert camera.get_xml() is None
    assert camera.disconnect().get_type() == ErrorType.ZBK_OK
    calls = [
        lambda: camera.start(),
        lambda: camera.stop(),
        lambda: camera.get_image(Image(), 0),
        lambda: camera.write_register(0, 1),
        lambda: camera.read_memory(0, bytearray(4)),
        lambda: camera.write_memory(0, b"abc"),
        lambda: camera.set_buffer_mode(BufferMode.BM_BUFFERED, 8),
        lambda: camera.update_firmware(b"x"),
        lambda: camera.get_statistics(Statistics()),
        lambda: camera.set_image_callback(None),
        lambda: camera.set_device_event_callback(None),
    ]
    for call in calls:
        assert call().get_type() == FAILED
    error, value = camera.read_register(0)
    assert (error.get_type(), value) == (FAILED, 0)
    error, mode, count = camera.get_buffer_mode()
    assert (error.get_type(), mode, count) == (FAILED, BufferMode.BM_DIRECT, 0)
    assert camera.connect(Handle()).get_type() != ErrorType.ZBK_OK
    assert camera.connect(Handle(), "user", "password").get_type() != ErrorType.ZBK_OK
    assert camera.connect(Handle(), user_id="user", user_pw="password").get_type() != ErrorType.ZBK_OK


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.read_register(-1),
        lambda c: c.read_register(2**32),
        lambda c: c.write_register(0, 2**32),
        lambda c: c.connect(None),
        lambda c: c.connect(Handle(), "only-one-text"),
        lambda c: c.connect(Handle(), 1),
        lambda c: c.get_image(None),
        lambda c: c.get_image(Image(), -1),
        lambda c: c.get_statistics(None),
        lambda c: c.set_buffer_mode(1, 4),
        lambda c: c.read_memory(0, 5),
        lambda c: c.write_memory(0, "text"),
    ],
)
def test_wrong_arguments_match_no_overload(call):
    with pytest.raises(TypeError):
        call(Camera())


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.set_buffer_mode(BufferMode(9), 4),
        lambda c: c.set_buffer_mode(BufferMode(-1), 4),
        lambda c: c.connect(Handle(), AccessMode(99)),
        lambda c: c.connect(Handle(), AccessMode(-1)),
    ],
)
def test_values_outside_their_enumeration_are_invalid_arguments(call):
    # Refused before the camera is looked at: the same answer with or without a connection.
    assert call(Camera()).get_type() == ErrorType.ZBK_ERROR_INVALID_ARGUMENT


def test_setters_refuse_non_callables_and_keep_no_reference():
    camera = Camera()
    callback, param = (lambda *a: None), object()
    before = sys.getrefcount(callback), sys.getrefcount(param)
    for setter in (camera.set_image_callback, camera.set_device_event_callback):
        with pytest.raises(TypeError, match="^callback must be a Python function or None$"):
            setter(5, param)
        # Refused by the library (no connection): nothing stored.
        assert setter(callback, param).get_type() != ErrorType.ZBK_OK
    assert (sys.getrefcount(callback), sys.getrefcount(param)) == before


@pytest.mark.parametrize(
    "value, error, message",
    [
        (b"abcd", TypeError, "Buffer must be writable"),
        (bytearray(8)[::1], None, None),
        (np.zeros(8, dtype=np.uint8)[::2], ValueError, "Buffer must be C-contiguous"),
        (np.zeros((1, 4), dtype=np.uint8)[:, ::1], None, None),
        (np.zeros((4, 4), dtype=np.uint8)[:1, ::1], None, None),
        (bytearray(), None, None),
        (array.array("i", [0, 0, 0, 0]), None, None),
    ],
)
def test_read_memory_checks_its_buffer(value, error, message):
    camera = Camera()
    if error is None:
        assert camera.read_memory(0, value).get_type() == FAILED
    else:
        with pytest.raises(error, match=f"^{message}$"):
            camera.read_memory(0, value)


def test_write_memory_and_firmware_size_limits():
    camera = Camera()
    with pytest.raises(ValueError, match="^Buffer must be C-contiguous$"):
        camera.write_memory(0, np.zeros(8, dtype=np.uint8)[::2])
    with pytest.raises(ValueError, match="^Buffer must be C-contiguous$"):
        camera.update_firmware(np.zeros(8, dtype=np.uint8)[::2])
    # Anonymous mappings: address space only, never touched.
    with mmap.mmap(-1, 2**31) as big:
        with pytest.raises(ValueError, match="^Firmware data size must be less than or equal to int max$"):
            camera.update_firmware(big)
        assert camera.update_firmware(memoryview(big)[: 2**31 - 1]).get_type() == FAILED
    with mmap.mmap(-1, 2**32 + 1) as huge:
        for call in (camera.write_memory, camera.read_memory):
            with pytest.raises(ValueError, match="^Buffer size must be less than or equal to unsigned int max$"):
                call(0, huge)
        assert camera.write_memory(0, memoryview(huge)[: 2**32 - 1]).get_type() == FAILED


def test_camera_cannot_be_copied_or_extended():
    import copy

    camera = Camera()
    with pytest.raises(TypeError):
        copy.copy(camera)
    with pytest.raises(AttributeError):
        camera.anything = 1
