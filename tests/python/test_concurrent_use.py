"""One object used by several Python threads at once.

An Image that a call works on without the interpreter lock is busy: refills and frees from other
threads raise BufferError, reads go on. A FIFO makes a call wait, with the image claimed, for as long as
a test needs: save() blocks opening a FIFO for writing until a reader comes, load() opening one for
reading until a writer comes. Loops that race refills against such calls, the memory that release()
gives back, and a GenICam interface reloaded while other threads use it run in their own interpreter,
so a crash fails the test instead of ending pytest."""

import os
import threading
import time

import numpy as np
import pytest

from ZembrakCameraAPI import (
    Camera,
    ErrorType,
    FileFormat,
    H264Decoder,
    Image,
    JPEGDecoder,
    PixelFormat,
    ThermalColorMap,
    ThermalUtil,
)

HANG = 60


def created(width=32, height=16, pixel_format=PixelFormat.BayerRG8):
    img = Image()
    img.create(width, height, pixel_format)
    img.data = np.arange(img.data_size, dtype=np.uint8)
    return img


def wait_until(test, what):
    deadline = time.monotonic() + HANG
    while not test():
        assert time.monotonic() < deadline, f"no {what} within {HANG} s"
        time.sleep(0.001)


def busy(img):
    """True while a guarded call works on img: a field write, which changes nothing else, is refused."""
    try:
        img.frame_num = img.frame_num
    except BufferError:
        return True
    return False


class Blocked:
    """Runs call(path) on a thread, where it waits on a FIFO at path until release()."""

    def __init__(self, tmp_path, img, call, reading_side):
        self.path = str(tmp_path / "fifo")
        os.mkfifo(self.path)
        self.reading_side = reading_side
        self.result = None
        self.thread = threading.Thread(target=lambda: setattr(self, "result", call(self.path)), daemon=True)
        self.thread.start()
        try:
            wait_until(lambda: busy(img), "guarded call")
        except AssertionError:
            self.release()
            raise

    def release(self):
        if self.reading_side:
            # save() writes the whole payload, so drain the FIFO until it closes.
            with open(self.path, "rb") as fifo:
                fifo.read()
        else:
            with open(self.path, "wb") as fifo:
                fifo.write(b"not an image")
        self.thread.join(HANG)
        assert not self.thread.is_alive()
        return self.result


@pytest.fixture
def saving(tmp_path):
    """An image busy being read: save() waits on a FIFO."""
    img = created()
    blocked = Blocked(tmp_path, img, lambda path: img.save(path, FileFormat.RAW), reading_side=True)
    yield img
    assert blocked.release().get_type() == ErrorType.ZBK_OK


@pytest.fixture
def loading(tmp_path):
    """An image busy being written: load() waits on a FIFO."""
    img = created()
    blocked = Blocked(tmp_path, img, lambda path: img.load(path), reading_side=False)
    yield img
    assert blocked.release().get_type() != ErrorType.ZBK_OK


def jpeg_source(tmp_path):
    path = str(tmp_path / "source.jpg")
    created(16, 16, PixelFormat.RGB8).save(path, FileFormat.JPEG)
    with open(path, "rb") as f:
        data = f.read()
    src = Image()
    src.create_jpeg(16, 16, PixelFormat.RGB8, len(data))
    src.data = data
    return src


def source():
    return created(8, 8, PixelFormat.THERMAL16)


