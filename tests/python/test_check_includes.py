"""scripts/check-includes: the layering of the transport layer holds in the source tree, and each kind of
include against it, planted in a small tree, makes the check fail and names the line."""

import pathlib
import subprocess

import pytest

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = REPO_ROOT / "scripts" / "check-includes"

# A tree whose every include follows the layering.
CLEAN = {
    "platform/Socket.h": '#include <cstdint>\n',
    "gentl/net/UDPClient.h": '#include "platform/Socket.h"\n',
    "gentl/core/Port.h": '#include "gentl/net/UDPClient.h"\n#include "gentl/ModuleDescriptions.h"\n',
    "gentl/gev/PortGEV.h": '#include "gentl/core/Port.h"\n',
    "gentl/zu3/PortZU3.h": '#include "gentl/core/Port.h"\n',
    "gentl/zbk/PortZBK.cpp": '#include "gentl/gev/PortGEV.h"\n#include "gentl/zu3/PortZU3.h"\n',
    "gentl/https/PortHXS.cpp": '#include "gentl/gev/PortGEV.h"\n',
    "ZembrakCameraAPI/Camera.cpp": '#include "gentl/https/PortHXS.h"\n',
}


def run_check(root):
    return subprocess.run(["/usr/bin/python3", str(SCRIPT), str(root)], capture_output=True, text=True,
                          timeout=60)


def make_tree(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def test_the_source_tree_keeps_the_layering():
    result = run_check(REPO_ROOT)
    assert result.returncode == 0, result.stderr


def test_a_tree_that_keeps_the_layering_passes(tmp_path):
    make_tree(tmp_path, CLEAN)
    result = run_check(tmp_path)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("file, line, wanted", [
    ("gentl/core/DataStream.cpp", '#include "gentl/gev/GvspCodec.h"', "gentl/core must not include gentl/gev/"),
    ("gentl/core/Port.h", '#  include <gentl/zbk/ZBKTypes.h>', "gentl/core must not include gentl/zbk/"),
    ("gentl/net/UDPClient.h", '#include "gentl/core/Port.h"', "gentl/net must not include gentl/core/"),
    ("gentl/net/UDPClient.h", '#include "gentl/ModuleDescriptions.h"', "gentl/net must not include gentl/Mod"),
    ("gentl/gev/PortGEV.h", '#include "gentl/zu3/PortZU3.h"', "gentl/gev must not include gentl/zu3/"),
    ("gentl/gev/PortGEV.h", '#include "gentl/https/PortHXS.h"', "gentl/gev must not include gentl/https/"),
    ("gentl/zbk/PortZBK.cpp", '#include "gentl/https/PortHXS.h"', "gentl/zbk must not include gentl/https/"),
    ("gentl/https/PortHXS.cpp", '#include "ZembrakCameraAPI/Camera.h"', "must not include ZembrakCameraAPI/"),
    ("platform/Socket.h", '#include "gentl/net/UDPClient.h"', "platform must not include gentl/net/"),
    ("gentl/zu3/PortZU3.h", '#include "gentl/impl/Port.h"', "gentl/zu3 must not include gentl/impl/"),
])
def test_an_include_against_the_layering_fails_and_names_the_line(tmp_path, file, line, wanted):
    files = dict(CLEAN)
    files[file] = files.get(file, "") + "#include <vector>\n" + line + "\n"
    make_tree(tmp_path, files)
    result = run_check(tmp_path)
    assert result.returncode == 1
    number = files[file].count("\n")
    assert f"{file}:{number}: " in result.stderr and wanted in result.stderr, result.stderr


def test_a_folder_outside_the_layers_fails(tmp_path):
    files = dict(CLEAN)
    files["gentl/impl/Base.cpp"] = '#include "gentl/core/Port.h"\n'
    make_tree(tmp_path, files)
    result = run_check(tmp_path)
    assert result.returncode == 1
    assert "gentl/impl/: not a folder of the transport layer" in result.stderr, result.stderr
