/*
 * Writes and reads the pieces that mesh files are built from. Each writer reports a short write as
 * false. A chunk is written by keeping the mark from MarkSizePos, writing the content, then
 * passing the mark to WriteSizeAtMark. The string readers share one bounds check and differ only
 * in how they copy the text out of the image.
 */
#include "ryn/MeshFileSupport.h"

#include <cstring>
#include <limits>
#include <string>

#include "ryn/LittleEndian.h"

namespace Ryn {

namespace {

bool WriteAll(File& file, const void* data, uint32_t n) { return file.Write(data, n) == n; }

// The text of the padded string at the cursor, in place in the image, and
// the position after it. Nothing is taken: the caller advances on success.
bool LocatePaddedString(const MemoryFile& image, uint64_t limit, std::string_view& text, uint64_t& next) {
    uint64_t start = image.Position();
    if (limit > image.Size()) limit = image.Size();
    // The order matters: with limit below start, the unsigned subtraction would wrap to a huge
    // value.
    if (limit < start || limit - start < 4) return false;
    uint32_t length = LoadLE32(image.Data() + start);
    // 64 bits: a length near 2^32 cannot wrap round to a small end.
    uint64_t end = start + MeshFileSupport::PaddedStringSize(length);
    if (end > limit) return false;
    const char* bytes = reinterpret_cast<const char*>(image.Data() + start + 4);
    // This byte is in bounds, since the padded size covers length + 1 bytes after the length
    // field. The zeros after the NUL are not checked.
    if (bytes[length] != '\0') return false;
    text = std::string_view(bytes, length);
    next = end;
    return true;
}

template <class Deliver>
bool ReadPadded(MemoryFile& image, uint64_t limit, Deliver deliver) {
    std::string_view text;
    uint64_t next;
    if (!LocatePaddedString(image, limit, text, next)) return false;
    deliver(text);
    return image.AdvanceTo(next);
}

}  // namespace

bool MeshFileSupport::WriteTag(File& file, const char* tag) { return WriteAll(file, tag, 4); }

bool MeshFileSupport::WriteUInt32(File& file, uint32_t value) {
    uint8_t bytes[4];
    StoreLE32(value, bytes);
    return WriteAll(file, bytes, 4);
}

bool MeshFileSupport::WriteFloat(File& file, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return WriteUInt32(file, bits);
}

bool MeshFileSupport::WriteBlock(File& file, const void* data, uint32_t elementSize, uint32_t count) {
    // The 64-bit product cannot wrap, and an empty block succeeds without touching the file.
    uint64_t n = uint64_t(elementSize) * count;
    if (n > std::numeric_limits<uint32_t>::max()) return false;
    return n == 0 || WriteAll(file, data, uint32_t(n));
}

bool MeshFileSupport::WritePaddedString(File& file, std::string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max() - 4) return false;
    static constexpr char kZeros[4] = {};
    uint32_t length = uint32_t(text.size());
    // The padding includes the NUL, so it runs from 1 to 4: length 5 takes 12 bytes in all and
    // leaves 3, length 4 also takes 12 and leaves 4.
    uint32_t padding = uint32_t(PaddedStringSize(length) - 4 - length);
    return WriteUInt32(file, length) && WriteBlock(file, text.data(), 1, length) &&
           WriteAll(file, kZeros, padding);
}

int64_t MeshFileSupport::MarkSizePos(File& file) {
    int64_t mark = file.Tell();
    if (mark < 0 || !WriteUInt32(file, 0)) return -1;
    return mark;
}

bool MeshFileSupport::WriteSizeAtMark(File& file, int64_t mark) {
    int64_t end = file.Tell();
    if (mark < 0 || end < mark + 4) return false;
    // The size leaves out its own field: mark 100 and end 120 give 16.
    uint64_t size = uint64_t(end - mark - 4);
    if (size > std::numeric_limits<uint32_t>::max()) return false;
    // Going back to the end lets writing continue there, or an enclosing chunk be closed with its
    // own mark.
    return file.Seek(mark, 0) == 0 && WriteUInt32(file, uint32_t(size)) && file.Seek(end, 0) == 0;
}

bool MeshFileSupport::ReadPaddedString(MemoryFile& image, uint64_t limit, String& text) {
    return ReadPadded(image, limit, [&](std::string_view t) { text = String(t); });
}

bool MeshFileSupport::ReadPaddedString(MemoryFile& image, uint64_t limit, PString& text) {
    return ReadPadded(image, limit, [&](std::string_view t) { text = PString(t); });
}

bool MeshFileSupport::ReadPaddedString(MemoryFile& image, uint64_t limit, std::unique_ptr<char[]>& text) {
    return ReadPadded(image, limit, [&](std::string_view t) {
        // The length is known to fit inside the image by now, so a damaged one cannot ask for a
        // huge array.
        text.reset(new char[t.size() + 1]);
        std::memcpy(text.get(), t.data(), t.size());
        text[t.size()] = '\0';
    });
}

}  // namespace Ryn
