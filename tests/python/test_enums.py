import operator
import pathlib
import pickle

import pytest

import ZembrakCameraAPI._native as native
from ZembrakCameraAPI._native import GenICam

MODULE_ENUMS = [
    "ErrorType",
    "AccessMode",
    "DeviceEvent",
    "SeverityLevel",
    "InterfaceType",
    "BufferMode",
    "StreamProtocol",
    "PayloadType",
    "FrameType",
    "TriggerSource",
    "PixelFormat",
    "DebayerMethod",
    "FileFormat",
    "JpegScale",
    "ThermalColorMap",
    "PeripheralDeviceType",
]

# Members in registration order with their signed 32-bit values.
CAMERA_ENUMS = {
    "AccessMode": [("AM_UNKNOWN", 0), ("AM_NONE", 1), ("AM_READ_ONLY", 2), ("AM_CONTROL", 3), ("AM_EXCLUSIVE", 4)],
    "DeviceEvent": [
        ("ZBK_DEVICE_DISCONNECTED", 0x40000001),
        ("ZBK_DEVICE_HEARTBEAT_TIMEOUT", 0x20000001),
        ("ZBK_DEVICE_FIRMWARE_IS_UPDATING", 0x10001000),
        ("ZBK_DEVICE_IO_OPERATION_ABORTED", 995),
    ],
    "SeverityLevel": [("SL_INFO", 0x10000000), ("SL_WARNING", 0x20000000), ("SL_ERROR", 0x40000000), ("SL_FATAL", -(2**31))],
    "InterfaceType": [
        ("IF_UNDEFINED", 0),
        ("U3V", 1),
        ("GEV", 2),
        ("JWD", 3),
        ("HXS", 4),
        ("ZBK", 5),
        ("ONVIF", 0xF000),
        ("ZU3", 0xF001),
        ("RTSP", 0xF002),
    ],
    "BufferMode": [("BM_DIRECT", 0), ("BM_BUFFERED", 1)],
    "StreamProtocol": [("SP_GVSP", 0), ("SP_TCP", 1)],
    "PeripheralDeviceType": [("UNDEFINED_DEVICE", 0), ("DEV_UART", 1)],
}

GENICAM_ENUMS = {
    "FeatureType": [
        ("TUnknown", -1),
        ("TInteger", 0),
        ("TFloat", 1),
        ("TString", 2),
        ("TEnumeration", 3),
        ("TCommand", 4),
        ("TBoolean", 5),
        ("TRegister", 6),
        ("TCategory", 7),
    ],
    "AccessMode": [("RW", 0), ("RO", 1), ("WO", 2)],
    "Visibility": [("BEGINNER", 0), ("EXPERT", 1), ("GURU", 2), ("INVISIBLE", 3)],
    "IntRepresentation": [
        ("IR_Linear", 0),
        ("IR_Logarithmic", 1),
        ("IR_Boolean", 2),
        ("IR_PureNumber", 3),
        ("IR_HexNumber", 4),
        ("IR_IPV4Address", 5),
        ("IR_MACAddress", 6),
    ],
    "FloatRepresentation": [("FR_Linear", 0), ("FR_Logarithmic", 1), ("FR_PureNumber", 2)],
    "IncMode": [("IM_Linear", 0), ("IM_Step", 1), ("IM_List", 2)],
    "Endianess": [("LittleEndian", 0), ("BigEndian", 1)],
    "Sign": [("Unsigned", 0), ("Signed", 1)],
}

