// Writes a few small valid inputs for each fuzz harness into <out>/<harness>/: packets and descriptors
// built by our codecs and simulators, description archives stored and deflated, and, when the shared
// test data is at hand, real camera descriptions and their formulas. scripts/fuzz runs it before fuzzing
// and gives each folder to its harness as a read-only seed corpus, so the seeds follow the codecs.
//
// Usage: make_fuzz_seeds <out> [<test data folder>]
#include <tinyxml2.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/GVSPCodec.h"
#include "gentl/core/StreamFrameHeader.h"
#include "gentl/zbk/ZBKModelTable.h"
#include "sim/zu3/ZU3SimCamera.h"

namespace fs = std::filesystem;
namespace GVCP = zembrak::GenTL::GVCP;
namespace GVSP = zembrak::GenTL::GVSP;

namespace {

using Bytes = std::vector<uint8_t>;

// The smallest real descriptions of the shared test data: larger ones slow every fuzzing run.
constexpr const char* kRealDescriptions[] = {"genicam/Orca_Fire_C16240-20UP.xml",
                                             "genicam-more/FLIR_SC6700.xml"};
// Counts distinct formulas over all real descriptions together, so the first one may use up the
// whole allowance.
constexpr std::size_t kMaxRealFormulas = 12;

// A small description of our own with the node kinds the node map knows.
constexpr std::string_view kOwnDescription = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="SeedCam" VendorName="Zembrak">
<Category Name="Root"><pFeature>Width</pFeature><pFeature>Gain</pFeature><pFeature>Mode</pFeature></Category>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>16</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<Float Name="Gain"><pValue>GainReg</pValue><Min>0.0</Min><Max>24.0</Max></Float>
<FloatReg Name="GainReg"><Address>0x104</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value>
  </EnumEntry><pValue>ModeReg</pValue></Enumeration>
<IntSwissKnife Name="ModeReg"><pVariable Name="W">Width</pVariable><Formula>W &gt; 1024 ? 1 : 0</Formula></IntSwissKnife>
<Port Name="Device"/>
</RegisterDescription>
)";

// Set once by main before any seed is built; Put and Zip both resolve their paths against it.
fs::path g_out;
int g_written = 0;

// Creates the harness folder when needed and replaces a file of the same name, so a rerun
// refreshes the seeds in place. Files under other names stay. A failure ends the whole program
// with status 1.
void Put(const std::string& harness, const std::string& name, std::span<const uint8_t> bytes) {
    const fs::path dir = g_out / harness;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this test covers it too.
    if (!out) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", (dir / name).c_str());
        std::exit(1);
    }
    ++g_written;
}

// Takes literals, strings and XML text, and writes their characters without a terminating zero;
// byte arrays and vectors go to the overload above.
void Put(const std::string& harness, const std::string& name, std::string_view text) {
    Put(harness, name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Binary mode keeps every byte as it is, which Zip relies on to read back its archive. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A zip archive of the entries, each stored or deflated, built by libzip in a scratch file.
Bytes Zip(const std::vector<std::pair<std::string, std::string_view>>& entries, zip_int32_t method) {
    // The scratch file lies in g_out itself, outside the harness folders, and the process id in
    // its name keeps simultaneous runs apart.
    const fs::path path = g_out / ("zip_" + std::to_string(::getpid()) + ".tmp");
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        std::fprintf(stderr, "make_fuzz_seeds: zip_open failed (%d)\n", error);
        std::exit(1);
    }
    for (const auto& [name, text] : entries) {
        // The last argument, 0, leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the text behind each view must live until then.
        zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, zip_uint64_t(index), method, 0);
    }
    // The entries are compressed and the file is written here, so reading it back has to wait
    // until this has succeeded.
    if (zip_close(archive) != 0) {
        std::fprintf(stderr, "make_fuzz_seeds: zip_close failed\n");
        std::exit(1);
    }
    const std::string bytes = ReadText(path);
    fs::remove(path);
    return {bytes.begin(), bytes.end()};
}

