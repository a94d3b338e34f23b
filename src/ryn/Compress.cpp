// Memory cursors and the block calls of the compression interface.
#include "ryn/Compress.h"

#include <cstring>

#include "ryn/LittleEndian.h"

namespace Ryn {

// The cast drops const only to share one pointer field with the write side: a read cursor has no
// Room(), so the write methods here store nothing through it. A null block counts as empty
// whatever size is given.
MemoryIOSlave MemoryIOSlave::ForReading(const void* data, size_t size) {
    return MemoryIOSlave(static_cast<uint8_t*>(const_cast<void*>(data)), data ? size : 0, false);
}

MemoryIOSlave MemoryIOSlave::ForWriting(void* data, size_t capacity) {
    return MemoryIOSlave(static_cast<uint8_t*>(data), data ? capacity : 0, true);
}

// A read cursor may move anywhere up to and including its end. A write cursor may only go back,
// since bytes past its position have not been written yet and Tell() would count them as output.
bool MemoryIOSlave::Seek(size_t position) {
    if (position > size_) return false;
    if (writable_ && position > position_) return false;
    position_ = position;
    return true;
}

bool MemoryIOSlave::ReadByte(uint8_t* value) {
    if (writable_ || position_ >= size_) return false;
    *value = data_[position_++];
    return true;
}

bool MemoryIOSlave::ReadWord32(uint32_t* value) {
    // Subtracting keeps the test from overflowing as position_ + 4 could. It relies on position_
    // <= size_, which SetPosition does not check, so its callers must keep to it.
    if (writable_ || size_ - position_ < 4) return false;
    const uint8_t* p = data_ + position_;
    *value = LoadLE32(p);
    position_ += 4;
    return true;
}

const uint8_t* MemoryIOSlave::ReadRun(size_t length) {
    if (writable_ || size_ - position_ < length) return nullptr;
    const uint8_t* run = data_ + position_;
    position_ += length;
    return run;
}

bool MemoryIOSlave::WriteByte(uint8_t value) {
    if (Room() == 0) return false;
    data_[position_++] = value;
    return true;
}

size_t MemoryIOSlave::Write(const uint8_t* data, size_t length) {
    size_t n = length < Room() ? length : Room();
    if (n) std::memcpy(data_ + position_, data, n);
    position_ += n;
    return n;
}

// The length is cut to the room left before the source is asked, so the source advances only by
// what fits. If it cannot supply that many bytes, nothing is written and neither cursor moves.
size_t MemoryIOSlave::WriteRun(IOSlave& from, size_t length) {
    size_t n = length < Room() ? length : Room();
    const uint8_t* run = from.ReadRun(n);
    if (!run) return 0;
    if (n) std::memcpy(data_ + position_, run, n);
    position_ += n;
    return n;
}

size_t MemoryIOSlave::WriteCopy(ptrdiff_t negativeDistance, size_t length) {
    // A distance of zero or one reaching before the first written byte is refused. With "ab"
    // written, distance -2 and length 5 append "ababa", the later bytes reading ones this same
    // call wrote.
    if (negativeDistance >= 0 || size_t(-negativeDistance) > position_) return 0;
    size_t distance = size_t(-negativeDistance);
    size_t n = length < Room() ? length : Room();
    uint8_t* to = data_ + position_;
    const uint8_t* from = to - distance;
    // Byte by byte: an overlapping copy repeats the pattern.
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    position_ += n;
    return n;
}

uint32_t Compress::CompressBlock(void* out, uint32_t outSize, const void* in, uint32_t inSize, int32_t level) {
    MemoryIOSlave output = MemoryIOSlave::ForWriting(out, outSize);
    MemoryIOSlave input = MemoryIOSlave::ForReading(in, inSize);
    if (!CompressStream(output, input, inSize, level)) return 0;
    return uint32_t(output.Tell());
}

// The wider signed result keeps a refused block (-1) apart from one that decodes to nothing (0),
// and still holds any 32-bit output length.
int64_t Compress::DecompressBlock(void* out, uint32_t outSize, const void* in, uint32_t inSize) {
    MemoryIOSlave output = MemoryIOSlave::ForWriting(out, outSize);
    MemoryIOSlave input = MemoryIOSlave::ForReading(in, inSize);
    if (!DecompressStream(output, input, inSize)) return -1;
    return int64_t(output.Tell());
}

}  // namespace Ryn
