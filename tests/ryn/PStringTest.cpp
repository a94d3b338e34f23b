// Interned strings: identity equality, the null empty handle, edits, and
// garbage collection of unreferenced nodes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ryn/PString.h"

namespace {

// Exercises the string handles and the shared node cache behind them. Handles with equal text
// point to one node, so comparing handles compares identity, and case matters. A node whose last
// handle is gone stays in the cache until CollectGarbage frees it. The cache is shared by all the
// tests here, so those that need exact counts collect first and then compare with the count taken
// at that point.
TEST(PString, EqualTextSharesOneNode) {
    Ryn::PString a("Scenery"), b(std::string("Scenery")), c("scenery");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.Node(), b.Node());
    EXPECT_NE(a, c);
    EXPECT_EQ(a.Lower(), c);
    EXPECT_EQ(Ryn::PString::LowerOf("SCENery"), c);
    EXPECT_STREQ(c.Upper().c_str(), "SCENERY");
}

TEST(PString, EmptyHandleIsNullAndReadsAsEmpty) {
    Ryn::PString empty(""), none;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty, none);
    EXPECT_EQ(none.Node(), nullptr);
    EXPECT_EQ(none.Length(), 0u);
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_TRUE(none.Lower().IsEmpty());
    EXPECT_TRUE(Ryn::PString::LowerOf("").IsEmpty());
}

TEST(PString, EditsTakeOverTheCallersReference) {
    Ryn::PStringNode* node = Ryn::PString::cache.Create("abc");
    node = Ryn::PString::cache.Ins(node, "def");
    EXPECT_STREQ(node->text, "abcdef");
    // Cuts the text to its first two characters. Each edit uses up the reference passed in and
    // returns the one to go on with, so node must be reassigned every time.
    node = Ryn::PString::cache.Del(node, 2);
    EXPECT_STREQ(node->text, "ab");
    node = Ryn::PString::cache.ToUpper(node);
    EXPECT_STREQ(node->text, "AB");
    Ryn::PString same("AB");
    EXPECT_EQ(same.Node(), node);
    // One reference is held by node and one by same.
    EXPECT_EQ(node->refs.load(), 2);
    Ryn::PString::cache.Destroy(node);
}

TEST(PString, CollectGarbageFreesOnlyUnreferencedNodes) {
    { Ryn::PString gone("korvex-gc-test-gone"); }
    Ryn::PString kept("korvex-gc-test-kept");
    // Counted while the unreferenced node is still in the cache, so the collection has to bring
    // the number down.
    size_t before = Ryn::PString::cache.NodeCount();
    EXPECT_GE(Ryn::PString::cache.CollectGarbage(), 1u);
    EXPECT_LT(Ryn::PString::cache.NodeCount(), before);
    EXPECT_STREQ(kept.c_str(), "korvex-gc-test-kept");
    EXPECT_EQ(Ryn::PString("korvex-gc-test-kept"), kept);
}

TEST(PString, ANodeLeftAfterACollectionIsFreedByTheNext) {
    size_t before = 0;
    {
        Ryn::PString late("korvex-gc-test-late");
        // Clears what earlier tests left behind, so the exact counts below concern this one
        // string.
        Ryn::PString::cache.CollectGarbage();
        before = Ryn::PString::cache.NodeCount();
        // Nothing lost its last reference since: nothing to free.
        EXPECT_EQ(Ryn::PString::cache.CollectGarbage(), 0u);
    }
    EXPECT_EQ(Ryn::PString::cache.CollectGarbage(), 1u);
    EXPECT_EQ(Ryn::PString::cache.NodeCount(), before - 1);
    // Taken again and let go again: collected again.
    { Ryn::PString again("korvex-gc-test-late"); }
    EXPECT_EQ(Ryn::PString::cache.CollectGarbage(), 1u);
}

// Strings let go on other threads while collections run: none is missed.
TEST(PString, CollectionsWhileOtherThreadsLetGoMissNothing) {
    Ryn::PString::cache.CollectGarbage();
    const size_t before = Ryn::PString::cache.NodeCount();
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 3000; ++i) {
                // Thread and index make each text unique, so 12000 different nodes lose their last
                // reference while the collector runs.
                Ryn::PString once("korvex-gc-race-" + std::to_string(t) + "-" + std::to_string(i));
                Ryn::PString copy(once);
            }
        });
    std::thread collector([&done] {
        while (!done.load()) Ryn::PString::cache.CollectGarbage();
    });
    for (auto& thread : threads) thread.join();
    done.store(true);
    collector.join();
    // Run after every thread has ended, this picks up nodes let go after the collector's last
    // pass.
    Ryn::PString::cache.CollectGarbage();
    EXPECT_EQ(Ryn::PString::cache.NodeCount(), before);
}

TEST(PString, CopiesFromManyThreads) {
    Ryn::PString shared("shared-across-threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 2000; ++i) {
                Ryn::PString copy(shared);
                Ryn::PString fresh("shared-across-threads");
                ASSERT_EQ(copy, fresh);
            }
        });
    for (auto& t : threads) t.join();
    // All copies are gone, so a lost or doubled count from the threads would show here.
    EXPECT_EQ(shared.Node()->refs.load(), 1);
}

}  // namespace
