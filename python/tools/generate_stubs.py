"""Writes type stubs for the extension module from the signatures it reports about itself.

    generate_stubs.py OUTPUT_DIR

Imports ZembrakCameraAPI._native (the package must be importable) and writes OUTPUT_DIR/__init__.pyi
for the module and OUTPUT_DIR/GenICam.pyi for its submodule: a stub package in the place of the
extension file, so that type checkers and editors see both modules.

pybind11 puts each function's signature in the first line of its docstring (one numbered line per
overload). Types it knows print with their Python names; a parameter type registered after the method
prints as its C++ name and is mapped back to the Python class of that name; anything else the stub
cannot name becomes typing.Any.
"""

import importlib
import inspect
import pathlib
import re
import sys

PACKAGE = "ZembrakCameraAPI"
NATIVE = PACKAGE + "._native"
SUBMODULE = "GenICam"

TYPING_NAMES = ("Tuple", "List", "Dict", "Optional", "Callable", "Union", "Iterable", "Iterator", "Sequence")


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
        text = re.sub(r"\b(" + "|".join(TYPING_NAMES) + r")\b(?!\.)", r"typing.\1", text)
        text = re.sub(r"(?<![\w.])(buffer|handle|capsule|function)(?![\w.])", "typing.Any", text)
        text = re.sub(r"(?<![\w.])tuple(?![\w.\[])", "tuple", text)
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


def parameters(text, names, is_method):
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
        entry = f"{name}: {names(annotation)}" if annotation.strip() else name
        out.append(entry + (" = ..." if has_default else ""))
    return ", ".join(out)


SIGNATURE = re.compile(r"^(?:\d+\.\s+)?(?P<name>\w*)\((?P<params>.*)\)\s*->\s*(?P<ret>.+)$")


def signatures(doc, name):
    """The (parameters, return type) pairs a pybind11 docstring states, and the text after them."""
    if not doc:
        return [], ""
    lines = doc.splitlines()
    found, rest = [], []
    overloaded = False
    for line in lines:
        stripped = line.strip()
        m = SIGNATURE.match(stripped)
        if m and m.group("name") in (name, "") and (overloaded or not found):
            found.append((m.group("params"), m.group("ret")))
        elif stripped in ("Overloaded function.", f"{name}(*args, **kwargs)"):
            overloaded = True
        elif not found and not overloaded:
            return [], ""
        elif found and not overloaded:
            rest.append(line)
    return found, "\n".join(rest).strip()


def emit_function(out, indent, name, func, names, is_method, decorator=None):
    found, text = signatures(getattr(func, "__doc__", None), name)
    if not found:
        params = "self, *args, **kwargs" if is_method else "*args, **kwargs"
        found = [(None, None)]
    overloaded = len(found) > 1
    for params_text, ret in found:
        if overloaded:
            out.append(f"{indent}@typing.overload")
        if decorator:
            out.append(f"{indent}@{decorator}")
        if params_text is not None:
            params = parameters(params_text, names, is_method)
            returns = "None" if name == "__init__" else names(ret)
        else:
            returns = "None" if name == "__init__" else "typing.Any"
        body = " ..."
        if text and not overloaded:
            body = "\n" + indent + '    """' + text.replace('"""', "'''") + '"""'
        out.append(f"{indent}def {name}({params}) -> {returns}:{body}")


def emit_class(out, cls, names):
    bases = [b for b in cls.__bases__ if b.__module__ != "pybind11_builtins" and b is not object]
    base_text = ", ".join(names(f"{b.__module__}.{b.__qualname__}") for b in bases)
    out.append(f"class {cls.__name__}({base_text}):" if base_text else f"class {cls.__name__}:")
    doc = cls.__doc__
    body = []
    # pybind11's own class texts (constructor signatures, enumeration member lists) say nothing the
    # stub does not.
    if doc and not doc.startswith(cls.__name__ + "(") and not doc.startswith("Members:"):
        body.append('    """' + doc.strip().replace('"""', "'''") + '"""')
    for attr, value in vars(cls).items():
        if attr in ("__doc__", "__module__", "__dict__", "__weakref__") or attr.startswith(f"_{cls.__name__}__"):
            continue
        if isinstance(value, cls):
            body.append(f"    {attr}: typing.ClassVar[{cls.__name__}]")
        elif isinstance(value, property):
            found, _ = signatures(value.fget.__doc__ if value.fget else None, "")
            if not found:
                found, _ = signatures(value.fget.__doc__ if value.fget else None, attr)
            returns = names(found[0][1]) if found else "typing.Any"
            if attr == "__members__":
                body.append(f"    __members__: typing.ClassVar[typing.Dict[str, {cls.__name__}]]")
                continue
            body.append("    @property")
            body.append(f"    def {attr}(self) -> {returns}: ...")
            if value.fset is not None:
                body.append(f"    @{attr}.setter")
                body.append(f"    def {attr}(self, value: {returns}) -> None: ...")
        elif isinstance(value, staticmethod):
            emit_function(body, "    ", attr, value.__func__, names, False, "staticmethod")
        elif callable(value):
            emit_function(body, "    ", attr, value, names, True)
    out.extend(body or ["    ..."])
    out.append("")


def render(module, names, header):
    out = [header, "import typing", "", "import numpy", "import numpy.typing", ""]
    if names.in_submodule:
        out += [f"from {PACKAGE} import _native", ""]
    else:
        out += [f"from . import {SUBMODULE} as {SUBMODULE}", ""]
    classes = [v for v in vars(module).values() if isinstance(v, type) and v.__module__ == module.__name__]
    # Bases first, so the stub reads in the order a reader expects.
    ordered = []
    for cls in classes:
        for c in reversed(cls.__mro__):
            if c in classes and c not in ordered:
                ordered.append(c)
    for cls in ordered:
        emit_class(out, cls, names)
    for name, value in vars(module).items():
        if not name.startswith("__") and inspect.isbuiltin(value):
            emit_function(out, "", name, value, names, False)
    return "\n".join(out).rstrip() + "\n"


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
