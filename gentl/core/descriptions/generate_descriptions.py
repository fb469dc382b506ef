#!/usr/bin/python3
"""Builds the GenApi descriptions of the transport-layer modules from their node tables.

Each table (*.nodes) holds one node per line, split like a shell command line:
    file <name>               file name reported by the module
    symbol <C++ name>         name of the embedded text in the generated header
    attr <name> <value>       attribute of the RegisterDescription root element
    sfnc                      the text starts with the GenTL SFNC reference header comment
    <Kind> <Name> key=value   a node: Category, Integer, String, Enumeration, Command, Port,
                              IntReg, StringReg, Register
Keys: features, value, pvalue, pmax, min, max, selected, entries (Name:Value,...), commandvalue,
address, length, access, sign, endianess, port, group, tooltip, display, visibility.
Entry lists may also be read from a file, named relative to the table: a tab-separated file
(entries=@file.tsv: name, code columns, one header line) or the library's pixel-format list
(entries=@.../PixelFormat.def: its standard PFNC formats, in the list's order).

Output: one XML file per table and a C++ header that embeds every text.
"""

import os
import re
import shlex
import sys
from xml.sax.saxutils import escape, quoteattr

SCHEMA_NS = "http://www.genicam.org/GenApi/Version_1_1"
REGISTER_KINDS = {"IntReg", "StringReg", "Register"}


PIXEL_FORMAT_LINE = re.compile(r"^ZBK_PIXEL_FORMAT\(\s*(\w+)\s*,\s*(-?\w+)\s*,")


