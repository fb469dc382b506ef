import importlib
import importlib.util
import pathlib
import pickle
import re
import sys

import pytest

import ZembrakCameraAPI
from ZembrakCameraAPI import ZembrakException
import ZembrakCameraAPI._native as native
import ZembrakCameraAPI._test_hooks as hooks


def test_star_import_exports_all_and_keeps_builtin_exception():
    namespace = {}
    exec("from ZembrakCameraAPI import *", namespace)
    assert "Exception" not in ZembrakCameraAPI.__all__
    exec("x = Exception", namespace)
    assert namespace["x"] is Exception
    for name in ZembrakCameraAPI.__all__:
        assert namespace[name] is getattr(ZembrakCameraAPI, name)


def test_every_public_native_name_is_exported_by_the_package():
    public = {name for name in dir(native) if not name.startswith("_")}
    assert public <= set(ZembrakCameraAPI.__all__)
    for name in public:
        assert getattr(ZembrakCameraAPI, name) is getattr(native, name)


def test_reimport_after_removal_returns_the_same_module():
    first = sys.modules.pop("ZembrakCameraAPI._native")
    try:
        again = importlib.import_module("ZembrakCameraAPI._native")
        assert again is first
        assert again.ErrorType is first.ErrorType
    finally:
        sys.modules["ZembrakCameraAPI._native"] = first
    assert importlib.reload(native) is native


def test_genicam_submodule_is_registered_under_its_full_name():
    assert sys.modules["ZembrakCameraAPI._native.GenICam"] is native.GenICam
    assert native.GenICam.__file__ == native.__file__
    assert native.GenICam.__name__ == "ZembrakCameraAPI._native.GenICam"
    assert importlib.import_module("ZembrakCameraAPI._native.GenICam") is native.GenICam
    assert native.GenICam.__doc__ is None


def test_exception_module_loads_without_the_extension(package_root):
    path = package_root / "ZembrakCameraAPI" / "Exception.py"
    spec = importlib.util.spec_from_file_location("standalone_zbk_exception", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    assert module.__all__ == ["ZembrakException"]
    error = module.ZembrakException("no camera code loaded", error_type=7)
    assert str(error) == "no camera code loaded" and error.error_type == 7


def test_zembrak_exception_text_keyword_and_pickling():
    plain = ZembrakException("plain")
    assert plain.error_type is None and plain.args == ("plain",) and str(plain) == "plain"
    with pytest.raises(TypeError):
        ZembrakException("positional code", 5)

    coded = ZembrakException("feature missing", error_type=native.ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND)
    assert isinstance(coded, Exception)
    restored = pickle.loads(pickle.dumps(coded))
    assert type(restored) is ZembrakException
    assert str(restored) == "feature missing"
    assert restored.error_type == native.ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND
    assert type(restored.error_type) is native.ErrorType
    assert "feature missing" in repr(coded) and "ZBK_ERROR_FEATURE_NOT_FOUND" in repr(coded)


def test_module_has_no_functions_of_its_own():
    callables = [n for n in dir(native) if callable(getattr(native, n)) and not isinstance(getattr(native, n), type)]
    assert callables == []


def test_test_hooks_live_in_a_module_of_their_own():
    assert [n for n in dir(native) if n.startswith("_test")] == []
    assert hooks.__name__ == "ZembrakCameraAPI._test_hooks"
    assert pathlib.Path(hooks.__file__).parent == pathlib.Path(native.__file__).parent


def test_version_is_the_projects(package_root):
    cache = package_root.parent / "CMakeCache.txt"
    if not cache.exists():
        pytest.skip("the package under test is not a CMake build tree")
    version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache.read_text(), re.M).group(1)
    assert ZembrakCameraAPI.__version__ == version
    assert re.fullmatch(r"\d+\.\d+\.\d+", ZembrakCameraAPI.__version__)
    assert "__version__" not in ZembrakCameraAPI.__all__


@pytest.mark.parametrize(
    "version, matches",
    [
        ("{v}.2 (main, Mar 13 2023, 12:18:29) [GCC 12.2.0]", True),
        ("{v}", True),
        ("{v}0.1 (main)", False),
        ("{v}1", False),
        ("2.7.18", False),
        ("", False),
    ],
)
def test_interpreter_version_check(version, matches):
    built = hooks._test_built_for_python_version()
    assert built == "%d.%d" % sys.version_info[:2]
    assert hooks._test_interpreter_version_matches(version.format(v=built)) is matches


def test_parent_without_file_gives_submodule_without_file(run_python, native_path):
    out = run_python(
        f"""
        import importlib.util
        spec = importlib.util.spec_from_file_location("ZembrakCameraAPI._native", {str(native_path)!r})
        spec.has_location = False
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        assert not hasattr(module, "__file__")
        assert not hasattr(module.GenICam, "__file__")
        print(len(module.ErrorType.__members__))
        """
    )
    assert out.split() == ["81"]


def test_failed_registration_is_an_import_error_and_is_not_cached(run_python, native_path):
    run_python(
        f"""
        import importlib.util
        import ZembrakCameraAPI._native as first

        # The C++ types are registered once per process; a copy under another name must fail
        # cleanly, every time, and leave the first module working.
        for attempt in range(2):
            spec = importlib.util.spec_from_file_location("other._native", {str(native_path)!r})
            module = importlib.util.module_from_spec(spec)
            try:
                spec.loader.exec_module(module)
            except ImportError as e:
                assert "already registered" in str(e), str(e)
            else:
                raise AssertionError("second registration succeeded")
        assert first.ErrorType.ZBK_OK == 0
        """
    )


def test_python_error_during_exec_becomes_initialization_failed(run_python, native_path):
    run_python(
        f"""
        import importlib.util
        spec = importlib.util.spec_from_file_location("ZembrakCameraAPI._native", {str(native_path)!r})
        module = importlib.util.module_from_spec(spec)
        del module.__spec__
        try:
            spec.loader.exec_module(module)
        except ImportError as e:
            assert str(e) == "initialization failed", str(e)
            assert isinstance(e.__cause__, AttributeError), repr(e.__cause__)
            assert e.__context__ is e.__cause__
        else:
            raise AssertionError("exec without a spec succeeded")
        """
    )
