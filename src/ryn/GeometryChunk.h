// The engine's geometry chunks as the null kernel keeps them: indices,
// counts, flags, the vertex type and static buffers in memory, with face
// normals and neighbours, named float properties and influence matrices.
// Vertex and index storage are counted blocks that chunk copies share until
// one of them duplicates its own (copy on write).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ryn/Display.h"
#include "ryn/Program.h"
#include "ryn/RefCount.h"
#include "ryn/Vector.h"
#include "ryn/VertexType.h"

namespace Ryn {

// Chunk flags the chunks themselves act on.
namespace ChunkFlag {
// The low five bits: the file's primitive code.
inline constexpr uint32_t kPrimitiveMask = 0x1F;
inline constexpr uint32_t kPointList = 0;
inline constexpr uint32_t kLineList = 1;
inline constexpr uint32_t kLineStrip = 2;
inline constexpr uint32_t kTriangleList = 4;
inline constexpr uint32_t kTriangleStrip = 8;
inline constexpr uint32_t kTriangleFan = 16;
inline constexpr uint32_t kNoStaticIndices = 0x100;
inline constexpr uint32_t kNoStaticVertices = 0x10000;
// Skinned in software: the program rewrites its positions, per instance.
inline constexpr uint32_t kSoftwareSkinned = 0x40;
// Every instance takes vertex and index arrays of its own.
inline constexpr uint32_t kUnsharedArrays = 0x1000;
}  // namespace ChunkFlag

// The display's primitive types, which drawing calls take.
namespace PrimitiveType {
inline constexpr uint32_t kPoints = 0;
inline constexpr uint32_t kLines = 1;
inline constexpr uint32_t kLineStrip = 2;
inline constexpr uint32_t kTriangles = 3;
inline constexpr uint32_t kTriangleStrip = 4;
inline constexpr uint32_t kTriangleFan = 5;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;  // a primitive code the display does not draw
}  // namespace PrimitiveType

// The primitive type of a chunk's primitive code (its flags' low five bits).
constexpr uint32_t PrimitiveTypeOfKind(uint32_t kind) {
    switch (kind) {
        case ChunkFlag::kPointList: return PrimitiveType::kPoints;
        case ChunkFlag::kLineList: return PrimitiveType::kLines;
        case ChunkFlag::kLineStrip: return PrimitiveType::kLineStrip;
        case ChunkFlag::kTriangleList: return PrimitiveType::kTriangles;
        case ChunkFlag::kTriangleStrip: return PrimitiveType::kTriangleStrip;
        case ChunkFlag::kTriangleFan: return PrimitiveType::kTriangleFan;
        default: return PrimitiveType::kNone;
    }
}

// {holders (int32), count (uint32), two words, count entries}, one
// allocation; entries start zeroed unless the creator writes every one.
class CountedBlock {
public:
    // Most entries a block holds: far above any chunk.
    static constexpr uint32_t kMaxEntries = 1u << 24;
    // The largest entry: a vertex of every item the layouts know takes 156
    // bytes.
    static constexpr uint32_t kMaxEntrySize = 256;

    // One holder; null beyond kMaxEntries.
    static CountedBlock* Create(uint32_t count, uint32_t entrySize, bool zeroed = true);
    void AddHolder() { holders_.fetch_add(1, std::memory_order_relaxed); }
    // True when this was the last holder and the block is freed.
    bool Release();

    int32_t Holders() const { return holders_.load(std::memory_order_relaxed); }
    uint32_t Count() const { return count_; }
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }

private:
    CountedBlock(uint32_t count) : holders_(1), count_(count) {}
    std::atomic<int32_t> holders_;
    uint32_t count_;
    uint32_t words_[2] = {0, 0};
};
static_assert(sizeof(CountedBlock) == 16);

// {stride, first element}; {0, null} when the chunk lacks the item.
template <typename T>
struct StridedArray {
    uint32_t stride = 0;
    T* data = nullptr;
};

class GeometryChunk : public ReferenceCount {
public:
    ~GeometryChunk() override;