def read_pixel_formats(path):
    """The formats with a standard PFNC code, as the list writes them; the library's own codes (zero and
    those written as negative 32-bit values) are no PFNC formats and stay out."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = PIXEL_FORMAT_LINE.match(line)
            if match and int(match.group(2), 0) > 0:
                entries.append((match.group(1), match.group(2)))
    if not entries:
        sys.exit(f"{path}: no pixel formats")
    return entries


def read_entries(source, base_dir):
    if source.startswith("@") and source.endswith(".def"):
        return read_pixel_formats(os.path.join(base_dir, source[1:]))
    if source.startswith("@"):
        entries = []
        with open(os.path.join(base_dir, source[1:]), encoding="utf-8") as f:
            for line in f.read().splitlines()[1:]:
                if line.strip():
                    name, code = line.split("\t")[:2]
                    entries.append((name, code))
        return entries
    return [tuple(item.split(":", 1)) for item in source.split(",")]


def parse_table(path):
    table = {"attrs": [], "nodes": [], "sfnc": False}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = shlex.split(line, comments=True)
            if not words:
                continue
            head = words[0]
            if head in ("file", "symbol"):
                table[head] = words[1]
            elif head == "attr":
                table["attrs"].append((words[1], words[2]))
            elif head == "sfnc":
                table["sfnc"] = True
            else:
                keys = {}
                for word in words[2:]:
                    if "=" not in word:
                        sys.exit(f"{path}:{number}: expected key=value, got {word!r}")
                    key, value = word.split("=", 1)
                    keys[key] = value
                table["nodes"].append((head, words[1], keys, number))
    return table


def node_xml(kind, name, keys, port, base_dir, indent="  "):
    out = []
    attrs = f" Name={quoteattr(name)}"
    if kind not in REGISTER_KINDS and kind != "Port":
        attrs += ' NameSpace="Standard"'
    out.append(f"{indent}<{kind}{attrs}>")
    inner = indent + "  "

    def el(tag, text):
        out.append(f"{inner}<{tag}>{escape(str(text))}</{tag}>")

    if "tooltip" in keys:
        el("ToolTip", keys["tooltip"])
    el("DisplayName", keys.get("display", name))
    if "visibility" in keys:
        el("Visibility", keys["visibility"])
    if kind in ("Integer", "String", "Command") and "access" in keys:
        el("ImposedAccessMode", keys["access"])
    if kind == "Category":
        for feature in keys.get("features", "").split(","):
            if feature:
                el("pFeature", feature)
    elif kind == "Integer":
        for selected in filter(None, keys.get("selected", "").split(",")):
            el("pSelected", selected)
        el("pValue", keys["pvalue"]) if "pvalue" in keys else el("Value", keys.get("value", "0"))
        if "min" in keys:
            el("Min", keys["min"])
        if "pmax" in keys:
            el("pMax", keys["pmax"])
        elif "max" in keys:
            el("Max", keys["max"])
    elif kind == "String":
        el("pValue", keys["pvalue"]) if "pvalue" in keys else el("Value", keys.get("value", ""))
    elif kind == "Enumeration":
        for entry_name, entry_value in read_entries(keys["entries"], base_dir):
            out.append(f"{inner}<EnumEntry Name={quoteattr(entry_name)} NameSpace=\"Standard\">")
            out.append(f"{inner}  <Value>{escape(entry_value)}</Value>")
            out.append(f"{inner}</EnumEntry>")
        el("pValue", keys["pvalue"]) if "pvalue" in keys else el("Value", keys.get("value", "0"))
        for selected in filter(None, keys.get("selected", "").split(",")):
            el("pSelected", selected)
    elif kind == "Command":
        el("pValue", keys["pvalue"])
        el("CommandValue", keys.get("commandvalue", "1"))
    elif kind in REGISTER_KINDS:
        el("Address", keys["address"])
        el("Length", keys["length"])
        el("AccessMode", keys.get("access", "RO"))
        el("pPort", keys.get("port", port))
        el("Cachable", "NoCache")
        if kind == "IntReg":
            el("Sign", keys.get("sign", "Unsigned"))
            el("Endianess", keys.get("endianess", "LittleEndian"))
    elif kind != "Port":
        sys.exit(f"unknown node kind {kind}")
    out.append(f"{indent}</{kind}>")
    return out


def render(table, base_dir):
    lines = ['<?xml version="1.0" encoding="utf-8"?>']
    if table["sfnc"]:
        lines += [
            "<!--",
            "  GenTL SFNC reference description",
            "  SFNC type: GenTL",
            "  SFNC version: 1.1.1",
            "-->",
        ]
    root = ["<RegisterDescription"]
    for key, value in table["attrs"]:
        root.append(f"  {key}={quoteattr(value)}")
    root += [
        '  SchemaMajorVersion="1"',
        '  SchemaMinorVersion="1"',
        '  SchemaSubMinorVersion="0"',
        '  MajorVersion="1"',
        '  MinorVersion="1"',
        '  SubMinorVersion="1"',
        '  StandardNameSpace="None"',
        f'  xmlns="{SCHEMA_NS}"',
        '  xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"',
        f'  xsi:schemaLocation="{SCHEMA_NS} {SCHEMA_NS.replace("Version_1_1", "GenApiSchema_Version_1_1.xsd")}">',
    ]
    lines.append("\n".join(root))
    ports = [name for kind, name, _, _ in table["nodes"] if kind == "Port"]
    if len(ports) != 1:
        sys.exit(f"{table['file']}: expected one port node, found {ports}")
    groups = {}
    for kind, name, keys, _ in table["nodes"]:
        node = node_xml(kind, name, keys, ports[0], base_dir, "    " if "group" in keys else "  ")
        if "group" in keys:
            if keys["group"] not in groups:
                groups[keys["group"]] = []
                lines.append(f"  <Group Comment={quoteattr(keys['group'])}>")
                lines.append(f"  @@group:{keys['group']}@@")
            groups[keys["group"]] += node
        else:
            lines += node
    text = "\n".join(lines)
    for group, body in groups.items():
        text = text.replace(f"  @@group:{group}@@", "\n".join(body) + "\n  </Group>")
    return text + "\n</RegisterDescription>\n"


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: generate_descriptions.py <output folder> <table>...")
    out_dir = sys.argv[1]
    os.makedirs(os.path.join(out_dir, "gentl"), exist_ok=True)
    header = [
        "// Generated from the module node tables; do not edit.",
        "#pragma once",
        "",
        "#include <string_view>",
        "",
        "namespace zembrak::GenTL::descriptions {",
        "",
    ]
    for path in sys.argv[2:]:
        table = parse_table(path)
        text = render(table, os.path.dirname(path))
        if ")zbkxml\"" in text:
            sys.exit(f"{path}: text contains the raw-string delimiter")
        with open(os.path.join(out_dir, "gentl", table["file"]), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        header.append(f'inline constexpr std::string_view {table["symbol"]}FileName = "{table["file"]}";')
        header.append(f'inline constexpr std::string_view {table["symbol"]} = R"zbkxml({text})zbkxml";')
        header.append("")
    header.append("}  // namespace zembrak::GenTL::descriptions")
    with open(os.path.join(out_dir, "gentl", "ModuleDescriptions.h"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(header) + "\n")


if __name__ == "__main__":
    main()
