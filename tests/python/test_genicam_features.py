"""GenICam.CameraInterface, FeatureHandle and the feature classes over descriptions without a camera."""

import gc
import pathlib
import xml.etree.ElementTree as ElementTree

import pytest

from ZembrakCameraAPI import ErrorType, GenICam, ZembrakException

TESTDATA = pathlib.Path(__file__).resolve().parents[3] / "shared" / "testdata"
REAL_DESCRIPTIONS = TESTDATA / "genicam"
ALL_REAL_DESCRIPTIONS = sorted(REAL_DESCRIPTIONS.glob("*.xml")) + sorted((TESTDATA / "genicam-more").glob("*.xml"))

HEADER = (
    '<?xml version="1.0"?>\n'
    '<RegisterDescription ModelName="Fixture" VendorName="Test" '
    'xmlns="http://www.genicam.org/GenApi/Version_1_1">\n'
)

# Every value below lives in the description itself (Value elements and formulas), except the
# nodes whose names end in "Reg" or start with "Remote": those live in device registers.
NODES = """
<Category Name="Root"><pFeature>ImageFormat</pFeature><pFeature>Control</pFeature></Category>
<Category Name="ImageFormat">
  <DisplayName>Image Format</DisplayName>
  <pFeature>Width</pFeature><pFeature>Height</pFeature><pFeature>Gain</pFeature>
  <pFeature>PixelMode</pFeature><pFeature>Label</pFeature>
</Category>
<Category Name="Control">
  <pFeature>Enable</pFeature><pFeature>Reset</pFeature><pFeature>HalfWidth</pFeature>
  <pFeature>RemoteWidth</pFeature><pFeature>RemoteGain</pFeature><pFeature>RemoteLabel</pFeature>
  <pFeature>RemoteEnable</pFeature><pFeature>RemoteMode</pFeature><pFeature>RemoteStart</pFeature>
  <pFeature>Block</pFeature>
</Category>
<Integer Name="Width">
  <ToolTip>Width of the image</ToolTip><Description>Image width in pixels</Description>
  <DisplayName>Image Width</DisplayName><Visibility>Expert</Visibility>
  <Value>640</Value><Min>16</Min><Max>4096</Max><Inc>16</Inc><Unit>px</Unit>
  <Representation>Linear</Representation>
</Integer>
<Integer Name="Height"><Value>480</Value><pIsLocked>One</pIsLocked><ImposedAccessMode>RO</ImposedAccessMode></Integer>
<Integer Name="One"><Value>1</Value></Integer>
<IntSwissKnife Name="Half"><pVariable Name="W">Width</pVariable><Formula>W / 2</Formula></IntSwissKnife>
<Integer Name="HalfWidth"><pValue>Half</pValue><pInvalidator>Width</pInvalidator></Integer>
<Float Name="Gain">
  <Value>1.5</Value><Min>0</Min><Max>24.0</Max><Unit>dB</Unit><Representation>Logarithmic</Representation>
</Float>
<Enumeration Name="PixelMode">
  <EnumEntry Name="Mono8"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Mono16"><Value>2</Value></EnumEntry>
  <EnumEntry Name="Mono16Alias"><Value>2</Value></EnumEntry>
  <Value>1</Value>
</Enumeration>
<String Name="Label"><Value>camera</Value></String>
<Boolean Name="Enable"><Value>true</Value></Boolean>
<Command Name="Reset"><Value>0</Value><CommandValue>1</CommandValue></Command>
<Integer Name="RemoteWidth"><pValue>WidthReg</pValue></Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<Float Name="RemoteGain"><pValue>GainReg</pValue></Float>
<FloatReg Name="GainReg"><Address>0x104</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
<String Name="RemoteLabel"><pValue>LabelReg</pValue></String>
<StringReg Name="LabelReg"><Address>0x200</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<Boolean Name="RemoteEnable"><pValue>WidthReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>
<Enumeration Name="RemoteMode">
  <EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="B"><Value>1</Value></EnumEntry>
  <pValue>WidthReg</pValue>
</Enumeration>
<Command Name="RemoteStart"><pValue>WidthReg</pValue><CommandValue>1</CommandValue></Command>
<Register Name="Block"><Address>0x400</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
<Port Name="Device"/>
"""

