"""Camera against the simulated camera family of the C++ tests.

The family lives in a test build of the library (tests/pysim). Each case runs in a fresh interpreter
that loads that build by its path before importing the package, so the extension module binds to it
instead of the real library; the main test process never sees it."""

import json
import os
import subprocess
import textwrap

import pytest

PYTHON = "/usr/bin/python3"

PRELUDE = r'''
import ctypes, gc, io, json, sys, threading, time, zipfile
sim = ctypes.CDLL(SIM_LIBRARY, mode=ctypes.RTLD_GLOBAL)
import ZembrakCameraAPI as z
from ZembrakCameraAPI import ErrorType as E
maps = open("/proc/self/maps").read()
assert SIM_LIBRARY_REAL in maps and REAL_LIBRARY not in maps, "the test library is not the one in use"

PAYLOAD, START, STOP = 0x100, 0x200, 0x204
DESCRIPTION = """<?xml version="1.0"?>
<RegisterDescription ModelName="SimCam" VendorName="Zembrak">
<Integer Name="PayloadSize"><pValue>PayloadSizeReg</pValue></Integer>
<IntReg Name="PayloadSizeReg"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
<Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<Command Name="AcquisitionStop"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StopReg"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
</RegisterDescription>
"""
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w") as zf:
    zf.writestr("camera.xml", DESCRIPTION)
blob = archive.getvalue()
assert sim.zbk_pysim_install(blob, len(blob)) == 0
sim.zbk_pysim_register.restype = ctypes.c_uint32
sim.zbk_pysim_feed.argtypes = [ctypes.c_uint64, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64]
sim.zbk_pysim_put_register(PAYLOAD, 4096)

manager = z.DeviceManager()
assert manager.update().get_type() == E.ZBK_OK
handle = z.Handle()
assert manager.get_camera_handle(0, handle).get_type() == E.ZBK_OK

def ok(error):
    assert error.get_type() == E.ZBK_OK, error.get_description()

def name(error):
    return E(error.get_type()).name

def connected():
    camera = z.Camera()
    ok(camera.connect(handle))
    return camera

def frame(block, size=300):
    return bytes([block & 0xFF]) * size

def feed(block, size=300, wait=30.0):
    """Feeds one frame, waiting for a queued buffer (the callback thread requeues after each call)."""
    deadline = time.monotonic() + wait
    while True:
        result = sim.zbk_pysim_feed(block, frame(block, size), size, size, 1)
        if result == 0 or time.monotonic() > deadline:
            return result
        time.sleep(0.005)

def wait_until(test, wait=30.0):
    deadline = time.monotonic() + wait
    while not test() and time.monotonic() < deadline:
        time.sleep(0.005)
    return test()

unraisable = []
sys.unraisablehook = lambda report: unraisable.append((report.exc_type.__name__, str(report.exc_value), report.object))
'''


@pytest.fixture(scope="module")
def sim_library(build_dir):
    path = build_dir / "tests" / "pysim" / "libZembrakCameraAPI.so.0"
    if not path.exists():
        pytest.skip("the test build of the library (tests/pysim) is not built")
    return path


@pytest.fixture
def run_sim(sim_library, package_root, build_dir):
    """Runs a snippet after PRELUDE in a fresh interpreter; returns the JSON object it prints last."""

    def run(code, timeout=120):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env["PYTHONPATH"] = str(package_root)
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        header = (
            f"SIM_LIBRARY = {str(sim_library)!r}\n"
            f"SIM_LIBRARY_REAL = {str(sim_library.resolve())!r}\n"
            f"REAL_LIBRARY = {str((build_dir / 'lib').resolve())!r}\n"
        )
        result = subprocess.run(
            [PYTHON, "-c", header + PRELUDE + textwrap.dedent(code)],
            env=env, cwd="/", capture_output=True, text=True, timeout=timeout,
        )
        assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
        # The library prints its own lines to stdout as well, flushed at exit.
        lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
        assert lines, result.stdout
        return json.loads(lines[-1])

    return run


