// The Soup natives' cache of lower-cased tag names must never answer with a
// stale name: a string object may change its text, and an address may be
// reused by another string.
#include <gtest/gtest.h>

#include <string>

#include "natives/GSOSoup.h"
#include "ryn/PString.h"

namespace {

TEST(SoupNameCacheTest, AnswersOnlyForTheSameObjectWithTheSameText) {
    SoupNameCache cache;
    int a = 0, b = 0;
    const std::string longName(200, 'Q');
    struct Case {
        const void* source;
        std::string text;
    };
    // Each step checked against a fresh interning: first sight, a hit, the
    // same object with new text (and back), another object, a long name.
    const Case steps[] = {{&a, "SpeedTag"},  {&a, "SpeedTag"}, {&a, "SpeedTah"}, {&a, "SpeedTag"},
                          {&b, "SpeedTag"},  {&b, "Other"},    {&a, "Other"},    {&a, "OTHER"},
                          {&a, longName},    {&a, longName + "x"}, {&a, "speedtag"}};
    for (const Case& step : steps) {
        SCOPED_TRACE(step.text);
        const Ryn::PString name = cache.LowerOf(step.source, step.text);
        EXPECT_EQ(name, Ryn::PString::LowerOf(step.text));
    }
}

TEST(SoupNameCacheTest, ObjectsSharingASlotEachGetTheirOwnName) {
    SoupNameCache cache;
    // Far more objects than entries, so that slots are taken over again and again.
    char objects[4096];
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4096; i += 16) {
            const std::string text = "Tag" + std::to_string(i) + (round == 1 ? "X" : "");
            ASSERT_EQ(cache.LowerOf(objects + i, text), Ryn::PString::LowerOf(text)) << text;
        }
    }
}

}  // namespace
