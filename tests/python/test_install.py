"""`cmake --install` into a temporary prefix, as a C++ and a Python user would meet it: the layout,
headers that compile on their own, a find_package consumer (and the example programs), a pkg-config
consumer, and the Python package imported from the prefix alone. The prefix is moved before use, so
nothing may lean on absolute paths of the build or of the first install place."""

import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import textwrap

import pytest

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]

# A program that uses the library without a camera (and without any network traffic): error texts,
# pixel-format names, an image converted, saved and loaded back, and a node map read from memory.
CONSUMER = r"""
#include <cstdio>
#include <string>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/PixelFormatUtil.h"

using namespace zembrak::CameraAPI;

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    Error timeout(ZBK_ERROR_TIMEOUT);
    Image grey;
    grey.Create(4, 2, Mono8, 0);
    for (int i = 0; i < 8; ++i) {
        grey.data[i] = static_cast<unsigned char>(i * 30);
    }
    Image colour;
    if (grey.Convert(&colour, RGB8, HQ_LINEAR) != ZBK_OK || colour.Save(argv[1], BMP) != ZBK_OK) {
        return 3;
    }
    Image loaded;
    if (loaded.Load(argv[1]) != ZBK_OK) {
        return 4;
    }
    GenICam::CameraInterface nodeMap;
    const char* xml =
        "<RegisterDescription ModelName=\"M\" VendorName=\"V\">"
        "<Category Name=\"Root\"><pFeature>Main</pFeature></Category>"
        "<Category Name=\"Main\"><pFeature>Answer</pFeature></Category>"
        "<Integer Name=\"Answer\"><Value>42</Value></Integer></RegisterDescription>";
    if (nodeMap.OpenFromMem(xml) != 0) {
        return 5;
    }
    long long answer = nodeMap.GetFeature<GenICam::IInteger>("Answer").GetValue();
    std::string missing;
    try {
        nodeMap.GetFeature<GenICam::IInteger>("Question");
    } catch (Exception& e) {
        missing = e.What();
    }
    std::printf("%s|%s|%dx%d %s|%lld|%s\n", timeout.GetDescription(), PixelFormatUtil::GetPixelFormatName(BayerRG8),
                loaded.width, loaded.height, PixelFormatUtil::GetPixelFormatName(loaded.pixel_format), answer,
                missing.c_str());
    return 0;
}
"""
CONSUMER_OUTPUT = "Timeout|BayerRG8|4x2 BGR8|42|Could not find feature 'Question'."

# Headers of the library's own code that an application never includes.
PRIVATE_HEADERS = ["Camera_impl.h", "Camera_impl_base.h", "Camera_impl_zbk.h", "DeviceManager_impl.h",
                   "NetworkAdapterInfo_impl.h", "GenICam/CameraInterface_impl.h", "GenICam/XEInteger.h",
                   "GenICam/Interface.h", "imaging/internal/BMPCodec.h"]


@pytest.fixture(scope="module")
def build_dir(package_root):
    build = package_root.parent
    if not (build / "CMakeCache.txt").exists():
        pytest.skip("the package under test is not a CMake build tree")
    return build


@pytest.fixture(scope="module")
def version(build_dir):
    cache = (build_dir / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache, re.M).group(1)


@pytest.fixture(scope="module")
def installed(build_dir, tmp_path_factory):
    cmake = shutil.which("cmake")
    assert cmake, "cmake is needed to install the build tree"
    base = tmp_path_factory.mktemp("install")
    prefix = base / "prefix"
    subprocess.run([cmake, "--install", str(build_dir), "--prefix", str(prefix)], check=True,
                   capture_output=True, text=True, timeout=300)
    moved = base / "moved"
    shutil.copytree(prefix, moved, symlinks=True)
    shutil.rmtree(prefix)
    return moved


def run(argv, **kwargs):
    result = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=300, **kwargs)
    assert result.returncode == 0, f"{argv}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout


def dynamic_section(path):
    return run(["readelf", "-d", path])