TREE = {
    "ImageFormat": ["Width", "Height", "Gain", "PixelMode", "Label"],
    "Control": [
        "Enable",
        "Reset",
        "HalfWidth",
        "RemoteWidth",
        "RemoteGain",
        "RemoteLabel",
        "RemoteEnable",
        "RemoteMode",
        "RemoteStart",
    ],
}


def describe(nodes=NODES):
    return HEADER + nodes + "\n</RegisterDescription>\n"


def error_type_of(raised):
    return raised.value.error_type


@pytest.fixture
def interface():
    cam = GenICam.CameraInterface()
    assert cam.open_from_mem(describe()) == 0
    return cam


def walk(cam):
    """The whole category tree as {category: [children]} through handle navigation."""
    tree = {}
    top = cam.get_first_child_feature()
    while top.is_valid:
        children = []
        child = cam.get_first_child_feature(top)
        while child.is_valid:
            children.append(cam.get_feature_name(child))
            child = cam.get_next_sibling_feature(child)
        tree[cam.get_feature_name(top)] = children
        top = cam.get_next_sibling_feature(top)
    return tree


# ---------------------------------------------------------------------------------------------------
# Loading and the tree walk


def test_open_from_mem_builds_the_category_tree(interface):
    # Only the kinds that get records appear: the Register "Block" is listed but left out.
    assert walk(interface) == TREE
    top = interface.get_first_child_feature()
    assert interface.get_feature_type(top) == "ICategory"
    width = interface.get_first_child_feature(top)
    assert (interface.get_feature_name(width), interface.get_feature_type(width)) == ("Width", "IInteger")


def test_open_from_file_builds_what_open_from_mem_builds(tmp_path, interface):
    path = tmp_path / "fixture.xml"
    path.write_text(describe())
    cam = GenICam.CameraInterface()
    assert cam.open(str(path)) == 0
    assert cam.get_integer_feature("Width").get_value() == 640
    assert walk(cam) == walk(interface)
    assert cam.get_number_of_invalidator("HalfWidth") == interface.get_number_of_invalidator("HalfWidth")
    assert cam.open(xml_file_path=str(tmp_path / "missing.xml")) == -1


def test_failed_loads_return_minus_one_and_empty_the_map(interface, capfd):
    before = interface.get_integer_feature("Width")
    assert interface.open_from_mem(xml="<RegisterDescription><Integer") == -1
    assert "xml parse error - " in capfd.readouterr().out
    assert not interface.get_first_child_feature().is_valid
    with pytest.raises(ZembrakException) as raised:
        interface.get_integer_feature("Width")
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND
    with pytest.raises(ZembrakException) as raised:
        before.get_value()
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_INVALID_CAMERA_INTERFACE


def test_empty_interface_answers_without_a_description():
    cam = GenICam.CameraInterface()
    assert not cam.get_first_child_feature().is_valid
    assert cam.get_number_of_invalidator("Width") == 0 and cam.get_number_of_locker("Width") == 0
    assert cam.get_invalidator("Width", 0) is None
    with pytest.raises(ZembrakException) as raised:
        cam.get_integer_feature("")
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND
    assert str(raised.value) == "Could not find feature ''."
    assert cam.close() == 0


# The handle kind GenApi gives each node kind; a StructEntry is an integer bit field.
HANDLE_KINDS = {
    "Category": "ICategory",
    "Integer": "IInteger", "IntReg": "IInteger", "MaskedIntReg": "IInteger", "IntSwissKnife": "IInteger",
    "IntConverter": "IInteger", "StructEntry": "IInteger",
    "Float": "IFloat", "FloatReg": "IFloat", "SwissKnife": "IFloat", "Converter": "IFloat",
    "String": "IString", "StringReg": "IString",
    "Enumeration": "IEnumeration", "Command": "ICommand", "Boolean": "IBoolean",
}
GETTERS = {
    "ICategory": "get_category_feature",
    "IInteger": "get_integer_feature",
    "IFloat": "get_float_feature",
    "IString": "get_string_feature",
    "IEnumeration": "get_enumeration_feature",
    "ICommand": "get_command_feature",
    "IBoolean": "get_boolean_feature",
}


def local(tag):
    return tag.rsplit("}", 1)[-1]


# Formulas that may be written in place inside another node (an IntSwissKnife address term of a register).
INLINE_KINDS = ("IntSwissKnife", "SwissKnife", "IntConverter", "Converter")


