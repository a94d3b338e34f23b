// A whole file's bytes in memory with a reading cursor, as the mesh readers
// walk them. The cursor never leaves the image and only moves forward, except
// that a peek gives back the tag it has just taken.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace Ryn {

class MemoryFile {
public:
    MemoryFile() = default;
    // A view of bytes that must outlive the file.
    MemoryFile(const void* data, uint64_t size);
    // The file keeps the bytes.
    explicit MemoryFile(std::vector<uint8_t> bytes);
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The file takes the bytes in place of what it held; the cursor restarts.
    void Assign(std::vector<uint8_t> bytes);
    // Lets the bytes go.
    void Close() { Assign({}); }
    // A fresh buffer of `size` bytes for the caller to fill, in place of what
    // the file held; not zeroed, since a whole file is read into it. Null
    // when the memory is not there.
    uint8_t* Allocate(uint64_t size);

    bool HasData() const { return size_ != 0; }
    uint64_t Size() const { return size_; }
    uint64_t Position() const { return position_; }
    uint64_t Remaining() const { return size_ - position_; }
    // The image's bytes, for readers that check before they take.
    const uint8_t* Data() const { return data_; }

    // Each read takes all it asks for and advances, or takes nothing and
    // leaves the cursor where it is.
    bool ReadTag(char tag[4]);
    // Reads a tag and compares it; a tag that could not be read equals none.
    bool ReadTag(const char* expected);
    bool Read(uint32_t& value);
    bool Read(int32_t& value);
    bool Read(float& value);
    bool ReadBlock(void* dest, uint64_t n);
    // Reads the tag when it is the expected one; any other tag is given back.
    bool PeekTag(const char* expected);
    // Moves the cursor forward to `position`; false (and no move) for a
    // position behind the cursor or beyond the image.
    bool AdvanceTo(uint64_t position);

private:
    std::vector<uint8_t> owned_;
    std::unique_ptr<uint8_t[]> filled_;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

}  // namespace Ryn
