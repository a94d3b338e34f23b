// Skinned instances: software skinning rewrites positions by weight,
// hardware skinning hands bone matrices to the chunks, once per frame, and a
// copy moves with its own skeleton.
#include "mesh/KorvexDynamicIndexedMeshInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "mesh/MeshInstanceFixture.h"

namespace {

using meshtest::MakeChunk;
using meshtest::PositionOf;
using meshtest::TestDefinition;
using Ryn::Vector3;

constexpr uint32_t kList = 4;
constexpr uint32_t kSoftware = 0x40 | 0x1000;  // software-skinned, arrays of its own

// Describes one bone in the frame of its parent: an empty parent name marks the root, and a
// child's position is relative to the named bone. Orientation keeps its default unless a test
// overwrites it afterwards.
Ryn::InfluenceDefinition Bone(const char* name, const char* parent, const Vector3& position,
                              std::vector<Ryn::InfluenceList> lists = {}) {
    Ryn::InfluenceDefinition bone;
    bone.boneName = Ryn::String(name);
    bone.parentName = Ryn::String(parent);
    bone.position = position;
    bone.lists = std::move(lists);
    return bone;
}

// Vertex v of chunk c, weight w, offset zero in the bone's frame.
Ryn::InfluenceList Moves(uint32_t chunk, std::vector<std::pair<uint32_t, float>> vertices) {
    Ryn::InfluenceList list;
    list.chunk = chunk;
    // With a zero offset, a vertex of weight 1 lands exactly on the bone's origin, so expected
    // positions can be worked out from bone positions and weights alone.
    for (auto [vertex, weight] : vertices) list.items.push_back({vertex, weight, {0, 0, 0}});
    return list;
}

// A skeleton of particles shaped like the bones.
Ryn::ParticleBone* Skeleton(const std::vector<Ryn::InfluenceDefinition>& bones) {
    // Builds the tree in two passes: first one particle per bone, with made[i] matching bones[i],
    // then the links by parent name. A child may therefore stand before its parent in the list.
    // The caller owns the returned root.
    std::vector<Ryn::ParticleBone*> made;
    Ryn::ParticleBone* root = nullptr;
    for (const auto& bone : bones) {
        auto* particle = new Ryn::ParticleBone(Ryn::PString(bone.boneName.View()));
        particle->SetPosition({bone.position.x, bone.position.y, bone.position.z});
        particle->SetOrientation(bone.orientation);
        made.push_back(particle);
    }
    for (size_t i = 0; i < bones.size(); ++i) {
        // The list needs one bone with an empty parent name: without it the result is null, and
        // with several the last one wins.
        if (bones[i].parentName.View().empty()) {
            root = made[i];
            continue;
        }
        // Names should be unique, because the loop doesn't stop at the first match. A parent name
        // that matches nothing leaves its particle outside the returned tree.
        for (size_t j = 0; j < bones.size(); ++j)
            if (bones[j].boneName.View() == bones[i].parentName.View()) made[j]->Add(made[i]);
    }
    return root;
}

// The cast is unchecked, so the name must belong to a bone particle. A null result stays null
// through the cast.
Ryn::ParticleBone* Find(Ryn::Particle* root, const char* name) {
    return static_cast<Ryn::ParticleBone*>(Ryn::Particle::FindByName(root, Ryn::PString(name)));
}

// Compares element by element with a small tolerance, since inverting and multiplying frames
// leaves rounding errors. Translation sits in row 3, so a wrong offset shows up there.
void ExpectMatrixNear(const Ryn::Matrix4& got, const Ryn::Matrix4& want) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.m[r][c], want.m[r][c], 1e-5) << "row " << r << " column " << c;
}

// Shared setup for the skinning tests. The kernel is declared before the definition because the
// definition takes the kernel's material manager, and members are destroyed in reverse order. A
// test adds its chunks and fills the bones before it calls Instance().
class SkinnedTest : public testing::Test {
protected:
    Ryn::RenderKernel kernel{nullptr, 0.0f};
    TestDefinition definition{kernel.GetMaterialManager()};
    std::vector<Ryn::InfluenceDefinition> bones;

