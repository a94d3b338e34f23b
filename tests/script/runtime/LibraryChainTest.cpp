// Loads nest: a library's dependencies load inside its own load. A chain too
// deep fails cleanly, and a library that linked against a load still in
// progress goes when that load fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "ryn/PackedHeap.h"
#include "script/runtime/LibraryFixture.h"

namespace {

using GSRuntime::GSLibrary;
using GSRuntime::GSMachine;

class LibraryChainTest : public LibraryTest {
protected:
    // l0.gsl .. l<n-1>.gsl, each depending on the next.
    void WriteChain(int n) {
        for (int i = 0; i < n; ++i) {
            std::vector<std::pair<uint32_t, uint32_t>> deps{{uint32_t(i + 1), 5000}};
            if (i + 1 < n) deps.push_back({uint32_t(i + 2), 5000});
            Write("l" + std::to_string(i) + ".gsl", EmptyLibrary("l" + std::to_string(i) + ".gs", deps));
        }
    }
};

TEST_F(LibraryChainTest, AChainOf256Loads) {
    WriteChain(GSMachine::kMaxLoadDepth);
    ASSERT_TRUE(machine_.AddLibraryFolder(root_.c_str()));
    ASSERT_NE(machine_.GetLibraryByName("l0.gsl"), nullptr) << LastLog();
    EXPECT_EQ(machine_.Libraries().Count(), size_t(GSMachine::kMaxLoadDepth));
    EXPECT_TRUE(log_.empty());
}

TEST_F(LibraryChainTest, AChainOf257FailsAtItsEnd) {
    WriteChain(GSMachine::kMaxLoadDepth + 1);
    ASSERT_TRUE(machine_.AddLibraryFolder(root_.c_str()));
    EXPECT_EQ(machine_.GetLibraryByName("l0.gsl"), nullptr);
    ASSERT_EQ(log_.size(), size_t(GSMachine::kMaxLoadDepth + 1));
    EXPECT_EQ(log_.front(), "GSMachine::GetLibrary> dependency chain too deep at l256.gsl");
    EXPECT_EQ(log_[1], "GSMachine: Error -2 loading library l255.gsl (l255.gs)");
    EXPECT_EQ(log_.back(), "GSMachine: Error -2 loading library l0.gsl (l0.gs)");
    EXPECT_EQ(machine_.Libraries().Count(), 0u);
    // Started further down, the same chain is short enough.
    log_.clear();
    EXPECT_NE(machine_.GetLibraryByName("l1.gsl"), nullptr);
    EXPECT_TRUE(log_.empty());
}

// b.gsl depends on a.gsl, whose load is in progress when b links against its
// class; a then fails on a reference of its own. b pointed into a's records,
// which are freed: b goes too, and is loaded afresh when asked for.
TEST_F(LibraryChainTest, ALibraryLinkedAgainstAFailedLoadIsDropped) {
    CompileLibrary("c.gs", "class C { public void Hello() { } };\n");
    Bytes a = CompileLibrary("a.gs", "include \"c.gs\"\nclass A isclass C { public void Hello() { } };\n");
    CompileLibrary("b.gs", "include \"a.gs\"\nclass B isclass A { public void Hello() { } };\n");
    // a's dependency on c becomes one on b, which has no class C.
    const auto [c1, c2] = Ids(Read("c.gsl"));
    const auto [b1, b2] = Ids(Read("b.gsl"));
    bool patched = false;
    for (size_t at = 24; at + 8 <= a.size() && !patched; ++at) {
        if (WordAt(a, at) == c1 && WordAt(a, at + 4) == c2) {
            PutWord(a, at, b1);
            PutWord(a, at + 4, b2);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    Write("a.gsl", a);
    ASSERT_TRUE(machine_.AddLibraryFolder(root_.c_str()));

    EXPECT_EQ(machine_.GetLibraryByName("a.gsl"), nullptr);
    EXPECT_EQ(log_, (Lines{"GS Link error: Unable to find class 'C'", "GSMachine: Error -3 loading library a.gsl (a.gs)"}));
    EXPECT_EQ(Loaded(), Lines{"c.gs"});
    EXPECT_EQ(machine_.FindEntry(b1, b2)->library, nullptr);

    // Asked for again, b loads a again, which fails again.
    log_.clear();
    EXPECT_EQ(machine_.GetLibraryByName("b.gsl"), nullptr);
    EXPECT_EQ(log_, (Lines{"GS Link error: Unable to find class 'C'", "GSMachine: Error -3 loading library a.gsl (a.gs)",
                           "GSMachine: Error -2 loading library b.gsl (b.gs)"}));
    EXPECT_EQ(Loaded(), Lines{"c.gs"});
}

// Provisional libraries stay when the load they rest on succeeds, and a
// library resting on a dropped one goes with it.
TEST_F(LibraryChainTest, ProvisionalLibrariesFollowTheLoadTheyRestOn) {
    // x -> y -> z -> y (cycle), all fine: every one stays.
    Write("x.gsl", EmptyLibrary("x.gs", {{1, 1}, {2, 2}}));
    Write("y.gsl", EmptyLibrary("y.gs", {{2, 2}, {3, 3}}));
    Write("z.gsl", EmptyLibrary("z.gs", {{3, 3}, {2, 2}}));
    // p -> q -> r -> p, r -> q, then p fails on a missing dependency: q and r go.
    Write("p.gsl", EmptyLibrary("p.gs", {{11, 11}, {12, 12}, {99, 99}}));
    Write("q.gsl", EmptyLibrary("q.gs", {{12, 12}, {13, 13}}));
    Write("r.gsl", EmptyLibrary("r.gs", {{13, 13}, {11, 11}, {12, 12}}));
    ASSERT_TRUE(machine_.AddLibraryFolder(root_.c_str()));
    ASSERT_NE(machine_.GetLibraryByName("x.gsl"), nullptr);
    EXPECT_EQ(Loaded(), (Lines{"z.gs", "y.gs", "x.gs"}));
    EXPECT_EQ(machine_.GetLibraryByName("p.gsl"), nullptr);
    EXPECT_EQ(Loaded(), (Lines{"z.gs", "y.gs", "x.gs"}));
    EXPECT_EQ(machine_.FindEntry(12, 12)->library, nullptr);
    EXPECT_EQ(machine_.FindEntry(13, 13)->library, nullptr);
}

}  // namespace