def named_nodes(text):
    """Every named node of a description, through Groups, with its kind: the first node of each name in
    document order. A StructEntry is a node of its own kind, and so is a formula written in place inside a
    node (in a StructReg too)."""
    nodes = {}

    def add(name, kind, element):
        if name is not None and name not in nodes:
            nodes[name] = (kind, element)

    def index(parent):
        for child in parent:
            if not isinstance(child.tag, str):
                continue
            tag = local(child.tag)
            add(child.get("Name"), tag, child)
            if tag == "Group":
                index(child)
                continue
            for inner in child:
                if not isinstance(inner.tag, str):
                    continue
                if local(inner.tag) in INLINE_KINDS:
                    add(inner.get("Name"), local(inner.tag), inner)
                elif tag == "StructReg":
                    add(inner.get("Name"), "StructEntry", inner)

    index(ElementTree.fromstring(text))
    return nodes


def reachable_features(text):
    """Every node reachable from Root through pFeature and pSelected, at any depth and through Groups,
    with the kind of the first node of its name in document order: computed here from the XML alone."""
    nodes = named_nodes(text)
    found = {}
    level = ["Root"]
    seen = set()
    while level:
        following = []
        for name in level:
            if name in seen or name not in nodes:
                continue
            seen.add(name)
            kind, element = nodes[name]
            if name != "Root":
                found[name] = kind
            for child in element:
                if isinstance(child.tag, str) and local(child.tag) in ("pFeature", "pSelected") and child.text:
                    following.append(child.text.strip())
        level = following
    return found


def walk_all(cam, handle=None, names=None):
    """Every position of the category tree below handle, depth first."""
    names = [] if names is None else names
    child = cam.get_first_child_feature() if handle is None else cam.get_first_child_feature(handle)
    while child.is_valid:
        names.append(cam.get_feature_name(child))
        walk_all(cam, child, names)
        child = cam.get_next_sibling_feature(child)
    return names


@pytest.mark.parametrize("path", ALL_REAL_DESCRIPTIONS, ids=lambda p: p.stem)
def test_real_camera_descriptions_offer_every_feature_reachable_from_root(path):
    text = path.read_bytes()
    expected = {name: HANDLE_KINDS[kind] for name, kind in reachable_features(text).items() if kind in HANDLE_KINDS}
    assert len(expected) > 10
    from_file = GenICam.CameraInterface()
    assert from_file.open(str(path)) == 0
    from_mem = GenICam.CameraInterface()
    assert from_mem.open_from_mem(text) == 0
    for cam in (from_mem, from_file):
        # The tree shows each of them once, nested as the description nests its categories.
        shown = walk_all(cam)
        assert len(shown) == len(set(shown))
        assert set(shown) == set(expected)
        for name, kind in expected.items():
            assert cam.get_feature_type(name) == kind, name
            feature = getattr(cam, GETTERS[kind])(name)
            assert feature.is_valid() and feature.get_type() == kind
            assert feature.get_feature_name() == name
    # A feature stays usable after every other reference to its interface is gone.
    category = cam.get_feature_name(cam.get_first_child_feature())
    feature = from_mem.get_category_feature(category)
    del from_mem
    gc.collect()
    assert feature.get_feature_name() == category and feature.is_implemented()


@pytest.mark.parametrize("path", ALL_REAL_DESCRIPTIONS, ids=lambda p: p.stem)
def test_real_camera_descriptions_open_every_value_node_by_name(path):
    # As every GenApi reader does: a value node of a feature kind opens by name, in the category tree or not.
    text = path.read_bytes()
    nodes = {name: HANDLE_KINDS[kind] for name, (kind, _) in named_nodes(text).items() if kind in HANDLE_KINDS}
    values = {name: kind for name, kind in nodes.items() if kind != "ICategory"}
    reachable = {name for name, kind in reachable_features(text).items() if kind in HANDLE_KINDS}
    outside = set(values) - reachable
    assert outside, "every real description declares value nodes outside its category tree"
    cam = GenICam.CameraInterface()
    assert cam.open_from_mem(text) == 0
    for name, kind in values.items():
        feature = getattr(cam, GETTERS[kind])(name)
        assert (feature.get_feature_name(), feature.get_type()) == (name, kind)
    # The tree walk shows what it showed before, and categories outside it are still no features.
    assert set(walk_all(cam)) == reachable
    for name in set(nodes) - set(values) - reachable - {"Root"}:
        with pytest.raises(ZembrakException) as raised:
            cam.get_category_feature(name)
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND


