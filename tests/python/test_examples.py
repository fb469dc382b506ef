"""The example programs (build/bin/zbk-camera and examples/python/zbk_camera.py) as a new user, a careless
caller and a lying camera meet them: command lines refused up front with usage on standard error, the
conversion table of --help held against the library's own conversions, and against simulated GigE Vision
cameras in a private network a camera whose serial number and model name carry terminal controls, one
that refuses control, a feature the camera lacks and a --convert its frames cannot take; the errors both
programs must word alike, values the camera adjusted, a camera lost in the middle of a grab, and output
whose reader has gone."""

import os
import pathlib
import re
import select
import subprocess
import time

import pytest

from ZembrakCameraAPI import DebayerMethod, ErrorType, Image, PixelFormat

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]
PYTHON_EXAMPLE = REPO_ROOT / "examples" / "python" / "zbk_camera.py"

# Clears the screen, then turns what follows right to left; rings the bell.
SERIAL = "SN\x1b[2J\u202e01"
MODEL = "Evil\u202eLEDOM\x07"
SHOWN_SERIAL = "SN\\x1B[2J\\u{202E}01"
SHOWN_MODEL = "Evil\\u{202E}LEDOM\\x07"
REFUSING_SERIAL = "DENY0001"
PROGRAMS = ["c++", "python"]


def argv_of(build_dir, program):
    if program == "c++":
        return [str(build_dir / "bin" / "zbk-camera")]
    return ["/usr/bin/python3", str(PYTHON_EXAMPLE)]


