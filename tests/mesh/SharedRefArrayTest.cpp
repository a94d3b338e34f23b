// Shared pointer blocks: holders, element references, assignment.
#include "mesh/SharedRefArray.h"

#include <gtest/gtest.h>

namespace {

// Counts its own destruction, so a test sees when the last reference went.
class Counted : public Ryn::ReferenceCount {
public:
    explicit Counted(int& destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++destroyed_; }

private:
    int& destroyed_;
};
using Array = SharedVRefArray<Counted>;

TEST(SharedRefArray, BlockHoldsItsElementsUntilTheLastHolderGoes) {
    int destroyed = 0;
    auto* a = new Counted(destroyed);
    auto* b = new Counted(destroyed);
    Array::Handle first = nullptr;
    ASSERT_TRUE(Array::Create(first, 3));
    EXPECT_EQ(first->Holders(), 1);
    EXPECT_EQ(first->Count(), 0u);
    EXPECT_TRUE(Array::Append(first, a));
    EXPECT_TRUE(Array::Append(first, nullptr));
    EXPECT_TRUE(Array::Append(first, b));
    EXPECT_FALSE(Array::Append(first, a));  // full
    EXPECT_EQ(first->Count(), 3u);
    EXPECT_EQ(first->Get(2), b);
    EXPECT_EQ(a->GetReferenceCount(), 2);
    a->ReleaseReference();
    b->ReleaseReference();

    Array::Handle second = nullptr;
    Array::Assign(second, first);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->Holders(), 2);
    Array::Assign(second, first);  // the same block: nothing
    EXPECT_EQ(first->Holders(), 2);

    EXPECT_FALSE(Array::Release(first));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(Array::Release(second));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(Array::Release(second));  // a null handle
}

TEST(SharedRefArray, AssignAndCreateReleaseTheOldBlock) {
    int destroyed = 0;
    auto* a = new Counted(destroyed);
    Array::Handle old = nullptr;
    ASSERT_TRUE(Array::Create(old, 1));
    Array::Append(old, a);
    a->ReleaseReference();

    Array::Handle other = nullptr;
    ASSERT_TRUE(Array::Create(other, 0));
    Array::Handle handle = nullptr;
    Array::Assign(handle, old);
    Array::Release(old);
    Array::Assign(handle, other);  // the last holder of the old block
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(other->Holders(), 2);

    // Building replaces the handle's block: it loses one holder.
    ASSERT_TRUE(Array::Create(handle, 2));
    EXPECT_NE(handle, other);
    EXPECT_EQ(other->Holders(), 1);
    // A room beyond the bound is refused and the handle kept.
    Array::Handle kept = handle;
    EXPECT_FALSE(Array::Create(handle, Array::kMaxElements + 1));
    EXPECT_EQ(handle, kept);
    Array::Release(handle);
    Array::Release(other);
}

TEST(SharedRefArray, ChunksAndReleaseVRefIfSet) {
    SharedRefArray::Handle chunks = nullptr;
    ASSERT_TRUE(SharedRefArray::Create(chunks, 1));
    auto* chunk = new Ryn::GeometryChunkPNT(0, 3, 3);
    SharedRefArray::Append(chunks, chunk);
    EXPECT_EQ(chunk->GetReferenceCount(), 2);
    ReleaseVRefIfSet(chunk);
    EXPECT_EQ(chunks->Get(0)->GetReferenceCount(), 1);
    ReleaseVRefIfSet<Ryn::GeometryChunk>(nullptr);
    EXPECT_TRUE(SharedRefArray::Release(chunks));
}

}  // namespace