def test_layout(installed, version):
    lib = installed / "lib"
    major = version.split(".")[0]
    assert sorted(p.name for p in lib.glob("libZembrakCameraAPI.so*")) == [
        "libZembrakCameraAPI.so", f"libZembrakCameraAPI.so.{major}", f"libZembrakCameraAPI.so.{version}"]
    library = dynamic_section(lib / f"libZembrakCameraAPI.so.{version}")
    assert f"Library soname: [libZembrakCameraAPI.so.{major}]" in library
    assert "RPATH" not in library and "RUNPATH" not in library

    package = lib / "python3" / "dist-packages" / "ZembrakCameraAPI"
    names = {p.name for p in package.iterdir()}
    natives = [n for n in names if n.startswith("_native") and n.endswith(".so")]
    assert len(natives) == 1, names
    assert names == {"__init__.py", "Exception.py", "_version.py", "py.typed", "_native", natives[0]}
    assert sorted(p.name for p in (package / "_native").iterdir()) == ["GenICam.pyi", "__init__.pyi"]
    native = dynamic_section(package / natives[0])
    assert "Library runpath: [$ORIGIN/../../..]" in native or "Library rpath: [$ORIGIN/../../..]" in native

    include = installed / "include" / "ZembrakCameraAPI"
    for public in ["Camera.h", "DeviceManager.h", "Image.h", "Handle.h", "ErrorType.h", "ZbkExport.h",
                   "GenICam/CameraInterface.h", "GenICam/IInteger.h", "GenICam/NodeMapTypes.h"]:
        assert (include / public).is_file(), public
    for private in PRIVATE_HEADERS:
        assert not (include / private).exists(), private
    assert not list(include.rglob("XE*.h")) and not list(include.rglob("*_impl*.h"))
    assert {p.parent.name for p in include.rglob("*.h")} == {"ZembrakCameraAPI", "GenICam"}
    # The public folders of the source tree hold exactly the installed headers (the others live in the
    # internal/ folder beside them), so a header's folder tells whether an application may include it.
    for folder in ["", "GenICam"]:
        in_source = sorted(p.name for p in (REPO_ROOT / "ZembrakCameraAPI" / folder).glob("*.h"))
        assert in_source == sorted(p.name for p in (include / folder).glob("*.h")), folder

    config = {p.name for p in (lib / "cmake" / "ZembrakCameraAPI").iterdir()}
    assert {"ZembrakCameraAPIConfig.cmake", "ZembrakCameraAPIConfigVersion.cmake",
            "ZembrakCameraAPITargets.cmake"} <= config
    assert (lib / "pkgconfig" / "ZembrakCameraAPI.pc").is_file()
    assert sorted(p.name for p in installed.iterdir()) == ["include", "lib"]


def test_every_installed_header_compiles_on_its_own(installed):
    include = installed / "include"
    headers = sorted(p.relative_to(include).as_posix() for p in include.rglob("*.h"))
    assert len(headers) > 30

    def compile_alone(header):
        # Twice, so a missing include guard shows too.
        source = f'#include "{header}"\n#include "{header}"\n'
        result = subprocess.run(
            ["g++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
             f"-I{include}", "-x", "c++", "-"], input=source, capture_output=True, text=True, timeout=120)
        return header, result.returncode, result.stderr

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        failures = [(h, err) for h, rc, err in pool.map(compile_alone, headers) if rc != 0]
    assert not failures, failures[0]