def environment(build_dir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(PYTHONPATH=str(build_dir / "python"), PYTHONDONTWRITEBYTECODE="1")
    return env


@pytest.fixture
def built(build_dir):
    for program in ("bin/zbk-camera", "sim/gev/zbk_sim_gev_camera"):
        if not (build_dir / program).exists():
            pytest.skip(f"{program} is not built")
    return build_dir


@pytest.mark.parametrize("program", PROGRAMS)
def test_command_lines_it_cannot_follow_are_refused_with_usage_on_standard_error(built, program):
    cases = [
        ([], "usage: "),
        (["grab", "-n", "0"], "at least 1"),
        (["grab", "--frames", "many"], "at least 1"),
        (["get"], "get needs at least one feature"),
        (["grab", "--convert", "YUV422_8"], "--convert"),
        (["--password", "secret", "list"], "--password needs --user"),
        (["frobnicate"], "frobnicate"),
    ]
    for args, said in cases:
        result = subprocess.run(argv_of(built, program) + args, env=environment(built), capture_output=True,
                                text=True, stdin=subprocess.DEVNULL, timeout=60)
        assert result.returncode == 2, (args, result.stdout, result.stderr)
        assert result.stdout == "", (args, result.stdout)
        assert said in result.stderr, (args, result.stderr)


def converts(source, target, method=DebayerMethod.HQ_LINEAR):
    probe, converted = Image(), Image()
    probe.create(8, 8, source, 0)
    probe.data[:] = 0
    return probe.convert(converted, target, method).get_type() == ErrorType.ZBK_OK


def test_help_names_the_frames_each_conversion_takes_as_the_library_converts_them(built):
    """Every format a --convert line of --help lists converts into that target, and every camera format it
    leaves out does not (BayerN standing for the four patterns of N bits)."""
    help_text = subprocess.run(argv_of(built, "c++") + ["--help"], capture_output=True, text=True,
                               timeout=60, check=True).stdout
    table = help_text.split("--convert FORMAT takes frames in these formats")[1].split("Exit status")[0]
    lines = {}
    for match in re.finditer(r"^  (\w+)\s+from (.*(?:\n {10,}.*)*)", table, re.M):
        lines[match.group(1)] = [s.strip() for s in match.group(2).replace("\n", " ").split(",")]
    assert sorted(lines) == sorted(["Mono8", "Mono16", "RGB8", "BGR8", "RGBa8", "BGRa8", "RGB12", "BGR12"])

    bayer = {f"Bayer{depth}": [f"Bayer{p}{depth}" for p in ("GR", "RG", "GB", "BG")]
             for depth in ("8", "10", "12", "12p", "16")}
    candidates = ["Mono8", "Mono10", "Mono12", "Mono16", *sum(bayer.values(), []), "RGB8", "BGR8", "RGBa8",
                  "BGRa8", "RGB12", "BGR12"]
    for target_name, listed in lines.items():
        target = getattr(PixelFormat, target_name)
        expanded = set(sum((bayer.get(name, [name]) for name in listed), []))
        for name in candidates:
            takes = name == target_name or converts(getattr(PixelFormat, name), target)
            assert (name in expanded) == takes, (target_name, name, listed)
        # JPEG frames decode to RGB8 (or RGBa8), H.264 and H.265 frames to NV12, and convert from there.
        assert ("JPEG" in listed) == (target_name in ("RGB8", "RGBa8") or converts(PixelFormat.RGB8, target))
        assert ("H.264/H.265" in listed) == converts(PixelFormat.YUV420_NV12, target)


@pytest.fixture
def cameras(private_network, built):
    """A BayerRG8 camera whose texts carry terminal controls on host 1, and one that answers every register
    write with access denied (so that no one can take control of it) on host 2; the programs run on
    host 0."""
    private_network.up(3)
    simulator = str(built / "sim" / "gev" / "zbk_sim_gev_camera")
    private_network.spawn(1, [simulator, "--device", "veth0", "--stream", "--serial", SERIAL, "--model", MODEL,
                              "--pixel-format", "BayerRG8", "--width", "64", "--height", "48"])
    private_network.spawn(2, [simulator, "--device", "veth0", "--serial", REFUSING_SERIAL, "--status", "0x8006",
                              "--fault-command", "0x0082"])
    return private_network


def run_on(network, build_dir, program, *args):
    result = subprocess.run(["ip", "netns", "exec", network.hosts[0], *argv_of(build_dir, program), *args],
                            env=environment(build_dir), capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            timeout=180)
    return result.returncode, result.stdout, result.stderr


def assert_no_terminal_controls(text):
    assert not re.search("[\x00-\x08\x0b-\x1f\x7f\u202a-\u202e\u2066-\u2069]", text), repr(text)


@pytest.mark.parametrize("program", PROGRAMS)
def test_against_simulated_cameras(cameras, built, program):
    def run(*args):
        return run_on(cameras, built, program, *args)

    rc, out, err = run("list")
    assert rc == 0, err
    assert f"Zembrak Sim {SHOWN_MODEL}  serial {SHOWN_SERIAL}  198.18.0.2\n" in out, out
    assert f"serial {REFUSING_SERIAL}  198.18.0.3\n" in out, out
    assert_no_terminal_controls(out)

    # A feature the camera lacks: the others are shown, the exit status says one was missing.
    rc, out, err = run("--serial", SERIAL, "get", "DeviceSerialNumber", "NoSuchFeature", "Width")
    assert rc == 3, (out, err)
    assert f'DeviceSerialNumber = "{SHOWN_SERIAL}"' in out and "Width = 64" in out, out
    assert "has no feature 'NoSuchFeature'" in err, err
    assert_no_terminal_controls(out)
    rc, out, err = run("--serial", SERIAL, "set", "NoSuchFeature=1")
    assert rc == 3 and "has no feature 'NoSuchFeature'" in err, (out, err)

    # A conversion BayerRG8 frames cannot take is refused once connected, before anything is grabbed.
    rc, out, err = run("--serial", SERIAL, "grab", "-n", "5", "--convert", "Mono8")
    assert rc == 2, (out, err)
    assert ("--convert Mono8 cannot take this camera's BayerRG8 frames with --debayer HQ_LINEAR; they convert "
            "into RGB8, BGR8, RGBa8, BGRa8") in err, err
    assert "Grabbed" not in out and "First frame" not in out, out
    rc, out, err = run("--serial", SERIAL, "grab", "-n", "3", "--convert", "BGR8")
    assert rc == 0 and "Grabbed 3 frames" in out, (out, err)

    # The handle is found; connecting to it is what fails, and the message says so.
    rc, out, err = run("--serial", REFUSING_SERIAL, "get", "Width")
    assert rc == 1, (out, err)
    assert "connecting failed: Access denied." in err, err

    if program == "python":
        rc, out, err = run("--serial", SERIAL, "info")
        assert rc == 0, err
        assert f'DeviceModelName = "{SHOWN_MODEL}"  (read-only)' in out and "PixelFormat = BayerRG8" in out, out
        rc, out, err = run("--serial", SERIAL, "set", "AcquisitionFrameRate=60")
        assert rc == 0 and "AcquisitionFrameRate = 60 Hz" in out, (out, err)


PROGRAM_NAMES = {"c++": "zbk-camera", "python": "zbk_camera.py"}
ON_CAMERA = ["--serial", SERIAL]
# What both programs say, word for word after their own name, and with which exit status: (arguments,
# status, the message on standard error; or, for status 0, lines of standard output).
ALIKE = [
    # The node map clamps to the range and rounds to the increment (Width: 16 .. 4096, step 4), and the
    # line says so; a float register's own rounding of 1.1 is no adjustment.
    (ON_CAMERA + ["set", "Width=99999", "Width=101", "Width=0x40", "Gain=99", "Gain=1.1"], 0,
     ["Width = 4096  [16 .. 4096, step 4]  (clamped from 99999)",
      "Width = 100  [16 .. 4096, step 4]  (rounded from 101)",
      "Width = 64  [16 .. 4096, step 4]",
      "Gain = 24 dB  [0 .. 24]  (clamped from 99)",
      "Gain = 1.1 dB  [0 .. 24]"]),
    (ON_CAMERA + ["set", "Width=abc"], 2, "Width takes an integer, not 'abc'"),
    (ON_CAMERA + ["set", "Gain=1e999"], 2, "Gain takes a number, not '1e999'"),
    (ON_CAMERA + ["set", "zbkTCPStreamServerEn=maybe"], 2, "zbkTCPStreamServerEn takes true or false, not 'maybe'"),
    (ON_CAMERA + ["set", "PixelFormat=Foo"], 2, "PixelFormat has no entry 'Foo' (its entries: Mono8, BayerRG8, RGB8)"),
    (ON_CAMERA + ["set", "DeviceControl=1"], 2, "DeviceControl is an ICategory and takes no value"),
    (ON_CAMERA + ["set", "DeviceModelName=x"], 1, "feature is read-only, featureName = DeviceModelName"),
    (ON_CAMERA + ["set", "NoSuchFeature=1"], 3, "this camera has no feature 'NoSuchFeature'"),
    (["--serial", "NOPE0001", "get", "Width"], 1,
     "finding the camera with serial number NOPE0001: failed to get handle"),
    (["--index", "7", "get", "Width"], 1, "there is no camera 7 (found 2)"),
    (["--serial", REFUSING_SERIAL, "get", "Width"], 1, "connecting failed: Access denied. (GEV camera at 198.18.0.3)"),
]


def test_both_programs_word_errors_and_adjusted_values_alike(cameras, built):
    for args, status, said in ALIKE:
        for program in PROGRAMS:
            rc, out, err = run_on(cameras, built, program, *args)
            if status == 0:
                assert rc == 0, (program, args, out, err)
                for line in said:
                    assert line in out.splitlines(), (program, args, line, out)
            else:
                assert (rc, err) == (status, f"{PROGRAM_NAMES[program]}: {said}\n"), (program, args, out)


@pytest.fixture
def streaming_camera(private_network, built):
    """One streaming camera on host 1, to be ended by the test; the programs run on host 0."""
    private_network.up(2)
    simulator = str(built / "sim" / "gev" / "zbk_sim_gev_camera")
    camera = private_network.spawn(1, [simulator, "--device", "veth0", "--stream", "--serial", "LOST0001",
                                       "--width", "64", "--height", "48", "--fps", "50"])
    return private_network, camera


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_camera_lost_during_a_grab_is_reported_lost_after_the_figures_so_far(streaming_camera, built, program):
    network, camera = streaming_camera
    env = environment(built)
    env["PYTHONUNBUFFERED"] = "1"  # the Python program's first line must come out while it grabs
    # A time-out of 20 s per frame: only the camera's loss can end this grab.
    grab = subprocess.Popen(["ip", "netns", "exec", network.hosts[0], *argv_of(built, program),
                             "--serial", "LOST0001", "grab", "-n", "1000000", "--timeout", "20000"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            text=True)
    try:
        seen = ""
        deadline = time.monotonic() + 60
        # The C++ program's progress line (once a second), the Python program's first frame.
        while not re.search(r"^(frame \d+/|First frame)", seen, re.M) and time.monotonic() < deadline:
            if select.select([grab.stdout], [], [], 1)[0]:
                seen += grab.stdout.readline()
        assert re.search(r"^(frame \d+/|First frame)", seen, re.M), (seen, grab.poll())
        network.stop(camera)
        out, err = grab.communicate(timeout=120)
    finally:
        if grab.poll() is None:
            grab.kill()
            grab.communicate()
    summary = re.search(r"^Grabbed (\d+) frames in ", seen + out, re.M)
    assert grab.returncode == 1 and summary, (seen + out, err)
    assert int(summary.group(1)) >= 1
    assert err == f"{PROGRAM_NAMES[program]}: the camera was lost after {summary.group(1)} frames\n", err


@pytest.mark.parametrize("program", PROGRAMS)
def test_output_whose_reader_has_gone_ends_quietly_and_releases_the_camera(cameras, built, program):
    for args in (["list"], ["--serial", SERIAL, "info"], ["--serial", SERIAL, "grab", "-n", "2"]):
        reading, writing = os.pipe()
        os.close(reading)  # every write fails at once: the reader has gone before the program starts
        try:
            result = subprocess.run(["ip", "netns", "exec", cameras.hosts[0], *argv_of(built, program), *args],
                                    env=environment(built), stdout=writing, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, text=True, timeout=180)
        finally:
            os.close(writing)
        assert (result.returncode, result.stderr) == (141, ""), args
        # Released on the way out: another program takes control of the camera at once (a camera left
        # held would refuse it until its heartbeat time-out).
        if args != ["list"]:
            rc, out, err = run_on(cameras, built, program, "--serial", SERIAL, "get", "Width")
            assert rc == 0 and "Width = 64" in out, (args, out, err)


# An enumeration whose register holds a value none of its entries name, and a string register left empty.
UNNAMED_VALUE_DESCRIPTION = """<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Odd" VendorName="Check" StandardNameSpace="None" SchemaMajorVersion="1"
 SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
 ProductGuid="00000000-0000-0000-0000-000000000001" VersionGuid="00000000-0000-0000-0000-000000000002"
 xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Mode</pFeature><pFeature>Label</pFeature></Category>
  <Enumeration Name="Mode">
    <EnumEntry Name="One"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Two"><Value>2</Value></EnumEntry>
    <pValue>ModeReg</pValue>
  </Enumeration>
  <IntReg Name="ModeReg"><Address>0x8000</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <StringReg Name="Label"><Address>0x8010</Address><Length>16</Length><AccessMode>RO</AccessMode>
    <pPort>Device</pPort></StringReg>
  <Port Name="Device"/>
</RegisterDescription>
"""


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_value_no_entry_names_is_shown_not_fatal(private_network, built, program, tmp_path):
    if subprocess.run(["which", "arv-fake-gv-camera-0.8"], capture_output=True).returncode != 0:
        pytest.skip("arv-fake-gv-camera-0.8 is not installed")
    description = tmp_path / "odd.xml"
    description.write_text(UNNAMED_VALUE_DESCRIPTION)
    private_network.up(2)
    private_network.spawn(1, ["arv-fake-gv-camera-0.8", "-i", "veth0", "-s", "ODD00001", "-g", str(description)],
                          ready_word=None)
    rc, out, err = 1, "", ""
    for _ in range(50):  # the fake camera needs a moment before it answers discovery
        rc, out, err = run_on(private_network, built, program, "--serial", "ODD00001", "get", "Mode", "Label")
        if "finding" not in err:
            break
        time.sleep(0.1)
    assert rc == 0, (out, err)
    assert "Mode = ?  {One, Two}" in out, out
