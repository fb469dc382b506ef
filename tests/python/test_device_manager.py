"""DeviceManager and Handle from Python.

Nothing in this process may discover or send ForceIP: update(), the address lookup and ForceIP run only
in a child interpreter inside network namespaces that the test creates (see conftest.PrivateNetwork),
next to simulated GigE Vision cameras.
"""

import copy

import pytest

import ZembrakCameraAPI._native as native
from ZembrakCameraAPI import ErrorType

SIM_PATH = "sim/gev/zbk_sim_gev_camera"

# Helpers shared by the child interpreters: every result travels back as JSON.
CHILD_PRELUDE = """
import copy, json, threading, time
import ZembrakCameraAPI._native as n

def name(error):
    return n.ErrorType(error.get_type()).name

def dump(record):
    fields = {}
    for key in dir(record):
        if key.startswith("_"):
            continue
        value = getattr(record, key)
        fields[key] = value.decode("latin-1") if isinstance(value, bytes) else value
    return fields

def adapter_dump(adapter):
    return {
        "adapter_name": adapter.get_adapter_name(),
        "friendly_name": [type(adapter.get_friendly_name()).__name__, adapter.get_friendly_name().decode()],
        "description": adapter.get_description(),
        "mac": adapter.get_mac_address().address,
        "subnets": [[adapter.get_subnet(i).address, adapter.get_subnet(i).mask]
                    for i in range(adapter.get_number_of_subnets())],
        "gateways": [adapter.get_gateway(i).address for i in range(adapter.get_number_of_gateways())],
        "past_end": [adapter.get_subnet(adapter.get_number_of_subnets()).address, adapter.get_subnet(-1).mask],
    }
"""


def error_name(error):
    return ErrorType(error.get_type()).name


# ---- In this process: nothing that reaches the network --------------------------------------------------


def test_construction_and_destruction():
    managers = [native.DeviceManager() for _ in range(3)]
    for manager in managers:
        error, count = manager.get_number_of_cameras()
        assert isinstance(error, native.Error) and error_name(error) == "ZBK_OK"
        assert count == 0 and type(count) is int
    del managers
    # A fresh manager after the others are gone works the same.
    error, count = native.DeviceManager().get_number_of_cameras()
    assert (error.get_type(), count) == (0, 0)
    with pytest.raises(TypeError):
        native.DeviceManager(1)


