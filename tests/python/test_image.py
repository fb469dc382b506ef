import gc
import os
import tempfile
import weakref

import numpy as np
import pytest
from PIL import Image as PILImage

from ZembrakCameraAPI import (
    DebayerMethod,
    ErrorType,
    FileFormat,
    FrameType,
    PayloadType,
    PixelFormat,
    TriggerSource,
)
from ZembrakCameraAPI import Image


def filled(width, height, pixel_format=PixelFormat.Mono8, chunk_size=0, seed=1):
    img = Image()
    img.create(width, height, pixel_format, chunk_size)
    rng = np.random.default_rng(seed)
    img.data = rng.integers(0, 256, img.data_size, dtype=np.uint8)
    return img


# ---------------------------------------------------------------- fields


def test_new_image_is_empty_with_library_defaults():
    img = Image()
    for view in (img.data, img.chunk_data):
        assert view.dtype == np.uint8 and view.shape == (0,) and view.base is None
    assert (img.width, img.height, img.bpp, img.data_size, img.chunk_size) == (0, 0, 0, 0, 0)
    assert (img.time_stamp, img.frame_num) == (0, 0)
    assert img.pixel_format == PixelFormat.Mono8
    assert img.frame_type == FrameType.FT_UNKNOWN
    assert img.trigger_source == TriggerSource.TRIG_UNKNOWN
    assert img.payload_type == PayloadType.PT_UNKNOWN


@pytest.mark.parametrize(
    "name, values",
    [
        ("width", [0, 1, -(2**31), 2**31 - 1]),
        ("height", [7, -1, 2**31 - 1]),
        ("bpp", [24, -(2**31)]),
        ("time_stamp", [0, 2**64 - 1, 123456789012345]),
        ("frame_num", [2**64 - 1, 42]),
        ("data_size", [0, 2**32 - 1]),
        ("chunk_size", [5, 2**32 - 1]),
        ("frame_type", list(FrameType.__members__.values())),
        ("trigger_source", list(TriggerSource.__members__.values())),
        ("payload_type", list(PayloadType.__members__.values())),
        ("pixel_format", [PixelFormat.RGB8, PixelFormat.THERMAL16, PixelFormat.YUV420_NV12]),
    ],
)
def test_field_round_trip(name, values):
    img = Image()
    for value in values:
        setattr(img, name, value)
        assert getattr(img, name) == value
        assert type(getattr(img, name)) is type(value)


@pytest.mark.parametrize(
    "name, bad",
    [
        ("width", 1.5),
        ("width", 2**31),
        ("height", -(2**31) - 1),
        ("bpp", "8"),
        ("data_size", -1),
        ("data_size", 2**32),
        ("chunk_size", -5),
        ("time_stamp", 2**64),
        ("frame_num", -1),
        ("frame_type", 2),
        ("trigger_source", 1),
        ("payload_type", 1),
        ("pixel_format", 17301505),
        ("pixel_format", FrameType.FT_JPEG),
    ],
)
def test_field_write_of_wrong_type_or_range_is_refused_and_keeps_value(name, bad):
    img = Image()
    before = getattr(img, name)
    with pytest.raises(TypeError):
        setattr(img, name, bad)
    assert getattr(img, name) == before


def test_field_writes_store_only_that_field():
    img = filled(4, 2, PixelFormat.RGB8)
    img.pixel_format = PixelFormat.Mono8
    img.width = 100
    img.height = 100
    assert (img.bpp, img.data_size) == (24, 24)
    assert len(img.data) == 24


def test_enum_field_read_is_a_copy():
    img = Image()
    first = img.frame_type
    img.frame_type = FrameType.FT_JPEG
    assert first == FrameType.FT_UNKNOWN
    assert img.frame_type == FrameType.FT_JPEG and int(img.frame_type) == 2


def test_no_dynamic_attributes():
    with pytest.raises(AttributeError):
        Image().something = 1


# ---------------------------------------------------------------- views


def test_data_view_shares_memory_both_ways():
    img = filled(4, 3)
    view = img.data
    assert view.shape == (12,) and view.dtype == np.uint8
    assert view.flags.writeable and not view.flags.owndata
    view[0] = 255
    view[11] = 7
    assert img.data[0] == 255 and img.data[11] == 7
    img.data = bytes(range(12))
    assert list(view) == list(range(12))
    assert np.shares_memory(view, img.data)


