// What the geometry chunks need of a display: vertex types by id and static
// buffers. The null kernel keeps the buffers in memory; a test switch makes
// their creation or filling fail.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ryn/VertexType.h"

namespace Ryn {

class StaticBuffer {
public:
    explicit StaticBuffer(size_t bytes) : bytes_(bytes) {}
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class GeometryDisplay {
public:
    GeometryDisplay();
    virtual ~GeometryDisplay() = default;

    // Null when no type has the id.
    const VertexType* FindVertexType(uint32_t id) const;
    // False for id 0 or an id already taken.
    bool RegisterVertexType(const VertexType& type);

    // Null when the display cannot make the buffer.
    std::unique_ptr<StaticBuffer> CreateVertexBuffer(uint32_t vertexCount, uint32_t vertexSize);
    std::unique_ptr<StaticBuffer> CreateIndexBuffer(uint32_t indexCount);
    // The buffer manager's copy into a buffer; false when it does not fit.
    bool FillBuffer(StaticBuffer& buffer, const void* data, size_t bytes);

    // Test switches.
    void SetBufferCreationFails(bool fails) { creationFails_ = fails; }
    void SetBufferFillFails(bool fails) { fillFails_ = fails; }

private:
    std::vector<std::unique_ptr<VertexType>> types_;
    bool creationFails_ = false;
    bool fillFails_ = false;
};

}  // namespace Ryn