def test_value_nodes_outside_the_tree_by_name(interface):
    # Formulas and registers behind the tree's features are features of their own kind.
    assert walk(interface) == TREE
    assert interface.get_integer_feature("Half").get_value() == 320
    assert interface.get_integer_feature("One").get_value() == 1
    assert interface.get_integer_feature("WidthReg").get_type() == "IInteger"
    assert interface.get_float_feature(feature_name="GainReg").get_type() == "IFloat"
    assert interface.get_string_feature("LabelReg").get_feature_name() == "LabelReg"
    with pytest.raises(ZembrakException) as raised:
        interface.get_float_feature("Half")
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FEATURE_TYPE_MISMATCH
    assert str(raised.value) == "Feature type is not matched. Feature 'Half' is 'IInteger' type."
    # A Register has no value kind and a Port is no feature.
    for name in ("Block", "Device"):
        with pytest.raises(ZembrakException) as raised:
            interface.get_integer_feature(name)
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND


STRUCT_AND_INLINE = """
<Category Name="Root"><pFeature>Flag</pFeature><pFeature>Status</pFeature></Category>
<Integer Name="Selector"><Value>1</Value></Integer>
<IntReg Name="Status"><Address>0x100</Address>
  <IntSwissKnife Name="Status_Offset"><pVariable Name="SEL">Selector</pVariable><Formula>SEL * 4</Formula></IntSwissKnife>
  <Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
<StructReg Comment="Inq"><Address>0x200</Address><IntSwissKnife Name="Inq_Offset"><Formula>2 * 4</Formula></IntSwissKnife>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess>
  <StructEntry Name="Flag"><Bit>30</Bit></StructEntry>
  <StructEntry Name="Field"><LSB>31</LSB><MSB>24</MSB></StructEntry>
</StructReg>
<Port Name="Device"/>
"""


def test_struct_entries_and_formulas_written_in_place_open_by_name():
    cam = GenICam.CameraInterface()
    assert cam.open_from_mem(describe(STRUCT_AND_INLINE)) == 0
    assert {name: kind for name, (kind, _) in named_nodes(describe(STRUCT_AND_INLINE)).items()} == {
        "Root": "Category", "Selector": "Integer", "Status": "IntReg", "Status_Offset": "IntSwissKnife",
        "Inq_Offset": "IntSwissKnife", "Flag": "StructEntry", "Field": "StructEntry", "Device": "Port",
    }
    for name in ("Flag", "Field", "Status_Offset", "Inq_Offset"):
        assert cam.get_feature_type(name) == "IInteger"
    # A formula written in place is a read-only integer with its formula's value.
    for name, value in (("Status_Offset", 4), ("Inq_Offset", 8)):
        offset = cam.get_integer_feature(name)
        assert offset.get_value() == value
        assert offset.get_access_mode() == GenICam.AccessMode.RO
        with pytest.raises(ZembrakException) as raised:
            offset.set_value(3)
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_FAILED_TO_ACCESS_REGISTER
    # A StructEntry is its bit field, from the tree as by name; without a camera its read fails, naming it.
    flag = cam.get_integer_feature(cam.get_first_child_feature())
    assert flag.get_feature_name() == "Flag"
    assert (flag.get_min(), flag.get_max(), flag.get_access_mode()) == (0, 1, GenICam.AccessMode.RW)
    assert cam.get_integer_feature("Field").get_max() == 255
    for feature in (flag, cam.get_integer_feature("Field")):
        with pytest.raises(ZembrakException) as raised:
            feature.get_value()
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_FAILED_TO_ACCESS_REGISTER
        assert str(raised.value) == "failed to get feature value, featureName = " + feature.get_feature_name()


def test_feature_type_by_name_and_by_handle(interface, capfd):
    assert interface.get_feature_type("Block") == "IRegister"
    assert interface.get_feature_type(feature_name="Nope") is None
    assert "feature not found. [featureName = Nope]" in capfd.readouterr().out
    invalid = interface.get_next_sibling_feature(interface.get_first_child_feature(interface.get_first_child_feature()))
    for _ in range(10):
        invalid = interface.get_next_sibling_feature(invalid)
    assert not invalid.is_valid
    assert interface.get_feature_name(invalid) is None and interface.get_feature_type(invalid) is None
    # An invalid handle is taken as the root.
    assert interface.get_feature_name(interface.get_first_child_feature(invalid)) == "ImageFormat"


