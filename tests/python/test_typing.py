"""The package under a type checker as its users meet it: Debian's own mypy, --strict, on a small
application (typed_program.py) and on calls that are wrong, with the stubs and Exception.py either on
MYPYPATH (where mypy reports every error inside them) or found on the interpreter's path through
py.typed, as an installed package is."""

import os
import pathlib
import subprocess
import textwrap

import pytest

PYTHON = "/usr/bin/python3"
PROGRAM = pathlib.Path(__file__).with_name("typed_program.py")


@pytest.fixture(scope="module")
def mypy():
    found = subprocess.run([PYTHON, "-m", "mypy", "--version"], capture_output=True, text=True)
    if found.returncode != 0:
        pytest.skip("mypy is not installed (Debian package mypy, listed in scripts/packages.txt)")
    return found.stdout.strip()


def run_mypy(package_root, directory, files, installed=False):
    """mypy --strict on `files`; the package is found on MYPYPATH, or else (`installed`) on the
    interpreter's path as a package with py.typed."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON") and k != "MYPYPATH"}
    env["PYTHONPATH" if installed else "MYPYPATH"] = str(package_root)
    result = subprocess.run(
        [PYTHON, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
         "--python-executable", PYTHON, "--show-error-codes", "--no-color-output", "--no-error-summary",
         *map(str, files)],
        env=env, cwd=directory, capture_output=True, text=True, timeout=600)
    return result.returncode, result.stdout + result.stderr


@pytest.mark.parametrize("installed", [False, True], ids=["mypypath", "installed"])
def test_a_user_program_passes_strict_checking(mypy, package_root, tmp_path, installed):
    rc, out = run_mypy(package_root, tmp_path, [PROGRAM], installed)
    assert rc == 0 and out.strip() == "", f"{mypy}:\n{out}"


# Calls the stubs must refuse, each on its own line: a buffer parameter typed as Any (the stubs' old
# typing_extensions.Buffer, unknown to Debian's typing) would let every one of them through.
WRONG_CALLS = [
    ("camera.read_memory(0, b'four')", "read_memory writes into its buffer: bytes are read-only"),
    ("camera.write_memory(0, 'text')", "a str has no buffer protocol"),
    ("camera.update_firmware(12)", "an int has no buffer protocol"),
    ("image.copy([1, 2, 3], 1, 1, zbk.PixelFormat.RGB8)", "a list has no buffer protocol"),
    ("image.copy_buffer(None)", "None is no buffer"),
    ("image.create(8, 8, 17)", "pixel formats are PixelFormat members, not ints"),
    ("camera.connect(handle, 'user')", "no connect takes a user without a password"),
    ("zbk.ZembrakException('x', error_type=5)", "error_type is an ErrorType"),
]


def test_wrong_calls_are_refused_and_right_ones_pass(mypy, package_root, tmp_path):
    prelude = textwrap.dedent("""\
        import numpy
        import ZembrakCameraAPI as zbk
        camera, image, handle = zbk.Camera(), zbk.Image(), zbk.Handle()
        camera.read_memory(0, bytearray(4))
        camera.read_memory(0, numpy.zeros(4, dtype=numpy.uint8))
        camera.write_memory(0, memoryview(b"four"))
        camera.update_firmware(b"firmware")
        image.copy(numpy.zeros(3, dtype=numpy.uint8), 1, 1, zbk.PixelFormat.RGB8)
        image.data[:] = 7
        """)
    program = tmp_path / "wrong.py"
    program.write_text(prelude + "".join(f"{call}\n" for call, _ in WRONG_CALLS))
    rc, out = run_mypy(package_root, tmp_path, [program])
    first = prelude.count("\n") + 1
    errors = [line.split(":")[:2] for line in out.splitlines() if ": error:" in line]
    flagged = {int(number) for file, number in errors if file == program.name}
    for offset, (call, why) in enumerate(WRONG_CALLS):
        assert first + offset in flagged, f"{call} passed, though {why}:\n{out}"
    # Nothing else: the right calls pass, and the stubs themselves are clean.
    assert len(errors) == len(flagged) == len(WRONG_CALLS), out
    assert rc == 1


def test_the_program_runs_as_typed(package_root):
    """The offline part of the checked program runs: the types it was checked with are the ones the
    module hands out."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(PYTHONPATH=str(package_root), PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run([PYTHON, str(PROGRAM), "offline"], env=env, capture_output=True, text=True,
                            timeout=120, cwd="/")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["Width (IInteger)", "Mode (IEnumeration)",
                                          "Width = 4096, Mode = On of ['Off', 'On']", "(8, 16, 3)", "(16, 8)"]
