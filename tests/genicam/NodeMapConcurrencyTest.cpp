// One node map shared by several threads: loads and closes against every call on the map and on its
// handles, lists built lazily, and value calls on one feature. Run in the TSan build as well, where a data
// race fails the test even when no crash shows it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FeatureFixture.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/internal/NodeMapText.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;

// One feature of each kind, all listed under Root; Width has an invalidator and Flag a locker.
const char* const kNodes = R"(
<Category Name="Root"><pFeature>Main</pFeature></Category>
<Category Name="Main">
  <pFeature>Width</pFeature><pFeature>Mode</pFeature><pFeature>Start</pFeature>
  <pFeature>Flag</pFeature><pFeature>Label</pFeature><pFeature>Serial</pFeature>
</Category>
<Integer Name="Width">
  <DisplayName>Image width</DisplayName><pValue>WidthReg</pValue>
  <Min>0</Min><Max>4096</Max><Inc>4</Inc><pInvalidator>Mode</pInvalidator>
</Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length></IntReg>
<Enumeration Name="Mode">
  <pSelected>Gain</pSelected>
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<IntReg Name="ModeReg"><Address>0x104</Address><Length>4</Length></IntReg>
<Float Name="Gain"><Value>1.5</Value><Min>0</Min><Max>10</Max><Unit>dB</Unit><pIsLocked>Flag</pIsLocked></Float>
<Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x10C</Address><Length>4</Length></IntReg>
<Boolean Name="Flag"><Value>0</Value></Boolean>
<String Name="Label"><Value>hello</Value></String>
<StringReg Name="Serial"><Address>0x200</Address><Length>8</Length></StringReg>
)";

// What a call on a map that another thread closes or reloads may answer besides its result.
bool ExpectedWhileReloading(ErrorType type) {
    return type == ZBK_ERROR_INVALID_CAMERA_INTERFACE || type == ZBK_ERROR_FEATURE_NOT_FOUND;
}

// Runs `work(thread index)` on `count` threads and joins them.
void OnThreads(int count, const std::function<void(int)>& work) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(work, i);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

class NodeMapConcurrencyTest : public FeatureTest {
protected:
    void SetUp() override {
        FeatureTest::SetUp();
        map = Load(kNodes);
    }

    std::unique_ptr<CameraInterface> map;
};

TEST_F(NodeMapConcurrencyTest, ClosingANeverOpenedMapFromSeveralThreads) {
    for (int round = 0; round < 100; ++round) {
        CameraInterface fresh;
        std::atomic<int> nonZero{0};
        OnThreads(4, [&](int) {
            for (int i = 0; i < 20; ++i) {
                nonZero += fresh.Close() != 0 ? 1 : 0;
            }
        });
        ASSERT_EQ(nonZero.load(), 0);
        ASSERT_EQ(fresh.GetFirstChildFeature(nullptr), nullptr);
    }
    CameraInterface fresh;
    OnThreads(2, [&](int) { fresh.Close(); });
    ASSERT_EQ(fresh.OpenFromMem(camera.xml.c_str()), 0);
    EXPECT_STREQ(fresh.GetFeature<IString>("Label").GetValue(), "hello");
}

// Every public call on the map and on handles taken from it, each as one step.
std::vector<std::function<void(CameraInterface&)>> Calls() {
    return {
        [](CameraInterface& m) {
            for (void* h = m.GetFirstChildFeature(nullptr); h != nullptr; h = m.GetNextSiblingFeature(h)) {
                m.GetFeatureName(h);
                m.GetFeatureType(h);
                m.GetFirstChildFeature(h);
            }
        },
        [](CameraInterface& m) { m.GetFeature<ICategory>(m.GetFirstChildFeature(nullptr)); },
        [](CameraInterface& m) { m.GetFeatureType("Width"); },
        [](CameraInterface& m) {
            m.GetNumberOfInvalidator("Width");
            m.GetInvalidator("Width", 0);
            m.GetNumberOfLocker("Gain");
            m.GetLocker("Gain", 0);
        },
        [](CameraInterface& m) {
            IInteger width = m.GetFeature<IInteger>("Width");
            width.SetValue(width.GetValue() + 4);
            width.GetMin();
            width.HasInc();
            width.GetDisplayName();
            width.GetAccessMode();
            width.GetCacheValue();
        },
        [](CameraInterface& m) {
            IEnumeration mode = m.GetFeature<IEnumeration>("Mode");
            mode.SetSymbolicValue(mode.GetNumberOfEntries() == 2 ? "On" : "Off");
            mode.GetSymbolicValue();
            mode.GetEntry(0).GetValue();
            mode.SetIntValue(0);
            mode.GetCacheIntValue();
        },
        [](CameraInterface& m) {
            IFloat gain = m.GetFeature<IFloat>("Gain");
            gain.SetValue(gain.GetValue() + 1);
            gain.GetUnit();
            gain.IsLocked();
            gain.IsImplemented();
        },
        [](CameraInterface& m) {
            m.GetFeature<ICommand>("Start").Execute();
            IBoolean flag = m.GetFeature<IBoolean>("Flag");
            flag.SetValue(!flag.GetValue());
            flag.GetVisibility();
        },
        [](CameraInterface& m) {
            IString label = m.GetFeature<IString>("Label");
            label.SetValue("text");
            label.GetValue();
            label.HasMaxLength();
        },
        [](CameraInterface& m) { m.GetFeature<IString>("Serial").GetValue(); },
    };
}