ERROR_TYPE_NAMES = (
    ["ZBK_ERROR_UNDEFINED", "ZBK_OK", "ZBK_ERROR_FAILED", "ZBK_ERROR_TIMEOUT", "ZBK_ERROR_NO_IMAGE",
     "ZBK_ERROR_NOT_IMPLEMENTED", "ZBK_ERROR_NOT_OPENED", "ZBK_ERROR_NOT_STARTED", "ZBK_ERROR_ALREADY_OPENED",
     "ZBK_ERROR_ALREADY_STARTED", "ZBK_ERROR_FAILED_TO_OPEN", "ZBK_ERROR_FAILED_TO_START",
     "ZBK_ERROR_FAILED_TO_GET_HANDLE", "ZBK_ERROR_INVALID_HANDLE", "ZBK_ERROR_FAILED_TO_ACCESS_REGISTER",
     "ZBK_ERROR_INVALID_REGISTER_ADDRESS", "ZBK_ERROR_FORMAT_NOT_SUPPORTED", "ZBK_ERROR_INVALID_FORMAT",
     "ZBK_ERROR_FAILED_TO_SAVE_IMAGE", "ZBK_ERROR_INVALID_CHANNEL_NUMBER", "ZBK_ERROR_ABS_CONTROL_NOT_SUPPORTED",
     "ZBK_ERROR_IDLE_STATE", "ZBK_ERROR_INVALID_INTERFACE", "ZBK_ERROR_REG_INVALID_RESPONSE", "ZBK_ERROR_REG_FAULT",
     "ZBK_ERROR_FAILED_TO_CREATE_SOCKET", "ZBK_ERROR_INVALID_ARGUMENT", "ZBK_ERROR_FAILED_TO_LOAD_IMAGE",
     "ZBK_ERROR_FAILED_TO_LOAD_XML", "ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE", "ZBK_ERROR_INVALID_VALUE",
     "ZBK_ERROR_BUFFER_TOO_SMALL", "ZBK_ERROR_INCOMPLETE_IMAGE", "ZBK_ERROR_INVALID_OPERATION",
     "ZBK_ERROR_DEFAULT_PASSWORD", "ZBK_ERROR_HTTPS_SERVER", "ZBK_ERROR_HTTPS_AUTH_HEADER", "ZBK_ERROR_HTTPS_READ",
     "ZBK_ERROR_HTTPS_WRITE", "ZBK_ERROR_HTTPS_INVALID_RESPONSE", "ZBK_ERROR_HTTPS_STREAM_OPEN",
     "ZBK_ERROR_HTTPS_STREAM_ENABLE", "ZBK_ERROR_UNSUPPORTED_ENCODING_MODE", "ZBK_ERROR_FAILED_TO_GET_PORT",
     "ZBK_ERROR_FAILED_TO_GET_STREAM", "ZBK_ERROR_NOT_INITIALIZED_MF", "ZBK_ERROR_H264_DECODER_NOT_FOUND",
     "ZBK_ERROR_NOT_INITIALIZED_H264_DECODER", "ZBK_ERROR_FAILED_TO_DECODE_H264",
     "ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER", "ZBK_ERROR_FAILED_TO_ENCODE_JPEG", "ZBK_ERROR_FAILED_TO_DECODE_JPEG",
     "ZBK_ERROR_ACCOUNT_NOT_CREATED", "ZBK_ERROR_H265_DECODER_NOT_FOUND", "ZBK_ERROR_NOT_INITIALIZED_H265_DECODER",
     "ZBK_ERROR_FAILED_TO_DECODE_H265", "ZBK_WARNING_H265_DECODE_MISSING_REFERENCE",
     "ZBK_WARNING_H264_DECODE_MISSING_REFERENCE"]
    + ["ZBK_ERROR_INVALID_CAMERA_INTERFACE", "ZBK_ERROR_FEATURE_NOT_FOUND", "ZBK_ERROR_FEATURE_TYPE_MISMATCH",
       "ZBK_ERROR_ELEMENT_NOT_FOUND", "ZBK_ERROR_XML_PARSE_ERROR"]
    + ["ZBK_ERROR_GVCP_NOT_IMPLEMENTED", "ZBK_ERROR_GVCP_INVALID_PARAMETER", "ZBK_ERROR_GVCP_STATUS_INVALID_ADDRESS",
       "ZBK_ERROR_GVCP_STATUS_WRITE_PROTECT", "ZBK_ERROR_GVCP_STATUS_BAD_ALIGNMENT",
       "ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED", "ZBK_ERROR_GVCP_STATUS_BUSY", "ZBK_ERROR_GVCP_STATUS_PACKET_UNAVAILABLE",
       "ZBK_ERROR_GVCP_STATUS_DATA_OVERRN", "ZBK_ERROR_GVCP_STATUS_INVALID_HEADER",
       "ZBK_ERROR_GVCP_STATUS_PACKET_NOT_YET_AVAILABLE", "ZBK_ERROR_GVCP_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY",
       "ZBK_ERROR_GVCP_STATUS_PACKET_REMOVED_FROM_MEMORY", "ZBK_ERROR_GVCP_STATUS_NO_REF_TIME",
       "ZBK_ERROR_GVCP_STATUS_PACKET_TEMPORARILY_UNAVAILABLE", "ZBK_ERROR_GVCP_STATUS_OVERFLOW",
       "ZBK_ERROR_GVCP_STATUS_ACTION_LATE", "ZBK_ERROR_GVCP_STATUS_ERROR"]
)
ERROR_TYPE_VALUES = (
    list(range(-1, 57))
    + [0x10000000 + i for i in range(5)]
    + [0x20008000 + i for i in [*range(1, 8), 0xC, 0xD, 0xE, *range(0x10, 0x17), 0xFFF]]
)

