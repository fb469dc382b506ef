"""GenICam.CameraInterface, FeatureHandle and the feature classes over descriptions without a camera."""

import gc
import pathlib

import pytest

from ZembrakCameraAPI import ErrorType, GenICam, ZembrakException

REAL_DESCRIPTIONS = pathlib.Path(__file__).resolve().parents[3] / "shared" / "testdata" / "genicam"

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


def test_open_from_file_gives_lookup_by_name_without_tree(tmp_path):
    path = tmp_path / "fixture.xml"
    path.write_text(describe())
    cam = GenICam.CameraInterface()
    assert cam.open(str(path)) == 0
    assert cam.get_integer_feature("Width").get_value() == 640
    assert not cam.get_first_child_feature().is_valid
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


@pytest.mark.parametrize("path", sorted(REAL_DESCRIPTIONS.glob("*.xml")), ids=lambda p: p.stem)
def test_real_camera_descriptions_load_from_file_and_memory(path):
    from_file = GenICam.CameraInterface()
    assert from_file.open(str(path)) == 0
    from_mem = GenICam.CameraInterface()
    assert from_mem.open_from_mem(path.read_bytes()) == 0
    tree = walk(from_mem)
    assert tree, "a camera description lists categories under Root"
    features = [(category, name) for category, names in tree.items() for name in names]
    getters = {
        "IInteger": "get_integer_feature",
        "IFloat": "get_float_feature",
        "IString": "get_string_feature",
        "IEnumeration": "get_enumeration_feature",
        "ICommand": "get_command_feature",
        "IBoolean": "get_boolean_feature",
    }
    for category, name in features:
        kind = from_mem.get_feature_type(name)
        assert from_mem.get_category_feature(category).get_feature_name() == category
        # The file-loaded map finds the same feature by name, with the same kind.
        for cam in (from_mem, from_file):
            feature = getattr(cam, getters[kind])(name)
            assert feature.is_valid() and feature.get_type() == kind
            assert feature.get_feature_name() == name
    # A feature stays usable after every other reference to its interface is gone.
    category = next(iter(tree))
    feature = from_mem.get_category_feature(category)
    del from_mem
    gc.collect()
    assert feature.get_feature_name() == category and feature.is_implemented()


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
