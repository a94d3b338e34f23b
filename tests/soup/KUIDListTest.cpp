// KUID lists used as sets.
#include <gtest/gtest.h>

#include "soup/KUIDList.h"

namespace {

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

}  // namespace
