/*
 * Reads a file image in memory through one cursor. data_ and size_ describe the image whether its
 * bytes are borrowed, moved into owned_ or allocated in filled_. The tag and scalar reads go
 * through ReadBlock, which checks the bounds, so a read that runs out of bytes leaves the cursor
 * in place.
 */
#include "ryn/MemoryFile.h"

#include <cstring>
#include <new>

#include "os/Assert.h"
#include "ryn/LittleEndian.h"

namespace Ryn {

MemoryFile::MemoryFile(const void* data, uint64_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

// owned_ is declared before data_ and size_, so it already holds the moved bytes when they are set
// from it.
MemoryFile::MemoryFile(std::vector<uint8_t> bytes)
    : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

void MemoryFile::Assign(std::vector<uint8_t> bytes) {
    filled_.reset();
    owned_ = std::move(bytes);
    data_ = owned_.data();
    size_ = owned_.size();
    position_ = 0;
}

uint8_t* MemoryFile::Allocate(uint64_t size) {
    // Closing first means that a refused size or a failed allocation leaves an empty file, not the
    // old bytes.
    Close();
    if (size == 0 || size > SIZE_MAX) return nullptr;
    filled_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (filled_ == nullptr) return nullptr;
    data_ = filled_.get();
    size_ = size;
    return filled_.get();
}

bool MemoryFile::ReadBlock(void* dest, uint64_t n) {
    KORVEX_ASSERT(position_ <= size_);
    // Comparing with what remains, instead of adding n to position_, cannot overflow for a huge n.
    if (n > Remaining()) return false;
    if (n) std::memcpy(dest, data_ + position_, n);
    position_ += n;
    return true;
}

bool MemoryFile::ReadTag(char tag[4]) { return ReadBlock(tag, 4); }

bool MemoryFile::ReadTag(const char* expected) {
    char tag[4];
    // A wrong tag stays consumed here; PeekTag is the one that steps back.
    return ReadTag(tag) && std::memcmp(tag, expected, 4) == 0;
}

bool MemoryFile::Read(uint32_t& value) {
    uint8_t bytes[4];
    if (!ReadBlock(bytes, 4)) return false;
    value = LoadLE32(bytes);
    return true;
}

bool MemoryFile::Read(int32_t& value) {
    uint32_t bits;
    if (!Read(bits)) return false;
    value = static_cast<int32_t>(bits);
    return true;
}

bool MemoryFile::Read(float& value) {
    uint32_t bits;
    if (!Read(bits)) return false;
    std::memcpy(&value, &bits, 4);
    return true;
}

bool MemoryFile::PeekTag(const char* expected) {
    char tag[4];
    if (!ReadTag(tag)) return false;
    if (std::memcmp(tag, expected, 4) == 0) return true;
    position_ -= 4;
    return false;
}

bool MemoryFile::AdvanceTo(uint64_t position) {
    if (position < position_ || position > size_) return false;
    position_ = position;
    return true;
}

}  // namespace Ryn
