/*
 * Builds the GenApi XML text of a simulated GigE Vision camera by appending one string after
 * another. Small helpers each format one kind of node, and GEVSimStreamDescription calls them in
 * document order: header, categories, identity strings, image format, acquisition, analog values,
 * transport, port. The nodes hang together by name alone: a category lists features, a feature
 * points at the node with its own name plus "Reg", and registers point at the port "Device". A
 * name changed in one place must therefore change in the others. There is no shared state, and the
 * text depends only on the arguments and on constants of the register map, stream and pattern
 * classes.
 */
#include "sim/gev/GEVSimStreamDescription.h"

#include <cstdio>
#include <string_view>

#include "sim/gev/GEVSimRegisterMap.h"
#include "sim/gev/GEVSimStream.h"
#include "sim/gev/GEVSimTestPattern.h"

namespace zembrak::sim {
namespace {

// The longest result is "0x" plus eight digits and the terminator, 11 characters, so the buffer of
// 16 cannot cut it. Digits are not padded: 26 gives "0x1A".
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Names of the simulator's own never hold markup characters; anything else is neutralised rather than
// escaped, since the text only labels the description.
std::string AttributeText(std::string_view text) {
    std::string safe;
    for (const char c : text) {
        // One character replaces one character, so the length stays the same: "A<B&C" becomes
        // "A_B_C".
        safe += (c == '<' || c == '>' || c == '&' || c == '"') ? '_' : c;
    }
    return safe;
}

// Members are references by name, written in the order given. Each must match the Name of a node
// emitted elsewhere in the description, and neither the name nor the members pass through
// AttributeText, so they have to be plain literals.
std::string Category(const std::string& name, std::initializer_list<std::string_view> members) {
    std::string xml = "  <Category Name=\"" + name + "\" NameSpace=\"Standard\">\n";
    for (const auto member : members) {
        xml += "    <pFeature>" + std::string(member) + "</pFeature>\n";
    }
    return xml + "  </Category>\n";
}

// Every register of a GigE Vision device is big-endian.
std::string Register(const char* kind, const std::string& name, uint32_t address, const char* access,
                     const std::string& extra = {}) {
    // The length is fixed at 4 bytes, which suits the integer, masked and float registers alike.
    // What `extra` holds lands between the port and the endianness, which is where the bit range
    // of a masked register goes.
    return std::string("  <") + kind + " Name=\"" + name + "\">\n    <Address>" + Hex(address) +
           "</Address>\n    <Length>4</Length>\n    <AccessMode>" + access +
           "</AccessMode>\n    <pPort>Device</pPort>\n" + extra +
           "    <Endianess>BigEndian</Endianess>\n  </" + kind + ">\n";
}

// The length is the size of the register in bytes, not of the text in it. No endianness is given
// because a string has no byte order to swap.
std::string StringRegister(const std::string& name, uint32_t address, int length, const char* access) {
    return "  <StringReg Name=\"" + name + "\" NameSpace=\"Standard\">\n    <Address>" + Hex(address) +
           "</Address>\n    <Length>" + std::to_string(length) + "</Length>\n    <AccessMode>" + access +
           "</AccessMode>\n    <pPort>Device</pPort>\n  </StringReg>\n";
}

// A feature node over a register node of the same name with the suffix "Reg". `limits` (and a unit) follow
// the value, as the schema orders them; an enumeration's entries come before it.
std::string Feature(const char* kind, const std::string& name, const std::string& limits,
                    const std::string& invalidators = {}) {
    // Invalidators go before the value and limits after it; an empty string for either leaves no
    // trace in the node. For "Gain" the value reference becomes "GainReg", so a register of
    // exactly that name has to be emitted too.
    return std::string("  <") + kind + " Name=\"" + name + "\" NameSpace=\"Standard\">\n" + invalidators +
           "    <pValue>" + name + "Reg</pValue>\n" + limits + "  </" + kind + ">\n";
}

std::string Enumeration(const std::string& name, const std::string& entries) {
    return "  <Enumeration Name=\"" + name + "\" NameSpace=\"Standard\">\n" + entries + "    <pValue>" +
           name + "Reg</pValue>\n  </Enumeration>\n";
}

// The value is what the register holds when this entry is selected, in hexadecimal without leading
// zeros: 0x01080001 for Mono8 is written as 0x1080001.
std::string Entry(const std::string& name, uint32_t value) {
    return "    <EnumEntry Name=\"" + name + "\" NameSpace=\"Standard\">\n      <Value>" + Hex(value) +
           "</Value>\n    </EnumEntry>\n";
}

std::string FloatLimits(double min, double max, const char* unit) {
    char text[160];
    // %g keeps six significant digits and switches to an exponent for large values, so a maximum
    // of 1000000 comes out as 1e+06, still a valid floating-point number in XML. A limit needing
    // more than six digits would be rounded.
    std::snprintf(text, sizeof text, "    <Min>%g</Min>\n    <Max>%g</Max>\n    <Unit>%s</Unit>\n", min, max,
                  unit);
    return text;
}

}  // namespace

std::string GEVSimStreamDescription(const GEVSimConfig& config, uint32_t maxWidth, uint32_t maxHeight) {
    using Pattern = GEVSimTestPattern;
    using S = GEVSimStream;
    using R = GEVSimRegisterMap;
    // The packet size register lies 4 bytes after the base of the stream channel block, so the
    // feature below addresses that one channel, however many the camera is configured with.
    const uint32_t packetSize = R::kStreamChannelBase + 4;

    // Model and vendor are the parts of this header that come from the configuration, hence the
    // pass through AttributeText; a quote in them would otherwise end the attribute early.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"" +
        AttributeText(config.model) + "\" VendorName=\"" + AttributeText(config.vendor) +
        "\" ToolTip=\"Simulated GigE Vision camera with a moving test pattern\"\n"
        "  StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
        "SchemaSubMinorVersion=\"0\"\n"
        "  MajorVersion=\"1\" MinorVersion=\"1\" SubMinorVersion=\"0\"\n"
        "  ProductGuid=\"6B2C9A3E-1D4F-4E0A-9C71-2A5E8F3B0D14\" "
        "VersionGuid=\"3F1A0B52-7C6D-4E28-B3A9-0D5E6F7A8B91\"\n"
        "  xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";
    // A new feature needs an entry in one of these lists as well as its own node further down, and
    // a new category needs an entry in Root.
    xml += Category("Root", {"DeviceControl", "ImageFormatControl", "AcquisitionControl", "AnalogControl",
                             "TransportLayerControl"});
    xml += Category("DeviceControl", {"DeviceVendorName", "DeviceModelName", "DeviceVersion",
                                      "DeviceManufacturerInfo", "DeviceSerialNumber", "DeviceUserID"});
    xml += Category("ImageFormatControl", {"Width", "Height", "PixelFormat", "PayloadSize", "TestPattern"});
    xml += Category("AcquisitionControl",
                    {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop", "AcquisitionFrameRate"});
    xml += Category("AnalogControl", {"ExposureTime", "Gain"});
    xml += Category("TransportLayerControl", {"GevSCPSPacketSize", "zbkTCPStreamServerEn"});

    // The lengths 32, 32, 32, 48, 16 and 16 bound what a client reads or writes at each address.
    // The user ID is the one identity string that a client may write.
    xml += StringRegister("DeviceVendorName", R::kManufacturer, 32, "RO");
    xml += StringRegister("DeviceModelName", R::kModel, 32, "RO");
    xml += StringRegister("DeviceVersion", R::kDeviceVersion, 32, "RO");
    xml += StringRegister("DeviceManufacturerInfo", R::kManufacturerInfo, 48, "RO");
    xml += StringRegister("DeviceSerialNumber", R::kSerial, 16, "RO");
    xml += StringRegister("DeviceUserID", R::kUserName, 16, "RW");

    // The payload size follows from width, height and pixel format. A client may cache register
    // values, so a write to one of these three registers has to discard the cached payload size,
    // or buffers would be sized for the old format.
    const std::string payloadInvalidators =
        "    <pInvalidator>WidthReg</pInvalidator>\n    <pInvalidator>HeightReg</pInvalidator>\n"
        "    <pInvalidator>PixelFormatReg</pInvalidator>\n";
    // Valid widths count up from the minimum in steps of 4: 16, 20, 24 and so on up to maxWidth.
    // The maximum should itself be on that grid, as 4096 is.
    xml += Feature("Integer", "Width",
                   "    <Min>16</Min>\n    <Max>" + std::to_string(maxWidth) + "</Max>\n    <Inc>4</Inc>\n");
    xml += Register("IntReg", "WidthReg", S::kWidth, "RW");
    // Steps of 2 from 16 keep the height even, which suits the two-row tiles of BayerRG8.
    xml += Feature("Integer", "Height",
                   "    <Min>16</Min>\n    <Max>" + std::to_string(maxHeight) + "</Max>\n    <Inc>2</Inc>\n");
    xml += Register("IntReg", "HeightReg", S::kHeight, "RW");
    // The entry values are the same constants that GEVSimTestPattern::Render compares against, so
    // the number a client writes selects the matching layout without a translation table.
    xml +=
        Enumeration("PixelFormat", Entry("Mono8", Pattern::kMono8) + Entry("BayerRG8", Pattern::kBayerRG8) +
                                       Entry("RGB8", Pattern::kRGB8));
    xml += Register("IntReg", "PixelFormatReg", S::kPixelFormat, "RW");
    xml += Feature("Integer", "PayloadSize", {}, payloadInvalidators);
    xml += Register("IntReg", "PayloadSizeReg", S::kPayloadSize, "RO");
    xml += Enumeration(
        "TestPattern",
        Entry("ColorBarMoving", static_cast<uint32_t>(Pattern::Kind::ColorBarMoving)) +
            Entry("GreyDiagonalRampMoving", static_cast<uint32_t>(Pattern::Kind::GreyDiagonalRampMoving)));
    xml += Register("IntReg", "TestPatternReg", S::kTestPattern, "RW");

    xml += Enumeration("AcquisitionMode", Entry("Continuous", 0));
    xml += Register("IntReg", "AcquisitionModeReg", S::kAcquisitionMode, "RW");
    // Executing a command writes its command value, here 1, to the register behind it. That
    // register is write-only, so a client cannot read back whether acquisition runs.
    xml +=
        "  <Command Name=\"AcquisitionStart\" NameSpace=\"Standard\">\n"
        "    <pValue>AcquisitionStartReg</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n";
    xml += Register("IntReg", "AcquisitionStartReg", S::kAcquisitionStart, "WO");
    xml +=
        "  <Command Name=\"AcquisitionStop\" NameSpace=\"Standard\">\n"
        "    <pValue>AcquisitionStopReg</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n";
    xml += Register("IntReg", "AcquisitionStopReg", S::kAcquisitionStop, "WO");
    xml += Feature("Float", "AcquisitionFrameRate", FloatLimits(1, S::kMaxFrameRate, "Hz"));
    xml += Register("FloatReg", "AcquisitionFrameRateReg", S::kFrameRate, "RW");

    // The range is 10 microseconds to one second.
    xml += Feature("Float", "ExposureTime", FloatLimits(10, 1000000, "us"));
    xml += Register("FloatReg", "ExposureTimeReg", S::kExposureTime, "RW");
    xml += Feature("Float", "Gain", FloatLimits(0, 24, "dB"));
    xml += Register("FloatReg", "GainReg", S::kGain, "RW");

    // The packet size is the low half of the stream channel's SCPS register.
    xml += Feature("Integer", "GevSCPSPacketSize",
                   "    <Min>576</Min>\n    <Max>9000</Max>\n    <Inc>4</Inc>\n");
    // In a big-endian register bit 0 is the most significant, so bits 16 to 31 are the low 16
    // bits. A register value of 0x400005DC yields a packet size of 0x05DC, which is 1500; the
    // upper half holds other bits and is not part of the feature.
    xml += Register("MaskedIntReg", "GevSCPSPacketSizeReg", packetSize, "RW",
                    "    <LSB>31</LSB>\n    <MSB>16</MSB>\n");
    // This feature carries no Standard namespace, unlike the others, since its name is the
    // camera's own. The on and off values map the boolean to 1 and 0 in the register.
    xml +=
        "  <Boolean Name=\"zbkTCPStreamServerEn\">\n    <pValue>zbkTCPStreamServerEnReg</pValue>\n"
        "    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n  </Boolean>\n";
    xml += Register("IntReg", "zbkTCPStreamServerEnReg", S::kTCPStreamEnable, "RW");

    // The port name must stay "Device", because the register nodes refer to it by that name.
    xml += "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
    return xml;
}

}  // namespace zembrak::sim