    // The instance as the mesh resource makes it: definition, influences, a
    // bound copy of the skeleton as a child.
    std::unique_ptr<KorvexDynamicIndexedMeshInstance> Instance(bool hardware) {
        auto instance = std::make_unique<KorvexDynamicIndexedMeshInstance>(&kernel);
        // The definition goes in first, because the next call reads the chunk count and chunks
        // from the instance.
        instance->SetDefinition(&definition);
        instance->InitFromDefinition(static_cast<uint32_t>(bones.size()), bones.data(), hardware,
                                     instance->GetChunkCount(), instance->GetChunks());
        // Only the copy ends up in the instance; this template skeleton is deleted on return. It
        // must have a root, since the pointer is used without a check.
        std::unique_ptr<Ryn::ParticleBone> skeleton(Skeleton(bones));
        Ryn::Particle* copy = skeleton->CreateInstance();
        instance->BindToParticle(copy);
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so can't
        // be used in a function that returns one.
        EXPECT_TRUE(instance->Add(copy));
        return instance;
    }
};

TEST_F(SkinnedTest, SoftwareSkinningBlendsTheBonesByWeightOncePerFrame) {
    // Vertex 0 hangs half on each bone; vertex 1 wholly on the tip.
    definition.AddChunk(MakeChunk(kList | kSoftware, {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}, {0, 1, 2}));
    // Vertex 0 appears in both lists and its contributions add up: half of the root at x = 0 plus
    // half of the tip at x = 2 gives x = 1. Vertex 1 follows the tip alone to x = 2.
    bones = {Bone("root", "", {0, 0, 0}, {Moves(0, {{0, 0.5f}})}),
             Bone("tip", "root", {2, 0, 0}, {Moves(0, {{0, 0.5f}, {1, 1.0f}})})};
    auto instance = Instance(false);
    Ryn::GeometryChunk& chunk = *instance->GetChunk(0);
    // Skinning writes positions, so the instance must work on its own chunk and leave the shared
    // definition at its 9s.
    ASSERT_NE(&chunk, definition.chunks[0]);

    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 1, 0);
    EXPECT_EQ(PositionOf(chunk, 0), Vector3(1, 0, 0));
    EXPECT_EQ(PositionOf(chunk, 1), Vector3(2, 0, 0));
    // The old 9s don't survive: positions are rebuilt from the weighted sum, which is zero for a
    // vertex without influences.
    EXPECT_EQ(PositionOf(chunk, 2), Vector3(0, 0, 0));  // no bone moves it
    EXPECT_EQ(PositionOf(*definition.chunks[0], 0), Vector3(9, 9, 9));

    // The tip moves: nothing changes until another frame; frame 0 always updates.
    Find(instance.get(), "tip")->SetPosition({4, 0, 0});
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 1, 0);
    EXPECT_EQ(PositionOf(chunk, 0), Vector3(1, 0, 0));
    // With the tip at x = 4, vertex 0 becomes 0.5 * 0 + 0.5 * 4 = 2.
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 0, 0);
    EXPECT_EQ(PositionOf(chunk, 0), Vector3(2, 0, 0));
    Find(instance.get(), "tip")->SetPosition({6, 0, 0});
    // A second update in a row with frame 0 must still run, so 0 can't be treated as a frame
    // already done.
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 0, 0);
    EXPECT_EQ(PositionOf(chunk, 1), Vector3(6, 0, 0));

    // Drawing updates for the display's frame.
    Find(instance.get(), "tip")->SetPosition({2, 0, 0});
    Ryn::ViewPort port;
    kernel.GetDisplay()->EndFrame();
    instance->Render(*kernel.GetDisplay(), port, Ryn::Matrix4::Identity());
    EXPECT_EQ(PositionOf(chunk, 0), Vector3(1, 0, 0));
}

TEST_F(SkinnedTest, InfluencesNamingAChunkOrVertexTheMeshLacksAreSkipped) {
    definition.AddChunk(MakeChunk(kList | kSoftware, {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}, {0, 1, 2}));
    // The chunk has vertices 0 to 2 and is the only one, so vertex 3 and chunk 1 are each just
    // past the end, while 0xFFFFFFFF is the largest index and would wrap to 0 if one were added.
    // The valid item for vertex 0 sits in the same list as the bad ones and must still apply.
    bones = {Bone("root", "", {1, 0, 0},
                  {Moves(0, {{0, 1.0f}, {3, 1.0f}, {0xFFFFFFFFu, 1.0f}}), Moves(1, {{0, 1.0f}}),
                   Moves(0xFFFFFFFFu, {{1, 1.0f}})})};
    auto instance = Instance(false);
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 1, 0);
    Ryn::GeometryChunk& chunk = *instance->GetChunk(0);
    // Exactly the root's x = 1: had the list for chunk 1 been applied to chunk 0, vertex 0 would
    // be at x = 2. Vertex 1 would likewise have left zero through the list for chunk 0xFFFFFFFF.
    EXPECT_EQ(PositionOf(chunk, 0), Vector3(1, 0, 0));
    EXPECT_EQ(PositionOf(chunk, 1), Vector3(0, 0, 0));
    EXPECT_EQ(PositionOf(chunk, 2), Vector3(0, 0, 0));
}