# Calls that free, refill or change an image: refused on an image busy with a read or a write.
WRITES = {
    "release": lambda img, tmp: img.release(),
    "create": lambda img, tmp: img.create(64, 64, PixelFormat.RGB8),
    "create_same_geometry": lambda img, tmp: img.create(img.width, img.height, img.pixel_format),
    "create_by_size": lambda img, tmp: img.create(10**6),
    "create_jpeg": lambda img, tmp: img.create_jpeg(8, 8, PixelFormat.RGB8, 100),
    "copy": lambda img, tmp: img.copy(bytes(64 * 64 * 3), 64, 64, PixelFormat.RGB8),
    "copy_buffer": lambda img, tmp: img.copy_buffer(bytes(8)),
    "load": lambda img, tmp: img.load(str(tmp / "missing.bmp")),
    "data_setter": lambda img, tmp: setattr(img, "data", bytes(img.data_size)),
    "width_setter": lambda img, tmp: setattr(img, "width", 1),
    "pixel_format_setter": lambda img, tmp: setattr(img, "pixel_format", PixelFormat.Mono8),
    "copy_to_it": lambda img, tmp: created().copy_to(img),
    "convert_into_it": lambda img, tmp: created().convert(img, PixelFormat.RGB8),
    "jpeg_decode_into_it": lambda img, tmp: JPEGDecoder().decode(jpeg_source(tmp), img, PixelFormat.RGB8),
    "h264_decode_into_it": lambda img, tmp: H264Decoder().decode(created(), img, PixelFormat.RGB8),
    "color_map_into_it": lambda img, tmp: ThermalUtil.apply_color_map(source(), img, ThermalColorMap.Rainbow),
    "camera_get_image_into_it": lambda img, tmp: Camera().get_image(img, 0),
}

# Calls that only read an image: they go on beside other reads, and are refused beside a write.
READS = {
    "convert": lambda img, tmp: img.convert(Image(), PixelFormat.RGB8),
    "save": lambda img, tmp: img.save(str(tmp / "copy.bmp"), FileFormat.BMP),
    "copy_to": lambda img, tmp: img.copy_to(Image()),
    "jpeg_decode_from_it": lambda img, tmp: JPEGDecoder().decode(img, Image(), PixelFormat.RGB8),
    "color_map_from_it": lambda img, tmp: ThermalUtil.apply_color_map(img, Image(), ThermalColorMap.Rainbow),
    "data_view": lambda img, tmp: img.data.sum(),
}


@pytest.mark.parametrize("name", sorted(WRITES))
def test_a_write_beside_a_read_raises_buffer_error(saving, tmp_path, name):
    before = (saving.width, saving.height, saving.data_size, bytes(saving.data))
    with pytest.raises(BufferError, match="in use by another thread"):
        WRITES[name](saving, tmp_path)
    assert (saving.width, saving.height, saving.data_size, bytes(saving.data)) == before


@pytest.mark.parametrize("name", sorted(READS))
def test_reads_beside_a_read_go_on(saving, tmp_path, name):
    READS[name](saving, tmp_path)


@pytest.mark.parametrize("name", sorted(WRITES) + sorted(READS))
def test_nothing_goes_beside_a_write(loading, tmp_path, name):
    with pytest.raises(BufferError, match="in use by another thread"):
        {**WRITES, **READS}[name](loading, tmp_path)


def test_the_message_names_the_busy_image(saving):
    with pytest.raises(BufferError, match=r"^Image\.release: the image is in use by another thread"):
        saving.release()
    with pytest.raises(BufferError, match=r"^Image\.convert: the dst image is in use by another thread"):
        created().convert(saving, PixelFormat.RGB8)
    with pytest.raises(BufferError, match=r"^ThermalUtil\.apply_color_map: the dst image is in use"):
        ThermalUtil.apply_color_map(source(), saving, ThermalColorMap.Rainbow)


def test_an_image_is_free_again_once_the_call_returns(tmp_path):
    img = created()
    blocked = Blocked(tmp_path, img, lambda path: img.save(path, FileFormat.RAW), reading_side=True)
    assert blocked.release().get_type() == ErrorType.ZBK_OK
    assert not busy(img)
    img.release()
    assert img.data_size == 0


def test_converting_into_itself_is_refused_by_the_library_not_the_guard():
    img = created()
    assert img.convert(img, PixelFormat.RGB8).get_type() != ErrorType.ZBK_OK
    assert not busy(img)


