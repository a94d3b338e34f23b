// Progressive meshes: the PMIN steps read and checked against their chunks,
// detail moved up and down by whole steps with bit-exact index arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mesh/KorvexDynamicProgressiveMeshInstance.h"
#include "mesh/KorvexProgressiveMeshDefinition.h"
#include "mesh/KorvexProgressiveMeshInstance.h"
#include "mesh/KorvexProgressiveMeshSteps.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Material.h"
#include "ryn/MemoryFile.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"
#include "support/Bytes.h"

namespace {

// One chunk at full detail: 20 vertices, 30 faces, 90 indices with
// index[i] = i % 20. Three steps add +10, +4 and +6 faces (four vertices
// each), so the coarsest mesh has 10 faces.
const char* const kSteps =
    "7C 00 00 00"                                       // size 124 (after the tag PMIN)
    " 65 00 00 00"                                      // version 101
    " 05 00 00 00  03 00 00 00  03 00 00 00  03 00 00 00"  // A 5, B 3, C 3, D 3
    " 07 00 00 00  08 00 00 00"                         // positions of change 0: 7, 8
    " 04 00 00 00"                                      // of change 1: 4
    " 03 00 00 00  0A 00 00 00"                         // of change 2: 3, 10
    " 04 00 00 00  0A 00 00 00  05 00 00 00  02 00 00 00"  // change 0: +4 vertices, +10 faces, +5, 2 positions
    " 04 00 00 00  04 00 00 00  FF FF 00 00  01 00 00 00"  // change 1: +4, +4, -1 (low 16 bits), 1 position
    " 04 00 00 00  06 00 00 00  02 00 00 00  02 00 00 00"  // change 2: +4, +6, +2, 2 positions
    " 00 00 00 00  01 00 00 00"                         // chunk change 0: chunk 0, one change
    " 00 00 00 00  01 00 00 00"                         // chunk change 1
    " 00 00 00 00  01 00 00 00"                         // chunk change 2
    " 01 00 00 00  01 00 00 00  01 00 00 00";           // steps 0, 1, 2: one chunk change each

// Offsets of fields in kSteps.
constexpr size_t kVersionAt = 4, kPositionsAt = 24, kChangesAt = 44, kChunkChangesAt = 92, kStepsAt = 116;

void Patch(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = uint8_t(value >> (8 * i));
}

// The index arrays the steps lead through, from full detail down.
std::vector<uint16_t> FullIndices() {
    std::vector<uint16_t> index(90);
    for (uint16_t i = 0; i < 90; ++i) index[i] = i % 20;
    return index;
}
std::vector<uint16_t> WithoutStep2() {
    std::vector<uint16_t> index = FullIndices();
    index[3] = 1;  // 3 - 2
    index[10] = 8;
    return index;
}
std::vector<uint16_t> WithoutSteps1And2() {
    std::vector<uint16_t> index = WithoutStep2();
    index[4] = 5;  // 4 - (-1)
    return index;
}

Ryn::GeometryChunk* NewFullChunk() {
    auto* chunk = new Ryn::GeometryChunkPNT(4, 20, 90);
    chunk->SetFaceCount(30);
    const std::vector<uint16_t> index = FullIndices();
    std::memcpy(chunk->GetIndexArray(), index.data(), 90 * sizeof(uint16_t));
    return chunk;
}

struct Chunks {
    Chunks() {
        SharedRefArray::Create(handle, 1);
        Ryn::GeometryChunk* chunk = NewFullChunk();
        SharedRefArray::Append(handle, chunk);
        chunk->ReleaseReference();
    }
    ~Chunks() { SharedRefArray::Release(handle); }
    Ryn::GeometryChunk& operator[](uint32_t i) { return *handle->Get(i); }
    std::vector<uint16_t> Indices(uint32_t i) {
        Ryn::GeometryChunk& chunk = (*this)[i];
        return std::vector<uint16_t>(chunk.GetIndexArray(), chunk.GetIndexArray() + chunk.GetMaxIndexCount());
    }
    SharedRefArray::Handle handle = nullptr;
};

// Reads a PMIN body (after its tag) standing alone in an image.
int ReadSteps(const Bytes& bytes, KorvexProgressiveMeshSteps& steps) {
    Ryn::MemoryFile image(bytes.data(), bytes.size());
    MeshChunkReader reader(image);
    return steps.Read(reader, MeshChunk{image.Size()});
}

TEST(ProgressiveMeshSteps, LaysTheRecordsEndToEnd) {
    KorvexProgressiveMeshSteps steps;
    ASSERT_EQ(ReadSteps(Hex(kSteps), steps), kMeshSuccess);
    EXPECT_EQ(steps.IndexPositionCount(), 5u);
    EXPECT_EQ(steps.ChangeCount(), 3u);
    EXPECT_EQ(steps.ChunkChangeCount(), 3u);
    ASSERT_EQ(steps.StepCount(), 3u);
    // Step 1's chunk change follows step 0's; change 2's positions follow change 1's.
    EXPECT_EQ(steps.Step(1).chunkChanges, steps.Step(0).chunkChanges + 1);
    const ProgressiveChange& change2 = steps.Step(2).chunkChanges[0].changes[0];
    EXPECT_EQ(change2.faceDelta, 6u);
    ASSERT_EQ(change2.positionCount, 2u);
    EXPECT_EQ(change2.positions[0], 3u);
    EXPECT_EQ(change2.positions[1], 10u);
    EXPECT_EQ(steps.StepFaceDelta(0), 10u);
    EXPECT_EQ(steps.StepFaceDelta(1), 4u);
    Chunks chunks;
    EXPECT_TRUE(steps.Fits(chunks.handle));
}

TEST(ProgressiveMeshSteps, DetailMovesByWholeStepsWithExactIndices) {
    KorvexProgressiveMeshSteps steps;
    ASSERT_EQ(ReadSteps(Hex(kSteps), steps), kMeshSuccess);
    Chunks chunks;
    ProgressiveDetail detail = steps.Full(30);
    EXPECT_EQ(detail.step, 2);

    struct Move {
        bool increase;
        uint32_t target;
        uint32_t faces, vertices;
        std::vector<uint16_t> indices;
    } const moves[] = {
        {false, 30, 30, 20, FullIndices()},      // the current count changes nothing
        {true, 30, 30, 20, FullIndices()},
        {false, 22, 24, 16, WithoutStep2()},     // step 1 would fall below 22: stays
        {false, 5, 20, 12, WithoutSteps1And2()}, // step 0 is never undone
        {false, 19, 20, 12, WithoutSteps1And2()},
        {true, 21, 24, 16, WithoutStep2()},      // inside step 1: the whole step
        {true, 100, 30, 20, FullIndices()},      // stops at the last step
        {false, 24, 24, 16, WithoutStep2()},     // exactly one step down
    };
    for (const Move& move : moves) {
        SCOPED_TRACE((move.increase ? "Increase " : "Decrease ") + std::to_string(move.target));
        if (move.increase) steps.IncreaseDetail(chunks.handle, detail, move.target);
        else steps.DecreaseDetail(chunks.handle, detail, move.target);
        EXPECT_EQ(detail.faceCount, move.faces);
        EXPECT_EQ(chunks[0].GetFaceCount(), move.faces);
        EXPECT_EQ(chunks[0].GetIndexCount(), 3 * move.faces);
        EXPECT_EQ(chunks[0].GetVertexCount(), move.vertices);
        EXPECT_EQ(chunks.Indices(0), move.indices);
    }
}

TEST(ProgressiveMeshSteps, WithoutStepsDetailStays) {
    KorvexProgressiveMeshSteps steps;
    Chunks chunks;
    ProgressiveDetail detail = steps.Full(30);
    EXPECT_EQ(detail.step, -1);
    steps.DecreaseDetail(chunks.handle, detail, 1);
    steps.IncreaseDetail(chunks.handle, detail, 100);
    EXPECT_EQ(detail.faceCount, 30u);
    EXPECT_EQ(chunks.Indices(0), FullIndices());
}

// Damaged steps: each one patched field, and whether reading (3 or 4) or the
// check against the chunks refuses it.
struct Damage {
    const char* what;
    size_t offset;
    uint32_t value;
    int readResult;
    bool fits;
};

const Damage kDamages[] = {
    {"version 100", kVersionAt, 100, kMeshBadVersion, false},
    {"positions ask for 4 GB", 8, 0x40000000, kMeshBadChunk, false},
    {"one change more than the bytes", 12, 4, kMeshBadChunk, false},
    {"step 0 takes four chunk changes of three", kStepsAt, 4, kMeshBadChunk, false},
    {"chunk change 2 takes two changes of the last one", kChunkChangesAt + 20, 2, kMeshBadChunk, false},
    {"change 2 takes three positions of the last two", kChangesAt + 44, 3, kMeshBadChunk, false},
    {"a chunk that does not exist", kChunkChangesAt + 16, 1, kMeshSuccess, false},
    {"a position at the index array's end", kPositionsAt + 16, 90, kMeshSuccess, false},
    {"step 2 removes more faces than there are", kChangesAt + 36, 31, kMeshSuccess, false},
    {"step 0 removes more vertices than steps 1 and 2 leave", kChangesAt, 13, kMeshSuccess, false},
    {"an index taken below 0", kChangesAt + 24, 5, kMeshSuccess, false},
    {"an index raised to the vertex count", kChangesAt + 24, 0xFFF0, kMeshSuccess, false},
    {"an index raised to the last vertex", kChangesAt + 24, 0xFFF1, kMeshSuccess, true},
    {"high bits of the index delta ignored", kChangesAt + 24, 0x7777FFFF, kMeshSuccess, true},
};

TEST(ProgressiveMeshSteps, DamagedStepsAreRefused) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.what);
        Bytes bytes = Hex(kSteps);
        Patch(bytes, damage.offset, damage.value);
        KorvexProgressiveMeshSteps steps;
        const int result = ReadSteps(bytes, steps);
        EXPECT_EQ(result, damage.readResult);
        if (result != kMeshSuccess) continue;
        Chunks chunks;
        EXPECT_EQ(steps.Fits(chunks.handle), damage.fits);
    }
}

