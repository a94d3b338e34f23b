// The stream base (read-ahead cache, sticky error, primitive encoding) and
// its three backends: memory, file and a window onto another stream.
#include "soup/Stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include "core/Diagnostics.h"
#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "ryn/LittleEndian.h"
#include "soup/KUID.h"

namespace {

// Positions are int32 in every format; wider intermediate values are clamped.
int32_t ClampToInt32(int64_t v) {
    // Both bounds are tested in 64 bits, so the final cast cannot change the value: 3,000,000,000
    // comes out as 2,147,483,647.
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Texts up to this many bytes (with their NUL) are read without a heap block.
constexpr uint32_t kLocalStringBytes = 511;
// Interned texts of this length or more do not fit the count (length + 1).
constexpr uint32_t kInternedTooLong = TStream::kMaxStringCount;
// Plain texts of this length or more do not fit the count.
constexpr uint64_t kPlainTooLong = uint64_t(TStream::kMaxStringCount) + 1;
// Grow large buffers by at least this much, so bulk writes do not copy often.
constexpr uint32_t kLargeBuffer = 0x4000;
// Added on top of the bytes being written: a 100-byte write that needs room asks for 65,636 more.
constexpr uint32_t kGrowthStep = 0x10000;

}  // namespace

// ---- TStream: cache and primitives ----

struct TStream::StringBody {
    // `text` points into `local` or `heap`, so it is good only while the body lives; both string
    // readers build their result before the body goes out of scope.
    char local[kLocalStringBytes];
    std::unique_ptr<char[]> heap;
    std::string_view text;
};

TStream::~TStream() = default;

// Measured by seeking to the end and back, so the position is kept but the bytes read ahead are
// lost. For a window it is the window's length.
int32_t TStream::GetSize() {
    int32_t pos = Tell();
    Seek(0, kSeekEnd);
    int32_t size = Tell();
    MoveTo(pos);
    return size;
}

// The short path: a request the cache can fill whole never reaches the backend, and neither does
// one for zero bytes. The rest goes to ReadBytes.
uint32_t TStream::Read(void* dest, uint32_t n) {
    KORVEX_ASSERT(CacheIsSound());
    if (n > uint32_t(cachedCount_)) return ReadBytes(dest, n);
    if (n) std::memcpy(dest, cache_ + readIndex_, n);
    readIndex_ += int32_t(n);
    cachedCount_ -= int32_t(n);
    return n;
}

// Lends the backend's own bytes instead of copying them. With the backend at 100 and 30 bytes
// unread, a request for 50 gives the bytes from 70 and leaves the position at 120. On null neither
// cache nor position has changed, so the caller can still use Read.
const uint8_t* TStream::ReadInPlace(uint32_t n) {
    KORVEX_ASSERT(CacheIsSound());
    // The bytes read ahead are the backend's last ones before its position.
    const uint8_t* bytes = ReadRawInPlace(uint32_t(cachedCount_), n);
    // The backend now stands right behind the lent bytes, so what was read ahead no longer matches
    // its position.
    if (bytes) EmptyCache();
    return bytes;
}

const uint8_t* TStream::ReadRawInPlace(uint32_t, uint32_t) { return nullptr; }

// Hands out what the cache still holds, then gets the rest from the backend: with 10 bytes cached,
// a request for 25 takes those 10 and asks for 15 more. A result below `n` means the backend came
// up short.
uint32_t TStream::ReadBytes(void* dest, uint32_t n) {
    KORVEX_ASSERT(CacheIsSound());
    auto* out = static_cast<uint8_t*>(dest);
    uint32_t handed = std::min(n, uint32_t(cachedCount_));
    if (handed) {
        std::memcpy(out, cache_ + readIndex_, handed);
        readIndex_ += int32_t(handed);
        cachedCount_ -= int32_t(handed);
    }
    uint32_t rest = n - handed;
    if (rest == 0) return handed;
    // A large rest goes straight into the caller's memory, sparing a second copy. The cache is
    // emptied afterwards because its look-behind bytes no longer end at the backend's position.
    if (rest >= uint32_t(kDirectRead)) {
        uint32_t got = std::min(ReadRaw(out + handed, rest), rest);
        EmptyCache();
        return handed + got;
    }
    return handed + Refill(out + handed, rest);
}

// Fills the cache behind a few kept bytes that were already read, so that MoveTo can step back a
// little without a backend seek. If 100 bytes arrive and 30 are wanted, `readIndex_` ends 30 past
// the kept bytes and 70 stay unread.
uint32_t TStream::Refill(uint8_t* dest, uint32_t n) {
    KORVEX_ASSERT(cachedCount_ == 0 && CacheIsSound());
    // cache_[0, readIndex_) holds the bytes just before the logical position.
    int32_t keep = std::min(kLookBehind, readIndex_);
    // The kept bytes may overlap their new place, hence memmove.
    std::memmove(cache_, cache_ + readIndex_ - keep, size_t(keep));
    uint32_t room = uint32_t(kCacheSize - keep);
    uint32_t got = std::min(ReadRaw(cache_ + keep, room), room);
    uint32_t give = std::min(n, got);
    if (give) std::memcpy(dest, cache_ + keep, give);
    readIndex_ = keep + int32_t(give);
    cachedCount_ = int32_t(got - give);
    KORVEX_ASSERT(CacheIsSound());
    return give;
}

// The backend stands ahead of the logical position by the unread bytes; at 512 with 500 unread,
// the next write belongs at 12. The Seek must come before EmptyCache, since it needs the unread
// count to find that place.
void TStream::DropReadAhead() {
    if (cachedCount_ > 0) Seek(0, kSeekCurrent);
    // The look-behind goes as well: it would no longer end at the backend position.
    EmptyCache();
}

uint32_t TStream::Write(const void* data, uint32_t n) {
    DropReadAhead();
    return WriteRaw(data, n);
}

// Bytes read before a short end are consumed all the same; the position does not go back.
bool TStream::ReadExact(void* dest, uint32_t n) { return Read(dest, n) == n; }

void TStream::ReadInt32(int32_t& out, int32_t def) {
    uint32_t v;
    ReadUInt32(v, uint32_t(def));
    out = int32_t(v);
}

void TStream::WriteInt32(int32_t v) { WriteUInt32(uint32_t(v)); }

// A short read gives the default and sets the error, so a caller can read many fields and check
// once at the end. The signed and float readers rely on this.
void TStream::ReadUInt32(uint32_t& out, uint32_t def) {
    uint8_t bytes[4];
    if (!ReadExact(bytes, 4)) {
        out = def;
        SetError(kStreamErrorShortRead);
        return;
    }
    out = Ryn::LoadLE32(bytes);
}

void TStream::WriteUInt32(uint32_t v) {
    uint8_t bytes[4];
    Ryn::StoreLE32(v, bytes);
    Write(bytes, 4);
}

// The bit pattern is carried over, not the number converted: 1.0f travels as 0x3F800000.
void TStream::ReadFloat(float& out, float def) {
    uint32_t bits;
    ReadUInt32(bits, std::bit_cast<uint32_t>(def));
    out = std::bit_cast<float>(bits);
}

void TStream::WriteFloat(float v) { WriteUInt32(std::bit_cast<uint32_t>(v)); }

void TStream::ReadBool(bool& out, bool def) {
    uint8_t byte;
    if (!ReadExact(&byte, 1)) {
        out = def;
        SetError(kStreamErrorShortRead);
        return;
    }
    out = byte != 0;
}

void TStream::WriteBool(bool b) { WriteByte(b ? 1 : 0); }

// Only the low eight bits are written: 0x1FF and -1 both give 0xFF.
void TStream::WriteByte(int v) {
    uint8_t byte = uint8_t(v & 0xFF);
    Write(&byte, 1);
}

void TStream::ReadInt64(int64_t& out, int64_t def) {
    uint8_t bytes[8];
    if (!ReadExact(bytes, 8)) {
        out = def;
        SetError(kStreamErrorShortRead);
        return;
    }
    out = int64_t(Ryn::LoadLE64(bytes));
}

void TStream::WriteInt64(int64_t v) {
    uint8_t bytes[8];
    Ryn::StoreLE64(uint64_t(v), bytes);
    Write(bytes, 8);
}

// No count is stored, so the caller must know `n`. Once the stream runs out, the remaining
// elements become 0 and the error is set.
void TStream::ReadInt32Array(int32_t* dest, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) ReadInt32(dest[i], 0);
}

