// What lending and assigning a check's names do to the interned counts:
// a lent name never changes its lender's count, an assigned one holds its
// own and gives it back once.
#include "check/LentName.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
using DUZIri::LentName;
using Ryn::PString;

// Reads the count from the interned node itself, so s must have a node.
int32_t Refs(const PString& s) { return s.Node()->refs.load(); }

TEST(LentNameTest, EachWayOfHoldingLeavesTheCountsItShould) {
    const PString lender("lent-name-lender");
    const PString other("lent-name-other");
    // Each row gives the steps, the string the name must then show, and the counts it should hold
    // on each string. "lent, then moved in" ends at 1, not 2, because the temporary's count is
    // handed over.
    const struct {
        const char* what;
        std::function<void(LentName&)> hold;
        const PString* shown;
        int32_t lenderHeld;  // counts the name holds while it lives
        int32_t otherHeld;
    } cases[] = {
        {"lent", [&](LentName& n) { n.Lend(lender); }, &lender, 0, 0},
        {"lent twice", [&](LentName& n) { n.Lend(lender); n.Lend(other); }, &other, 0, 0},
        {"assigned", [&](LentName& n) { n = other; }, &other, 0, 1},
        {"lent, then assigned", [&](LentName& n) { n.Lend(lender); n = other; }, &other, 0, 1},
        {"lent, then moved in", [&](LentName& n) { n.Lend(lender); n = PString(other); }, &other, 0, 1},
        {"assigned, then lent", [&](LentName& n) { n = other; n.Lend(lender); }, &lender, 0, 0},
        {"assigned its lender", [&](LentName& n) { n.Lend(lender); n = lender; }, &lender, 1, 0},
    };
    for (const auto& c : cases) {
        // The interned count includes handles held elsewhere, so rows are measured as a difference
        // from here.
        const int32_t lenderBefore = Refs(lender);
        const int32_t otherBefore = Refs(other);
        {
            LentName name;
            c.hold(name);
            // The same node is required, not just equal text.
            EXPECT_EQ(name.Node(), c.shown->Node()) << c.what;
            EXPECT_TRUE(name == *c.shown) << c.what;
            EXPECT_EQ(static_cast<const PString&>(name).View(), c.shown->View()) << c.what;
            EXPECT_EQ(Refs(lender), lenderBefore + c.lenderHeld) << c.what;
            EXPECT_EQ(Refs(other), otherBefore + c.otherHeld) << c.what;
        }
        // The name is destroyed by now. A count given back twice would show here as one too few, a
        // forgotten one as one too many.
        EXPECT_EQ(Refs(lender), lenderBefore) << c.what;
        EXPECT_EQ(Refs(other), otherBefore) << c.what;
    }
}

// Covers both a name that was never set and one that was lent an empty handle.
TEST(LentNameTest, AnEmptyNameReadsAsTheEmptyHandle) {
    LentName name;
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_STREQ(name.c_str(), "");
    name.Lend(PString());
    EXPECT_TRUE(name == PString());
}

}  // namespace
