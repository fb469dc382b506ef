"""Writes type stubs for the extension module from the signatures it reports about itself.

    generate_stubs.py OUTPUT_DIR

Imports ZembrakCameraAPI._native (the package must be importable) and writes OUTPUT_DIR/__init__.pyi
for the module and OUTPUT_DIR/GenICam.pyi for its submodule: a stub package in the place of the
extension file, so that type checkers and editors see both modules.

pybind11 puts each function's signature in the first line of its docstring (one numbered line per
overload, each followed by that overload's own text). Types it knows print with their Python names; a
parameter type registered after the method prints as its C++ name and is mapped back to the Python class
of that name; pybind11's generic names become their annotations (Tuple[...] tuple[...], buffer one of the
stub's buffer aliases below); anything else the stub cannot name becomes typing.Any. The texts of classes,
methods and properties go into the stub as its docstrings. A class without a constructor gets no __init__.
"""

import importlib
import inspect
import pathlib
import re
import sys

PACKAGE = "ZembrakCameraAPI"
NATIVE = PACKAGE + "._native"
SUBMODULE = "GenICam"

TYPING_NAMES = ("Optional", "Callable", "Union", "Iterable", "Iterator", "Sequence", "Any")
# pybind11 writes these generics with typing's capitalised names; the builtins take parameters too.
BUILTIN_GENERICS = {"Tuple": "tuple", "List": "list", "Dict": "dict"}

# pybind11 says "buffer" for every object with the buffer protocol. The stubs name such objects as the type
# checkers' own stubs do: typeshed's _typeshed buffer unions (a Buffer protocol in newer typeshed), plus
# NumPy's arrays, which older typeshed leaves out. typing_extensions.Buffer would be shorter, but
# typing_extensions before 4.6 does not have it, nor the typeshed of Debian 12's mypy (1.0.1).
READ_BUFFER = "_ReadableBuffer"
WRITTEN_BUFFER = "_WritableBuffer"
BUFFER_ALIASES = [
    "# Objects with the buffer protocol that a call only reads, and those it writes into.",
    f"{READ_BUFFER}: typing_extensions.TypeAlias = typing.Union["
    "_typeshed.ReadableBuffer, numpy.ndarray[typing.Any, typing.Any]]",
    f"{WRITTEN_BUFFER}: typing_extensions.TypeAlias = typing.Union["
    "_typeshed.WriteableBuffer, numpy.ndarray[typing.Any, typing.Any]]",
]
# The buffer parameters that a call writes into (the binding asks for a writable buffer and refuses others
# with TypeError); the signature text cannot tell them from those it only reads.
WRITTEN_BUFFERS = {("Camera.read_memory", "value")}


class TypeNames:
    """Rewrites pybind11's type texts into annotations valid inside one stub file."""

    def __init__(self, native, in_submodule):
        self.in_submodule = in_submodule
        self.native_classes = {n for n, v in vars(native).items() if isinstance(v, type)}
        self.sub_classes = {n for n, v in vars(getattr(native, SUBMODULE)).items() if isinstance(v, type)}

    def _local(self, name, in_sub):
        if in_sub:
            return name if self.in_submodule else f"{SUBMODULE}.{name}"
        return f"_native.{name}" if self.in_submodule else name

    def _cpp(self, match):
        name = match.group(0).split("::")[-1]
        if name in self.sub_classes:
            return self._local(name, True)
        if name in self.native_classes:
            return self._local(name, False)
        return "typing.Any"

    def __call__(self, text):
        text = text.strip()
        text = re.sub(r"\b[A-Za-z_]\w*(?:::[A-Za-z_]\w*)+(?:<[^<>]*>)?", self._cpp, text)
        text = re.sub(rf"\b{re.escape(NATIVE)}\.{SUBMODULE}\.(\w+)", lambda m: self._local(m.group(1), True), text)
        text = re.sub(rf"\b{re.escape(NATIVE)}\.(\w+)", lambda m: self._local(m.group(1), False), text)
        text = re.sub(r"\bnumpy\.ndarray\[(numpy\.\w+)\]", r"numpy.typing.NDArray[\1]", text)
        text = re.sub(
            r"(?<![\w.])(" + "|".join(BUILTIN_GENERICS) + r")\[", lambda m: BUILTIN_GENERICS[m.group(1)] + "[", text
        )
        text = re.sub(r"(?<![\w.])(" + "|".join(TYPING_NAMES) + r")(?![\w.])", r"typing.\1", text)
        text = re.sub(r"(?<![\w.])buffer(?![\w.])", READ_BUFFER, text)
        text = re.sub(r"(?<![\w.])(handle|capsule|function)(?![\w.])", "typing.Any", text)
        return text


