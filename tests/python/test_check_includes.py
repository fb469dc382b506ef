"""scripts/check-includes: the layering (transport layer, library, public headers, Python module and examples;
simulated cameras, tests and benchmarks beside them) holds in the source tree, and each kind of include against
it, planted in a small tree, makes the check fail and names the line."""

import pathlib
import shutil

import pytest

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]

# A tree whose every include follows the layering.
CLEAN = {
    "platform/Socket.h": '#include <cstdint>\n',
    "gentl/net/UDPClient.h": '#include "platform/Socket.h"\n',
    "gentl/core/Port.h": '#include "gentl/net/UDPClient.h"\n#include "gentl/ModuleDescriptions.h"\n',
    "gentl/gev/PortGEV.h": '#include "gentl/core/Port.h"\n',
    "gentl/zu3/PortZU3.h": '#include "gentl/core/Port.h"\n',
    "gentl/zbk/PortZBK.cpp": '#include "gentl/gev/PortGEV.h"\n#include "gentl/zu3/PortZU3.h"\n',
    "gentl/https/PortHXS.cpp": '#include "gentl/gev/PortGEV.h"\n',
    "ZembrakCameraAPI/Camera.cpp":
        '#include "gentl/https/PortHXS.h"\n#include "ZembrakCameraAPI/internal/Camera_impl.h"\n',
    "ZembrakCameraAPI/Error.h": '#include <cstdint>\n',
    "ZembrakCameraAPI/Camera.h":
        '#include "ZembrakCameraAPI/Error.h"\n#include "ZembrakCameraAPI/GenICam/CameraInterface.h"\n',
    "ZembrakCameraAPI/GenICam/CameraInterface.h": '#include "ZembrakCameraAPI/Error.h"\n',
    "ZembrakCameraAPI/PixelFormat.def": 'PIXEL_FORMAT(Mono8)\n',
    "ZembrakCameraAPI/internal/Camera_impl.h":
        '#include "gentl/core/Port.h"\n#include "ZembrakCameraAPI/imaging/internal/PixelFormatTable.h"\n',
    "ZembrakCameraAPI/imaging/internal/PixelFormatTable.h": '#include "ZembrakCameraAPI/PixelFormat.def"\n',
    "ZembrakCameraAPI/imaging/ImageConvert.cpp":
        '#include "ZembrakCameraAPI/imaging/internal/PixelFormatTable.h"\n#include "platform/Settings.h"\n',
    "ZembrakCameraAPI/GenICam/internal/XEInteger.cpp": '#include "ZembrakCameraAPI/GenICam/internal/XENode.h"\n',
    "python/GenICam/LibraryText.h":
        '#include "ZembrakCameraAPI/GenICam/internal/NodeMapText.h"\n#include "python/TypedObject.h"\n',
    "python/CameraBinding.cpp": '#include <pybind11/pybind11.h>\n#include "ZembrakCameraAPI/Camera.h"\n',
    "python/PyCamera.h": '#include "platform/Mutex.h"\n#include "platform/MutexLock.h"\n',
    "examples/zbk-camera/Main.cpp": '#include "Options.h"\n#include "ZembrakCameraAPI/Camera.h"\n',
    "sim/gev/GEVSimCamera.h":
        '#include "gentl/gev/PortGEV.h"\n#include "gentl/core/Port.h"\n#include "platform/Socket.h"\n',
    "sim/gev/GEVSimCamera.cpp": '#include "sim/gev/GEVSimCamera.h"\n',
    "sim/gev/GEVSimFirmware.cpp": '#include "ZembrakCameraAPI/internal/FirmwareMessage.h"\n',
    "sim/zu3/ZU3SimDriver.h": '#include "gentl/zu3/PortZU3.h"\n#include "gentl/net/UDPClient.h"\n',
    "sim/zbk/ZBKSimCamera.h": '#include "platform/Socket.h"\n',
    "tests/gev/PortGEVTest.cpp":
        '#include "sim/gev/GEVSimCamera.h"\n#include "ZembrakCameraAPI/internal/Camera_impl.h"\n'
        '#include "gentl/gev/PortGEV.h"\n#include "tests/support/Eventually.h"\n',
    "tests/support/Eventually.h": '#include <chrono>\n',
    "tests/gentl/sim/SimDataStream.h": '#include "gentl/core/Port.h"\n',
    "bench/gentl/StreamBench.cpp":
        '#include "tests/gentl/sim/SimDataStream.h"\n#include "ZembrakCameraAPI/imaging/internal/PixelFormatTable.h"\n'
        '#include "gentl/gev/PortGEV.h"\n#include "sim/gev/GEVSimCamera.h"\n',
    # Hidden and build folders are no part of the tree.
    "build-asan/generated/Version.cpp": '#include "python/PyCamera.h"\n',
    ".cache/clangd/Index.cpp": '#include "examples/zbk-camera/Options.h"\n',
}


