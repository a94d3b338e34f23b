// Reading PMIN, checking its steps against the chunks, and moving chunks
// between detail levels.
#include "mesh/KorvexProgressiveMeshSteps.h"

#include <map>

#include "os/Assert.h"

namespace {

// Lays `count` records end to end over an array of `room` entries: record
// i's `first` is where record i - 1's run ended. False when a run overruns.
template <typename Record, typename Entry, typename CountOf, typename SetFirst>
bool LayOut(std::vector<Record>& records, const std::vector<Entry>& entries, CountOf countOf, SetFirst setFirst) {
    uint64_t next = 0;
    for (Record& record : records) {
        const uint64_t count = countOf(record);
        // next never passes entries.size(), so the subtraction cannot wrap. With 10 entries and
        // next at 8, a count of 3 exceeds the 2 left and fails. A count of 0 at the very end gets
        // a pointer one past the last entry, which is fine since nothing is read through it.
        if (count > entries.size() - next) return false;
        setFirst(record, entries.data() + next);
        next += count;
    }
    // Entries left over after the last record are accepted.
    return true;
}

bool ReadUInt32s(Ryn::MemoryFile& image, std::vector<uint32_t>& values) {
    for (uint32_t& value : values) {
        if (!image.Read(value)) return false;
    }
    return true;
}

}  // namespace

// Works in three stages: read the four arrays as plain words, build records with null pointers,
// then let LayOut point each record at its run in the array below. The members are replaced only
// at the end, so a failing read leaves the earlier steps as they were.
int KorvexProgressiveMeshSteps::Read(MeshChunkReader& reader, const MeshChunk& parent) {
    Ryn::MemoryFile& image = reader.Image();
    MeshChunk chunk;
    uint32_t version;
    if (int r = reader.ReadChunkEnd(parent, chunk)) return r;
    if (int r = reader.ReadVersion(chunk, kProgressiveStepsVersion, kProgressiveStepsVersion, version)) return r;

    uint32_t counts[4];  // A, B, C, D
    for (uint32_t& count : counts) {
        // ReadVersion leaves the position at or before chunk.end, and each pass checks for 4 bytes
        // before taking them, so the difference cannot wrap.
        if (chunk.end - image.Position() < 4 || !image.Read(count)) return kMeshBadChunk;
    }
    // Every record has its bytes in the chunk before anything is allocated.
    const uint64_t bytes = 4ull * counts[0] + 16ull * counts[1] + 8ull * counts[2] + 4ull * counts[3];
    // Counts of 6, 2, 2 and 1 need 24 + 32 + 16 + 4 = 76 bytes. The sum is in 64 bits, so large
    // counts cannot wrap to a small one. Spare bytes pass here but are not skipped, so the
    // definition's EndChunk on the file then fails.
    if (bytes > chunk.end - image.Position()) return kMeshBadChunk;

    std::vector<uint32_t> positions(counts[0]);
    std::vector<uint32_t> changeWords(4ull * counts[1]);
    std::vector<uint32_t> chunkChangeWords(2ull * counts[2]);
    std::vector<uint32_t> stepWords(counts[3]);
    if (!ReadUInt32s(image, positions) || !ReadUInt32s(image, changeWords) || !ReadUInt32s(image, chunkChangeWords) ||
        !ReadUInt32s(image, stepWords))
        return kMeshBadChunk;

    std::vector<ProgressiveChange> changes(counts[1]);
    for (uint32_t i = 0; i < counts[1]; ++i) {
        const uint32_t* w = &changeWords[4ull * i];
        changes[i] = {w[0], w[1], w[2], w[3], nullptr};
    }
    std::vector<ProgressiveChunkChange> chunkChanges(counts[2]);
    for (uint32_t i = 0; i < counts[2]; ++i) chunkChanges[i] = {chunkChangeWords[2ull * i], chunkChangeWords[2ull * i + 1], nullptr};
    std::vector<ProgressiveStep> steps(counts[3]);
    for (uint32_t i = 0; i < counts[3]; ++i) steps[i] = {stepWords[i], nullptr};

    // The vectors have their final size by now; growing one later would leave the pointers set
    // here dangling. Chunk changes with counts 2 and 1 start at changes 0 and 2.
    const bool laidOut =
        LayOut(changes, positions, [](const ProgressiveChange& c) { return c.positionCount; },
               [](ProgressiveChange& c, const uint32_t* first) { c.positions = first; }) &&
        LayOut(chunkChanges, changes, [](const ProgressiveChunkChange& c) { return c.changeCount; },
               [](ProgressiveChunkChange& c, const ProgressiveChange* first) { c.changes = first; }) &&
        LayOut(steps, chunkChanges, [](const ProgressiveStep& s) { return s.chunkChangeCount; },
               [](ProgressiveStep& s, const ProgressiveChunkChange* first) { s.chunkChanges = first; });
    if (!laidOut) return kMeshBadChunk;

    // Moving a vector keeps its storage, so the records' pointers stay good.
    indexPositions_ = std::move(positions);
    changes_ = std::move(changes);
    chunkChanges_ = std::move(chunkChanges);
    steps_ = std::move(steps);
    return kMeshSuccess;
}

