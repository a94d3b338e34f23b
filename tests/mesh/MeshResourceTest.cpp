// The mesh resources over a real content folder and the null render kernel.
#include "mesh/KorvexMeshResource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mesh/KorvexDynamicIndexedMeshInstance.h"
#include "mesh/KorvexDynamicProgressiveMeshInstance.h"
#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/KorvexIndexedMeshLODInstance.h"
#include "mesh/KorvexProgressiveMeshInstance.h"
#include "support/MeshContentFolder.h"
#include "support/MeshFileBytes.h"

namespace {

using meshbytes::Triangle;

// A right triangle in the z = 0 plane. Its edges (2, 0, 0) and (0, 2, 0) have the cross product
// (0, 0, 4), which agrees with the +z normals written by WriteTriangleArrays.
const std::vector<Triangle> kOneTriangle = {{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}};

// A bone of a skinned test mesh: vertex weights on chunk 0, offsets zero.
struct SkinBone {
    const char* name;
    // Empty for the root. A name that no bone in the table has leaves the table without a root.
    const char* parent;
    float x;
    // Pairs of vertex number and weight. As the offsets are zero, a vertex is skinned to the
    // weighted sum of its bones' positions, and its place in the file does not matter.
    std::vector<std::pair<uint32_t, float>> weights;
};

// "root" at the origin and "tip" at (2, 0, 0) below it: vertex 0 hangs half
// on each, vertex 1 wholly on the tip, vertex 2 on none.
const std::vector<SkinBone> kTwoBones = {{"root", "", 0, {{0, 0.5f}}}, {"tip", "root", 2, {{0, 0.5f}, {1, 1.0f}}}};

// Name, parent, position and an identity rotation. Both forms store this frame alike: the INFL
// chunk follows each frame with that bone's weights, while the LOD form puts all frames in BONT
// and the weights in LODB.
void WriteBoneFrame(meshbytes::ChunkBytes& b, const SkinBone& bone) {
    b.Str(bone.name);
    b.Str(bone.parent);
    b.F32(bone.x);
    b.F32(0.0f);
    b.F32(0.0f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) b.F32(r == c ? 1.0f : 0.0f);
}

void WriteWeightLists(meshbytes::ChunkBytes& b, const SkinBone& bone) {
    // The number of weight lists, one per chunk the bone acts on. A bone without weights writes
    // only this zero, with no chunk number or vertex count after it.
    b.U32(bone.weights.empty() ? 0 : 1);
    if (bone.weights.empty()) return;
    b.U32(0);  // chunk
    b.U32(uint32_t(bone.weights.size()));
    for (auto [vertex, weight] : bone.weights) {
        b.U32(vertex);
        b.F32(weight);
        for (int i = 0; i < 3; ++i) b.F32(0.0f);
    }
}

// The triangle's vertices (one texture pair each), indices, normals and
// face normal: GEOM 102 and the LOD form's GEOM 103 lay them out alike.
void WriteTriangleArrays(meshbytes::ChunkBytes& b) {
    // Five floats a vertex: the position and then the zero texture pair. The counts the callers
    // write (3 vertices, 1 face, 3 indices, 1 face normal) must match what is written here, as the
    // arrays carry no lengths of their own.
    for (const auto& corner : kOneTriangle[0].corners) {
        for (float c : corner) b.F32(c);
        b.F32(0.0f);
        b.F32(0.0f);
    }
    for (uint16_t i = 0; i < 3; ++i) b.U16(i);
    for (int v = 0; v < 4; ++v) {  // three normals, one face normal
        b.F32(0.0f);
        b.F32(0.0f);
        b.F32(1.0f);
    }
}

// An ".im" of one skinned triangle: INFO 102 with the weight and matrix
// maxima, CHNK with MATL 103 and GEOM 102 (two weights a vertex), INFL.
std::vector<uint8_t> SkinnedIndexedMesh(const std::vector<SkinBone>& bones, uint32_t maxMatrices) {
    meshbytes::ChunkBytes b;
    // Open returns the mark that Close needs to finish the chunk. Chunks nest, so the inner ones
    // are closed first and the file's own last.
    const size_t file = b.Open("RIRF");
    b.Tag("IDXM");
    const size_t info = b.Open("INFO");
    b.U32(102);
    for (int i = 0; i < 6; ++i) b.F32(0.0f);
    b.F32(1.0f);
    b.U32(1);  // chunks
    b.U32(2);  // weights per vertex
    // Zero here makes the definition give plain instances even though the INFL chunk still lists
    // bones; TheDefinitionChoosesTheInstanceKind relies on this.
    b.U32(maxMatrices);
    b.Close(info);
    const size_t chnk = b.Open("CHNK");
    b.U32(100);
    b.U32(0);
    meshbytes::WriteMATL103(b, "shed.m.onetex", "");
    const size_t geom = b.Open("GEOM");
    b.U32(102);
    b.U32(4);  // triangle list
    b.F32(0.0f);
    for (uint32_t count : {3u, 1u, 3u, 1u}) b.U32(count);  // vertices, faces, indices, face normals
    // Two, because vertex 0 of kTwoBones hangs on both bones; it agrees with the maximum given in
    // INFO.
    b.U32(2);                                              // weights per vertex
    WriteTriangleArrays(b);
    b.Close(geom);
    b.Close(chnk);
    const size_t infl = b.Open("INFL");
    b.U32(100);
    b.U32(uint32_t(bones.size()));
    // Each bone's frame and weights are written together, bone by bone, unlike in the LOD form.
    for (const SkinBone& bone : bones) {
        WriteBoneFrame(b, bone);
        WriteWeightLists(b, bone);
    }
    b.Close(infl);
    b.Close(file);
    return b.bytes;
}

// An ".lm" of one distance level holding the skinned triangle: INFO 100,
// MATT, BONT, MESH with LODB and LCHK (GEOM 103, two weights a vertex).
std::vector<uint8_t> SkinnedLODMesh(const std::vector<SkinBone>& bones) {
    meshbytes::ChunkBytes b;
    const size_t file = b.Open("RIRF");
    b.Tag("LODM");
    const size_t info = b.Open("INFO");
    b.U32(100);
    for (int i = 0; i < 6; ++i) b.F32(0.0f);
    b.F32(1.0f);
    b.U32(1);  // levels
    b.U32(0);  // measured from the centre
    b.F32(0.0f);
    b.F32(1.0f);
    for (int i = 0; i < 3; ++i) b.F32(0.0f);  // cut-offs
    b.U32(0);                                 // named levels
    b.Close(info);
    const size_t matt = b.Open("MATT");
    b.U32(100);
    // One material in the table, which the LCHK chunk below refers to by its index 0.
    b.U32(1);
    meshbytes::WriteMATL103(b, "shed.m.onetex", "");
    b.Close(matt);
    const size_t bont = b.Open("BONT");
    b.U32(100);
    b.U32(uint32_t(bones.size()));
    for (const SkinBone& bone : bones) WriteBoneFrame(b, bone);
    b.Close(bont);
    const size_t mesh = b.Open("MESH");
    b.U32(100);
    b.U32(1);  // chunks
    b.U32(2);  // weights per vertex
    // Fixed at two, enough for both bones of kTwoBones, so this form has no case with a zero
    // matrix count.
    b.U32(2);  // matrices per chunk
    b.F32(100.0f);
    const size_t lodb = b.Open("LODB");
    b.U32(100);
    // LODB carries no bone count or names: the lists belong to the bones by position, so this loop
    // must run in the same order as the one that filled BONT.
    for (const SkinBone& bone : bones) WriteWeightLists(b, bone);
    b.Close(lodb);
    const size_t lchk = b.Open("LCHK");
    b.U32(100);
    b.U32(0);
    b.U32(0);  // material
    const size_t geom = b.Open("GEOM");
    b.U32(103);
    b.U32(4);
    b.F32(0.0f);
    for (uint32_t count : {3u, 1u, 3u, 1u}) b.U32(count);
    b.U32(2);    // weights per vertex
    b.Str("");   // bone name
    WriteTriangleArrays(b);
    b.Close(geom);
    b.Close(lchk);
    b.Close(mesh);
    b.Close(file);
    return b.bytes;
}

const Ryn::Vector3& PositionOf(Ryn::GeometryChunk& chunk, uint32_t vertex) {
    const auto positions = chunk.GetVector3Array(Ryn::VertexItem::kPosition);
    // Steps by the stride in bytes, because positions may lie among other vertex data. The
    // reference points into the chunk's memory and shows later changes; Positions takes copies
    // instead.
    return *reinterpret_cast<const Ryn::Vector3*>(reinterpret_cast<const uint8_t*>(positions.data) +
                                                  static_cast<size_t>(vertex) * positions.stride);
}

std::vector<Ryn::Vector3> Positions(Ryn::GeometryChunk& chunk) {
    // Copies the three vertices of the test triangle, so the result can be compared after the
    // chunk has been skinned. The chunk must have at least three vertices.
    return {PositionOf(chunk, 0), PositionOf(chunk, 1), PositionOf(chunk, 2)};
}

class MeshResourceTest : public MeshContentFolder {
protected:
    MeshResourceTest() : MeshContentFolder("Korvex-MeshResource") {}