def test_chunk_view_shares_memory():
    img = Image()
    img.create(2, 2, PixelFormat.Mono8, 16)
    img.chunk_data = bytes(range(16))
    view = img.chunk_data
    assert list(view) == list(range(16))
    view[3] = 200
    assert img.chunk_data[3] == 200


def test_view_keeps_image_alive_after_del():
    img = filled(8, 8, seed=3)
    expected = bytes(img.data)
    alive = weakref.ref(img)
    view = img.data
    tail = view[32:]  # a slice of a view must keep the image alive on its own too
    del img
    gc.collect()
    assert alive() is not None
    del view
    gc.collect()
    assert alive() is not None
    assert bytes(tail) == expected[32:]
    del tail
    gc.collect()
    assert alive() is None


def test_view_written_before_save_reaches_the_file(tmp_path):
    img = filled(4, 4)
    img.data[:] = 9
    path = tmp_path / "a.raw"
    assert img.save(str(path), FileFormat.RAW).get_type() == ErrorType.ZBK_OK
    assert path.read_bytes() == bytes([9] * 16)


def test_create_with_same_arguments_keeps_the_viewed_buffer():
    img = Image()
    img.create(4, 2, PixelFormat.RGB8, 16)
    view = img.data
    img.create(4, 2, PixelFormat.RGB8, 16)
    view[:] = 77
    assert bytes(img.data) == bytes([77] * 24)


def load_other(img):
    path = os.path.join(tempfile.mkdtemp(), "other.bmp")
    assert filled(64, 64, seed=9).save(path, FileFormat.BMP).get_type() == ErrorType.ZBK_OK
    assert img.load(path).get_type() == ErrorType.ZBK_OK
    os.remove(path)


@pytest.mark.parametrize(
    "reallocate",
    [
        pytest.param(lambda img: img.release(), id="release"),
        pytest.param(lambda img: img.create(64, 64, PixelFormat.Mono8), id="create"),
        pytest.param(lambda img: img.create(10**6), id="create-by-size"),
        pytest.param(lambda img: img.create_jpeg(1, 1, PixelFormat.Mono8, 10**6), id="create_jpeg"),
        pytest.param(lambda img: img.copy(bytes(64 * 64), 64, 64, PixelFormat.Mono8), id="copy"),
        pytest.param(lambda img: load_other(img), id="load"),
        pytest.param(lambda img: filled(64, 64, seed=9).copy_to(img), id="copy_to-dst"),
        pytest.param(lambda img: filled(64, 64, seed=9).convert(img, PixelFormat.RGB8), id="convert-dst"),
    ],
)
def test_view_survives_reallocation_with_its_old_bytes(reallocate):
    img = filled(32, 32, seed=5)
    expected = bytes(img.data)
    view = img.data
    reallocate(img)
    # Fresh allocations of the old size would reuse the old block if it had been freed.
    others = [filled(32, 32, seed=6) for _ in range(20)]
    assert bytes(view) == expected
    if img.data_size:
        assert not np.shares_memory(view, img.data)
    del others


def buffer_address(view):
    return view.__array_interface__["data"][0]


def test_converting_into_a_viewed_image_alternates_two_buffers_without_copies():
    # The usual frame loop: the view of the last result is alive while the next one is made.
    src = filled(64, 48, seed=3)
    dst = Image()

    def refill(src, dst):
        assert src.convert(dst, PixelFormat.RGB8).get_type() == ErrorType.ZBK_OK

    refill(src, dst)
    view = dst.data
    addresses = []
    for round in range(6):
        src.data[0] = round
        before = bytes(view)
        refill(src, dst)
        assert bytes(view) == before, "the old view keeps its frame"
        assert not np.shares_memory(view, dst.data)
        view = dst.data
        assert view[0] == round
        addresses.append(buffer_address(view))
    # No fresh allocation per round: the buffer the dropped view showed comes back.
    assert len(set(addresses)) == 2
    assert addresses[0::2] == [addresses[0]] * 3


