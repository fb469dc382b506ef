"""Every public class, method and property of the package says in its own words what it does.

pybind11 writes a signature line in front of every bound function's text; these tests look past it, at
the text the module gives, and at what help() shows of it."""

import pydoc
import re

import pytest

import ZembrakCameraAPI
from ZembrakCameraAPI import GenICam

SIGNATURE = re.compile(r"^(\d+\.\s+)?\w*\(.*\)(\s*->\s*.+)?$")


def own_text(doc):
    """A docstring without the signature lines pybind11 writes in front of it."""
    lines = [
        line
        for line in (doc or "").splitlines()
        if not SIGNATURE.match(line.strip()) and line.strip() != "Overloaded function."
    ]
    return "\n".join(lines).strip()


def texts(name, doc):
    """The text of each overload (pybind11 numbers them "1. name(...)"), or the one text."""
    parts = re.split(rf"^\d+\. {re.escape(name)}\(.*$", doc or "", flags=re.M)
    return [own_text(part) for part in parts[1:]] if len(parts) > 1 else [own_text(doc)]


def says_something(text):
    return len(text.split()) >= 4 and len(text) >= 20


def is_enumeration(cls):
    return "__members__" in vars(cls)


def public_classes():
    """Every class the package and its GenICam submodule hand out."""
    found = {}
    for module in (ZembrakCameraAPI, GenICam):
        for name in dir(module):
            value = getattr(module, name)
            if not name.startswith("_") and isinstance(value, type):
                found[f"{value.__module__}.{value.__qualname__}"] = value
    return [found[key] for key in sorted(found)]


def class_text(cls):
    # pybind11 appends an enumeration's member list to the type's own text.
    return (cls.__doc__ or "").partition("Members:")[0].strip() if is_enumeration(cls) else cls.__doc__ or ""


def public_members(cls):
    """(name, text per overload) of what the class itself defines: public names, and the constructor
    (pybind11 gives every enumeration the same generic one, which is left out)."""
    for name, value in vars(cls).items():
        if isinstance(value, cls):
            continue
        if name.startswith("_") and not (name == "__init__" and not is_enumeration(cls)):
            continue
        if isinstance(value, property):
            yield name, [own_text(value.__doc__)]
        elif isinstance(value, (staticmethod, classmethod)):
            yield name, texts(name, value.__func__.__doc__)
        elif callable(value):
            yield name, texts(name, value.__doc__)


def test_the_walk_reaches_every_kind_of_member():
    classes = public_classes()
    names = {cls.__name__ for cls in classes}
    assert {"Camera", "DeviceManager", "Image", "Error", "ErrorType", "ZembrakException"} <= names
    assert {"CameraInterface", "FeatureHandle", "IInteger", "IEnumeration", "Visibility"} <= names
    assert len(classes) == 58
    members = {(cls.__name__, name) for cls in classes for name, _ in public_members(cls)}
    # Methods, overloads, properties of both kinds, static methods and constructors.
    assert {("Camera", "connect"), ("Image", "data"), ("Statistics", "frame_rate"), ("ErrorType", "name"),
            ("PixelFormatUtil", "get_bits_per_pixel"), ("IInteger", "__init__"), ("FeatureHandle", "is_valid")} <= members
    assert sum(len(found) for cls in classes for _, found in public_members(cls)) > 350


@pytest.mark.parametrize("cls", public_classes(), ids=lambda c: f"{c.__module__}.{c.__qualname__}")
def test_class_and_members_have_texts_of_their_own(cls):
    assert says_something(class_text(cls)), f"{cls.__name__} has no text of its own"
    missing = [
        f"{cls.__name__}.{name}" + (f" (overload {index + 1})" if len(found) > 1 else "")
        for name, found in public_members(cls)
        for index, text in enumerate(found)
        if not says_something(text)
    ]
    assert not missing


@pytest.mark.parametrize("module", [ZembrakCameraAPI, ZembrakCameraAPI._native, GenICam])
def test_module_functions_have_texts(module):
    functions = {
        name: value
        for name, value in vars(module).items()
        if not name.startswith("_") and callable(value) and not isinstance(value, type)
    }
    assert [name for name, value in functions.items() if not says_something(own_text(value.__doc__))] == []


def shown_lines(cls):
    # pydoc's plain text puts " |  " in front of everything below the class line.
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    return [line.strip().lstrip("|").strip() for line in text.splitlines()]


@pytest.mark.parametrize(
    "cls",
    [ZembrakCameraAPI.Camera, ZembrakCameraAPI.Image, ZembrakCameraAPI.DeviceManager, GenICam.CameraInterface,
     GenICam.IEnumeration],
    ids=lambda c: c.__name__,
)
def test_help_shows_every_text(cls):
    shown = set(shown_lines(cls))
    expected = [(cls.__name__, class_text(cls).splitlines()[0])]
    for name, found in public_members(cls):
        expected += [(name, text.splitlines()[0]) for text in found]
    assert [(name, line) for name, line in expected if line not in shown] == []


def test_help_of_camera_tells_the_register_byte_order():
    flowing = " ".join(" ".join(shown_lines(ZembrakCameraAPI.Camera)).split())
    for said in ("a register holding 40000 (0x00009C40) reads 0x409C0000", "socket.ntohl(value)",
                 "written with 33333 (0x00008235) therefore holds 0x35820000", "write socket.htonl(33333)"):
        assert said in flowing