def test_connect_registers_memory_and_description(run_sim):
    out = run_sim(
        r'''
        camera = connected()
        result = {"connected": camera.is_connected(), "xml": camera.get_xml() == DESCRIPTION,
                  "reload": camera.get_xml(True) == DESCRIPTION, "opens": sim.zbk_pysim_opens()}
        ok(camera.write_register(0x300, 0xDEADBEEF))
        result["written"] = sim.zbk_pysim_register(0x300)
        sim.zbk_pysim_put_register(0x304, 0x01020304)
        error, value = camera.read_register(0x304)
        ok(error)
        result["read"] = value
        ok(camera.write_memory(0x400, b"\x10\x20\x30\x40\x50\x60\x70\x80"))
        result["memory"] = sim.zbk_pysim_register(0x404)
        target = bytearray(8)
        ok(camera.read_memory(0x400, target))
        result["read_memory"] = target.hex()
        words = __import__("array").array("I", [0, 0])
        ok(camera.read_memory(0x400, words))
        result["words"] = list(words)
        ok(camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 6))
        error, mode, count = camera.get_buffer_mode()
        result["mode"] = [error.get_type() == E.ZBK_OK, mode == z.BufferMode.BM_BUFFERED, count]
        ok(camera.disconnect())
        result["after"] = [camera.is_connected(), camera.get_xml() is None, sim.zbk_pysim_closes()]
        print(json.dumps(result))
        '''
    )
    assert out == {
        "connected": True, "xml": True, "reload": True, "opens": 1,
        "written": 0xDEADBEEF, "read": 0x01020304, "memory": 0x80706050,
        "read_memory": "1020304050607080", "words": [0x40302010, 0x80706050],
        "mode": [True, True, 6], "after": [False, True, 1],
    }


def test_get_image_statistics_and_earlier_views(run_sim):
    out = run_sim(
        r'''
        camera = connected()
        ok(camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 4))
        ok(camera.start())
        result = {"started": sim.zbk_pysim_register(START)}
        image = z.Image()
        assert feed(1) == 0
        ok(camera.get_image(image, 5000))
        first = image.data
        assert feed(2, 500) == 0
        ok(camera.get_image(image))
        result["first_view"] = bytes(first) == frame(1)
        result["second"] = [bytes(image.data) == frame(2, 500), image.data_size, image.width, image.height]
        # Waiting for a frame lets other threads run.
        ticks = [0]
        stop_probe = threading.Event()
        def probe():
            while not stop_probe.is_set():
                ticks[0] += 1
                time.sleep(0.001)
        thread = threading.Thread(target=probe)
        thread.start()
        before = ticks[0]
        result["timeout"] = camera.get_image(image, 400).get_type() == E.ZBK_ERROR_TIMEOUT
        result["probe_ran"] = ticks[0] > before
        stop_probe.set()
        thread.join()
        statistics = z.Statistics()
        ok(camera.get_statistics(statistics))
        result["statistics"] = [statistics.grabbed_images, statistics.missed_images, statistics.latest_image_size,
                                statistics.status_queue.base is statistics]
        ok(camera.stop())
        result["stopped"] = sim.zbk_pysim_register(STOP)
        print(json.dumps(result))
        '''
    )
    assert out == {
        "started": 1, "first_view": True, "second": [True, 500, 500, 1], "timeout": True, "probe_ran": True,
        "statistics": [2, 0, 500, True], "stopped": 1,
    }