@pytest.mark.parametrize(
    "fail",
    [
        pytest.param(lambda img: img.load("/nonexistent/file.bmp"), id="load"),
        pytest.param(lambda img: filled(8, 8).convert(img, PixelFormat.InvalidPixelFormat), id="convert"),
        pytest.param(lambda img: img.convert(img, PixelFormat.RGB8), id="convert-into-itself"),
    ],
)
def test_a_failed_refill_leaves_a_viewed_image_as_it_was(fail):
    img = filled(32, 32, seed=5)
    fields = (img.width, img.height, img.data_size, img.pixel_format)
    view = img.data
    expected = bytes(view)
    assert fail(img).get_type() != ErrorType.ZBK_OK
    assert (img.width, img.height, img.data_size, img.pixel_format) == fields
    assert bytes(img.data) == expected
    assert np.shares_memory(view, img.data), "nothing was replaced"


def test_release_leaves_the_buffers_to_their_views():
    img = filled(32, 32, seed=5)
    img.time_stamp, img.frame_num = 11, 12
    view = img.data
    expected = bytes(view)
    img.release()
    assert img.data_size == 0 and len(img.data) == 0
    assert (img.time_stamp, img.frame_num) == (11, 12)
    others = [filled(32, 32, seed=6) for _ in range(20)]
    assert bytes(view) == expected
    del others


def test_views_never_reach_past_the_allocation():
    img = filled(4, 4)
    img.data_size = 1000
    assert len(img.data) == 16
    with pytest.raises(ValueError, match="^data buffer is smaller than the current data size$"):
        img.data = bytes(1000)
    img.chunk_size = 10
    assert len(img.chunk_data) == 0
    with pytest.raises(ValueError, match="^chunk_data buffer is not allocated$"):
        img.chunk_data = bytes(10)


def test_view_getter_refuses_other_objects():
    with pytest.raises(RuntimeError):
        Image.data.fget(object())


# ---------------------------------------------------------------- buffer setters


def strided_u8():
    return np.arange(16, dtype=np.uint8)[::2]


def odd_first_stride():
    base = np.zeros((3, 8), dtype=np.uint8)
    arr = base[::3]  # shape (1, 8), first stride 24
    assert arr.strides == (24, 1)
    return arr


@pytest.mark.parametrize(
    "value, error, message",
    [
        (bytes(7), ValueError, "data buffer size must match the current data size"),
        (bytes(9), ValueError, "data buffer size must match the current data size"),
        (strided_u8(), ValueError, "Buffer must be C-contiguous"),
        (np.zeros((2, 4), dtype=np.uint8).T, ValueError, "Buffer must be C-contiguous"),
        (12345, TypeError, None),
        ("eight ch", TypeError, None),
    ],
)
def test_data_setter_refuses(value, error, message):
    img = filled(4, 2)
    before = bytes(img.data)
    with pytest.raises(error) as info:
        img.data = value
    if message is not None:
        assert str(info.value) == message
    assert bytes(img.data) == before


@pytest.mark.parametrize(
    "value",
    [
        bytes(range(8)),
        bytearray(range(8)),
        memoryview(bytes(range(8))),
        np.arange(8, dtype=np.uint8).reshape(2, 4),
        np.frombuffer(bytes(range(8)), dtype=np.uint16).reshape(2, 2),
        odd_first_stride(),
        np.arange(8, dtype=np.uint8)[:, None],
    ],
)
def test_data_setter_accepts_any_contiguous_buffer_of_the_size(value):
    img = filled(4, 2)
    img.data = value
    assert bytes(img.data) == bytes(memoryview(value).tobytes())


def test_setters_on_a_new_image():
    img = Image()
    img.data = b""
    img.chunk_data = b""
    img.data_size = 4
    with pytest.raises(ValueError, match="^data buffer is not allocated$"):
        img.data = bytes(4)
    img.chunk_size = 3
    with pytest.raises(ValueError, match="^chunk_data buffer is not allocated$"):
        img.chunk_data = bytes(3)


def test_chunk_setter_size_message():
    img = Image()
    img.create(2, 2, PixelFormat.Mono8, 4)
    with pytest.raises(ValueError, match="^chunk_data buffer size must match the current chunk_data size$"):
        img.chunk_data = bytes(5)
    img.chunk_data = b"\x01\x02\x03\x04"
    assert bytes(img.chunk_data) == b"\x01\x02\x03\x04"


# ---------------------------------------------------------------- create / copy