    // The resource of the name with the kernel set, loaded and locked once;
    // the caller unlocks and releases.
    template <class R>
    R* Loaded(const char* name) {
        auto* resource = dynamic_cast<R*>(system_.GetResource(Ryn::PString(name), database_));
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so a wrong type is recorded here and null is returned for the caller to assert on.
        EXPECT_NE(resource, nullptr) << name;
        if (!resource) return nullptr;
        // Must come before Lock, which does the loading: without a kernel the load fails, as the
        // "good.im" case of AFailedLoadLeavesNoDefinitionAndNoInstance shows.
        resource->SetRenderKernel(&kernel_);
        EXPECT_EQ(resource->Lock(), 0) << name;
        return resource;
    }
    // The resource of the name with the kernel set, locked once; the caller unlocks and releases.
    KorvexIndexedMeshResource* Locked(const char* name, int* result, bool withKernel = true) {
        // Unlike Loaded, this hands the lock's result to the caller instead of expecting 0, so
        // tests of failing loads can use it and can leave the kernel out.
        auto* resource = dynamic_cast<KorvexIndexedMeshResource*>(system_.GetResource(Ryn::PString(name), database_));
        EXPECT_NE(resource, nullptr) << name;
        if (!resource) return nullptr;
        if (withKernel) resource->SetRenderKernel(&kernel_);
        *result = resource->Lock();
        return resource;
    }
};

TEST_F(MeshResourceTest, EachMeshEndingHasItsResourceType) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.im", kIndexedMeshResourceType},   {"B.IM", kIndexedMeshResourceType},
        {"a.pm", kProgressiveMeshResourceType}, {"a.lm", kLODMeshResourceType},
        {"a.LM.txt", kLODMeshTextResourceType}, {"a.txt", nullptr},
        {"a.xim", nullptr},                     {"a.kin", nullptr},
    };
    // A null kind means that no type may claim the name. The upper-case names check that case is
    // ignored, and "a.xim" that the ending has to match from its dot.
    for (const auto& [name, kind] : cases) {
        const Ryn::ResourceTypeBase* type = system_.FindType(name);
        if (!kind) {
            EXPECT_EQ(type, nullptr) << name;
            continue;
        }
        ASSERT_NE(type, nullptr) << name;
        EXPECT_STREQ(type->GetKind(), kind);
    }
    // Neither file exists: getting a resource only makes the object of the right class, and
    // nothing is read until Lock.
    Ryn::Resource* pm = system_.GetResource(Ryn::PString("a.pm"), database_);
    Ryn::Resource* lm = system_.GetResource(Ryn::PString("a.lm.txt"), database_);
    EXPECT_NE(dynamic_cast<KorvexProgressiveMeshResource*>(pm), nullptr);
    EXPECT_NE(dynamic_cast<KorvexIndexedMeshLODResource*>(lm), nullptr);
    pm->ReleaseReference();
    lm->ReleaseReference();
    // The endings are taken once.
    EXPECT_FALSE(RegisterMeshTypes(system_));
}