RACE = r"""
import json, os, sys, tempfile, threading
import numpy as np
from ZembrakCameraAPI import *

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 300
img = Image()
img.create(512, 384, PixelFormat.BayerRG8)
img.data = np.arange(img.data_size, dtype=np.uint8)
folder = tempfile.mkdtemp()
bmp = os.path.join(folder, "a.bmp")
img.save(bmp, FileFormat.BMP)
done = threading.Event()
seen = {"BufferError": 0, "ok": 0}

def reader():
    dst = Image()
    jpeg = JPEGDecoder()
    calls = [
        lambda: img.convert(dst, PixelFormat.RGB8),
        lambda: img.convert(dst, PixelFormat.BGR8),
        lambda: img.save(os.path.join(folder, "b.bmp"), FileFormat.BMP),
        lambda: img.save(os.path.join(folder, "b.raw"), FileFormat.RAW),
        lambda: img.copy_to(dst),
        lambda: jpeg.decode(img, dst, PixelFormat.RGB8),
        lambda: ThermalUtil.apply_color_map(img, dst, ThermalColorMap.Rainbow),
    ]
    i = 0
    while not done.is_set():
        try:
            calls[i % len(calls)]()
        except BufferError:
            pass
        i += 1

threads = [threading.Thread(target=reader) for _ in range(2)]
for t in threads:
    t.start()
writes = [
    lambda: img.release(),
    lambda: img.create(512, 384, PixelFormat.BayerRG8),
    lambda: img.create(640, 480, PixelFormat.BayerRG8),
    lambda: img.copy(bytes(320 * 240), 320, 240, PixelFormat.BayerRG8),
    lambda: img.load(bmp),
    lambda: setattr(img, "width", 4096),
    lambda: img.create(512, 384, PixelFormat.BayerRG8),
]
for i in range(ROUNDS):
    try:
        writes[i % len(writes)]()
        seen["ok"] += 1
    except BufferError:
        seen["BufferError"] += 1
done.set()
for t in threads:
    t.join()
print(json.dumps(seen))
"""


def test_refills_racing_conversions_and_saves_raise_instead_of_crashing(run_python):
    # Every refill either ran while no call worked on the image or raised; the process survived.
    out = run_python(RACE)
    assert '"ok"' in out


RSS = r"""
import gc, json, os
import numpy as np
from ZembrakCameraAPI import Image, PixelFormat

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

img = Image()
np.zeros(1)
base = rss()
img.create(4096, 3000, PixelFormat.RGB8)           # 36 MiB
old = img.data
old[:] = 1                                         # every page in memory
img.create(4000, 3000, PixelFormat.RGB8)           # new geometry: new buffers beside the viewed ones
new = img.data
new[:] = 2
peak = rss()
img.release()
del old, new
gc.collect()
print(json.dumps({"base": base, "peak": peak, "after": rss()}))
"""


def test_release_gives_back_the_buffers_of_every_view_generation(run_python):
    import json

    # ASan's quarantine would keep freed memory mapped; the allocator's own behaviour is what counts.
    previous = os.environ.get("ASAN_OPTIONS")
    os.environ["ASAN_OPTIONS"] = ":".join(
        part for part in (previous, "quarantine_size_mb=0", "thread_local_quarantine_size_kb=0") if part
    )
    try:
        sizes = json.loads(run_python(RSS).strip().splitlines()[-1])
    finally:
        if previous is None:
            del os.environ["ASAN_OPTIONS"]
        else:
            os.environ["ASAN_OPTIONS"] = previous
    mib = 1 << 20
    assert sizes["peak"] - sizes["base"] > 60 * mib, sizes
    # Neither frame buffer stays: not the one the image had at release, nor the older one a view held.
    assert sizes["after"] - sizes["base"] < 16 * mib, sizes