    // The slots a chunk class fills in.
    virtual GeometryChunk* CreateInstance(uint32_t vertexCount, uint32_t indexCount) const = 0;
    virtual GeometryChunk* CreateInstance() const = 0;
    virtual bool InitializeBuffers(Display& display, bool fill);
    virtual bool LoadBuffers(Display& display);
    virtual bool DuplicateVertexArray(Display& display) = 0;
    virtual bool DuplicateIndexArray(Display& display);
    virtual bool ResizeVertexArray(Display& display, uint32_t vertexCount) = 0;
    virtual bool AppendChunk(Display& display, const GeometryChunk& other);
    virtual uint8_t* GetVertexArray() = 0;
    const uint8_t* GetVertexArray() const { return const_cast<GeometryChunk*>(this)->GetVertexArray(); }
    virtual const VertexType* AssignVertexType(Display& display) = 0;
    virtual uint32_t GetVertexTypeID() const = 0;
    virtual uint32_t GetVertexSize() const = 0;
    virtual int GetItemOffset(uint32_t item) const = 0;
    // The one item lookup the typed getters share.
    virtual StridedArray<uint8_t> GetItemArray(uint32_t item) = 0;

    StridedArray<Vector2> GetVector2Array(uint32_t item) { return Typed<Vector2>(item); }
    StridedArray<Vector3> GetVector3Array(uint32_t item) { return Typed<Vector3>(item); }
    StridedArray<Vector4> GetVector4Array(uint32_t item) { return Typed<Vector4>(item); }
    StridedArray<float> GetFloatArray(uint32_t item) { return Typed<float>(item); }
    StridedArray<uint32_t> GetUDwordArray(uint32_t item) { return Typed<uint32_t>(item); }
    StridedArray<const Vector2> GetVector2Array(uint32_t item) const { return Typed<const Vector2>(item); }
    StridedArray<const Vector3> GetVector3Array(uint32_t item) const { return Typed<const Vector3>(item); }
    StridedArray<const Vector4> GetVector4Array(uint32_t item) const { return Typed<const Vector4>(item); }
    StridedArray<const float> GetFloatArray(uint32_t item) const { return Typed<const float>(item); }
    StridedArray<const uint32_t> GetUDwordArray(uint32_t item) const { return Typed<const uint32_t>(item); }

