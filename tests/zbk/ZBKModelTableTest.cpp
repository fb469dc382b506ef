/*
 * Checks the model table, the lens curve and the zoom preset files, both through the free
 * functions of the table namespace and through ZBKCommandClient, which keeps the outcome of its
 * last lookup or load. Expected values are written out here instead of being taken from the table,
 * so a changed row or curve point makes a test fail. The cases need no camera or port; only the
 * client preset test touches the disk, in a temporary directory that it removes itself.
 */
#include "gentl/zbk/ZBKModelTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "gentl/zbk/ZBKCommandClient.h"
#include "tests/zbk/ZBKPortFixture.h"

using namespace zembrak::GenTL;
namespace table = zembrak::GenTL::ZBKModelTable;

namespace {

TEST(ZBKModelTable, RowsCarryTheLensAndSensorTypeOfTheirCode) {
    // Each row is {code, lensType, sensorType} in table order, so inserting or moving a model
    // means editing this list at the same position.
    const std::array<std::array<int, 3>, 16> rows = {{{0x30, 0, 0},
                                                      {0x31, 2, 0},
                                                      {0x32, 0, 0},
                                                      {0x33, 3, 0},
                                                      {0x34, 1, 0},
                                                      {0x35, 1, 0},
                                                      {0x36, 1, 0},
                                                      {0x37, 1, 0},
                                                      {0x38, 1, 1},
                                                      {0x39, 1, 1},
                                                      {0x40, 1, 1},
                                                      {0x41, 1, 1},
                                                      {0x42, 3, 1},
                                                      {0x43, 2, 0},
                                                      {0x45, 1, 0},
                                                      {0x46, 4, 0}}};
    const auto models = table::Models();
    ASSERT_EQ(models.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(models[i].code, rows[i][0]);
        EXPECT_EQ(models[i].lensType, rows[i][1]);
        EXPECT_EQ(models[i].sensorType, rows[i][2]);
        EXPECT_FALSE(models[i].name.empty());
        EXPECT_LE(models[i].name.size(), 18u);
        // Comparing addresses demands that Models() and both lookups refer to the same stored
        // rows, not to copies. It also rules out duplicate codes or names, since one lookup cannot
        // return two different rows.
        EXPECT_EQ(table::FindByCode(models[i].code), &models[i]);
        EXPECT_EQ(table::FindByName(models[i].name), &models[i]);
    }
}

TEST(ZBKModelTable, ClientLookupsSetModelLensAndSensor) {
    ZBKCommandClient client;
    // 255 marks an unknown lens or sensor type, both before any lookup and after a failed one.
    EXPECT_EQ(client.LensType(), 255);
    EXPECT_EQ(client.FindModelByCode(0x42), ZBKCommandResult::Success);
    EXPECT_EQ(client.LensType(), 3);
    EXPECT_EQ(client.SensorType(), 1);

    // 0x44 is a gap in the table between 0x43 and 0x45. The failed lookup must also wipe the lens
    // 3 and sensor 1 left by 0x42, so stale values cannot outlive it.
    EXPECT_EQ(client.FindModelByCode(0x44), ZBKCommandResult::InvalidValue);
    EXPECT_EQ(client.ModelName(), "Unknown");
    EXPECT_EQ(client.LensType(), 255);
    EXPECT_EQ(client.SensorType(), 255);

    // Row 1 is code 0x31, hence lens type 2 below.
    const std::string name(table::Models()[1].name);
    EXPECT_EQ(client.FindModelByName(name), ZBKCommandResult::Success);
    EXPECT_EQ(client.LensType(), 2);
    // Names compare exactly, case included.
    std::string lower = name;
    // std::tolower is undefined for negative values other than EOF, so each char passes through
    // unsigned char first.
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(client.FindModelByName(lower), ZBKCommandResult::InvalidValue);
    // A failed lookup by name keeps the name that was asked for, whereas a failed lookup by code
    // reports "Unknown".
    EXPECT_EQ(client.ModelName(), lower);
    EXPECT_EQ(client.LensType(), 255);
}

TEST(ZBKModelTable, LensCurveInterpolatesAndExtendsItsEndSegments) {
    struct Case {
        int32_t zoom;
        int32_t lower;
        int32_t upper;
    };
    // Beyond the ends the last slope continues. From -10500 to -10250 the limits rise by 35 and
    // 60, so 500 below -10500 they are -2055 - 70 = -2125 and -2045 - 120 = -2165. The lower limit
    // then exceeds the upper one, so callers cannot count on lower <= upper out there. At the top,
    // upper falls 240 per 50 zoom steps, giving -2527 - 480 = -3007 at 4200.
    const Case cases[] = {
        {-10500, -2055, -2045}, {0, 1665, 2005},        {2250, 812, 1940},    {4100, -6500, -2527},
        {-11000, -2125, -2165}, {-10250, -2020, -1985}, {3500, -2560, -197},  {4050, -6500, -2287},
        {1000, 1735, 2325},     {2999, -627, 966},      {4200, -6500, -3007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        const auto limits = ZBKCommandClient::LensCurve(c.zoom);
        EXPECT_EQ(limits.lower, c.lower);
        EXPECT_EQ(limits.upper, c.upper);
    }
    // Far outside the table the result saturates instead of overflowing.
    EXPECT_EQ(table::LensCurve(std::numeric_limits<int32_t>::max()).upper,
              std::numeric_limits<int32_t>::min());
}

TEST(ZBKModelTable, PresetFilesAreReadUpToTheFirstLineThatDoesNotMatch) {
    struct Case {
        std::string text;
        std::array<int32_t, 4> firstTwo;
        int32_t thirdZoom;
    };
    const Case cases[] = {
        {"1,2\n3,4\n5,6\n", {1, 2, 3, 4}, 5},
        {"1,2\r\n3,4\r\n", {1, 2, 3, 4}, 77},
        {" -10000, -2055\n+5,+6\n", {-10000, -2055, 5, 6}, 77},
        {"1,2\n3 ,4\n5,6\n", {1, 2, 77, 77}, 77},
        {"1,2\n\n5,6\n", {1, 2, 77, 77}, 77},
        {"99999999999,1\n", {77, 77, 77, 77}, 77},
        {"1,x\n", {77, 77, 77, 77}, 77},
        {"+-1,2\n", {77, 77, 77, 77}, 77},
        {"", {77, 77, 77, 77}, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ZBKZoomPresets presets;
        // 77 shows which entries the parser left alone. In "1,2\n3 ,4\n5,6\n" the space before the
        // comma ends the parse, so entry 1 keeps 77 and the valid third line is not reached.
        presets.fill({77, 77});
        table::ParseZoomPresets(c.text, presets);
        EXPECT_EQ(presets[0].zoom, c.firstTwo[0]);
        EXPECT_EQ(presets[0].focus, c.firstTwo[1]);
        EXPECT_EQ(presets[1].zoom, c.firstTwo[2]);
        EXPECT_EQ(presets[1].focus, c.firstTwo[3]);
        EXPECT_EQ(presets[2].zoom, c.thirdZoom);
    }
    // Six lines go in; entry 4 must still hold the fifth, not the sixth.
    ZBKZoomPresets presets{};
    table::ParseZoomPresets("1,1\n2,2\n3,3\n4,4\n5,5\n6,6\n", presets);
    EXPECT_EQ(presets[4].zoom, 5);
}

TEST(ZBKModelTable, PresetFileNamesComeOnlyFromPlainSerialNumbers) {
    const std::filesystem::path data = "/data";
    EXPECT_EQ(table::ZoomPresetFile(data, "ZBK-00_1.a"),
              std::filesystem::path("/data/Zembrak Camera Viewer/ivexa2_zoom_preset/ZBK-00_1.a.conf"));
    // The explicit length in std::string("a\0b", 3) keeps the embedded zero; built from the bare
    // literal it would be just "a", a plain name.
    for (const std::string& bad :
         std::vector<std::string>{"", "../x", "a/b", ".hidden", "..", "a b", "x\n", "a\\b",
                                  std::string(65, 'a'), std::string("a\0b", 3), "\xc3\xa9t\xc3\xa9"}) {
        EXPECT_FALSE(table::ZoomPresetFile(data, bad).has_value()) << bad;
    }
}

TEST(ZBKModelTable, ClientLoadsPresetsOrFallsBackToTheDefaults) {
    const auto data = zbk_port_test::FreshDirectory("presets");
    ZBKCommandClient client;
    // No CAM1.conf exists yet, so this load takes the default path.
    client.LoadZoomPresets("CAM1", data);
    EXPECT_EQ(client.SerialNumber(), "CAM1");
    const auto defaults = table::DefaultZoomPresets();
    const std::array<std::pair<int, int>, 5> expected = {
        {{-10000, -2055}, {-6000, -755}, {-2000, 875}, {1000, 1735}, {3500, -6000}}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(client.ZoomPresets()[i].zoom, expected[i].first);
        EXPECT_EQ(client.ZoomPresets()[i].focus, expected[i].second);
        EXPECT_EQ(defaults[i].zoom, expected[i].first);
    }

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next client reads it.
    std::ofstream(table::ZoomPresetFolder(data) / "CAM2.conf") << "10,20\n30,40\n";
    ZBKCommandClient second;
    second.LoadZoomPresets("CAM2", data);
    EXPECT_EQ(second.ZoomPresets()[1].focus, 40);
    // Entries missing from a short file become 0; they are not filled from the defaults, where
    // this one would be -2000.
    EXPECT_EQ(second.ZoomPresets()[2].zoom, 0);

    // A directory in place of the file is not read.
    std::filesystem::create_directories(table::ZoomPresetFolder(data) / "CAM3.conf");
    ZBKCommandClient third;
    third.LoadZoomPresets("CAM3", data);
    EXPECT_EQ(third.ZoomPresets()[0].zoom, -10000);
    std::filesystem::remove_all(data);
}

}  // namespace
