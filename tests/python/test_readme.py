"""The README as a user meets it: its first programs in C++ and Python and its firmware recipe, taken out of
README.md as they stand and run against the simulated cameras (the GigE Vision simulator in a private
network, the simulated USB3 camera of the Python tests' library); its sample settings file held against the
keys the library's code reads; its list of the lines the library prints held against the library's code;
the build options it names held against CMakeLists.txt."""

import hashlib
import os
import pathlib
import re
import struct
import subprocess
import textwrap

import pytest

import ZembrakCameraAPI as zbk

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]
README = REPO_ROOT / "README.md"
PYTHON = "/usr/bin/python3"
# The library's own code: what a user's program links and imports.
LIBRARY_FOLDERS = ["ZembrakCameraAPI", "gentl", "platform", "python"]


def readme_section(title):
    """The text of the README's `## title` section, up to the next section of that level."""
    text = README.read_text()
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def readme_block(section_title, language):
    """The first ```language block of a README section."""
    match = re.search(rf"```{language}\n(.*?)```", readme_section(section_title), re.S)
    assert match, f"no {language} block in the README's section '{section_title}'"
    return match.group(1)


def library_sources():
    for folder in LIBRARY_FOLDERS:
        for path in sorted((REPO_ROOT / folder).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                yield path


# ---- The sample settings file --------------------------------------------------------------------------


def keys_the_library_reads():
    """Every settings key some library code looks up: the Settings constants it names (the key texts from
    platform/Settings.h) and any key given as a literal to a lookup."""
    declared = dict(re.findall(r'static constexpr std::string_view (k\w+) = "([^"]+)";',
                               (REPO_ROOT / "platform" / "Settings.h").read_text()))
    assert declared, "no key constants found in platform/Settings.h"
    read = set()
    for path in library_sources():
        if path.parent.name == "platform" and path.stem == "Settings":
            continue
        code = path.read_text()
        for constant in re.findall(r"Settings::(k\w+)", code):
            assert constant in declared, f"{path}: Settings::{constant} is not a key constant"
            read.add(declared[constant])
        read.update(re.findall(r'\.(?:Get|GetInteger|GetBool|GetList)\(\s*"([^"]+)"', code))
    return read


def sample_settings():
    """The keys of the README's sample settings file, each line checked as the library's parser reads it."""
    keys = []
    for number, raw in enumerate(readme_block("Configuration", "ini").splitlines(), 1):
        line = raw.strip()
        if not line or line[0] in ";#":
            continue
        # Under a [section] header a key is stored as section.key, which the library never looks up.
        assert not line.startswith("["), f"sample line {number}: a section header hides the keys after it"
        assert "=" in line, f"sample line {number} is not key = value: {raw!r}"
        keys.append(line.split("=", 1)[0].strip())
    return keys


def test_sample_settings_file_lists_exactly_the_keys_the_library_reads():
    keys = sample_settings()
    assert len(keys) == len(set(keys)), f"a key listed twice: {keys}"
    read = keys_the_library_reads()
    assert set(keys) - read == set(), "the sample lists keys no library code reads"
    assert read - set(keys) == set(), "the library reads keys the sample does not list"
    # Every key is also explained, by name, in the section's text outside the sample.
    prose = readme_section("Configuration").replace(readme_block("Configuration", "ini"), "")
    assert [k for k in keys if f"`{k}`" not in prose] == []


# ---- The lines the library prints ----------------------------------------------------------------------

PRINT_CALL = re.compile(r"\b(?:std::)?(printf|fprintf|fputs|puts|ErrorLine|OutputLine)\s*\(")
STREAMS = re.compile(r"\bstd::(?:cout|cerr|clog)\b|\bperror\s*\(|\bwrite\s*\(\s*(?:1|2|STD(?:OUT|ERR)_FILENO)\b")
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
# Calls whose whole text comes from a variable; the README names these lines in words.
TEXT_FROM_A_VARIABLE = {
    ("gentl/https/DataStreamZBKSP.cpp", "lost.c_str()"),  # "[DataStream<family>] stream connection lost..."
    ("gentl/https/DataStreamZBKSP.cpp", "reconnected.c_str()"),  # "[DataStream<family>] stream reconnected."
    ("ZembrakCameraAPI/internal/WhiteBalance.cpp", "e.What()"),  # the node map's exception text
    ("gentl/https/RESTHTTPSClient.cpp", "error"),  # the RSA encryption's error text
}


def call_arguments(code, open_paren):
    """The text between a call's parentheses."""
    depth, i, quote = 0, open_paren, None
    while i < len(code):
        c = code[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return code[open_paren + 1:i]
        i += 1
    raise AssertionError("unbalanced call")


def split_arguments(arguments):
    parts, depth, quote, current = [], 0, None, ""
    i = 0
    while i < len(arguments):
        c = arguments[i]
        current += c
        if quote:
            if c == "\\":
                current += arguments[i + 1]
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(current[:-1].strip())
            current = ""
        i += 1
    parts.append(current.strip())
    return parts


def literal_text(argument):
    """The text of the string literals an argument starts with (adjacent literals joined, up to anything
    that is not a literal, such as a PRId64), escapes decoded; None when it starts with no literal."""
    match = re.match(r'\s*(?:std::string(?:_view)?\()?\s*"', argument)
    if not match:
        return None
    rest, text = argument[match.end() - 1:], ""
    while True:
        literal = LITERAL.match(rest)
        if not literal:
            break
        text += literal.group(1)
        rest = rest[literal.end():].lstrip()
    return bytes(text, "utf-8").decode("unicode_escape")


def constant_text(name):
    """The text of a string constant defined anywhere in the library (`kName = "..."`)."""
    for path in library_sources():
        match = re.search(rf'\b{name}\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', path.read_text())
        if match:
            return literal_text(match.group(1))
    return None


def lines_the_library_prints():
    """(where, text) of every line the library's code writes to standard output or standard error: the
    format (or fixed text) of each printf, fprintf and fputs to stdout/stderr and of each diagnostic line of
    the network clients, without its line end."""
    found, unexplained = [], []
    for path in library_sources():
        code = path.read_text()
        relative = str(path.relative_to(REPO_ROOT))
        assert not STREAMS.search(code), f"{relative} writes through a stream the README's list does not cover"
        if relative in ("gentl/https/DiagnosticLine.cpp", "gentl/https/DiagnosticLine.h",
                        "gentl/net/SystemErrorReport.h"):
            continue  # the writers of the diagnostic lines, whose texts their callers give
        if relative == "platform/LockOrder.h":
            continue  # the lock-order check's report: only the builds with the tests print it ("Threads")
        for call in PRINT_CALL.finditer(code):
            if code[call.end():].lstrip().startswith(")") or "format(printf" in code[call.start() - 20:call.end()]:
                continue
            line = code.count("\n", 0, call.start()) + 1
            if re.match(r"\s*(?:void|int|std::string)\b", code[code.rfind("\n", 0, call.start()):call.start()]):
                continue  # a declaration, not a call
            args = split_arguments(call_arguments(code, call.end() - 1))
            kind = call.group(1)
            if kind == "fprintf":
                if args[0] not in ("stdout", "stderr"):
                    continue  # into a file of its own (the test-only TLS key log)
                args = args[1:]
            elif kind == "fputs":
                if args[-1] not in ("stdout", "stderr"):
                    continue
            text = literal_text(args[0])
            if text is None and re.fullmatch(r"k\w+", args[0]):
                text = constant_text(args[0])
            if text is not None and re.fullmatch(r"(?:%[-.*\d]*s|\s)*", text) and len(args) > 1:
                # The whole line is a text given as an argument: a named constant, or a variable.
                text = constant_text(args[1]) if re.fullmatch(r"k\w+", args[1]) else None
                if text is None:
                    if (relative, args[1]) not in TEXT_FROM_A_VARIABLE:
                        unexplained.append(f"{relative}:{line}: {args[1]}")
                    continue
            if text is None:
                if (relative, args[0]) not in TEXT_FROM_A_VARIABLE:
                    unexplained.append(f"{relative}:{line}: {args[0]}")
                continue
            found.append((f"{relative}:{line}", text.rstrip("\n")))
    assert unexplained == [], "lines whose text comes from a variable; name them in the README and here"
    return found


def test_readme_lists_every_line_the_library_prints():
    printed = lines_the_library_prints()
    # The scan finds what it must: the lines the README names as the ones every user meets.
    texts = {text for _, text in printed}
    assert {"DeviceLinkHeartbeatMode = %d", "device error - %s",
            "XML Error - invalid feature type or feature not found. [featureName = %s]"} <= texts
    assert any(t.startswith("ZembrakCameraAPI: a socket %s buffer") for t in texts)
    # A table cell writes a | inside code as \|.
    listed = readme_section("What the library prints").replace("\\|", "|")
    missing = [f"{where}: {text!r}" for where, text in printed if text not in listed]
    assert missing == [], "lines the library prints that the README's list leaves out"


# ---- The build options ----------------------------------------------------------------------------------


def test_build_options_the_readme_names_are_the_build_s_own():
    cmake = (REPO_ROOT / "CMakeLists.txt").read_text()
    options = set(re.findall(r"option\((ZBK_\w+)", cmake)) | set(re.findall(r"set\((ZBK_\w+) [^)]*CACHE", cmake))
    named = set(re.findall(r"\b(ZBK_(?:BUILD_\w+|SANITIZE|FUZZ|FULL_DEBUG_INFO))\b", README.read_text()))
    assert {"ZBK_BUILD_TESTS", "ZBK_BUILD_PYTHON", "ZBK_BUILD_BENCH", "ZBK_BUILD_EXAMPLES"} <= named
    assert named - options == set()


# ---- The first programs against the simulated GigE Vision camera ----------------------------------------


@pytest.fixture
def built(build_dir):
    for program in ("lib/libZembrakCameraAPI.so", "sim/gev/zbk_sim_gev_camera"):
        if not (build_dir / program).exists():
            pytest.skip(f"{program} is not built")
    return build_dir


def environment(build_dir, **more):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "ZEMBRAK_"))}
    env.update(PYTHONPATH=str(build_dir / "python"), PYTHONDONTWRITEBYTECODE="1", **more)
    return env