    // Engine state.
    uint32_t GetFlags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }
    uint32_t GetVertexCount() const { return vertexCount_; }
    uint32_t GetMaxVertexCount() const { return maxVertexCount_; }
    // Fewer vertices than the array holds; false beyond the array.
    bool SetVertexCount(uint32_t count) {
        if (count > maxVertexCount_) return false;
        vertexCount_ = count;
        return true;
    }
    uint32_t GetIndexCount() const { return indexCount_; }
    uint32_t GetMaxIndexCount() const { return maxIndexCount_; }
    // Fewer indices than the array holds; false beyond the array.
    bool SetIndexCount(uint32_t count);
    uint32_t GetFaceCount() const { return faceCount_; }
    void SetFaceCount(uint32_t count) { faceCount_ = count; }
    uint16_t* GetIndexArray() { return indices_ ? reinterpret_cast<uint16_t*>(indices_->Data()) : nullptr; }
    const uint16_t* GetIndexArray() const {
        return indices_ ? reinterpret_cast<const uint16_t*>(indices_->Data()) : nullptr;
    }
    const CountedBlock* GetIndexBlock() const { return indices_; }

    // The vertex type of stream 0; null until assigned.
    const VertexType* GetVertexType() const { return vertexType_; }
    // False for a type the display lacks or whose vertex size is not the chunk's.
    bool SetVertexType(Display& display, uint32_t typeID, uint32_t stream);

    const DisplayBuffer* GetStaticVertexBuffer() const { return vertexBuffer_.get(); }
    const DisplayBuffer* GetStaticIndexBuffer() const { return indexBuffer_.get(); }
    bool IsVertexDataDirty() const { return vertexDirty_; }
    bool IsIndexDataDirty() const { return indexDirty_; }
    void MarkVertexDataDirty() { vertexDirty_ = true; }

    // Three per face, or empty.
    const std::vector<Vector3>& GetFaceNormalArray() const { return faceNormals_; }
    void SetFaceNormalArray(std::vector<Vector3> normals) { faceNormals_ = std::move(normals); }
    // Three 32-bit entries per face, or empty.
    const std::vector<uint32_t>& GetFaceNeighborArray() const { return faceNeighbours_; }
    void SetFaceNeighborArray(std::vector<uint32_t> neighbours) { faceNeighbours_ = std::move(neighbours); }

    // Named float properties; false when the name is already there.
    bool AddProperty(const std::string& name);
    bool SetProperty(const std::string& name, float value);
    bool GetProperty(const std::string& name, float& value) const;

    // The slot of a bone's matrix, added when the bone has none.
    uint32_t AddInfluenceMatrix(uint32_t bone);
    const std::vector<uint32_t>& GetInfluenceMatrices() const { return influenceMatrices_; }
    void ResetInfluenceMatrices() { influenceMatrices_.clear(); }
    // The matrix a skinned chunk reads for matrix slot k; the chunk does not
    // own it. Slots beyond the bound are refused.
    static constexpr uint32_t kMaxAssignedMatrices = 256;
    bool AssignInfluenceMatrix(uint32_t k, const Matrix4* matrix);
    const std::vector<const Matrix4*>& GetAssignedInfluenceMatrices() const { return assignedMatrices_; }

    // The null kernel draws in one pass and counts it on the display.
    uint32_t GetNumPasses() const { return 1; }
    void RenderGeometry(Display& display) const { display.DrawChunk(this); }

    // The kind of primitive and of buffers the chunk was created with.
    uint32_t GetPrimitiveKind() const { return primitiveKind_; }
    uint32_t GetVertexBufferKind() const { return vertexBufferKind_; }
    uint32_t GetIndexBufferKind() const { return indexBufferKind_; }
    void SetCreationKinds(uint32_t primitive, uint32_t vertexBuffer, uint32_t indexBuffer) {
        primitiveKind_ = primitive;
        vertexBufferKind_ = vertexBuffer;
        indexBufferKind_ = indexBuffer;
    }

    float GetOpacity() const { return opacity_; }
    void SetOpacity(Display&, float opacity) { opacity_ = opacity; }
    // Scales the lighting of the chunk's passes.
    float GetLightingFactor() const { return lightingFactor_; }
    void SetLightingFactor(float factor) { lightingFactor_ = factor; }

    // The vertex program the chunk is drawn with (counted), or null for
    // fixed function; instances share their source's.
    const Program* GetVertexProgram() const { return vertexProgram_; }
    void SetVertexProgram(Program* program);

    // How the chunk's buffers are to be kept, as its material asked, in the
    // order asked; the null kernel keeps them in memory either way.
    struct BufferRequest {
        enum Kind { kVertexDynamic, kVertexShared, kIndexDynamic } kind;
        int stream;
        int mode;
        bool flag;
        bool operator==(const BufferRequest&) const = default;
    };
    void SetVertexDataDynamic(int stream, int mode, bool flag) {
        bufferRequests_.push_back({BufferRequest::kVertexDynamic, stream, mode, flag});
    }
    void SetVertexDataShared(int stream, int mode, bool flag) {
        bufferRequests_.push_back({BufferRequest::kVertexShared, stream, mode, flag});
    }
    void SetIndexDataDynamic() { bufferRequests_.push_back({BufferRequest::kIndexDynamic, 0, 0, false}); }
    const std::vector<BufferRequest>& GetBufferRequests() const { return bufferRequests_; }

protected:
    GeometryChunk(uint32_t flags, uint32_t vertexCount, uint32_t indexCount, bool zeroed = true);
    // Copies the engine state of another chunk and shares its index block.
    void InitInstance(const GeometryChunk& source);
    // Drops a static vertex buffer and builds it again, unfilled.
    bool RebuildVertexBuffer(Display& display);
    void SetVertexCounts(uint32_t count) { vertexCount_ = maxVertexCount_ = count; }
    // Copy-on-write of a counted block: a new block with one holder takes
    // the first min(old, count) entries; the old one loses a holder.
    static CountedBlock* Reallocate(CountedBlock*& block, uint32_t count, uint32_t entrySize);

private:
    template <typename T>
    StridedArray<T> Typed(uint32_t item) const {
        const StridedArray<uint8_t> a = const_cast<GeometryChunk*>(this)->GetItemArray(item);
        return {a.stride, reinterpret_cast<T*>(a.data)};
    }

    uint32_t flags_;
    uint32_t vertexCount_;
    uint32_t maxVertexCount_;
    uint32_t indexCount_;
    uint32_t maxIndexCount_;
    uint32_t faceCount_ = 0;
    CountedBlock* indices_ = nullptr;
    const VertexType* vertexType_ = nullptr;
    std::unique_ptr<DisplayBuffer> vertexBuffer_;
    std::unique_ptr<DisplayBuffer> indexBuffer_;
    bool vertexDirty_ = true;
    bool indexDirty_ = true;
    std::vector<Vector3> faceNormals_;
    std::vector<uint32_t> faceNeighbours_;
    std::vector<std::pair<std::string, float>> properties_;
    std::vector<uint32_t> influenceMatrices_;
    std::vector<const Matrix4*> assignedMatrices_;
    float opacity_ = 1.0f;
    float lightingFactor_ = 1.0f;
    Program* vertexProgram_ = nullptr;
    std::vector<BufferRequest> bufferRequests_;
    uint32_t primitiveKind_ = 0;
    uint32_t vertexBufferKind_ = 0;
    uint32_t indexBufferKind_ = 0;
};