TEST_F(MeshResourceTest, AnIndexedMeshLoadsAndMakesInstancesThatHoldIt) {
    Write("kuid_5_30/shed.im", meshbytes::IndexedMesh("shed.m.onetex", "shed.texture", kOneTriangle, {"a.door"}));
    Write("kuid_5_30/shed.texture", meshbytes::TextureFile());
    int result = -1;
    KorvexIndexedMeshResource* resource = Locked("kuid_5_30/shed.im", &result);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(result, 0);
    ASSERT_NE(resource->GetDefinition(), nullptr);
    EXPECT_EQ(resource->GetDefinition()->GetTotalFaces(), 1u);
    EXPECT_TRUE(resource->GetMissingMaterials().empty());
    EXPECT_TRUE(resource->GetDefinition()->GetFailedTextures().empty());
    EXPECT_GT(resource->CalculateDataSize(), 0u);
    EXPECT_TRUE(resource->LoadAll());

    std::unique_ptr<Ryn::Particle> instance(resource->CreateMeshInstance());
    auto* indexed = dynamic_cast<KorvexIndexedMeshInstance*>(instance.get());
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->GetResource(), resource);
    // The attachment point written into the file turns up in the instance as a particle that can
    // be found by name.
    EXPECT_NE(Ryn::Particle::FindByName(indexed, Ryn::PString("a.door")), nullptr);
    // Gives back the test's own lock first, so that the one lock counted next can only be the
    // instance's.
    resource->Unlock();
    // The instance keeps the resource locked until it goes.
    EXPECT_EQ(resource->GetLockCount(), 1);
    // The instance has to go before the resource's reference is released below, since its end
    // gives the lock back to the resource.
    instance.reset();
    EXPECT_EQ(resource->GetLockCount(), 0);
    resource->ReleaseReference();
}