INTERFACE_RACE = r"""
import json, sys, threading
from ZembrakCameraAPI import GenICam, ZembrakException

XML = '''<?xml version="1.0"?>
<RegisterDescription ModelName="Fixture" VendorName="Test">
<Category Name="Root"><pFeature>Main</pFeature></Category>
<Category Name="Main"><pFeature>Width</pFeature><pFeature>Mode</pFeature><pFeature>Label</pFeature></Category>
<Integer Name="Width"><DisplayName>Width</DisplayName><Value>64</Value><Min>0</Min><Max>4096</Max>
  <pInvalidator>Mode</pInvalidator></Integer>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value></EnumEntry><Value>1</Value></Enumeration>
<String Name="Label"><Value>hello</Value></String>
</RegisterDescription>
'''
RELOADS = ("close", "open_from_mem", "open")
path = sys.argv[1]
with open(path, "w") as f:
    f.write(XML)

cam = GenICam.CameraInterface()
held = None
done = threading.Event()
answers = {}

def calls():
    width = cam.get_integer_feature("Width")
    mode = cam.get_enumeration_feature("Mode")
    return [
        lambda: cam.get_feature_name(cam.get_first_child_feature()),
        lambda: cam.get_feature_type(cam.get_next_sibling_feature(cam.get_first_child_feature())),
        lambda: cam.get_feature_type("Width"),
        lambda: (cam.get_number_of_invalidator("Width"), cam.get_invalidator("Width", 0)),
        lambda: (cam.get_number_of_locker("Width"), cam.get_locker("Width", 0)),
        lambda: cam.get_integer_feature("Width").get_value(),
        lambda: width.set_value(width.get_value() + 1),
        lambda: width.get_display_name(),
        lambda: mode.get_symbolic_value(),
        lambda: (mode.get_number_of_entries(), mode.get_entry(1).get_feature_name()),
        lambda: cam.get_string_feature("Label").get_value(),
    ]

def user(index):
    i = index
    while not done.is_set():
        try:
            outcome = str(calls()[i % 11]())[:0] + "ok"
        except ZembrakException as e:
            outcome = e.error_type.name
        answers[outcome] = answers.get(outcome, 0) + 1
        i += 1

assert cam.open_from_mem(XML) == 0
threads = [threading.Thread(target=user, args=(i,)) for i in range(3)]
for t in threads:
    t.start()
for round in range(int(sys.argv[2])):
    reload = RELOADS[round % 3]
    if reload == "close":
        assert cam.close() == 0
    elif reload == "open_from_mem":
        assert cam.open_from_mem(XML) == 0
    else:
        assert cam.open(path) == 0
done.set()
for t in threads:
    t.join()
print(json.dumps(answers))
"""


@pytest.mark.parametrize("rounds", [300])
def test_closing_and_reloading_an_interface_while_other_threads_use_it(run_python, tmp_path, rounds):
    code = INTERFACE_RACE.replace("sys.argv[1]", repr(str(tmp_path / "d.xml"))).replace(
        "sys.argv[2]", repr(str(rounds))
    )
    out = run_python(code)
    # Stale objects and closed maps answer with the library's exceptions, never with a crash.
    assert "ok" in out


