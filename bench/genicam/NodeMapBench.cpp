// Loading a camera description into a node map, and reading and writing features of a loaded one.
//
// Descriptions: the largest real one of the shared test data (Basler acA1300-30gm, about 1.1 MB), and a
// synthetic one twice its size made from it (every node again under a new name, reachable from Root),
// so the two loads tell whether loading grows linearly. tinyxml2's parse of the same texts is the floor.
// Feature access runs on the real description: the first and the last integer feature of the document,
// an integer computed by an IntSwissKnife and a floating feature behind a Converter, each near the end.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraDescriptionSource.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"

namespace {

using namespace zembrak::CameraAPI;
using namespace zembrak::CameraAPI::GenICam;

// Registers answer at once with a pattern of their address; writes are taken. No wire.
class PatternDevice : public RegisterAccess {
public:
    ErrorType ReadRegister(uint32_t address, uint32_t& value) override {
        value = (address * 2654435761u) & 0x00FF00FFu;
        return ZBK_OK;
    }
    ErrorType WriteRegister(uint32_t, uint32_t) override { return ZBK_OK; }
    ErrorType ReadMemory(uint32_t address, std::span<uint8_t> buffer) override {
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = static_cast<uint8_t>((address + i) & 0x3F);
        }
        return ZBK_OK;
    }
    ErrorType WriteMemory(uint32_t, std::span<const uint8_t>) override { return ZBK_OK; }
};

struct BenchCamera {
    std::string xml;
    PatternDevice device;
};

class BenchSource : public CameraDescriptionSource {
public:
    explicit BenchSource(BenchCamera* camera) : camera_(camera) {}
    const char* GetXML(bool) override { return camera_->xml.c_str(); }
    RegisterAccess* Registers() override { return &camera_->device; }

private:
    BenchCamera* camera_;
};

std::unique_ptr<CameraDescriptionSource> Resolve(Camera* camera) {
    return std::make_unique<BenchSource>(reinterpret_cast<BenchCamera*>(camera));
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (text.str().empty()) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(1);
    }
    return text.str();
}

const std::string& Real() {
    static const std::string text = ReadFile(ZBK_TESTDATA_DIR "/genicam-more/Basler-acA1300-30gm.xml");
    return text;
}

// Every name and every reference gets the suffix; pVariable names are formula symbols and stay.
void Rename(tinyxml2::XMLElement* element, const char* suffix) {
    const std::string_view kind = element->Name();
    if (const char* name = element->Attribute("Name"); name != nullptr && kind != "pVariable") {
        element->SetAttribute("Name", (std::string(name) + suffix).c_str());
    }
    if (const char* offset = element->Attribute("pOffset")) {
        element->SetAttribute("pOffset", (std::string(offset) + suffix).c_str());
    }
    if (kind.size() > 1 && kind[0] == 'p' && element->GetText() != nullptr) {
        element->SetText((std::string(element->GetText()) + suffix).c_str());
    }
    for (tinyxml2::XMLElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        Rename(child, suffix);
    }
}

// The real description and a renamed copy of all its nodes, the copy's Root listed under Root.
const std::string& Doubled() {
    static const std::string text = [] {
        tinyxml2::XMLDocument document;
        document.Parse(Real().c_str());
        tinyxml2::XMLElement* root = document.FirstChildElement("RegisterDescription");
        std::vector<tinyxml2::XMLNode*> copies;
        for (tinyxml2::XMLElement* node = root->FirstChildElement(); node != nullptr;
             node = node->NextSiblingElement()) {
            tinyxml2::XMLNode* copy = node->DeepClone(&document);
            Rename(copy->ToElement(), "_2");
            copies.push_back(copy);
        }
        for (tinyxml2::XMLNode* copy : copies) {
            root->InsertEndChild(copy);
        }
        for (tinyxml2::XMLElement* node = root->FirstChildElement(); node != nullptr;
             node = node->NextSiblingElement()) {
            if (const char* name = node->Attribute("Name");
                name != nullptr && std::string_view(name) == "Root") {
                node->InsertNewChildElement("pFeature")->SetText("Root_2");
                break;
            }
        }
        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        return std::string(printer.CStr());
    }();
    return text;
}

const std::string& Text(int which) {
    return which == 0 ? Real() : Doubled();
}