TEST_F(MeshResourceTest, AFailedLoadLeavesNoDefinitionAndNoInstance) {
    Write("kuid_5_30/unknown.im", meshbytes::IndexedMesh("shed.m.nokind", "", kOneTriangle));
    Write("kuid_5_30/good.im", meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle));
    std::vector<uint8_t> cut = meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle);
    // Takes six bytes off the end, so the file stops before its last chunk is complete.
    cut.resize(cut.size() - 6);
    Write("kuid_5_30/cut.im", cut);
    struct Case {
        const char* name;
        bool withKernel;
        std::vector<std::string> missingMaterials;
    };
    const Case cases[] = {
        // The material manager knows no kind "nokind": its decorated name is kept.
        {"kuid_5_30/unknown.im", true, {"*kuid_5_30*shed.m.nokind"}},
        {"kuid_5_30/cut.im", true, {}},
        {"kuid_5_30/missing.im", true, {}},
        {"kuid_5_30/good.im", false, {}},  // no render kernel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -1;
        // Asking for the resource succeeds in every case, even for the file that does not exist;
        // the failure appears only in the lock's result, 1.
        KorvexIndexedMeshResource* resource = Locked(c.name, &result, c.withKernel);
        ASSERT_NE(resource, nullptr);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(resource->GetDefinition(), nullptr);
        EXPECT_EQ(resource->CreateMeshInstance(), nullptr);
        EXPECT_EQ(resource->CalculateDataSize(), 0u);
        EXPECT_FALSE(resource->LoadAll());
        EXPECT_EQ(resource->IsAllLoaded(), Ryn::LoadState::kFailed);
        std::vector<std::string> missing;
        for (const Ryn::PString& name : resource->GetMissingMaterials()) missing.emplace_back(name.View());
        // Only the unknown material kind leaves a name here. A cut file, an absent file and a
        // lacking kernel fail with an empty list, so the list tells the causes apart.
        EXPECT_EQ(missing, c.missingMaterials);
        resource->Unlock();
        resource->ReleaseReference();
    }
}