def test_feature_handles_are_distinct_opaque_positions(interface):
    first = interface.get_first_child_feature()
    again = interface.get_first_child_feature()
    assert first is not again and first != again
    assert interface.get_feature_name(first) == interface.get_feature_name(again)
    with pytest.raises(TypeError, match="No constructor defined"):
        GenICam.FeatureHandle()
    with pytest.raises(AttributeError):
        first.is_valid = False
    with pytest.raises(TypeError):
        interface.get_feature_name(None)


def test_handle_of_another_interface_is_refused(interface):
    # The node map follows only positions of its own current tree, so a foreign pointer is never read.
    other = GenICam.CameraInterface()
    assert other.open_from_mem(describe()) == 0
    handle = interface.get_first_child_feature(interface.get_first_child_feature())
    assert other.get_feature_name(handle) is None
    assert not other.get_next_sibling_feature(handle).is_valid
    with pytest.raises(ZembrakException) as raised:
        other.get_integer_feature(handle)
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_INVALID_CAMERA_INTERFACE


def test_dependency_lists(interface):
    assert interface.get_number_of_invalidator("Width") == 1
    assert interface.get_invalidator("Width", 0) == "HalfWidth"
    assert interface.get_invalidator("HalfWidth", -1) is None
    count = interface.get_number_of_invalidator("HalfWidth")
    assert interface.get_invalidator(feature_name="HalfWidth", index=count) is None
    assert interface.get_number_of_locker("Nope") == 0 and interface.get_locker("Nope", 0) is None
    with pytest.raises(TypeError):
        interface.get_invalidator("HalfWidth", 2**31)


# ---------------------------------------------------------------------------------------------------
# Feature values


def test_integer_feature(interface):
    width = interface.get_integer_feature("Width")
    assert width.get_value() == 640
    assert (width.has_min(), width.has_max(), width.has_inc()) == (True, True, True)
    assert (width.get_min(), width.get_max(), width.get_inc()) == (16, 4096, 16)
    assert width.get_inc_mode() == GenICam.IncMode.IM_Linear
    assert width.get_representation() == GenICam.IntRepresentation.IR_Linear
    assert width.get_unit() == "px"
    assert width.get_number_of_valid_values() == 0 and width.get_valid_value(index=5) == 0
    # The library clamps and puts the value onto the Min + k * Inc grid.
    width.set_value(value=1000)
    assert width.get_value() == 992
    other = interface.get_integer_feature("Width")
    assert other is not width and other.get_cache_value() == 992
    # A formula over Width follows the write.
    assert interface.get_integer_feature("HalfWidth").get_value() == 496
    for bad in (1.5, 2**63, "7", None):
        with pytest.raises(TypeError):
            width.set_value(bad)
    with pytest.raises(TypeError):
        width.get_valid_value(2**31)


def test_float_feature(interface):
    gain = interface.get_float_feature("Gain")
    assert gain.get_value() == 1.5
    assert (gain.get_min(), gain.get_max()) == (0.0, 24.0)
    assert gain.get_representation() == GenICam.FloatRepresentation.FR_Logarithmic
    assert gain.get_unit() == "dB"
    gain.set_value(3)
    assert gain.get_value() == 3.0 and isinstance(gain.get_value(), float)
    gain.set_value(100.0)
    assert gain.get_value() == 24.0
    with pytest.raises(TypeError):
        gain.set_value("1.0")


def test_string_feature_travels_as_bytes(interface):
    label = interface.get_string_feature("Label")
    assert label.get_value() == b"camera"
    assert label.has_max_length() is False
    with pytest.raises(ZembrakException) as raised:
        label.get_max_length()
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_ELEMENT_NOT_FOUND
    for bad in ("abc", bytearray(b"abc"), None):
        with pytest.raises(TypeError):
            label.set_value(bad)
    label.set_value(b"abc")
    assert interface.get_string_feature("Label").get_value() == b"abc"
    # The library takes a C string: the write ends at the first zero byte.
    label.set_value(value=b"ab\0cd")
    assert interface.get_string_feature("Label").get_value() == b"ab"
    unbound = GenICam.IString()
    assert unbound.get_cache_value() == b""