# Programs that use what one public header declares, each including that header and nothing else: every
# type a caller hands to its declarations comes with it.
USES = {
    "DeviceManager.h": """
        DeviceManager manager;
        unsigned count = 0;
        Handle handle;
        CameraInfo info;
        GEVCameraInfo gev{};
        HXSCameraInfo hxs{};
        JWDCameraInfo jwd{};
        NetworkAdapterInfo adapter;
        ZU3CameraInfo zu3{};
        U3VCameraInfo u3v{};
        HostControllerInfo host;
        const Error errors[] = {
            manager.Update(), manager.GetNumberOfCameras(&count), manager.GetCameraHandle(0, &handle),
            manager.GetCameraInfo(0, &info), manager.GetCameraInfo(0, &gev, &adapter),
            manager.GetCameraInfo(0, &hxs, &adapter), manager.GetCameraInfo(0, &jwd, &adapter),
            manager.GetCameraInfo(0, &zu3, &host), manager.GetCameraInfo(0, &u3v, &host),
            manager.SendForceIP(0, "169.254.7.7", nullptr, nullptr)};
        return errors[0] == ZBK_OK && handle.GetInterfaceType() == GEV && *info.GetSerialNumber() == '\\0' &&
                       adapter.GetNumberOfSubnets() == 0
                   ? 0
                   : 1;
    """,
    "Camera.h": """
        Camera camera;
        Handle handle;
        Image image;
        Statistics statistics;
        return camera.Connect(&handle, AM_CONTROL) == ZBK_OK && camera.GetImage(&image, 100) == ZBK_OK &&
                       camera.GetStatistics(statistics) == ZBK_OK && image.width > 0
                   ? 0
                   : 1;
    """,
    "Image.h": """
        Image image, converted;
        image.Create(2, 2, Mono8, 0);
        return image.Convert(&converted, RGB8, HQ_LINEAR) == ZBK_OK &&
                       converted.Save("x.bmp", BMP).GetDescription() != nullptr
                   ? 0
                   : 1;
    """,
    "JPEGDecoder.h": """
        JPEGDecoder decoder;
        Image src, dst;
        return decoder.Decode(&src, &dst, RGB8, Scale1_1) == ZBK_OK && dst.width > 0 ? 0 : 1;
    """,
    "H264Decoder.h": """
        H264Decoder decoder;
        Image src, dst;
        return decoder.Decode(&src, &dst, RGB8) == ZBK_OK && dst.width > 0 ? 0 : 1;
    """,
    "H265Decoder.h": """
        H265Decoder decoder;
        Image src, dst;
        return decoder.Decode(&src, &dst, RGB8) == ZBK_OK && dst.width > 0 ? 0 : 1;
    """,
    "ThermalUtil.h": """
        Image src, dst;
        return ThermalUtil::ApplyColorMap(&src, &dst, static_cast<ThermalColorMap>(0)) == ZBK_OK &&
                       dst.width > 0
                   ? 0
                   : 1;
    """,
    "GenICam/CameraInterface.h": """
        Camera camera;
        Handle handle;
        if (camera.Connect(&handle, AM_CONTROL) != ZBK_OK) {
            return 1;
        }
        GenICam::CameraInterface nodeMap(&camera);
        return nodeMap.GetFeature<GenICam::IInteger>("Width").GetValue() > 0 ? 0 : 1;
    """,
}