TEST(ProgressiveMeshSteps, CutShortAnywhereIsRefused) {
    const Bytes whole = Hex(kSteps);
    for (size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        Bytes cut(whole.begin(), whole.begin() + size);
        if (size >= 4) Patch(cut, 0, uint32_t(size - 4));  // the size says where it really ends
        KorvexProgressiveMeshSteps steps;
        EXPECT_EQ(ReadSteps(cut, steps), kMeshBadChunk);
        EXPECT_EQ(steps.StepCount(), 0u);
    }
}

// The ".pm" around those steps: INFO 100 with one chunk, CHNK 100 holding
// MATL 103 "steps.m.onetex" and a triangle-list GEOM 101 of the full mesh,
// then "PMIN" and kSteps.
const char* const kFileHead =
    "52 49 52 46  80 04 00 00  49 44 58 4D"       // RIRF, 1152, IDXM
    " 49 4E 46 4F  24 00 00 00  64 00 00 00"      // INFO, 36, version 100
    " 00 00 00 00  00 00 00 00  00 00 00 00"      // position 0, 0, 0
    " 00 00 00 00  00 00 00 00  00 00 00 00  00 00 80 3F"  // orientation 0, 0, 0, 1
    " 01 00 00 00"                                // one chunk
    " 43 48 4E 4B  C4 03 00 00  64 00 00 00  00 00 00 00"  // CHNK, 964, version 100, unused
    " 4D 41 54 4C  5C 00 00 00  67 00 00 00"      // MATL, 92, version 103
    " 0E 00 00 00  73 74 65 70 73 2E 6D 2E 6F 6E 65 74 65 78 00 00"  // "steps.m.onetex", NUL, pad
    " 00 00 00 00  00 00 00 00  00 00 80 3F"      // no properties, one-sided, float 1.0
    " 00 00 80 3F 00 00 80 3F 00 00 80 3F  00 00 80 3F 00 00 80 3F 00 00 80 3F"  // ambient, diffuse
    " 00 00 00 00 00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 00 00 00 00"  // specular, emissive
    " 00 00 20 41  00 00 00 00"                   // power 10.0, no textures
    " 47 45 4F 4D  50 03 00 00  65 00 00 00"      // GEOM, 848, version 101
    " 04 00 00 00  00 00 00 00"                   // triangle list, chunk float 0
    " 14 00 00 00  1E 00 00 00  5A 00 00 00  00 00 00 00";  // 20 vertices, 30 faces, 90 indices, no face normals