def test_frames_from_get_image_stay_exact_in_kept_images_and_views(run_sim):
    # The images take the stream's memory over instead of a copy: neither a kept image nor a view of an
    # earlier frame may ever see a later frame, before or after the stop.
    out = run_sim(
        r'''
        camera = connected()
        ok(camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 4))
        ok(camera.start())
        images = []
        for block in range(1, 25):
            image = z.Image()
            assert feed(block, 200 + block) == 0
            ok(camera.get_image(image, 5000))
            images.append(image)
        reused = z.Image()
        views = []
        for block in range(30, 50):
            assert feed(block, 700) == 0
            ok(camera.get_image(reused, 5000))
            views.append((block, reused.data))
        mid = {"images": all(bytes(image.data) == frame(n + 1, 201 + n) for n, image in enumerate(images)),
               "views": all(bytes(view) == frame(block, 700) for block, view in views)}
        ok(camera.stop())
        ok(camera.disconnect())
        del camera
        gc.collect()
        filler = [bytes(700) * 100 for _ in range(100)]  # reuses whatever was freed
        result = {
            "mid": mid,
            "images": [[image.frame_num, image.data_size, bytes(image.data) == frame(n + 1, 201 + n)]
                       for n, image in enumerate(images)],
            "views": all(bytes(view) == frame(block, 700) for block, view in views),
            "reused": [reused.frame_num, bytes(reused.data) == frame(49, 700)],
        }
        print(json.dumps(result))
        '''
    )
    assert out["mid"] == {"images": True, "views": True}
    assert out["images"] == [[n, 200 + n, True] for n in range(1, 25)]
    assert out["views"] is True
    assert out["reused"] == [49, True]


def test_image_callback_delivers_frames_and_reports_exceptions(run_sim):
    out = run_sim(
        r'''
        camera = connected()
        seen, kept = [], []
        param = object()
        def on_image(image, p):
            assert p is param
            seen.append((image.frame_num, bytes(image.data) == frame(image.frame_num), threading.current_thread() is not threading.main_thread()))
            kept.append(image.data)  # a view kept beyond the call
            if len(seen) == 2:
                raise ValueError("second frame")
        ok(camera.set_image_callback(on_image, param))
        ok(camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 4))
        ok(camera.start())
        refused = camera.set_image_callback(lambda *a: None).get_type()
        for block in (1, 2, 3, 4):
            assert feed(block) == 0
            assert wait_until(lambda: len(seen) >= block)
        ok(camera.stop())
        gc.collect()
        result = {
            "seen": seen, "refused": refused == E.ZBK_ERROR_INVALID_OPERATION,
            "kept": [bytes(view) == frame(n + 1) for n, view in enumerate(kept)],
            "unraisable": [(kind, text, obj is on_image) for kind, text, obj in unraisable],
        }
        # After the stop, replacing the callback frees the old holder and its param.
        before = sys.getrefcount(param)
        ok(camera.set_image_callback(None, object()))
        result["param_released"] = sys.getrefcount(param) == before - 1
        print(json.dumps(result))
        '''
    )
    assert out["refused"] is True
    assert out["seen"] == [[n, True, True] for n in (1, 2, 3, 4)]
    assert out["kept"] == [True] * 4
    assert out["unraisable"] == [["ValueError", "second frame", True]]
    assert out["param_released"] is True


def test_stop_and_disconnect_while_a_callback_runs_do_not_deadlock(run_sim):
    out = run_sim(
        r'''
        log = []
        def slow(image, _):
            log.append("enter")
            end = time.monotonic() + 0.3
            while time.monotonic() < end:  # busy in Python: needs the interpreter lock throughout
                pass
            log.append("leave")
        result = {}
        for ending in ("stop", "disconnect"):
            log.clear()
            camera = connected()
            ok(camera.set_image_callback(slow))
            ok(camera.start())
            assert feed(1) == 0
            assert wait_until(lambda: log)
            ok(getattr(camera, ending)())
            result[ending] = list(log)
            ok(camera.disconnect())
        print(json.dumps(result))
        ''',
        timeout=120,
    )
    assert out == {"stop": ["enter", "leave"], "disconnect": ["enter", "leave"]}