// Stores each text both ways, so the corpus holds entries that are plain copies and entries that
// must be inflated. The node map harness gets bare XML instead, without an archive around it.
void DescriptionSeeds(const std::vector<std::pair<std::string, std::string>>& real) {
    const std::string harness = "description_archive_fuzz";
    Put(harness, "own_stored.zip", Zip({{"SeedCam.xml", kOwnDescription}}, ZIP_CM_STORE));
    Put(harness, "own_deflated.zip", Zip({{"SeedCam.xml", kOwnDescription}}, ZIP_CM_DEFLATE));
    Put(harness, "two_entries.zip",
        Zip({{"first.xml", kOwnDescription}, {"second.xml", "<RegisterDescription/>"}}, ZIP_CM_DEFLATE));
    for (const auto& [name, text] : real) {
        Put(harness, name + "_stored.zip", Zip({{name + ".xml", text}}, ZIP_CM_STORE));
        Put(harness, name + "_deflated.zip", Zip({{name + ".xml", text}}, ZIP_CM_DEFLATE));
    }
    // The node map reads the first (smallest) real description; the larger one would slow each run.
    if (!real.empty()) {
        // The list keeps the order of kRealDescriptions without the files not found, so front() is
        // the second description when the first is absent.
        Put("nodemap_load_fuzz", real.front().first + ".xml", real.front().second);
    }
    Put("nodemap_load_fuzz", "own.xml", kOwnDescription);
}

void FormulaSeeds(const std::vector<std::pair<std::string, std::string>>& real) {
    const std::string harness = "formula_fuzz";
    // Between them these cover precedence, nested brackets, hexadecimal and exponent literals,
    // chained powers and conditionals, function calls and named constants. The last one doubles
    // the largest int64_t, which goes past the range of the integer evaluation.
    const char* const own[] = {
        "(1+2)*3-4/2",           "0x10 & 0xF | 0x100",
        "5 > 3 ? 7 : 9",         "(2 << 4) >> 1 % 5",
        "ABS(-4) + SQRT(16.0)",  "-(3.5 * 2) + 1E3",
        "1 = 1 && 2 <> 3 || !0", "(((1)))",
        "2**3**2 - ~5 + -2**2",  "ROUND(2.567, 2) + PI * E",
        "1 ? 2 : 0 ? 4 : 5",     "9223372036854775807 * 2 / -1",
    };
    int n = 0;
    for (const char* text : own) {
        Put(harness, "own" + std::to_string(n++), text);
    }
    // Formulas of real descriptions, with their variable names: they drive the tokenizer's name paths.
    std::set<std::string> seen;
    for (const auto& [name, text] : real) {
        tinyxml2::XMLDocument doc;
        // A description that does not parse is passed over, since the real formulas only add to
        // the seeds above.
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
            continue;
        }
        // Walks the tree with its own stack instead of recursion. Children are pushed in document
        // order and popped from the back, so later siblings are visited first; with the cap, that
        // decides which formulas are kept.
        std::vector<const tinyxml2::XMLElement*> stack = {doc.RootElement()};
        while (!stack.empty() && seen.size() < kMaxRealFormulas) {
            const tinyxml2::XMLElement* e = stack.back();
            stack.pop_back();
            // Only a missing root element can be null here, as the loop below pushes none.
            if (e == nullptr) {
                continue;
            }
            const std::string_view tag = e->Name();
            // The order of the tests matters: the text is checked for null before a string is made
            // from it, and the insertion comes last so that only formulas enter the set. A
            // duplicate fails the insertion and is not written. As the set has already grown, the
            // names run real1, real2 and on without gaps.
            if ((tag == "Formula" || tag == "FormulaTo" || tag == "FormulaFrom") && e->GetText() != nullptr &&
                seen.insert(e->GetText()).second) {
                Put(harness, "real" + std::to_string(seen.size()), e->GetText());
            }
            for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c != nullptr;
                 c = c->NextSiblingElement()) {
                stack.push_back(c);
            }
        }
    }
}

