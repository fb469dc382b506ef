"""The information records: fields, their conversions and their refusals, without any device."""

import pytest

import ZembrakCameraAPI._native as native

DISCOVERY_CLASSES = [native.GEVCameraInfo, native.JWDCameraInfo, native.HXSCameraInfo]

# (property, kind, size): kind "u16"/"u32" integers, "array" of size bytes, "text" of size bytes, "bytes".
DISCOVERY_FIELDS = [
    ("spec_version_major", "u16", 2),
    ("spec_version_minor", "u16", 2),
    ("device_mode", "u32", 4),
    ("reserved_0", "u16", 2),
    ("device_MAC_address_h", "array", 2),
    ("device_MAC_address_l", "array", 4),
    ("IP_config_options", "u32", 4),
    ("IP_config_current", "u32", 4),
    ("reserved_1", "u32", 4),
    ("reserved_2", "u32", 4),
    ("reserved_3", "u32", 4),
    ("current_IP", "array", 4),
    ("reserved_4", "u32", 4),
    ("reserved_5", "u32", 4),
    ("reserved_6", "u32", 4),
    ("current_subnet_mask", "array", 4),
    ("reserved_7", "u32", 4),
    ("reserved_8", "u32", 4),
    ("reserved_9", "u32", 4),
    ("default_gateway", "array", 4),
    ("manufacturer_name", "text", 32),
    ("model_name", "text", 32),
    ("device_version", "text", 32),
    ("manufacturer_specific_information", "text", 48),
    ("serial_number", "text", 16),
    ("user_defined_name", "bytes", 16),
]

U3V_FIELDS = [
    ("spec_version_major", "u16", 2),
    ("spec_version_minor", "u16", 2),
    ("manufacturer_name", "text", 32),
    ("model_name", "text", 32),
    ("device_version", "text", 32),
    ("manufacturer_specific_information", "text", 48),
    ("serial_number", "text", 16),
    ("user_defined_name", "bytes", 16),
]

ZU3_FIELDS = [
    ("manufacturer", "text", 32),
    ("model_name", "text", 32),
    ("serial_number", "text", 16),
    ("device_version", "text", 32),
    ("bcd_usb", "u16", 2),
]

ADDRESS_FIELDS = [
    (native.Subnet, "address", 4),
    (native.Subnet, "mask", 4),
    (native.MACAddress, "address", 6),
    (native.Gateway, "address", 4),
]


def all_fields():
    for cls in DISCOVERY_CLASSES:
        for field in DISCOVERY_FIELDS:
            yield (cls, *field)
    for field in U3V_FIELDS:
        yield (native.U3VCameraInfo, *field)
    for field in ZU3_FIELDS:
        yield (native.ZU3CameraInfo, *field)
    for cls, name, size in ADDRESS_FIELDS:
        yield (cls, name, "array", size)


FIELDS = list(all_fields())
FIELD_IDS = [f"{cls.__name__}.{name}" for cls, name, _, _ in FIELDS]


def empty_value(kind, size):
    return {"u16": 0, "u32": 0, "array": [0] * size, "text": "", "bytes": b""}[kind]


def sample_value(kind, size):
    return {
        "u16": 0xBEEF,
        "u32": 0xDEADBEEF,
        "array": list(range(200, 200 + size)),
        "text": "x" * (size - 1),
        "bytes": b"y" * (size - 1),
    }[kind]


def snapshot(record, fields):
    return {name: getattr(record, name) for _, name, _, _ in fields}


@pytest.mark.parametrize("cls, name, kind, size", FIELDS, ids=FIELD_IDS)
def test_new_record_is_empty_and_each_field_stands_alone(cls, name, kind, size):
    record = cls()
    own = [f for f in FIELDS if f[0] is cls]
    before = snapshot(record, own)
    assert all(before[n] == empty_value(k, s) for _, n, k, s in own)
    value = sample_value(kind, size)
    setattr(record, name, value)
    assert getattr(record, name) == value
    # Only that field's bytes changed.
    after = snapshot(record, own)
    assert {n for n in after if after[n] != before[n]} == {name}