// Steps rewrite a progressive mesh's indices: its index buffers are dynamic
// unless the options say otherwise; an indexed mesh keeps the default kind.
TEST_F(MeshResourceTest, ProgressiveMeshesGetDynamicIndexBuffersUnlessTheOptionsSayNo) {
    // The same bytes go under all three names, so any difference in the buffers comes from the
    // ending and the options, not from the content.
    const std::vector<uint8_t> bytes = meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle);
    Write("kuid_5_30/a.im", bytes);
    Write("kuid_5_30/a.pm", bytes);  // no PMIN: an indexed mesh without steps
    Write("kuid_5_30/b.pm", bytes);
    struct Case {
        const char* name;
        bool staticIndices;
        uint32_t kind;
    };
    // Kind 2 is the default an indexed mesh keeps, 1 the dynamic buffer a progressive mesh gets by
    // itself, and 0 what it gets once the options say no.
    const Case cases[] = {{"kuid_5_30/a.im", false, 2}, {"kuid_5_30/a.pm", false, 1}, {"kuid_5_30/b.pm", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Serves the ".pm" files too, as the progressive resource is also an indexed mesh
        // resource.
        auto* resource = dynamic_cast<KorvexIndexedMeshResource*>(system_.GetResource(Ryn::PString(c.name), database_));
        ASSERT_NE(resource, nullptr);
        resource->SetRenderKernel(&kernel_);
        // The options are read while loading, so they have to be set before Lock.
        if (c.staticIndices) {
            resource->GetOptions().dynamicIndex.Set(false);
            resource->GetOptions().dynamicVertex.Set(false);
        }
        ASSERT_EQ(resource->Lock(), 0);
        ASSERT_NE(resource->GetDefinition()->GetChunk(0), nullptr);
        EXPECT_EQ(resource->GetDefinition()->GetChunk(0)->GetIndexBufferKind(), c.kind);
        std::unique_ptr<Ryn::Particle> instance(resource->CreateMeshInstance());
        EXPECT_NE(instance, nullptr);
        // The resource's own options are left as they were.
        EXPECT_EQ(resource->GetOptions().dynamicIndex.present != 0, c.staticIndices);
        resource->Unlock();
        instance.reset();
        resource->ReleaseReference();
    }
}

TEST_F(MeshResourceTest, LODMeshesLoadFromFilesAndDescriptionsOrLeaveNothing) {
    Write("kuid_5_30/shed.lm", meshbytes::LODMesh("shed.m.onetex", "", kOneTriangle, {"a.door"}));
    Write("kuid_5_30/near.im", meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle));
    // The level is named without its folder, so "near.im" has to be found beside the description,
    // in kuid_5_30.
    Write("kuid_5_30/shed.lm.txt", "version 1.0\nmesh 10 {\n  name \"near.im\"\n}\n");
    // Differs from the description above in the version alone, so its failure cannot come from the
    // level it names.
    Write("kuid_5_30/newer.lm.txt", "version 1.1\nmesh 10 {\n  name \"near.im\"\n}\n");
    Write("kuid_5_30/unknown.lm", meshbytes::LODMesh("shed.m.nokind", "", kOneTriangle, {}));
    const std::pair<const char*, bool> cases[] = {
        {"kuid_5_30/shed.lm", true},
        {"kuid_5_30/shed.lm.txt", true},
        {"kuid_5_30/newer.lm.txt", false},  // a version this program does not read
        {"kuid_5_30/unknown.lm", false},
        {"kuid_5_30/none.lm.txt", false},
    };
    for (const auto& [name, loads] : cases) {
        SCOPED_TRACE(name);
        auto* resource = dynamic_cast<KorvexIndexedMeshLODResource*>(system_.GetResource(Ryn::PString(name), database_));
        ASSERT_NE(resource, nullptr);
        resource->SetRenderKernel(&kernel_);
        EXPECT_EQ(resource->Lock(), loads ? 0 : 1);
        // Nothing comes from a failed load, a description's no more than a file's.
        EXPECT_EQ(resource->GetDefinition() != nullptr, loads);
        EXPECT_EQ(resource->CalculateDataSize() != 0, loads);
        std::unique_ptr<Ryn::Particle> instance(resource->CreateMeshInstance());
        // After a failed load the instance is null, and casting null gives null, so the one
        // comparison covers both outcomes.
        EXPECT_EQ(dynamic_cast<KorvexIndexedMeshLODInstance*>(instance.get()) != nullptr, loads);
        resource->Unlock();
        instance.reset();
        resource->ReleaseReference();
    }
}