def test_create_by_geometry():
    img = Image()
    img.create(4, 2, PixelFormat.RGB8, 16)
    assert (img.width, img.height, img.bpp, img.data_size, img.chunk_size) == (4, 2, 24, 24, 16)
    assert img.payload_type == PayloadType.PT_IMAGE
    assert img.pixel_format == PixelFormat.RGB8
    img.frame_type = FrameType.FT_IMAGE
    img.create(width=3, height=3, pixel_format=PixelFormat.Mono16)
    assert (img.data_size, img.chunk_size, img.bpp) == (18, 0, 16)
    assert img.frame_type == FrameType.FT_UNKNOWN


def test_create_by_size_is_the_second_overload():
    img = Image()
    img.create(640, 480)
    assert (img.data_size, img.chunk_size, img.payload_type) == (640, 480, PayloadType.PT_UNKNOWN)
    assert (img.width, img.height) == (0, 0)
    img.create(100)
    assert (img.data_size, img.chunk_size) == (100, 0)
    img.create(data_size=10, payload_type=PayloadType.PT_RAW_DATA)
    assert img.payload_type == PayloadType.PT_RAW_DATA


def test_create_jpeg_keeps_geometry():
    img = filled(4, 2, PixelFormat.RGB8)
    img.create_jpeg(99, 99, PixelFormat.Mono8, 500)
    assert (img.data_size, img.payload_type) == (500, PayloadType.PT_JPEG)
    assert (img.width, img.height, img.pixel_format) == (4, 2, PixelFormat.RGB8)
    assert len(img.data) == 500


@pytest.mark.parametrize(
    "args",
    [
        (-1, 4, PixelFormat.Mono8),
        (2**16, 2**16, PixelFormat.RGB8),
    ],
)
def test_create_with_impossible_geometry_raises_value_error(args):
    img = filled(2, 2)
    with pytest.raises(ValueError):
        img.create(*args)
    assert img.data_size == 4


@pytest.mark.parametrize(
    "data, width, height, pixel_format, message",
    [
        (bytes(100), 10, 11, PixelFormat.Mono8, "Buffer is smaller than the required image size"),
        (bytes(100), 0, 10, PixelFormat.Mono8, "Width and height must be greater than zero"),
        (bytes(100), 10, -1, PixelFormat.Mono8, "Width and height must be greater than zero"),
        (bytes(100), 10, 10, PixelFormat.InvalidPixelFormat, "Invalid pixel format"),
        (np.zeros((10, 10), dtype=np.uint8).T, 0, 10, PixelFormat.InvalidPixelFormat,
         "Buffer must be C-contiguous"),
        (bytes(299), 10, 10, PixelFormat.RGB8, "Buffer is smaller than the required image size"),
    ],
)
def test_copy_checks(data, width, height, pixel_format, message):
    img = filled(3, 3)
    before = bytes(img.data)
    with pytest.raises(ValueError) as info:
        img.copy(data, width, height, pixel_format)
    assert str(info.value) == message
    assert bytes(img.data) == before and img.width == 3


@pytest.mark.parametrize(
    "data",
    [bytes(range(100)), bytes(range(101)), np.frombuffer(bytes(range(100)), dtype=np.uint16)],
)
def test_copy_takes_the_first_bytes(data):
    img = Image()
    img.copy(data, 10, 10, PixelFormat.Mono8)
    assert (img.width, img.height, img.data_size) == (10, 10, 100)
    assert bytes(img.data) == bytes(range(100))


def test_copy_with_same_geometry_after_size_creation_never_overruns():
    img = filled(10, 10)
    img.create(4)  # grows nothing, the 100-byte buffer stays
    img.release()
    img.create(4)  # a 4-byte buffer behind a geometry of 0 x 0
    img.width, img.height, img.bpp = 10, 10, 8
    img.copy(bytes(range(100)), 10, 10, PixelFormat.Mono8)
    assert bytes(img.data[:100]) == bytes(range(100))


