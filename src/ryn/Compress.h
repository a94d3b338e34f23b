// The engine's block-compression interface and the byte cursors (I/O slaves)
// that compressors read from and write to.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ryn/RefCount.h"

namespace Ryn {

class MemoryIOSlave;

// A byte cursor. The read side hands out bytes, little-endian words and runs;
// the write side appends bytes, runs taken from a read cursor, and copies of
// bytes already written (back-references).
class IOSlave {
public:
    virtual ~IOSlave() = default;

    // Read position, or the length written so far for a write cursor.
    virtual size_t Tell() const = 0;
    // Moves the cursor back (or forward within what is there); a write cursor
    // forgets everything after the new position.
    virtual bool Seek(size_t position) = 0;

    virtual bool ReadByte(uint8_t* value) = 0;
    virtual bool ReadWord32(uint32_t* value) = 0;
    // Pointer to the next `length` bytes and advances past them; null (and no
    // move) when fewer are there.
    virtual const uint8_t* ReadRun(size_t length) = 0;

    virtual bool WriteByte(uint8_t value) = 0;
    // Each returns how many bytes it wrote.
    virtual size_t Write(const uint8_t* data, size_t length) = 0;
    virtual size_t WriteRun(IOSlave& from, size_t length) = 0;
    // Appends `length` bytes, each a copy of the byte `-negativeDistance`
    // places before the end, one at a time so short distances repeat.
    virtual size_t WriteCopy(ptrdiff_t negativeDistance, size_t length) = 0;

    // Cursors over plain memory let coders work on the bytes directly.
    virtual MemoryIOSlave* AsMemory() { return nullptr; }
};

// A cursor over a memory block: read-only over given bytes, or writing into a
// block of fixed capacity (writes beyond it fail or fall short).
class MemoryIOSlave final : public IOSlave {
public:
    static MemoryIOSlave ForReading(const void* data, size_t size);
    static MemoryIOSlave ForWriting(void* data, size_t capacity);

    size_t Tell() const override { return position_; }
    bool Seek(size_t position) override;

    bool ReadByte(uint8_t* value) override;
    bool ReadWord32(uint32_t* value) override;
    const uint8_t* ReadRun(size_t length) override;

    bool WriteByte(uint8_t value) override;
    size_t Write(const uint8_t* data, size_t length) override;
    size_t WriteRun(IOSlave& from, size_t length) override;
    size_t WriteCopy(ptrdiff_t negativeDistance, size_t length) override;

    MemoryIOSlave* AsMemory() override { return this; }

    bool Writable() const { return writable_; }
    uint8_t* Data() const { return data_; }
    // Readable length, or the capacity of a write cursor.
    size_t Size() const { return size_; }
    // For coders that wrote into Data() directly.
    void SetPosition(size_t position) { position_ = position; }

private:
    MemoryIOSlave(uint8_t* data, size_t size, bool writable) : data_(data), size_(size), writable_(writable) {}

    size_t Room() const { return writable_ ? size_ - position_ : 0; }

    uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool writable_;
};

// Block compressor of the engine. Implementations code whole blocks; the block
// calls wrap memory cursors around the caller's buffers.
class Compress : public ReferenceCount {
public:
    virtual bool CompressStream(IOSlave& output, IOSlave& input, uint32_t size, int32_t level) = 0;
    virtual bool DecompressStream(IOSlave& output, IOSlave& input, uint32_t size) = 0;
    virtual void Init() {}
    virtual void FreeTables() {}

    // The compressed size, or 0 when not even a stored block fits in outSize.
    uint32_t CompressBlock(void* out, uint32_t outSize, const void* in, uint32_t inSize, int32_t level);
    // The decompressed size, or -1 when the block is refused.
    int64_t DecompressBlock(void* out, uint32_t outSize, const void* in, uint32_t inSize);
};

}  // namespace Ryn