def streaming_camera(network, build_dir, serial):
    """The simulated GigE Vision camera on host 1, streaming its colour-bar pattern as BayerRG8."""
    network.up(2)
    network.spawn(1, [str(build_dir / "sim" / "gev" / "zbk_sim_gev_camera"), "--device", "veth0", "--stream",
                      "--serial", serial, "--pixel-format", "BayerRG8", "--width", "640", "--height", "480"])


def run_in_host(network, argv, cwd, env):
    return subprocess.run(["ip", "netns", "exec", network.hosts[0], *argv], cwd=cwd, env=env,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=180)


def assert_saved_colour_frame(path):
    image = zbk.Image()
    assert image.load(str(path)).get_type() == zbk.ErrorType.ZBK_OK
    assert (image.width, image.height, image.pixel_format) == (640, 480, zbk.PixelFormat.BGR8)
    # The debayered pattern: bars of different colours, not one flat value.
    assert len(set(image.data[: 640 * 3].tobytes())) > 4


def test_cpp_first_program_as_written_grabs_converts_and_saves(private_network, built, tmp_path):
    (tmp_path / "first_grab.cpp").write_text(readme_block("A first program in C++", "cpp"))
    library = built / "lib"
    subprocess.run(["g++", "-std=c++20", "-Wall", "-Wextra", "-Werror", f"-I{REPO_ROOT}", "first_grab.cpp",
                    "-o", "first_grab", f"-L{library}", "-lZembrakCameraAPI", f"-Wl,-rpath,{library}"],
                   cwd=tmp_path, check=True, capture_output=True, timeout=300)
    streaming_camera(private_network, built, "README-CPP")

    result = run_in_host(private_network, ["./first_grab", "README-CPP"], tmp_path, environment(built))
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert "ExposureTime = 5000 us" in result.stdout, result.stdout
    # A loaded machine may lose a packet now and then: an incomplete frame is counted, not kept.
    assert re.search(r"^10 frames complete, \d+ incomplete; the last: 640 x 480 BayerRG8, frame number \d+$",
                     result.stdout, re.M), result.stdout
    assert "saved frame.bmp" in result.stdout
    assert_saved_colour_frame(tmp_path / "frame.bmp")

    # A serial number no camera has: said on standard error, exit status 1.
    result = run_in_host(private_network, ["./first_grab", "NO-SUCH-CAMERA"], tmp_path, environment(built))
    assert result.returncode == 1 and "finding the camera: " in result.stderr, (result.stdout, result.stderr)