def test_copy_buffer():
    img = filled(4, 4)
    img.copy_buffer(b"\xaa\xbb")
    assert bytes(img.data[:3])[:2] == b"\xaa\xbb"
    assert img.data_size == 16
    img.copy_buffer(b"")
    with pytest.raises(ValueError, match="^Buffer is larger than the allocated data buffer$"):
        img.copy_buffer(bytes(17))
    with pytest.raises(ValueError, match="^Buffer must be C-contiguous$"):
        img.copy_buffer(strided_u8())
    with pytest.raises(ValueError, match="^data buffer is not allocated$"):
        Image().copy_buffer(b"x")
    with pytest.raises(TypeError):
        img.copy_buffer(None)


def test_copy_to_is_deep_and_none_is_ignored():
    src = filled(4, 3, PixelFormat.Mono8, chunk_size=4)
    src.chunk_data = b"abcd"
    src.time_stamp, src.frame_num = 11, 22
    src.frame_type, src.trigger_source = FrameType.FT_IMAGE, TriggerSource.TRIG_SW
    dst = Image()
    assert src.copy_to(dst) is None
    for name in ("width", "height", "bpp", "time_stamp", "frame_num", "frame_type", "trigger_source",
                 "pixel_format", "data_size", "chunk_size", "payload_type"):
        assert getattr(dst, name) == getattr(src, name), name
    assert bytes(dst.data) == bytes(src.data) and bytes(dst.chunk_data) == b"abcd"
    assert not np.shares_memory(dst.data, src.data)
    assert src.copy_to(None) is None
    assert src.copy_to(src) is None


def test_release_keeps_time_stamp_frame_num_and_payload_type():
    img = filled(4, 4)
    img.time_stamp, img.frame_num = 5, 6
    img.release()
    assert len(img.data) == 0 and img.data_size == 0 and img.width == 0
    assert (img.time_stamp, img.frame_num, img.payload_type) == (5, 6, PayloadType.PT_IMAGE)


# ---------------------------------------------------------------- convert