def test_new_handle_is_empty_and_cannot_be_copied():
    handle = native.Handle()
    assert handle.get_descriptor() is None
    assert handle.get_interface_type() == native.InterfaceType.IF_UNDEFINED
    assert isinstance(handle.get_interface_type(), native.InterfaceType)
    for duplicate in (copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            duplicate(handle)
    with pytest.raises(TypeError):
        native.Handle(handle)


def test_lookups_on_an_empty_list_report_errors_and_touch_nothing():
    manager = native.DeviceManager()
    handle = native.Handle()
    assert error_name(manager.get_camera_handle(0, handle)) == "ZBK_ERROR_INVALID_VALUE"
    assert error_name(manager.get_camera_handle(index=4294967295, handle=handle)) == "ZBK_ERROR_INVALID_VALUE"
    assert handle.get_descriptor() is None
    assert error_name(manager.get_camera_info(0, native.CameraInfo())) == "ZBK_ERROR_FAILED"

    # The family records: an index past the last camera is refused like a handle's and fills nothing.
    gev = native.GEVCameraInfo()
    gev.model_name = "kept"
    adapter = native.NetworkAdapterInfo()
    assert error_name(manager.get_gev_camera_info(0, gev, adapter)) == "ZBK_ERROR_INVALID_VALUE"
    assert gev.model_name == "kept" and adapter.get_adapter_name() == ""
    for method, cls in [("get_jwd_camera_info", native.JWDCameraInfo), ("get_hxs_camera_info", native.HXSCameraInfo)]:
        record = cls()
        record.serial_number = "kept"
        assert error_name(getattr(manager, method)(7, record, None)) == "ZBK_ERROR_INVALID_VALUE"
        assert record.serial_number == "kept"

    zu3 = native.ZU3CameraInfo()
    zu3.model_name = "kept"
    error = manager.get_zu3_camera_info(0, zu3, native.HostControllerInfo())
    assert error_name(error) == "ZBK_ERROR_INVALID_VALUE"
    assert zu3.model_name == "kept"

    u3v = native.U3VCameraInfo()
    u3v.model_name = "written before"
    error = manager.get_u3v_camera_info(0, u3v, native.HostControllerInfo())
    assert error_name(error) == "ZBK_ERROR_NOT_IMPLEMENTED"
    assert u3v.model_name == "written before"


def test_argument_conversion_refuses_before_the_library_is_called():
    manager = native.DeviceManager()
    handle = native.Handle()
    host = native.HostControllerInfo()
    refused = [
        lambda: manager.get_camera_handle(-1, handle),
        lambda: manager.get_camera_handle(2**32, handle),
        lambda: manager.get_camera_handle(0.0, handle),
        lambda: manager.get_camera_handle(0, None),
        lambda: manager.get_camera_handle(0, native.CameraInfo()),
        lambda: manager.get_camera_handle(0),
        lambda: manager.get_camera_handle(0, handle, 1),
        lambda: manager.get_camera_handle_by_serial(None, handle),
        lambda: manager.get_camera_handle_by_ip_address(None, handle),
        lambda: manager.get_camera_info(0, None),
        lambda: manager.get_gev_camera_info(0, native.JWDCameraInfo(), None),
        lambda: manager.get_jwd_camera_info(0, native.GEVCameraInfo(), None),
        lambda: manager.get_hxs_camera_info(0, None, native.NetworkAdapterInfo()),
        lambda: manager.get_gev_camera_info(0, native.GEVCameraInfo(), native.Subnet()),
        lambda: manager.get_zu3_camera_info(0, native.U3VCameraInfo(), host),
        lambda: manager.get_u3v_camera_info(0, native.ZU3CameraInfo(), host),
        lambda: manager.get_zu3_camera_info(0, native.ZU3CameraInfo(), None),
        lambda: manager.send_force_ip("user"),
        lambda: manager.send_force_ip("user", "password"),
        lambda: manager.send_force_ip(-1),
        lambda: manager.send_force_ip(0, 1),
    ]
    for call in refused:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            call()
    assert handle.get_descriptor() is None
    # Both overloads are listed in the refusal.
    with pytest.raises(TypeError) as raised:
        manager.send_force_ip("user")
    assert "user_id: str" in str(raised.value) and "index: int, ip: Optional[str]" in str(raised.value)


# ---- Inside network namespaces -------------------------------------------------------------------------


def test_update_without_any_usable_adapter(private_network):
    private_network.bare()
    result = private_network.run_python(
        0,
        CHILD_PRELUDE
        + """
manager = n.DeviceManager()
handle = n.Handle()
print(json.dumps({
    "update": name(manager.update()),
    "count": [name(manager.get_number_of_cameras()[0]), manager.get_number_of_cameras()[1]],
    "handle": name(manager.get_camera_handle(0, handle)),
    "descriptor": handle.get_descriptor(),
    "serial": name(manager.get_camera_handle_by_serial("none", handle)),
    "address": name(manager.get_camera_handle_by_ip_address("198.18.0.9", handle)),
    "force": name(manager.send_force_ip(0)),
}))
""",
    )
    assert result == {
        "update": "ZBK_OK",
        "count": ["ZBK_OK", 0],
        "handle": "ZBK_ERROR_INVALID_VALUE",
        "descriptor": None,
        "serial": "ZBK_ERROR_FAILED_TO_GET_HANDLE",
        "address": "ZBK_ERROR_FAILED_TO_GET_HANDLE",
        "force": "ZBK_ERROR_INVALID_VALUE",
    }


def test_update_when_nothing_answers(private_network):
    private_network.up(2)
    result = private_network.run_python(
        0,
        CHILD_PRELUDE
        + """
manager = n.DeviceManager()
print(json.dumps({"update": name(manager.update()),
                  "count": [name(manager.get_number_of_cameras()[0]), manager.get_number_of_cameras()[1]],
                  "again": name(manager.update()), "count_again": manager.get_number_of_cameras()[1]}))
""",
    )
    assert result == {"update": "ZBK_OK", "count": ["ZBK_OK", 0], "again": "ZBK_OK", "count_again": 0}


CAMERAS = {
    # host: identity of the simulated camera on it
    1: {
        "serial": "PYCAM-B",
        "model": "SimPy-B",
        "vendor": "Vendor B",
        "version": "2.4.11",
        "user": "cam-b",
        "mac": [0x02, 0x5A, 0x42, 0x00, 0x00, 0x0B],
        "ip": [198, 18, 0, 2],
    },
    2: {
        "serial": "PYCAM-A",
        "model": "SimPy-A",
        "vendor": "Vendor A",
        "version": "1.0.0",
        "user": "",
        "mac": [0x02, 0x5A, 0x42, 0x00, 0x00, 0x0A],
        "ip": [198, 18, 0, 3],
    },
}


def start_cameras(network, build_dir):
    sim = build_dir / SIM_PATH
    if not sim.exists():
        pytest.fail(f"the GigE Vision camera simulator is not built: {sim}")
    processes = {}
    for host, cam in CAMERAS.items():
        argv = [str(sim), "--device", "veth0", "--manage-address", "--gateway", "198.18.0.254"]
        argv += ["--serial", cam["serial"], "--model", cam["model"], "--vendor", cam["vendor"]]
        argv += ["--version", cam["version"], "--mac", ":".join(f"{b:02x}" for b in cam["mac"])]
        if cam["user"]:
            argv += ["--user-name", cam["user"]]
        processes[host] = network.spawn(host, argv)
    return processes


DISCOVERY_CHILD = (
    CHILD_PRELUDE
    + """
manager = n.DeviceManager()
result = {}

# Another thread keeps running while update() waits on the network, and its calls on the same manager
# wait for the update instead of reading a list under reconstruction.
ticks = 0
stop = threading.Event()
ticking = threading.Event()
reading = threading.Event()
concurrent = []
def ticker():
    global ticks
    while not stop.is_set():
        ticks += 1
        ticking.set()
        time.sleep(0.01)
def reader():
    while not stop.is_set():
        error, count = manager.get_number_of_cameras()
        concurrent.append([name(error), count])
        manager.get_camera_handle(0, n.Handle())
        reading.set()
threads = [threading.Thread(target=ticker), threading.Thread(target=reader)]
for t in threads:
    t.start()
# Both threads run before the update starts.
assert ticking.wait(60) and reading.wait(60)
before = ticks
result["update"] = name(manager.update())
result["ticks_during_update"] = ticks - before
stop.set()
for t in threads:
    t.join()
result["concurrent_counts"] = sorted({c[1] for c in concurrent})
result["concurrent_errors"] = sorted({c[0] for c in concurrent})

error, count = manager.get_number_of_cameras()
result["count"] = [name(error), count]
cameras = []
for index in range(count):
    handle = n.Handle()
    info = n.CameraInfo()
    records = {}
    adapters = {}
    for family in ("gev", "jwd", "hxs"):
        record = getattr(n, family.upper() + "CameraInfo")()
        adapter = n.NetworkAdapterInfo()
        records[family] = [name(getattr(manager, f"get_{family}_camera_info")(index, record, adapter)), dump(record)]
        adapters[family] = adapter_dump(adapter)
    bare = n.GEVCameraInfo()
    cameras.append({
        "handle": name(manager.get_camera_handle(index, handle)),
        "descriptor": [type(handle.get_descriptor()).__name__, handle.get_descriptor().decode()],
        "interface": handle.get_interface_type().name,
        "info_error": name(manager.get_camera_info(index, info)),
        "info": [info.get_id(), info.get_manufacturer(), info.get_model_name(), info.get_transport_layer(),
                 info.get_display_name(), info.get_access_status(), info.get_user_defined_name().decode(),
                 info.get_serial_number(), info.get_device_version(), info.get_timestamp_frequency()],
        "user_defined_name_type": type(info.get_user_defined_name()).__name__,
        "records": records,
        "adapters": adapters,
        "without_adapter": [name(manager.get_gev_camera_info(index, bare, None)), dump(bare)],
    })
result["cameras"] = cameras
result["host_mac"] = [int(b, 16) for b in open("/sys/class/net/veth0/address").read().strip().split(":")]

# A handle past the end keeps its earlier content.
kept = n.Handle()
manager.get_camera_handle(0, kept)
result["past_end"] = [name(manager.get_camera_handle(count, kept)), kept.get_descriptor().decode()]

found = {}
for serial in ("PYCAM-B", "PYCAM-A", "NO-SUCH"):
    handle = n.Handle()
    found[serial] = [name(manager.get_camera_handle_by_serial(serial, handle)),
                     handle.get_descriptor() and handle.get_descriptor().decode()]
by_address = n.Handle()
found["198.18.0.2"] = [name(manager.get_camera_handle_by_ip_address(ip_address="198.18.0.2", handle=by_address)),
                       by_address.get_descriptor().decode(), by_address.get_interface_type().name]
result["found"] = found

# The credential form serves JWD cameras only; a GigE Vision camera is refused without anything sent.
result["force_credentials"] = name(manager.send_force_ip("user", "password", 1, "198.18.0.66"))
result["force"] = name(manager.send_force_ip(1, ip="198.18.0.77"))

# A handle outlives the manager that filled it as a Python object.
survivor = n.Handle()
manager.get_camera_handle(1, survivor)
result["update_after_force"] = name(manager.update())
moved = n.GEVCameraInfo()
manager.get_gev_camera_info(1, moved, None)
result["moved"] = [moved.serial_number, moved.current_IP, moved.current_subnet_mask, moved.default_gateway]
del manager
result["survivor"] = [survivor.get_descriptor().decode(), survivor.get_interface_type().name]
try:
    copy.copy(survivor)
    result["copy"] = "copied"
except TypeError:
    result["copy"] = "TypeError"
print(json.dumps(result))
"""
)


def device_id(cam):
    return f"ZembrakGenTL_Device_{cam['model']}_" + ":".join(f"{b:02x}" for b in cam["mac"])


def test_update_finds_simulated_cameras_and_their_records(private_network, build_dir):
    private_network.up(3)
    processes = start_cameras(private_network, build_dir)
    result = private_network.run_python(0, DISCOVERY_CHILD)
    logs = {host: private_network.stop(process) for host, process in processes.items()}

    assert result["update"] == "ZBK_OK"
    assert result["ticks_during_update"] >= 5, "update() kept the interpreter lock"
    assert set(result["concurrent_errors"]) == {"ZBK_OK"}
    assert set(result["concurrent_counts"]) <= {0, 2}
    assert result["count"] == ["ZBK_OK", 2]

    # Index order: by serial number.
    for index, host in enumerate((2, 1)):
        cam = CAMERAS[host]
        got = result["cameras"][index]
        assert got["handle"] == "ZBK_OK"
        assert got["descriptor"] == ["bytes", device_id(cam)]
        assert got["interface"] == "GEV"
        assert got["info_error"] == "ZBK_OK"
        assert got["info"] == [
            device_id(cam),
            cam["vendor"],
            cam["model"],
            "GEV",
            f"{cam['vendor']} {device_id(cam)}",
            0,
            cam["user"],
            cam["serial"],
            cam["version"],
            0,
        ]
        assert got["user_defined_name_type"] == "bytes"
        expected = {
            # Numbers as sent (big-endian) read in host order; addresses in network order.
            "spec_version_major": 0x0200,
            "spec_version_minor": 0,
            "device_mode": 0x00000080,
            "reserved_0": 0,
            "device_MAC_address_h": cam["mac"][:2],
            "device_MAC_address_l": cam["mac"][2:],
            "IP_config_options": 0x07000000,
            "IP_config_current": 0x05000000,
            "current_IP": cam["ip"],
            "current_subnet_mask": [255, 255, 255, 0],
            "default_gateway": [198, 18, 0, 254],
            "manufacturer_name": cam["vendor"],
            "model_name": cam["model"],
            "device_version": cam["version"],
            "manufacturer_specific_information": "simulated",
            "serial_number": cam["serial"],
            "user_defined_name": cam["user"],
        }
        expected.update({f"reserved_{i}": 0 for i in range(1, 10)})
        for family in ("gev", "jwd", "hxs"):
            error, record = got["records"][family]
            assert error == "ZBK_OK"
            assert record == expected, family
            adapter = got["adapters"][family]
            assert adapter["adapter_name"] == "veth0"
            assert adapter["friendly_name"][0] == "bytes" and adapter["friendly_name"][1]
            assert isinstance(adapter["description"], str)
            assert adapter["mac"] == result["host_mac"]
            assert adapter["subnets"] == [[[198, 18, 0, 1], [255, 255, 255, 0]]]
            assert adapter["gateways"] == []
            assert adapter["past_end"] == [[0, 0, 0, 0], [0, 0, 0, 0]]
        assert got["without_adapter"] == ["ZBK_OK", expected]

    assert result["past_end"] == ["ZBK_ERROR_INVALID_VALUE", device_id(CAMERAS[2])]
    assert result["found"] == {
        "PYCAM-B": ["ZBK_OK", device_id(CAMERAS[1])],
        "PYCAM-A": ["ZBK_OK", device_id(CAMERAS[2])],
        "NO-SUCH": ["ZBK_ERROR_FAILED_TO_GET_HANDLE", None],
        "198.18.0.2": ["ZBK_OK", device_id(CAMERAS[1]), "GEV"],
    }

    assert result["force_credentials"] == "ZBK_ERROR_FAILED"
    assert result["force"] == "ZBK_OK"
    assert result["update_after_force"] == "ZBK_OK"
    # No mask and no gateway given: 255.255.255.0 and the new address with the last octet 1.
    assert result["moved"] == ["PYCAM-B", [198, 18, 0, 77], [255, 255, 255, 0], [198, 18, 0, 1]]
    # Exactly the one plain ForceIP reached the network (the credential form sent nothing).
    force_ids = {line.split()[3] for line in logs[1].splitlines() if line.startswith("command 0x0004")}
    assert len(force_ids) == 1, logs[1]

    assert result["survivor"] == [device_id(CAMERAS[1]), "GEV"]
    assert result["copy"] == "TypeError"


FORCE_IP_CHILD = (
    CHILD_PRELUDE
    + """
manager = n.DeviceManager()
result = []

def place():
    manager.update()
    record = n.GEVCameraInfo()
    error = manager.get_gev_camera_info(0, record, None)
    return [name(error), record.current_IP, record.current_subnet_mask, record.default_gateway]

for call in (lambda: manager.send_force_ip(0),
             lambda: manager.send_force_ip(0, None, None, None),
             lambda: manager.send_force_ip(index=0, ip="198.18.0.90", subnet_mask="255.255.0.0",
                                           gateway="198.18.0.254")):
    manager.update()
    result.append([name(call()), place()])
print(json.dumps(result))
"""
)


def beside_one_camera(network, build_dir, serial, child):
    """Runs a child interpreter in host 0 beside one simulated camera in host 1 that takes ForceIP
    addresses; what the child printed and the camera's log."""
    network.up(2)
    sim = build_dir / SIM_PATH
    camera = network.spawn(1, [str(sim), "--device", "veth0", "--manage-address", "--serial", serial])
    result = network.run_python(0, child)
    return result, network.stop(camera)


def test_force_ip_without_values_picks_a_free_address_and_passes_given_ones(private_network, build_dir):
    result, _ = beside_one_camera(private_network, build_dir, "FORCE-1", FORCE_IP_CHILD)

    for error, (info_error, address, mask, gateway) in result[:2]:
        assert (error, info_error) == ("ZBK_OK", "ZBK_OK")
        # A free host address of the adapter's /24 with its mask, the gateway at .1 of it.
        assert address[:3] == [198, 18, 0] and address[3] not in (0, 1, 255)
        assert mask == [255, 255, 255, 0]
        assert gateway == [198, 18, 0, 1]
    assert result[2] == ["ZBK_OK", ["ZBK_OK", [198, 18, 0, 90], [255, 255, 0, 0], [198, 18, 0, 254]]]


REFUSED_FORCE_IP_CHILD = (
    CHILD_PRELUDE
    + """
manager = n.DeviceManager()
manager.update()
result = {"count": manager.get_number_of_cameras()[1], "refused": []}
for args in ([1, "198.18.0.77"], [0, "garbage"], [0, "198.18.0"], [0, "198.18.0.77x"],
             [0, "198.18.0.77", "255.255.255"], [0, None, "mask"], [0, "198.18.0.77", None, "gw"],
             ["user", "pw", 0, "garbage"], ["user", "pw", 1, "198.18.0.77"],
             # Gateways: the limited broadcast, multicast, the new subnet's broadcast and network
             # addresses, outside it, outside the adapter's subnet when no address is given, and with
             # credentials.
             [0, "198.18.0.77", None, "255.255.255.255"], [0, "198.18.0.77", None, "224.0.0.1"],
             [0, "198.18.0.77", None, "198.18.0.255"], [0, "198.18.0.77", None, "198.18.0.0"],
             [0, "198.18.0.77", "255.255.255.192", "198.18.0.1"], [0, None, None, "198.18.1.1"],
             ["user", "pw", 0, "198.18.0.77", None, "10.0.0.1"]):
    result["refused"].append(name(manager.send_force_ip(*args)))
# No gateway at all is one a camera may be given.
result["accepted"] = name(manager.send_force_ip(0, "198.18.0.77", None, "0.0.0.0"))
manager.update()
record = n.GEVCameraInfo()
manager.get_gev_camera_info(0, record, None)
result["moved"] = [record.current_IP, record.default_gateway]
print(json.dumps(result))
"""
)


def test_refused_force_ip_reports_why_and_sends_nothing(private_network, build_dir):
    result, log = beside_one_camera(private_network, build_dir, "FORCE-2", REFUSED_FORCE_IP_CHILD)
    assert result["count"] == 1
    assert result["refused"] == ["ZBK_ERROR_INVALID_VALUE"] + ["ZBK_ERROR_INVALID_ARGUMENT"] * 7 + [
        "ZBK_ERROR_INVALID_VALUE"
    ] + ["ZBK_ERROR_INVALID_ARGUMENT"] * 7
    assert result["accepted"] == "ZBK_OK"
    assert result["moved"] == [[198, 18, 0, 77], [0, 0, 0, 0]]
    # Only the accepted ForceIP reached the camera (once per broadcast target, under one request id).
    force_ids = {line.split()[3] for line in log.splitlines() if line.startswith("command 0x0004")}
    assert len(force_ids) == 1, log
