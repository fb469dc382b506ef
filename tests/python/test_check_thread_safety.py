"""scripts/check-thread-safety: every source of a clang build that the build did not compile goes through Clang's
thread-safety analysis; a source that touches a guarded field without its lock fails the check and is named,
the sources the build compiled are not read again, and a build of another compiler is refused."""

import json
import pathlib
import shutil
import subprocess
import sys

import pytest

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = REPO_ROOT / "scripts" / "check-thread-safety"
CLANG = shutil.which("clang++")

GUARDED = """#include "platform/Mutex.h"
#include "platform/MutexLock.h"
struct Counter {
    zembrak::platform::Mutex lock{zembrak::platform::LockLevel::StreamState};
    int count ZBK_GUARDED_BY(lock) = 0;
    void Add() { %s ++count; }
};
"""
SOURCES = {
    "right.cpp": GUARDED % "const zembrak::platform::MutexLock guard(lock);",
    "unguarded.cpp": GUARDED % "",
}
FLAGS = "-std=c++20 -Wthread-safety -Wthread-safety-beta -Werror=thread-safety -Werror=thread-safety-beta"


def make_build(tmp_path, sources, compiler):
    """A build folder whose compile database compiles `sources` (written beside it) with `compiler`."""
    build = tmp_path / "build"
    build.mkdir()
    entries = []
    for name in sources:
        source = tmp_path / name
        source.write_text(SOURCES[name])
        entries.append({"directory": str(build), "file": str(source),
                        "command": f"{compiler} {FLAGS} -I {REPO_ROOT} -o {name}.o -c {source}"})
    (build / "compile_commands.json").write_text(json.dumps(entries))
    return build


def run_check(build):
    return subprocess.run([sys.executable, str(SCRIPT), "--build", str(build), "--jobs", "2"],
                          capture_output=True, text=True, timeout=300)


@pytest.mark.skipif(CLANG is None, reason="clang++ is not installed (scripts/packages.txt lists it)")
@pytest.mark.parametrize("sources, code, named", [
    (["right.cpp"], 0, None),
    (["right.cpp", "unguarded.cpp"], 1, "unguarded.cpp"),
])
def test_a_source_with_a_finding_fails_the_check_and_is_named(tmp_path, sources, code, named):
    result = run_check(make_build(tmp_path, sources, CLANG))
    assert result.returncode == code, result.stdout + result.stderr
    if named:
        refused = result.stderr.split("refused:")[1].split()
        assert [pathlib.Path(source).name for source in refused] == [named], result.stderr
        assert "requires holding mutex 'lock'" in result.stderr, result.stderr
    else:
        assert "1 of 1 sources" in result.stdout, result.stdout


def test_a_build_of_another_compiler_is_refused(tmp_path):
    result = run_check(make_build(tmp_path, ["right.cpp"], "/usr/bin/g++"))
    assert result.returncode == 2
    assert "is not a clang build" in result.stderr, result.stderr