TEXT_RACE = r"""
import json, sys, threading
from ZembrakCameraAPI import ErrorType, GenICam, ZembrakException

XML = '''<?xml version="1.0"?>
<RegisterDescription ModelName="Fixture" VendorName="Test">
<Category Name="Root"><pFeature>Main</pFeature></Category>
<Category Name="Main"><pFeature>Gain</pFeature><pFeature>Mode</pFeature></Category>
<Float Name="Gain"><ToolTip>Gain of the sensor</ToolTip><Description>Analog gain</Description>
  <DisplayName>Sensor gain</DisplayName><Value>1.5</Value><Unit>dB</Unit>
  <pInvalidator>Mode</pInvalidator><pIsLocked>Mode</pIsLocked></Float>
<Enumeration Name="Mode"><DisplayName>Gain mode</DisplayName>
  <EnumEntry Name="ManualGainMode"><Value>0</Value></EnumEntry>
  <EnumEntry Name="ContinuousGainMode"><Value>1</Value></EnumEntry><Value>1</Value></Enumeration>
</RegisterDescription>
'''
cam = GenICam.CameraInterface()
assert cam.open_from_mem(XML) == 0
# Taken once: most calls on them meet a map that was reloaded since, some the map they came from.
gain = cam.get_float_feature("Gain")
mode = cam.get_enumeration_feature("Mode")
TEXTS = {
    "symbolic": (lambda: mode.get_symbolic_value(), {"ContinuousGainMode"}),
    "display": (lambda: mode.get_display_name(), {"Gain mode"}),
    "tool_tip": (lambda: gain.get_tool_tip(), {"Gain of the sensor"}),
    "description": (lambda: gain.get_description(), {"Analog gain"}),
    "unit": (lambda: gain.get_unit(), {"dB"}),
    "element": (lambda: gain.get_element("DisplayName"), {"Sensor gain"}),
    # A tree handle from before a reload may name another entry of the new feature list.
    "name": (lambda: cam.get_feature_name(cam.get_first_child_feature()),
             {"Root", "Main", "Gain", "Mode", None}),
    "type": (lambda: cam.get_feature_type(cam.get_first_child_feature()),
             {"ITypeBase", "ICategory", "IFloat", "IEnumeration", None}),
    "type_by_name": (lambda: cam.get_feature_type("Mode"), {"IEnumeration", None}),
    "invalidator": (lambda: cam.get_invalidator("Mode", 0), {"Gain", None}),
    "locker": (lambda: cam.get_locker("Mode", 0), {"Gain", None}),
}
# A stale object, and a feature looked up in a closed map, fail the library's way.
STALE = {ErrorType.ZBK_ERROR_INVALID_CAMERA_INTERFACE, ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND}
done = threading.Event()
texts = {name: 0 for name in TEXTS}
wrong = []

def reader(names):
    global mode, gain
    i = 0
    while not done.is_set():
        name = names[i % len(names)]
        call, expected = TEXTS[name]
        try:
            text = call()
            if text in expected:
                texts[name] += 1
            else:
                wrong.append(f"{name}: {text!r}")
        except ZembrakException as e:
            if e.error_type not in STALE:
                wrong.append(f"{name}: {e.error_type.name}")
        except UnicodeDecodeError as e:
            wrong.append(f"{name}: {e}")
        i += 1
        if i % 64 == 0:
            try:
                mode, gain = cam.get_enumeration_feature("Mode"), cam.get_float_feature("Gain")
            except ZembrakException:
                pass

# Two threads on the symbolic value alone, whose text lives in the description itself.
threads = [threading.Thread(target=reader, args=(["symbolic"],)) for _ in range(2)]
threads.append(threading.Thread(target=reader, args=(sorted(TEXTS),)))
for t in threads:
    t.start()
for round in range(int(sys.argv[1])):
    assert (cam.close() if round % 2 == 0 else cam.open_from_mem(XML)) == 0
done.set()
for t in threads:
    t.join()
print(json.dumps({"texts": texts, "wrong": wrong[:20]}))
"""


def test_texts_read_while_another_thread_closes_and_reloads_the_interface(run_python):
    import json

    # Each text is copied before a close or reload frees it: under ASan a copy made too late fails the
    # run, without it the text comes back wrong (or as bytes that are no UTF-8).
    out = run_python(TEXT_RACE.replace("sys.argv[1]", "4000"))
    # The library reports a name looked up in a closed map on standard output, through a buffer of its
    # own that may end in the middle of a line.
    answers = json.loads(out[out.rindex('{"texts"'):].splitlines()[0])
    assert answers["wrong"] == []
    assert answers["texts"]["symbolic"] > 0, answers


CLOSE_RACE = r"""
import threading
from ZembrakCameraAPI import GenICam
failed = []
for round in range(200):
    cam = GenICam.CameraInterface()
    start = threading.Barrier(3)
    def closer():
        start.wait()
        for _ in range(20):
            if cam.close() != 0:
                failed.append(round)
    threads = [threading.Thread(target=closer) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
print("done" if not failed else f"close failed in rounds {failed}")
"""


def test_closing_a_never_opened_interface_from_several_threads(run_python):
    assert run_python(CLOSE_RACE).strip().endswith("done")


def test_enumeration_entries_from_several_threads():
    from ZembrakCameraAPI import GenICam

    cam = GenICam.CameraInterface()
    assert cam.open_from_mem(
        '<?xml version="1.0"?><RegisterDescription ModelName="M" VendorName="V">'
        '<Category Name="Root"><pFeature>Mode</pFeature></Category>'
        '<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>'
        '<EnumEntry Name="On"><Value>1</Value></EnumEntry><Value>1</Value></Enumeration>'
        "</RegisterDescription>"
    ) == 0
    mode = cam.get_enumeration_feature("Mode")
    seen = []

    def count():
        for i in range(500):
            seen.append((mode.get_number_of_entries(), mode.get_entry(i % 2).get_feature_name(),
                         mode.get_symbolic_value()))

    threads = [threading.Thread(target=count) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(HANG)
    assert set(seen) == {(2, "Off", "On"), (2, "On", "On")}