TEST_F(NodeMapConcurrencyTest, ReloadsRaceEveryCallOnTheMapAndItsHandles) {
    const std::string path = std::string(ZBK_BINARY_DIR) + "/nodemap_concurrency.xml";
    {
        std::ofstream file(path);
        file << camera.xml;
    }
    CameraInterface loaded(camera.AsCamera());
    const std::vector<std::function<void()>> reloads = {
        [&] { map->Close(); },
        [&] { map->OpenFromMem(camera.xml.c_str()); },
        [&] { map->Open(path.c_str()); },
        [&] { *map = loaded; },
        [&] { map->OpenFromMem("<RegisterDescription><broken"); },
    };
    const auto calls = Calls();
    // Handles taken before any reload, used throughout: they must fail cleanly once it comes.
    IInteger heldWidth = map->GetFeature<IInteger>("Width");
    IEnumeration heldMode = map->GetFeature<IEnumeration>("Mode");

    std::atomic<bool> reloading{true};
    std::atomic<int> answered{0};
    std::mutex unexpectedLock;
    std::vector<std::string> unexpected;
    const auto note = [&](const std::string& what) {
        const std::lock_guard guard(unexpectedLock);
        unexpected.push_back(what);
    };
    OnThreads(4, [&](int index) {
        if (index == 0) {
            for (int round = 0; round < 150; ++round) {
                reloads[static_cast<std::size_t>(round) % reloads.size()]();
            }
            reloading = false;
            return;
        }
        // Each caller goes on until the reloads are over, and makes every call at least twice.
        for (std::size_t step = 0; reloading || step < 2 * calls.size(); ++step) {
            try {
                calls[(step + static_cast<std::size_t>(index)) % calls.size()](*map);
                ++answered;
            } catch (Exception& e) {
                if (!ExpectedWhileReloading(e.Type())) {
                    note(std::to_string(e.Type()) + " " + e.What());
                }
            }
            try {
                heldWidth.GetValue();
                heldMode.GetSymbolicValue();
            } catch (Exception& e) {
                if (e.Type() != ZBK_ERROR_INVALID_CAMERA_INTERFACE) {
                    note(std::to_string(e.Type()) + " " + e.What());
                }
            }
        }
    });
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    EXPECT_GT(answered.load(), 0);

    // The map still works as a whole, and the handles from before answer as stale ones do.
    ASSERT_EQ(map->OpenFromMem(camera.xml.c_str()), 0);
    for (const auto& call : calls) {
        call(*map);
    }
    ExpectException([&] { heldWidth.GetValue(); }, ZBK_ERROR_INVALID_CAMERA_INTERFACE,
                    "Invalid camera interface.");
}

