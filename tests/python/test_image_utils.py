import numpy as np
import pytest

from ZembrakCameraAPI import ErrorType, Image, PixelFormat, PixelFormatUtil, ThermalColorMap, ThermalUtil


@pytest.mark.parametrize("cls", [PixelFormatUtil, ThermalUtil])
def test_utility_classes_cannot_be_instantiated(cls):
    with pytest.raises(TypeError, match="No constructor defined!$"):
        cls()


@pytest.mark.parametrize(
    "pixel_format, bits, nbytes, name, is_3d",
    [
        (PixelFormat.Mono8, 8, 1, "Mono8", False),
        (PixelFormat.RGB8, 24, 3, "RGB8", False),
        (PixelFormat.Mono12p, 12, 1, "Mono12p", False),
        (PixelFormat.Coord3D_C8, 8, 1, "Coord3D_C8", True),
        (PixelFormat.YUV420_NV12, 12, 1, "YUV420_NV12", False),
        (PixelFormat.THERMAL16, 16, 2, "UnknownPixelFormat", False),
        (PixelFormat.YUV420_NV12_deprecated, 12, 1, "UnknownPixelFormat", False),
    ],
)
def test_pixel_format_queries(pixel_format, bits, nbytes, name, is_3d):
    assert PixelFormatUtil.get_bits_per_pixel(pixel_format) == bits
    assert PixelFormatUtil.get_bytes_per_pixel(pixel_format) == nbytes
    assert PixelFormatUtil.get_pixel_format_name(pixel_format) == name
    assert PixelFormatUtil.is_3d_format(pixel_format) is is_3d
    description = PixelFormatUtil.get_pixel_format_description(pixel_format)
    assert isinstance(description, str) and description
    if name == "UnknownPixelFormat":
        assert description == "Unknown pixel format value"


def test_pixel_format_queries_take_keywords_and_refuse_plain_ints():
    assert PixelFormatUtil.get_bits_per_pixel(pixel_format=PixelFormat.RGB8) == 24
    with pytest.raises(TypeError):
        PixelFormatUtil.get_bits_per_pixel(17301505)
    with pytest.raises(TypeError):
        PixelFormatUtil.get_pixel_format_name(ThermalColorMap.Rainbow)


# The two codes of the system's own that the name table does not cover; every other one is named.
UNNAMED_FORMATS = {"YUV420_NV12_deprecated", "THERMAL16"}


def test_every_listed_pixel_format_has_a_name_consistent_with_its_code():
    members = PixelFormat.__members__
    assert len(members) == 259 and UNNAMED_FORMATS <= members.keys()
    for member_name, member in members.items():
        expected = "UnknownPixelFormat" if member_name in UNNAMED_FORMATS else member_name
        assert PixelFormatUtil.get_pixel_format_name(member) == expected, member_name
        assert PixelFormatUtil.get_bits_per_pixel(member) == (int(member) >> 16) & 0xFF, member_name


def thermal_image(samples):
    """A THERMAL16 image from a 2-D uint16 array (stored big-endian, as cameras deliver it)."""
    h, w = samples.shape
    img = Image()
    img.copy(samples.astype(">u2"), w, h, PixelFormat.THERMAL16)
    return img


def test_grayscale_color_map_on_a_uint16_array():
    rng = np.random.default_rng(4)
    samples = rng.integers(1000, 40000, (6, 9), dtype=np.uint16)
    samples[0, 0], samples[5, 8] = 1000, 40000
    src, dst = thermal_image(samples), Image()
    err = ThermalUtil.apply_color_map(src, dst, ThermalColorMap.GrayScale)
    assert err.get_type() == ErrorType.ZBK_OK
    assert (dst.width, dst.height, dst.pixel_format, dst.bpp, dst.data_size) == (9, 6, PixelFormat.RGBa8, 32, 216)
    rgba = dst.data.reshape(6, 9, 4)
    # Index = (sample - min) * 255 / (max - min) in single precision, truncated.
    lo, hi = samples.min(), samples.max()
    scale = np.float32(255) / np.float32(hi - lo)
    index = ((samples - lo).astype(np.float32) * scale).astype(np.int64)
    np.testing.assert_array_equal(rgba[..., 0], index)
    np.testing.assert_array_equal(rgba[..., 1], index)
    np.testing.assert_array_equal(rgba[..., 2], index)
    assert (rgba[..., 3] == 255).all()