def mhc_reference_rggb(raw, halved_axis=False):
    """Malvar-He-Cutler demosaicing of an RGGB mosaic, for pixels at least 2 from every edge.

    With halved_axis, red at blue and blue at red sites are computed as the vectorised interior does:
    (6c + 2 * diagonals - floor(3 * (N2 + S2 + E2 + W2) / 2)) / 8.
    """
    r = raw.astype(np.int64)
    h, w = r.shape

    def tap(dy, dx):
        return r[2 + dy:h - 2 + dy, 2 + dx:w - 2 + dx]

    def apply(kernel, norm):
        s = sum(kernel[dy + 2][dx + 2] * tap(dy, dx) for dy in range(-2, 3) for dx in range(-2, 3)
                if kernel[dy + 2][dx + 2])
        return np.minimum(np.maximum(s, 0) // norm, 255)

    g_at_rb = [[0, 0, -1, 0, 0], [0, 0, 2, 0, 0], [-1, 2, 4, 2, -1], [0, 0, 2, 0, 0], [0, 0, -1, 0, 0]]
    rb_at_br = [[0, 0, -3, 0, 0], [0, 4, 0, 4, 0], [-3, 0, 12, 0, -3], [0, 4, 0, 4, 0], [0, 0, -3, 0, 0]]
    horiz = [[0, 0, 1, 0, 0], [0, -2, 0, -2, 0], [-2, 8, 10, 8, -2], [0, -2, 0, -2, 0], [0, 0, 1, 0, 0]]
    vert = [list(col) for col in zip(*horiz)]
    G, D, H, V = apply(g_at_rb, 8), apply(rb_at_br, 16), apply(horiz, 16), apply(vert, 16)
    c = tap(0, 0)
    if halved_axis:
        diagonals = tap(-1, -1) + tap(-1, 1) + tap(1, -1) + tap(1, 1)
        axis = tap(-2, 0) + tap(2, 0) + tap(0, -2) + tap(0, 2)
        D = np.minimum(np.maximum(6 * c + 2 * diagonals - (3 * axis) // 2, 0) // 8, 255)
    ys, xs = np.mgrid[2:h - 2, 2:w - 2]
    red_row, red_col = ys % 2 == 0, xs % 2 == 0
    red = red_row & red_col
    blue = ~red_row & ~red_col
    g_red_row = red_row & ~red_col
    out = np.zeros((h - 4, w - 4, 3), dtype=np.int64)
    out[..., 0] = np.select([red, blue, g_red_row], [c, D, H], V)
    out[..., 1] = np.select([red, blue], [G, G], c)
    out[..., 2] = np.select([red, blue, g_red_row], [D, c, V], H)
    return out.astype(np.uint8)


def test_bayer_to_rgb8_matches_numpy_reference():
    rng = np.random.default_rng(7)
    h, w = 24, 64
    raw = rng.integers(0, 256, (h, w), dtype=np.uint8)
    src = Image()
    src.copy(raw, w, h, PixelFormat.BayerRG8)
    dst = Image()
    err = src.convert(dst, PixelFormat.RGB8)
    assert err.get_type() == ErrorType.ZBK_OK
    assert (dst.width, dst.height, dst.pixel_format, dst.data_size) == (w, h, PixelFormat.RGB8, w * h * 3)
    rgb = dst.data.reshape(h, w, 3)[2:h - 2, 2:w - 2]
    # The interior (rows 3 to h - 5, columns 16 to w - 5) rounds the diagonal colour through a halving;
    # the band around it uses the plain 5 x 5 weights.
    ys, xs = np.mgrid[2:h - 2, 2:w - 2]
    interior = ((ys >= 3) & (ys <= h - 5) & (xs >= 16) & (xs <= w - 5))[..., None]
    expected = np.where(interior, mhc_reference_rggb(raw, halved_axis=True), mhc_reference_rggb(raw))
    np.testing.assert_array_equal(rgb, expected)
    # The default demosaicing method is HQ_LINEAR.
    explicit = Image()
    src.convert(dst=explicit, pixel_format=PixelFormat.RGB8, debayer_method=DebayerMethod.HQ_LINEAR)
    assert bytes(explicit.data) == bytes(dst.data)


def test_convert_reports_failures_as_error():
    src = filled(4, 4, PixelFormat.Mono8)
    dst = Image()
    assert src.convert(dst, PixelFormat.BayerRG8).get_type() == ErrorType.ZBK_ERROR_FORMAT_NOT_SUPPORTED
    assert src.convert(src, PixelFormat.RGB8).get_type() == ErrorType.ZBK_ERROR_INVALID_ARGUMENT
    assert Image().convert(dst, PixelFormat.RGB8).get_type() != ErrorType.ZBK_OK
    with pytest.raises(TypeError):
        src.convert(None, PixelFormat.RGB8)
    with pytest.raises(TypeError):
        src.convert(dst, PixelFormat.RGB8, 1)


def test_convert_with_size_beyond_buffer_is_refused_or_bounded():
    src = filled(8, 8, PixelFormat.BayerRG8)
    src.width = src.height = 4096  # far more than the 64-byte buffer holds
    dst = Image()
    assert src.convert(dst, PixelFormat.RGB8).get_type() != ErrorType.ZBK_OK


def big_bayer():
    img = Image()
    img.create(2048, 1536, PixelFormat.BayerRG8)
    img.data[:] = 128
    return img


@pytest.mark.parametrize(
    "work",
    [
        pytest.param(lambda src, path: src.convert(Image(), PixelFormat.RGB8), id="convert"),
        pytest.param(lambda src, path: src.save(path, FileFormat.BMP), id="save"),
        pytest.param(lambda src, path: Image().load(path), id="load"),
        pytest.param(lambda src, path: Image().copy(src.data, 2048, 1536, PixelFormat.BayerRG8), id="copy"),
        pytest.param(lambda src, path: src.copy_to(Image()), id="copy_to"),
    ],
)
def test_long_calls_release_the_interpreter_lock(tmp_path, thread_probe, work):
    src = big_bayer()
    path = str(tmp_path / "big.bmp")
    assert src.save(path, FileFormat.BMP).get_type() == ErrorType.ZBK_OK
    assert thread_probe.ran_during(lambda: work(src, path)), "no other Python thread ran meanwhile"


def test_lock_held_calls_let_no_other_thread_run(thread_probe):
    """The probe's control: around calls that keep the interpreter lock it must not move."""
    img = filled(4, 4)

    def quick_calls():
        for _ in range(20000):
            img.width = img.width
            img.data_size = len(img.data)
            img.release()

    assert not thread_probe.ran_during(quick_calls, attempts=1)


# ---------------------------------------------------------------- files


def test_saved_bmp_is_read_back_by_pillow_and_by_load(tmp_path):
    rng = np.random.default_rng(2)
    h, w = 5, 7
    rgb = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    img = Image()
    img.copy(rgb, w, h, PixelFormat.RGB8)
    path = tmp_path / "picture.bmp"
    err = img.save(str(path), FileFormat.BMP)
    assert err.get_type() == ErrorType.ZBK_OK
    with PILImage.open(path) as pil:
        assert pil.size == (w, h)
        np.testing.assert_array_equal(np.asarray(pil.convert("RGB")), rgb)
    back = Image()
    assert back.load(str(path)).get_type() == ErrorType.ZBK_OK
    assert (back.width, back.height) == (w, h)
    assert back.load(str(path), FileFormat.BMP).get_type() == ErrorType.ZBK_OK


def test_save_jpeg_with_quality_is_read_by_pillow(tmp_path):
    img = filled(16, 8, PixelFormat.Mono8)
    img.data[:] = 100
    path = tmp_path / "grey.jpg"
    assert img.save(str(path), FileFormat.JPEG, 90).get_type() == ErrorType.ZBK_OK
    assert img.save(file_name=str(tmp_path / "d.jpg"), file_format=FileFormat.JPEG).get_type() == ErrorType.ZBK_OK
    with PILImage.open(path) as pil:
        assert pil.size == (16, 8)
        assert abs(int(np.asarray(pil.convert("L")).mean()) - 100) <= 1


def test_file_failures_come_back_as_error(tmp_path):
    empty = Image()
    target = tmp_path / "nothing.bmp"
    assert empty.save(str(target), FileFormat.BMP).get_type() == ErrorType.ZBK_ERROR_FAILED
    assert not target.exists()
    img = Image()
    assert img.load(str(tmp_path / "missing.bmp")).get_type() == ErrorType.ZBK_ERROR_FAILED_TO_LOAD_IMAGE
    junk = tmp_path / "junk.bmp"
    junk.write_bytes(b"BM" + bytes(10))
    assert img.load(str(junk)).get_type() != ErrorType.ZBK_OK


def test_file_name_arguments(tmp_path):
    img = filled(4, 4)
    with pytest.raises(ValueError):
        img.save(str(tmp_path / "a\0b.raw"), FileFormat.RAW)
    assert not list(tmp_path.iterdir())
    with pytest.raises(TypeError):
        img.save(None, FileFormat.RAW)
    with pytest.raises(TypeError):
        img.load(None)
    raw_bytes_path = str(tmp_path / "b.raw").encode()
    assert img.save(raw_bytes_path, FileFormat.RAW).get_type() == ErrorType.ZBK_OK
    assert (tmp_path / "b.raw").read_bytes() == bytes(img.data)
    unicode_path = tmp_path / "bild-ä.bmp"
    assert img.save(str(unicode_path), FileFormat.BMP).get_type() == ErrorType.ZBK_OK
    assert unicode_path.exists()


SOURCE = bytes(range(16))


@pytest.mark.parametrize(
    "copy_in, expected",
    [
        pytest.param(lambda img: img.copy_buffer(img.data[3:]), SOURCE[3:] + SOURCE[13:], id="copy_buffer"),
        pytest.param(lambda img: img.copy(img.data, 4, 4, PixelFormat.Mono8), SOURCE, id="copy-same-geometry"),
        pytest.param(lambda img: img.copy(img.data[4:], 4, 3, PixelFormat.Mono8), SOURCE[4:], id="copy-reshaping"),
        pytest.param(lambda img: setattr(img, "data", img.data), SOURCE, id="setter"),
        pytest.param(lambda img: setattr(img, "data", np.roll(img.data, 1)), SOURCE[15:] + SOURCE[:15],
                     id="setter-rolled"),
    ],
)
def test_copies_from_the_image_own_bytes(copy_in, expected):
    img = Image()
    img.create(4, 4, PixelFormat.Mono8)
    img.data = SOURCE
    copy_in(img)
    assert bytes(img.data) == expected


class SubImage(Image):
    pass


def test_python_subclass_works_everywhere():
    src = SubImage()
    src.copy(bytes(range(48)), 4, 4, PixelFormat.RGB8)
    dst = SubImage()
    assert src.convert(dst, PixelFormat.BGR8).get_type() == ErrorType.ZBK_OK
    assert bytes(dst.data[:3]) == bytes([2, 1, 0])
