import operator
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

ALL_TABLES = [(native, CAMERA_ENUMS), (GenICam, GENICAM_ENUMS)]


def all_types():
    return [getattr(native, n) for n in MODULE_ENUMS if hasattr(native, n)] + [
        getattr(GenICam, n) for n in GENICAM_ENUMS
    ]


def test_module_enumerations_are_registered_in_order():
    present = [n for n in MODULE_ENUMS if hasattr(native, n)]
    public_types = [n for n, v in vars(native).items() if isinstance(v, type) and n in MODULE_ENUMS]
    assert public_types == present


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
    assert enum_type.__doc__.startswith("Members:")
    assert [line.strip() for line in enum_type.__doc__.split("\n\n")[1:]] == list(enum_type.__members__)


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