// GEOM's arrays: vertex i at (i, 0, 0) with UV (0, 0), index[i] = i % 20, zero normals.
Bytes GeometryArrays() {
    Bytes out;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(i < 4 ? uint8_t(v >> (8 * i)) : 0);
    };
    for (uint32_t i = 0; i < 20; ++i) {
        float x = float(i);
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        put(bits, 4);
        put(0, 4 * 4);
    }
    for (uint32_t i = 0; i < 90; ++i) put(i % 20, 2);
    put(0, 20 * 12);
    return out;
}

// One bone "root" moving vertex 0 of chunk 0 with weight 1.0.
const char* const kInfluences =
    "49 4E 46 4C  6C 00 00 00  64 00 00 00  01 00 00 00"  // INFL, 108, version 100, one influence
    " 04 00 00 00  72 6F 6F 74  00 00 00 00"              // "root"
    " 00 00 00 00  00 00 00 00"                           // no parent
    " 00 00 00 00  00 00 00 00  00 00 00 00"              // position 0, 0, 0
    " 00 00 80 3F 00 00 00 00 00 00 00 00  00 00 00 00 00 00 80 3F 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 80 3F"                // identity orientation
    " 01 00 00 00  00 00 00 00  01 00 00 00"              // one list: chunk 0, one item
    " 00 00 00 00  00 00 80 3F  00 00 00 00 00 00 00 00 00 00 00 00";  // vertex 0, weight 1.0, offset 0

