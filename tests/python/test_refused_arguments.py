"""What each Python class answers for None, texts with NUL characters, enumeration values outside their
enumerations and destinations that cannot hold a result.

Argument conversion refuses None and wrong types with TypeError before the library is called; a value
the conversion lets through reaches the library, which refuses it with the Error type given here; the
node map's refusals are ZembrakException, never another Python exception.
"""

import pytest

import ZembrakCameraAPI._native as native
from ZembrakCameraAPI import (
    DebayerMethod,
    ErrorType,
    FileFormat,
    GenICam,
    H264Decoder,
    H265Decoder,
    Image,
    JpegScale,
    JPEGDecoder,
    PixelFormat,
    PixelFormatUtil,
    ThermalColorMap,
    ThermalUtil,
    ZembrakException,
)


def error_type(error):
    return ErrorType(error.get_type())


def filled(width, height, pixel_format, first=1):
    image = Image()
    image.create(width, height, pixel_format)
    image.data[:] = [(first + i) % 256 for i in range(image.data_size)]
    return image


def assert_untouched(image):
    assert image.data_size == 0 and image.frame_num == 0 and len(image.data) == 0


# ---- DeviceManager (nothing here reaches a network: nothing is listed) ----------------------------------


def test_device_manager_refusals():
    manager = native.DeviceManager()
    handle = native.Handle()
    records = {
        "gev": native.GEVCameraInfo(),
        "hxs": native.HXSCameraInfo(),
        "jwd": native.JWDCameraInfo(),
        "zu3": native.ZU3CameraInfo(),
    }
    for record in records.values():
        record.model_name = "kept"
    adapter = native.NetworkAdapterInfo()
    host = native.HostControllerInfo()
    past = ErrorType.ZBK_ERROR_INVALID_VALUE
    refused = ErrorType.ZBK_ERROR_INVALID_ARGUMENT
    cases = [
        ("index past the list", lambda: manager.send_force_ip(0, "198.18.0.9"), past),
        ("no address given, nothing listed", lambda: manager.send_force_ip(0), past),
        ("ip garbage", lambda: manager.send_force_ip(0, "garbage"), refused),
        ("ip of three octets", lambda: manager.send_force_ip(0, "198.18.0"), refused),
        ("ip with a tail", lambda: manager.send_force_ip(0, "198.18.0.9x"), refused),
        ("mask garbage", lambda: manager.send_force_ip(0, None, "mask"), refused),
        ("gateway garbage", lambda: manager.send_force_ip(0, gateway="1.2.3.4.5"), refused),
        ("credentials, ip garbage", lambda: manager.send_force_ip("user", "pw", 0, "garbage"), refused),
        ("credentials, index past the list", lambda: manager.send_force_ip("user", "pw", 0, "198.18.0.9"), past),
        ("handle by a partial address", lambda: manager.get_camera_handle_by_ip_address("198.18.0", handle), refused),
        ("GEV record past the list", lambda: manager.get_gev_camera_info(0, records["gev"], adapter), past),
        ("HXS record past the list", lambda: manager.get_hxs_camera_info(0, records["hxs"], None), past),
        ("JWD record past the list", lambda: manager.get_jwd_camera_info(3, records["jwd"], adapter), past),
        ("ZU3 record past the list", lambda: manager.get_zu3_camera_info(0, records["zu3"], host), past),
    ]
    for name, call, expected in cases:
        assert error_type(call()) == expected, name
    assert handle.get_descriptor() is None
    assert all(record.model_name == "kept" for record in records.values())
    assert adapter.get_number_of_subnets() == 0


def test_device_manager_texts_with_nul_are_refused_before_the_library():
    manager = native.DeviceManager()
    handle = native.Handle()
    cases = [
        ("ip", lambda: manager.send_force_ip(0, "198.18.0.9\0junk")),
        ("subnet_mask", lambda: manager.send_force_ip(0, "198.18.0.9", "255.255.255.0\0")),
        ("gateway", lambda: manager.send_force_ip(0, gateway="\0")),
        ("user_id", lambda: manager.send_force_ip("us\0er", "pw", 0)),
        ("user_pw", lambda: manager.send_force_ip("user", "p\0w", 0)),
        ("serial", lambda: manager.get_camera_handle_by_serial("S1\0S2", handle)),
        ("ip_address", lambda: manager.get_camera_handle_by_ip_address("198.18.0.2\0", handle)),
    ]
    for name, call in cases:
        with pytest.raises(ValueError, match=f"^{name} must not contain NUL characters$"):
            call()
    assert handle.get_descriptor() is None