uint64_t KorvexProgressiveMeshSteps::StepFaceDelta(uint32_t j) const {
    KORVEX_ASSERT(j < steps_.size());
    // Summed in 64 bits, as each delta may be any 32-bit value.
    uint64_t faces = 0;
    const ProgressiveStep& step = steps_[j];
    for (uint32_t k = 0; k < step.chunkChangeCount; ++k) {
        const ProgressiveChunkChange& chunkChange = step.chunkChanges[k];
        for (uint32_t m = 0; m < chunkChange.changeCount; ++m) faces += chunkChange.changes[m].faceDelta;
    }
    return faces;
}

// Plays the undoing through on copies, from full detail downwards, so the chunks themselves are
// not altered. Change relies on this result and tests its counts only by assertion.
bool KorvexProgressiveMeshSteps::Fits(SharedRefArray::Handle chunks) const {
    // Without chunks the count is 0, so the first chunk change fails; steps that name no chunk
    // still fit.
    const uint32_t chunkCount = chunks != nullptr ? chunks->Count() : 0;
    // A chunk's counts and index array as the undoing leaves them.
    struct Copy {
        uint64_t vertices, faces, indices, vertexRoom;
        std::vector<uint16_t> index;
    };
    std::map<uint32_t, Copy> copies;

    for (uint32_t j = 0; j < steps_.size(); ++j) {
        const ProgressiveStep& step = steps_[j];
        for (uint32_t k = 0; k < step.chunkChangeCount; ++k) {
            const ProgressiveChunkChange& chunkChange = step.chunkChanges[k];
            if (chunkChange.chunk >= chunkCount) return false;
            const Ryn::GeometryChunk* chunk = chunks->Get(chunkChange.chunk);
            if (chunk == nullptr) return false;
            // One copy per chunk, however many steps name it, so that the undoing adds up across
            // steps.
            if (copies.count(chunkChange.chunk) != 0) continue;
            const Ryn::CountedBlock* block = chunk->GetIndexBlock();
            const uint16_t* index = block != nullptr ? reinterpret_cast<const uint16_t*>(block->Data()) : nullptr;
            // A chunk without an index block gets an empty array, and then any position in it is
            // refused below.
            copies[chunkChange.chunk] = {chunk->GetVertexCount(), chunk->GetFaceCount(), chunk->GetIndexCount(),
                                         chunk->GetMaxVertexCount(),
                                         std::vector<uint16_t>(index, index + (block ? block->Count() : 0))};
        }
    }

    // Goes from the last step down to step 0 inclusive, although DecreaseDetail leaves step 0
    // applied.
    for (uint32_t j = static_cast<uint32_t>(steps_.size()); j-- > 0;) {
        const ProgressiveStep& step = steps_[j];
        for (uint32_t k = 0; k < step.chunkChangeCount; ++k) {
            const ProgressiveChunkChange& chunkChange = step.chunkChanges[k];
            Copy& copy = copies[chunkChange.chunk];
            for (uint32_t m = 0; m < chunkChange.changeCount; ++m) {
                const ProgressiveChange& change = chunkChange.changes[m];
                const uint64_t indices = 3ull * change.faceDelta;
                // Tested before subtracting, since the unsigned counts would otherwise wrap to
                // huge values.
                if (change.vertexDelta > copy.vertices || change.faceDelta > copy.faces || indices > copy.indices)
                    return false;
                copy.vertices -= change.vertexDelta;
                copy.faces -= change.faceDelta;
                copy.indices -= indices;
                for (uint32_t p = 0; p < change.positionCount; ++p) {
                    const uint32_t position = change.positions[p];
                    if (position >= copy.index.size()) return false;
                    // The cast keeps the low 16 bits, which makes the delta signed: undoing
                    // 0xFFFE, or -2, turns entry 5 into 7. A position listed twice is shifted
                    // twice, as in Change.
                    copy.index[position] = static_cast<uint16_t>(copy.index[position] - change.indexDelta);
                }
            }
        }
        // Inside a step the entries may pass through anything; between
        // steps they name vertices.
        for (uint32_t k = 0; k < step.chunkChangeCount; ++k) {
            const ProgressiveChunkChange& chunkChange = step.chunkChanges[k];
            const Copy& copy = copies[chunkChange.chunk];
            for (uint32_t m = 0; m < chunkChange.changeCount; ++m) {
                const ProgressiveChange& change = chunkChange.changes[m];
                for (uint32_t p = 0; p < change.positionCount; ++p) {
                    // The bound is the room in the vertex array, not the lowered vertex count. The
                    // positions themselves were range-checked in the loop above.
                    if (copy.index[change.positions[p]] >= copy.vertexRoom) return false;
                }
            }
        }
    }
    return true;
}

