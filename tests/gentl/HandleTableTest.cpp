/*
 * Exercises the handle table's handle allocation, lookup, release, transport layer replacement and
 * use from several threads. Most cases register simulated modules, then check through Lookup and
 * RegisteredCount that a change to one handle leaves the others alone. The table works with raw
 * pointers and deletes a closed module only for some tags, so each case must know who owns a
 * module after Close. Atomic death counters handed to the modules show when a destructor ran.
 */
#include "gentl/core/HandleTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gentl/core/Base.h"
#include "gentl/core/ModuleTypeTag.h"
#include "tests/gentl/sim/TestModule.h"

namespace zembrak::GenTL {
namespace {

using CountedModule = sim::TestModule;

class HandleTableTest : public ::testing::Test {
protected:
    // The fixture stays the owner and hands out a raw pointer, which suits the default port tag
    // because closing a port does not delete it. A tag that Close deletes would be freed a second
    // time by owned_.
    Base* Make(int32_t tag = TAG_PORT) {
        owned_.push_back(std::make_unique<CountedModule>(tag, nullptr));
        return owned_.back().get();
    }

    HandleTable table_;
    // Holding unique_ptr keeps each module at a fixed address while the vector grows, so pointers
    // already registered in the table stay valid.
    std::vector<std::unique_ptr<CountedModule>> owned_;
};

TEST_F(HandleTableTest, FirstHandleIsOneAndLowestFreeHandleIsReused) {
    Base* a = Make();
    Base* b = Make();
    Base* c = Make();
    EXPECT_EQ(table_.Add(a), 1);
    EXPECT_EQ(table_.Add(b), 2);
    EXPECT_EQ(table_.Add(c), 3);

    table_.Close(1);  // a port: unregistered, not deleted
    EXPECT_EQ(table_.Lookup(1).get(), nullptr);
    EXPECT_EQ(table_.Lookup(2).get(), b);
    EXPECT_EQ(table_.Lookup(3).get(), c);

    // Handle 1 is the only gap below 4, so the new object takes it instead of 4, and the handles
    // of b and c must not move.
    Base* d = Make();
    EXPECT_EQ(table_.Add(d), 1);
    EXPECT_EQ(table_.Lookup(1).get(), d);
    EXPECT_EQ(table_.Lookup(2).get(), b);
    EXPECT_EQ(table_.Lookup(3).get(), c);
}

TEST_F(HandleTableTest, ReRegisteringKeepsTheHandleAndSaysSo) {
    Base* a = Make();
    Base* b = Make();
    ASSERT_EQ(table_.Add(a), 1);
    ASSERT_EQ(table_.Add(b), 2);
    testing::internal::CaptureStdout();
    // Adding a registered object again returns its existing handle, neither a new 3 nor an error,
    // and prints a notice that must match to the newline.
    EXPECT_EQ(table_.Add(b), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "check handle\n");
    EXPECT_EQ(table_.RegisteredCount(), 2u);
}

TEST_F(HandleTableTest, RemoveRenumbersSoEveryOtherHandleFindsItsObject) {
    std::vector<Base*> objects;
    for (int i = 0; i < 5; ++i) {
        objects.push_back(Make());
        ASSERT_EQ(table_.Add(objects.back()), i + 1);
    }
    // objects[1] holds handle 2. Removing it leaves a gap: the objects at indexes 0, 2, 3 and 4
    // are still found under handles 1, 3, 4 and 5.
    table_.Remove(objects[1]);
    table_.Remove(objects[1]);  // unknown by now: ignored
    EXPECT_EQ(table_.Lookup(2).get(), nullptr);
    for (int i : {0, 2, 3, 4}) {
        EXPECT_EQ(table_.Lookup(static_cast<uint64_t>(i + 1)).get(), objects[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(table_.RegisteredCount(), 4u);
}

TEST_F(HandleTableTest, FullTableRefusesAndLeavesEverythingUnchanged) {
    // Handle 0 is not given out, so a table of kSlots slots takes kSlots - 1 objects.
    for (int32_t h = 1; h < HandleTable::kSlots; ++h) {
        ASSERT_EQ(table_.Add(Make()), h);
    }
    const auto before = table_.RegisteredCount();
    EXPECT_EQ(before, static_cast<std::size_t>(HandleTable::kSlots - 1));
    Base* extra = Make();
    EXPECT_EQ(table_.Add(extra), -1);
    EXPECT_EQ(table_.RegisteredCount(), before);
    EXPECT_EQ(table_.Lookup(1).get(), owned_[0].get());
    // extra is the last element of owned_ although it was refused, so the object holding the
    // highest handle is the one before it, at size() - 2.
    EXPECT_EQ(table_.Lookup(HandleTable::kSlots - 1).get(), owned_[owned_.size() - 2].get());

    // With every other slot taken, 77 is the only handle Add can return, and the object refused a
    // moment ago is accepted.
    table_.Close(77);
    EXPECT_EQ(table_.Add(extra), 77);
}

TEST_F(HandleTableTest, CloseOfZeroFreeOrOutOfRangeHandlesChangesNothing) {
    std::atomic<int> deaths{0};
    // A device is one of the kinds Close deletes, so a call that wrongly hit handle 1 would show
    // up in deaths.
    auto device = std::make_unique<CountedModule>(TAG_DEVICE, &deaths);
    ASSERT_EQ(table_.Add(device.get()), 1);
    // The large values catch narrowing to 32 bits: 1 << 40 would become 0, and all ones would
    // become -1.
    for (uint64_t h :
         {uint64_t{0}, uint64_t{2}, uint64_t{10239}, uint64_t{10240}, uint64_t{1} << 40, ~uint64_t{0}}) {
        table_.Close(h);
        EXPECT_EQ(table_.RegisteredCount(), 1u) << h;
        EXPECT_EQ(table_.Lookup(1).get(), device.get()) << h;
        EXPECT_EQ(table_.Lookup(h).get(), nullptr) << h;
    }
    EXPECT_EQ(deaths.load(), 0);
    // Remove must only unregister here, because the unique_ptr still owns the device and deletes
    // it at the end of the test.
    table_.Remove(device.get());
}

TEST(HandleTableClose, DeletesOnlyTransportLayersInterfacesAndDevices) {
    struct Case {
        int32_t tag;
        bool deleted;
    };
    // The rows probe both sides of the rule, for example 0x10006 is deleted and 0x10007 is not.
    const Case cases[] = {
        {TAG_TRANSPORT_LAYER, true},
        {0x10000, true},
        {0x10001, true},
        {0x10002, true},
        {0x10004, true},
        {0x10005, true},
        {0x10006, true},
        {0x20000, true},
        {0x20001, true},
        {0x20006, true},
        {0x200000, true},
        {0x10007, false},
        {0x40000, false},
        {0x40001, false},
        {0x80000, false},
        {0x80001, false},
        {0x100000, false},
        {TAG_BUFFER, false},
    };
    for (const auto& c : cases) {
        // A fresh table for each row makes the handle 1 every time, so a row does not depend on
        // what the previous one left behind.
        HandleTable table;
        std::atomic<int> deaths{0};
        auto module = std::make_unique<CountedModule>(c.tag, &deaths);
        ASSERT_EQ(table.Add(module.get()), 1);
        // When Close deletes the module, the unique_ptr must give up its pointer without freeing
        // it again. In the other branch it remains the owner and frees the module after the check.
        if (c.deleted) {
            table.Close(1);
            (void)module.release();  // now gone
            EXPECT_EQ(deaths.load(), 1) << std::hex << c.tag;
        } else {
            table.Close(1);
            EXPECT_EQ(deaths.load(), 0) << std::hex << c.tag;
        }
        EXPECT_EQ(table.Lookup(1).get(), nullptr);
        EXPECT_EQ(table.RegisteredCount(), 0u);
    }
}

// A transport layer whose destructor looks a handle up, as a dying module's worker thread would.
class LookingModule : public sim::TestModule {
public:
    LookingModule(HandleTable* table, std::atomic<int>* deaths)
        : TestModule(TAG_TRANSPORT_LAYER), table_(table), deaths_(deaths) {}
    // If the table deleted this module while holding a lock that is not re-entrant, the lookup
    // would never return. The count is raised after the lookup, so a counted death also proves
    // that the lookup finished.
    ~LookingModule() override {
        (void)table_->Lookup(1);
        deaths_->fetch_add(1);
    }

private:
    HandleTable* table_;
    std::atomic<int>* deaths_;
};

TEST(HandleTableContext, ReplacingTheTransportLayerDeletesTheOldOneOutsideTheLock) {
    // Declared first: the table deletes the last transport layer when it goes, which counts its death.
    std::atomic<int> deaths{0};
    HandleTable table;
    EXPECT_EQ(table.ProcessTransportLayer(), nullptr);
    auto first = std::make_unique<LookingModule>(&table, &deaths);
    // The address is taken before the move, since first is empty afterwards.
    const Base* firstRaw = first.get();
    table.ReplaceTransportLayer(std::move(first));
    EXPECT_EQ(table.ProcessTransportLayer(), firstRaw);
    table.ReplaceTransportLayer(std::make_unique<LookingModule>(&table, &deaths));
    // The old transport layer is already gone when ReplaceTransportLayer returns. The new one
    // lives on in the table, hence one death and not two.
    EXPECT_EQ(deaths.load(), 1);
    EXPECT_NE(table.ProcessTransportLayer(), nullptr);
    EXPECT_TRUE(table.IsInitialised());
}

TEST(HandleTableContext, ReplacingWhileOtherThreadsUseTheTableKeepsItInitialised) {
    std::atomic<int> deaths{0};  // outlives the table, which deletes the last transport layer
    HandleTable table;
    CountedModule port(TAG_PORT, nullptr);
    ASSERT_EQ(table.Add(&port), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The readers may run before the first replacement, so the table must count as
                // initialised even without a transport layer.
                if (!table.IsInitialised() || table.Lookup(1).get() != &port) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        table.ReplaceTransportLayer(std::make_unique<LookingModule>(&table, &deaths));
    }
    // The readers use the table and the port by reference, so they must be joined before the port
    // is removed and the locals go out of scope.
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // The first of the 200 calls finds nothing to delete and each later one deletes its
    // predecessor, which gives 199. The last module dies with the table.
    EXPECT_EQ(deaths.load(), 199);
    table.Remove(&port);
}

TEST(HandleTableConcurrency, EveryHandleKeepsFindingItsObjectWhileOthersComeAndGo) {
    HandleTable table;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            std::vector<std::unique_ptr<CountedModule>> mine;
            for (int i = 0; i < 8; ++i) {
                mine.push_back(std::make_unique<CountedModule>(TAG_PORT, nullptr));
            }
            for (int round = 0; round < 300; ++round) {
                std::vector<int32_t> handles;
                for (auto& m : mine) {
                    handles.push_back(table.Add(m.get()));
                }
                for (std::size_t i = 0; i < mine.size(); ++i) {
                    // A refused Add returns -1, which the cast would turn into a huge handle, so
                    // the sign is tested before the lookup.
                    if (handles[i] <= 0 ||
                        table.Lookup(static_cast<uint64_t>(handles[i])).get() != mine[i].get()) {
                        failures.fetch_add(1);
                    }
                }
                // Even indexes leave by object and odd ones by handle, so both ways out race with
                // the other threads' Add. Closing a port does not delete it, so the same eight
                // modules can be added again in the next round.
                for (std::size_t i = 0; i < mine.size(); i += 2) {
                    table.Remove(mine[i].get());
                }
                for (std::size_t i = 1; i < mine.size(); i += 2) {
                    table.Close(static_cast<uint64_t>(handles[i]));
                }
            }
        });
    }
    for (auto& t : workers) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(table.RegisteredCount(), 0u);
}

TEST(HandleTableContext, TheLibraryContextIsOneInitialisedTable) {
    // The instance is shared by the whole process, so this test registers nothing in it.
    HandleTable& a = HandleTable::Instance();
    HandleTable& b = HandleTable::Instance();
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(a.IsInitialised());
}

}  // namespace
}  // namespace zembrak::GenTL
