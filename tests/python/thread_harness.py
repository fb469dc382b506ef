"""Several threads calling random members, with plausible and odd arguments, on one shared object.

    thread_harness.py TARGET SEED SECONDS [SIM_LIBRARY]

TARGET names the object and the state it starts in (see TARGETS). Each of THREADS threads draws members
from its own random generator, seeded from SEED, until SECONDS have passed; every call must return or
raise a Python exception. Then the main thread wakes whatever still waits (stop and disconnect a camera)
and joins the threads.

Exit status: 0 when every call returned or raised; 2 when a call raised SystemError (a binding that
broke the C API); 3 when a thread did not come back within HANG_SECONDS after the end (the member it
was in is printed); 5 when, at a quiet point, a camera was not what the answers of its calls said (the
"camera-state" target; the calls since the previous quiet point are printed). A crash ends the process
with its signal. The last line printed is a JSON summary.

SIM_LIBRARY is the test build of the library with the simulated camera family (tests/pysim); the
targets that connect a camera need it, and it is loaded before the package so the extension module
binds to it.
"""

import collections
import ctypes
import io
import json
import os
import random
import sys
import tempfile
import threading
import time
import traceback
import zipfile

THREADS = 4
HANG_SECONDS = 60
# How often the threads of the camera-state target are paused to hold the camera against the answers.
QUIET_SECONDS = 0.4

PAYLOAD, START, STOP = 0x100, 0x200, 0x204

# A camera description: acquisition nodes for Camera.start/stop and one feature of every kind, most of
# them in registers, so feature calls reach the device through the camera.
DESCRIPTION = """<?xml version="1.0"?>
<RegisterDescription ModelName="SimCam" VendorName="Zembrak">
<Category Name="Root"><pFeature>Control</pFeature><pFeature>Image</pFeature></Category>
<Category Name="Control">
  <pFeature>PayloadSize</pFeature><pFeature>AcquisitionStart</pFeature><pFeature>AcquisitionStop</pFeature>
  <pFeature>Enable</pFeature><pFeature>Label</pFeature>
</Category>
<Category Name="Image">
  <pFeature>Width</pFeature><pFeature>Gain</pFeature><pFeature>Mode</pFeature><pFeature>Height</pFeature>
</Category>
<Integer Name="PayloadSize"><pValue>PayloadSizeReg</pValue></Integer>
<IntReg Name="PayloadSizeReg"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
<Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<Command Name="AcquisitionStop"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StopReg"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<Integer Name="Width">
  <DisplayName>Image width</DisplayName><ToolTip>Width in pixels</ToolTip><pValue>WidthReg</pValue>
  <Min>16</Min><Max>4096</Max><Inc>16</Inc><Unit>px</Unit><pInvalidator>Mode</pInvalidator>
</Integer>
<IntReg Name="WidthReg"><Address>0x300</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<Integer Name="Height"><Value>480</Value><pIsLocked>Enable</pIsLocked></Integer>
<Float Name="Gain"><pValue>GainReg</pValue><Min>0</Min><Max>24</Max><Unit>dB</Unit></Float>
<FloatReg Name="GainReg"><Address>0x304</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
<Enumeration Name="Mode">
  <pSelected>Gain</pSelected>
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Hidden"><Value>2</Value><pIsImplemented>Enable</pIsImplemented></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<IntReg Name="ModeReg"><Address>0x308</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<Boolean Name="Enable"><pValue>ModeReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
<StringReg Name="Label"><Address>0x400</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<Port Name="Device"/>
</RegisterDescription>
"""

NAMES = ["Width", "Gain", "Mode", "Enable", "Label", "Height", "Control", "Root", "AcquisitionStart",
         "PayloadSize", "Missing", "", "Off", "WidthReg", "w\u00e9ird"]