def test_set_image_callback_inside_or_right_after_a_callback_that_stopped_its_camera(run_sim):
    out = run_sim(
        r'''
        result = {}
        for where in ("inside", "after"):
            camera = connected()
            ok(camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 4))
            answers, later = [], []
            stopped = threading.Event()
            param = {"n": 2}
            def replacement(image, p):
                later.append(p["n"])
            def stopping(image, p):
                if stopped.is_set():
                    return
                answers.append(name(camera.stop()))
                if where == "inside":
                    answers.append(name(camera.set_image_callback(replacement, param)))
                stopped.set()
            ok(camera.set_image_callback(stopping))
            ok(camera.start())
            assert feed(1) == 0
            assert wait_until(stopped.is_set)
            if where == "after":
                # The stopping callback may still be on its way out of the trampoline.
                answers.append(name(camera.set_image_callback(replacement, param)))
            ok(camera.start())
            assert feed(2) == 0
            assert wait_until(lambda: later)
            ok(camera.stop())
            ok(camera.disconnect())
            result[where] = [answers, later[:1]]
        gc.collect()
        result["unraisable"] = len(unraisable)
        print(json.dumps(result))
        '''
    )
    assert out == {"inside": [["ZBK_OK", "ZBK_OK"], [2]], "after": [["ZBK_OK", "ZBK_OK"], [2]], "unraisable": 0}


def test_concurrent_connects_make_one_connection(run_sim):
    out = run_sim(
        r'''
        camera = z.Camera()
        rounds = []
        def together(calls):
            barrier = threading.Barrier(len(calls))
            answers = []
            def run(call):
                barrier.wait()
                answers.append(call())
            threads = [threading.Thread(target=run, args=(call,)) for call in calls]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return answers
        for round in range(20):
            answers = together([lambda: name(camera.connect(handle))] * 4)
            rounds.append([sorted(set(answers)), camera.is_connected(), sim.zbk_pysim_opens() - sim.zbk_pysim_closes()])
            # Connect against disconnect, is_connected and stop: one wins, nothing breaks.
            together([lambda: name(camera.connect(handle)), lambda: name(camera.disconnect()),
                      lambda: camera.is_connected(), lambda: name(camera.stop())])
            ok(camera.disconnect())
        print(json.dumps({"rounds": rounds, "open": sim.zbk_pysim_opens() - sim.zbk_pysim_closes()}))
        '''
    )
    for answers, connected, open_devices in out["rounds"]:
        assert set(answers) <= {"ZBK_OK", "ZBK_ERROR_INVALID_OPERATION"} and "ZBK_OK" in answers
        assert connected is True
        assert open_devices == 1
    assert out["open"] == 0


def test_buffer_counts_and_modes_a_connected_camera_refuses(run_sim):
    out = run_sim(
        r'''
        camera = connected()
        M = z.BufferMode
        cases = [(M.BM_BUFFERED, 3), (M.BM_BUFFERED, 4), (M.BM_DIRECT, 65535), (M.BM_DIRECT, 65536),
                 (M.BM_BUFFERED, 2**30), (M.BM_BUFFERED, -1), (M(9), 4), (M(-1), 4)]
        print(json.dumps({"answers": [name(camera.set_buffer_mode(mode, count)) for mode, count in cases]}))
        '''
    )
    bad = "ZBK_ERROR_INVALID_ARGUMENT"
    assert out["answers"] == [bad, "ZBK_OK", "ZBK_OK", bad, bad, bad, bad, bad]


def test_device_events_reach_python(run_sim):
    out = run_sim(
        r'''
        camera = connected()
        events, nested = [], []
        param = ["p"]
        def on_event(severity, event, message, p):
            events.append([severity == z.SeverityLevel.SL_ERROR, event == z.DeviceEvent.ZBK_DEVICE_DISCONNECTED, message, p is param])
            raise KeyError("event")
        ok(camera.set_device_event_callback(on_event, param))
        assert sim.zbk_pysim_device_error(b"Heartbeat timeout\n") == 0
        assert wait_until(lambda: unraisable)
        # The callback raised: the event thread goes on with the next event.
        assert sim.zbk_pysim_device_error(b"again") == 0
        assert wait_until(lambda: len(events) == 2 and len(unraisable) == 2)

        # Replacing the callback from inside it: the library ends the calling thread instead of joining
        # it, and the new callback gets the next event.
        def replace_self(severity, event, message, p):
            nested.append(["replace", camera.set_device_event_callback(after).get_type() == E.ZBK_OK])
        def after(severity, event, message, p):
            nested.append(["after", message])
        ok(camera.set_device_event_callback(replace_self))
        assert sim.zbk_pysim_device_error(b"third") == 0
        assert wait_until(lambda: nested)
        assert sim.zbk_pysim_device_error(b"fourth") == 0
        assert wait_until(lambda: len(nested) == 2)
        ok(camera.set_device_event_callback(None))
        ok(camera.disconnect())
        print(json.dumps({"events": events, "nested": nested,
                          "unraisable": [(kind, obj is on_event) for kind, _, obj in unraisable]}))
        '''
    )
    assert out["events"] == [[True, True, "Heartbeat timeout\n", True], [True, True, "again", True]]
    assert out["nested"] == [["replace", True], ["after", "fourth"]]
    assert out["unraisable"] == [["KeyError", True], ["KeyError", True]]


