// The Soup natives' cache of lower-cased tag names must never answer with
// another text's name, however many names share its slots.
#include <gtest/gtest.h>

#include <string>

#include "natives/GSOSoup.h"
#include "ryn/PString.h"

namespace {

TEST(SoupNameCacheTest, GivesEachTextItsOwnLowerCasedName) {
    SoupNameCache cache;
    const std::string longName(200, 'Q');
    // First sight, a hit, a text one letter off (and back), case variants,
    // the empty text, names past the cached length.
    const std::string steps[] = {"SpeedTag", "SpeedTag", "SpeedTah", "SpeedTag", "SPEEDTAG", "speedtag",
                                 "",         "Other",    longName,   longName + "x", longName};
    for (const std::string& text : steps) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cache.LowerOf(text), Ryn::PString::LowerOf(text));
    }
}

// Texts of the same length and the same first and last eight bytes land in
// the same slot: at each length around those ends, a text that differs only
// in one byte between them is another name.
TEST(SoupNameCacheTest, TextsDifferingOnlyBetweenTheirEndsAreTold) {
    for (size_t length : {7u, 8u, 9u, 15u, 16u, 17u, 24u, 64u}) {
        for (size_t at = 0; at < length; ++at) {
            SCOPED_TRACE(std::to_string(length) + " at " + std::to_string(at));
            SoupNameCache cache;
            const std::string text(length, 'A');
            std::string other = text;
            other[at] = 'B';
            ASSERT_EQ(cache.LowerOf(text), Ryn::PString::LowerOf(text));
            ASSERT_EQ(cache.LowerOf(other), Ryn::PString::LowerOf(other));
            ASSERT_EQ(cache.LowerOf(text), Ryn::PString::LowerOf(text));
        }
    }
}

TEST(SoupNameCacheTest, NamesSharingASlotEachGetTheirOwn) {
    SoupNameCache cache;
    // Far more names than entries, so that slots are taken over again and
    // again, in rounds that meet the same names and then others.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 1000; ++i) {
            const std::string text = "Tag" + std::to_string(i) + (round == 2 ? "X" : "");
            ASSERT_EQ(cache.LowerOf(text), Ryn::PString::LowerOf(text)) << text;
        }
    }
}

}  // namespace
