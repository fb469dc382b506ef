"""The type information the package ships: py.typed and the stubs of _native written at build time."""

import ast
import builtins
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
            assert attr in members, f"{name}.{attr} is missing from {stub}"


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
    known = set(dir(builtins)) | {"typing", "numpy", other} | set(classes_of(tree))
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
