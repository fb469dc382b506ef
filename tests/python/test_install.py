import os
import pathlib
import shutil
import subprocess

import pytest


@pytest.fixture(scope="module")
def build_dir(package_root):
    build = package_root.parent
    if not (build / "CMakeCache.txt").exists():
        pytest.skip("the package under test is not a CMake build tree")
    return build


def test_installed_tree_imports_from_its_own_prefix(build_dir, tmp_path, run_python):
    cmake = shutil.which("cmake")
    assert cmake, "cmake is needed to install the build tree"
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", str(build_dir), "--prefix", str(prefix)], check=True,
                   capture_output=True, text=True, timeout=300)
    package = prefix / "ZembrakCameraAPI"
    names = sorted(p.name for p in package.iterdir())
    assert "__init__.py" in names and "Exception.py" in names
    assert any(n.startswith("_native") and n.endswith(".so") for n in names), names
    assert any(n.startswith("libZembrakCameraAPI.so") for n in names), names

    # Copy the prefix elsewhere: an installed tree must not lean on absolute paths of the build.
    moved = tmp_path / "moved"
    shutil.copytree(prefix, moved, symlinks=True)
    shutil.rmtree(prefix)

    out = run_python(
        """
        import ZembrakCameraAPI
        from ZembrakCameraAPI import ZembrakException, ErrorType
        import ZembrakCameraAPI._native as native
        print(ZembrakCameraAPI.__file__)
        print(native.__file__)
        with open("/proc/self/maps") as maps:
            libs = {line.split()[-1] for line in maps if "libZembrakCameraAPI" in line}
        print(";".join(sorted(libs)))
        try:
            native._test_raise(13, "installed")
        except ZembrakException as e:
            assert str(e) == "installed" and e.error_type == ErrorType.ZBK_ERROR_FAILED_TO_ACCESS_REGISTER
        print(len(ErrorType.__members__))
        """,
        root=moved,
        cwd=tmp_path,
    )
    init_file, native_file, libs, count = out.split("\n")[:4]
    root = os.path.realpath(moved / "ZembrakCameraAPI")
    assert os.path.realpath(init_file).startswith(root)
    assert os.path.realpath(native_file).startswith(root)
    assert libs and all(os.path.realpath(lib).startswith(root) for lib in libs.split(";")), libs
    assert count == "81"