PIXEL_FORMAT_NAMES = """
    Mono1p Mono2p Mono4p Mono8 Mono8s Mono10 Mono10p Mono12 Mono12p Mono14 Mono14p Mono16 BayerBG4p
    BayerBG8 BayerBG10 BayerBG10p BayerBG12 BayerBG12p BayerBG14 BayerBG14p BayerBG16 BayerGB4p BayerGB8
    BayerGB10 BayerGB10p BayerGB12 BayerGB12p BayerGB14 BayerGB14p BayerGB16 BayerGR4p BayerGR8 BayerGR10
    BayerGR10p BayerGR12 BayerGR12p BayerGR14 BayerGR14p BayerGR16 BayerRG4p BayerRG8 BayerRG10 BayerRG10p
    BayerRG12 BayerRG12p BayerRG14 BayerRG14p BayerRG16 RGBa8 RGBa10 RGBa10p RGBa12 RGBa12p RGBa14 RGBa16
    RGB8 RGB8_Planar RGB10 RGB10_Planar RGB10p RGB10p32 RGB12 RGB12_Planar RGB12p RGB14 RGB16 RGB16_Planar
    RGB565p BGRa8 BGRa10 BGRa10p BGRa12 BGRa12p BGRa14 BGRa16 BGR8 BGR10 BGR10p BGR12 BGR12p BGR14 BGR16
    BGR565p R8 R10 R12 R16 G8 G10 G12 G16 B8 B10 B12 B16 Coord3D_ABC8 Coord3D_ABC8_Planar Coord3D_ABC10p
    Coord3D_ABC10p_Planar Coord3D_ABC12p Coord3D_ABC12p_Planar Coord3D_ABC16 Coord3D_ABC16_Planar
    Coord3D_ABC32f Coord3D_ABC32f_Planar Coord3D_AC8 Coord3D_AC8_Planar Coord3D_AC10p Coord3D_AC10p_Planar
    Coord3D_AC12p Coord3D_AC12p_Planar Coord3D_AC16 Coord3D_AC16_Planar Coord3D_AC32f Coord3D_AC32f_Planar
    Coord3D_A8 Coord3D_A10p Coord3D_A12p Coord3D_A16 Coord3D_A32f Coord3D_B8 Coord3D_B10p Coord3D_B12p
    Coord3D_B16 Coord3D_B32f Coord3D_C8 Coord3D_C10p Coord3D_C12p Coord3D_C16 Coord3D_C32f Confidence1
    Confidence1p Confidence8 Confidence16 Confidence32f BiColorBGRG8 BiColorBGRG10 BiColorBGRG10p
    BiColorBGRG12 BiColorBGRG12p BiColorRGBG8 BiColorRGBG10 BiColorRGBG10p BiColorRGBG12 BiColorRGBG12p
    SCF1WBWG8 SCF1WBWG10 SCF1WBWG10p SCF1WBWG12 SCF1WBWG12p SCF1WBWG14 SCF1WBWG16 SCF1WGWB8 SCF1WGWB10
    SCF1WGWB10p SCF1WGWB12 SCF1WGWB12p SCF1WGWB14 SCF1WGWB16 SCF1WGWR8 SCF1WGWR10 SCF1WGWR10p SCF1WGWR12
    SCF1WGWR12p SCF1WGWR14 SCF1WGWR16 SCF1WRWG8 SCF1WRWG10 SCF1WRWG10p SCF1WRWG12 SCF1WRWG12p SCF1WRWG14
    SCF1WRWG16 YCbCr8 YCbCr8_CbYCr YCbCr10_CbYCr YCbCr10p_CbYCr YCbCr12_CbYCr YCbCr12p_CbYCr YCbCr411_8
    YCbCr411_8_CbYYCrYY YCbCr422_8 YCbCr422_8_CbYCrY YCbCr422_10 YCbCr422_10_CbYCrY YCbCr422_10p
    YCbCr422_10p_CbYCrY YCbCr422_12 YCbCr422_12_CbYCrY YCbCr422_12p YCbCr422_12p_CbYCrY YCbCr601_8_CbYCr
    YCbCr601_10_CbYCr YCbCr601_10p_CbYCr YCbCr601_12_CbYCr YCbCr601_12p_CbYCr YCbCr601_411_8_CbYYCrYY
    YCbCr601_422_8 YCbCr601_422_8_CbYCrY YCbCr601_422_10 YCbCr601_422_10_CbYCrY YCbCr601_422_10p
    YCbCr601_422_10p_CbYCrY YCbCr601_422_12 YCbCr601_422_12_CbYCrY YCbCr601_422_12p YCbCr601_422_12p_CbYCrY
    YCbCr709_8_CbYCr YCbCr709_10_CbYCr YCbCr709_10p_CbYCr YCbCr709_12_CbYCr YCbCr709_12p_CbYCr
    YCbCr709_411_8_CbYYCrYY YCbCr709_422_8 YCbCr709_422_8_CbYCrY YCbCr709_422_10 YCbCr709_422_10_CbYCrY
    YCbCr709_422_10p YCbCr709_422_10p_CbYCrY YCbCr709_422_12 YCbCr709_422_12_CbYCrY YCbCr709_422_12p
    YCbCr709_422_12p_CbYCrY YCbCr2020_8_CbYCr YCbCr2020_10_CbYCr YCbCr2020_10p_CbYCr YCbCr2020_12_CbYCr
    YCbCr2020_12p_CbYCr YCbCr2020_411_8_CbYYCrYY YCbCr2020_422_8 YCbCr2020_422_8_CbYCrY YCbCr2020_422_10
    YCbCr2020_422_10_CbYCrY YCbCr2020_422_10p YCbCr2020_422_10p_CbYCrY YCbCr2020_422_12
    YCbCr2020_422_12_CbYCrY YCbCr2020_422_12p YCbCr2020_422_12p_CbYCrY YUV8_UYV YUV411_8_UYYVYY YUV422_8
    YUV422_8_UYVY Mono10Packed Mono12Packed BayerBG10Packed BayerBG12Packed BayerGB10Packed BayerGB12Packed
    BayerGR10Packed BayerGR12Packed BayerRG10Packed BayerRG12Packed RGB10V1Packed RGB12V1Packed
    YUV420_NV12_deprecated YUV420_NV12 THERMAL16 InvalidPixelFormat
""".split()

