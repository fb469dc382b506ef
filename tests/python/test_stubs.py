"""The type information the package ships: py.typed and the stubs of _native written at build time."""

import ast
import builtins
import inspect
import pathlib

import pytest

import ZembrakCameraAPI
import ZembrakCameraAPI._native as native

STUB_MODULES = [("__init__.pyi", native, "GenICam"), ("GenICam.pyi", native.GenICam, "_native")]


def package_dir():
    return pathlib.Path(ZembrakCameraAPI.__file__).parent


def parsed(stub):
    path = package_dir() / "_native" / stub
    assert path.is_file(), f"{path} was not generated"
    return ast.parse(path.read_text(), filename=str(path))


def classes_of(tree):
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def members_of(class_node):
    names = {}
    for node in class_node.body:
        if isinstance(node, ast.FunctionDef):
            names.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.AnnAssign):
            names.setdefault(node.target.id, []).append(node)
    return names


def test_package_is_marked_typed():
    assert (package_dir() / "py.typed").is_file()


@pytest.mark.parametrize("stub, module, other", STUB_MODULES)
def test_every_public_class_and_member_has_a_stub(stub, module, other):
    classes = classes_of(parsed(stub))
    public = {n: v for n, v in vars(module).items() if isinstance(v, type) and v.__module__ == module.__name__}
    assert set(public) == set(classes), set(public) ^ set(classes)
    for name, cls in public.items():
        members = members_of(classes[name])
        for attr in vars(cls):
            if attr.startswith("__") and attr not in ("__init__", "__int__", "__index__", "__eq__"):
                continue
            if attr.startswith(f"_{name}__"):
                continue
            if attr == "__init__" and not makes_instances(cls):
                # No stub constructor: one would tell the type checker that some call works.
                assert attr not in members, f"{name} makes no instances but has an __init__ in {stub}"
                continue
            assert attr in members, f"{name}.{attr} is missing from {stub}"


def makes_instances(cls):
    """Whether the binding gave the class a constructor (pybind11 leaves the others the base object's slot,
    which refuses every call)."""
    try:
        cls()
    except TypeError as e:
        if "No constructor defined" in str(e):
            return False
    return True


def test_signatures_carry_types_overloads_and_tuples():
    classes = classes_of(parsed("__init__.pyi"))
    connect = members_of(classes["Camera"])["connect"]
    assert len(connect) == 2
    assert all(any(ast.unparse(d) == "typing.overload" for d in f.decorator_list) for f in connect)
    assert ast.unparse(connect[0].args.args[1].annotation) == "Handle"
    assert ast.unparse(connect[0].returns) == "Error"
    assert ast.unparse(connect[1].args.args[2].annotation) == "str"
    get_image = members_of(classes["Camera"])["get_image"][0]
    assert ast.unparse(get_image.args.args[1].annotation) == "Image"
    # The one parameter pybind11 prints by its C++ name (registered later) maps back to the class.
    apply = members_of(classes["ThermalUtil"])["apply_color_map"][0]
    assert any(ast.unparse(d) == "staticmethod" for d in apply.decorator_list)
    assert ast.unparse(apply.args.args[0].annotation) == "Image"
    assert ast.unparse(members_of(classes["ErrorType"])["ZBK_OK"][0].annotation) == "typing.ClassVar[ErrorType]"
    genicam = classes_of(parsed("GenICam.pyi"))
    assert [b.id for b in genicam["IInteger"].bases] == ["ITypeBase"]
    get_value = members_of(genicam["IInteger"])["get_value"][0]
    assert ast.unparse(get_value.returns) == "int"


@pytest.mark.parametrize("stub, module, other", STUB_MODULES)
def test_every_annotation_names_something_the_stub_knows(stub, module, other):
    tree = parsed(stub)
    imported = set()
    for node in tree.body:
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            imported |= {(alias.asname or alias.name).split(".")[0] for alias in node.names}
    assert other in imported
    aliases = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    known = set(dir(builtins)) | imported | set(classes_of(tree)) | aliases
    roots = []

    def root(node):
        while isinstance(node, (ast.Attribute, ast.Subscript)):
            node = node.value
        return node

    for node in ast.walk(tree):
        annotations = []
        if isinstance(node, ast.FunctionDef):
            annotations += [a.annotation for a in node.args.args + node.args.kwonlyargs if a.annotation]
            annotations.append(node.returns)
        elif isinstance(node, ast.AnnAssign):
            annotations.append(node.annotation)
        for annotation in filter(None, annotations):
            for part in ast.walk(annotation):
                if isinstance(part, (ast.Name, ast.Attribute)):
                    r = root(part)
                    if isinstance(r, ast.Name):
                        roots.append(r.id)
    unknown = sorted(set(roots) - known)
    assert roots and not unknown, unknown


def annotations_of(tree):
    """(where, parameter or "return", annotation text) for every annotation of every function."""
    found = []
    for cls in [n for n in tree.body if isinstance(n, ast.ClassDef)]:
        for node in cls.body:
            if isinstance(node, ast.FunctionDef):
                where = f"{cls.name}.{node.name}"
                for arg in node.args.args + node.args.kwonlyargs:
                    if arg.annotation is not None:
                        found.append((where, arg.arg, ast.unparse(arg.annotation)))
                if not any(ast.unparse(d).endswith(".setter") for d in node.decorator_list):
                    found.append((where, "return", ast.unparse(node.returns)))
    return found


# Parameters that take any object at all, where `object` is the precise type.
ANY_OBJECT = {("Camera.set_image_callback", "param"), ("Camera.set_device_event_callback", "param")}