// Raising and undoing walk the changes in the same order. That works because shifts modulo 2^16
// add up the same in any order, so an undo followed by a raise restores each entry.
void KorvexProgressiveMeshSteps::Change(SharedRefArray::Handle chunks, uint32_t j, bool raise) const {
    const ProgressiveStep& step = steps_[j];
    for (uint32_t k = 0; k < step.chunkChangeCount; ++k) {
        const ProgressiveChunkChange& chunkChange = step.chunkChanges[k];
        KORVEX_ASSERT(chunks != nullptr && chunkChange.chunk < chunks->Count());
        Ryn::GeometryChunk* chunk = chunks->Get(chunkChange.chunk);
        uint16_t* index = chunk->GetIndexArray();
        for (uint32_t m = 0; m < chunkChange.changeCount; ++m) {
            const ProgressiveChange& change = chunkChange.changes[m];
            // Multiplying by ~0u negates modulo 2^32: a count of 100 with a delta of 4 becomes 96.
            const uint32_t sign = raise ? 1u : ~0u;  // adding or subtracting, modulo 2^32
            [[maybe_unused]] bool within = chunk->SetVertexCount(chunk->GetVertexCount() + sign * change.vertexDelta);
            within = chunk->SetIndexCount(chunk->GetIndexCount() + sign * 3u * change.faceDelta) && within;
            KORVEX_ASSERT(within);  // Fits() held for these counts
            chunk->SetFaceCount(chunk->GetFaceCount() + sign * change.faceDelta);
            // Undoing an indexDelta of 3 gives 0xFFFD here, and adding that to entry 10 leaves 7
            // in 16 bits.
            const uint16_t delta = static_cast<uint16_t>(sign * change.indexDelta);
            for (uint32_t p = 0; p < change.positionCount; ++p) {
                index[change.positions[p]] = static_cast<uint16_t>(index[change.positions[p]] + delta);
            }
        }
    }
}

void KorvexProgressiveMeshSteps::IncreaseDetail(SharedRefArray::Handle chunks, ProgressiveDetail& detail,
                                                uint32_t target) const {
    // Whole steps only: from 90 faces with a target of 100, a step of 20 ends at 110. The
    // comparison is signed, so step -1 with no steps stops at once.
    while (detail.faceCount < target && detail.step + 1 < static_cast<int64_t>(steps_.size())) {
        ++detail.step;
        Change(chunks, static_cast<uint32_t>(detail.step), true);
        detail.faceCount += static_cast<uint32_t>(StepFaceDelta(static_cast<uint32_t>(detail.step)));
    }
}

void KorvexProgressiveMeshSteps::DecreaseDetail(SharedRefArray::Handle chunks, ProgressiveDetail& detail,
                                                uint32_t target) const {
    if (target >= detail.faceCount) return;
    // Step 0 is kept, and -1 for no steps ends the loop too.
    while (detail.step > 0) {
        const uint64_t faces = StepFaceDelta(static_cast<uint32_t>(detail.step));
        // With 110 faces and a step of 20, a target of 100 stops here, while a target of 90 undoes
        // the step and lands on 90. Passing this test also means faces is at most faceCount, so
        // the subtraction below cannot wrap.
        if (detail.faceCount < faces + target) break;
        Change(chunks, static_cast<uint32_t>(detail.step), false);
        --detail.step;
        detail.faceCount -= static_cast<uint32_t>(faces);
        // Without this, a step that adds no faces would still be undone once the target is met.
        if (detail.faceCount <= target) break;
    }
}