def test_the_source_tree_keeps_the_layering(source_tree_check):
    result = source_tree_check.run("check-includes", REPO_ROOT)
    assert result.returncode == 0, result.stderr


def test_a_tree_that_keeps_the_layering_passes(tmp_path, source_tree_check):
    source_tree_check.write(tmp_path, CLEAN)
    result = source_tree_check.run("check-includes", tmp_path)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("file, line, wanted", [
    ("gentl/core/DataStream.cpp", '#include "gentl/gev/GVSPCodec.h"', "gentl/core must not include gentl/gev/"),
    ("gentl/core/Port.h", '#  include <gentl/zbk/ZBKTypes.h>', "gentl/core must not include gentl/zbk/"),
    ("gentl/net/UDPClient.h", '#include "gentl/core/Port.h"', "gentl/net must not include gentl/core/"),
    ("gentl/net/UDPClient.h", '#include "gentl/ModuleDescriptions.h"', "gentl/net must not include gentl/Mod"),
    ("gentl/gev/PortGEV.h", '#include "gentl/zu3/PortZU3.h"', "gentl/gev must not include gentl/zu3/"),
    ("gentl/gev/PortGEV.h", '#include "gentl/https/PortHXS.h"', "gentl/gev must not include gentl/https/"),
    ("gentl/zbk/PortZBK.cpp", '#include "gentl/https/PortHXS.h"', "gentl/zbk must not include gentl/https/"),
    ("gentl/https/PortHXS.cpp", '#include "ZembrakCameraAPI/Camera.h"', "must not include ZembrakCameraAPI/"),
    ("platform/Socket.h", '#include "gentl/net/UDPClient.h"', "platform must not include gentl/net/"),
    ("gentl/zu3/PortZU3.h", '#include "gentl/impl/Port.h"', "gentl/zu3 must not include gentl/impl/"),
    ("gentl/core/Port.h", '#include "ZembrakCameraAPI/Error.h"', "gentl/core must not include ZembrakCameraAPI/"),
    ("platform/Socket.h", '#include "ZembrakCameraAPI/Error.h"', "platform must not include ZembrakCameraAPI/"),
    # The library includes none of its users, simulators or tests.
    ("ZembrakCameraAPI/internal/Camera_impl.h", '#include "python/PyCamera.h"',
     "ZembrakCameraAPI must not include python/"),
    ("ZembrakCameraAPI/Camera.cpp", '#include "sim/gev/GEVSim.h"', "ZembrakCameraAPI must not include sim/"),
    # Public headers include only public headers.
    ("ZembrakCameraAPI/Camera.h", '#include "ZembrakCameraAPI/internal/Camera_impl.h"',
     "a public header must not include ZembrakCameraAPI/internal/Camera_impl.h"),
    ("ZembrakCameraAPI/GenICam/CameraInterface.h", '#include "ZembrakCameraAPI/GenICam/internal/XENode.h"',
     "a public header must not include ZembrakCameraAPI/GenICam/internal/XENode.h"),
    ("ZembrakCameraAPI/Image.h", '#include "ZembrakCameraAPI/imaging/internal/PixelFormatTable.h"',
     "a public header must not include ZembrakCameraAPI/imaging/internal/"),
    ("ZembrakCameraAPI/Error.h", '#include "platform/Clock.h"', "a public header must not include platform/"),
    ("ZembrakCameraAPI/Image.h", '#include "gentl/core/Buffer.h"', "a public header must not include gentl/core/"),
    ("ZembrakCameraAPI/PixelFormat.def", '#include "ZembrakCameraAPI/internal/Formats.h"',
     "a public header must not include ZembrakCameraAPI/internal/"),
    # Images and node maps do not know the camera implementation.
    ("ZembrakCameraAPI/imaging/ImageConvert.cpp", '#include "ZembrakCameraAPI/internal/Camera_impl.h"',
     "ZembrakCameraAPI/imaging must not include ZembrakCameraAPI/internal/"),
    ("ZembrakCameraAPI/imaging/internal/PixelFormatTable.h", '#include "ZembrakCameraAPI/internal/Camera_impl.h"',
     "ZembrakCameraAPI/imaging must not include ZembrakCameraAPI/internal/"),
    ("ZembrakCameraAPI/GenICam/internal/XEInteger.cpp", '#include "ZembrakCameraAPI/internal/Camera_impl.h"',
     "ZembrakCameraAPI/GenICam/internal must not include ZembrakCameraAPI/internal/"),
    # The Python module and the examples use the public headers; an exception holds for its own file only.
    ("python/CameraBinding.cpp", '#include "ZembrakCameraAPI/internal/Camera_impl.h"',
     "python must not include ZembrakCameraAPI/internal/"),
    ("python/CameraBinding.cpp", '#include "gentl/core/DataStream.h"', "python must not include gentl/core/"),
    ("python/ImageViews.h", '#include "ZembrakCameraAPI/imaging/internal/ImageDestination.h"',
     "python must not include ZembrakCameraAPI/imaging/internal/"),
    ("python/CameraBinding.cpp", '#include "ZembrakCameraAPI/GenICam/internal/NodeMapText.h"',
     "python must not include ZembrakCameraAPI/GenICam/internal/NodeMapText.h"),
    ("examples/zbk-camera/Main.cpp", '#include "ZembrakCameraAPI/internal/Camera_impl.h"',
     "examples must not include ZembrakCameraAPI/internal/"),
    ("examples/zbk-camera/Main.cpp", '#include "platform/Settings.h"', "examples must not include platform/"),
    # python/ takes the lock headers of platform/, and nothing else of it; the examples not even those.
    ("python/CameraBinding.cpp", '#include "platform/Settings.h"', "python must not include platform/Settings.h"),
    ("examples/zbk-camera/Main.cpp", '#include "platform/Mutex.h"', "examples must not include platform/Mutex.h"),
    # A simulated camera speaks its own family's wire format and knows neither the library nor its tests.
    ("sim/gev/GEVSimCamera.cpp", '#include "sim/zbk/ZBKSimCamera.h"', "sim/gev must not include sim/zbk/"),
    ("sim/zbk/ZBKSimCamera.h", '#include "gentl/gev/GVCPCodec.h"', "sim/zbk must not include gentl/gev/"),
    ("sim/zu3/ZU3SimDriver.h", '#include "gentl/https/PortHXS.h"', "sim/zu3 must not include gentl/https/"),
    ("sim/gev/GEVSimCamera.cpp", '#include "ZembrakCameraAPI/Camera.h"',
     "sim/gev must not include ZembrakCameraAPI/Camera.h"),
    ("sim/gev/GEVSimCamera.h", '#include "ZembrakCameraAPI/internal/FirmwareMessage.h"',
     "sim/gev must not include ZembrakCameraAPI/internal/FirmwareMessage.h"),
    ("sim/zu3/ZU3SimDriver.h", '#include "tests/support/Eventually.h"', "sim/zu3 must not include tests/"),
    ("sim/gev/GEVSimCamera.cpp", '#include "bench/gentl/BenchClock.h"', "sim/gev must not include bench/"),
    # The tests and the benchmarks use the library, never its users; the tests not the benchmarks.
    ("tests/gev/PortGEVTest.cpp", '#include "python/PyCamera.h"', "tests must not include python/"),
    ("tests/gev/PortGEVTest.cpp", '#include "examples/zbk-camera/Options.h"', "tests must not include examples/"),
    ("tests/support/Eventually.h", '#include "bench/gentl/BenchClock.h"', "tests must not include bench/"),
    ("bench/gentl/StreamBench.cpp", '#include "python/ImageViews.h"', "bench must not include python/"),
    ("bench/gentl/StreamBench.cpp", '#include "examples/zbk-camera/Options.h"', "bench must not include examples/"),
    ("bench/gentl/StreamBench.cpp", '#include "tests/support/Eventually.h"', "bench must not include tests/"),
])
def test_an_include_against_the_layering_fails_and_names_the_line(tmp_path, file, line, wanted, source_tree_check):
    files = dict(CLEAN)
    files[file] = files.get(file, "") + "#include <vector>\n" + line + "\n"
    source_tree_check.write(tmp_path, files)
    result = source_tree_check.run("check-includes", tmp_path)
    assert result.returncode == 1
    number = files[file].count("\n")
    assert f"{file}:{number}: " in result.stderr and wanted in result.stderr, result.stderr


