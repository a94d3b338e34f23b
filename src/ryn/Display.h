// The null display: draws nothing, answers capability queries and keeps what
// callers set (render state, stage textures, passes drawn, frames) so that
// tests can read it back. Buffers live in memory; test switches make their
// creation or filling fail. It also keeps the vertex types by id.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ryn/VertexType.h"

namespace Ryn {

class Texture;

// Capabilities a fresh display reports.
inline constexpr int kDefaultDisplayCapabilities[] = {1, 17, 21, 29};
inline constexpr int kDefaultTextureStageCount = 4;
inline constexpr uint32_t kDefaultVertexColor = 0xFFFFFFFFu;
// No buffer is larger: sizes come from content files.
inline constexpr size_t kMaxDisplayBufferBytes = size_t{256} << 20;

// Blend factors as the display numbers them.
namespace BlendFactor {
inline constexpr uint32_t kZero = 0;
inline constexpr uint32_t kOne = 1;
inline constexpr uint32_t kSourceAlpha = 4;
inline constexpr uint32_t kInverseSourceAlpha = 5;
}  // namespace BlendFactor

enum class DisplayState : int {
    kFogMode,
    kCullMode,
    kBlending,
    kBlendSource,
    kBlendDestination,
    kAlphaTest,
    kDepthWrite,
    kColorMaterial,
    kCount
};

class DisplayBuffer {
public:
    explicit DisplayBuffer(size_t bytes) : bytes_(bytes) {}
    // The first `filled` bytes copied from `data`, only the rest zeroed.
    DisplayBuffer(size_t bytes, const void* data, size_t filled) {
        bytes_.reserve(bytes);
        const auto* from = static_cast<const uint8_t*>(data);
        bytes_.assign(from, from + filled);
        bytes_.resize(bytes);
    }
    uint8_t* Data() { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class Display {
public:
    Display();

    bool HasCapability(int code) const { return capabilities_.count(code) != 0; }
    void SetCapability(int code, bool present);
    int GetTextureStageCount() const { return textureStageCount_; }
    void SetTextureStageCount(int count);  // 1 to 8

    uint32_t GetFrameCount() const { return frameCount_; }
    void EndFrame() { ++frameCount_; }
    uint32_t GetDefaultVertexColor() const { return defaultVertexColor_; }

    // Null when no type has the id.
    const VertexType* FindVertexType(uint32_t id) const;
    // False for id 0 or an id already taken.
    bool RegisterVertexType(const VertexType& type);

    // A zeroed buffer of the size; null above kMaxDisplayBufferBytes or while
    // the creation switch is on.
    std::unique_ptr<DisplayBuffer> CreateBuffer(size_t bytes) const;
    std::unique_ptr<DisplayBuffer> CreateVertexBuffer(uint32_t vertexCount, uint32_t vertexSize) const;
    std::unique_ptr<DisplayBuffer> CreateIndexBuffer(uint32_t indexCount) const;
    // The buffer manager's copy into a buffer; false when it does not fit or
    // while the fill switch is on.
    bool FillBuffer(DisplayBuffer& buffer, const void* data, size_t bytes) const;
    // CreateBuffer then FillBuffer in one step, so the filled part is not
    // zeroed first; null when either would fail.
    std::unique_ptr<DisplayBuffer> CreateFilledBuffer(size_t bytes, const void* data, size_t filled) const;

    // Test switches.
    void SetBufferCreationFails(bool fails) { creationFails_ = fails; }
    void SetBufferFillFails(bool fails) { fillFails_ = fails; }

    void SetState(DisplayState state, uint32_t value);
    uint32_t GetState(DisplayState state) const;
    // Stage textures are not counted: the caller keeps its texture alive while set.
    bool SetTexture(int stage, Texture* texture);
    Texture* GetTexture(int stage) const;

    void RecordPass() { ++passCount_; }
    uint32_t GetPassCount() const { return passCount_; }

    // Colours as content files store them (0xAARRGGBB) into the display's own
    // order, which for the null display is the same.
    static void ConvertColorArray(const uint32_t* in, uint32_t* out, size_t count);

private:
    static constexpr int kMaxTextureStages = 8;
    std::set<int> capabilities_;
    int textureStageCount_ = kDefaultTextureStageCount;
    uint32_t frameCount_ = 0;
    uint32_t defaultVertexColor_ = kDefaultVertexColor;
    // Held by pointer: chunks keep the address.
    std::vector<std::unique_ptr<VertexType>> vertexTypes_;
    bool creationFails_ = false;
    bool fillFails_ = false;
    uint32_t states_[static_cast<int>(DisplayState::kCount)] = {};
    Texture* stages_[kMaxTextureStages] = {};
    uint32_t passCount_ = 0;
};

}  // namespace Ryn
