// Loading and load state of a mesh's materials and their textures.
#include "mesh/MeshMaterialLoading.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/BlockList.h"
#include "ryn/Material.h"
#include "ryn/Resource.h"
#include "ryn/Texture.h"
#include "support/ScratchFile.h"
#include "support/TextureBytes.h"

namespace {

// A texture whose loading ends as the test says.
struct TestTexture {
    bool ready = false;
    bool failsOnLoad = false;
    bool failed = false;
    // Reported apart from failed: a texture whose own flag is clear can still answer kFailed here,
    // which the "texture resource failed" case uses.
    int32_t resourceState = MeshLoadState::kPending;
    int loads = 0;

    bool IsReady() const { return ready; }
    // Sets ready and failed to opposite values and leaves resourceState alone, so a failed load
    // shows through HasFailed() while GetResourceState() still says kPending. The count lets a
    // test tell a texture that was skipped from one that was loaded.
    void Load() {
        ++loads;
        failed = failsOnLoad;
        ready = !failsOnLoad;
    }
    bool HasFailed() const { return failed; }
    int32_t GetResourceState() const { return resourceState; }
};

// Stands in for an engine material with just the calls the mesh loading templates make. It is
// reference counted so that SharedVRefArray can hold it.
class TestMaterial : public Ryn::ReferenceCount {
public:
    int32_t state = MeshLoadState::kLoaded;
    bool hasList = true;
    std::vector<std::unique_ptr<TestTexture>> slots;
    BlockList<int, 4> list;

    // Slot numbers in the list; a slot number with no texture stays empty.
    void UseSlots(std::initializer_list<int> numbers) {
        // The list keeps the order given while slots grows to the highest number. {2, 0, 5} gives
        // the list 2, 0, 5 and sizes slots to 3, then leaves it, then 6, with new entries null.
        // Textures made earlier keep their address, since only the owning pointers move.
        for (int n : numbers) {
            list.PushBack(n);
            if (static_cast<size_t>(n) >= slots.size()) slots.resize(n + 1);
        }
    }
    int32_t IsLoaded() const { return state; }
    BlockList<int, 4>* GetTextureList() { return hasList ? &list : nullptr; }
    // Null both for a slot past the end and for one that was listed but never given a texture, so
    // callers have to check the result.
    TestTexture* GetTexture(int slot) { return slot < static_cast<int>(slots.size()) ? slots[slot].get() : nullptr; }
};
using Materials = SharedVRefArray<TestMaterial>;

class MeshMaterialLoading : public ::testing::Test {
protected:
    ~MeshMaterialLoading() override { Materials::Release(block_); }

    TestMaterial& Add(int32_t state) {
        // The block is made on the first Add, so a test that adds nothing works on a null handle.
        // The tests here add at most three materials, well within the 8 asked for.
        if (block_ == nullptr) Materials::Create(block_, 8);
        auto* material = new TestMaterial;
        material->state = state;
        Materials::Append(block_, material);
        // Drops the creator's reference. The array's own keeps the material alive, so the returned
        // reference holds until the block is released.
        material->ReleaseReference();
        return *material;
    }
    // The slot must have been passed to UseSlots first, because slots is indexed without growing
    // it. A second call for the same slot destroys the earlier texture.
    static TestTexture& Texture(TestMaterial& material, int slot) {
        material.slots[slot] = std::make_unique<TestTexture>();
        return *material.slots[slot];
    }

    Materials::Handle block_ = nullptr;
};

TEST_F(MeshMaterialLoading, NoMaterialsAreLoaded) {
    // The handle is still null here: a mesh without materials has nothing to wait for and counts
    // as loaded.
    EXPECT_TRUE(LoadMeshMaterials<TestMaterial>(block_));
    EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), MeshLoadState::kLoaded);
    Add(MeshLoadState::kLoaded);
    EXPECT_EQ(GetMeshMaterialsLoadState<TestMaterial>(block_), MeshLoadState::kLoaded);
}