// Commands and acknowledges go into one folder because the harness tries both parsers on every
// input. An acknowledge that answers one of the commands here repeats its request id, such as 3
// for readreg and readreg_ack.
void GVCPSeeds() {
    const std::string h = "gvcp_fuzz";
    const uint32_t addresses[] = {0x0000, 0x0A00, 0x0D00};
    // BuildWriteReg is given the value as bytes in wire order, here a big-endian 2, while
    // RegisterWrite holds plain numbers.
    const std::array<uint8_t, 4> value = {0, 0, 0, 2};
    const GVCP::RegisterWrite writes[] = {{0x0A00, 2}, {0x0D04, 1500}};
    // Eight bytes with the closing zero, as GVCP memory accesses go in multiples of four.
    const uint8_t block[] = {'Z', 'e', 'm', 'b', 'r', 'a', 'k', 0};
    GVCP::ForceIPFields force;
    // The 0x02 in the first byte marks a locally administered MAC, which belongs to no vendor's
    // range.
    force.mac = {0x02, 0x5A, 0x42, 0x00, 0x00, 0x01};
    force.address = {198, 18, 0, 2};
    force.mask = {255, 255, 255, 0};
    Put(h, "discovery", GVCP::BuildDiscovery(1));
    Put(h, "forceip", GVCP::BuildForceIP(2, force));
    Put(h, "readreg", GVCP::BuildReadReg(3, addresses));
    Put(h, "writereg", GVCP::BuildWriteReg(4, 0x0A00, value));
    Put(h, "writeregs", GVCP::BuildWriteRegs(5, writes));
    Put(h, "readmem", GVCP::BuildReadMem(6, 0x0200, 64));
    Put(h, "writemem", GVCP::BuildWriteMem(7, 0x0E00, block));

    GVCP::DiscoveryIdentity identity;
    // Reuses the ForceIP values, so both messages describe the same device.
    identity.mac = force.mac;
    identity.address = force.address;
    identity.mask = force.mask;
    identity.manufacturer = "Zembrak Sim";
    identity.model = "SimGEV-1";
    identity.version = "1.0.0";
    identity.serial = "SIM0001";
    Put(h, "discovery_ack", GVCP::BuildDiscoveryAck(1, GVCP::BuildDiscoveryPayload(identity)));
    Put(h, "forceip_ack", GVCP::BuildForceIPAck(2));
    // Two big-endian registers of four bytes each: 2 and 0x0BB8, which is 3000.
    const uint8_t values[] = {0, 0, 0, 2, 0, 0, 0x0B, 0xB8};
    Put(h, "readreg_ack", GVCP::BuildReadRegAck(3, values));
    Put(h, "writereg_ack", GVCP::BuildWriteRegAck(4, 1));
    Put(h, "readmem_ack", GVCP::BuildReadMemAck(6, 0x0200, block));
    Put(h, "writemem_ack", GVCP::BuildWriteMemAck(7, sizeof block));
    Put(h, "pending_ack", GVCP::BuildPendingAck(8, 500));
    Put(h, "error_ack", GVCP::BuildErrorAck(GVCP::READREG_CMD, 9, GVCP::STATUS_ACCESS_DENIED));
}

void GVSPSeeds() {
    const std::string h = "gvsp_fuzz";
    GVSP::Leader leader;
    leader.type.raw = GVSP::PAYLOAD_IMAGE;
    leader.timestamp = 123456789;
    leader.pixelFormat = 0x01080001;  // Mono8
    leader.width = 64;
    leader.height = 48;
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Packets 0, 1 and 2 of block 7, once for each header form. The eight payload bytes need not
    // fill the 64 by 48 image the leader announces, since the harness parses each input on its
    // own.
    for (const bool extended : {false, true}) {
        const std::string form = extended ? "_extended" : "";
        Put(h, "leader" + form, GVSP::BuildImageLeader({7, 0, extended}, leader));
        Put(h, "payload" + form, GVSP::BuildPayload({7, 1, extended}, data));
        Put(h, "trailer" + form, GVSP::BuildTrailer({7, 2, extended}, GVSP::PAYLOAD_IMAGE, 48, std::nullopt));
    }
    // Starts as a copy, so the timestamp, pixel format and dimensions carry over.
    GVSP::Leader h264 = leader;
    h264.type.raw = GVSP::PAYLOAD_ZBK_H264;
    h264.dataSize = 4096;
    h264.frameType = 0;
    h264.triggerSource = 1;
    Put(h, "leader_h264", GVSP::BuildExtendedLeader({8, 0, true}, h264));
    // The last argument, 64, goes with the chunk flag in the payload type; the plain trailers
    // above pass nullopt.
    Put(h, "trailer_chunk", GVSP::BuildTrailer({8, 3, true}, GVSP::kChunkFlag | GVSP::PAYLOAD_IMAGE, 48, 64));

    zembrak::GenTL::StreamFrameHeader frame;
    frame.payloadType = 1;
    frame.width = 64;
    frame.height = 48;
    frame.pixelFormat = 0x01080001;
    // Mono8 takes one byte per pixel, so 3072 bytes agree with the dimensions.
    frame.payloadSize = 64 * 48;
    frame.blockId = 42;
    frame.timestamp = 987654321;
    // Belongs in this folder because gvsp_fuzz also tries its input as a stream frame header.
    Put(h, "tcp_frame_header", frame.Build());
}

void PresetSeeds() {
    std::string text;
    // One "zoom,focus" line for each default preset, read from the model table so that the seed
    // changes with it.
    for (const auto& preset : zembrak::GenTL::ZBKModelTable::DefaultZoomPresets()) {
        text += std::to_string(preset.zoom) + "," + std::to_string(preset.focus) + "\n";
    }
    Put("zbk_presets_fuzz", "defaults.conf", text);
    Put("zbk_presets_fuzz", "serial", "ZBK-2301_0042.a");
}