void BM_Tinyxml2Parse(benchmark::State& state) {
    const std::string& text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document.Error());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Tinyxml2Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NodeMapLoad(benchmark::State& state) {
    const std::string& text = Text(static_cast<int>(state.range(0)));
    std::size_t features = 0;
    for (auto _ : state) {
        CameraInterface map;
        if (map.OpenFromMem(text.c_str()) != 0) {
            state.SkipWithError("the description does not load");
            return;
        }
        features = 0;
        for (void* h = map.GetFirstChildFeature(nullptr); h != nullptr; h = map.GetNextSiblingFeature(h)) {
            ++features;
        }
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["categories"] = static_cast<double>(features);
}
BENCHMARK(BM_NodeMapLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The loaded real description over the pattern device, and the features each access case uses.
struct Loaded {
    BenchCamera camera;
    std::unique_ptr<CameraInterface> map;
    std::string firstInteger;
    std::string lastInteger;
    std::string swissKnifeInteger;
    std::string converterFloat;

    Loaded() {
        camera.xml = Real();
        SetCameraDescriptionResolver(&Resolve);
        std::cout.flush();
        map = std::make_unique<CameraInterface>(reinterpret_cast<Camera*>(&camera));
        // Integer features with a register or a formula behind, in document order.
        tinyxml2::XMLDocument document;
        document.Parse(camera.xml.c_str());
        tinyxml2::XMLElement* root = document.FirstChildElement("RegisterDescription");
        const auto kindOf = [&](const char* name) -> std::string {
            for (tinyxml2::XMLElement* n = root->FirstChildElement(); n != nullptr;
                 n = n->NextSiblingElement()) {
                if (const char* own = n->Attribute("Name"); own != nullptr && std::string_view(own) == name) {
                    return n->Name();
                }
            }
            return "";
        };
        for (tinyxml2::XMLElement* n = root->FirstChildElement(); n != nullptr; n = n->NextSiblingElement()) {
            const std::string_view kind = n->Name();
            const tinyxml2::XMLElement* value = n->FirstChildElement("pValue");
            if (value == nullptr || value->GetText() == nullptr ||
                map->GetFeatureType(n->Attribute("Name")) == nullptr) {
                continue;
            }
            const std::string behind = kindOf(value->GetText());
            const std::string name = n->Attribute("Name");
            try {
                if (kind == "Integer" && behind == "IntReg") {
                    map->GetFeature<IInteger>(name.c_str());
                    if (firstInteger.empty()) {
                        firstInteger = name;
                    }
                    lastInteger = name;
                } else if (kind == "Integer" && behind == "IntSwissKnife") {
                    map->GetFeature<IInteger>(name.c_str());
                    swissKnifeInteger = name;
                } else if (kind == "Float" && behind == "Converter") {
                    map->GetFeature<IFloat>(name.c_str());
                    converterFloat = name;
                }
            } catch (Exception&) {
                // Not offered as a feature (not reachable from Root): not one of the cases.
            }
        }
    }
};

Loaded& Map() {
    static Loaded loaded;
    return loaded;
}

const std::string& IntegerCase(int which) {
    Loaded& l = Map();
    return which == 0 ? l.firstInteger : which == 1 ? l.lastInteger : l.swissKnifeInteger;
}

void BM_IntegerGet(benchmark::State& state) {
    const std::string& name = IntegerCase(static_cast<int>(state.range(0)));
    state.SetLabel(name);
    IInteger feature = Map().map->GetFeature<IInteger>(name.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(feature.GetValue());
    }
}
BENCHMARK(BM_IntegerGet)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_IntegerSet(benchmark::State& state) {
    const std::string& name = IntegerCase(static_cast<int>(state.range(0)));
    state.SetLabel(name);
    IInteger feature = Map().map->GetFeature<IInteger>(name.c_str());
    for (auto _ : state) {
        feature.SetValue(16);
    }
}
BENCHMARK(BM_IntegerSet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ConverterGetSet(benchmark::State& state) {
    const std::string& name = Map().converterFloat;
    state.SetLabel(name);
    IFloat feature = Map().map->GetFeature<IFloat>(name.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(feature.GetValue());
        feature.SetValue(100.0);
    }
}
BENCHMARK(BM_ConverterGetSet)->Unit(benchmark::kMicrosecond);

void BM_LookupByName(benchmark::State& state) {
    const std::string& name = IntegerCase(1);
    state.SetLabel(name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Map().map->GetFeature<IInteger>(name.c_str()));
    }
}
BENCHMARK(BM_LookupByName)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The node map reports description oddities on standard output; the figures go there too.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