ALL_TABLES = [(native, CAMERA_ENUMS), (GenICam, GENICAM_ENUMS)]


def all_types():
    return [getattr(native, n) for n in MODULE_ENUMS] + [
        getattr(GenICam, n) for n in GENICAM_ENUMS
    ]


def test_module_enumerations_are_registered_in_order():
    public_types = [n for n, v in vars(native).items() if isinstance(v, type) and n in MODULE_ENUMS]
    assert public_types == MODULE_ENUMS


def test_genicam_enumerations_are_registered_in_order():
    types = [n for n, v in vars(GenICam).items() if isinstance(v, type)]
    assert types[: len(GENICAM_ENUMS)] == list(GENICAM_ENUMS)


@pytest.mark.parametrize(
    "scope, name, members",
    [(scope, name, members) for scope, table in ALL_TABLES for name, members in table.items()],
    ids=lambda x: x if isinstance(x, str) else "",
)
def test_members_in_order_with_values(scope, name, members):
    enum = getattr(scope, name)
    assert [(k, v.value) for k, v in enum.__members__.items()] == members
    for member_name, value in members:
        member = getattr(enum, member_name)
        assert int(member) == value and operator.index(member) == value
        assert member.name == member_name
        assert str(member) == f"{name}.{member_name}"
        assert repr(member) == f"<{name}.{member_name}: {value}>"
        assert hash(member) == hash(value)
        # Members live on their class only.
        assert not hasattr(scope, member_name)