// One vertex stream in a counted block.
class GeometryChunkSingleStream : public GeometryChunk {
public:
    ~GeometryChunkSingleStream() override;
    uint8_t* GetVertexArray() override { return vertices_ ? vertices_->Data() : nullptr; }
    const CountedBlock* GetVertexBlock() const { return vertices_; }

protected:
    GeometryChunkSingleStream(uint32_t flags, uint32_t vertexCount, uint32_t indexCount, uint32_t vertexSize,
                              bool zeroed = true);
    // Shares the source's vertex block.
    void InitInstance(const GeometryChunkSingleStream& source);
    bool DuplicateVertices(uint32_t vertexSize);
    bool ResizeVertices(uint32_t vertexCount, uint32_t vertexSize);

private:
    CountedBlock* vertices_ = nullptr;
};

// Whether every one of `count` indices is below `vertexCount`.
bool IndicesBelow(const uint16_t* indices, uint32_t count, uint32_t vertexCount);

// A chunk of one packed vertex layout.
template <typename Vertex, typename Base>
class GeometryChunkTemplate : public Base {
public:
    GeometryChunkTemplate(uint32_t flags, uint32_t vertexCount, uint32_t indexCount)
        : Base(flags, vertexCount, indexCount, sizeof(Vertex)) {}

    GeometryChunk* CreateInstance(uint32_t vertexCount, uint32_t indexCount) const override {
        return new GeometryChunkTemplate(this->GetFlags(), vertexCount, indexCount);
    }
    GeometryChunk* CreateInstance() const override {
        auto* copy = new GeometryChunkTemplate(this->GetFlags(), 0, 0);
        copy->InitInstance(*this);
        return copy;
    }
    bool DuplicateVertexArray(Display& display) override {
        return this->DuplicateVertices(sizeof(Vertex)) && this->RebuildVertexBuffer(display);
    }
    bool ResizeVertexArray(Display& display, uint32_t vertexCount) override {
        return this->ResizeVertices(vertexCount, sizeof(Vertex)) && this->RebuildVertexBuffer(display);
    }
    const VertexType* AssignVertexType(Display& display) override {
        if (this->GetVertexType() == nullptr) this->SetVertexType(display, Vertex::kTypeID, 0);
        return this->GetVertexType();
    }
    uint32_t GetVertexTypeID() const override { return Vertex::kTypeID; }
    uint32_t GetVertexSize() const override { return sizeof(Vertex); }
    int GetItemOffset(uint32_t item) const override { return Vertex::vertexType.GetItemOffset(item); }
    StridedArray<uint8_t> GetItemArray(uint32_t item) override {
        const int offset = GetItemOffset(item);
        uint8_t* vertices = this->GetVertexArray();
        if (offset < 0 || vertices == nullptr) return {};
        return {sizeof(Vertex), vertices + offset};
    }
};

// As GeometryChunkTemplate, with the normals in an array of their own.
template <typename Vertex, typename Base>
class GeometryChunkNmlTemplate : public GeometryChunkTemplate<Vertex, Base> {
public:
    GeometryChunkNmlTemplate(uint32_t flags, uint32_t vertexCount, uint32_t indexCount)
        : GeometryChunkTemplate<Vertex, Base>(flags, vertexCount, indexCount),
          normals_(CountedBlock::Create(vertexCount, sizeof(Vector3))) {}
    ~GeometryChunkNmlTemplate() override {
        if (normals_ != nullptr) normals_->Release();
    }