@pytest.mark.parametrize("stub, module, other", STUB_MODULES)
def test_no_bare_container_or_object_where_the_binding_knows_more(stub, module, other):
    vague = [
        (where, name, text)
        for where, name, text in annotations_of(parsed(stub))
        if text in ("object", "tuple", "list", "dict", "typing.Any", "numpy.ndarray")
        and (where, name) not in ANY_OBJECT
        and not (where.rpartition(".")[2] in ("__eq__", "__ne__") and name == "other")
    ]
    assert vague == []


@pytest.mark.parametrize(
    "stub, where, name, expected",
    [
        ("__init__.pyi", "Camera.read_register", "return", "tuple[Error, int]"),
        ("__init__.pyi", "Camera.get_buffer_mode", "return", "tuple[Error, BufferMode, int]"),
        ("__init__.pyi", "DeviceManager.get_number_of_cameras", "return", "tuple[Error, int]"),
        ("__init__.pyi", "Camera.get_xml", "return", "typing.Optional[str]"),
        ("__init__.pyi", "Camera.set_image_callback", "callback",
         "typing.Optional[typing.Callable[[Image, object], object]]"),
        ("__init__.pyi", "Camera.set_device_event_callback", "callback",
         "typing.Optional[typing.Callable[[SeverityLevel, DeviceEvent, typing.Optional[str], object], object]]"),
        ("__init__.pyi", "Camera.read_memory", "value", "_WritableBuffer"),
        ("__init__.pyi", "Camera.write_memory", "value", "_ReadableBuffer"),
        ("__init__.pyi", "Handle.get_descriptor", "return", "typing.Optional[bytes]"),
        ("__init__.pyi", "Image.data", "return", "numpy.typing.NDArray[numpy.uint8]"),
        ("__init__.pyi", "Image.data", "value", "_ReadableBuffer"),
        ("__init__.pyi", "Image.pixel_format", "return", "PixelFormat"),
        ("__init__.pyi", "Image.copy", "data", "_ReadableBuffer"),
        ("__init__.pyi", "Statistics.status_queue", "value", "_ReadableBuffer"),
        ("__init__.pyi", "GEVCameraInfo.current_IP", "return", "list[int]"),
        ("__init__.pyi", "GEVCameraInfo.current_IP", "value", "typing.Sequence[int]"),
        ("__init__.pyi", "ErrorType.__str__", "return", "str"),
        ("GenICam.pyi", "CameraInterface.__init__", "camera", "_native.Camera"),
        ("GenICam.pyi", "CameraInterface.get_feature_type", "return", "typing.Optional[str]"),
        ("GenICam.pyi", "ITypeBase.get_display_name", "return", "typing.Optional[str]"),
        ("GenICam.pyi", "IString.get_value", "return", "typing.Optional[bytes]"),
        ("GenICam.pyi", "IEnumeration.get_symbolic_value", "return", "typing.Optional[str]"),
    ],
)
def test_signatures_carry_the_types_the_binding_knows(stub, where, name, expected):
    found = {text for w, n, text in annotations_of(parsed(stub)) if (w, n) == (where, name)}
    assert found == {expected}


def give_read_only_buffer(where, name):
    """Hands a read-only buffer (bytes) to one buffer parameter of the module."""
    image = native.Image()
    image.create(4, 1, native.PixelFormat.Mono8)
    data = bytes(4)
    calls = {
        ("Camera.read_memory", "value"): lambda: native.Camera().read_memory(0, data),
        ("Camera.write_memory", "value"): lambda: native.Camera().write_memory(0, data),
        ("Camera.update_firmware", "data"): lambda: native.Camera().update_firmware(data),
        ("Image.copy", "data"): lambda: image.copy(data, 4, 1, native.PixelFormat.Mono8),
        ("Image.copy_buffer", "data"): lambda: image.copy_buffer(data),
        ("Image.data", "value"): lambda: setattr(image, "data", data),
        ("Image.chunk_data", "value"): lambda: setattr(image, "chunk_data", bytes(len(image.chunk_data))),
        ("Statistics.status_queue", "value"): lambda: setattr(
            native.Statistics(), "status_queue", bytes(len(native.Statistics().status_queue))),
    }
    assert (where, name) in calls, f"{where}({name}) takes a buffer: say here how to call it"
    calls[(where, name)]()


def test_buffer_parameters_the_stubs_call_written_are_those_the_module_writes_into():
    buffers = [(where, name, text) for where, name, text in annotations_of(parsed("__init__.pyi"))
               if text in ("_ReadableBuffer", "_WritableBuffer")]
    assert len(buffers) >= 8
    for where, name, text in buffers:
        if text == "_WritableBuffer":
            with pytest.raises(TypeError, match="writable"):
                give_read_only_buffer(where, name)
        else:
            give_read_only_buffer(where, name)


def test_stubs_carry_the_module_texts():
    classes = classes_of(parsed("__init__.pyi"))
    camera = classes["Camera"]
    assert ast.get_docstring(camera) == inspect.cleandoc(native.Camera.__doc__)
    read_register = members_of(camera)["read_register"][0]
    assert "socket.ntohl(value)" in ast.get_docstring(read_register)
    # Each overload keeps its own text.
    connect = [ast.get_docstring(f) for f in members_of(camera)["connect"]]
    assert connect[0].startswith("Connects to the camera") and connect[1].startswith("Connects to an HXS or JWD")
    data = members_of(classes["Image"])["data"][0]
    assert ast.get_docstring(data) == inspect.cleandoc(native.Image.data.__doc__)
    # An enumeration's text without the member list pybind11 appends; the members are stub attributes.
    assert "Members:" not in ast.get_docstring(classes["ErrorType"])
    genicam = classes_of(parsed("GenICam.pyi"))
    assert ast.get_docstring(genicam["CameraInterface"]).startswith("The GenICam node map")