void TStream::WriteInt32Array(const int32_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) WriteInt32(src[i]);
}

// Reads and discards instead of seeking. It stops at the first short read, so a huge count from a
// damaged stream ends with the data.
void TStream::Skip(uint32_t n) {
    uint8_t scratch[kCacheSize];
    while (n > 0) {
        uint32_t chunk = std::min(n, uint32_t(kCacheSize));
        uint32_t got = Read(scratch, chunk);
        n -= got;
        if (got < chunk) return;
    }
}

void TStream::ReadStringBody(StringBody& body) {
    uint32_t count;
    ReadUInt32(count, 0);
    // Also taken when the count itself could not be read, as its default is 0; the text is then
    // empty and the error already set.
    if (count == 0) return;
    if (count > kMaxStringCount) {
        // Nothing is allocated for an oversized count, but its bytes are passed over so that the
        // next field is read from its proper place.
        Skip(count);
        SetError(kStreamErrorOverflow);
        return;
    }
    char* buffer = body.local;
    // A count of 511 still fits the local array; 512 goes to the heap.
    if (count > kLocalStringBytes) {
        body.heap.reset(new char[count]);
        buffer = body.heap.get();
    }
    uint32_t got = Read(buffer, count);
    KORVEX_ASSERT(got <= count);
    // What did arrive is kept as the text, with the error telling that it is incomplete.
    if (got < count) SetError(kStreamErrorShortRead);
    // The text ends at the first NUL, so counts with or without one read alike.
    const void* nul = std::memchr(buffer, 0, got);
    size_t length = nul ? size_t(static_cast<const char*>(nul) - buffer) : got;
    body.text = std::string_view(buffer, length);
}

