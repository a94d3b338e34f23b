/*
 * Writes and reads share one position, so reading back what was just written needs a SetPosition
 * first.
 */
#include "ryn/DynamicBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Ryn {

DynamicBuffer::DynamicBuffer(uint32_t initialSize, uint32_t growth)
    : storage_(initialSize), growth_(growth ? growth : 4096) {}

uint32_t DynamicBuffer::Write(const void* data, uint32_t n) {
    uint64_t end = uint64_t(position_) + n;
    if (end > UINT32_MAX) throw std::bad_alloc();
    if (end > storage_.size()) {
        // Grows by at least growth_, so that small writes do not each resize: 10 bytes into an
        // empty block with growth 4096 make it 4096 long.
        uint64_t grown = std::max<uint64_t>(end, uint64_t(storage_.size()) + growth_);
        storage_.resize(static_cast<size_t>(std::min<uint64_t>(grown, UINT32_MAX)));
    }
    if (n) std::memcpy(storage_.data() + position_, data, n);
    position_ = static_cast<uint32_t>(end);
    dataLength_ = std::max(dataLength_, position_);
    return n;
}

uint32_t DynamicBuffer::Read(void* dest, uint32_t n) {
    // SetPosition may have gone past the data; without this test the subtraction below would wrap.
    if (position_ >= dataLength_) return 0;
    uint32_t available = dataLength_ - position_;
    uint32_t count = std::min(n, available);
    if (count) std::memcpy(dest, storage_.data() + position_, count);
    position_ += count;
    return count;
}

void DynamicBuffer::AddLength(uint32_t n) {
    uint64_t size = uint64_t(storage_.size()) + n;
    if (size > UINT32_MAX) throw std::bad_alloc();
    storage_.resize(static_cast<size_t>(size));
}

void DynamicBuffer::Clean() {
    // The block keeps its size and old bytes, so refilling it needs no new growth.
    dataLength_ = 0;
    position_ = 0;
}

}  // namespace Ryn
