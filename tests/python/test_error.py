import sys

import pytest

import ZembrakCameraAPI._native as native
import ZembrakCameraAPI._test_hooks as hooks
from ZembrakCameraAPI import Error, ErrorType, ZembrakException


@pytest.mark.parametrize(
    "code, text",
    [
        (ErrorType.ZBK_OK, "OK"),
        (ErrorType.ZBK_ERROR_UNDEFINED, "Undefined error"),
        (ErrorType.ZBK_ERROR_TIMEOUT, "Timeout"),
        (ErrorType.ZBK_ERROR_IDLE_STATE, "Unknown Error."),
        (ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND, "Feature is not found."),
        (ErrorType.ZBK_ERROR_GVCP_NOT_IMPLEMENTED, "Command is not supported by the device."),
        (ErrorType.ZBK_ERROR_GVCP_STATUS_ERROR, "Generic GVCP error. "),
        (ErrorType(0x2000800F), "Unknown Error."),
        (ErrorType(12345), "Unknown Error."),
    ],
)
def test_error_from_code(code, text):
    error = Error(code)
    assert type(error.get_type()) is int
    assert error.get_type() == int(code)
    assert error.get_description() == text


def test_default_and_copy_constructors():
    default = Error()
    assert default.get_type() == 0 and default.get_description() == "OK"
    original = Error(ErrorType.ZBK_ERROR_TIMEOUT)
    copy = Error(original)
    assert copy is not original and copy.get_type() == 2
    assert (copy == original) is False
    assert Error(ErrorType.ZBK_OK).get_type() == ErrorType.ZBK_OK


@pytest.mark.parametrize(
    "code, shown, text",
    [
        (ErrorType.ZBK_OK, "ZBK_OK (0)", "ZBK_OK: OK"),
        (ErrorType.ZBK_ERROR_TIMEOUT, "ZBK_ERROR_TIMEOUT (2)", "ZBK_ERROR_TIMEOUT: Timeout"),
        (ErrorType.ZBK_ERROR_UNDEFINED, "ZBK_ERROR_UNDEFINED (-1)", "ZBK_ERROR_UNDEFINED: Undefined error"),
        # A named code without a text of its own, and codes no member names.
        (ErrorType.ZBK_ERROR_IDLE_STATE, "ZBK_ERROR_IDLE_STATE (20)", "ZBK_ERROR_IDLE_STATE: Unknown Error."),
        (ErrorType.ZBK_ERROR_GVCP_STATUS_BUSY, "ZBK_ERROR_GVCP_STATUS_BUSY (536903687)",
         "ZBK_ERROR_GVCP_STATUS_BUSY: Device is busy"),
        (ErrorType(12345), "12345", "12345: Unknown Error."),
        (ErrorType(0x2000800F), "536903695", "536903695: Unknown Error."),
    ],
)
def test_error_shows_code_name_and_text(code, shown, text):
    error = Error(code)
    assert repr(error) == f"<Error {shown}: {error.get_description()}>"
    assert str(error) == text
    assert f"{error}" == text and f"{error!r}" == repr(error)


@pytest.mark.parametrize("bad", [2, None, "Timeout", ErrorType, native.InterfaceType.GEV])
def test_error_constructor_refuses_other_arguments(bad):
    with pytest.raises(TypeError):
        Error(bad)


def test_error_constructor_is_positional_only():
    with pytest.raises(TypeError):
        Error(type=ErrorType.ZBK_OK)


@pytest.mark.parametrize(
    "code, message, expected",
    [
        (13, "register write failed at 0x1234", "register write failed at 0x1234"),
        (0x10000001, None, "Feature is not found."),
        (0x10000002, "Feature type is not matched. Feature 'Gain' is 'IFloat' type.",
         "Feature type is not matched. Feature 'Gain' is 'IFloat' type."),
        (0x20008006, "", ""),
        (12345, None, "Unknown Error."),
        (-(2**31), "lowest code", "lowest code"),
        (1, "Ünïcødé kept", "Ünïcødé kept"),
    ],
)
def test_library_exception_arrives_as_zembrak_exception(code, message, expected):
    with pytest.raises(ZembrakException) as caught:
        hooks._test_raise(code, message)
    error = caught.value
    assert type(error) is ZembrakException
    assert str(error) == expected and error.args == (expected,)
    assert type(error.error_type) is ErrorType
    assert int(error.error_type) == code
    # A value converted from the library is a new object equal to the member, never the member itself.
    if code in [m.value for m in ErrorType.__members__.values()]:
        assert error.error_type == ErrorType(code) and error.error_type is not ErrorType(code)


def test_long_message_cut_inside_a_utf8_sequence_still_arrives():
    # Two bytes per character: the 2047-byte cut splits the 1024th character.
    with pytest.raises(ZembrakException) as caught:
        hooks._test_raise(13, "é" * 1500)
    text = str(caught.value)
    assert text == "é" * 1023 + "\ufffd"
    assert caught.value.error_type == ErrorType.ZBK_ERROR_FAILED_TO_ACCESS_REGISTER


def test_long_ascii_message_is_cut_to_2047_characters():
    with pytest.raises(ZembrakException) as caught:
        hooks._test_raise(1, "x" * 5000)
    assert str(caught.value) == "x" * 2047


def test_other_exceptions_take_pybind11_default_translation():
    with pytest.raises(IndexError, match="out of the table"):
        hooks._test_raise_out_of_range("out of the table")


def test_exception_class_is_looked_up_on_every_translation(monkeypatch):
    import ZembrakCameraAPI.Exception as exception_module

    class Replacement(Exception):
        def __init__(self, message, *, error_type=None):
            super().__init__(message)
            self.error_type = error_type

    monkeypatch.setattr(exception_module, "ZembrakException", Replacement)
    with pytest.raises(Replacement) as caught:
        hooks._test_raise(2, "swapped")
    assert caught.value.error_type == ErrorType.ZBK_ERROR_TIMEOUT
    monkeypatch.undo()
    with pytest.raises(ZembrakException):
        hooks._test_raise(2, "restored")


def test_missing_exception_module_raises_its_import_error(monkeypatch):
    monkeypatch.setitem(sys.modules, "ZembrakCameraAPI.Exception", None)
    with pytest.raises(ModuleNotFoundError):
        hooks._test_raise(13, "lost")


def test_exception_class_without_attribute_raises_attribute_error(monkeypatch):
    import ZembrakCameraAPI.Exception as exception_module

    monkeypatch.delattr(exception_module, "ZembrakException")
    with pytest.raises(AttributeError):
        hooks._test_raise(13, "lost")


def test_failing_exception_class_raises_its_own_error(monkeypatch):
    import ZembrakCameraAPI.Exception as exception_module

    def refuse(message, *, error_type=None):
        raise ValueError("constructor refused")

    monkeypatch.setattr(exception_module, "ZembrakException", refuse)
    with pytest.raises(ValueError, match="constructor refused"):
        hooks._test_raise(13, "lost")