TEST_F(MeshMaterialLoading, LoadsPendingTexturesOfMaterialsNotLoaded) {
    TestMaterial& loaded = Add(MeshLoadState::kLoaded);
    loaded.UseSlots({0});
    // This texture is not ready, yet its material says it is loaded, so the load must not touch
    // it.
    TestTexture& untouched = Texture(loaded, 0);

    TestMaterial& waiting = Add(MeshLoadState::kWaitingForTextures);
    // The list order differs from the slot order, and the load has to step over the null that slot
    // 5 gives.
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
    // The failing texture comes first in the list, so second.loads reaching 1 proves that the loop
    // goes on after a failure.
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
        // On the first pass the handle is still null. On later passes the release must leave it
        // null again, or Add would append to the old block instead of making a new one.
        Materials::Release(block_);
        // A loaded material in front makes the fold step past it before it meets the one under
        // test.
        Add(MeshLoadState::kLoaded);
        // The "pending material" and "texture loading" cases differ only in this state: the
        // texture is looked at for kWaitingForTextures, while a material that is itself kPending
        // counts as failed.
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

// The engine's materials and textures answer what mesh loading asks.
TEST(MeshMaterialLoadingOnEngineMaterials, FoldsTheEngineLoadStates) {
    // A compiled texture file: only those load.
    const ScratchFile scratch("korvex-material-loading-roof.ace");
    const std::string& roof = scratch.Path();
    texbytes::WriteFile(roof, texbytes::CompiledTexture());
    struct : Ryn::ResourceDatabase {
        std::string path;
        bool FindFile(std::string_view name, std::string* realPath) const override {
            // Only this one name resolves; any other lookup reports not found and leaves realPath
            // as it was.
            if (name != "roof.ace") return false;
            *realPath = path;
            return true;
        }
    } database;
    database.path = roof;
    // Declared before the manager, which is given its address, so it is destroyed after it.
    Ryn::TextureManager textures;
    Ryn::MaterialManager manager(&textures);
    struct Case {
        const char* name;
        Ryn::MaterialLoadState state;
        bool textured;
        int32_t expected;
    } cases[] = {
        {"loaded", Ryn::MaterialLoadState::kLoaded, true, MeshLoadState::kLoaded},
        {"failed", Ryn::MaterialLoadState::kFailed, true, MeshLoadState::kFailed},
        {"unloaded, its textures ready", Ryn::MaterialLoadState::kUnloaded, true, MeshLoadState::kPending},
        {"loading, its textures ready", Ryn::MaterialLoadState::kLoading, true, MeshLoadState::kPending},
        {"unloaded, no texture list", Ryn::MaterialLoadState::kUnloaded, false, MeshLoadState::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedVRefArray<Ryn::Material>::Handle block = nullptr;
        SharedVRefArray<Ryn::Material>::Create(block, 2);
        auto* loaded = new Ryn::Material(&manager, Ryn::PString("onetex"));
        loaded->SetLoadState(Ryn::MaterialLoadState::kLoaded);
        SharedVRefArray<Ryn::Material>::Append(block, loaded);
        loaded->ReleaseReference();
        auto* material = new Ryn::Material(&manager, Ryn::PString("onetex"));
        material->SetLoadState(c.state);
        if (c.textured) {
            // Slot 3 is set by name through the database and slot 1 with a shared texture. The
            // list keeps the order of setting, 3 then 1, not the numeric order.
            ASSERT_EQ(material->SetTexture(3, &database, Ryn::PString("roof.ace"), 1.0f), Ryn::kMaterialOk);
            ASSERT_EQ(material->SetTexture(1, textures.GetSharedTexture(0), 1.0f), Ryn::kMaterialOk);
            ASSERT_NE(material->GetTextureList(), nullptr);
            ASSERT_EQ(material->GetTextureList()->Count(), 2);
            EXPECT_EQ(*material->GetTextureList()->At(0), 3);
            EXPECT_EQ(*material->GetTextureList()->At(1), 1);
        } else {
            // A material that was never given a texture has no list at all, and that is what turns
            // its unloaded state into kFailed below.
            EXPECT_EQ(material->GetTextureList(), nullptr);
        }
        SharedVRefArray<Ryn::Material>::Append(block, material);
        material->ReleaseReference();

        // The result speaks for the textures alone: it is true even for the failed material and
        // for the one without a list. The load state is what tells those apart.
        EXPECT_TRUE(LoadMeshMaterials<Ryn::Material>(block));
        EXPECT_EQ(GetMeshMaterialsLoadState<Ryn::Material>(block), c.expected);
        SharedVRefArray<Ryn::Material>::Release(block);
    }
}