TEST_F(SkinnedTest, TheBindPoseGivesIdentitySkinMatricesAndAMovedBoneItsOffset) {
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    // A chain of three with offsets on different axes and a turn in the middle, so frames combined
    // in the wrong order wouldn't cancel to identity.
    bones = {Bone("root", "", {0, 0, 1}), Bone("arm", "root", {2, 0, 0}), Bone("hand", "arm", {0, 3, 0})};
    bones[1].orientation = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // a quarter turn about z
    auto instance = Instance(true);
    for (uint32_t c = 0; c < instance->GetChunkCount(); ++c) {
        const auto& assigned = instance->GetChunk(c)->GetAssignedInfluenceMatrices();
        ASSERT_EQ(assigned.size(), 3u);
        // Each chunk holds pointers into the bones, in bone order, so it sees new matrices after
        // an update without being assigned again. The bones must therefore stay at the same
        // address while chunks refer to them.
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(assigned[k], &instance->GetBone(k)->skinMatrix);
    }
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 1, 0);
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // A skin matrix joins the inverse of the bind frame with the current one; while no bone
        // has moved the two cancel out.
        ExpectMatrixNear(instance->GetBone(k)->skinMatrix, Ryn::Matrix4::Identity());
    }
    EXPECT_EQ(PositionOf(*instance->GetChunk(0), 1), Vector3(1, 0, 0));  // hardware leaves vertices alone

    // Moving the root by (0, 5, 0) moves every bone's skin by it.
    Find(instance.get(), "arm")->GetParent()->SetPosition({0, 5, 1});
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 2, 0);
    // A default matrix serves as identity here, so setting m[3][1] gives a pure move by 5 along y.
    // The turned arm and its hand get the same matrix, because the move happens at the root, after
    // their own frames.
    Ryn::Matrix4 moved;
    moved.m[3][1] = 5;
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ExpectMatrixNear(instance->GetBone(k)->skinMatrix, moved);
    }
}

TEST_F(SkinnedTest, ACopiedSkinnedInstancesMatricesPointAtItsOwnBones) {
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    bones = {Bone("root", "", {0, 0, 0}), Bone("arm", "root", {2, 0, 0})};
    auto instance = Instance(true);
    // The copy comes back as a plain particle that the test owns, and the cast below relies on it
    // having the original's type.
    std::unique_ptr<Ryn::Particle> made(instance->CreateInstance());
    auto* copy = static_cast<KorvexDynamicIndexedMeshInstance*>(made.get());
    ASSERT_EQ(copy->GetBoneCount(), 2u);

    for (uint32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto& assigned = copy->GetChunk(c)->GetAssignedInfluenceMatrices();
        ASSERT_EQ(assigned.size(), 2u);
        for (uint32_t k = 0; k < 2; ++k) {
            // Pointers copied as they stand would make the copy draw in the original's pose and
            // dangle once the original is gone, so they must be set anew to the copy's bones.
            EXPECT_EQ(assigned[k], &copy->GetBone(k)->skinMatrix);
            EXPECT_NE(assigned[k], &instance->GetBone(k)->skinMatrix);
        }
        // The matrix pointers live in the chunk, so two instances with different bones can't share
        // one.
        EXPECT_NE(copy->GetChunk(c), instance->GetChunk(c));
        EXPECT_NE(copy->GetChunk(c), definition.chunks[c]);
    }
    // The originals still read the original's bones.
    EXPECT_EQ(instance->GetChunk(0)->GetAssignedInfluenceMatrices()[1], &instance->GetBone(1)->skinMatrix);

    // The copy's bones are its own particles: moving the original's arm leaves the copy still.
    Ryn::ParticleBone* copyArm = Find(copy, "arm");
    ASSERT_NE(copyArm, nullptr);
    EXPECT_EQ(copy->GetBone(1)->particle, copyArm);
    Find(instance.get(), "arm")->SetPosition({2, 7, 0});
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 1, 0);
    copy->Update(copy->GetChunkCount(), copy->GetChunks(), 1, 0);
    // The arm went from y = 0 to y = 7 after binding, so its skin matrix carries just that
    // difference, not the whole position.
    EXPECT_NEAR(instance->GetBone(1)->skinMatrix.m[3][1], 7.0f, 1e-5);
    ExpectMatrixNear(copy->GetBone(1)->skinMatrix, Ryn::Matrix4::Identity());
}