def test_teardown_stops_and_frees_the_holders(run_sim):
    out = run_sim(
        r'''
        order = []
        class Tracked:
            def __init__(self, name):
                self.name = name
            def __call__(self, *args):
                pass
            def __del__(self):
                order.append(self.name)
        result = {}

        # Started with an image callback: the stop command runs, then both holders go, param first.
        camera = connected()
        ok(camera.set_image_callback(Tracked("image callback"), Tracked("image param")))
        ok(camera.set_device_event_callback(Tracked("event callback"), Tracked("event param")))
        ok(camera.start())
        assert feed(1) == 0
        del camera
        gc.collect()
        result["started"] = [sim.zbk_pysim_register(STOP), list(order), sim.zbk_pysim_closes()]

        # Only a device-event callback: no stop command.
        order.clear()
        sim.zbk_pysim_put_register(STOP, 0)
        camera = connected()
        ok(camera.set_device_event_callback(Tracked("event callback"), Tracked("event param")))
        del camera
        gc.collect()
        result["events_only"] = [sim.zbk_pysim_register(STOP), list(order)]

        # Started without an image callback: the camera is told to stop before it is let go.
        sim.zbk_pysim_put_register(STOP, 0)
        camera = connected()
        ok(camera.start())
        started = sim.zbk_pysim_acquiring()
        del camera
        gc.collect()
        result["started_without_callback"] = [started, sim.zbk_pysim_register(STOP), sim.zbk_pysim_acquiring()]

        # Connected, not started, image callback set: the stop command runs too.
        order.clear()
        camera = connected()
        ok(camera.set_image_callback(Tracked("image callback")))
        del camera
        gc.collect()
        result["not_started"] = [sim.zbk_pysim_register(STOP), list(order)]

        # Dropped while its callback runs: the teardown waits for the callback.
        log = []
        def slow(image, _):
            log.append("enter")
            end = time.monotonic() + 0.3
            while time.monotonic() < end:
                pass
            log.append("leave")
        camera = connected()
        ok(camera.set_image_callback(slow))
        ok(camera.start())
        assert feed(1) == 0
        assert wait_until(lambda: log)
        del camera
        result["running"] = list(log)
        print(json.dumps(result))
        '''
    )
    assert out["started"] == [1, ["image param", "image callback", "event param", "event callback"], 1]
    assert out["events_only"] == [0, ["event param", "event callback"]]
    assert out["started_without_callback"] == [1, 1, 0]
    assert out["not_started"] == [1, ["image callback"]]
    assert out["running"] == ["enter", "leave"]


def test_callback_images_belong_to_python_and_may_be_kept(run_sim):
    out = run_sim(
        r"""
        camera = connected()
        kept = []
        def on_image(image, _):
            kept.append((image, image.data))  # the image and a view, both kept beyond the call
        ok(camera.set_image_callback(on_image))
        ok(camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 4))
        ok(camera.start())
        for block in (1, 2, 3, 4):
            assert feed(block, 100 + block) == 0
            assert wait_until(lambda: len(kept) >= block)
        ok(camera.stop())
        ok(camera.disconnect())
        del camera
        gc.collect()
        filler = [bytes(200) * 100 for _ in range(100)]  # reuses whatever was freed
        result = {
            "distinct": len({id(image) for image, _ in kept}) == 4,
            "frames": [[image.frame_num, image.data_size, bytes(image.data) == frame(n + 1, 101 + n),
                        bytes(view) == frame(n + 1, 101 + n)] for n, (image, view) in enumerate(kept)],
        }
        for image, _ in kept:
            image.release()
        result["released"] = [image.data_size for image, _ in kept]
        print(json.dumps(result))
        """
    )
    assert out["distinct"] is True
    assert out["frames"] == [[n, 100 + n, True, True] for n in (1, 2, 3, 4)]
    assert out["released"] == [0, 0, 0, 0]


