// A write cursor that appends to an open engine file, so a decompressor can
// write straight to disk without holding the whole output in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ryn/Compress.h"
#include "ryn/File.h"

namespace Ryn {

class FileIOSlave final : public IOSlave {
public:
    // The most recent bytes stay in memory so that back-references are copied
    // without reading the file back; this covers every LZSS window.
    static constexpr size_t kHistory = size_t(1) << 15;

    // Borrows the file, which must stay open while the cursor is used.
    explicit FileIOSlave(File& file);

    size_t Tell() const override { return written_; }
    // Written bytes may already be on disk: only the current position is accepted.
    bool Seek(size_t position) override { return position == written_; }

    // A write cursor hands nothing out.
    bool ReadByte(uint8_t*) override { return false; }
    bool ReadWord32(uint32_t*) override { return false; }
    const uint8_t* ReadRun(size_t) override { return nullptr; }

    bool WriteByte(uint8_t value) override;
    size_t Write(const uint8_t* data, size_t length) override;
    size_t WriteRun(IOSlave& from, size_t length) override;
    size_t WriteCopy(ptrdiff_t negativeDistance, size_t length) override;

    // Hands the bytes still held to the file. False once any write to the
    // file fell short.
    bool Flush();
    bool WriteFailed() const { return failed_; }

private:
    bool FlushPending();
    size_t Room() const { return kHistory - (written_ - flushed_); }

    File& file_;
    std::unique_ptr<uint8_t[]> history_;  // byte n of the output at n % kHistory
    size_t written_ = 0;
    size_t flushed_ = 0;
    bool failed_ = false;
};

}  // namespace Ryn