def test_enumeration_entries_and_symbolic_values(interface):
    mode = interface.get_enumeration_feature("PixelMode")
    # A fresh enumeration object has not listed its entries yet.
    with pytest.raises(ZembrakException) as raised:
        mode.get_entry(0)
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_INVALID_ARGUMENT
    count = mode.get_number_of_entries()
    entries = [mode.get_entry(index=i) for i in range(count)]
    assert [(e.get_feature_name(), e.get_value()) for e in entries] == [("Mono8", 1), ("Mono16", 2), ("Mono16Alias", 2)]
    assert all(type(e) is GenICam.IEnumEntry for e in entries)
    assert mode.get_entry(0) is not mode.get_entry(0)
    for bad_index in (count, -1):
        with pytest.raises(ZembrakException) as raised:
            mode.get_entry(bad_index)
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_INVALID_ARGUMENT
    with pytest.raises(TypeError):
        mode.get_entry(2**31)

    assert (mode.get_int_value(), mode.get_symbolic_value()) == (1, "Mono8")
    mode.set_symbolic_value(entries[2].get_feature_name())
    # The value is Mono16Alias's, and the symbolic value names the first entry with it.
    assert (mode.get_int_value(), mode.get_symbolic_value()) == (2, "Mono16")
    assert mode.get_cache_int_value() == 2
    mode.set_int_value(value=1)
    assert mode.get_symbolic_value() == "Mono8"
    with pytest.raises(ZembrakException) as raised:
        mode.set_symbolic_value("Mono12")
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_ELEMENT_NOT_FOUND
    assert str(raised.value) == "Element is not found."

    # An entry keeps its enumeration, and through it the node map, alive.
    entry = entries[1]
    del mode, entries, interface
    gc.collect()
    assert (entry.get_feature_name(), entry.get_value()) == ("Mono16", 2)


def test_boolean_feature(interface):
    enable = interface.get_boolean_feature("Enable")
    assert enable.get_value() is True
    enable.set_value(None)
    assert enable.get_value() is False and enable.get_cache_value() is False
    enable.set_value(value=2)
    assert interface.get_boolean_feature("Enable").get_value() is True
    with pytest.raises(TypeError):
        enable.set_value("yes")


def test_command_feature(interface):
    reset = interface.get_command_feature("Reset")
    assert reset.execute() is None
    assert reset.is_done() is True


def test_common_feature_description(interface):
    width = interface.get_integer_feature("Width")
    assert (width.get_type(), width.get_feature_name(), width.is_valid()) == ("IInteger", "Width", True)
    assert width.get_display_name() == "Image Width" == width.get_element(b"DisplayName")
    assert width.get_tool_tip() == "Width of the image" == width.get_element(element_name="ToolTip")
    assert width.get_description() == width.get_element("Description") == "Image width in pixels"
    assert width.get_visibility() == GenICam.Visibility.EXPERT
    assert width.get_access_mode() == GenICam.AccessMode.RW
    assert width.is_implemented() is True and width.is_locked() is False
    with pytest.raises(TypeError):
        width.get_element(None)
    height = interface.get_integer_feature("Height")
    assert height.get_tool_tip() is None
    assert height.is_locked() is True and height.get_access_mode() == GenICam.AccessMode.RO
    assert height.get_visibility() == GenICam.Visibility.BEGINNER
    gain = interface.get_float_feature("Gain")
    assert isinstance(gain, GenICam.ITypeBase) and GenICam.ITypeBase.get_type(gain) == "IFloat"
    assert interface.get_category_feature("ImageFormat").get_display_name() == "Image Format"


# Every value-holding kind, read and written through a register that no camera serves.
REGISTER_BACKED = [
    ("get_integer_feature", "RemoteWidth", "get_value", "set_value", 5),
    ("get_float_feature", "RemoteGain", "get_value", "set_value", 2.0),
    ("get_string_feature", "RemoteLabel", "get_value", "set_value", b"x"),
    ("get_boolean_feature", "RemoteEnable", "get_value", "set_value", True),
    ("get_enumeration_feature", "RemoteMode", "get_symbolic_value", "set_int_value", 1),
]