def test_error_type_members_and_values():
    members = native.ErrorType.__members__
    assert len(members) == 81
    assert list(members) == ERROR_TYPE_NAMES
    assert [m.value for m in members.values()] == ERROR_TYPE_VALUES
    assert not hasattr(native, "ZBK_OK")


def test_signed_32_bit_values():
    assert int(native.SeverityLevel.SL_FATAL) == -(2**31)
    assert native.SeverityLevel(-(2**31)) == native.SeverityLevel.SL_FATAL
    with pytest.raises(TypeError):
        native.SeverityLevel(0x80000000)
    assert native.InterfaceType.ZU3.value == 61441
    assert native.ErrorType.ZBK_ERROR_GVCP_STATUS_ERROR.value == 0x20008FFF


@pytest.mark.parametrize("enum_name", ["ErrorType", "InterfaceType", "SeverityLevel", "BufferMode"])
@pytest.mark.parametrize("bad", [1.0, "1", None, 2**31, -(2**31) - 1])
def test_constructor_refuses_non_int32(enum_name, bad):
    with pytest.raises(TypeError):
        getattr(native, enum_name)(bad)


def test_values_without_member():
    unnamed = native.ErrorType(12345)
    assert unnamed.name == "???" and int(unnamed) == 12345 and unnamed == 12345
    assert all(unnamed != m for m in native.ErrorType.__members__.values())
    assert repr(unnamed) == "<ErrorType.???: 12345>"
    assert GenICam.IncMode(7).name == "???"
    assert native.InterfaceType(6).name == "???"


def test_constructed_value_equals_member_but_is_a_new_object():
    assert native.InterfaceType(2) == native.InterfaceType.GEV
    assert native.InterfaceType(2) is not native.InterfaceType.GEV
    assert GenICam.Visibility(2) == GenICam.Visibility.GURU


def test_equality_with_ints_none_and_other_enumerations():
    assert native.ErrorType.ZBK_OK == 0
    assert native.AccessMode.AM_UNKNOWN == native.InterfaceType.IF_UNDEFINED
    assert GenICam.AccessMode.RW == native.AccessMode.AM_UNKNOWN
    guru = GenICam.Visibility.GURU
    assert guru == 2 and hash(guru) == 2
    assert not (guru == None) and (guru != None)  # noqa: E711
    assert guru != 3
    assert not isinstance(guru, int)


@pytest.mark.parametrize(
    "op",
    [operator.lt, operator.le, operator.gt, operator.ge, operator.add, operator.sub, operator.and_, operator.or_,
     operator.xor, operator.mul],
)
@pytest.mark.parametrize(
    "a, b",
    [
        (native.AccessMode.AM_CONTROL, native.AccessMode.AM_EXCLUSIVE),
        (native.ErrorType.ZBK_OK, 1),
        (GenICam.Visibility.BEGINNER, GenICam.Visibility.GURU),
    ],
)
def test_no_ordering_or_arithmetic(op, a, b):
    with pytest.raises(TypeError):
        op(a, b)


def test_unary_arithmetic_is_absent():
    with pytest.raises(TypeError):
        -native.BufferMode.BM_BUFFERED
    with pytest.raises(TypeError):
        ~native.BufferMode.BM_BUFFERED


def test_genicam_access_mode_is_its_own_type():
    assert GenICam.AccessMode is not native.AccessMode
    assert not hasattr(GenICam, "RW")
    assert GenICam.AccessMode.RW.name == "RW"
    with pytest.raises(AttributeError):
        native.AccessMode.RW


@pytest.mark.parametrize("enum_type", all_types(), ids=lambda t: f"{t.__module__}.{t.__name__}")
def test_pickle_roundtrip_and_docs(enum_type):
    for member in enum_type.__members__.values():
        restored = pickle.loads(pickle.dumps(member))
        assert type(restored) is enum_type and restored == member and restored.name == member.name
    restored = pickle.loads(pickle.dumps(enum_type(-7)))
    assert int(restored) == -7 and restored.name == "???"
    # The type's own text, then the member list pybind11 appends.
    text, members_heading, member_list = enum_type.__doc__.partition("\n\nMembers:")
    assert members_heading and len(text.split()) >= 5
    assert [line.strip() for line in member_list.split("\n\n")[1:]] == list(enum_type.__members__)