// What a skinned mesh's definition says of hardware skinning, and the chunk
// its instances share; no chunk when there is no definition.
struct SharedSkin {
    bool hardware = false;
    // Borrowed from the definition, so it is good only while the resource stays loaded.
    Ryn::GeometryChunk* chunk = nullptr;
};
// Takes the base resource so that it has the same signature as LODMeshSkin and both fit the
// function pointer in the test's table. A resource of the wrong class makes the reference cast
// throw.
SharedSkin IndexedMeshSkin(KorvexGeometryBaseResource& resource) {
    const auto* definition = dynamic_cast<KorvexIndexedMeshResource&>(resource).GetDefinition();
    if (!definition) return {};
    return {definition->GetHardwareAnimation(), definition->GetChunk(0)};
}
SharedSkin LODMeshSkin(KorvexGeometryBaseResource& resource) {
    const auto* definition = dynamic_cast<KorvexIndexedMeshLODResource&>(resource).GetDefinition();
    if (!definition) return {};
    // The test files hold a single level; at() throws if the definition has none, instead of
    // reading past the end.
    const LodLevel& level = definition->Levels().at(0);
    return {level.hardwareAnimation, level.chunks->Get(0)};
}

// A skinned instance as the mesh that holds its chunks and the bones that
// skin them.
struct SkinnedInstance {
    // Both pointers lead to the same particle, seen through two of its bases, and either is null
    // if the particle lacks that base. Neither owns it, so this view must not be used once the
    // particle is gone.
    KorvexIndexedMeshInstance* mesh;
    KorvexInfluenceMesh* bones;
    explicit SkinnedInstance(Ryn::Particle* particle)
        : mesh(dynamic_cast<KorvexIndexedMeshInstance*>(particle)), bones(dynamic_cast<KorvexInfluenceMesh*>(particle)) {}
    Ryn::GeometryChunk* Chunk() const { return mesh->GetChunk(0); }
    void Update() const { bones->Update(mesh->GetChunkCount(), mesh->GetChunks(), 0, 0); }
};