@pytest.mark.parametrize("getter,name,read,write,value", REGISTER_BACKED, ids=[c[1] for c in REGISTER_BACKED])
def test_register_backed_features_without_a_camera_raise(interface, getter, name, read, write, value):
    feature = getattr(interface, getter)(name)
    for call in (lambda: getattr(feature, read)(), lambda: getattr(feature, write)(value)):
        with pytest.raises(ZembrakException) as raised:
            call()
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_FAILED_TO_ACCESS_REGISTER


def test_register_backed_command_and_cache_without_a_camera(interface):
    with pytest.raises(ZembrakException) as raised:
        interface.get_command_feature("RemoteStart").execute()
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FAILED_TO_ACCESS_REGISTER
    with pytest.raises(ZembrakException) as raised:
        interface.get_integer_feature("RemoteWidth").get_cache_value()
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FAILED_TO_ACCESS_REGISTER
    assert str(raised.value) == "failed to access register."
    # A failed read of an enumeration's integer value is the access error, as for its symbolic value.
    with pytest.raises(ZembrakException) as raised:
        interface.get_enumeration_feature("RemoteMode").get_int_value()
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FAILED_TO_ACCESS_REGISTER
    assert str(raised.value) == "failed to get feature value, featureName = RemoteMode"


# ---------------------------------------------------------------------------------------------------
# Errors of the feature getters


@pytest.mark.parametrize(
    "getter,name,message",
    [
        ("get_integer_feature", "Gain", "Feature type is not matched. Feature 'Gain' is 'IFloat' type."),
        ("get_float_feature", "Width", "Feature type is not matched. Feature 'Width' is 'IInteger' type."),
        ("get_category_feature", "Root", "Feature type is not matched. Feature 'Root' is 'ICategory' type."),
        ("get_boolean_feature", "Label", "Feature type is not matched. Feature 'Label' is 'IString' type."),
        ("get_command_feature", "PixelMode", "Feature type is not matched. Feature 'PixelMode' is 'IEnumeration' type."),
    ],
)
def test_type_mismatch(interface, getter, name, message):
    with pytest.raises(ZembrakException) as raised:
        getattr(interface, getter)(name)
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FEATURE_TYPE_MISMATCH
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "getter",
    [
        "get_category_feature",
        "get_integer_feature",
        "get_float_feature",
        "get_string_feature",
        "get_enumeration_feature",
        "get_command_feature",
        "get_boolean_feature",
    ],
)
def test_feature_not_found(interface, getter):
    with pytest.raises(ZembrakException) as raised:
        getattr(interface, getter)(feature_name="NoSuchFeature")
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND
    assert str(raised.value) == "Could not find feature 'NoSuchFeature'."
    # A handle whose position is null names no feature either.
    end = interface.get_next_sibling_feature(interface.get_next_sibling_feature(interface.get_first_child_feature()))
    assert not end.is_valid
    with pytest.raises(ZembrakException) as raised:
        getattr(interface, getter)(end)
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND
    with pytest.raises(TypeError):
        getattr(interface, getter)(None)


# ---------------------------------------------------------------------------------------------------
# Unbound feature objects and argument checks


UNBOUND = ["ITypeBase", "ICategory", "IInteger", "IFloat", "IString", "IEnumEntry", "IEnumeration", "ICommand", "IBoolean"]


@pytest.mark.parametrize("name", UNBOUND)
def test_unbound_feature_objects(name):
    feature = getattr(GenICam, name)()
    assert feature.get_type() == name
    assert (feature.get_feature_name(), feature.get_category(), feature.is_valid()) == ("", "", False)
    # The library answers is_implemented() of an unbound object with True rather than raising.
    assert feature.is_implemented() is True
    for method in ("is_locked", "get_access_mode", "get_visibility", "get_display_name", "get_tool_tip"):
        with pytest.raises(ZembrakException) as raised:
            getattr(feature, method)()
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_INVALID_CAMERA_INTERFACE
        assert str(raised.value) == "Invalid camera interface."
    with pytest.raises(TypeError):
        getattr(GenICam, name)(1)


@pytest.mark.parametrize(
    "name,method,args",
    [
        ("IInteger", "get_value", ()),
        ("IFloat", "set_value", (1.0,)),
        ("IString", "get_value", ()),
        ("IEnumeration", "get_symbolic_value", ()),
        ("IEnumEntry", "get_value", ()),
        ("ICommand", "execute", ()),
        ("IBoolean", "get_value", ()),
    ],
)
def test_unbound_kind_methods_raise(name, method, args):
    with pytest.raises(ZembrakException) as raised:
        getattr(getattr(GenICam, name)(), method)(*args)
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_INVALID_CAMERA_INTERFACE


