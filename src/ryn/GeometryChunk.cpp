// The engine's geometry chunk state and its buffer and array operations.
#include "ryn/GeometryChunk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "os/Assert.h"

namespace Ryn {

// Header and entries share one allocation, so a single holder count governs both. Null means the
// count is over kMaxEntries or memory ran out; a count of 0 still gives a real block with no
// entries. Callers may therefore read null as failure alone.
CountedBlock* CountedBlock::Create(uint32_t count, uint32_t entrySize, bool zeroed) {
    KORVEX_ASSERT(entrySize <= kMaxEntrySize);
    if (count > kMaxEntries) return nullptr;
    // Widened before multiplying, so the product is not formed in 32 bits.
    const size_t bytes = static_cast<size_t>(count) * entrySize;
    void* memory = ::operator new(sizeof(CountedBlock) + bytes, std::nothrow);
    if (memory == nullptr) return nullptr;
    auto* block = new (memory) CountedBlock(count);
    if (zeroed) std::memset(block->Data(), 0, bytes);
    return block;
}

// Gives up one hold and returns true when that was the last one and the block is gone. The caller
// must drop its pointer either way.
bool CountedBlock::Release() {
    // fetch_sub returns the count before the subtraction, hence the further -1: with two holders
    // it returns 2 and left is 1. The acquire-release order makes the other holders' writes
    // visible to the one that destroys the block.
    const int32_t left = holders_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    KORVEX_ASSERT(left >= 0);
    if (left != 0) return false;
    // Create built the object by placement new in raw memory, so it is taken down in the same two
    // steps.
    this->~CountedBlock();
    ::operator delete(this);
    return true;
}

GeometryChunk::GeometryChunk(uint32_t flags, uint32_t vertexCount, uint32_t indexCount, bool zeroed)
    : flags_(flags), vertexCount_(vertexCount), maxVertexCount_(vertexCount),
      indexCount_(indexCount), maxIndexCount_(indexCount),
      indices_(CountedBlock::Create(indexCount, sizeof(uint16_t), zeroed)) {
    // Without a block the counts must not promise indices that cannot be read.
    if (indices_ == nullptr) indexCount_ = maxIndexCount_ = 0;
}

GeometryChunk::~GeometryChunk() {
    if (indices_ != nullptr) indices_->Release();
    if (vertexProgram_ != nullptr) vertexProgram_->ReleaseReference();
}

void GeometryChunk::SetVertexProgram(Program* program) {
    // The new reference is taken before the old one is dropped, so setting the program already
    // held cannot bring its count to zero in between.
    if (program != nullptr) program->AddReference();
    if (vertexProgram_ != nullptr) vertexProgram_->ReleaseReference();
    vertexProgram_ = program;
}

// Makes this chunk an instance of the source: the index block is shared through its holder count,
// while normals, neighbours, properties and influence matrices are copied. Display buffers and
// assigned matrices are not taken over. Call DuplicateIndexArray before changing the indices of
// one chunk alone.
void GeometryChunk::InitInstance(const GeometryChunk& source) {
    flags_ = source.flags_;
    vertexCount_ = source.vertexCount_;
    maxVertexCount_ = source.maxVertexCount_;
    indexCount_ = source.indexCount_;
    maxIndexCount_ = source.maxIndexCount_;
    faceCount_ = source.faceCount_;
    if (indices_ != nullptr) indices_->Release();
    indices_ = source.indices_;
    if (indices_ != nullptr) indices_->AddHolder();
    vertexType_ = source.vertexType_;
    SetVertexProgram(source.vertexProgram_);
    lightingFactor_ = source.lightingFactor_;
    faceNormals_ = source.faceNormals_;
    faceNeighbours_ = source.faceNeighbours_;
    properties_ = source.properties_;
    influenceMatrices_ = source.influenceMatrices_;
    opacity_ = source.opacity_;
}

// Replaces the caller's block with a new one holding the first min(old, new) entries. Other
// holders keep the old block unchanged, so calling it with the same count turns a shared block
// into a private copy. On failure the old block stays in place. The entry size must be the one the
// block was created with, as the block itself records only its count.
CountedBlock* GeometryChunk::Reallocate(CountedBlock*& block, uint32_t count, uint32_t entrySize) {
    CountedBlock* fresh = CountedBlock::Create(count, entrySize);
    if (fresh == nullptr) return nullptr;
    if (block != nullptr) {
        const size_t kept = static_cast<size_t>(std::min(block->Count(), count)) * entrySize;
        if (kept != 0) std::memcpy(fresh->Data(), block->Data(), kept);
        block->Release();
    }
    block = fresh;
    return fresh;
}

// Moves the used count within the allocated capacity without touching the entries: a chunk made
// with 300 indices can go down to 200 and back up to 300, but not to 301.
bool GeometryChunk::SetIndexCount(uint32_t count) {
    if (count > maxIndexCount_) return false;
    indexCount_ = count;
    return true;
}

bool GeometryChunk::SetVertexType(Display& display, uint32_t typeID, uint32_t stream) {
    if (stream != 0) return false;
    const VertexType* type = display.FindVertexType(typeID);
    // The display reads the chunk's bytes by this type: it must describe them.
    if (type == nullptr || type->size != GetVertexSize()) return false;
    vertexType_ = type;
    return true;
}

// Creates only the buffers that are missing and that the flags allow, so a repeated call leaves
// existing ones alone. With fill they start with the arrays' contents; without it they are marked
// dirty and need LoadBuffers. If the index buffer fails, a vertex buffer made just before is kept.
bool GeometryChunk::InitializeBuffers(Display& display, bool fill) {
    if ((flags_ & ChunkFlag::kNoStaticVertices) == 0 && vertexBuffer_ == nullptr) {
        if (AssignVertexType(display) == nullptr) return false;
        const size_t bytes = static_cast<size_t>(vertexCount_) * GetVertexSize();
        std::unique_ptr<DisplayBuffer> buffer = fill ? display.CreateFilledBuffer(bytes, GetVertexArray(), bytes)
                                                     : display.CreateVertexBuffer(vertexCount_, GetVertexSize());
        if (buffer == nullptr) return false;
        vertexDirty_ = !fill;
        vertexBuffer_ = std::move(buffer);
    }
    if ((flags_ & ChunkFlag::kNoStaticIndices) != 0 || indexBuffer_ != nullptr) return true;
    // Sized for the full index capacity but filled only with the indices in use.
    std::unique_ptr<DisplayBuffer> buffer =
        fill ? display.CreateFilledBuffer(static_cast<size_t>(maxIndexCount_) * sizeof(uint16_t), GetIndexArray(),
                                          static_cast<size_t>(indexCount_) * sizeof(uint16_t))
             : display.CreateIndexBuffer(maxIndexCount_);
    if (buffer == nullptr) return false;
    indexDirty_ = !fill;
    indexBuffer_ = std::move(buffer);
    return true;
}

// Copies the arrays into buffers that InitializeBuffers must have created already; a missing one
// that the flags call for is a failure. Each dirty mark is cleared only after its own upload
// succeeds.
bool GeometryChunk::LoadBuffers(Display& display) {
    if ((flags_ & ChunkFlag::kNoStaticVertices) == 0) {
        if (vertexBuffer_ == nullptr ||
            !display.FillBuffer(*vertexBuffer_, GetVertexArray(), static_cast<size_t>(vertexCount_) * GetVertexSize())) {
            return false;
        }
        vertexDirty_ = false;
    }
    if ((flags_ & ChunkFlag::kNoStaticIndices) != 0) return true;
    if (indexBuffer_ == nullptr ||
        !display.FillBuffer(*indexBuffer_, GetIndexArray(), static_cast<size_t>(indexCount_) * sizeof(uint16_t))) {
        return false;
    }
    indexDirty_ = false;
    return true;
}

bool GeometryChunk::RebuildVertexBuffer(Display& display) {
    if (vertexBuffer_ == nullptr) return true;
    // InitializeBuffers skips a buffer that exists, so the old one has to go first. The new one
    // takes the current vertex count and is left dirty.
    vertexBuffer_.reset();
    return InitializeBuffers(display, false);
}

bool GeometryChunk::DuplicateIndexArray(Display& display) {
    if (Reallocate(indices_, indices_ != nullptr ? indices_->Count() : 0, sizeof(uint16_t)) == nullptr) return false;
    if (indexBuffer_ == nullptr) return true;
    indexBuffer_.reset();
    return InitializeBuffers(display, false);
}

// Adds the other chunk's vertices and indices behind this chunk's own. Both must have the same
// vertex type, and a chunk cannot be appended to itself.
bool GeometryChunk::AppendChunk(Display& display, const GeometryChunk& other) {
    if (&other == this || other.GetVertexTypeID() != GetVertexTypeID()) return false;
    const uint32_t oldVertices = vertexCount_;
    const uint32_t addedVertices = other.vertexCount_;
    // Every vertex must stay reachable through a 16-bit index.
    if (static_cast<uint64_t>(oldVertices) + addedVertices > 0x10000) return false;
    const uint32_t oldIndices = indexCount_;
    const uint32_t totalIndices = oldIndices + other.indexCount_;
    if (totalIndices > CountedBlock::kMaxEntries) return false;

    // Allocated before the vertices are resized, so running out of memory here leaves the chunk as
    // it was.
    CountedBlock* indices = CountedBlock::Create(totalIndices, sizeof(uint16_t));
    if (indices == nullptr) return false;
    if (!ResizeVertexArray(display, oldVertices + addedVertices)) {
        indices->Release();
        return false;
    }
    const size_t vertexSize = GetVertexSize();
    if (addedVertices != 0) {
        std::memcpy(GetVertexArray() + oldVertices * vertexSize, other.GetVertexArray(), addedVertices * vertexSize);
    }
    auto* out = reinterpret_cast<uint16_t*>(indices->Data());
    if (oldIndices != 0) std::memcpy(out, indices_->Data(), oldIndices * sizeof(uint16_t));
    const auto* theirs = reinterpret_cast<const uint16_t*>(other.indices_ != nullptr ? other.indices_->Data() : nullptr);
    // The added vertices start at oldVertices, so their indices move up by that much: behind 100
    // vertices, index 3 becomes 103.
    for (uint32_t i = 0; i < other.indexCount_; ++i) out[oldIndices + i] = static_cast<uint16_t>(theirs[i] + oldVertices);
    if (indices_ != nullptr) indices_->Release();
    indices_ = indices;
    indexCount_ = maxIndexCount_ = totalIndices;

    // Face normals survive only when both chunks carry them; neighbours
    // named faces by the old numbering.
    if (!faceNormals_.empty() && !other.faceNormals_.empty()) {
        faceNormals_.insert(faceNormals_.end(), other.faceNormals_.begin(), other.faceNormals_.end());
    } else {
        faceNormals_.clear();
    }
    faceNeighbours_.clear();
    faceCount_ += other.faceCount_;
    vertexDirty_ = true;
    if (indexBuffer_ == nullptr) return true;
    // The old buffer was sized for the former index count.
    indexBuffer_.reset();
    return InitializeBuffers(display, false);
}

bool GeometryChunk::AddProperty(const std::string& name) {
    for (const auto& property : properties_) {
        if (property.first == name) return false;
    }
    properties_.emplace_back(name, 0.0f);
    return true;
}

bool GeometryChunk::SetProperty(const std::string& name, float value) {
    for (auto& property : properties_) {
        if (property.first == name) {
            property.second = value;
            return true;
        }
    }
    return false;
}

bool GeometryChunk::GetProperty(const std::string& name, float& value) const {
    for (const auto& property : properties_) {
        if (property.first == name) {
            value = property.second;
            return true;
        }
    }
    return false;
}

// Returns the bone's slot, adding it only when new: bones 7, 12, 7 give slots 0, 1, 0. Slots never
// move here, so those returned earlier stay valid.
uint32_t GeometryChunk::AddInfluenceMatrix(uint32_t bone) {
    for (uint32_t slot = 0; slot < influenceMatrices_.size(); ++slot) {
        if (influenceMatrices_[slot] == bone) return slot;
    }
    influenceMatrices_.push_back(bone);
    return static_cast<uint32_t>(influenceMatrices_.size() - 1);
}

GeometryChunkSingleStream::GeometryChunkSingleStream(uint32_t flags, uint32_t vertexCount, uint32_t indexCount,
                                                     uint32_t vertexSize, bool zeroed)
    : GeometryChunk(flags, vertexCount, indexCount, zeroed),
      vertices_(CountedBlock::Create(vertexCount, vertexSize, zeroed)) {
    if (vertices_ == nullptr) SetVertexCounts(0);
}

GeometryChunkSingleStream::~GeometryChunkSingleStream() {
    if (vertices_ != nullptr) vertices_->Release();
}

// The base call brings the counts over; the vertex block is then shared like the index block,
// until DuplicateVertices or ResizeVertices gives this chunk its own.
void GeometryChunkSingleStream::InitInstance(const GeometryChunkSingleStream& source) {
    GeometryChunk::InitInstance(source);
    if (vertices_ != nullptr) vertices_->Release();
    vertices_ = source.vertices_;
    if (vertices_ != nullptr) vertices_->AddHolder();
}

bool GeometryChunkSingleStream::DuplicateVertices(uint32_t vertexSize) {
    return Reallocate(vertices_, vertices_ != nullptr ? vertices_->Count() : 0, vertexSize) != nullptr;
}

bool GeometryChunkSingleStream::ResizeVertices(uint32_t vertexCount, uint32_t vertexSize) {
    if (Reallocate(vertices_, vertexCount, vertexSize) == nullptr) return false;
    // The counts follow only once the new block is in place, so a failed resize changes nothing.
    SetVertexCounts(vertexCount);
    return true;
}

// Stores the pointer, not the matrix, so the matrix must outlive its use here. Assigning slot 3
// first leaves slots 0 to 2 null.
bool GeometryChunk::AssignInfluenceMatrix(uint32_t k, const Matrix4* matrix) {
    if (k >= kMaxAssignedMatrices) return false;
    if (assignedMatrices_.size() <= k) assignedMatrices_.resize(k + 1, nullptr);
    assignedMatrices_[k] = matrix;
    return true;
}

bool IndicesBelow(const uint16_t* indices, uint32_t count, uint32_t vertexCount) {
    // No indices break no limit, and from 65536 vertices up every 16-bit index is in range.
    if (count == 0 || vertexCount > 0xFFFF) return true;
    // A signed maximum of the indices moved down by 0x8000: the base
    // instruction set has a signed 16-bit maximum, not an unsigned one, so
    // only this form runs several indices per instruction.
    int16_t top = std::numeric_limits<int16_t>::min();
    for (uint32_t i = 0; i < count; ++i) {
        // Flipping the top bit keeps the order under signed comparison: 2 becomes -32766 and 40000
        // becomes 7232.
        const auto moved = static_cast<int16_t>(indices[i] ^ 0x8000u);
        top = moved > top ? moved : top;
    }
    // Flipping the bit again restores the largest index: 7232 gives 40000, which passes for 40001
    // vertices but not for 40000.
    return (static_cast<uint16_t>(top) ^ 0x8000u) < vertexCount;
}

}  // namespace Ryn