void USBSeeds() {
    const std::string h = "usb_descriptor_fuzz";
    zembrak::sim::ZU3SimCamera camera({});
    std::array<uint8_t, 4096> buffer{};
    // The standard GET_DESCRIPTOR request: 0x80 is device to host, 6 the request code, and 0x0200
    // asks for configuration descriptor 0. The length offers the whole buffer.
    const zembrak::GenTL::USBSetupPacket getConfiguration{0x80, 6, 0x0200, 0, uint16_t(buffer.size())};
    const auto done = camera.Control(getConfiguration, buffer);
    // Only the bytes the camera returned are kept; the rest of the buffer is zero filling and no
    // part of the descriptor.
    const Bytes configuration(buffer.begin(), buffer.begin() + done.bytes);
    Put(h, "zu3_configuration", configuration);
    // The same camera with a second alternate setting that adds an interrupt endpoint (no companion)
    // behind a class-specific descriptor the walk must step over.
    Bytes two = configuration;
    // Nine bytes of type 4, an interface descriptor: interface 0, alternate setting 1, one
    // endpoint.
    const uint8_t alternate[] = {9, 4, 0, 1, 1, 0xEF, 0x05, 0x00, 0};
    const uint8_t classSpecific[] = {5, 0x24, 0, 1, 0};
    // Seven bytes of type 5, an endpoint descriptor: IN endpoint 3, interrupt transfers, packets
    // of up to 64 bytes, interval 4.
    const uint8_t interrupt[] = {7, 5, 0x83, 3, 0x40, 0x00, 4};
    // Order carries meaning here, as a descriptor belongs to the interface descriptor before it.
    two.insert(two.end(), std::begin(alternate), std::end(alternate));
    two.insert(two.end(), std::begin(classSpecific), std::end(classSpecific));
    two.insert(two.end(), std::begin(interrupt), std::end(interrupt));
    // Bytes 2 and 3 hold the total length, low byte first. It has to grow by the 21 bytes
    // appended, or the configuration would end before the new setting; a total of 300 is stored as
    // 0x2C, 0x01.
    two[2] = uint8_t(two.size());
    two[3] = uint8_t(two.size() >> 8);
    Put(h, "two_alternates", two);
}

void SettingsSeeds() {
    // Mixes both comment signs, quoted and bare values, a negative number, and a list separated by
    // commas and a tab.
    Put("settings_fuzz", "settings.ini",
        "; Zembrak camera settings\n"
        "ZU3DataTransferSize = -1\n"
        "ZU3UsbIds = 2e1a:0301, 2e1a:0302\tabcd:ef01\n"
        "ZU3FirmwareUnlockToken = \"0x1234ABCD\"\n"
        "LegacyCameraTLS = off\n"
        "[Trust]\n"
        "CameraTrustFile = /etc/zembrak/cameras.pem\n"
        "# a comment; with = signs\n"
        "CameraTrustDir = \"/etc/zembrak/trust.d\"\n");
    // A byte order mark directly before a section, CRLF line ends, blanks inside the brackets and
    // around the equals sign, and the largest signed 64-bit number.
    Put("settings_fuzz", "bom_and_sections.ini",
        "\xEF\xBB\xBF[A]\r\nkey=0x7fffffffffffffff\r\n[ B ]\r\nflag = Yes\r\n");
}

}  // namespace

// Returns 2 on a missing argument and 0 on success; failures in Put and Zip exit with 1 on their
// own.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <out> [<test data folder>]\n");
        return 2;
    }
    g_out = argv[1];
    // Needed before the first Put, because Zip places its scratch file directly in this folder.
    fs::create_directories(g_out);
    std::vector<std::pair<std::string, std::string>> real;
    if (argc > 2) {
        for (const char* relative : kRealDescriptions) {
            const fs::path path = fs::path(argv[2]) / relative;
            if (fs::is_regular_file(path)) {
                real.emplace_back(path.stem().string(), ReadText(path));
            }
        }
        // Missing test data is no failure: the real list stays empty and the seeds built here are
        // still written.
        if (real.empty()) {
            std::fprintf(stderr, "make_fuzz_seeds: no real descriptions under %s; own seeds only\n", argv[2]);
        }
    }
    DescriptionSeeds(real);
    FormulaSeeds(real);
    GVCPSeeds();
    GVSPSeeds();
    PresetSeeds();
    USBSeeds();
    SettingsSeeds();
    std::printf("make_fuzz_seeds: %d seeds in %s\n", g_written, g_out.c_str());
    return 0;
}