def test_members_dict_is_a_fresh_copy():
    members = native.InterfaceType.__members__
    members.clear()
    assert len(native.InterfaceType.__members__) == 9


def test_genicam_int_representation_keys():
    assert list(GenICam.IntRepresentation.__members__) == [
        "IR_Linear", "IR_Logarithmic", "IR_Boolean", "IR_PureNumber", "IR_HexNumber", "IR_IPV4Address",
        "IR_MACAddress",
    ]
    assert str(GenICam.FeatureType.TUnknown) == "FeatureType.TUnknown" and int(GenICam.FeatureType.TUnknown) == -1


IMAGE_ENUMS = {
    "PayloadType": [
        ("PT_UNKNOWN", 0),
        ("PT_IMAGE", 1),
        ("PT_RAW_DATA", 2),
        ("PT_FILE", 3),
        ("PT_JPEG", 5),
        ("PT_JPEG2000", 6),
        ("PT_H264", 7),
        ("PT_CHUNK_ONLY", 8),
        ("PT_ZBK_H264", 1001),
        ("PT_ZBK_H265", 1002),
    ],
    "FrameType": [("FT_UNKNOWN", -1), ("FT_H26X_I", 0), ("FT_H26X_P", 1), ("FT_JPEG", 2), ("FT_IMAGE", 3)],
    "TriggerSource": [("TRIG_UNKNOWN", -1), ("TRIG_NONE", 0), ("TRIG_HW", 1), ("TRIG_SW", 2)],
    "DebayerMethod": [("OFF", 0), ("HQ_LINEAR", 1), ("NEAREST_NEIGHBOR", 2), ("EDGE_SENSE", 3), ("BI_LINEAR", 4)],
    "FileFormat": [("RAW", 1), ("BMP", 2), ("JPEG", 3), ("TIFF", 4)],
    "JpegScale": [("Scale1_1", 1), ("Scale1_2", 2), ("Scale1_4", 4), ("Scale1_8", 8)],
    "ThermalColorMap": [
        (name, value)
        for value, name in enumerate(
            "Rainbow DoubleRainbow GrayScale IronBlack Arctic Contrast BlackHot WhiteHot Coldset Hottest BlueRed "
            "GrayRed GlowBow Lava Medical Wheel2".split()
        )
    ],
}


@pytest.mark.parametrize("name, members", list(IMAGE_ENUMS.items()), ids=list(IMAGE_ENUMS))
def test_image_enumerations(name, members):
    enum = getattr(native, name)
    assert [(k, v.value) for k, v in enum.__members__.items()] == members
    assert not any(hasattr(native, member) for member, _ in members)


def test_image_enumeration_edge_values():
    assert native.FileFormat(0).name == "???" and native.PayloadType(4).name == "???"
    assert native.DebayerMethod(2).name == "NEAREST_NEIGHBOR"
    assert native.DebayerMethod(2) == native.DebayerMethod.NEAREST_NEIGHBOR


def pfnc_reference():
    path = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "reference" / "pfnc-codes.tsv"
    if not path.exists():
        pytest.skip(f"reference table {path} is not available")
    rows = [line.split("\t") for line in path.read_text().splitlines()[1:] if line.strip()]
    return {name: int(code, 16) for name, code in rows}


def test_pixel_formats_in_order_with_pfnc_codes():
    members = native.PixelFormat.__members__
    assert len(members) == 259
    assert list(members) == PIXEL_FORMAT_NAMES
    assert PIXEL_FORMAT_NAMES[0] == "Mono1p" and PIXEL_FORMAT_NAMES[-1] == "InvalidPixelFormat"
    reference = pfnc_reference()
    assert len(reference) == 259
    for name, member in members.items():
        code = reference[name]
        signed = code - 2**32 if code >= 2**31 else code
        assert member.value == signed, name


def test_pixel_format_signed_codes():
    assert int(native.PixelFormat.THERMAL16) == -1877999616
    assert int(native.PixelFormat.YUV420_NV12) == -2113142783
    assert int(native.PixelFormat.YUV420_NV12_deprecated) == -2146697215
    assert native.PixelFormat.THERMAL16.name == "THERMAL16"
    assert hash(native.PixelFormat.Mono8) == hash(0x01080001)
    assert native.PixelFormat.BayerRG12p == 0x010C0059 and native.PixelFormat.RGB8 == 0x02180014
