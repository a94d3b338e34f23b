// The mesh files' helpers: little-endian scalars and tags written to a file,
// chunk sizes back-patched at their marks, and padded strings.
//
// A padded string is a uint32 length L, the L bytes, a NUL, then zeros up to
// a multiple of 4: 4 + 4 * ceil((L + 1) / 4) bytes, so a reader can skip it
// without knowing its length beforehand.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "ryn/File.h"
#include "ryn/MemoryFile.h"
#include "ryn/PString.h"
#include "ryn/String.h"

namespace Ryn {

class MeshFileSupport {
public:
    // The bytes a padded string of `length` takes, length field included.
    static constexpr uint64_t PaddedStringSize(uint64_t length) { return 4 + (length + 1 + 3) / 4 * 4; }

    // Each write is true when every byte reached the file.
    static bool WriteTag(File& file, const char* tag);
    static bool WriteUInt32(File& file, uint32_t value);
    static bool WriteFloat(File& file, float value);
    static bool WriteBlock(File& file, const void* data, uint32_t elementSize, uint32_t count);
    static bool WritePaddedString(File& file, std::string_view text);

    // Writes a 4-byte placeholder for a chunk size; its position, or -1 when
    // it could not be written.
    static int64_t MarkSizePos(File& file);
    // Fills the placeholder at `mark` with the bytes written after it and
    // leaves the file at its end. False when they do not fit 32 bits or the
    // file fails.
    static bool WriteSizeAtMark(File& file, int64_t mark);

    // A padded string that ends at or before `limit` (a position in the image),
    // with its NUL in place. Otherwise false, nothing allocated, the cursor
    // where it was.
    static bool ReadPaddedString(MemoryFile& image, uint64_t limit, String& text);
    static bool ReadPaddedString(MemoryFile& image, uint64_t limit, PString& text);
    // The text as a new NUL-terminated array.
    static bool ReadPaddedString(MemoryFile& image, uint64_t limit, std::unique_ptr<char[]>& text);
};

}  // namespace Ryn
