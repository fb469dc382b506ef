"""scripts/check-names: the source tree writes acronyms in capitals in its own names, and each kind of name
that breaks the rule, planted in a small tree, makes the check fail and names it; the outside names (public
names, setting keys, the listed standards' words) and what the rule does not cover pass."""

import pathlib

import pytest

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]

# A tree whose every name keeps the rule, with each kind of name the rule leaves alone.
CLEAN = {
    "gentl/zbk/ZBKCodec.h": 'struct ZBKOSDText {};\nZBKOSDText ParseALC(const char* osdText);\n'
                            'constexpr int kSBRMSize = 68;\nuint32_t LoadLE32(const uint8_t* p);\n',
    # Public names stay as applications write them, also where internal code uses them.
    "ZembrakCameraAPI/ZbkExport.h": '#define ZBK_API\n',
    "ZembrakCameraAPI/ImageTypes.h": 'enum JpegScale : int32_t { JpegScale_1 };\n',
    "ZembrakCameraAPI/imaging/JPEGDecoder.cpp": 'JpegScale Scale(JpegScale s) { return kJpegScaleDefault; }\n',
    # Setting keys, outside names, lower-case words, comments and texts.
    "platform/Settings.h": 'static constexpr std::string_view kGevPacketRing = "GevPacketRing";\n',
    "gentl/gev/DataStreamGEV.cpp": 'bool ring = Load(Settings::kGevPacketRing);\n',
    "tests/genicam/FeatureGenApiRulesTest.cpp": 'TEST(FeatureGenApiRulesTest, Works) {}\n',
    "ZembrakCameraAPI/imaging/internal/BMPCodec.cpp": 'constexpr uint32_t kBI_RGB = 0;\n',
    "ZembrakCameraAPI/internal/Camera_impl_zbk.cpp": 'int osdLimit = 0;  // ParseAlc was its old name\n'
                                                     'const char* text = "SetOsdText";\n',
    "gentl/zu3/ZU3Driver.cpp": 'bool ShouldBeOpen();\nvoid Camera_impl_zbk();\n',
    # Build and hidden folders are no part of the tree.
    "build-asan/generated/Version.cpp": 'int ZbkVersion();\n',
}


def test_the_source_tree_keeps_the_rule(source_tree_check):
    result = source_tree_check.run("check-names", REPO_ROOT)
    assert result.returncode == 0, result.stderr


def test_a_tree_that_keeps_the_rule_passes(tmp_path, source_tree_check):
    source_tree_check.write(tmp_path, CLEAN)
    result = source_tree_check.run("check-names", tmp_path)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("file, text, wanted", [
    ("gentl/zbk/ZBKCodec.h", "struct ZBKAlcSettings {};\n", "gentl/zbk/ZBKCodec.h:1: the name ZBKAlcSettings"),
    ("gentl/zbk/ZBKCodec.h", "\n\nint ParseAwb();\n", "ZBKCodec.h:3: the name ParseAwb writes the acronym AWB"),
    ("gentl/zbk/PortZBK.cpp", "int OsdLimit() { return 0; }\n", "the name OsdLimit writes the acronym OSD"),
    ("tests/gev/PcapWriter.cpp", "void PutLe64(int);\n", "the name PutLe64 writes the acronym LE64 as Le64"),
    ("gentl/zu3/DeviceZU3.h", "constexpr int kAbrmSize = 1;\n", "the name kAbrmSize writes the acronym ABRM"),
    ("ZembrakCameraAPI/imaging/internal/H264AccessUnit.h", "int FirstVclType();\n", "the name FirstVclType"),
    ("tests/zbk/ZBKCodecTest.cpp", "TEST(ZbkCodecTest, A) {}\n", "the name ZbkCodecTest writes the acronym ZBK"),
    # File and folder names.
    ("gentl/zbk/ZbkCodec.cpp", "int x;\n", "gentl/zbk/ZbkCodec.cpp: the name ZbkCodec"),
    ("tests/Gev/Case.cpp", "int x;\n", "tests/Gev/Case.cpp: the name Gev writes the acronym GEV"),
    # An installed header's name is public only there: an internal copy of it is not.
    ("ZembrakCameraAPI/internal/JpegTables.h", "int JpegTable();\n", "the name JpegTables"),
])
def test_a_name_that_breaks_the_rule_fails_and_is_named(tmp_path, file, text, wanted, source_tree_check):
    source_tree_check.write(tmp_path, {**CLEAN, file: text})
    result = source_tree_check.run("check-names", tmp_path)
    assert result.returncode == 1
    assert wanted in result.stderr, result.stderr


def test_an_outside_name_that_no_name_needs_any_more_fails(tmp_path, source_tree_check):
    files = dict(CLEAN)
    del files["ZembrakCameraAPI/imaging/internal/BMPCodec.cpp"]
    source_tree_check.write(tmp_path, files)
    result = source_tree_check.run("check-names", tmp_path)
    assert result.returncode == 1
    assert "the outside name BI_RGB is no longer used" in result.stderr, result.stderr
