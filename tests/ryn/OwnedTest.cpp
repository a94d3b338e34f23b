// Owning pointers of the engine allocator: an object made by MakeOwned is
// destroyed and freed exactly once, by a delete expression, whoever ends up
// owning it.
#include "ryn/Owned.h"

#include <gtest/gtest.h>

#include <new>

namespace {

// Counts its own allocations, frees and destructions, so a free that skips
// the destructor, or a destructor run on memory never freed, shows.
struct Counts {
    int allocated = 0;
    int freed = 0;
    int destroyed = 0;
};
Counts g_counts;

class Base {
public:
    virtual ~Base() = default;

    static void* operator new(std::size_t n) {
        ++g_counts.allocated;
        return ::operator new(n);
    }
    static void operator delete(void* p) {
        ++g_counts.freed;
        ::operator delete(p);
    }
};

class Derived : public Base {
public:
    explicit Derived(int* seen) : seen_(seen) {}
    ~Derived() override {
        ++g_counts.destroyed;
        *seen_ = 1;
    }

private:
    int* seen_;
};

class OwnedTest : public testing::Test {
protected:
    void SetUp() override { g_counts = Counts(); }
};

TEST_F(OwnedTest, TheLastOwnerDestroysAndFreesOnce) {
    int seen = 0;
    {
        Ryn::Owned<Derived> made = Ryn::MakeOwned<Derived>(&seen);
        EXPECT_EQ(g_counts.allocated, 1);
        // Handed on as its base, as the client hands its transport on.
        Ryn::Owned<Base> base = std::move(made);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(g_counts.destroyed, 0);
        Ryn::Owned<Base> last;
        last = std::move(base);
        EXPECT_EQ(g_counts.destroyed, 0);
    }
    EXPECT_EQ(seen, 1);  // the derived destructor ran through the base owner
    EXPECT_EQ(g_counts.destroyed, 1);
    EXPECT_EQ(g_counts.freed, 1);
}

TEST_F(OwnedTest, ReleaseHandsTheObjectOverAndResetFreesIt) {
    int seen = 0;
    Base* raw = nullptr;
    {
        Ryn::Owned<Base> owner = Ryn::MakeOwned<Derived>(&seen);
        raw = owner.release();
    }
    EXPECT_EQ(g_counts.destroyed, 0);
    EXPECT_EQ(g_counts.freed, 0);

    Ryn::Owned<Base> again(raw);
    again.reset();
    EXPECT_EQ(g_counts.destroyed, 1);
    EXPECT_EQ(g_counts.freed, 1);
    again.reset();  // an empty owner frees nothing
    EXPECT_EQ(g_counts.freed, 1);
}

}  // namespace