def test_python_first_program_as_written_grabs_converts_and_saves(private_network, built, tmp_path):
    import numpy as np

    (tmp_path / "first_grab.py").write_text(readme_block("A first program in Python", "python"))
    streaming_camera(private_network, built, "README-PY")

    # The serial number from the environment this time.
    result = run_in_host(private_network, [PYTHON, "first_grab.py"], tmp_path,
                         environment(built, ZEMBRAK_CAMERA_SERIAL="README-PY"))
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert "ExposureTime = 5000 us" in result.stdout, result.stdout
    # A loaded machine may lose a packet now and then: an incomplete frame is counted, not kept.
    assert re.search(r"^10 frames complete, \d+ incomplete; the last: 640 x 480 BayerRG8, frame number \d+$",
                     result.stdout, re.M), result.stdout
    assert "RGB8 array (480, 640, 3)" in result.stdout and "saved frame.npy and frame.bmp" in result.stdout
    pixels = np.load(tmp_path / "frame.npy")
    assert pixels.shape == (480, 640, 3) and pixels.dtype == np.uint8
    assert_saved_colour_frame(tmp_path / "frame.bmp")
    # The array and the BMP hold the same picture (BMP loads as BGR).
    saved = zbk.Image()
    saved.load(str(tmp_path / "frame.bmp"))
    assert np.array_equal(np.asarray(saved.data[: 640 * 480 * 3]).reshape(480, 640, 3)[:, :, ::-1], pixels)

    result = run_in_host(private_network, [PYTHON, "first_grab.py", "NO-SUCH-CAMERA"], tmp_path,
                         environment(built))
    assert result.returncode == 1 and "finding the camera: " in result.stderr, (result.stdout, result.stderr)


