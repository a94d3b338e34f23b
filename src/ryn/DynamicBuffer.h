// Growable memory block with a position, a size limit (the allocated size)
// and a data length (the bytes written so far).
#pragma once
#include <cstdint>
#include <vector>

namespace Ryn {

class DynamicBuffer {
public:
    explicit DynamicBuffer(uint32_t initialSize = 0, uint32_t growth = 4096);

    // Writes at the position, growing the block as needed; throws std::bad_alloc
    // when memory runs out. Returns the bytes written.
    uint32_t Write(const void* data, uint32_t n);
    // Copies what is there from the position on; returns the bytes delivered.
    uint32_t Read(void* dest, uint32_t n);
    // Grows the size limit by n bytes (zero-filled).
    void AddLength(uint32_t n);
    // Forgets the data: length and position 0.
    void Clean();

    uint32_t Position() const { return position_; }
    void SetPosition(uint32_t p) { position_ = p; }
    uint32_t SizeLimit() const { return static_cast<uint32_t>(storage_.size()); }
    uint32_t DataLength() const { return dataLength_; }
    const uint8_t* Data() const { return storage_.data(); }

private:
    std::vector<uint8_t> storage_;
    uint32_t growth_;
    uint32_t position_ = 0;
    uint32_t dataLength_ = 0;
};

}  // namespace Ryn