TEST_F(NodeMapConcurrencyTest, EnumerationEntriesAreBuiltOnceForAllThreads) {
    IEnumeration mode = map->GetFeature<IEnumeration>("Mode");
    camera.registers.registers[0x104] = 1;
    std::atomic<int> wrong{0};
    OnThreads(4, [&](int index) {
        const char* first = nullptr;
        for (int i = 0; i < 300; ++i) {
            if (mode.GetNumberOfEntries() != 2 ||
                std::string(mode.GetEntry(i % 2).GetFeatureName()) != (i % 2 == 0 ? "Off" : "On")) {
                ++wrong;
            }
            if (index == 0) {
                mode.SetSymbolicValue("On");
                continue;
            }
            // The text lives in the handle's list, which no other call rebuilds.
            const char* symbol = mode.GetSymbolicValue();
            if (first == nullptr) {
                first = symbol;
            }
            if (symbol != first || std::string(first) != "On") {
                ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(NodeMapConcurrencyTest, ValueCallsOnOneFeatureRunOneAtATime) {
    // Each write and its cache update happen together, so after the race the shared cache holds what
    // the register holds.
    IInteger shared = map->GetFeature<IInteger>("Width");
    OnThreads(4, [&](int index) {
        IInteger own = map->GetFeature<IInteger>("Width");
        for (int i = 0; i < 300; ++i) {
            IInteger& width = i % 2 == 0 ? shared : own;
            if (i % 3 == 0) {
                width.GetValue();
            } else {
                width.SetValue(4 * ((index * 300 + i) % 1000));
            }
        }
    });
    EXPECT_EQ(shared.GetCacheValue(), static_cast<int64_t>(camera.registers.registers[0x100]));
}

TEST_F(NodeMapConcurrencyTest, TextsFromAHandleOutliveACloseOfItsMap) {
    IInteger width = map->GetFeature<IInteger>("Width");
    IFloat gain = map->GetFeature<IFloat>("Gain");
    IEnumeration mode = map->GetFeature<IEnumeration>("Mode");
    const char* name = width.GetDisplayName();
    const char* unit = gain.GetUnit();
    const char* symbol = mode.GetSymbolicValue();
    std::thread([&] { map->Close(); }).join();
    EXPECT_STREQ(name, "Image width");
    EXPECT_STREQ(unit, "dB");
    EXPECT_STREQ(symbol, "Off");
    ExpectException([&] { width.GetDisplayName(); }, ZBK_ERROR_INVALID_CAMERA_INTERFACE,
                    "Invalid camera interface.");
    ExpectException([&] { mode.GetSymbolicValue(); }, ZBK_ERROR_INVALID_CAMERA_INTERFACE,
                    "Invalid camera interface.");
}

using Copy = std::function<std::optional<std::string>(const std::function<void()>& meanwhile)>;

struct Raced {
    std::optional<std::string> text;
    // The other thread's action was still waiting when the getter gave up its text.
    bool actionWaited = false;
};

// Runs `copy`, whose getter calls `meanwhile` once it has its text; `meanwhile` starts `action` on another
// thread and gives it ample time to finish. Had nothing held the action up, it would have replaced the text
// before the copy was made.
Raced CopyWhile(const std::function<void()>& action, const Copy& copy) {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    bool waited = false;
    std::thread other;
    const auto meanwhile = [&] {
        other = std::thread([&] {
            action();
            const std::lock_guard guard(lock);
            finished = true;
            changed.notify_all();
        });
        std::unique_lock hold(lock);
        waited = !changed.wait_for(hold, std::chrono::milliseconds(200), [&] { return finished; });
    };
    Raced result{copy(meanwhile)};
    other.join();
    result.actionWaited = waited;
    return result;
}

TEST_F(NodeMapConcurrencyTest, TextCopiesAreMadeBeforeAnotherThreadReplacesTheText) {
    const auto reload = [&] { map->OpenFromMem(camera.xml.c_str()); };
    struct Case {
        const char* what;
        std::function<void()> action;
        Copy copy;
        const char* expected;
    };
    // The map's texts live in its feature list and dependency lists, which a reload frees; a handle's in
    // the handle, which its next read rewrites.
    const std::vector<Case> cases = {
        {"feature name", reload,
         [&](const auto& meanwhile) {
             return NodeMapText::Of(*map, [&] {
                 const char* text = map->GetFeatureName(map->GetFirstChildFeature(nullptr));
                 meanwhile();
                 return text;
             });
         },
         "Main"},
        {"invalidator", reload,
         [&](const auto& meanwhile) {
             return NodeMapText::Of(*map, [&] {
                 const char* text = map->GetInvalidator("Mode", 0);
                 meanwhile();
                 return text;
             });
         },
         "Width"},
        {"symbolic value", reload,
         [&](const auto& meanwhile) {
             IEnumeration mode = map->GetFeature<IEnumeration>("Mode");
             return NodeMapText::Of(mode, [&] {
                 const char* text = mode.GetSymbolicValue();
                 meanwhile();
                 return text;
             });
         },
         "Off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Raced raced = CopyWhile(c.action, c.copy);
        EXPECT_EQ(raced.text, std::optional<std::string>(c.expected));
        EXPECT_TRUE(raced.actionWaited);
    }

    IString label = map->GetFeature<IString>("Label");
    const Raced raced = CopyWhile(
        [&] {
            label.SetValue("other");
            label.GetValue();
        },
        [&](const auto& meanwhile) {
            return NodeMapText::Of(label, [&] {
                const char* text = label.GetValue();
                meanwhile();
                return text;
            });
        });
    EXPECT_EQ(raced.text, std::optional<std::string>("hello"));
    EXPECT_TRUE(raced.actionWaited);
    EXPECT_STREQ(label.GetCacheValue(), "other");
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
