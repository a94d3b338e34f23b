// The refinement steps of a progressive mesh as its PMIN chunk lists them,
// and raising or lowering a set of geometry chunks by whole steps in place.
//
// PMIN: version 101, the counts A (index positions), B (changes),
// C (chunk changes) and D (steps), then A uint32 positions, B changes of
// four uint32 {vertexDelta, faceDelta, indexDelta, positionCount}, C chunk
// changes of two uint32 {chunk index, changeCount} and D uint32 chunk-change
// counts. The records are laid end to end: step j's chunk changes follow
// step j - 1's, and so on down to the positions.
#pragma once
#include <cstdint>
#include <vector>

#include "mesh/MeshChunkFile.h"
#include "mesh/SharedRefArray.h"

inline constexpr char kProgressiveStepsTag[] = "PMIN";
inline constexpr uint32_t kProgressiveStepsVersion = 101;

struct ProgressiveChange {
    uint32_t vertexDelta;
    uint32_t faceDelta;
    uint32_t indexDelta;  // the low 16 bits, signed
    uint32_t positionCount;
    const uint32_t* positions;
};

struct ProgressiveChunkChange {
    uint32_t chunk;
    uint32_t changeCount;
    const ProgressiveChange* changes;
};

struct ProgressiveStep {
    uint32_t chunkChangeCount;
    const ProgressiveChunkChange* chunkChanges;
};

// Where an instance stands: the last applied step (-1 without steps) and
// the faces that leaves.
struct ProgressiveDetail {
    int32_t step = -1;
    uint32_t faceCount = 0;
};

class KorvexProgressiveMeshSteps {
public:
    KorvexProgressiveMeshSteps() = default;
    // The records point into the arrays.
    KorvexProgressiveMeshSteps(const KorvexProgressiveMeshSteps&) = delete;
    KorvexProgressiveMeshSteps& operator=(const KorvexProgressiveMeshSteps&) = delete;

    // PMIN after its tag: 4 for another version, 3 when the counts ask for
    // more bytes than the chunk holds or the records overrun their arrays.
    int Read(MeshChunkReader& reader, const MeshChunk& parent);

    // Whether the steps fit the chunks as read, at full detail: every chunk
    // change names a chunk, every position lies in its chunk's index array,
    // and undoing every step in turn keeps each count within its array and
    // each changed index below the chunk's vertex array. Applying steps
    // again only returns through the same states, so no reachable detail
    // leaves the arrays.
    bool Fits(SharedRefArray::Handle chunks) const;

    uint32_t IndexPositionCount() const { return static_cast<uint32_t>(indexPositions_.size()); }
    uint32_t ChangeCount() const { return static_cast<uint32_t>(changes_.size()); }
    uint32_t ChunkChangeCount() const { return static_cast<uint32_t>(chunkChanges_.size()); }
    uint32_t StepCount() const { return static_cast<uint32_t>(steps_.size()); }
    const ProgressiveStep& Step(uint32_t j) const { return steps_[j]; }
    // The faces step j adds over all its chunks.
    uint64_t StepFaceDelta(uint32_t j) const;

    // Full detail: the last step applied.
    ProgressiveDetail Full(uint32_t fullFaceCount) const {
        return {static_cast<int32_t>(steps_.size()) - 1, fullFaceCount};
    }
    // Applies further steps until the faces reach target or the last step
    // is applied; may pass target by part of a step.
    void IncreaseDetail(SharedRefArray::Handle chunks, ProgressiveDetail& detail, uint32_t target) const;
    // Undoes steps while that keeps the faces at or above target; step 0
    // stays applied.
    void DecreaseDetail(SharedRefArray::Handle chunks, ProgressiveDetail& detail, uint32_t target) const;

private:
    // Applies (raise) or undoes step j on chunks whose index arrays are the
    // caller's own.
    void Change(SharedRefArray::Handle chunks, uint32_t j, bool raise) const;

    std::vector<uint32_t> indexPositions_;
    std::vector<ProgressiveChunkChange> chunkChanges_;
    std::vector<ProgressiveChange> changes_;
    std::vector<ProgressiveStep> steps_;
};