// The whole file, PMIN patched; without PMIN the outer size drops by its 132 bytes.
Bytes ProgressiveFile(bool withSteps, size_t offset = 0, uint32_t value = 0) {
    Bytes steps = Hex(kSteps);
    if (offset != 0) Patch(steps, offset, value);
    Bytes file = Concat({Hex(kFileHead), GeometryArrays()});
    if (withSteps) file = Concat({file, Hex("50 4D 49 4E"), steps});
    else Patch(file, 4, 1152 - 132);
    EXPECT_EQ(file.size(), withSteps ? 8u + 1152u : 8u + 1020u);
    return file;
}

class MeshResource : public Ryn::Resource {
public:
    MeshResource() : Ryn::Resource(Ryn::PString("meshes/steps.pm"), nullptr) {}

protected:
    int Load() override { return 0; }
};

class ProgressiveMesh : public ::testing::Test {
protected:
    ProgressiveMesh() {
        kernel.GetMaterialManager()->RegisterKind("onetex", [](Ryn::MaterialManager& m, const Ryn::PString& kind) {
            return new Ryn::Material(&m, kind);
        });
    }
    ~ProgressiveMesh() override { resource->ReleaseReference(); }

    std::unique_ptr<KorvexProgressiveMeshDefinition> Read(const Bytes& file, int& result) {
        auto definition = std::make_unique<KorvexProgressiveMeshDefinition>(MeshOptions{});
        definition->SetImage(file);
        result = definition->Read(kernel.GetDisplay(), kernel.GetMaterialManager(), resource, "meshes/steps.pm",
                                  0xFFFFFFFFu);
        return definition;
    }
    std::unique_ptr<KorvexProgressiveMeshInstance> Place(KorvexProgressiveMeshDefinition& definition) {
        auto instance = std::make_unique<KorvexProgressiveMeshInstance>(&kernel);
        instance->SetDefinition(&definition);
        return instance;
    }
    static std::vector<uint16_t> Indices(const Ryn::GeometryChunk* chunk) {
        if (chunk == nullptr) return {};
        const uint16_t* index = const_cast<Ryn::GeometryChunk*>(chunk)->GetIndexArray();
        return std::vector<uint16_t>(index, index + chunk->GetMaxIndexCount());
    }

    Ryn::RenderKernel kernel{nullptr, 1.0f};
    MeshResource* resource = new MeshResource;
};

TEST_F(ProgressiveMesh, WithoutStepsItIsAnIndexedMesh) {
    int result;
    auto definition = Read(ProgressiveFile(false), result);
    ASSERT_EQ(result, kMeshSuccess);
    EXPECT_EQ(definition->GetChunkCount(), 1u);
    EXPECT_EQ(definition->GetTotalFaces(), 30u);
    EXPECT_EQ(definition->GetFullFaceCount(), 30u);
    const KorvexProgressiveMeshSteps& steps = definition->GetSteps();
    EXPECT_EQ(steps.IndexPositionCount() + steps.ChangeCount() + steps.ChunkChangeCount() + steps.StepCount(), 0u);
    EXPECT_EQ(std::string(definition->GetName().c_str()), "steps.pm");

    auto instance = Place(*definition);
    instance->DecreaseDetail(5);
    EXPECT_EQ(instance->GetCurrentFaceCount(), 30u);
    EXPECT_EQ(Indices(instance->GetChunk(0)), FullIndices());
}