def split_top_level(text):
    """Splits a parameter list at the commas outside brackets and default-value markers."""
    parts, depth, current = [], 0, []
    for ch in text:
        if ch in "[(<{":
            depth += 1
        elif ch in "])>}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append("".join(current))
            current = []
        else:
            current.append(ch)
    if "".join(current).strip():
        parts.append("".join(current))
    return [p.strip() for p in parts]


def parameters(text, names, is_method, where):
    out = []
    for index, part in enumerate(split_top_level(text)):
        if part in ("*", "/") or part.startswith("*"):
            out.append(part)
            continue
        name, _, rest = part.partition(":")
        annotation, has_default, _ = rest.partition("=")
        name = name.strip()
        if is_method and index == 0:
            out.append(name)
            continue
        annotation = names(annotation) if annotation.strip() else ""
        if (where, name) in WRITTEN_BUFFERS:
            annotation = annotation.replace(READ_BUFFER, WRITTEN_BUFFER)
        entry = f"{name}: {annotation}" if annotation else name
        out.append(entry + (" = ..." if has_default else ""))
    return ", ".join(out)


SIGNATURE = re.compile(r"^(?:\d+\.\s+)?(?P<name>\w*)\((?P<params>.*)\)\s*->\s*(?P<ret>.+)$")


def signatures(doc, name):
    """The (parameters, return type, text) of each signature a pybind11 docstring states.

    A single signature may carry another name than the attribute's: pybind11 documents an enumeration's
    __str__ by the name getter it wraps, and property getters by none.
    """
    if not doc:
        return []
    lines = doc.splitlines()
    if lines[0].strip() == f"{name}(*args, **kwargs)" and lines[1:2] == ["Overloaded function."]:
        found = []
        for line in lines[2:]:
            m = SIGNATURE.match(line)
            if m and m.group("name") == name and line.startswith(f"{len(found) + 1}. "):
                found.append((m.group("params"), m.group("ret"), []))
            elif found:
                found[-1][2].append(line)
        return [(params, ret, "\n".join(text).strip()) for params, ret, text in found]
    m = SIGNATURE.match(lines[0].strip())
    if not m:
        return []
    return [(m.group("params"), m.group("ret"), "\n".join(lines[1:]).strip())]


def docstring(indent, text):
    """A docstring statement for the stub, continuation lines indented like the first."""
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines = text.splitlines()
    body = "\n".join([lines[0]] + [f"{indent}{line}" if line else "" for line in lines[1:]])
    if len(lines) > 1:
        body += "\n" + indent
    elif body.endswith('"'):
        body = body[:-1] + '\\"'
    return f'{indent}"""{body}"""'


def emit_function(out, indent, name, func, names, is_method, decorator=None, owner=None):
    found = signatures(getattr(func, "__doc__", None), name)
    if not found:
        if name == "__init__":
            # The class makes no instances: pybind11 leaves it the base object's slot, which refuses every
            # call. A stub __init__ would tell the type checker that some call is allowed.
            return
        found = [(None, None, "")]
    overloaded = len(found) > 1
    for params_text, ret, text in found:
        if overloaded:
            out.append(f"{indent}@typing.overload")
        if decorator:
            out.append(f"{indent}@{decorator}")
        if params_text is not None:
            params = parameters(params_text, names, is_method, f"{owner}.{name}" if owner else name)
            returns = "None" if name == "__init__" else names(ret)
        else:
            params = "*args: typing.Any, **kwargs: typing.Any"
            params = "self, " + params if is_method else params
            returns = "None" if name == "__init__" else "typing.Any"
        if text:
            out.append(f"{indent}def {name}({params}) -> {returns}:")
            out.append(docstring(indent + "    ", text))
        else:
            out.append(f"{indent}def {name}({params}) -> {returns}: ...")