def test_replacing_the_image_callback_while_another_thread_stops(run_sim):
    # The setter keeps the interpreter lock, the stop lets it go while it joins the callback thread; the
    # setter must never free a holder that thread may still use.
    out = run_sim(
        r"""
        camera = connected()
        ok(camera.set_buffer_mode(z.BufferMode.BM_BUFFERED, 4))
        calls = [0]
        def make(n):
            def callback(image, param):
                calls[0] += 1
                assert param["n"] == n
            return callback
        ok(camera.set_image_callback(make(0), {"n": 0}))
        done = threading.Event()
        def cycle():
            for round in range(30):
                feeder = threading.Thread(target=lambda: [feed(b, wait=5) for b in (1, 2, 3)])
                feeder.start()
                camera.start()
                feeder.join()
                camera.stop()
            done.set()
        worker = threading.Thread(target=cycle)
        worker.start()
        answers = {}
        n = 1
        while not done.is_set():
            error = camera.set_image_callback(make(n), {"n": n})
            answers[name(error)] = answers.get(name(error), 0) + 1
            n += 1
        worker.join()
        ok(camera.disconnect())
        print(json.dumps({"answers": sorted(answers), "calls": calls[0] > 0, "unraisable": len(unraisable)}))
        """,
        timeout=300,
    )
    assert set(out["answers"]) <= {"ZBK_OK", "ZBK_ERROR_INVALID_OPERATION"}
    assert "ZBK_OK" in out["answers"]
    assert out["calls"] is True
    assert out["unraisable"] == 0


def test_dropping_the_camera_inside_its_own_callback(run_sim):
    out = run_sim(
        r"""
        result = {}
        for kind in ("image", "event"):
            holder = [connected()]
            before = sim.zbk_pysim_closes()
            seen = []
            def drop(*args):
                seen.append(threading.current_thread() is not threading.main_thread())
                holder.clear()  # the last reference: the camera is torn down on this thread
            if kind == "image":
                ok(holder[0].set_image_callback(drop))
                ok(holder[0].set_buffer_mode(z.BufferMode.BM_BUFFERED, 4))
                ok(holder[0].start())
                assert feed(1) == 0
            else:
                ok(holder[0].set_device_event_callback(drop))
                assert sim.zbk_pysim_device_error(b"gone") == 0
            assert wait_until(lambda: seen and sim.zbk_pysim_closes() == before + 1)
            result[kind] = [seen, sim.zbk_pysim_closes() - before]
        gc.collect()
        print(json.dumps(result))
        """
    )
    assert out == {"image": [[True], 1], "event": [[True], 1]}


def test_stop_ends_a_get_image_waiting_without_time_out(run_sim):
    out = run_sim(
        r"""
        result = {}
        for ending in ("stop", "disconnect"):
            camera = connected()
            ok(camera.start())
            answer = []
            def wait():
                answer.append(name(camera.get_image(z.Image(), 0xFFFFFFFF)))
            waiter = threading.Thread(target=wait)
            waiter.start()
            assert wait_until(lambda: sim.zbk_pysim_waiting() > 0)
            began = time.monotonic()
            ok(getattr(camera, ending)())
            waiter.join()
            # Only catches a hang: unended, the GetImage would wait forever.
            result[ending] = [answer, time.monotonic() - began < 10.0]
            camera.disconnect()
        print(json.dumps(result))
        """
    )
    assert out == {"stop": [["ZBK_ERROR_FAILED"], True], "disconnect": [["ZBK_ERROR_FAILED"], True]}