void TStream::ReadString(Ryn::PString& out) {
    StringBody body;
    ReadStringBody(body);
    out = Ryn::PString(body.text);
}

void TStream::WriteString(const Ryn::PString& s) {
    uint32_t length = s.Length();
    // The count includes the NUL, so a longer text would need a count that ReadStringBody rejects.
    if (length >= kInternedTooLong) {
        LogPrintf("TStream::WriteString> text of %u bytes is too long for its length field; "
                  "written as the empty string: \"%.40s...\"",
                  length, s.c_str());
        length = 0;
    }
    if (length == 0) {
        WriteUInt32(0);
        return;
    }
    WriteUInt32(length + 1);
    Write(s.c_str(), length + 1);  // the text and its NUL
}

void TStream::ReadAnsiString(Ryn::String& out) {
    StringBody body;
    ReadStringBody(body);
    out = Ryn::String(body.text);
}

// Unlike WriteString, this stores no NUL: "hello" is written with count 5 here and with count 6
// there, and the shared reader takes both. The length is checked in 64 bits before it is narrowed
// to the count.
void TStream::WriteAnsiString(const Ryn::String& s) {
    uint64_t length = s.Size();
    if (length >= kPlainTooLong) {
        LogPrintf("TStream::WriteAnsiString> text of %llu bytes is too long for its length field; "
                  "written as the empty string: \"%.40s...\"",
                  static_cast<unsigned long long>(length), s.c_str());
        length = 0;
    }
    WriteUInt32(uint32_t(length));
    if (length) Write(s.c_str(), uint32_t(length));
}

void TStream::ReadKUID(KUID& out) { out.Read(*this); }

void TStream::WriteKUID(const KUID& k) { k.Write(*this); }

// Moves within the cache when it can. With `readIndex_` 40 and 60 bytes unread at position 1000,
// targets from 960 to 1060 only shift the two counters; 950 needs a real seek. The backend stays
// where it was in the first case, which is why Write calls DropReadAhead.
void TStream::MoveTo(int32_t pos) {
    int64_t delta = int64_t(pos) - Tell();
    if (readIndex_ + delta >= 0 && delta <= cachedCount_) {
        readIndex_ += int32_t(delta);
        cachedCount_ -= int32_t(delta);
        KORVEX_ASSERT(CacheIsSound());
        return;
    }
    Seek(pos, kSeekStart);
    EmptyCache();
}

void TStream::Rewind() { MoveTo(0); }

// Overwrites four bytes at `pos` and returns to where the stream stood, so the place must have
// been reserved earlier.
void TStream::WriteInt32At(int32_t pos, int32_t v) {
    int32_t back = Tell();
    MoveTo(pos);
    WriteInt32(v);
    MoveTo(back);
}

// `blockStart` is the place of the block's four-byte length field, which the length leaves out: a
// field at 100 and an end at 160 give 56. Call it with the stream at the block's end; writing
// continues from there.
void TStream::PatchBlockLength(int32_t blockStart) {
    int32_t end = Tell();
    MoveTo(blockStart);
    // Wraps like the int32 field it fills; hostile starts must not overflow.
    WriteInt32(int32_t(uint32_t(int64_t(end) - blockStart - 4)));
    MoveTo(end);
}

// Returns the position of the marker itself, not the one behind it.
int32_t TStream::WriteEndMarker() {
    int32_t pos = Tell();
    WriteUInt32(BlockEndMarker);
    return pos;
}

// ---- TBuffer ----

TBuffer::TBuffer(Ryn::DynamicBuffer* buffer, bool owned) : buffer_(buffer), owned_(owned) {}