TEST_F(SkinnedTest, BonesWithoutParticleOrParentKeepTheirStoredFrame) {
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    // "ghost" has no particle; "stray" names a parent no bone has.
    bones = {Bone("root", "", {0, 0, 0}), Bone("ghost", "root", {0, 0, 3}), Bone("stray", "nobody", {1, 1, 1})};
    // Built by hand instead of with Instance(), which would make a particle for each bone; here
    // the skeleton holds only the root.
    auto instance = std::make_unique<KorvexDynamicIndexedMeshInstance>(&kernel);
    instance->SetDefinition(&definition);
    instance->InitFromDefinition(3, bones.data(), true, instance->GetChunkCount(), instance->GetChunks());
    auto* skeleton = new Ryn::ParticleBone(Ryn::PString("root"));
    instance->BindToParticle(skeleton);
    ASSERT_TRUE(instance->Add(skeleton));
    ASSERT_EQ(instance->GetRootBone(), instance->GetBone(0));
    EXPECT_EQ(instance->GetBone(1)->particle, nullptr);
    // No particle means no bind frame to invert, so the inverse stays identity and the skin matrix
    // below equals the bone's own world frame: root at 0 plus the stored (0, 0, 3).
    ExpectMatrixNear(instance->GetBone(1)->inverseBind, Ryn::Matrix4::Identity());

    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 1, 0);
    Ryn::Matrix4 stored;
    stored.m[3][2] = 3;
    ExpectMatrixNear(instance->GetBone(1)->skinMatrix, stored);  // its world frame
    ExpectMatrixNear(instance->GetBone(2)->skinMatrix, Ryn::Matrix4::Identity());  // never reached
}

TEST_F(SkinnedTest, AScaledSkeletonBoneScalesItsSkinUnlessItIgnoresScale) {
    definition.AddChunk(MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    bones = {Bone("root", "", {0, 0, 0})};
    auto instance = Instance(true);
    auto* root = static_cast<Ryn::ParticleBone*>(instance->GetBone(0)->particle);
    ASSERT_NE(root, nullptr);
    // The scale is set after binding, so it isn't cancelled by the inverse bind. Different factors
    // per axis would reveal swapped axes.
    root->SetScale({2, 3, 4});
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 1, 0);
    EXPECT_EQ(instance->GetBone(0)->skinMatrix.m[0][0], 2.0f);
    EXPECT_EQ(instance->GetBone(0)->skinMatrix.m[2][2], 4.0f);
    root->SetIgnoreScale(true);
    // The frame number has to change, or the update would be skipped and the scaled matrix would
    // remain.
    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 2, 0);
    ExpectMatrixNear(instance->GetBone(0)->skinMatrix, Ryn::Matrix4::Identity());
}

// A mesh of bones alone, the source of chunks added to an instance.
struct SourceMesh : KorvexInfluenceMesh {
    explicit SourceMesh(std::vector<InfluenceBoneSource> bones) {
        InitFromLODDefinition(static_cast<uint32_t>(bones.size()), bones.data(), {{false, 0, nullptr}});
    }
};

// Makes a bone with a single group of entries and no parent, since chunks are matched to bones by
// name.
InfluenceBoneSource SourceBone(const char* name, std::vector<InfluenceChunkEntry> entries = {}) {
    InfluenceBoneSource bone;
    bone.name = Ryn::PString(name);
    bone.groups = {std::move(entries)};
    return bone;
}