def test_a_folder_outside_the_layers_fails(tmp_path, source_tree_check):
    files = dict(CLEAN)
    files["gentl/impl/Base.cpp"] = '#include "gentl/core/Port.h"\n'
    source_tree_check.write(tmp_path, files)
    result = source_tree_check.run("check-includes", tmp_path)
    assert result.returncode == 1
    assert "gentl/impl/: not a folder of the transport layer" in result.stderr, result.stderr


def test_a_named_exception_that_is_no_longer_used_fails(tmp_path, source_tree_check):
    files = dict(CLEAN)
    files["python/GenICam/LibraryText.h"] = '#include "python/TypedObject.h"\n'
    source_tree_check.write(tmp_path, files)
    result = source_tree_check.run("check-includes", tmp_path)
    assert result.returncode == 1
    assert ("python/GenICam/LibraryText.h: no longer includes ZembrakCameraAPI/GenICam/internal/NodeMapText.h"
            in result.stderr), result.stderr


def test_a_lock_header_that_python_no_longer_includes_fails(tmp_path, source_tree_check):
    files = dict(CLEAN)
    files["platform/MutexLock.h"] = '#include "platform/Mutex.h"\n'
    files["python/PyCamera.h"] = '#include "platform/Mutex.h"\n'
    source_tree_check.write(tmp_path, files)
    result = source_tree_check.run("check-includes", tmp_path)
    assert result.returncode == 1
    assert "platform/MutexLock.h: no file of python/ includes it any more" in result.stderr, result.stderr