TEST_F(ProgressiveMesh, InstancesMoveByWholeStepsEachOnItsOwn) {
    int result;
    auto definition = Read(ProgressiveFile(true), result);
    ASSERT_EQ(result, kMeshSuccess);
    ASSERT_EQ(definition->GetSteps().StepCount(), 3u);
    auto first = Place(*definition);
    auto second = Place(*definition);
    EXPECT_EQ(first->GetCurrentStep(), 2);
    EXPECT_EQ(first->GetCurrentFaceCount(), 30u);

    struct Move {
        bool increase;
        uint32_t target, faces;
        std::vector<uint16_t> indices;
    } const moves[] = {
        {false, 22, 24, WithoutStep2()},
        {false, 5, 20, WithoutSteps1And2()},
        {true, 21, 24, WithoutStep2()},
        {true, 100, 30, FullIndices()},
        {false, 20, 20, WithoutSteps1And2()},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE((move.increase ? "Increase " : "Decrease ") + std::to_string(move.target));
        if (move.increase) first->IncreaseDetail(move.target);
        else first->DecreaseDetail(move.target);
        EXPECT_EQ(first->GetCurrentFaceCount(), move.faces);
        EXPECT_EQ(first->GetTriangleCount(), move.faces);
        EXPECT_EQ(first->GetChunk(0)->GetIndexCount(), 3 * move.faces);
        EXPECT_EQ(Indices(first->GetChunk(0)), move.indices);
        // The other instance and the definition stay at full detail.
        EXPECT_EQ(second->GetCurrentFaceCount(), 30u);
        EXPECT_EQ(Indices(second->GetChunk(0)), FullIndices());
        EXPECT_EQ(definition->GetChunk(0)->GetFaceCount(), 30u);
        EXPECT_EQ(Indices(definition->GetChunk(0)), FullIndices());
    }

    // A copy stands where its source stands, then goes its own way.
    std::unique_ptr<Ryn::Particle> particle(first->CreateInstance());
    auto* copy = dynamic_cast<KorvexProgressiveMeshInstance*>(particle.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetID(), 19);
    EXPECT_EQ(copy->GetCurrentFaceCount(), 20u);
    copy->IncreaseDetail(30);
    EXPECT_EQ(Indices(copy->GetChunk(0)), FullIndices());
    EXPECT_EQ(Indices(first->GetChunk(0)), WithoutSteps1And2());
}

TEST_F(ProgressiveMesh, StepsThatFailFailTheRead) {
    {
        SCOPED_TRACE("version 100 is refused, at the latest by the outer end check");
        int result;
        Read(ProgressiveFile(true, kVersionAt, 100), result);
        EXPECT_EQ(result, kMeshBadChunk);
    }
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.what);
        int result;
        Read(ProgressiveFile(true, damage.offset, damage.value), result);
        EXPECT_EQ(result, damage.readResult == kMeshSuccess && damage.fits ? kMeshSuccess : kMeshBadChunk);
    }
}

TEST_F(ProgressiveMesh, CutShortFilesAreRefused) {
    const Bytes whole = ProgressiveFile(true);
    for (size_t size = 0; size < whole.size(); size += 7) {
        SCOPED_TRACE(size);
        int result;
        Read(Bytes(whole.begin(), whole.begin() + size), result);
        EXPECT_NE(result, kMeshSuccess);
    }
}

TEST_F(ProgressiveMesh, SkinnedCopiesSkinTheirOwnChunks) {
    Bytes file = Concat({Hex(kFileHead), GeometryArrays(), Hex(kInfluences), Hex("50 4D 49 4E"), Hex(kSteps)});
    Patch(file, 4, 1152 + 8 + 108);
    int result;
    auto definition = Read(file, result);
    ASSERT_EQ(result, kMeshSuccess);
    ASSERT_EQ(definition->GetInfluenceCount(), 1u);

    // Skinned in hardware: the chunks read the bones' matrices.
    KorvexDynamicProgressiveMeshInstance instance(&kernel);
    instance.SetDefinition(definition.get());
    instance.InitFromDefinition(definition->GetInfluenceCount(), definition->GetInfluenceByIndex(0), true,
                                instance.GetChunkCount(), instance.GetChunks());
    std::unique_ptr<Ryn::Particle> particle(instance.CreateInstance());
    auto* copy = dynamic_cast<KorvexDynamicProgressiveMeshInstance*>(particle.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetID(), 20);
    EXPECT_EQ(copy->GetBoneCount(), 1u);
    ASSERT_NE(copy->GetChunk(0), instance.GetChunk(0));
    // The copy's chunk reads the copy's bone; its bone list stays the file's.
    const auto& matrices = copy->GetChunk(0)->GetAssignedInfluenceMatrices();
    ASSERT_EQ(matrices.size(), 1u);
    EXPECT_EQ(matrices[0], &copy->GetBone(0)->skinMatrix);
    EXPECT_EQ(copy->GetChunk(0)->GetInfluenceMatrices(), definition->GetChunk(0)->GetInfluenceMatrices());

    copy->DecreaseDetail(22);
    EXPECT_EQ(copy->GetCurrentFaceCount(), 24u);
    EXPECT_EQ(Indices(copy->GetChunk(0)), WithoutStep2());
    EXPECT_EQ(instance.GetCurrentFaceCount(), 30u);
    EXPECT_EQ(Indices(instance.GetChunk(0)), FullIndices());
}

}  // namespace