TEST_F(MeshResourceTest, EachInstanceOfASkinnedMeshSkinsChunksOfItsOwn) {
    // With zero offsets, each vertex is the weighted sum of the bone positions. Vertex 0 gives 0.5
    // * 0 + 0.5 * 2 = 1 and vertex 1 gives 1 * 2 = 2. Vertex 2 has no weights and falls to the
    // origin, away from its loaded place (0, 2, 0), so skinned and loaded positions cannot be
    // mistaken for each other.
    const std::vector<Ryn::Vector3> skinned = {{1, 0, 0}, {2, 0, 0}, {0, 0, 0}};
    const struct {
        const char* file;
        bool hardware;
        std::vector<uint8_t> bytes;
        SharedSkin (*shared)(KorvexGeometryBaseResource& resource);
        int kind;     // the instances' ID
    } cases[] = {
        {"kuid_5_30/hardware.im", true, SkinnedIndexedMesh(kTwoBones, 2), &IndexedMeshSkin,
         KorvexDynamicIndexedMeshInstance::kID},
        {"kuid_5_30/software.im", false, SkinnedIndexedMesh(kTwoBones, 2), &IndexedMeshSkin,
         KorvexDynamicIndexedMeshInstance::kID},
        {"kuid_5_30/hardware.lm", true, SkinnedLODMesh(kTwoBones), &LODMeshSkin,
         KorvexDynamicIndexedMeshLODInstance::kID},
        {"kuid_5_30/software.lm", false, SkinnedLODMesh(kTwoBones), &LODMeshSkin,
         KorvexDynamicIndexedMeshLODInstance::kID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file, c.bytes);
        // The definition reads the display's answer when it loads.
        kernel_.GetDisplay()->SetCapability(KorvexIndexedMeshDefinition::kSkinningCapability, c.hardware);
        auto* resource = Loaded<KorvexGeometryBaseResource>(c.file);
        ASSERT_NE(resource, nullptr);
        const SharedSkin skin = c.shared(*resource);
        ASSERT_NE(skin.chunk, nullptr);
        ASSERT_EQ(skin.hardware, c.hardware);
        Ryn::GeometryChunk* shared = skin.chunk;
        // Taken before any instance exists, as the measure for the later checks that skinning one
        // instance changes neither the shared chunk nor another instance.
        const std::vector<Ryn::Vector3> loaded = Positions(*shared);

        std::unique_ptr<Ryn::Particle> first(resource->CreateMeshInstance());
        std::unique_ptr<Ryn::Particle> second(resource->CreateMeshInstance());
        ASSERT_NE(second, nullptr);
        // Copied from an instance and not made by the resource, because this second way of making
        // one must give separate chunks as well.
        std::unique_ptr<Ryn::Particle> copied(second->CreateInstance());
        const std::vector<SkinnedInstance> instances = {SkinnedInstance(first.get()), SkinnedInstance(second.get()),
                                                        SkinnedInstance(copied.get())};
        for (const SkinnedInstance& instance : instances) {
            ASSERT_TRUE(instance.mesh && instance.bones);
            ASSERT_EQ(instance.mesh->GetID(), c.kind);
            Ryn::GeometryChunk* own = instance.Chunk();
            ASSERT_NE(own, nullptr);
            ASSERT_NE(own, shared);
            ASSERT_EQ(instance.bones->GetBoneCount(), 2u);
            if (c.hardware) {
                // With hardware skinning the chunk holds pointers to bone matrices. Comparing
                // addresses, not values, catches a chunk that points at another instance's bones,
                // whose matrices could well be equal.
                ASSERT_EQ(own->GetAssignedInfluenceMatrices().size(), 2u);
                for (uint32_t k = 0; k < 2; ++k)
                    EXPECT_EQ(own->GetAssignedInfluenceMatrices()[k], &instance.bones->GetBone(k)->skinMatrix) << k;
            } else {
                // Software skinning writes the results into the vertex array, so sharing one would
                // let the instances overwrite each other and the definition.
                EXPECT_NE(own->GetVertexArray(), shared->GetVertexArray()) << "positions of its own";
                EXPECT_TRUE(own->GetAssignedInfluenceMatrices().empty());
            }
        }
        const SkinnedInstance& a = instances[0];
        const SkinnedInstance& b = instances[1];
        const SkinnedInstance& copy = instances[2];
        EXPECT_TRUE(shared->GetAssignedInfluenceMatrices().empty()) << "no instance's bones in the definition";
        if (!c.hardware) {
            // The copy must not share positions with the instance it was made from either.
            EXPECT_NE(copy.Chunk()->GetVertexArray(), b.Chunk()->GetVertexArray());
        }

        // Only the first instance is skinned here; the second must still show the loaded
        // positions, which differ from the skinned ones at vertices 0 and 2.
        a.Update();
        if (!c.hardware) {
            EXPECT_EQ(Positions(*a.Chunk()), skinned);
        }
        EXPECT_EQ(Positions(*b.Chunk()), loaded);
        // Destroys the particle behind a, which must not be used from here on. Chunks that pointed
        // at its bones would now be left dangling.
        first.reset();
        // The second and its copy outlive the first and still read their own bones.
        b.Update();
        copy.Update();
        if (c.hardware) {
            ASSERT_EQ(b.Chunk()->GetAssignedInfluenceMatrices().size(), 2u);
            EXPECT_EQ(b.Chunk()->GetAssignedInfluenceMatrices()[1], &b.bones->GetBone(1)->skinMatrix);
        } else {
            EXPECT_EQ(Positions(*b.Chunk()), skinned);
            EXPECT_EQ(Positions(*copy.Chunk()), skinned);
        }
        EXPECT_EQ(Positions(*shared), loaded);
        EXPECT_TRUE(shared->GetAssignedInfluenceMatrices().empty());
        // The remaining instances hold locks of their own, so the test's lock can go first, but
        // they must be gone before the resource is released.
        resource->Unlock();
        copied.reset();
        second.reset();
        resource->ReleaseReference();
    }
}