TEST_F(SkinnedTest, SoftwareChunksAddAndAppendWithTheirInfluencesMovedToSameNamedBones) {
    definition.AddChunk(MakeChunk(kList | kSoftware, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 1, 2}));
    bones = {Bone("root", "", {0, 0, 0}, {Moves(0, {{0, 1.0f}})}), Bone("arm", "root", {2, 0, 0})};
    auto instance = Instance(false);
    auto* material = new Ryn::Material(kernel.GetMaterialManager(), "onetex");
    Ryn::GeometryChunk* extra = MakeChunk(kList | kSoftware, {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, {0, 1, 2});
    // The entry belongs to the source's chunk 3, the number passed as the last argument below. It
    // ties vertex 1 to the arm with weight 1 and offset (0, 1, 0).
    SourceMesh source({SourceBone("arm", {{3, {{1, 1.0f, {0, 1, 0}}}}})});
    SourceMesh stranger({SourceBone("leg", {{3, {{1, 1.0f, {}}}}})});

    // Refused, nothing changed: a bone missing here, a kind that differs, no source.
    EXPECT_FALSE(instance->AddSkinnedChunk(extra, material, &stranger, 3));
    Ryn::GeometryChunk* hardware = MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    hardware->AddInfluenceMatrix(0);
    EXPECT_FALSE(instance->AddSkinnedChunk(hardware, material, &source, 3));
    EXPECT_FALSE(instance->AddSkinnedChunk(extra, material, nullptr, 3));
    EXPECT_FALSE(instance->AppendSkinnedChunk(extra, 0, &stranger, 3));
    EXPECT_EQ(instance->GetChunkCount(), 1u);
    // The refused calls must not leave entries behind on the arm either, or a later update would
    // move vertices by them.
    EXPECT_EQ(instance->GetBone(1)->groups[0].chunks.size(), 0u);

    ASSERT_TRUE(instance->AddSkinnedChunk(extra, material, &source, 3));
    ASSERT_EQ(instance->GetChunkCount(), 2u);
    EXPECT_NE(instance->GetChunk(1), extra);
    ASSERT_EQ(instance->GetBone(1)->groups[0].chunks.size(), 1u);
    // The entry is renumbered from the source's chunk 3 to 1, the place the new chunk has in this
    // instance.
    EXPECT_EQ(instance->GetBone(1)->groups[0].chunks[0].chunk, 1u);

    // The appended vertices follow the three already there, so the influence on vertex 1 must move
    // to vertex 3 + 1 = 4. The definition's chunk keeps its three, as the instance changes its
    // own.
    ASSERT_TRUE(instance->AppendSkinnedChunk(extra, 0, &source, 3));
    EXPECT_EQ(instance->GetChunk(0)->GetVertexCount(), 6u);
    EXPECT_EQ(definition.chunks[0]->GetVertexCount(), 3u);

    instance->Update(instance->GetChunkCount(), instance->GetChunks(), 1, 0);
    EXPECT_EQ(PositionOf(*instance->GetChunk(1), 1), Vector3(2, 1, 0));  // the arm's (0, 1, 0)
    EXPECT_EQ(PositionOf(*instance->GetChunk(1), 0), Vector3(0, 0, 0));
    EXPECT_EQ(PositionOf(*instance->GetChunk(0), 0), Vector3(0, 0, 0));  // the root's own vertex
    EXPECT_EQ(PositionOf(*instance->GetChunk(0), 4), Vector3(2, 1, 0));  // vertex 1 of the appended three
    EXPECT_EQ(PositionOf(*extra, 1), Vector3(5, 5, 5));
    // These drop the test's own references; the instance works with its own chunk copies.
    for (auto* c : {extra, hardware}) c->ReleaseReference();
    material->ReleaseReference();
}