class World:
    """What the members share: the package, the shared objects and a few files."""

    def __init__(self, z, sim, seed):
        self.z = z
        self.sim = sim
        self.rng = random.Random(seed)
        self.dir = tempfile.mkdtemp(prefix="zbk-harness-")
        self.stop = threading.Event()
        self.shared = {}
        z_image = z.Image()
        z_image.create(64, 48, z.PixelFormat.RGB8)
        z_image.data = bytes(range(256)) * (z_image.data_size // 256)
        self.files = {}
        for name, fmt in (("bmp", z.FileFormat.BMP), ("jpg", z.FileFormat.JPEG), ("raw", z.FileFormat.RAW),
                          ("tif", z.FileFormat.TIFF)):
            path = os.path.join(self.dir, "picture." + name)
            z_image.save(path, fmt)
            self.files[name] = path
        with open(self.files["jpg"], "rb") as f:
            self.jpeg_bytes = f.read()
        garbage = os.path.join(self.dir, "garbage.bin")
        with open(garbage, "wb") as f:
            f.write(b"BM" + bytes(self.rng.randrange(256) for _ in range(300)))
        truncated = os.path.join(self.dir, "truncated.jpg")
        with open(truncated, "wb") as f:
            f.write(self.jpeg_bytes[: len(self.jpeg_bytes) // 2])
        self.xml_path = os.path.join(self.dir, "description.xml")
        with open(self.xml_path, "w") as f:
            f.write(DESCRIPTION)
        self.load_paths = list(self.files.values()) + [garbage, truncated, self.dir, self.dir + "/missing", ""]
        self.handle = z.Handle()
        self.empty_handle = z.Handle()
        if sim is not None:
            self._connect_sim()

    def _connect_sim(self):
        z, sim = self.z, self.sim
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as zf:
            zf.writestr("camera.xml", DESCRIPTION)
        blob = archive.getvalue()
        assert sim.zbk_pysim_install(blob, len(blob)) == 0
        sim.zbk_pysim_feed.argtypes = [ctypes.c_uint64, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64,
                                       ctypes.c_uint64]
        sim.zbk_pysim_put_register(PAYLOAD, 4096)
        self.manager = z.DeviceManager()
        assert self.manager.update().get_type() == 0
        assert self.manager.get_camera_handle(0, self.handle).get_type() == 0

    def feed(self, rng):
        if self.sim is None:
            return None
        size = rng.choice([1, 300, 4096])
        return self.sim.zbk_pysim_feed(rng.randrange(1 << 16), bytes([rng.randrange(256)]) * size, size, size,
                                       rng.choice([0, 1]))

    def path(self, rng, suffix):
        return os.path.join(self.dir, f"out{rng.randrange(3)}.{suffix}")

    def cleanup(self):
        for name in os.listdir(self.dir):
            try:
                os.remove(os.path.join(self.dir, name))
            except OSError:
                pass
        os.rmdir(self.dir)


# ---- argument makers ---------------------------------------------------------------------------------

def number(rng):
    return rng.choice([0, 1, 2, 3, 7, 16, 48, 64, 640, 4096, -1, -(2**31), 2**31 - 1, 2**32 - 1, 2**40, 2**64])


def small(rng):
    return rng.choice([0, 1, 2, 8, 16, 33, 64, 100])


def pixel_format(z, rng):
    if rng.random() < 0.05:
        return rng.choice([0, None, "RGB8"])
    common = [z.PixelFormat.Mono8, z.PixelFormat.BayerRG8, z.PixelFormat.RGB8, z.PixelFormat.BGR8,
              z.PixelFormat.Mono16, z.PixelFormat.BayerGB12, z.PixelFormat.THERMAL16]
    if rng.random() < 0.7:
        return rng.choice(common)
    return rng.choice(list(z.PixelFormat.__members__.values()))


def member_of(enum, rng):
    return rng.choice(list(enum.__members__.values()))


def some_bytes(rng, size=None):
    size = rng.choice([0, 1, 3, 64, 3 * 64 * 48, 10000]) if size is None else size
    return bytes([rng.randrange(256)]) * size


# ---- images ------------------------------------------------------------------------------------------

def image_members(world):
    z = world.z
    img = world.shared["image"]
    other = world.shared["other"]
    jpeg = world.shared["jpeg"] = z.JPEGDecoder()
    h264 = world.shared["h264"] = z.H264Decoder()
    compressed = z.Image()
    compressed.create_jpeg(0, 0, z.PixelFormat.RGB8, len(world.jpeg_bytes))
    compressed.data = world.jpeg_bytes
    world.shared["compressed"] = compressed
    camera = world.shared.setdefault("camera", z.Camera())
    local = threading.local()

    def mine():
        if not hasattr(local, "image"):
            local.image = z.Image()
        return local.image

    def pick(rng):
        return rng.choice([img, img, img, other, mine(), compressed])

    def write_view(rng):
        view = pick(rng).data
        if len(view):
            view[rng.randrange(len(view))] = rng.randrange(256)
        return int(view.sum()) if len(view) else 0

    def set_field(rng):
        name = rng.choice(["width", "height", "bpp", "data_size", "chunk_size", "time_stamp", "frame_num",
                           "pixel_format", "payload_type", "frame_type", "trigger_source"])
        target = pick(rng)
        if name == "pixel_format":
            value = pixel_format(z, rng)
        elif name == "payload_type":
            value = member_of(z.PayloadType, rng)
        elif name == "frame_type":
            value = member_of(z.FrameType, rng)
        elif name == "trigger_source":
            value = member_of(z.TriggerSource, rng)
        else:
            value = getattr(target, name) if rng.random() < 0.5 else number(rng)
        setattr(target, name, value)

    return [
        ("create", lambda rng: pick(rng).create(rng.choice([1, 16, 64, 320, 2000, -1]),
                                               rng.choice([1, 16, 48, 240, 1500, -1]), pixel_format(z, rng),
                                               rng.choice([0, 0, 16]))),
        ("create_by_size", lambda rng: pick(rng).create(rng.choice([0, 1, 5000, 400000]), small(rng),
                                                        member_of(z.PayloadType, rng))),
        ("create_jpeg", lambda rng: pick(rng).create_jpeg(small(rng), small(rng), pixel_format(z, rng),
                                                          rng.choice([0, 100, 5000]), small(rng))),
        ("copy", lambda rng: pick(rng).copy(some_bytes(rng), rng.choice([1, 16, 64, 0]), rng.choice([1, 48, 0]),
                                            pixel_format(z, rng))),
        ("copy_from_view", lambda rng: pick(rng).copy(pick(rng).data, rng.choice([1, 16, 64]),
                                                      rng.choice([1, 16, 48]), pixel_format(z, rng))),
        ("copy_buffer", lambda rng: pick(rng).copy_buffer(some_bytes(rng, rng.choice([1, 64, 100, 10**6])))),
        ("copy_to", lambda rng: pick(rng).copy_to(rng.choice([pick(rng), None]))),
        ("release", lambda rng: pick(rng).release()),
        ("convert", lambda rng: pick(rng).convert(pick(rng), pixel_format(z, rng), member_of(z.DebayerMethod, rng))),
        ("save", lambda rng: pick(rng).save(world.path(rng, "img"), member_of(z.FileFormat, rng))),
        ("save_quality", lambda rng: pick(rng).save(world.path(rng, "jpg"), z.FileFormat.JPEG,
                                                    rng.choice([1, 50, 100, -5, 1000]))),
        ("load", lambda rng: pick(rng).load(rng.choice(world.load_paths))),
        ("load_as", lambda rng: pick(rng).load(rng.choice(world.load_paths), member_of(z.FileFormat, rng))),
        ("read_view", lambda rng: bytes(pick(rng).data[: rng.choice([0, 10, 10**7])])),
        ("chunk_view", lambda rng: bytes(pick(rng).chunk_data)),
        ("write_view", write_view),
        ("set_data", lambda rng: setattr(pick(rng), "data", some_bytes(rng, pick(rng).data_size))),
        ("set_chunk", lambda rng: setattr(pick(rng), "chunk_data", some_bytes(rng, pick(rng).chunk_size))),
        ("get_fields", lambda rng: [getattr(pick(rng), f) for f in ("width", "height", "bpp", "data_size",
                                                                    "pixel_format", "payload_type")]),
        ("set_field", set_field),
        ("jpeg_decode", lambda rng: jpeg.decode(pick(rng), pick(rng), pixel_format(z, rng),
                                                member_of(z.JpegScale, rng))),
        ("jpeg_cycle", lambda rng: jpeg.release() if rng.random() < 0.3 else jpeg.initialize()),
        ("h264_decode", lambda rng: h264.decode(pick(rng), pick(rng), pixel_format(z, rng))),
        ("h264_cycle", lambda rng: h264.release() if rng.random() < 0.5 else h264.initialize()),
        ("color_map", lambda rng: z.ThermalUtil.apply_color_map(pick(rng), pick(rng),
                                                                member_of(z.ThermalColorMap, rng))),
        ("camera_get_image", lambda rng: camera.get_image(pick(rng), rng.choice([0, 1, 5]))),
    ]


def image_target(state):
    def build(world):
        z = world.z
        img = z.Image()
        other = z.Image()
        if state != "fresh":
            img.create(320, 240, z.PixelFormat.BayerRG8)
            img.data = some_bytes(world.rng, img.data_size)
            other.create(64, 48, z.PixelFormat.RGB8)
        if state == "released":
            img.release()
        world.shared["image"] = img
        world.shared["other"] = other
        if state == "viewed":
            world.shared["views"] = [img.data, img.data[:10], other.data]
        return image_members(world)

    return build


# ---- cameras -----------------------------------------------------------------------------------------

def camera_members(world):
    z = world.z
    camera = world.shared["camera"]
    img = world.shared.setdefault("image", z.Image())
    frames = collections.Counter()

    def on_image(image, param):
        frames["delivered"] += 1
        if image is not None and param == "convert":
            image.convert(z.Image(), z.PixelFormat.RGB8, z.DebayerMethod.HQ_LINEAR)
        if param == "stop":
            camera.stop()

    def on_event(severity, event, message, param):
        frames["events"] += 1

    def connect(rng):
        handle = world.handle if rng.random() < 0.8 else world.empty_handle
        if rng.random() < 0.8:
            return camera.connect(handle, member_of(z.AccessMode, rng))
        return camera.connect(handle, "user", "password")

    def read_memory(rng):
        buffer = bytearray(rng.choice([0, 4, 256, 5000]))
        return camera.read_memory(rng.choice([0, 0x100, 0x2000, 2**32 - 4]), buffer)

    def interface(rng):
        try:
            cam = z.GenICam.CameraInterface(camera)
        except z.ZembrakException:
            return None
        feature = cam.get_integer_feature(rng.choice(["Width", "PayloadSize"]))
        return feature.get_value()

    members = [
        ("connect", connect),
        ("disconnect", lambda rng: camera.disconnect()),
        ("is_connected", lambda rng: camera.is_connected()),
        ("get_interface_type", lambda rng: camera.get_interface_type()),
        ("start", lambda rng: camera.start()),
        ("stop", lambda rng: camera.stop()),
        ("get_image", lambda rng: camera.get_image(rng.choice([img, z.Image()]),
                                                   rng.choice([0, 1, 10, 100, 2**32 - 1]))),
        ("set_image_callback", lambda rng: camera.set_image_callback(
            rng.choice([on_image, on_image, None]), rng.choice([None, "convert", "stop"]))),
        ("set_device_event_callback", lambda rng: camera.set_device_event_callback(
            rng.choice([on_event, None]), None)),
        ("read_register", lambda rng: camera.read_register(rng.choice([0, PAYLOAD, START, 0x300, 2**32 - 1]))),
        ("write_register", lambda rng: camera.write_register(rng.choice([0x300, 0x304, STOP, 2**32 - 4]),
                                                             number(rng) % 2**32)),
        ("read_memory", read_memory),
        ("write_memory", lambda rng: camera.write_memory(rng.choice([0x400, 0x2000]), some_bytes(rng))),
        ("get_xml", lambda rng: camera.get_xml(rng.random() < 0.2)),
        ("set_buffer_mode", lambda rng: camera.set_buffer_mode(member_of(z.BufferMode, rng),
                                                               rng.choice([-1, 0, 3, 4, 8]))),
        ("get_buffer_mode", lambda rng: camera.get_buffer_mode()),
        ("get_statistics", lambda rng: camera.get_statistics(z.Statistics())),
        ("interface", interface),
        ("feed", world.feed),
    ]
    if world.sim is None:
        members.append(("update_firmware", lambda rng: camera.update_firmware(some_bytes(rng))))
    return members


def camera_target(state):
    def build(world):
        camera = world.z.Camera()
        world.shared["camera"] = camera
        if state == "connected":
            assert camera.connect(world.handle).get_type() == 0
        return camera_members(world)

    return build


# ---- the node map ------------------------------------------------------------------------------------

FEATURE_GETTERS = ["get_category_feature", "get_integer_feature", "get_float_feature", "get_string_feature",
                   "get_enumeration_feature", "get_command_feature", "get_boolean_feature"]

# The features of DESCRIPTION with the getter that matches each.
FEATURES = [("Width", "get_integer_feature"), ("Height", "get_integer_feature"), ("Gain", "get_float_feature"),
            ("Mode", "get_enumeration_feature"), ("Enable", "get_boolean_feature"),
            ("Label", "get_string_feature"), ("AcquisitionStart", "get_command_feature"),
            ("Image", "get_category_feature")]


def get_feature(cam, rng, handle=None):
    """A feature by a matching name and getter mostly; else an odd pair, or a tree handle."""
    if rng.random() < 0.8:
        name, getter = rng.choice(FEATURES)
    else:
        name, getter = rng.choice(NAMES), rng.choice(FEATURE_GETTERS)
    return getattr(cam, getter)(handle if handle is not None and rng.random() < 0.3 else name)


def feature_call(world, rng, feature):
    """One random member of a feature object, with plausible and odd arguments."""
    z = world.z
    calls = [
        lambda: feature.get_type(), lambda: feature.get_feature_name(), lambda: feature.is_valid(),
        lambda: feature.is_implemented(), lambda: feature.is_locked(), lambda: feature.get_access_mode(),
        lambda: feature.get_visibility(), lambda: feature.get_display_name(), lambda: feature.get_tool_tip(),
        lambda: feature.get_description(), lambda: feature.get_element(rng.choice(["Min", "Unit", "pValue", ""])),
    ]
    if isinstance(feature, (z.GenICam.IInteger, z.GenICam.IFloat)):
        calls += [
            lambda: feature.get_value(), lambda: feature.get_cache_value(),
            lambda: feature.set_value(rng.choice([0, 16, 100, -5, 2**31]) if isinstance(feature, z.GenICam.IInteger)
                                      else rng.choice([0.0, 1.5, -1e300, float("nan")])),
            lambda: feature.has_min(), lambda: feature.get_min(), lambda: feature.get_max(), lambda: feature.get_inc(),
            lambda: feature.get_inc_mode(), lambda: feature.get_representation(), lambda: feature.get_unit(),
            lambda: feature.get_valid_value(rng.choice([0, -1])),
        ]
    elif isinstance(feature, z.GenICam.IString):
        calls += [lambda: feature.get_value(), lambda: feature.get_cache_value(),
                  lambda: feature.set_value(rng.choice([b"", b"abc", b"\xff\x00x", b"y" * 40])),
                  lambda: feature.has_max_length(), lambda: feature.get_max_length()]
    elif isinstance(feature, z.GenICam.IEnumeration):
        calls += [
            lambda: feature.get_int_value(), lambda: feature.get_cache_int_value(),
            lambda: feature.set_int_value(rng.choice([0, 1, 2, -1, 2**40])),
            lambda: feature.get_symbolic_value(),
            lambda: feature.set_symbolic_value(rng.choice(["Off", "On", "Hidden", "off", ""])),
            lambda: feature.get_number_of_entries(),
            lambda: feature_call(world, rng, feature.get_entry(rng.choice([0, 1, 2, -1]))),
        ]
    elif isinstance(feature, z.GenICam.IEnumEntry):
        calls += [lambda: feature.get_value()]
    elif isinstance(feature, z.GenICam.ICommand):
        calls += [lambda: feature.execute(), lambda: feature.is_done()]
    elif isinstance(feature, z.GenICam.IBoolean):
        calls += [lambda: feature.get_value(), lambda: feature.get_cache_value(),
                  lambda: feature.set_value(rng.random() < 0.5)]
    return rng.choice(calls)()


def interface_members(world):
    z = world.z
    cam = world.shared["interface"]
    handles = [cam.get_first_child_feature()]
    handles_lock = threading.Lock()

    def handle(rng):
        with handles_lock:
            return rng.choice(handles)

    def keep(found):
        with handles_lock:
            if len(handles) < 64:
                handles.append(found)
            else:
                handles[random.randrange(len(handles))] = found
        return found

    def navigate(rng):
        h = handle(rng)
        found = cam.get_first_child_feature(h) if rng.random() < 0.5 else cam.get_next_sibling_feature(h)
        if found.is_valid:
            keep(found)
        return cam.get_feature_name(found)

    def feature(rng):
        return feature_call(world, rng, get_feature(cam, rng, handle(rng)))

    def reload(rng):
        choice = rng.random()
        if choice < 0.3:
            return cam.close()
        if choice < 0.6:
            return cam.open_from_mem(DESCRIPTION)
        if choice < 0.8:
            return cam.open(rng.choice([world.xml_path, world.xml_path + ".missing", world.files["bmp"]]))
        return cam.open_from_mem(rng.choice(["", "<RegisterDescription><x", DESCRIPTION[:200]]))

    members = [
        ("reload", reload),
        ("navigate", navigate),
        ("feature", feature),
        ("feature", feature),
        ("feature", feature),
        ("first_child", lambda rng: keep(cam.get_first_child_feature())),
        ("feature_type_by_handle", lambda rng: cam.get_feature_type(handle(rng))),
        ("feature_type_by_name", lambda rng: cam.get_feature_type(rng.choice(NAMES))),
        ("feature", feature),
        ("feature_again", feature),
        ("invalidators", lambda rng: (cam.get_number_of_invalidator(rng.choice(NAMES)),
                                      cam.get_invalidator(rng.choice(NAMES), rng.choice([0, 1, -1])))),
        ("lockers", lambda rng: (cam.get_number_of_locker(rng.choice(NAMES)),
                                 cam.get_locker(rng.choice(NAMES), rng.choice([0, 1, -1])))),
    ]
    return members


def interface_target(state):
    def build(world):
        z = world.z
        if state.startswith("camera"):
            camera = world.shared["camera"] = z.Camera()
            assert camera.connect(world.handle).get_type() == 0
            cam = z.GenICam.CameraInterface(camera)
        else:
            cam = z.GenICam.CameraInterface()
            if state != "fresh":
                assert cam.open_from_mem(DESCRIPTION) == 0
            if state == "closed":
                cam.close()
        world.shared["interface"] = cam
        members = interface_members(world)
        if state.startswith("camera"):
            camera = world.shared["camera"]
            members.append(("camera_register", lambda rng: camera.write_register(0x308, rng.choice([0, 1, 2]))))
        if state == "camera-reconnect":
            # The camera under the node map goes away and comes back while features read through it.
            members += [
                ("camera_disconnect", lambda rng: camera.disconnect()),
                ("camera_connect", lambda rng: camera.connect(world.handle)),
            ]
        return members

    return build


def features_target(kind):
    """Feature objects taken once and shared; the map under them is reloaded now and then, so they are
    used live, stale and (for default-made ones) unbound."""

    def build(world):
        z = world.z
        cam = z.GenICam.CameraInterface()
        assert cam.open_from_mem(DESCRIPTION) == 0
        world.shared["interface"] = cam
        if kind == "enumeration":
            mode = cam.get_enumeration_feature("Mode")
            pool = [mode, mode, mode, cam.get_enumeration_feature("Mode")]
        else:
            pool = [cam.get_integer_feature("Width"), cam.get_float_feature("Gain"),
                    cam.get_string_feature("Label"), cam.get_enumeration_feature("Mode"),
                    cam.get_boolean_feature("Enable"), cam.get_command_feature("AcquisitionStart"),
                    cam.get_category_feature("Image"), cam.get_integer_feature("Height"),
                    z.GenICam.IInteger(), z.GenICam.IEnumeration(), z.GenICam.ITypeBase()]
        world.shared["features"] = pool

        def reload(rng):
            if rng.random() < 0.5:
                return cam.close()
            return cam.open_from_mem(DESCRIPTION)

        def retake(rng):
            # A fresh object from the map, put in place of one that other threads may be using.
            if kind == "enumeration":
                found = cam.get_enumeration_feature("Mode")
            else:
                found = get_feature(cam, rng)
            pool[rng.randrange(len(pool))] = found

        # Mostly calls, so the objects are often live between two reloads.
        members = [("call", lambda rng: feature_call(world, rng, rng.choice(pool)))] * 16
        members += [("reload", reload), ("retake", retake), ("retake", retake), ("retake", retake)]
        return members

    return build


# ---- a camera's state against its answers ----------------------------------------------------------------

OK, FAILED, NOT_STARTED, TIMEOUT, INCOMPLETE, INVALID_OPERATION = 0, 1, 6, 2, 7, 32


class StateModel:
    """What the answers of the calls that change a camera (start, stop, connect, disconnect) say it is at
    a quiet point. A call is known by a stamp taken before it was made and one after it returned: two
    calls are ordered only when one returned before the other began, and where that leaves the state
    open the verdict is None (as CameraStressModel in the C++ tests)."""

    def __init__(self, connected):
        self.connected = connected
        self.started = False
        self.calls = []
        self.lock = threading.Lock()
        self.stamps = iter(range(1, 1 << 62))

    def stamp(self):
        with self.lock:
            return next(self.stamps)

    def add(self, kind, result, begin, end):
        with self.lock:
            self.calls.append((kind, result, begin, end))

    def _stops(self, call):
        kind, result = call[0], call[1]
        return kind in ("stop", "disconnect") or (kind == "connect" and result != INVALID_OPERATION)

    def connected_verdict(self):
        makers = [(0, 0)] if self.connected else []
        makers += [(b, e) for k, r, b, e in self.calls if k == "connect" and r == OK]
        breakers = [(b, e) for k, r, b, e in self.calls
                    if k == "disconnect" or (k == "connect" and r not in (OK, INVALID_OPERATION))]
        if any(all(be < mb for _, be in breakers) for mb, _ in makers):
            return True
        if all(any(bb > me for bb, _ in breakers) for _, me in makers):
            return False
        return None

    def started_verdict(self):
        starts = [(0, 0)] if self.started else []
        starts += [(b, e) for k, r, b, e in self.calls if k == "start" and r == OK]
        may_stop = [c for c in self.calls if self._stops(c) or c[0] == "connect"]
        if any(all(c[3] < sb for c in may_stop) for sb, _ in starts):
            return True
        stops = [c for c in self.calls if self._stops(c)]
        if all(any(c[2] > se for c in stops) for _, se in starts):
            return False
        return None

    def settle(self, connected, started):
        self.connected, self.started, self.calls = connected, started, []

    def trace(self):
        return "\n".join(f"  {k} -> {r} [{b}..{e}]" for k, r, b, e in self.calls)


def camera_state_target(world):
    """The simulated family: a started stream feeds frames by itself, a failing connect finds the device
    refusing the open, and the simulated stream must feed frames exactly while started."""
    sim = world.sim
    sim.zbk_pysim_auto_frames(256)

    def failing(camera):
        sim.zbk_pysim_refuse_open(-1005)
        try:
            return camera.connect(world.handle)
        finally:
            sim.zbk_pysim_refuse_open(0)

    return camera_state_members(world, lambda camera: camera.connect(world.handle), failing,
                                sim.zbk_pysim_producing)


def network_camera_target(world):
    """An HXS or JWD camera found by discovery (run inside the network namespace of the test, with the
    user and password in ZBK_HARNESS_USER and ZBK_HARNESS_PASSWORD): connects by password, failing ones
    with a wrong password."""
    z = world.z
    world.manager = z.DeviceManager()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        assert world.manager.update().get_type() == OK
        if world.manager.get_number_of_cameras()[1] == 1:
            break
    assert world.manager.get_camera_handle(0, world.handle).get_type() == OK
    user, password = os.environ["ZBK_HARNESS_USER"], os.environ["ZBK_HARNESS_PASSWORD"]
    return camera_state_members(world, lambda camera: camera.connect(world.handle, user, password),
                                lambda camera: camera.connect(world.handle, user, "wrong"), lambda: -1)


def camera_state_members(world, connect, failing, producing):
    """A connected camera whose started stream sends frames, used with start, stop, a stop aimed at a
    pending get_image, image and device-event callbacks, connects and failing connects. At quiet points
    (QUIET_SECONDS) the camera is what the answers said: connected or not (then every call answers as
    never connected), started or not (then a frame comes within a generous wait, else get_image answers
    ZBK_ERROR_NOT_STARTED), and where the camera's side can tell (`producing` answers 1 or 0, -1 when it
    cannot) its frames are sent exactly while started."""
    z = world.z
    producing_now = producing
    camera = world.shared["camera"] = z.Camera()
    assert connect(camera).get_type() == OK
    model = StateModel(True)
    frames = collections.Counter()
    failures = world.shared["failures"] = []

    def on_image(image, param):
        frames["delivered"] += 1

    def on_event(severity, event, message, param):
        frames["events"] += 1

    def recorded(kind, call):
        begin = model.stamp()
        result = call().get_type()
        model.add(kind, result, begin, model.stamp())
        return result

    def failing_connect(rng):
        return recorded("connect", lambda: failing(camera))

    def stop_pending_get_image(rng):
        # The get_image waits on its own thread; a stop must end it (again after a start elsewhere).
        answers = []
        waiting = threading.Event()

        def wait():
            waiting.set()
            answers.append(camera.get_image(z.Image(), 2**32 - 1).get_type())

        waiter = threading.Thread(target=wait)
        waiter.start()
        waiting.wait()
        time.sleep(0.002)
        while True:
            recorded("stop", camera.stop)
            waiter.join(0.1)
            if not waiter.is_alive():
                return answers

    # The connection changes a tenth as often as the rest, so most calls meet a connected camera.
    connection = [
        ("connect", lambda rng: recorded("connect", lambda: connect(camera))),
        ("failing_connect", failing_connect),
        ("disconnect", lambda rng: recorded("disconnect", camera.disconnect)),
    ]
    members = [
        ("start", lambda rng: recorded("start", camera.start)),
        ("start", lambda rng: recorded("start", camera.start)),
        ("stop", lambda rng: recorded("stop", camera.stop)),
        ("stop_pending_get_image", stop_pending_get_image),
        ("get_image", lambda rng: camera.get_image(z.Image(), rng.choice([0, 5, 2**32 - 1]))),
        ("get_image", lambda rng: camera.get_image(z.Image(), rng.choice([0, 5, 50]))),
        ("set_image_callback", lambda rng: camera.set_image_callback(rng.choice([on_image, None]), None)),
        ("set_device_event_callback", lambda rng: camera.set_device_event_callback(
            rng.choice([on_event, None]), None)),
        ("read_register", lambda rng: camera.read_register(PAYLOAD)),
        ("is_connected", lambda rng: camera.is_connected()),
    ] * 10 + connection

    def fail(why):
        failures.append(f"{why}\ncalls since the last quiet point (result [begin..end]):\n{model.trace()}")

    def expect(verdict, real, what):
        if verdict is not None and verdict != real:
            fail(f"the answers say {what} is {verdict}, the camera shows {real}")

    def quiet():
        connected = camera.is_connected()
        expect(model.connected_verdict(), connected, "connected")
        started = False
        if not connected:
            answers = {"get_image": camera.get_image(z.Image(), 0).get_type(),
                       "start": camera.start().get_type(), "stop": camera.stop().get_type(),
                       "read_register": camera.read_register(PAYLOAD)[0].get_type(),
                       "set_device_event_callback": camera.set_device_event_callback(None, None).get_type()}
            for name, answer in answers.items():
                if answer != FAILED:
                    fail(f"{name} on a camera that is not connected answered {answer}, not ZBK_ERROR_FAILED")
            if camera.get_xml() is not None:
                fail("get_xml on a camera that is not connected is not None")
        else:
            cleared = camera.set_image_callback(None, None).get_type()
            if cleared == INVALID_OPERATION:
                started = True
            elif cleared != OK:
                fail(f"set_image_callback(None) on a quiet camera answered {cleared}")
            else:
                got = camera.get_image(z.Image(), 10000).get_type()
                if got == TIMEOUT:
                    fail("the stream is started, but no frame came within 10 s")
                elif got not in (OK, INCOMPLETE, NOT_STARTED):
                    fail(f"get_image on a quiet connected camera answered {got}")
                started = got != NOT_STARTED
            expect(model.started_verdict(), started, "the stream started")
            producing = producing_now()
            if producing >= 0 and bool(producing) != started:
                fail(f"the stream is {'started' if started else 'stopped'}, but the simulated stream "
                     f"{'feeds' if producing else 'feeds no'} frames")
        model.settle(connected, started)

    world.shared["quiet"] = quiet
    return members


TARGETS = {
    "image-fresh": (image_target("fresh"), False),
    "image-created": (image_target("created"), False),
    "image-viewed": (image_target("viewed"), False),
    "image-released": (image_target("released"), False),
    "camera-unconnected": (camera_target("unconnected"), False),
    "camera-connected": (camera_target("connected"), True),
    "interface-fresh": (interface_target("fresh"), False),
    "interface-opened": (interface_target("opened"), False),
    "interface-closed": (interface_target("closed"), False),
    "interface-camera": (interface_target("camera"), True),
    "interface-camera-reconnect": (interface_target("camera-reconnect"), True),
    "features": (features_target("all"), False),
    "enumeration": (features_target("enumeration"), False),
    "camera-state": (camera_state_target, True),
    "camera-network": (network_camera_target, False),
}


def quiesce(world):
    """Wakes calls that may wait without end (a get_image with no time-out)."""
    camera = world.shared.get("camera")
    if camera is not None:
        camera.stop()
        camera.disconnect()


def main():
    target, seed, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    build, needs_sim = TARGETS[target]
    sim = None
    if len(sys.argv) > 4:
        sim = ctypes.CDLL(sys.argv[4], mode=ctypes.RTLD_GLOBAL)
    elif needs_sim:
        print(f"target {target} needs the simulated camera library", file=sys.stderr)
        return 4
    import ZembrakCameraAPI as z

    world = World(z, sim, seed)
    members = build(world)
    outcomes = collections.Counter()
    broken = []
    current = {}
    lock = threading.Lock()
    deadline = time.monotonic() + seconds
    quiet = world.shared.get("quiet")
    gate = threading.Condition()
    paused = {"on": False, "parked": 0}

    def pass_gate():
        with gate:
            if paused["on"]:
                paused["parked"] += 1
                gate.notify_all()
                gate.wait_for(lambda: not paused["on"])
                paused["parked"] -= 1

    def worker(index):
        rng = random.Random(seed * 1000 + index)
        while time.monotonic() < deadline:
            pass_gate()
            name, member = rng.choice(members)
            current[index] = name
            try:
                member(rng)
                outcome = "ok"
            except SystemError:
                broken.append(f"{name}: {traceback.format_exc()}")
                outcome = "SystemError"
            except Exception as e:  # every other Python exception is a clean answer
                outcome = type(e).__name__
            with lock:
                outcomes[f"{name}:{outcome}"] += 1
        current[index] = None

    threads = [threading.Thread(target=worker, args=(i,), daemon=True) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    quiet_points = 0
    while quiet is not None and time.monotonic() + QUIET_SECONDS < deadline:
        time.sleep(QUIET_SECONDS)
        with gate:
            paused["on"] = True
            all_parked = gate.wait_for(
                lambda: paused["parked"] == sum(t.is_alive() for t in threads), HANG_SECONDS)
        if all_parked:
            quiet_points += 1
            quiet()
        else:
            print(json.dumps({"target": target, "seed": seed, "not_paused_in": list(current.values())}), flush=True)
        with gate:
            paused["on"] = False
            gate.notify_all()
        if not all_parked:
            break
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    give_up = time.monotonic() + HANG_SECONDS
    for thread in threads:
        while thread.is_alive() and time.monotonic() < give_up:
            quiesce(world)
            thread.join(0.2)
    stuck = [name for index, name in current.items() if threads[index].is_alive()]
    if stuck:
        print(json.dumps({"target": target, "seed": seed, "hung_in": stuck}), flush=True)
        os._exit(3)
    quiesce(world)
    world.cleanup()
    failures = world.shared.get("failures", [])
    print(json.dumps({"target": target, "seed": seed, "calls": sum(outcomes.values()), "quiet_points": quiet_points,
                      "outcomes": dict(sorted(outcomes.items()))}), flush=True)
    for report in broken:
        print(report, file=sys.stderr)
    for report in failures:
        print(f"seed {seed}: {report}", file=sys.stderr)
    return 2 if broken else 5 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