def test_a_lost_camera_says_so(run_sim):
    out = run_sim(
        r"""
        camera = connected()
        events = []
        ok(camera.set_device_event_callback(lambda s, e, m, p: events.append([e.name, m])))
        ok(camera.start())
        assert sim.zbk_pysim_lose_device(b"Heartbeat timeout\n") == 0
        assert wait_until(lambda: events)
        result = {
            "connected": camera.is_connected(),
            "get_image": name(camera.get_image(z.Image(), 5000)),
            "events": events,
        }
        began = time.monotonic()
        ok(camera.stop())
        ok(camera.disconnect())
        # Only catches a hang.
        result["quick"] = time.monotonic() - began < 10.0
        print(json.dumps(result))
        """
    )
    assert out == {"connected": False, "get_image": "ZBK_ERROR_NOT_OPENED",
                   "events": [["ZBK_DEVICE_DISCONNECTED", "Heartbeat timeout\n"]], "quick": True}


def test_exit_with_a_running_camera_stops_delivery_cleanly(run_sim):
    # The program ends while frames arrive and the callbacks are registered: no callback may try to enter
    # the finalizing interpreter.
    out = run_sim(
        r'''
        count = [0]
        def busy(image, _):
            count[0] += 1
            end = time.monotonic() + 0.02
            while time.monotonic() < end:
                pass
        camera = connected()
        ok(camera.set_image_callback(busy))
        ok(camera.set_device_event_callback(lambda *args: None))
        ok(camera.start())
        def producer():
            block = 1
            while True:
                sim.zbk_pysim_feed(block, frame(block), 300, 300, 1)
                block += 1
                time.sleep(0.001)
        threading.Thread(target=producer, daemon=True).start()
        assert wait_until(lambda: count[0] > 3)
        print(json.dumps({"delivered": count[0] > 3}))
        '''
    )
    assert out == {"delivered": True}



def test_exit_with_a_started_camera_stops_it(run_sim):
    # The program ends while its camera acquires, without a Stop or a Disconnect (with and without an
    # image callback): the camera goes with the interpreter, told to stop first.
    for with_callback in (False, True):
        out = run_sim(
            f"""
            sim.zbk_pysim_report_acquiring_at_exit()
            camera = connected()
            if {with_callback}:
                ok(camera.set_image_callback(lambda image, _: None))
            ok(camera.start())
            assert sim.zbk_pysim_acquiring() == 1
            """
        )
        assert out == {"acquiring_at_exit": 0}, with_callback


def test_blocking_methods_let_other_threads_run(run_sim):
    out = run_sim(
        r'''
        # Calls that talk to the device: the simulated camera notes, at each port access, whether the
        # accessing thread holds the interpreter lock. None may; the call must have reached the device.
        def lock_at_device(call):
            sim.zbk_pysim_count_lock(1)
            call()
            sim.zbk_pysim_count_lock(0)
            return {"held": sim.zbk_pysim_lock_accesses(1), "reached": sim.zbk_pysim_lock_accesses(0) > 0}
        camera = connected()
        result = {name: lock_at_device(call) for name, call in [
            ("get_xml", lambda: camera.get_xml(True)),
            ("start", lambda: ok(camera.start())),
            ("stop", lambda: ok(camera.stop())),
            ("reconnect", lambda: (ok(camera.disconnect()), ok(camera.connect(handle)))),
        ]}

        # Calls that wait for a thread that runs Python code: holding the lock while waiting would hang.
        # Replacing the device-event callback ends the old callback's thread while its callable runs.
        entered = threading.Event()
        def slow(*args):
            entered.set()
            time.sleep(0.2)
        ok(camera.set_device_event_callback(slow))
        assert sim.zbk_pysim_device_error(b"Simulated error\n") == 0
        assert entered.wait(30)
        ok(camera.set_device_event_callback(lambda *args: None))
        result["set_device_event_callback"] = "returned"

        # A pending get_image: the frame comes from a Python thread that runs only while it waits.
        ok(camera.start())
        def feeder():
            assert wait_until(lambda: sim.zbk_pysim_waiting() > 0)
            feed(1)
        thread = threading.Thread(target=feeder)
        thread.start()
        result["get_image"] = name(camera.get_image(z.Image(), 30000))
        thread.join()
        ok(camera.stop())
        print(json.dumps(result))
        '''
    )
    at_device = {"held": 0, "reached": True}
    assert out == {"get_xml": at_device, "start": at_device, "stop": at_device, "reconnect": at_device,
                   "set_device_event_callback": "returned", "get_image": "ZBK_OK"}


