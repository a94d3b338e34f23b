// Progressive meshes: the PMIN steps read and checked against their chunks,
// detail moved up and down by whole steps with bit-exact index arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mesh/KorvexProgressiveMeshSteps.h"
#include "ryn/GeometryChunk.h"
#include "ryn/MemoryFile.h"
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

}  // namespace