@pytest.mark.parametrize("header", sorted(USES))
def test_a_program_using_one_header_needs_no_other(installed, tmp_path, header):
    source = tmp_path / "use.cpp"
    source.write_text(f'#include "ZembrakCameraAPI/{header}"\n\nusing namespace zembrak::CameraAPI;\n\n'
                      f"int main() {{{USES[header]}}}\n")
    result = subprocess.run(["g++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                             f"-I{installed / 'include'}", str(source)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr


def test_find_package_consumer_and_the_examples_build_against_the_prefix(installed, tmp_path, version):
    source = tmp_path / "consumer"
    source.mkdir()
    (source / "main.cpp").write_text(CONSUMER)
    (source / "CMakeLists.txt").write_text(textwrap.dedent(f"""\
        cmake_minimum_required(VERSION 3.25)
        project(consumer LANGUAGES CXX)
        find_package(ZembrakCameraAPI {version} REQUIRED)
        message(STATUS "found ZembrakCameraAPI ${{ZembrakCameraAPI_VERSION}}")
        add_executable(consumer main.cpp)
        target_link_libraries(consumer PRIVATE ZembrakCameraAPI::ZembrakCameraAPI)
        """))
    configured = run(["cmake", "-S", source, "-B", tmp_path / "build", "-G", "Ninja",
                      f"-DCMAKE_PREFIX_PATH={installed}"])
    assert f"found ZembrakCameraAPI {version}" in configured
    run(["cmake", "--build", tmp_path / "build"])
    out = run([tmp_path / "build" / "consumer", tmp_path / "grey.bmp"])
    assert out.strip() == CONSUMER_OUTPUT

    # The example programs use nothing but the installed interface.
    run(["cmake", "-S", REPO_ROOT / "examples", "-B", tmp_path / "examples", "-G", "Ninja",
         f"-DCMAKE_PREFIX_PATH={installed}"])
    run(["cmake", "--build", tmp_path / "examples", "-j", "4"])
    assert "usage: zbk-camera" in run([tmp_path / "examples" / "zbk-camera", "--help"])


# The program the README's pkg-config lines build: it runs only if it finds the library of the prefix.
README_APP = r"""
#include <cstdio>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/PixelFormatUtil.h"

using namespace zembrak::CameraAPI;

int main() {
    Image grey, colour;
    grey.Create(4, 2, Mono8, 0);
    const Error converted = grey.Convert(&colour, RGB8, HQ_LINEAR);
    std::printf("%s|%s|%u\n", Error(ZBK_ERROR_TIMEOUT).GetDescription(), PixelFormatUtil::GetPixelFormatName(BayerRG8),
                converted == ZBK_OK ? colour.data_size : 0u);
    return 0;
}
"""


def readme_block(after):
    """The first shell block of the README after the text `after`."""
    text = (REPO_ROOT / "README.md").read_text()
    return re.search(r"```sh\n(.*?)```", text[text.index(after):], re.S).group(1)


def test_pkg_config_consumer_built_and_started_as_the_readme_says(installed, tmp_path, version):
    env = dict(os.environ, PKG_CONFIG_PATH=str(installed / "lib" / "pkgconfig"))
    assert run(["pkg-config", "--modversion", "ZembrakCameraAPI"], env=env).strip() == version
    flags = run(["pkg-config", "--cflags", "--libs", "ZembrakCameraAPI"], env=env).split()
    # The .pc file finds the prefix from its own place: the moved one.
    includes = [os.path.realpath(f[2:]) for f in flags if f.startswith("-I")]
    assert includes == [os.path.realpath(installed / "include")], flags

    # The README's lines as they stand, DIR the prefix, in a shell without the variables that would find
    # the library some other way: the program starts from the run path alone.
    lines = readme_block("or with pkg-config")
    assert "DIR/lib/pkgconfig" in lines and "./app" in lines, lines
    (tmp_path / "app.cpp").write_text(README_APP)
    clean = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH")}
    out = run(["bash", "-euo", "pipefail", "-c", lines.replace("DIR", str(installed))], cwd=tmp_path, env=clean)
    assert out.strip() == "Timeout|BayerRG8|24"
    assert str(installed) in dynamic_section(tmp_path / "app")


def test_python_package_imports_from_the_prefix_alone(installed, run_python, version):
    root = installed / "lib" / "python3" / "dist-packages"
    out = run_python(
        """
        import importlib.util
        import ZembrakCameraAPI
        from ZembrakCameraAPI import ErrorType, GenICam, Image, PixelFormat, ZembrakException
        import ZembrakCameraAPI._native as native
        print(ZembrakCameraAPI.__version__)
        print(ZembrakCameraAPI.__file__)
        print(native.__file__)
        with open("/proc/self/maps") as maps:
            libs = {line.split()[-1] for line in maps if "libZembrakCameraAPI" in line}
        print(";".join(sorted(libs)))
        assert [n for n in dir(native) if n.startswith("_test")] == []
        assert importlib.util.find_spec("ZembrakCameraAPI._test_hooks") is None
        try:
            GenICam.CameraInterface().get_integer_feature("Nope")
        except ZembrakException as e:
            assert e.error_type == ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND, e
        else:
            raise AssertionError("no exception")
        image = Image()
        image.create(3, 2, PixelFormat.Mono8, 0)
        print(image.data.shape[0])
        """,
        root=root,
    )
    got_version, init_file, native_file, libs, size = out.split("\n")[:5]
    assert got_version == version
    package = os.path.realpath(root / "ZembrakCameraAPI")
    assert os.path.realpath(init_file).startswith(package)
    assert os.path.realpath(native_file).startswith(package)
    lib = os.path.realpath(installed / "lib")
    assert libs and all(os.path.realpath(p).startswith(lib) for p in libs.split(";")), libs
    assert size == "6"