def test_a_named_exception_of_a_simulated_camera_that_is_no_longer_used_fails(tmp_path, source_tree_check):
    files = dict(CLEAN)
    files["sim/gev/GEVSimFirmware.cpp"] = '#include "platform/Socket.h"\n'
    source_tree_check.write(tmp_path, files)
    result = source_tree_check.run("check-includes", tmp_path)
    assert result.returncode == 1
    assert ("sim/gev/GEVSimFirmware.cpp: no longer includes ZembrakCameraAPI/internal/FirmwareMessage.h"
            in result.stderr), result.stderr


@pytest.mark.parametrize("source, wanted", [
    ("tools/Probe.cpp", "tools/: holds C or C++ sources but has no rule"),
    ("tools/deep/er/Probe.h", "tools/: holds C or C++ sources but has no rule"),
    ("Probe.cpp", "Probe.cpp: a source outside every checked folder"),
])
def test_sources_in_a_folder_without_a_rule_fail(tmp_path, source, wanted, source_tree_check):
    files = dict(CLEAN)
    files[source] = '#include "platform/Socket.h"\n'
    files["tools/README"] = "not a source\n"
    source_tree_check.write(tmp_path, files)
    result = source_tree_check.run("check-includes", tmp_path)
    assert result.returncode == 1
    assert wanted in result.stderr, result.stderr


@pytest.fixture(scope="module")
def tree_copy(tmp_path_factory):
    """The checked folders of this source tree, copied so that a test may plant an include in a real file."""
    root = tmp_path_factory.mktemp("tree")
    for folder in ("platform", "gentl", "ZembrakCameraAPI", "python", "examples", "sim", "tests", "bench"):
        shutil.copytree(REPO_ROOT / folder, root / folder, ignore=shutil.ignore_patterns("*.xml", "*.zip", "*.tsv"))
    return root


@pytest.mark.parametrize("file, line, wanted", [
    ("ZembrakCameraAPI/Image.h", '#include "ZembrakCameraAPI/imaging/internal/ImageDestination.h"',
     "a public header must not include"),
    ("ZembrakCameraAPI/imaging/internal/ConvertThreadPool.cpp", '#include "ZembrakCameraAPI/internal/Camera_impl.h"',
     "ZembrakCameraAPI/imaging must not include"),
    ("ZembrakCameraAPI/GenICam/internal/NodeMapText.h", '#include "ZembrakCameraAPI/internal/Camera_impl.h"',
     "ZembrakCameraAPI/GenICam/internal must not include"),
    ("python/ImageViews.h", '#include "ZembrakCameraAPI/internal/Camera_impl.h"', "python must not include"),
    ("platform/Settings.h", '#include "ZembrakCameraAPI/Error.h"', "platform must not include"),
    ("sim/gev/GEVSimStream.cpp", '#include "ZembrakCameraAPI/internal/Camera_impl.h"', "sim/gev must not include"),
    ("sim/zu3/ZU3SimCamera.cpp", '#include "sim/gev/GEVSimCamera.h"', "sim/zu3 must not include"),
    ("tests/camera/CameraSim.h", '#include "python/PyCamera.h"', "tests must not include"),
    ("bench/gentl/StreamBench.cpp", '#include "examples/zbk-camera/Options.h"', "bench must not include"),
])
def test_an_include_planted_in_a_copy_of_this_tree_fails(tree_copy, file, line, wanted, source_tree_check):
    path = tree_copy / file
    original = path.read_text()
    path.write_text(original + line + "\n")
    try:
        result = source_tree_check.run("check-includes", tree_copy)
    finally:
        path.write_text(original)
    assert result.returncode == 1
    number = original.count("\n") + 1
    # The planted line and the summary: the copy is otherwise clean.
    assert result.stderr.startswith(f"{file}:{number}: {wanted}") and result.stderr.count("\n") == 2, result.stderr