def test_unbound_valid_values_and_self_checks():
    assert GenICam.IInteger().get_number_of_valid_values() == 0
    assert GenICam.IFloat().get_valid_value(3) == 0.0
    with pytest.raises(TypeError):
        GenICam.IInteger.get_value(GenICam.ITypeBase())
    for method in (
        GenICam.ITypeBase.is_valid,
        GenICam.ITypeBase.get_type,
        GenICam.IInteger.get_value,
        GenICam.IEnumeration.get_entry,
        GenICam.CameraInterface.close,
        GenICam.CameraInterface.get_first_child_feature,
        GenICam.FeatureHandle.is_valid.fget,
    ):
        with pytest.raises(TypeError):
            method(None)


# ---------------------------------------------------------------------------------------------------
# Lifetimes


def test_features_and_handles_keep_their_interface_alive():
    cam = GenICam.CameraInterface()
    assert cam.open_from_mem(describe()) == 0
    width = cam.get_integer_feature("Width")
    handle = cam.get_first_child_feature()
    import weakref

    probe = weakref.ref(cam)
    del cam
    gc.collect()
    assert probe() is not None
    width.set_value(32)
    assert width.get_value() == 32
    del width
    gc.collect()
    assert probe() is not None  # the handle still holds it
    assert probe().get_feature_name(handle) == "ImageFormat"
    del handle
    gc.collect()
    assert probe() is None


@pytest.mark.parametrize("reload", ["close", "open_from_mem", "open"])
def test_stale_features_after_reload_raise(interface, tmp_path, reload):
    width = interface.get_integer_feature("Width")
    handle = interface.get_first_child_feature()
    mode = interface.get_enumeration_feature("PixelMode")
    mode.get_number_of_entries()
    entry = mode.get_entry(0)
    if reload == "close":
        assert interface.close() == 0
    elif reload == "open_from_mem":
        assert interface.open_from_mem(describe()) == 0
    else:
        path = tmp_path / "again.xml"
        path.write_text(describe())
        assert interface.open(str(path)) == 0
    for call in (width.get_value, lambda: width.set_value(64), width.get_display_name, mode.get_symbolic_value, entry.get_value):
        with pytest.raises(ZembrakException) as raised:
            call()
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_INVALID_CAMERA_INTERFACE
    # The stale handle still looks valid. The interface follows only positions of its current tree:
    # after close there is none; after a reload the old address may be reused by a new position.
    assert handle.is_valid
    if reload == "close":
        assert interface.get_feature_name(handle) is None
        with pytest.raises(ZembrakException) as raised:
            interface.get_category_feature(handle)
        assert error_type_of(raised) == ErrorType.ZBK_ERROR_INVALID_CAMERA_INTERFACE
    else:
        assert interface.get_feature_name(handle) in (None, *TREE, *(n for c in TREE.values() for n in c))
        # Fresh objects of the new load work.
        assert interface.get_integer_feature("Width").get_value() == 640


def test_camera_constructor_refuses_other_objects():
    for bad in (None, object(), GenICam.CameraInterface()):
        with pytest.raises(TypeError):
            GenICam.CameraInterface(bad)


@pytest.mark.skipif(not hasattr(GenICam, "CameraInterface") or not hasattr(__import__("ZembrakCameraAPI")._native, "Camera"), reason="Camera is not bound")
def test_camera_constructor_over_a_never_connected_camera():
    import weakref

    from ZembrakCameraAPI import _native

    camera = _native.Camera()
    with pytest.raises(ZembrakException) as raised:
        GenICam.CameraInterface(camera)
    assert error_type_of(raised) == ErrorType.ZBK_ERROR_FAILED_TO_LOAD_XML
    assert str(raised.value) == "Failed to load xml file."
    probe = weakref.ref(camera)
    del camera
    gc.collect()
    assert probe() is None


def test_loading_a_description_lets_other_threads_run(thread_probe):
    text = (REAL_DESCRIPTIONS / "AVT_Mako_G125B.xml").read_bytes()
    cam = GenICam.CameraInterface()
    assert thread_probe.ran_during(lambda: cam.open_from_mem(text), attempts=50)