# ---- Image ----------------------------------------------------------------------------------------------


def test_image_refusals(tmp_path):
    src = filled(4, 2, PixelFormat.BayerRG8)
    src.frame_num = 77
    dst = Image()
    path = str(tmp_path / "never")
    refused = ErrorType.ZBK_ERROR_INVALID_ARGUMENT
    cases = [
        ("method -1", lambda: src.convert(dst, PixelFormat.RGB8, DebayerMethod(-1)), refused),
        ("method 5", lambda: src.convert(dst, PixelFormat.RGB8, DebayerMethod(5)), refused),
        ("method 99", lambda: src.convert(dst, PixelFormat.BGRa8, DebayerMethod(99)), refused),
        ("into itself", lambda: src.convert(src, PixelFormat.RGB8), refused),
        ("save as format 0", lambda: src.save(path, FileFormat(0)), ErrorType.ZBK_ERROR_FORMAT_NOT_SUPPORTED),
        ("load as format 99", lambda: dst.load(path, FileFormat(99)), ErrorType.ZBK_ERROR_FORMAT_NOT_SUPPORTED),
    ]
    for name, call, expected in cases:
        assert error_type(call()) == expected, name
    assert_untouched(dst)
    assert not (tmp_path / "never").exists()
    for call in (
        lambda: src.convert(None, PixelFormat.RGB8),
        lambda: src.convert(dst, PixelFormat.RGB8, 99),
        lambda: src.save(None, FileFormat.BMP),
        lambda: dst.load(None),
        lambda: dst.copy(None, 4, 2, PixelFormat.Mono8),
        lambda: dst.copy_buffer(None),
    ):
        with pytest.raises(TypeError):
            call()
    assert_untouched(dst)


@pytest.mark.parametrize(
    "source, target, method",
    [
        (PixelFormat.Mono8, PixelFormat.RGB8, DebayerMethod.HQ_LINEAR),
        (PixelFormat.BayerRG8, PixelFormat.BGRa8, DebayerMethod.HQ_LINEAR),
        (PixelFormat.BayerRG8, PixelFormat.RGB8, DebayerMethod.BI_LINEAR),
        (PixelFormat.BayerGB12p, PixelFormat.RGB8, DebayerMethod.HQ_LINEAR),
    ],
)
def test_convert_refuses_a_destination_whose_size_was_lowered(source, target, method):
    src = filled(8, 4, source)
    dst = filled(8, 4, target, first=0xA0)
    full = dst.data_size
    kept = bytes(dst.data[:5])
    dst.data_size = 5
    assert error_type(src.convert(dst, target, method)) == ErrorType.ZBK_ERROR_BUFFER_TOO_SMALL
    assert dst.data_size == 5 and bytes(dst.data) == kept
    dst.data_size = full
    assert error_type(src.convert(dst, target, method)) == ErrorType.ZBK_OK


def jpeg_of(width, height, tmp_path):
    path = str(tmp_path / "source.jpg")
    assert error_type(filled(width, height, PixelFormat.RGB8).save(path, FileFormat.JPEG)) == ErrorType.ZBK_OK
    compressed = Image()
    assert error_type(compressed.load(path, FileFormat.JPEG)) == ErrorType.ZBK_OK
    compressed.frame_num = 77
    return compressed