TEST_F(MeshResourceTest, TheDefinitionChoosesTheInstanceKind) {
    // Influences name bones; skinning needs a non-zero matrix count and a
    // skeleton, which a table without a root bone does not give.
    const std::vector<SkinBone> rootless = {{"x", "y", 0, {{0, 1.0f}}}};
    const auto plain = meshbytes::IndexedMesh("shed.m.onetex", "", kOneTriangle);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int kind;  // the instance's ID, 0 for none
    };
    const Case cases[] = {
        {"plain.im", plain, KorvexIndexedMeshInstance::kID},
        {"nomatrices.im", SkinnedIndexedMesh(kTwoBones, 0), KorvexIndexedMeshInstance::kID},
        {"rootless.im", SkinnedIndexedMesh(rootless, 2), 0},
        {"skinned.im", SkinnedIndexedMesh(kTwoBones, 2), KorvexDynamicIndexedMeshInstance::kID},
        {"plain.pm", plain, KorvexProgressiveMeshInstance::kID},
        {"nomatrices.pm", SkinnedIndexedMesh(kTwoBones, 0), KorvexProgressiveMeshInstance::kID},
        {"rootless.pm", SkinnedIndexedMesh(rootless, 2), 0},
        {"skinned.pm", SkinnedIndexedMesh(kTwoBones, 2), KorvexDynamicProgressiveMeshInstance::kID},
        {"plain.lm", meshbytes::LODMesh("shed.m.onetex", "", kOneTriangle, {}), KorvexIndexedMeshLODInstance::kID},
        {"rootless.lm", SkinnedLODMesh(rootless), 0},
        {"skinned.lm", SkinnedLODMesh(kTwoBones), KorvexDynamicIndexedMeshLODInstance::kID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("kuid_5_30/") + c.name;
        Write(name, c.bytes);
        auto* resource =
            dynamic_cast<KorvexGeometryBaseResource*>(system_.GetResource(Ryn::PString(name.c_str()), database_));
        ASSERT_NE(resource, nullptr);
        resource->SetRenderKernel(&kernel_);
        // The lock succeeds for the rootless files too: the mesh itself loads, and the lack of a
        // skeleton shows only when an instance is asked for and null comes back.
        ASSERT_EQ(resource->Lock(), 0);
        std::unique_ptr<Ryn::Particle> instance(resource->CreateMeshInstance());
        EXPECT_EQ(instance ? instance->GetID() : 0, c.kind);
        resource->Unlock();
        instance.reset();
        resource->ReleaseReference();
    }
}

}  // namespace
