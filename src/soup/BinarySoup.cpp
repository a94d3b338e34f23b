// The binary soup format: the writer of the header and the tag records, and
// the reader that loads a body into one block and validates it once, so that
// the views walking it later can never leave it.
#include "soup/BinarySoup.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Diagnostics.h"
#include "soup/BinarySoupView.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

namespace {

constexpr int32_t kWrittenVersion = 1;
constexpr uint32_t kLongestName = 254;  // N = length + 1 is one byte
constexpr std::align_val_t kBodyAlignment{16};

uint8_t RecordTypeFor(int32_t tagType) {
    switch (tagType) {
        case kTagContainer: return kRecordContainer;
        case kTagRaw: return kRecordRaw;
        case kTagFloats: return kRecordFloats;
        case kTagInts: return kRecordInts;
        case kTagKUID: return kRecordKUID;
        case kTagText:
        case kTagText5: return kRecordText;
        default: return kRecordNone;  // untyped, or a type this format has no code for
    }
}

// What the walk does besides: nothing, for a body that is already copied.
struct NoCopy {
    void Step() {}
};

// Exact: no bytes may follow the last record of any body. One pass in file
// order with the ends of the open bodies on a stack, not a call per body: the
// load costs little more than the copy of the body before it. `copy` takes a
// step on every record. Inline, so that the copy's state stays in registers.
template <class Copy>
[[gnu::always_inline]] inline bool ValidateBodyAt(const uint8_t* start, uint32_t length, bool exact, Copy& copy) {
    // The body at depth d ends at ends[d]; the top-level body is depth 0.
    const uint8_t* ends[kMaxBinarySoupNesting + 1];
    int depth = 0;
    ends[0] = start + length;
    const uint8_t* p = start;
    // The end of the body walked, kept out of memory: the stack is read only
    // when a body ends.
    const uint8_t* end = ends[0];
    for (;;) {
        copy.Step();
        if (end - p > 5) {
            BinaryRecord record;
            if (!ReadBinaryRecord(p, end, record)) return false;
            if (record.type != kRecordContainer) {
                p += record.size;
                continue;
            }
            // A container's records are a body one deeper, ending where the record ends.
            if (depth == kMaxBinarySoupNesting) return false;
            end = p + record.size;
            ends[++depth] = end;
            p = record.payload;
            continue;
        }
        // Records never reach past their body: at most five bytes are left of it.
        KORVEX_ASSERT(p <= end && end - p <= 5);
        if (exact && p != end) return false;
        if (depth == 0) return true;
        // On after the container record whose body this was.
        p = end;
        end = ends[--depth];
    }
}

bool ValidateBodyAt(const uint8_t* start, uint32_t length, bool exact) {
    NoCopy none;
    return ValidateBodyAt(start, length, exact, none);
}

#if defined(__SSE2__)
// A body this large no longer fits the caches near the core.
constexpr uint32_t kStreamedBody = 1u << 20;

// The copy of a large body made while the walk reads the stream's bytes: a
// record's place is read from the record before it, so the walk is a chain
// of loads that leaves the core idle between them, and 32 bytes are copied
// in each wait. The stores bypass the caches, as they would only push out
// what the walk reads next.
class StreamedCopy {
public:
    StreamedCopy(uint8_t* to, const uint8_t* from, uint32_t length)
        : to_(to), from_(from), whole_(length & ~uint32_t(kStep - 1)), length_(length) {
        // Streaming stores write whole aligned 16-byte pieces.
        KORVEX_ASSERT(reinterpret_cast<uintptr_t>(to) % 16 == 0);
    }
    // The streamed stores are done before whoever touches the body next (its
    // reader, or the heap taking back a damaged one) does.
    ~StreamedCopy() { _mm_sfence(); }
    StreamedCopy(const StreamedCopy&) = delete;
    StreamedCopy& operator=(const StreamedCopy&) = delete;

    void Step() {
        if (copied_ < whole_) Copy32();
    }
    void Finish() {
        while (copied_ < whole_) Copy32();
        std::memcpy(to_ + whole_, from_ + whole_, length_ - whole_);
    }

private:
    static constexpr uint32_t kStep = 32;

    void Copy32() {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from_ + copied_));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from_ + copied_ + 16));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to_ + copied_), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to_ + copied_ + 16), b);
        copied_ += kStep;
    }

    uint8_t* to_;
    const uint8_t* from_;
    uint32_t whole_;  // the bytes copied 32 at a time
    uint32_t length_;
    uint32_t copied_ = 0;
};
#endif

// The body copied from a stream's own memory and validated (not exact): a
// small one is walked in its copy, which the copying left in the cache; a
// large one is walked where the stream holds it while it is copied. The
// stream's bytes do not change during a read, so the copy holds what was
// walked.
bool CopyAndValidate(uint8_t* to, const uint8_t* from, uint32_t length) {
#if defined(__SSE2__)
    if (length >= kStreamedBody) {
        StreamedCopy copy(to, from, length);
        if (!ValidateBodyAt(from, length, false, copy)) return false;
        copy.Finish();
        return true;
    }
#endif
    std::memcpy(to, from, length);
    return ValidateBodyAt(to, length, false);
}

}  // namespace

// ---- writer ----

