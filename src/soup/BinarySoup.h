// The binary soup format ("ACS$"): a 16-byte header, then tag records; a
// loaded file is read through views over its image (BinarySoupView.h).
#pragma once
#include <cstdint>
#include <string_view>

#include "os/Assert.h"
#include "ryn/LittleEndian.h"
#include "ryn/PString.h"
#include "soup/Soup.h"

class SoupPtr;
class TStream;

constexpr int32_t kBinarySoupMagic = 0x24534341;  // the bytes "ACS$"

// Containers nested deeper than this below the top-level body make a file
// unreadable, so every recursive walk of a loaded soup stays shallow.
constexpr int kMaxBinarySoupNesting = 256;

// Record type bytes of the file.
enum BinaryRecordType : uint8_t {
    kRecordContainer = 0,
    kRecordInts = 1,
    kRecordFloats = 2,
    kRecordText = 3,
    kRecordRaw = 4,
    kRecordNone = 5,
    kRecordAlignedRaw = 12,
    kRecordKUID = 13,
};

void WriteBinarySoup(TStream& stream, const SoupPtr& soup);
void WriteBinarySoupBody(ACSChunk* container, TStream& stream);
void WriteBinarySoupTag(ACSChunk* node, const Ryn::PString& name, TStream& stream);

// Reads a file from the stream's position into the handle. False for a stream
// that is not a binary soup; true with an empty handle for a damaged body.
bool ReadBinarySoup(SoupPtr& handle, TStream& stream);
// As ReadBinarySoup, but a body that is not made of whole records only, or a
// version other than 0 and 1, reads as false too (the handle empty): for
// records that are dropped whole when their soup is damaged.
bool ReadBinarySoupStrict(SoupPtr& handle, TStream& stream);

// One tag record of a body: int32 size S, byte N, N name bytes ending in a
// NUL, the type byte, S - N - 2 payload bytes.
struct BinaryRecord {
    const uint8_t* name = nullptr;  // N bytes, the last a NUL; null when N is 0
    uint32_t nameSize = 0;          // N
    uint8_t type = 0;
    const uint8_t* payload = nullptr;
    uint32_t payloadSize = 0;
    uint32_t size = 0;  // bytes of the whole record, size field included

    // The name's text: its bytes up to the first NUL (a read record's last
    // name byte is one, so the scan stays inside the name).
    std::string_view NameText() const {
        if (!name) return {};
        uint32_t length = 0;
        while (length < nameSize && name[length] != 0) ++length;
        return {reinterpret_cast<const char*>(name), length};
    }
};

// Reads the record at `at` of a body ending at `end` when more than 5 bytes
// remain and the record lies whole inside the body with a sound name and a
// size that covers its name and type byte; false otherwise (also at the end).
// Inline: every walk of a loaded body takes each record through it.
inline bool ReadBinaryRecord(const uint8_t* at, const uint8_t* end, BinaryRecord& record) {
    if (at >= end) return false;
    const uint64_t remaining = uint64_t(end - at);
    if (remaining <= 5) return false;
    const uint32_t size = Ryn::LoadLE32(at);
    const uint32_t nameSize = at[4];
    // The size covers the name and the type byte, and the record ends inside the
    // body: so the type byte lies inside it too.
    if (size < nameSize + 2) return false;
    if (uint64_t(size) + 4 > remaining) return false;
    // The name ends in its NUL (without a name this is the N byte, 0).
    if (at[4 + nameSize] != 0) return false;

    record.name = nameSize ? at + 5 : nullptr;
    record.nameSize = nameSize;
    record.type = at[5 + nameSize];
    record.payload = at + 6 + nameSize;
    record.payloadSize = size - nameSize - 2;
    record.size = size + 4;
    // What every walk relies on: the record, its payload last, ends inside the body.
    KORVEX_ASSERT(record.size <= remaining && record.payload + record.payloadSize == at + record.size);
    return true;
}