@pytest.mark.parametrize("cls, name, kind, size", FIELDS, ids=FIELD_IDS)
def test_refused_values_leave_the_field_unchanged(cls, name, kind, size):
    record = cls()
    setattr(record, name, sample_value(kind, size))
    kept = getattr(record, name)
    prefix = f"{cls.__name__}.{name}"
    if kind in ("u16", "u32"):
        top = 1 << (16 if kind == "u16" else 32)
        bad = [(TypeError, top), (TypeError, -1), (TypeError, 1.0), (TypeError, "1"), (TypeError, None)]
    elif kind == "array":
        bad = [
            (ValueError, [1] * (size - 1), f"{prefix} must contain exactly {size} values"),
            (ValueError, [1] * (size + 1), f"{prefix} must contain exactly {size} values"),
            (TypeError, [256] + [0] * (size - 1)),
            (TypeError, [-1] + [0] * (size - 1)),
            (TypeError, [1.0] + [0] * (size - 1)),
            (TypeError, [256]),  # element conversion fails before the count is checked
            (TypeError, bytes(size)),
            (TypeError, "a" * size),
            (TypeError, None),
            (TypeError, 5),
        ]
    elif kind == "text":
        bad = [
            (ValueError, "z" * size, f"{prefix} must be shorter than {size} bytes"),
            (ValueError, "é" * (size // 2), f"{prefix} must be shorter than {size} bytes"),
            (ValueError, b"z" * size, f"{prefix} must be shorter than {size} bytes"),
            (TypeError, "\ud800"),
            (TypeError, 5),
            (TypeError, None),
        ]
    else:
        bad = [
            (ValueError, b"z" * 16, f"{prefix} must be shorter than 16 bytes"),
            (TypeError, "abcdef"),
            (TypeError, bytearray(b"abc")),
            (TypeError, None),
        ]
    for case in bad:
        error, value = case[0], case[1]
        with pytest.raises(error) as raised:
            setattr(record, name, value)
        if len(case) > 2:
            assert str(raised.value) == case[2]
        assert getattr(record, name) == kept, value


@pytest.mark.parametrize("cls", [native.GEVCameraInfo, native.U3VCameraInfo, native.ZU3CameraInfo])
def test_integer_fields_accept_their_full_range_bools_and_index_objects(cls):
    class Index:
        def __index__(self):
            return 7

    record = cls()
    name = "bcd_usb" if cls is native.ZU3CameraInfo else "spec_version_major"
    for value, stored in [(65535, 65535), (0, 0), (True, 1), (Index(), 7)]:
        setattr(record, name, value)
        assert getattr(record, name) == stored and type(getattr(record, name)) is int
    if cls is native.GEVCameraInfo:
        record.device_mode = 4294967295
        record.reserved_9 = 4294967295
        assert (record.device_mode, record.reserved_9) == (4294967295, 4294967295)
        with pytest.raises(TypeError):
            record.device_mode = 4294967296


def test_array_fields_take_any_sequence_and_give_copies():
    subnet = native.Subnet()
    subnet.address = (192, 168, 0, 1)
    assert subnet.address == [192, 168, 0, 1] and type(subnet.address) is list
    subnet.mask = bytearray(b"\xff\xff\xff\x00")
    assert subnet.mask == [255, 255, 255, 0]
    subnet.address = [True, False, 1, 2]
    assert subnet.address == [1, 0, 1, 2]
    for source, stored in [
        (range(10, 14), [10, 11, 12, 13]),
        ((x for x in (4, 3, 2, 1)), [4, 3, 2, 1]),
        (frozenset([9]) | {8, 7, 6}, None),
        ({1: 0, 2: 0, 3: 0, 4: 0}.keys(), [1, 2, 3, 4]),
        (map(int, "5678"), [5, 6, 7, 8]),
    ]:
        subnet.address = source
        if stored is not None:
            assert subnet.address == stored
        else:
            assert sorted(subnet.address) == [6, 7, 8, 9]
    listed = subnet.address
    listed[0] = 99
    assert subnet.address[0] != 99
    # Only the one property changed; the mask kept its value throughout.
    assert subnet.mask == [255, 255, 255, 0]


def test_text_fields_clear_before_copying_and_stop_at_the_first_zero():
    record = native.GEVCameraInfo()
    record.model_name = "sixsix"
    record.model_name = "ab"
    assert record.model_name == "ab"
    record.model_name = "m" * 31
    assert record.model_name == "m" * 31
    record.serial_number = b"ab\x00cd"
    assert record.serial_number == "ab"
    record.serial_number = bytearray(b"xyz")
    assert record.serial_number == "xyz"
    record.device_version = "é" * 15  # 30 bytes in UTF-8
    assert record.device_version == "é" * 15
    record.user_defined_name = b"ABCDEF"
    assert record.user_defined_name == b"ABCDEF"
    record.user_defined_name = b"q" * 15
    assert record.user_defined_name == b"q" * 15
    record.user_defined_name = b"ab\x00cd"
    assert record.user_defined_name == b"ab"


def test_text_that_is_not_utf8_raises_on_reading():
    record = native.ZU3CameraInfo()
    record.model_name = b"\xff\xfe"
    with pytest.raises(UnicodeDecodeError):
        record.model_name
    record.model_name = "ok"
    assert record.model_name == "ok"


@pytest.mark.parametrize(
    "cls",
    DISCOVERY_CLASSES
    + [native.U3VCameraInfo, native.ZU3CameraInfo, native.Subnet, native.MACAddress, native.Gateway]
    + [native.CameraInfo, native.NetworkAdapterInfo],
)
def test_constructors_take_no_arguments_and_instances_have_no_dictionary(cls):
    with pytest.raises(TypeError):
        cls(1)
    instance = cls()
    with pytest.raises(AttributeError):
        instance.not_a_field = 1


def test_usb_records_are_distinct_types():
    assert "bcd_usb" in dir(native.ZU3CameraInfo())
    u3v = native.U3VCameraInfo()
    assert not hasattr(u3v, "bcd_usb")
    with pytest.raises(AttributeError):
        u3v.bcd_usb = 1


def test_host_controller_info_constructors():
    original = native.HostControllerInfo()
    assert isinstance(native.HostControllerInfo(original), native.HostControllerInfo)
    for bad in (None, 1, native.CameraInfo()):
        with pytest.raises(TypeError):
            native.HostControllerInfo(bad)


def test_new_camera_info_reads_empty():
    info = native.CameraInfo()
    for getter in (
        "get_id",
        "get_manufacturer",
        "get_model_name",
        "get_transport_layer",
        "get_display_name",
        "get_serial_number",
        "get_device_version",
    ):
        assert getattr(info, getter)() == ""
    assert info.get_user_defined_name() == b""
    assert info.get_access_status() == 0
    assert info.get_timestamp_frequency() == 0


def test_new_network_adapter_info_reads_empty_and_indexes_out_of_range_give_zero_records():
    adapter = native.NetworkAdapterInfo()
    assert adapter.get_adapter_name() == "" and adapter.get_description() == ""
    assert adapter.get_friendly_name() == b""
    assert adapter.get_mac_address().address == [0] * 6
    assert adapter.get_number_of_subnets() == 0 and adapter.get_number_of_gateways() == 0
    for index in (0, -1, 5, 2**31 - 1, -(2**31)):
        subnet = adapter.get_subnet(index)
        assert isinstance(subnet, native.Subnet)
        assert subnet.address == [0] * 4 and subnet.mask == [0] * 4
        assert adapter.get_gateway(index).address == [0] * 4
    for bad in (1.0, 2**31, -(2**31) - 1, "0", None):
        with pytest.raises(TypeError):
            adapter.get_subnet(bad)
        with pytest.raises(TypeError):
            adapter.get_gateway(bad)
    with pytest.raises(TypeError):
        adapter.get_subnet(index=0)
    # Getters hand out independent records.
    first, second = adapter.get_mac_address(), adapter.get_mac_address()
    first.address = [1, 2, 3, 4, 5, 6]
    assert second.address == [0] * 6 and adapter.get_mac_address().address == [0] * 6
    with pytest.raises(ValueError, match="^MACAddress.address must contain exactly 6 values$"):
        first.address = [1, 2, 3, 4, 5]