# ---- The firmware recipe ---------------------------------------------------------------------------------


def recipe(tmp_path):
    path = tmp_path / "update_firmware.py"
    path.write_text(readme_block("Firmware updates", "python"))
    return path


def fnv1a(data):
    value = 2166136261
    for b in data:
        value = ((value ^ b) * 16777619) & 0xFFFFFFFF
    return value


def camera_texts(stdout):
    return [line[len("  camera: "):] for line in stdout.splitlines() if line.startswith("  camera: ")]


def test_firmware_recipe_as_written_updates_a_gige_vision_camera(private_network, built, tmp_path):
    private_network.up(2)
    camera = private_network.spawn(1, [str(built / "sim" / "gev" / "zbk_sim_gev_camera"), "--device", "veth0",
                                       "--serial", "README-FW", "--firmware"])
    # 300 pieces of 1024 bytes and a shorter one.
    firmware = bytes((i * 131 + (i >> 10)) & 0xFF for i in range(300 * 1024 + 100))
    (tmp_path / "camera.fw").write_bytes(firmware)

    result = run_in_host(private_network, [PYTHON, str(recipe(tmp_path)), "README-FW", "camera.fw"], tmp_path,
                         environment(built))
    assert result.returncode == 0, (result.stdout, result.stderr)
    # The start, the size, the pieces at 132096 and 264192 and the last one, then the camera's own texts.
    assert camera_texts(result.stdout) == ["(acknowledged)"] * 5 + [
        "erasing flash", "writing flash", "verifying", "firmware updated"], result.stdout
    assert re.search(r"^update: .* after \d+\.\d s$", result.stdout, re.M), result.stdout
    said = private_network.stop(camera)
    assert (f"firmware image declared {len(firmware)} bytes, received {len(firmware)} bytes, "
            f"checksum {fnv1a(firmware):08x}") in said, said

    # A camera without a firmware port: the update fails, exit status 1.
    private_network.spawn(1, [str(built / "sim" / "gev" / "zbk_sim_gev_camera"), "--device", "veth0",
                              "--serial", "README-NOFW"])
    result = run_in_host(private_network, [PYTHON, str(recipe(tmp_path)), "README-NOFW", "camera.fw"],
                         tmp_path, environment(built))
    assert result.returncode == 1, (result.stdout, result.stderr)
    assert camera_texts(result.stdout) == [] and "update: " in result.stdout


