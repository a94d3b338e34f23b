// The in-memory display side of the geometry chunks.
#include "ryn/GeometryDisplay.h"

#include <cstring>

namespace Ryn {

// Registered before any caller can add a type, so a later registration under one of these ids
// returns false.
GeometryDisplay::GeometryDisplay() {
    RegisterVertexType(PackedVertexPNT::vertexType);
    RegisterVertexType(PackedVertexPCT::vertexType);
    RegisterVertexType(PackedVertexPNTA::vertexType);
}

const VertexType* GeometryDisplay::FindVertexType(uint32_t id) const {
    for (const auto& type : types_) {
        if (type->id == id) return type.get();
    }
    return nullptr;
}

bool GeometryDisplay::RegisterVertexType(const VertexType& type) {
    // Refusing a taken id keeps ids unique, so the first match in FindVertexType is the only one.
    if (type.id == 0 || FindVertexType(type.id) != nullptr) return false;
    // Held by pointer: chunks keep the address.
    types_.push_back(std::make_unique<VertexType>(type));
    return true;
}

std::unique_ptr<StaticBuffer> GeometryDisplay::CreateVertexBuffer(uint32_t vertexCount, uint32_t vertexSize) {
    if (creationFails_) return nullptr;
    // Widened before multiplying: with a 64-bit size_t, 134217728 vertices of 32 bytes give
    // 4294967296, where a 32-bit product would wrap to 0.
    return std::make_unique<StaticBuffer>(static_cast<size_t>(vertexCount) * vertexSize);
}

std::unique_ptr<StaticBuffer> GeometryDisplay::CreateIndexBuffer(uint32_t indexCount) {
    if (creationFails_) return nullptr;
    return std::make_unique<StaticBuffer>(static_cast<size_t>(indexCount) * sizeof(uint16_t));
}

bool GeometryDisplay::FillBuffer(StaticBuffer& buffer, const void* data, size_t bytes) {
    // A refused fill writes nothing; a shorter one leaves the buffer's tail as it was.
    if (fillFails_ || bytes > buffer.Bytes().size()) return false;
    // An empty buffer's data pointer may be null, which memcpy must not be given even for zero
    // bytes.
    if (bytes != 0) std::memcpy(buffer.Bytes().data(), data, bytes);
    return true;
}

}  // namespace Ryn