    GeometryChunk* CreateInstance(uint32_t vertexCount, uint32_t indexCount) const override {
        return new GeometryChunkNmlTemplate(this->GetFlags(), vertexCount, indexCount);
    }
    GeometryChunk* CreateInstance() const override {
        auto* copy = new GeometryChunkNmlTemplate(this->GetFlags(), 0, 0);
        copy->InitInstance(*this);
        if (copy->normals_ != nullptr) copy->normals_->Release();
        copy->normals_ = normals_;
        if (normals_ != nullptr) normals_->AddHolder();
        return copy;
    }
    bool DuplicateVertexArray(Display& display) override {
        if (this->Reallocate(normals_, normals_ ? normals_->Count() : 0, sizeof(Vector3)) == nullptr) return false;
        return GeometryChunkTemplate<Vertex, Base>::DuplicateVertexArray(display);
    }
    bool ResizeVertexArray(Display& display, uint32_t vertexCount) override {
        if (this->Reallocate(normals_, vertexCount, sizeof(Vector3)) == nullptr) return false;
        return GeometryChunkTemplate<Vertex, Base>::ResizeVertexArray(display, vertexCount);
    }
    bool AppendChunk(Display& display, const GeometryChunk& other) override {
        const uint32_t oldCount = this->GetVertexCount();
        if (!GeometryChunk::AppendChunk(display, other)) return false;
        const StridedArray<const Vector3> theirs = other.GetVector3Array(VertexItem::kNormal);
        if (theirs.data == nullptr) return true;
        Vector3* ours = reinterpret_cast<Vector3*>(normals_->Data());
        for (uint32_t i = 0; i < other.GetVertexCount(); ++i) {
            ours[oldCount + i] = *reinterpret_cast<const Vector3*>(reinterpret_cast<const uint8_t*>(theirs.data) +
                                                                   static_cast<size_t>(i) * theirs.stride);
        }
        return true;
    }
    StridedArray<uint8_t> GetItemArray(uint32_t item) override {
        if (item != VertexItem::kNormal) return GeometryChunkTemplate<Vertex, Base>::GetItemArray(item);
        if (normals_ == nullptr) return {};
        return {sizeof(Vector3), normals_->Data()};
    }
    const CountedBlock* GetNormalBlock() const { return normals_; }

private:
    CountedBlock* normals_;
};

// A chunk whose layout is a vertex type built from the items a creation
// hint asks for (blend weights and indices, texture sets, tangents). The type
// must outlive the chunk: the display that registered it keeps it.
class GeometryChunkOfType : public GeometryChunkSingleStream {
public:
    // Unzeroed storage only for a creator that writes every vertex and index.
    GeometryChunkOfType(const VertexType& type, uint32_t flags, uint32_t vertexCount, uint32_t indexCount,
                        bool zeroed = true)
        : GeometryChunkSingleStream(flags, vertexCount, indexCount, type.size, zeroed), type_(type) {}

    GeometryChunk* CreateInstance(uint32_t vertexCount, uint32_t indexCount) const override {
        return new GeometryChunkOfType(type_, GetFlags(), vertexCount, indexCount);
    }
    GeometryChunk* CreateInstance() const override {
        auto* copy = new GeometryChunkOfType(type_, GetFlags(), 0, 0);
        copy->InitInstance(*this);
        return copy;
    }
    bool DuplicateVertexArray(Display& display) override {
        return DuplicateVertices(type_.size) && RebuildVertexBuffer(display);
    }
    bool ResizeVertexArray(Display& display, uint32_t vertexCount) override {
        return ResizeVertices(vertexCount, type_.size) && RebuildVertexBuffer(display);
    }
    const VertexType* AssignVertexType(Display& display) override {
        if (GetVertexType() == nullptr) SetVertexType(display, type_.id, 0);
        return GetVertexType();
    }
    uint32_t GetVertexTypeID() const override { return type_.id; }
    uint32_t GetVertexSize() const override { return type_.size; }
    int GetItemOffset(uint32_t item) const override { return type_.GetItemOffset(item); }
    StridedArray<uint8_t> GetItemArray(uint32_t item) override {
        const int offset = GetItemOffset(item);
        uint8_t* vertices = GetVertexArray();
        if (offset < 0 || vertices == nullptr) return {};
        return {type_.size, vertices + offset};
    }

private:
    const VertexType& type_;
};

using GeometryChunkPNT = GeometryChunkTemplate<PackedVertexPNT, GeometryChunkSingleStream>;
using GeometryChunkPCT = GeometryChunkTemplate<PackedVertexPCT, GeometryChunkSingleStream>;
using GeometryChunkPCTNormals = GeometryChunkNmlTemplate<PackedVertexPCT, GeometryChunkSingleStream>;
using GeometryChunkPNTA = GeometryChunkTemplate<PackedVertexPNTA, GeometryChunkSingleStream>;

}  // namespace Ryn