@pytest.mark.parametrize(
    "name, target, width, height",
    [
        ("colour map", PixelFormat.RGBa8, 8, 4),
        ("JPEG to RGB8", PixelFormat.RGB8, 8, 4),
        ("JPEG to RGBa8", PixelFormat.RGBa8, 8, 4),
        ("JPEG to RGB8 at half size", PixelFormat.RGB8, 4, 2),
        ("JPEG to BGR8", PixelFormat.BGR8, 8, 4),
    ],
)
def test_filling_operations_refuse_a_destination_whose_size_was_lowered(tmp_path, name, target, width, height):
    jpeg = JPEGDecoder()
    assert error_type(jpeg.initialize()) == ErrorType.ZBK_OK
    compressed = jpeg_of(8, 4, tmp_path)
    thermal = filled(8, 4, PixelFormat.THERMAL16)
    scale = JpegScale.Scale1_2 if width == 4 else JpegScale.Scale1_1
    fill = {
        "colour map": lambda dst: ThermalUtil.apply_color_map(thermal, dst, ThermalColorMap.IronBlack),
    }.get(name, lambda dst: jpeg.decode(compressed, dst, target, scale))
    dst = filled(width, height, target, first=0xA0)
    full = dst.data_size
    kept = bytes(dst.data[:5])
    dst.data_size = 5
    assert error_type(fill(dst)) == ErrorType.ZBK_ERROR_BUFFER_TOO_SMALL
    assert dst.data_size == 5 and bytes(dst.data) == kept and dst.frame_num == 0
    # A size raised past the result is brought back to it.
    dst.data_size = full * 2
    assert error_type(fill(dst)) == ErrorType.ZBK_OK
    assert dst.data_size == full and len(dst.data) == full


# ---- Decoders and utilities -----------------------------------------------------------------------------


def test_decoder_refusals():
    jpeg = JPEGDecoder()
    assert error_type(jpeg.initialize()) == ErrorType.ZBK_OK
    src = Image()
    src.create(16, 0, native.PayloadType.PT_JPEG)
    dst = Image()
    for scale in (0, 3, 16, -8):
        error = jpeg.decode(src, dst, PixelFormat.RGB8, JpegScale(scale))
        assert error_type(error) == ErrorType.ZBK_ERROR_INVALID_ARGUMENT, scale
    assert_untouched(dst)
    for decoder in (JPEGDecoder(), H264Decoder(), H265Decoder()):
        for call in (
            lambda: decoder.decode(None, dst, PixelFormat.RGB8),
            lambda: decoder.decode(src, None, PixelFormat.RGB8),
            lambda: decoder.decode(src, dst, 17301505),
        ):
            with pytest.raises(TypeError):
                call()
    assert_untouched(dst)


def test_thermal_and_pixel_format_utilities():
    thermal = filled(4, 2, PixelFormat.THERMAL16)
    dst = Image()
    for value in (16, -1, 1000):
        error = ThermalUtil.apply_color_map(thermal, dst, ThermalColorMap(value))
        assert error_type(error) == ErrorType.ZBK_ERROR_INVALID_ARGUMENT, value
    assert error_type(ThermalUtil.apply_color_map(thermal, thermal)) == ErrorType.ZBK_ERROR_INVALID_ARGUMENT
    assert_untouched(dst)
    for value in (0x12345, -1):
        assert PixelFormatUtil.get_pixel_format_name(PixelFormat(value)) == "UnknownPixelFormat"
        assert PixelFormatUtil.get_pixel_format_description(PixelFormat(value)) == "Unknown pixel format value"
        assert PixelFormatUtil.is_3d_format(PixelFormat(value)) is False


# ---- GenICam --------------------------------------------------------------------------------------------

DESCRIPTION = """<?xml version="1.0"?>
<RegisterDescription ModelName="Fixture" VendorName="Test" xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Category Name="Root"><pFeature>Broken</pFeature><pFeature>Nested</pFeature><pFeature>Target</pFeature></Category>
<Converter Name="Broken"><FormulaFrom>TO</FormulaFrom><FormulaTo>(FROM</FormulaTo><pValue>Target</pValue></Converter>
<Converter Name="Nested"><FormulaFrom>TO</FormulaFrom>
  <FormulaTo>%sFROM%s</FormulaTo><pValue>Target</pValue></Converter>
<Integer Name="Target"><Value>5</Value></Integer>
</RegisterDescription>
""" % ("(" * 1000, ")" * 1000)


def test_node_map_failures_are_zembrak_exceptions():
    cam = GenICam.CameraInterface()
    assert cam.open_from_mem(DESCRIPTION) == 0
    for name in ("Broken", "Nested"):
        feature = cam.get_float_feature(name)
        with pytest.raises(ZembrakException) as raised:
            feature.set_value(1.0)
        assert raised.value.error_type == ErrorType.ZBK_ERROR_FAILED, name
    assert cam.get_integer_feature("Target").get_value() == 5