# Launches the recipe in an interpreter whose library is the Python tests' one with a simulated USB3
# camera (vendor 0x2E1A, product 0x0301, unlock token "SIMFW1"), and reports what the camera's flash holds.
ZU3_LAUNCHER = r'''
import ctypes, hashlib, io, os, runpy, sys, zipfile
sim = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
description = """<?xml version="1.0"?>
<RegisterDescription ModelName="SimZU3" VendorName="Zembrak">
<Integer Name="Width"><Value>64</Value></Integer>
</RegisterDescription>
"""
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w") as zf:
    zf.writestr("camera.xml", description)
blob = archive.getvalue()
assert sim.zbk_pysim_install_zu3(blob, len(blob), 0x2E1A, 0x0301) == 0
sim.zbk_pysim_zu3_flash.restype = ctypes.c_int64
recipe, firmware = sys.argv[2], sys.argv[3]
sys.argv = [recipe, f"PYSIM-{os.getpid()}", firmware]
try:
    runpy.run_path(recipe, run_name="__main__")
finally:
    flash = ctypes.create_string_buffer(1 << 20)
    size = sim.zbk_pysim_zu3_flash(flash, len(flash))
    print("flash", hashlib.sha256(flash.raw[:size]).hexdigest(), flush=True)
'''


def zu3_firmware(image, product=0x0301, version=b"4.0.2"):
    header = bytearray(512)
    header[0:3], header[4:7] = b"ZFW", b"ZU3"
    struct.pack_into("<HH", header, 12, 0x2E1A, product)
    header[16:16 + len(version)] = version
    struct.pack_into("<I", header, 80, len(image))
    return bytes(header) + image


def test_firmware_recipe_as_written_updates_a_usb3_camera(build_dir, tmp_path):
    sim_library = build_dir / "tests" / "pysim" / "libZembrakCameraAPI.so.0"
    if not sim_library.exists():
        pytest.skip("the test build of the library (tests/pysim) is not built")
    image = bytes((i * 13 + 5) & 0xFF for i in range(700))
    (tmp_path / "camera.fw").write_bytes(zu3_firmware(image))
    (tmp_path / "launch.py").write_text(textwrap.dedent(ZU3_LAUNCHER))

    def update(**settings):
        env = environment(build_dir, ZEMBRAK_SETTINGS=str(tmp_path / "no-settings.ini"), **settings)
        return subprocess.run([PYTHON, "launch.py", str(sim_library), str(recipe(tmp_path)), "camera.fw"],
                              cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)

    # Without the unlock token: refused before anything is written, with the reason.
    result = update()
    assert result.returncode == 1, (result.stdout, result.stderr)
    assert camera_texts(result.stdout) == [
        "device flash unlock fail: no 6-character unlock token in ZU3FirmwareUnlockToken"], result.stdout
    assert ("firmware update: set ZU3FirmwareUnlockToken to the camera firmware's 6-character flash unlock "
            "token") in result.stdout
    assert f"flash {hashlib.sha256(b'').hexdigest()}" in result.stdout

    result = update(ZEMBRAK_ZU3FIRMWAREUNLOCKTOKEN="SIMFW1")
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert camera_texts(result.stdout) == [
        "  writing ... [ 0 / 700 ]", "  writing ... [ 256 / 700 ]", "  writing ... [ 512 / 700 ]",
        "firmware update done.", "device successfully updated to FW: 4.0.2"], result.stdout
    assert f"flash {hashlib.sha256(image).hexdigest()}" in result.stdout
