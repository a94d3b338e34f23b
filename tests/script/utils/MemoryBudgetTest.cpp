// The memory budget and the script containers that take from it: each
// container's storage is counted while a budget is current and given back
// when freed, a growth the budget refuses fails as exhausted memory, and a
// container that outlives its budget frees without touching it.
#include "script/utils/MemoryBudget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/utils/Array.h"
#include "script/utils/BlockMemory.h"
#include "script/utils/ByteStream.h"
#include "script/utils/FrameMemory.h"
#include "script/utils/HashTable.h"
#include "script/utils/Queue.h"

namespace {

using Utils::MemoryBudget;

TEST(MemoryBudgetTest, ChargesUpToTheLimitAndRemembersARefusal)
{
    MemoryBudget budget(100);
    EXPECT_TRUE(budget.Charge(60));
    EXPECT_TRUE(budget.Charge(40));
    EXPECT_FALSE(budget.Exceeded());
    EXPECT_FALSE(budget.Charge(1));
    EXPECT_TRUE(budget.Exceeded());
    EXPECT_EQ(budget.Used(), 100u);
    budget.Refund(70);
    EXPECT_EQ(budget.Used(), 30u);
    EXPECT_EQ(budget.Peak(), 100u);
    // A refusal stays known after room is made again.
    EXPECT_TRUE(budget.Charge(70));
    EXPECT_TRUE(budget.Exceeded());
    // Sizes near the word's end neither wrap nor pass.
    EXPECT_FALSE(budget.Charge(SIZE_MAX));
}

TEST(MemoryBudgetTest, ScopesNestAndRestore)
{
    EXPECT_EQ(MemoryBudget::Current(), nullptr);
    MemoryBudget outer(10), inner(10);
    {
        MemoryBudget::Scope a(outer);
        EXPECT_EQ(MemoryBudget::Current(), &outer);
        {
            MemoryBudget::Scope b(inner);
            EXPECT_EQ(MemoryBudget::Current(), &inner);
        }
        EXPECT_EQ(MemoryBudget::Current(), &outer);
    }
    EXPECT_EQ(MemoryBudget::Current(), nullptr);
}

// One container kind: grows it by about `bytes` and tells whether that worked.
struct Container {
    const char* name;
    std::function<std::shared_ptr<void>()> make;
    std::function<bool(void*, std::size_t bytes)> grow;
};

template <class T>
std::shared_ptr<void> Make()
{
    return std::make_shared<T>();
}

std::vector<Container> Containers()
{
    return {
        {"FrameMemory", [] { return std::make_shared<Utils::FrameMemory>(256); },
         [](void* c, std::size_t bytes) {
             auto* memory = static_cast<Utils::FrameMemory*>(c);
             for (std::size_t i = 0; i < bytes / 200; ++i)
                 if (!memory->Alloc(200, 1)) return false;
             return true;
         }},
        {"FrameMemory oversized", [] { return std::make_shared<Utils::FrameMemory>(256); },
         [](void* c, std::size_t bytes) { return static_cast<Utils::FrameMemory*>(c)->Alloc(bytes, 8) != nullptr; }},
        {"BlockMemory",
         [] {
             auto pool = std::make_shared<Utils::BlockMemory>();
             pool->Init(0, 64, 32);
             return pool;
         },
         [](void* c, std::size_t bytes) {
             auto* pool = static_cast<Utils::BlockMemory*>(c);
             for (std::size_t i = 0; i < bytes / 64; ++i)
                 if (!pool->Alloc()) return false;
             return true;
         }},
        {"ByteStream",
         [] {
             auto stream = std::make_shared<Utils::ByteStream>();
             stream->Init(64);
             return stream;
         },
         [](void* c, std::size_t bytes) {
             auto* stream = static_cast<Utils::ByteStream*>(c);
             stream->Reserve(bytes);
             return stream->Errors() == 0;
         }},
        {"Array", Make<Utils::Array<std::uint64_t, 16>>,
         [](void* c, std::size_t bytes) {
             auto* array = static_cast<Utils::Array<std::uint64_t, 16>*>(c);
             for (std::size_t i = 0; i < bytes / 8; ++i)
                 if (!array->Append(i)) return false;
             return true;
         }},
        {"Queue", [] { return std::make_shared<Utils::Queue<const char*>>(16); },
         [](void* c, std::size_t bytes) {
             auto* queue = static_cast<Utils::Queue<const char*>*>(c);
             for (std::size_t i = 0; i < bytes / 8; ++i)
                 if (!queue->Push("x")) return false;
             return true;
         }},
        {"HashTable", [] { return std::make_shared<Utils::HashTable<int>>(7); },
         [](void* c, std::size_t bytes) {
             auto* table = static_cast<Utils::HashTable<int>*>(c);
             const std::uint32_t first = table->Count();
             for (std::uint32_t i = 0; i < bytes / 24; ++i)
                 if (!table->InsertInt(first + i, 0)) return false;
             return true;
         }},
    };
}

TEST(MemoryBudgetTest, ContainersCountTheirStorageAndGiveItBack)
{
    for (const Container& kind : Containers()) {
        SCOPED_TRACE(kind.name);
        MemoryBudget budget(1 << 20);
        {
            MemoryBudget::Scope scope(budget);
            std::shared_ptr<void> container = kind.make();
            ASSERT_TRUE(kind.grow(container.get(), 64 * 1024));
            // At least what was asked for, and not wildly more.
            EXPECT_GE(budget.Used(), 64u * 1024);
            EXPECT_LE(budget.Used(), 3u * 64 * 1024);
        }
        EXPECT_EQ(budget.Used(), 0u);
        EXPECT_FALSE(budget.Exceeded());
    }
}

TEST(MemoryBudgetTest, ARefusedGrowthFailsAsExhaustedMemory)
{
    for (const Container& kind : Containers()) {
        SCOPED_TRACE(kind.name);
        MemoryBudget budget(16 * 1024);
        MemoryBudget::Scope scope(budget);
        std::shared_ptr<void> container = kind.make();
        EXPECT_FALSE(kind.grow(container.get(), 64 * 1024));
        EXPECT_TRUE(budget.Exceeded());
        EXPECT_LE(budget.Peak(), budget.Limit());
        container.reset();
        EXPECT_EQ(budget.Used(), 0u);
    }
}

TEST(MemoryBudgetTest, AContainerOutlivingItsBudgetFreesWithoutIt)
{
    for (const Container& kind : Containers()) {
        SCOPED_TRACE(kind.name);
        std::shared_ptr<void> container = kind.make();
        {
            auto first = std::make_unique<MemoryBudget>(1 << 20);
            MemoryBudget::Scope scope(*first);
            ASSERT_TRUE(kind.grow(container.get(), 8 * 1024));
            EXPECT_GT(first->Used(), 0u);
        }
        // The next budget may sit where the first one was; it is charged only
        // for what grows under it, and what the first one counted is not
        // given to it.
        MemoryBudget second(1 << 20);
        MemoryBudget::Scope scope(second);
        ASSERT_TRUE(kind.grow(container.get(), 16 * 1024));
        const std::size_t grown = second.Used();
        EXPECT_GT(grown, 0u);
        container.reset();
        EXPECT_EQ(second.Used(), 0u);
    }
}

}  // namespace
