// KUID lists used as sets, and the hash set that indexes them.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "soup/KUIDList.h"

namespace {

std::vector<KUID> ToVector(KUIDList& list) {
    std::vector<KUID> out;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) out.push_back(*it.Get());
    return out;
}

TEST(KUIDList, AddUniqueKUIDKeepsASet) {
    KUIDList list;
    AddUniqueKUID(list, NullKUID);
    EXPECT_EQ(list.Count(), 0);

    const KUID a(1000, 5, 0);
    AddUniqueKUID(list, a);
    AddUniqueKUID(list, KUID(1000, 5, 1));  // another version is another asset
    AddUniqueKUID(list, a);
    AddUniqueKUID(list, NullKUID);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(*list.At(0), a);
    EXPECT_EQ(*list.At(1), KUID(1000, 5, 1));
}

// Inserts and erases in a random order, checked after each step against an
// ordered set; few distinct KUIDs, so that probe runs are long and erasing
// from the middle of one must move members back into the hole.
TEST(KUIDHashSet, AgreesWithAnOrderedSet) {
    using Key = std::tuple<int32_t, int32_t, int32_t>;
    std::mt19937 random(7);
    KUIDHashSet set;
    std::set<Key> model;
    for (int step = 0; step < 200000; ++step) {
        const KUID kuid(int32_t(random() % 50) - 25, int32_t(random() % 60), int32_t(random() % 2));
        const Key key(kuid.userId, kuid.contentId, kuid.version);
        if (random() % 3 == 0) {
            ASSERT_EQ(set.Erase(kuid), model.erase(key) == 1) << step;
        } else {
            ASSERT_EQ(set.Insert(kuid), model.insert(key).second) << step;
        }
        ASSERT_EQ(set.Size(), model.size()) << step;
        const KUID probe(int32_t(random() % 50) - 25, int32_t(random() % 60), int32_t(random() % 2));
        ASSERT_EQ(set.Contains(probe), model.count(Key(probe.userId, probe.contentId, probe.version)) == 1) << step;
    }
    // The null KUID marks free slots: never a member.
    EXPECT_FALSE(set.Insert(NullKUID));
    EXPECT_FALSE(set.Contains(NullKUID));
    EXPECT_FALSE(set.Erase(NullKUID));
}

TEST(KUIDListSet, AddsAsAddUniqueKUIDDoesAndErasesAsTheListDoes) {
    KUIDList viaSet, viaList;
    for (KUIDList* list : {&viaSet, &viaList}) {
        list->PushBack(KUID(1, 1, 0));  // held before: indexed, not added again
        list->PushBack(KUID(2, 2, 0));
    }
    KUIDListSet set(viaSet);
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        const KUID kuid = i % 97 == 0 ? NullKUID : KUID(int32_t(random() % 400), 1, 0);
        set.Add(kuid);
        AddUniqueKUID(viaList, kuid);
    }
    EXPECT_GT(viaList.Count(), 256);  // across several blocks
    EXPECT_EQ(ToVector(viaSet), ToVector(viaList));

    // The unordered erase fills the hole from the end of the block.
    for (const KUID& kuid : {*viaList.At(3), *viaList.At(200), KUID(1, 1, 0), KUID(9999, 1, 0)}) {
        set.EraseUnordered(kuid);
        auto it = viaList.Find(kuid);
        if (!it.IsEnd()) viaList.EraseUnordered(it);
        EXPECT_FALSE(set.Contains(kuid));
    }
    EXPECT_EQ(ToVector(viaSet), ToVector(viaList));
    set.Add(KUID(1, 1, 0));  // gone, so added again at the end
    EXPECT_EQ(ToVector(viaSet).back(), KUID(1, 1, 0));
}

}  // namespace