def test_update_firmware_of_a_usb3_camera_reports_progress(run_sim):
    out = run_sim(
        r'''
        import os, struct
        assert sim.zbk_pysim_install_zu3(blob, len(blob), 0x2E1A, 0x0301) == 0
        sim.zbk_pysim_zu3_flash.restype = ctypes.c_int64
        sim.zbk_pysim_zu3_flash_writes.restype = ctypes.c_int64
        os.environ["ZEMBRAK_ZU3FIRMWAREUNLOCKTOKEN"] = "SIMFW1"
        usb = z.DeviceManager()
        ok(usb.update())
        usb_handle = z.Handle()
        ok(usb.get_camera_handle(0, usb_handle))
        camera = z.Camera()
        ok(camera.connect(usb_handle))
        events = []
        def on_event(severity, event, message, p):
            events.append([severity == z.SeverityLevel.SL_INFO,
                           event == z.DeviceEvent.ZBK_DEVICE_FIRMWARE_IS_UPDATING, message])
        ok(camera.set_device_event_callback(on_event))

        def firmware(image, product=0x0301, magic=b"ZFW"):
            header = bytearray(512)
            header[0:3], header[4:7] = magic, b"ZU3"
            struct.pack_into("<HH", header, 12, 0x2E1A, product)
            header[16:21] = b"4.0.2"
            struct.pack_into("<I", header, 80, len(image))
            return bytes(header) + image

        image = bytes((i * 13 + 5) & 0xFF for i in range(700))
        result = {"types": []}
        # Any buffer: bytes, a bytearray and a NumPy array of the same file.
        import numpy as np
        for data in (firmware(image), bytearray(firmware(image)), np.frombuffer(firmware(image), dtype=np.uint8)):
            events.clear()
            result["types"].append(camera.update_firmware(data).get_type() == E.ZBK_OK)
            # Delivered while the update still ran: the call let go of the interpreter lock.
            result.setdefault("events_at_return", []).append(len(events))
        flash = ctypes.create_string_buffer(4096)
        size = sim.zbk_pysim_zu3_flash(flash, len(flash))
        result["flash_matches"] = flash.raw[:size] == image
        result["events"] = list(events)

        events.clear()
        writes = sim.zbk_pysim_zu3_flash_writes()
        result["refused"] = camera.update_firmware(firmware(image, product=0x0303)).get_type() == E.ZBK_ERROR_FAILED
        result["refusal"] = list(events)
        result["empty"] = camera.update_firmware(b"").get_type() == E.ZBK_ERROR_INVALID_ARGUMENT
        result["no_new_writes"] = sim.zbk_pysim_zu3_flash_writes() == writes
        ok(camera.set_device_event_callback(None))
        ok(camera.disconnect())
        print(json.dumps(result))
        '''
    )
    assert out["types"] == [True, True, True]
    assert out["events_at_return"] == [5, 5, 5]
    assert out["flash_matches"]
    assert out["events"] == [
        [True, True, "  writing ... [ 0 / 700 ]"],
        [True, True, "  writing ... [ 256 / 700 ]"],
        [True, True, "  writing ... [ 512 / 700 ]"],
        [True, True, "firmware update done."],
        [True, True, "device successfully updated to FW: 4.0.2"],
    ]
    assert out["refused"] and out["empty"] and out["no_new_writes"]
    assert out["refusal"] == [[
        True, True,
        "Invalid Product ID, Please check the device model and use corresponding firmware file. [0303 != 0301]",
    ]]