def test_rainbow_is_the_default_and_maps_extremes_apart():
    samples = np.array([[0, 0, 65535], [30000, 30000, 65535]], dtype=np.uint16)
    src = thermal_image(samples)
    default, explicit = Image(), Image()
    assert ThermalUtil.apply_color_map(src, default).get_type() == ErrorType.ZBK_OK
    ThermalUtil.apply_color_map(src=src, dst=explicit, color_map=ThermalColorMap.Rainbow)
    assert bytes(default.data) == bytes(explicit.data)
    rgba = default.data.reshape(2, 3, 4)
    assert (rgba[0, 0] == rgba[0, 1]).all() and (rgba[0, 2] == rgba[1, 2]).all()
    assert (rgba[0, 0] != rgba[0, 2]).any()


@pytest.mark.parametrize("color_map", list(ThermalColorMap.__members__.values()))
def test_every_color_map_renders_a_flat_image_in_one_colour(color_map):
    src, dst = thermal_image(np.full((3, 4), 1234, dtype=np.uint16)), Image()
    assert ThermalUtil.apply_color_map(src, dst, color_map).get_type() == ErrorType.ZBK_OK
    rgba = dst.data.reshape(12, 4)
    assert (rgba == rgba[0]).all() and rgba[0, 3] == 255


def test_color_map_failures_come_back_as_error():
    mono = Image()
    mono.create(4, 4, PixelFormat.Mono8)
    dst = Image()
    dst.create(2, 2, PixelFormat.Mono8)
    dst.data = b"\x01\x02\x03\x04"
    assert ThermalUtil.apply_color_map(mono, dst).get_type() == ErrorType.ZBK_ERROR_FORMAT_NOT_SUPPORTED
    assert bytes(dst.data) == b"\x01\x02\x03\x04" and dst.pixel_format == PixelFormat.Mono8

    src = thermal_image(np.arange(16, dtype=np.uint16).reshape(4, 4))
    assert ThermalUtil.apply_color_map(src, Image(), ThermalColorMap(99)).get_type() != ErrorType.ZBK_OK
    assert ThermalUtil.apply_color_map(src, src).get_type() != ErrorType.ZBK_OK
    assert bytes(src.data) == np.arange(16, dtype=">u2").tobytes()

    # Geometry written from Python that the buffer cannot hold is refused, not read past.
    src.width = src.height = 1000
    assert ThermalUtil.apply_color_map(src, Image()).get_type() != ErrorType.ZBK_OK


@pytest.mark.parametrize("args", [(None, "dst"), ("src", None), ("src", "dst", 3)])
def test_color_map_argument_errors_raise_type_error(args):
    images = {"src": thermal_image(np.zeros((2, 2), dtype=np.uint16)), "dst": Image()}
    call = [images.get(a, a) if isinstance(a, str) else a for a in args]
    with pytest.raises(TypeError):
        ThermalUtil.apply_color_map(*call)


def test_color_map_signature_names_the_library_image_type():
    doc = ThermalUtil.apply_color_map.__doc__
    assert "src: zembrak::CameraAPI::Image" in doc and "dst: zembrak::CameraAPI::Image" in doc


def test_color_map_keeps_earlier_views_of_dst_valid():
    src = thermal_image(np.arange(64, dtype=np.uint16).reshape(8, 8))
    dst = Image()
    dst.create(4, 4, PixelFormat.Mono8)
    dst.data = bytes(range(16))
    view = dst.data
    assert ThermalUtil.apply_color_map(src, dst).get_type() == ErrorType.ZBK_OK
    assert bytes(view) == bytes(range(16))
    assert dst.data_size == 256


def test_color_map_releases_the_interpreter_lock(thread_probe):
    src, dst = thermal_image(np.arange(2048 * 1536, dtype=np.uint16).reshape(1536, 2048)), Image()
    assert thread_probe.ran_during(lambda: ThermalUtil.apply_color_map(src, dst))