void WriteBinarySoup(TStream& stream, const SoupPtr& soup) {
    stream.WriteInt32(kBinarySoupMagic);
    stream.WriteInt32(kWrittenVersion);
    stream.WriteInt32(0);
    const int32_t lengthField = stream.Tell();
    stream.WriteInt32(-1);
    if (ACSChunk* root = soup.GetRoot()) WriteBinarySoupBody(root, stream);
    stream.PatchBlockLength(lengthField);
}

void WriteBinarySoupBody(ACSChunk* container, TStream& stream) {
    const int32_t count = container->CountTags();
    for (int32_t i = 0; i < count; ++i) {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        if (container->GetTagAt(i, name, node)) WriteBinarySoupTag(node.Get(), name, stream);
    }
}

void WriteBinarySoupTag(ACSChunk* node, const Ryn::PString& name, TStream& stream) {
    const uint32_t nameLength = name.Length();
    if (nameLength > kLongestName) {
        // The format has one byte for the name's size: such a tag cannot be stored.
        LogPrintf("WriteBinarySoupTag> The tag \"%s\" (%u characters) is left out: a binary soup holds "
                  "names of at most %u characters.",
                  name.c_str(), nameLength, kLongestName);
        return;
    }
    const int32_t recordStart = stream.Tell();
    stream.WriteInt32(-1);
    if (name.IsEmpty()) {
        stream.WriteByte(0);
    } else {
        stream.WriteByte(int(nameLength + 1));
        stream.Write(name.c_str(), nameLength + 1);
    }
    const int32_t type = node->GetType();
    const uint8_t recordType = RecordTypeFor(type);
    stream.WriteByte(recordType);
    if (type == kTagContainer) {
        WriteBinarySoupBody(node, stream);
    } else if (type != kTagNone) {
        const uint8_t* data = node->GetData();
        const uint32_t size = node->GetDataSize();
        if (data && size) stream.Write(data, size);
    }
    stream.PatchBlockLength(recordStart);
}

// ---- reader ----

void TDBBinaryFile::AlignedFree::operator()(uint8_t* bytes) const { ::operator delete[](bytes, kBodyAlignment); }

void TDBBinaryFile::DropBody() {
    body_.reset();
    bodyLength_ = 0;
}

bool TDBBinaryFile::Read(TStream& stream) {
    DropBody();
    int32_t magic, reserved, length;
    stream.ReadInt32(magic, 0);
    stream.ReadInt32(version_, -1);
    stream.ReadInt32(reserved, 0);
    stream.ReadInt32(length, 0);
    if (magic != kBinarySoupMagic) return false;
    if (length == 0) return true;

    // The body is allocated only once the stream is known to hold it.
    const int64_t start = stream.Tell();
    if (length < 0 || int64_t(stream.GetSize()) < start + length) return false;
    auto* bytes = static_cast<uint8_t*>(::operator new[](size_t(length), kBodyAlignment, std::nothrow));
    if (!bytes) return false;
    body_.reset(bytes);
    bodyLength_ = length;

    if (const uint8_t* in = stream.ReadInPlace(uint32_t(length))) {
        if (!CopyAndValidate(bytes, in, uint32_t(length))) DropBody();  // a damaged body reads as a soup without tags
        return true;
    }
    const uint32_t got = stream.Read(bytes, uint32_t(length));
    if (got != uint32_t(length) || stream.Tell() != start + length || !ValidateBody(bytes, uint32_t(length))) {
        DropBody();  // a damaged body reads as a soup without tags
    }
    return true;
}

bool TDBBinaryFile::ValidateBody(const uint8_t* start, uint32_t length) {
    return ValidateBodyAt(start, length, false);
}

MPPtr<ACSChunk> TDBBinaryFile::GetRoot() {
    if (!body_ || (version_ != 0 && version_ != 1)) return NoTag::Get();
    return MakeMP<TDBBinarySoup>(MPPtr<TDBBinaryFile>(this), body_.get(), uint32_t(bodyLength_));
}

bool ReadBinarySoupStrict(SoupPtr& handle, TStream& stream) {
    MPPtr<TDBBinaryFile> file = MakeMP<TDBBinaryFile>();
    const int64_t start = stream.Tell();
    handle.Clear();
    if (!file->Read(stream)) return false;
    // Only the 16-byte header was read: the soup is empty.
    if (stream.Tell() == start + 16) return true;
    const int32_t version = file->GetVersion();
    if (!file->GetBody() || (version != 0 && version != 1)) return false;
    if (!ValidateBodyAt(file->GetBody(), uint32_t(file->GetBodyLength()), true)) return false;
    MPPtr<ACSChunk> root = file->GetRoot();
    if (!NoTag::Is(root.Get()) && root->GetType() != kTagNone) handle = SoupPtr::FromChunk(root);
    return true;
}

bool ReadBinarySoup(SoupPtr& handle, TStream& stream) {
    MPPtr<TDBBinaryFile> file = MakeMP<TDBBinaryFile>();
    const bool read = file->Read(stream);
    MPPtr<ACSChunk> root = file->GetRoot();
    if (read && !NoTag::Is(root.Get()) && root->GetType() != kTagNone) {
        handle = SoupPtr::FromChunk(root);
    } else {
        handle.Clear();
    }
    return read;
}
