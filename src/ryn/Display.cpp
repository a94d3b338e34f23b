#include "ryn/Display.h"

#include <algorithm>

#include "ryn/Assert.h"

namespace Ryn {

Display::Display() : capabilities_(std::begin(kDefaultDisplayCapabilities), std::end(kDefaultDisplayCapabilities)) {
    // Depth writes and back-face culling are on until a material changes them.
    states_[static_cast<int>(DisplayState::kDepthWrite)] = 1;
    states_[static_cast<int>(DisplayState::kCullMode)] = 1;
    RegisterVertexType(PackedVertexPNT::vertexType);
    RegisterVertexType(PackedVertexPCT::vertexType);
    RegisterVertexType(PackedVertexPNTA::vertexType);
}

void Display::SetCapability(int code, bool present) {
    if (present)
        capabilities_.insert(code);
    else
        capabilities_.erase(code);
}

void Display::SetTextureStageCount(int count) {
    textureStageCount_ = std::clamp(count, 1, kMaxTextureStages);
    for (int stage = textureStageCount_; stage < kMaxTextureStages; ++stage) stages_[stage] = nullptr;
}

const VertexType* Display::FindVertexType(uint32_t id) const {
    for (const auto& type : vertexTypes_) {
        if (type->id == id) return type.get();
    }
    return nullptr;
}

bool Display::RegisterVertexType(const VertexType& type) {
    if (type.id == 0 || FindVertexType(type.id) != nullptr) return false;
    vertexTypes_.push_back(std::make_unique<VertexType>(type));
    return true;
}

std::unique_ptr<DisplayBuffer> Display::CreateBuffer(size_t bytes) const {
    if (creationFails_ || bytes > kMaxDisplayBufferBytes) return nullptr;
    return std::make_unique<DisplayBuffer>(bytes);
}

std::unique_ptr<DisplayBuffer> Display::CreateVertexBuffer(uint32_t vertexCount, uint32_t vertexSize) const {
    return CreateBuffer(static_cast<size_t>(vertexCount) * vertexSize);
}

std::unique_ptr<DisplayBuffer> Display::CreateIndexBuffer(uint32_t indexCount) const {
    return CreateBuffer(static_cast<size_t>(indexCount) * sizeof(uint16_t));
}

bool Display::FillBuffer(DisplayBuffer& buffer, const void* data, size_t bytes) const {
    if (fillFails_ || bytes > buffer.Size() || (bytes != 0 && data == nullptr)) return false;
    buffer.SetFilled(bytes);
    return true;
}

std::unique_ptr<DisplayBuffer> Display::CreateFilledBuffer(size_t bytes, const void* data, size_t filled) const {
    if (creationFails_ || bytes > kMaxDisplayBufferBytes || fillFails_ || filled > bytes ||
        (filled != 0 && data == nullptr))
        return nullptr;
    return std::make_unique<DisplayBuffer>(bytes, filled);
}

void Display::SetState(DisplayState state, uint32_t value) {
    const int index = static_cast<int>(state);
    KORVEX_ASSERT(index >= 0 && index < static_cast<int>(DisplayState::kCount));
    states_[index] = value;
}

uint32_t Display::GetState(DisplayState state) const {
    const int index = static_cast<int>(state);
    KORVEX_ASSERT(index >= 0 && index < static_cast<int>(DisplayState::kCount));
    return states_[index];
}

bool Display::SetTexture(int stage, Texture* texture) {
    if (stage < 0 || stage >= textureStageCount_) return false;
    stages_[stage] = texture;
    return true;
}

Texture* Display::GetTexture(int stage) const {
    return stage >= 0 && stage < textureStageCount_ ? stages_[stage] : nullptr;
}

void Display::ConvertColorArray(const uint32_t* in, uint32_t* out, size_t count) {
    if (in != out) std::copy(in, in + count, out);
}

}  // namespace Ryn
