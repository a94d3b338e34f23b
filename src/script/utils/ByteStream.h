// Growable byte buffer with a cursor through which script library images are
// written and read. Failures never throw: they set sticky error bits.
#pragma once
#include "script/utils/MemoryBudget.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Utils {

class ByteStream {
public:
    static constexpr std::uint32_t kAllocFailed = 1;   // bit 0
    static constexpr std::uint32_t kOutOfRange = 2;    // bit 1: cursor beyond the written length

    ByteStream() = default;
    ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // Empties the stream and gives it step bytes of storage, the growth step.
    // A step of 0 leaves it without storage (error bit 0).
    bool Init(std::size_t step);
    // Room for n bytes; the written length becomes n when that is more (new
    // bytes read as zero).
    bool Reserve(std::size_t n);
    // Writes at the cursor and advances it; dropped whole once an allocation
    // has failed.
    bool Write(const void* bytes, std::size_t k)
    {
        // Most writes fit the room there is: no growth, nothing to check.
        if (errors_ == 0 && k < capacity_ - cursor_) {
            if (k) std::memcpy(data_ + cursor_, bytes, k);
            cursor_ += k;
            if (cursor_ > length_) length_ = cursor_;
            return true;
        }
        return WriteGrowing(bytes, k);
    }
    bool WriteInt32(std::int32_t value);  // little-endian
    // Leaves value untouched and sets bit 1 when fewer than 4 bytes remain.
    bool ReadInt32(std::int32_t& value);
    // Moves the cursor to p within the written length; else bit 1, cursor kept.
    bool Seek(std::size_t p);
    // Releases the storage; the stream is as new.
    void Free();

    std::uint32_t Errors() const { return errors_; }
    std::size_t Cursor() const { return cursor_; }
    std::size_t Length() const { return length_; }
    std::size_t Capacity() const { return capacity_; }
    const std::uint8_t* Data() const { return data_; }
    std::uint8_t* Data() { return data_; }

private:
    // Storage for n bytes; the length is unchanged.
    bool Grow(std::size_t n);
    bool WriteGrowing(const void* bytes, std::size_t k);

    std::uint32_t errors_ = 0;
    std::size_t step_ = 0;
    std::size_t cursor_ = 0;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
    std::uint8_t* data_ = nullptr;  // the engine allocator's blocks are aligned past 4
    BudgetShare share_;
};

}  // namespace Utils