def emit_property(out, attr, value, names):
    getter = signatures(value.fget.__doc__ if value.fget else None, attr)
    returns = names(getter[0][1]) if getter else "typing.Any"
    # A property made from a bound function in Python (an enumeration's name) shows that function's text,
    # signature first.
    text = (value.__doc__ or "").strip()
    if signatures(text, attr):
        text = signatures(text, attr)[0][2]
    out.append("    @property")
    if text:
        out.append(f"    def {attr}(self) -> {returns}:")
        out.append(docstring("        ", text))
    else:
        out.append(f"    def {attr}(self) -> {returns}: ...")
    if value.fset is None:
        return
    # The setter may take more than the getter gives (any buffer for a NumPy view, any sequence of
    # integers for a list).
    setter = signatures(value.fset.__doc__, attr)
    takes = returns
    if setter:
        arguments = split_top_level(setter[0][0])
        if len(arguments) == 2 and ":" in arguments[1]:
            takes = names(arguments[1].partition(":")[2].partition("=")[0])
    out.append(f"    @{attr}.setter")
    out.append(f"    def {attr}(self, value: {takes}) -> None: ...")


def class_text(cls):
    """The class's own text: pybind11 appends an enumeration's member list, which the stub lists itself."""
    doc = cls.__doc__ or ""
    if "__members__" in vars(cls):
        doc = doc.partition("Members:")[0]
    return doc.strip()


def emit_class(out, cls, names):
    bases = [b for b in cls.__bases__ if b.__module__ != "pybind11_builtins" and b is not object]
    base_text = ", ".join(names(f"{b.__module__}.{b.__qualname__}") for b in bases)
    out.append(f"class {cls.__name__}({base_text}):" if base_text else f"class {cls.__name__}:")
    body = []
    if class_text(cls):
        body.append(docstring("    ", class_text(cls)))
    for attr, value in vars(cls).items():
        if attr in ("__doc__", "__module__", "__dict__", "__weakref__") or attr.startswith(f"_{cls.__name__}__"):
            continue
        if isinstance(value, cls):
            body.append(f"    {attr}: typing.ClassVar[{cls.__name__}]")
        elif attr == "__members__":
            body.append(f"    __members__: typing.ClassVar[dict[str, {cls.__name__}]]")
        elif isinstance(value, property):
            emit_property(body, attr, value, names)
        elif isinstance(value, staticmethod):
            emit_function(body, "    ", attr, value.__func__, names, False, "staticmethod", cls.__name__)
        elif callable(value):
            emit_function(body, "    ", attr, value, names, True, owner=cls.__name__)
    out.extend(body or ["    ..."])
    out.append("")


def render(module, names, header):
    body = []
    classes = [v for v in vars(module).values() if isinstance(v, type) and v.__module__ == module.__name__]
    # Bases first, so the stub reads in the order a reader expects.
    ordered = []
    for cls in classes:
        for c in reversed(cls.__mro__):
            if c in classes and c not in ordered:
                ordered.append(c)
    for cls in ordered:
        emit_class(body, cls, names)
    for name, value in vars(module).items():
        if not name.startswith("__") and inspect.isbuiltin(value):
            emit_function(body, "", name, value, names, False)
    buffers = any(alias in line for line in body for alias in (READ_BUFFER, WRITTEN_BUFFER))
    out = [header] + (["import _typeshed"] if buffers else []) + ["import typing", ""]
    out += ["import numpy", "import numpy.typing", "import typing_extensions", ""]
    if names.in_submodule:
        out += [f"from {PACKAGE} import _native", ""]
    else:
        out += [f"from . import {SUBMODULE} as {SUBMODULE}", ""]
    if buffers:
        out += BUFFER_ALIASES + [""]
    return "\n".join(out + body).rstrip() + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    target = pathlib.Path(sys.argv[1])
    native = importlib.import_module(NATIVE)
    header = f'"""Type stubs of {NATIVE}, generated from its signatures at build time."""\n'
    target.mkdir(parents=True, exist_ok=True)
    (target / "__init__.pyi").write_text(render(native, TypeNames(native, False), header))
    sub = getattr(native, SUBMODULE)
    (target / f"{SUBMODULE}.pyi").write_text(render(sub, TypeNames(native, True), header))


if __name__ == "__main__":
    main()
