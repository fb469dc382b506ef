// Loads arbitrary text as a camera description and reads (and writes) every
// node of it against an in-memory device. A description comes from the camera,
// so no text may crash, hang, recurse without end or touch memory beyond a
// transfer buffer; failures must surface as Exception or as empty values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/IEnumeration.h"
#include "ZembrakCameraAPI/GenICam/IFloat.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/Variant.h"
#include "ZembrakCameraAPI/GenICam/internal/XEStringReg.h"

namespace {

using zembrak::CameraAPI::ErrorType;
using zembrak::CameraAPI::Exception;
using zembrak::CameraAPI::Variant;
using zembrak::CameraAPI::ZBK_ERROR_TIMEOUT;
using zembrak::CameraAPI::ZBK_OK;
using zembrak::CameraAPI::GenICam::ElementPtr;
using zembrak::CameraAPI::GenICam::Interface;
using zembrak::CameraAPI::GenICam::RegisterAccess;
using zembrak::CameraAPI::GenICam::XEStringReg;

// Registers hold a pattern of their address; every fourth address fails.
class PatternDevice : public RegisterAccess {
public:
    ErrorType ReadRegister(uint32_t address, uint32_t& value) override {
        ++accesses;
        value = address * 2654435761u;
        return (address & 0xC) == 0xC ? ZBK_ERROR_TIMEOUT : ZBK_OK;
    }
    ErrorType WriteRegister(uint32_t address, uint32_t /*value*/) override {
        ++accesses;
        return (address & 0xC) == 0xC ? ZBK_ERROR_TIMEOUT : ZBK_OK;
    }
    ErrorType ReadMemory(uint32_t address, std::span<uint8_t> buffer) override {
        ++accesses;
        if (buffer.size() > XEStringReg::kMaxLength) {
            __builtin_trap();
        }
        // A pattern at the start of the block is enough; filling a block of the largest length byte by byte
        // for every node would only slow the search down.
        for (std::size_t i = 0; i < buffer.size() && i < 256; ++i) {
            buffer[i] = static_cast<uint8_t>(address + i * 7);
        }
        return ZBK_OK;
    }
    ErrorType WriteMemory(uint32_t /*address*/, std::span<const uint8_t> buffer) override {
        ++accesses;
        if (buffer.size() > XEStringReg::kMaxLength) {
            __builtin_trap();
        }
        return ZBK_OK;
    }
    std::size_t accesses = 0;
};

void CollectElements(tinyxml2::XMLElement* parent, std::vector<tinyxml2::XMLElement*>& out) {
    for (tinyxml2::XMLElement* e = parent->FirstChildElement(); e != nullptr && out.size() < 2000;
         e = e->NextSiblingElement()) {
        out.push_back(e);
        CollectElements(e, out);
    }
}

template <typename Action>
void Guarded(const Action& action) {
    try {
        action();
    } catch (const Exception&) {
        // Register failures and values of the wrong kind are reported this way.
    } catch (const std::exception&) {
        // Formula syntax errors on converter writes.
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Parse errors and unknown references are reported on standard output; the
    // fuzzer's own output is on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    return 0;
}

// Every node that has a name, opened by name as an application would, with what each handle reads
// without a device behind it.
static void OpenByName(zembrak::CameraAPI::GenICam::CameraInterface& facade, tinyxml2::XMLElement* parent,
                       int& budget) {
    using namespace zembrak::CameraAPI::GenICam;
    for (tinyxml2::XMLElement* e = parent != nullptr ? parent->FirstChildElement() : nullptr;
         e != nullptr && --budget > 0; e = e->NextSiblingElement()) {
        if (const char* name = e->Attribute("Name")) {
            Guarded([&] {
                ITypeBase feature = facade.GetFeature<ITypeBase>(name);
                (void)feature.GetAccessMode();
                const std::string type = feature.GetType();
                if (type == "IInteger") {
                    IInteger integer = facade.GetFeature<IInteger>(name);
                    Guarded([&] { (void)integer.GetMin(); });
                    Guarded([&] { (void)integer.GetInc(); });
                    Guarded([&] { (void)integer.GetValue(); });
                } else if (type == "IFloat") {
                    IFloat real = facade.GetFeature<IFloat>(name);
                    Guarded([&] { (void)real.GetMax(); });
                    Guarded([&] { (void)real.GetValue(); });
                } else if (type == "IEnumeration") {
                    IEnumeration enumeration = facade.GetFeature<IEnumeration>(name);
                    Guarded([&] { (void)enumeration.GetSymbolicValue(); });
                }
            });
        }
        OpenByName(facade, e, budget);
    }
}

static void WalkTree(zembrak::CameraAPI::GenICam::CameraInterface& facade, void* handle, int depth) {
    for (void* child = facade.GetFirstChildFeature(handle); child != nullptr && depth < 300;
         child = facade.GetNextSiblingFeature(child)) {
        (void)facade.GetFeatureName(child);
        (void)facade.GetFeatureType(child);
        WalkTree(facade, child, depth + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        // The feature list and the category tree over every node reachable from Root.
        zembrak::CameraAPI::GenICam::CameraInterface facade;
        if (facade.OpenFromMem(text.c_str()) == 0) {
            WalkTree(facade, nullptr, 0);
            tinyxml2::XMLDocument document;
            if (document.Parse(text.c_str()) == tinyxml2::XML_SUCCESS) {
                int budget = 2000;
                OpenByName(facade, document.FirstChildElement(), budget);
            }
        }
    }
    PatternDevice device;
    Interface map(&device);
    if (map.OpenFromMem(text) != 0) {
        return 0;
    }
    (void)map.GetCategories();
    (void)map.BuildDependencyTable();

    std::vector<tinyxml2::XMLElement*> elements;
    if (tinyxml2::XMLElement* first = map.Document()->FirstChildElement()) {
        CollectElements(first, elements);
    }
    const Variant writes[] = {Variant::FromInt64(1), Variant::FromDouble(0.5), Variant::FromString("x"),
                              Variant()};
    std::size_t n = 0;
    for (tinyxml2::XMLElement* element : elements) {
        const ElementPtr node = map.CreateElement(element);
        if (!node) {
            continue;
        }
        for (const char* child : {"", "Min", "Max", "Inc", "AccessMode", "IsImplemented", "pValue"}) {
            Guarded([&] { (void)node->GetValue(child, false); });
            Guarded([&] { (void)node->GetValue(child, true); });
        }
        Guarded([&] {
            for (const ElementPtr& entry : node->GetEntries()) {
                (void)entry->GetValue("", false);
            }
        });
        if (const char* name = element->Attribute("Name")) {
            Guarded([&] {
                if (const ElementPtr byName = map.CreateElement(name)) {
                    (void)byName->GetValue("", false);
                }
            });
        }
        const Variant& value = writes[n++ % std::size(writes)];
        Guarded([&] { map.SetNodeValue(element, value); });
    }
    // Every access is bounded by the per-access reference budget.
    if (device.accesses >
        (elements.size() + 1) * 40 * static_cast<std::size_t>(Interface::kMaxReferencesPerAccess)) {
        __builtin_trap();
    }
    return 0;
}