TBuffer::~TBuffer() {
    if (owned_) Ryn::Alloc::Delete(buffer_);
}

void TBuffer::Truncate() {
    buffer_->Clean();
    // Bytes read ahead came from the old content and must not be handed out after it is gone.
    EmptyCache();
}

int32_t TBuffer::Tell() const { return ClampToInt32(int64_t(buffer_->Position()) - CachedCount()); }

uint32_t TBuffer::WriteRaw(const void* data, uint32_t n) {
    try {
        uint32_t limit = buffer_->SizeLimit();
        // Only buffers already above 16 KB take the larger step: at position and limit 20,000,
        // writing 100 bytes adds 65,636. Smaller ones go directly to the buffer's own Write.
        if (uint64_t(buffer_->Position()) + n > limit && limit > kLargeBuffer) {
            uint64_t growth = uint64_t(n) + kGrowthStep;
            // Thrown to reach the handlers below, so a size beyond 32 bits ends like a failed
            // allocation: overflow error, nothing reported as written.
            if (growth > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
            buffer_->AddLength(uint32_t(growth));
        }
        return buffer_->Write(data, n);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    SetError(kStreamErrorOverflow);
    return 0;
}

uint32_t TBuffer::ReadRaw(void* dest, uint32_t n) { return buffer_->Read(dest, n); }

const uint8_t* TBuffer::ReadRawInPlace(uint32_t behind, uint32_t n) {
    const uint32_t position = buffer_->Position();
    if (behind > position) return nullptr;
    const uint32_t at = position - behind;
    // The first test keeps the unsigned subtraction from wrapping when the position lies past the
    // data. The bytes are lent whole or not at all: with 100 bytes of data, 20 from 90 gives null.
    if (at > buffer_->DataLength() || buffer_->DataLength() - at < n) return nullptr;
    buffer_->SetPosition(at + n);
    return buffer_->Data() + at;
}

void TBuffer::Seek(int32_t offset, int origin) {
    int64_t target = offset;
    if (origin == kSeekCurrent) target = int64_t(buffer_->Position()) - CachedCount() + offset;
    // The offset counts back from the end here: 10 with 100 bytes of data gives 90. TSubFile adds
    // its offset instead.
    if (origin == kSeekEnd) target = int64_t(buffer_->DataLength()) - offset;
    // An unsigned comparison: a target before the start ends at the size limit.
    uint32_t limit = buffer_->SizeLimit();
    buffer_->SetPosition(target < 0 || target > limit ? limit : uint32_t(target));
    EmptyCache();
}

bool TBuffer::Eof() { return int64_t(buffer_->Position()) - CachedCount() >= buffer_->DataLength(); }

// ---- TFile ----

TFile::TFile(Ryn::File* file, bool owned) : file_(file), owned_(owned) {}

TFile::~TFile() { Close(); }

// An owned file is deleted. A borrowed one is moved back over the unread bytes, so its owner goes
// on at the logical position; this must happen before EmptyCache clears the count.
void TFile::ReleaseFile() {
    if (!file_) return;
    if (owned_) {
        Ryn::Alloc::Delete(file_);
    } else if (CachedCount() > 0) {
        file_->Seek(-int64_t(CachedCount()), kSeekCurrent);
    }
    file_ = nullptr;
    owned_ = false;
    direction_ = Direction::None;
    EmptyCache();
}

// Returns 1 if a file was held, 0 if not. The error is cleared too, so read it before closing.
int TFile::Close() {
    if (!file_) return 0;
    ReleaseFile();
    ClearError();
    return 1;
}

void TFile::Truncate() {
    if (!IsOpen()) return;
    // Copied before the file is closed, for the reopening below. The same file object is reused,
    // so ownership does not change; IsOpen tells whether reopening worked.
    std::string path = file_->GetPath();
    file_->Close();
    ClearError();
    EmptyCache();
    direction_ = Direction::None;
    file_->Open(path.c_str(), kModeWrite, 0);
}

int32_t TFile::Tell() const {
    if (!file_) return 0;
    return ClampToInt32(file_->Tell() - CachedCount());
}

bool TFile::IsOpen() const { return file_ && file_->IsOpen(); }

// A change between reading and writing is separated by a seek of zero bytes, as C's stdio requires
// of a stream used both ways. After a real Seek the direction is None and no extra one is needed.
void TFile::TurnTo(Direction direction) {
    if (direction_ != Direction::None && direction_ != direction) file_->Seek(0, kSeekCurrent);
    direction_ = direction;
}

uint32_t TFile::WriteRaw(const void* data, uint32_t n) {
    if (!file_) {
        SetError(kStreamErrorFile);
        return 0;
    }
    TurnTo(Direction::Writing);
    uint32_t written = file_->Write(data, n);
    if (written < n) SetError(kStreamErrorFile);
    return written;
}

uint32_t TFile::ReadRaw(void* dest, uint32_t n) {
    if (!file_) {
        SetError(kStreamErrorFile);
        return 0;
    }
    TurnTo(Direction::Reading);
    uint32_t got = file_->Read(dest, n);
    if (got < n) SetError(kStreamErrorFile);
    return got;
}

void TFile::Seek(int32_t offset, int origin) {
    if (!file_) {
        SetError(kStreamErrorFile);
        return;
    }
    if (origin == kSeekCurrent) {
        // The file is ahead by the unread bytes: with 500 of them, an offset of 0 moves it back
        // 500. The other origins do not depend on the cache.
        file_->Seek(int64_t(offset) - CachedCount(), kSeekCurrent);
    } else {
        file_->Seek(offset, origin);
    }
    direction_ = Direction::None;
    EmptyCache();
}

bool TFile::Eof() {
    if (!file_) return true;
    // Unread cached bytes settle the question even if the file itself has reached its end.
    if (CachedCount() > 0) return false;
    TurnTo(Direction::Reading);
    return file_->Eof();
}

// Each opening gets a fresh file object owned by the stream. After a failure that object is still
// held but not open, and the next Close or Open deletes it.
bool TFile::Open(const char* path, int mode) {
    Close();
    file_ = Ryn::Alloc::New<Ryn::File>();
    owned_ = true;
    EmptyCache();
    file_->Open(path, mode, 0);
    return IsOpen();
}

bool TFile::OpenIn(const char* folder, const char* name, int mode) {
    Close();
    file_ = Ryn::Alloc::New<Ryn::File>();
    owned_ = true;
    EmptyCache();
    file_->Open(folder, name, mode, 0);
    return IsOpen();
}

// A new object is returned unopened and belongs to the stream, so the caller may open it but must
// not delete it.
Ryn::File* TFile::EnsureFile() {
    if (file_) return file_;
    file_ = Ryn::Alloc::New<Ryn::File>();
    owned_ = true;
    direction_ = Direction::None;
    EmptyCache();
    return file_;
}

// Do not pass the owned file already held, since releasing it deletes it. Unlike Close, this keeps
// the stream's error.
void TFile::Attach(Ryn::File* file, bool owned) {
    ReleaseFile();  // an owned file held before would otherwise leak
    file_ = file;
    owned_ = owned;
}

// ---- TSubFile ----

TSubFile::TSubFile(TStream* inner, int32_t start, int32_t end)
    : inner_(inner), start_(start), end_(std::max(start, end)), current_(inner->Tell()) {}

// Positions count from the window's start: start 200, `current_` 260 and 10 unread bytes give 50.
int32_t TSubFile::Tell() const { return ClampToInt32(int64_t(current_) - start_ - CachedCount()); }

uint32_t TSubFile::WriteRaw(const void* data, uint32_t n) {
    uint32_t written = inner_->Write(data, n);
    current_ = ClampToInt32(int64_t(current_) + written);
    return written;
}

uint32_t TSubFile::ReadRaw(void* dest, uint32_t n) {
    // Nothing outside the window is delivered, whatever the inner position.
    if (current_ < start_ || current_ >= end_) return 0;
    // With the window ending at 300 and `current_` at 290, a request for 64 is cut to 10.
    n = std::min(n, uint32_t(int64_t(end_) - current_));
    uint32_t got = inner_->Read(dest, n);
    // A read never hands more than it was asked for, so the window is not left.
    KORVEX_ASSERT(got <= n);
    current_ += int32_t(got);
    return got;
}

// In a window from 200 to 300, an offset of 20 from the start leads to 220, one of 500 stops at
// 300, and -10 from the end gives 290.
void TSubFile::Seek(int32_t offset, int origin) {
    int64_t base = start_;
    if (origin == kSeekCurrent) base = int64_t(current_) - CachedCount();
    if (origin == kSeekEnd) base = end_;
    int64_t target = base + offset;
    EmptyCache();
    // Relies on `current_` matching the inner stream's position, as ReadRaw does; moving the inner
    // stream elsewhere while the window is in use breaks both.
    if (target == current_) return;
    current_ = int32_t(std::clamp<int64_t>(target, start_, end_));
    inner_->MoveTo(current_);
}

// Outside the window nothing more can be read, before it as well as after it.
bool TSubFile::Eof() { return CachedCount() == 0 && (current_ >= end_ || current_ < start_); }
