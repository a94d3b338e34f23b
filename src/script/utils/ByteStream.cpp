#include "script/utils/ByteStream.h"

#include "os/Assert.h"
#include "ryn/LittleEndian.h"
#include "script/utils/Checked.h"

#include <cstring>

namespace Utils {

ByteStream::~ByteStream()
{
    Free();
}

bool ByteStream::Init(std::size_t step)
{
    Free();
    step_ = step;
    data_ = step ? static_cast<std::uint8_t*>(TryNewBytes(share_, step)) : nullptr;
    if (!data_) {
        errors_ |= kAllocFailed;
        return false;
    }
    capacity_ = step;
    return true;
}

bool ByteStream::Reserve(std::size_t n)
{
    if (!Grow(n)) return false;
    if (n > length_) {
        // Reserved but unwritten bytes must not read back as stale memory.
        std::memset(data_ + length_, 0, n - length_);
        length_ = n;
    }
    return true;
}

bool ByteStream::Grow(std::size_t n)
{
    if (!data_) {
        errors_ |= kAllocFailed;
        return false;
    }
    if (n >= capacity_) {
        std::size_t capacity;
        std::uint8_t* grown = nullptr;
        if (CheckedAdd(n, step_, capacity)) grown = static_cast<std::uint8_t*>(TryNewBytes(share_, capacity));
        if (!grown) {
            errors_ |= kAllocFailed;
            return false;
        }
        std::memcpy(grown, data_, length_);
        DeleteBytes(share_, data_, capacity_);
        data_ = grown;
        capacity_ = capacity;
    }
    return true;
}

bool ByteStream::WriteGrowing(const void* bytes, std::size_t k)
{
    // After a failed allocation the image is incomplete: drop the write whole
    // rather than grow the length with bytes that were never written.
    if (errors_ & kAllocFailed) return false;
    std::size_t end;
    if (!CheckedAdd(cursor_, k, end)) {
        errors_ |= kAllocFailed;
        return false;
    }
    // The cursor never passes the length, so the bytes written here are the
    // only ones the length gains: nothing is left to zero first.
    KORVEX_ASSERT(cursor_ <= length_);
    if (!Grow(end)) return false;
    if (k) std::memcpy(data_ + cursor_, bytes, k);
    cursor_ = end;
    if (end > length_) length_ = end;
    return true;
}

bool ByteStream::WriteInt32(std::int32_t value)
{
    std::uint8_t bytes[4];
    Ryn::StoreLE32(static_cast<std::uint32_t>(value), bytes);
    return Write(bytes, sizeof bytes);
}

bool ByteStream::ReadInt32(std::int32_t& value)
{
    if (length_ - cursor_ < 4) {
        errors_ |= kOutOfRange;
        return false;
    }
    value = static_cast<std::int32_t>(Ryn::LoadLE32(data_ + cursor_));
    cursor_ += 4;
    return true;
}

bool ByteStream::Seek(std::size_t p)
{
    if (p > length_) {
        errors_ |= kOutOfRange;
        return false;
    }
    cursor_ = p;
    return true;
}

void ByteStream::Free()
{
    DeleteBytes(share_, data_, capacity_);
    data_ = nullptr;
    errors_ = 0;
    step_ = cursor_ = length_ = capacity_ = 0;
}

}  // namespace Utils
