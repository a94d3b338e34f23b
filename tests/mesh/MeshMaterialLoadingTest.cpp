// Loading and load state of a mesh's materials and their textures.
#include "mesh/MeshMaterialLoading.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/BlockList.h"

namespace {

// A texture whose loading ends as the test says.
struct TestTexture {
    bool ready = false;
    bool failsOnLoad = false;
    bool failed = false;
    int32_t resourceState = MeshLoadState::kPending;
    int loads = 0;

    bool IsReady() const { return ready; }
    void Load() {
        ++loads;
        failed = failsOnLoad;
        ready = !failsOnLoad;
    }
    bool HasFailed() const { return failed; }
    int32_t GetResourceState() const { return resourceState; }
};

class TestMaterial : public Ryn::ReferenceCount {
public:
    int32_t state = MeshLoadState::kLoaded;
    bool hasList = true;
    std::vector<std::unique_ptr<TestTexture>> slots;
    BlockList<int, 4> list;

    // Slot numbers in the list; a slot number with no texture stays empty.
    void UseSlots(std::initializer_list<int> numbers) {
        for (int n : numbers) {
            list.PushBack(n);
            if (static_cast<size_t>(n) >= slots.size()) slots.resize(n + 1);
        }
    }
    int32_t IsLoaded() const { return state; }
    BlockList<int, 4>* GetTextureList() { return hasList ? &list : nullptr; }
    TestTexture* GetTexture(int slot) { return slot < static_cast<int>(slots.size()) ? slots[slot].get() : nullptr; }
};
using Materials = SharedVRefArray<TestMaterial>;

class MeshMaterialLoading : public ::testing::Test {
protected:
    ~MeshMaterialLoading() override { Materials::Release(block_); }

    TestMaterial& Add(int32_t state) {
        if (block_ == nullptr) Materials::Create(block_, 8);
        auto* material = new TestMaterial;
        material->state = state;
        Materials::Append(block_, material);
        material->ReleaseReference();
        return *material;
    }
    static TestTexture& Texture(TestMaterial& material, int slot) {
        material.slots[slot] = std::make_unique<TestTexture>();
        return *material.slots[slot];
    }

    Materials::Handle block_ = nullptr;
};

TEST_F(MeshMaterialLoading, NoMaterialsAreLoaded) {
    EXPECT_TRUE(LoadMeshMaterials<TestMaterial>(block_));
    EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), MeshLoadState::kLoaded);
    Add(MeshLoadState::kLoaded);
    EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), MeshLoadState::kLoaded);
}

TEST_F(MeshMaterialLoading, LoadsPendingTexturesOfMaterialsNotLoaded) {
    TestMaterial& loaded = Add(MeshLoadState::kLoaded);
    loaded.UseSlots({0});
    TestTexture& untouched = Texture(loaded, 0);

    TestMaterial& waiting = Add(MeshLoadState::kWaitingForTextures);
    waiting.UseSlots({2, 0, 5});  // slot 5 stays empty
    TestTexture& ready = Texture(waiting, 0);
    ready.ready = true;
    TestTexture& pending = Texture(waiting, 2);

    EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), MeshLoadState::kPending);
    EXPECT_TRUE(LoadMeshMaterials<TestMaterial>(block_));
    EXPECT_EQ(untouched.loads, 0);
    EXPECT_EQ(ready.loads, 0);
    EXPECT_EQ(pending.loads, 1);
    // Every texture ready: the material itself still decides.
    EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), MeshLoadState::kPending);
    waiting.state = MeshLoadState::kLoaded;
    EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), MeshLoadState::kLoaded);
}

TEST_F(MeshMaterialLoading, AFailingTextureFailsTheLoadButTheOthersStillLoad) {
    TestMaterial& material = Add(MeshLoadState::kWaitingForTextures);
    material.UseSlots({0, 1});
    Texture(material, 0).failsOnLoad = true;
    TestTexture& second = Texture(material, 1);
    EXPECT_FALSE(LoadMeshMaterials<TestMaterial>(block_));
    EXPECT_EQ(second.loads, 1);
    EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), MeshLoadState::kFailed);
}

TEST_F(MeshMaterialLoading, LoadStateOfTheFirstMaterialNotLoaded) {
    struct Case {
        const char* name;
        int32_t state;
        bool hasList;
        bool textureFailed;
        int32_t resourceState;
        int32_t expected;
    } cases[] = {
        {"failed material", MeshLoadState::kFailed, true, false, MeshLoadState::kPending, MeshLoadState::kFailed},
        {"pending material", MeshLoadState::kPending, true, false, MeshLoadState::kPending, MeshLoadState::kFailed},
        {"waiting without a list", MeshLoadState::kWaitingForTextures, false, false, MeshLoadState::kPending,
         MeshLoadState::kFailed},
        {"texture failed", MeshLoadState::kWaitingForTextures, true, true, MeshLoadState::kPending,
         MeshLoadState::kFailed},
        {"texture resource failed", MeshLoadState::kWaitingForTextures, true, false, MeshLoadState::kFailed,
         MeshLoadState::kFailed},
        {"texture loading", MeshLoadState::kWaitingForTextures, true, false, MeshLoadState::kPending,
         MeshLoadState::kPending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Materials::Release(block_);
        Add(MeshLoadState::kLoaded);
        TestMaterial& first = Add(c.state);
        first.hasList = c.hasList;
        first.UseSlots({0});
        TestTexture& texture = Texture(first, 0);
        texture.failed = c.textureFailed;
        texture.resourceState = c.resourceState;
        // A later material never decides.
        Add(MeshLoadState::kFailed);
        EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), c.expected);
    }
}

}  // namespace