TEST_F(SkinnedTest, HardwareChunksGetTheirMatrixSlotsAndBlendIndicesMappedToTheBonesHere) {
    static const uint32_t kItems[] = {Ryn::VertexItem::kPosition, Ryn::VertexItem::kBlendIndices};
    const Ryn::VertexType* type = Ryn::VertexType::Shared(kItems, 2);
    ASSERT_NE(type, nullptr);
    // Makes a one-triangle chunk from blend bytes given per vertex. It needs at least three
    // vertices, because the indices are always 0, 1 and 2.
    auto blended = [&](std::vector<std::array<uint8_t, 4>> perVertex) {
        auto* chunk = new Ryn::GeometryChunkOfType(*type, kList, static_cast<uint32_t>(perVertex.size()), 3);
        for (uint16_t i = 0; i < 3; ++i) chunk->GetIndexArray()[i] = i;
        chunk->SetFaceCount(1);
        // The item array starts at the first vertex's blend bytes, and the stride leads from one
        // vertex to the next.
        const auto bytes = chunk->GetItemArray(Ryn::VertexItem::kBlendIndices);
        for (size_t v = 0; v < perVertex.size(); ++v)
            std::copy(perVertex[v].begin(), perVertex[v].end(), bytes.data + v * bytes.stride);
        return chunk;
    };
    auto blendOf = [](Ryn::GeometryChunk& chunk, uint32_t v) {
        const auto bytes = chunk.GetItemArray(Ryn::VertexItem::kBlendIndices);
        const uint8_t* b = bytes.data + v * bytes.stride;
        return std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]};
    };
    Ryn::GeometryChunk* own = blended({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    definition.AddChunk(own);
    // The arm is bone 2 here but bones 1 and 2 in the source, so indices taken over without
    // mapping by name would be wrong.
    bones = {Bone("root", "", {0, 0, 0}), Bone("hand", "root", {0, 1, 0}), Bone("arm", "root", {2, 0, 0})};
    auto instance = Instance(true);
    instance->GetChunk(0)->AddInfluenceMatrix(0);

    // The source's matrix list names "arm" twice (as two bones): both positions land on one slot here.
    SourceMesh source({SourceBone("root"), SourceBone("arm"), SourceBone("arm")});
    // A blend byte is three times a position in the chunk's matrix list: 0 means the first entry,
    // 3 the second, 6 the third. This chunk lists two matrices, so 6 refers to none of them.
    Ryn::GeometryChunk* extra = blended({{0, 3, 0, 0}, {3, 0, 0, 0}, {6, 0, 0, 0}});
    extra->AddInfluenceMatrix(1);
    extra->AddInfluenceMatrix(2);
    auto* material = new Ryn::Material(kernel.GetMaterialManager(), "onetex");

    Ryn::GeometryChunk* unblended = MakeChunk(kList, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    unblended->AddInfluenceMatrix(1);
    EXPECT_FALSE(instance->AddSkinnedChunk(unblended, material, &source, 0));  // no blend indices
    SourceMesh stranger({SourceBone("leg")});
    Ryn::GeometryChunk* legged = blended({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    legged->AddInfluenceMatrix(0);
    EXPECT_FALSE(instance->AddSkinnedChunk(legged, material, &stranger, 0));
    EXPECT_EQ(instance->GetChunkCount(), 1u);

    ASSERT_TRUE(instance->AddSkinnedChunk(extra, material, &source, 0));
    Ryn::GeometryChunk& added = *instance->GetChunk(1);
    // Source bones 1 and 2 both map to arm, bone 2 here, and share one entry. Bytes 0 and 3
    // therefore both become 0.
    EXPECT_EQ(added.GetInfluenceMatrices(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(blendOf(added, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(blendOf(added, 1), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(blendOf(added, 2), (std::array<uint8_t, 4>{6, 0, 0, 0}));  // no position 2: kept
    EXPECT_EQ(blendOf(*extra, 0), (std::array<uint8_t, 4>{0, 3, 0, 0}));
    // The assigned matrices cover all three bones, not just the one listed, so they are indexed by
    // bone number.
    ASSERT_EQ(added.GetAssignedInfluenceMatrices().size(), 3u);
    EXPECT_EQ(added.GetAssignedInfluenceMatrices()[2], &instance->GetBone(2)->skinMatrix);

    // Appended: only the new vertices are remapped, behind chunk 0's own slot.
    ASSERT_TRUE(instance->AppendSkinnedChunk(extra, 0, &source, 0));
    Ryn::GeometryChunk& merged = *instance->GetChunk(0);
    EXPECT_EQ(merged.GetInfluenceMatrices(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(blendOf(merged, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    // In the merged list the arm stands at position 1, behind the root, so its byte is 1 * 3 = 3.
    // Vertices 3 and 4 are the first two appended ones, whose bytes 0 and 3 both meant the arm.
    EXPECT_EQ(blendOf(merged, 3), (std::array<uint8_t, 4>{3, 3, 3, 3}));
    EXPECT_EQ(blendOf(merged, 4), (std::array<uint8_t, 4>{3, 3, 3, 3}));
    EXPECT_EQ(own->GetVertexCount(), 3u);
    for (auto* c : {extra, unblended, legged}) c->ReleaseReference();
    material->ReleaseReference();
}

}  // namespace
