// The text soup format: the writer, byte for byte, and the reader, which
// decides the type of every value from its spelling. The reader scans the
// stream's bytes where they lie in memory, or a window of them read in
// blocks, and adds each tag to its container as it is read, so a file of N
// tags is read in one pass.
#include "soup/TextSoup.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/TextEncoding.h"
#include "os/Assert.h"
#include "soup/Converters.h"
#include "soup/KUID.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr int64_t kValueColumn = 40;
constexpr size_t kSanitisedNameBytes = 1024;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// ---- Writer ----

// Gathers the text and hands it to the stream in large writes.
class TextSink {
public:
    explicit TextSink(TStream& stream) : stream_(stream) {}
    ~TextSink() { Flush(); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    void Append(std::string_view text) { text_.append(text); }
    void Append(char c) { text_.push_back(c); }
    void Spaces(int64_t n) {
        if (n > 0) text_.append(size_t(n), ' ');
    }
    void Indent(int depth) { Spaces(2 * int64_t(depth)); }
    void EndLine() {
        text_.append(kLineEnd);
        if (text_.size() >= kFlushBytes) Flush();
    }
    // Appended text to be edited in place.
    char* Grow(size_t n) {
        text_.resize(text_.size() + n);
        return text_.data() + text_.size() - n;
    }

    void Flush() {
        const char* p = text_.data();
        size_t left = text_.size();
        while (left > 0) {
            const uint32_t n = uint32_t(std::min<size_t>(left, kFlushBytes));
            stream_.Write(p, n);
            p += n;
            left -= n;
        }
        text_.clear();
    }

private:
    static constexpr size_t kFlushBytes = 1 << 16;
    TStream& stream_;
    std::string text_;
};

// Blanks, control and high bytes become '_', letters are lowered.
void SanitiseName(std::string_view name, char* out) {
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        out[i] = (c <= 0x20 || c >= 0x80) ? '_' : LowerAscii(char(c));
    }
}

void AppendSanitisedName(TextSink& sink, std::string_view name) {
    name = name.substr(0, kSanitisedNameBytes);
    SanitiseName(name, sink.Grow(name.size()));
}

void AppendValue(TextSink& sink, std::string_view text, bool forceQuotes) {
    if (text.empty()) return;
    const bool quoted = forceQuotes || text.find_first_of(" \t\r\n") != std::string_view::npos;
    if (quoted) sink.Append('"');
    char* out = sink.Grow(text.size());
    std::memcpy(out, text.data(), text.size());
    std::replace(out, out + text.size(), '"', '\'');  // there is no escape for it
    if (quoted) sink.Append('"');
}

// The bytes of a text core up to its NUL, never past its size.
std::string_view TextOf(const ACSRawDataCore& core) {
    const char* text = reinterpret_cast<const char*>(core.Data());
    if (!text) return {};
    const void* nul = std::memchr(text, 0, core.Size());
    return {text, nul ? size_t(static_cast<const char*>(nul) - text) : core.Size()};
}

void WriteBody(TextSink& sink, ACSChunk* container, int depth);

void WriteTag(TextSink& sink, ACSChunk* node, const Ryn::PString& name, int depth) {
    const int32_t type = node ? node->GetType() : kTagNone;
    sink.Indent(depth);
    AppendSanitisedName(sink, name.View());
    if (type == kTagContainer) {
        sink.EndLine();
        sink.Indent(depth);
        sink.Append('{');
        sink.EndLine();
        WriteBody(sink, node, depth + 1);
        sink.Indent(depth);
        sink.Append('}');
        return;
    }
    // The padding counts the name as given, before sanitising.
    sink.Spaces(std::max<int64_t>(1, kValueColumn - 2 * int64_t(depth) - int64_t(name.Length())));
    const MPPtr<ACSRawDataCore> text = ACSConverter::Convert(type, ACSChunk::GetRawData(node), kTagText);
    if (!text) return;
    AppendValue(sink, TextOf(*text), type != kTagFloats && type != kTagInts && type != kTagKUID);
}

void WriteBody(TextSink& sink, ACSChunk* container, int depth) {
    if (!container) return;
    const int32_t count = container->CountTags();
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < count; ++i) {
        if (!container->GetTagAt(i, name, node)) continue;
        if (i != 0 && node && node->GetType() == kTagContainer) {
            sink.Indent(depth);
            sink.EndLine();
        }
        WriteTag(sink, node.Get(), name, depth);
        sink.EndLine();
    }
}

// ---- Reader: byte classes ----

// The sets the scans of names, blanks and texts stop at are spelt out where
// they scan; these are the classes the number rules look up byte by byte.
enum ByteClass : uint8_t {
    kListByte = 1,    // what a number list is spelt with
    kNumberByte = 2,  // digit or '.'
    kEndsLine = 4,    // line break, end
    kStartsText = 8,  // a value's first byte that can only begin a text
};

struct ByteClasses {
    uint8_t of[256] = {};
    constexpr void Set(char c, uint8_t bits) { of[static_cast<unsigned char>(c)] = bits; }
    constexpr ByteClasses() {
        Set(' ', kListByte);
        Set('\t', kListByte);
        Set('\r', kEndsLine);
        Set('\n', kEndsLine);
        Set(',', kListByte);
        Set('-', kListByte);
        Set('.', kListByte | kNumberByte);
        for (char c = '0'; c <= '9'; ++c) Set(c, kListByte | kNumberByte);
        // A NUL ends the input for the reader, as the end itself does.
        Set('\0', kEndsLine);
        for (int c = 0; c < 256; ++c) {
            if (of[c] == 0 && c != '{' && c != '}') of[c] = kStartsText;
        }
    }
};

constexpr ByteClasses kClasses;

uint8_t ClassOf(unsigned char c) { return kClasses.of[c]; }

// ---- Reader: scanning sixteen bytes at a time ----

// Bit i is set when byte i of the sixteen at p is one of Bytes. The caller
// makes sure the sixteen bytes are readable.
template <unsigned char... Bytes>
uint32_t MatchMask(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i any = _mm_setzero_si128();
    ((any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(char(Bytes))))), ...);
    return uint32_t(_mm_movemask_epi8(any));
#else
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) mask |= uint32_t(((p[i] == Bytes) || ...)) << i;
    return mask;
#endif
}

// The same over the forty-eight bytes at p, which must be readable.
template <unsigned char... Bytes>
uint64_t MatchMask48(const unsigned char* p) {
    return uint64_t(MatchMask<Bytes...>(p)) | uint64_t(MatchMask<Bytes...>(p + 16)) << 16 |
           uint64_t(MatchMask<Bytes...>(p + 32)) << 32;
}

// The last few bytes of input, followed by zeros, so that they can be
// looked at sixteen at once; `valid` has a bit for each byte of input.
struct Chunk {
    unsigned char bytes[16];
    uint32_t valid;
};

// The sixteen bytes at p when at least that many lie before end, else the
// ones there copied into `part`.
inline const unsigned char* Sixteen(const unsigned char* p, const unsigned char* end, Chunk& part) {
    const size_t left = size_t(end - p);
    if (left >= 16) {
        part.valid = 0xFFFFu;
        return p;
    }
    std::memset(part.bytes, 0, sizeof part.bytes);
    std::memcpy(part.bytes, p, left);
    part.valid = (1u << left) - 1;
    return part.bytes;
}

// The first byte in [p, end) that is one of Bytes, or end.
template <unsigned char... Bytes>
const unsigned char* FindFirstOf(const unsigned char* p, const unsigned char* end) {
    for (; end - p >= 16; p += 16) {
        if (const uint32_t mask = MatchMask<Bytes...>(p)) return p + __builtin_ctz(mask);
    }
    if (p == end) return end;
    Chunk part;
    const uint32_t mask = MatchMask<Bytes...>(Sixteen(p, end, part)) & part.valid;
    return mask ? p + __builtin_ctz(mask) : end;
}

// The first byte in [p, end) that is none of Bytes, or end.
template <unsigned char... Bytes>
const unsigned char* FindFirstNotOf(const unsigned char* p, const unsigned char* end) {
    for (; end - p >= 16; p += 16) {
        if (const uint32_t mask = ~MatchMask<Bytes...>(p) & 0xFFFFu) return p + __builtin_ctz(mask);
    }
    if (p == end) return end;
    Chunk part;
    const uint32_t mask = ~MatchMask<Bytes...>(Sixteen(p, end, part)) & part.valid;
    return mask ? p + __builtin_ctz(mask) : end;
}

// Bits of the sixteen bytes at p: digits and '.', and '.' alone.
inline void NumberMasks(const unsigned char* p, uint32_t& number, uint32_t& dots) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i dot = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
    const __m128i digits =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    number = uint32_t(_mm_movemask_epi8(_mm_or_si128(digits, dot)));
    dots = uint32_t(_mm_movemask_epi8(dot));
#else
    number = dots = 0;
    for (int i = 0; i < 16; ++i) {
        number |= uint32_t((p[i] >= '0' && p[i] <= '9') || p[i] == '.') << i;
        dots |= uint32_t(p[i] == '.') << i;
    }
#endif
}

// The first byte in [p, end) that is neither a digit nor '.', or end, and
// whether a '.' came before it.
const unsigned char* SkipNumberBytes(const unsigned char* p, const unsigned char* end, bool& point) {
    for (;; p += 16) {
        Chunk part;
        if (p == end) return end;
        const unsigned char* bytes = Sixteen(p, end, part);
        uint32_t number, dots;
        NumberMasks(bytes, number, dots);
        const uint32_t others = ~number & part.valid;
        if (others == 0) {
            point |= (dots & part.valid) != 0;
            if (part.valid != 0xFFFFu) return end;
            continue;
        }
        point |= (dots & ((others & -others) - 1)) != 0;
        return p + __builtin_ctz(others);
    }
}

// n bytes from `from` to `to`, "A".."Z" lowered; writes and reads up to 15
// bytes more, which both sides must have room for.
void CopyLowered(char* to, const unsigned char* from, size_t n) {
#if defined(__SSE2__)
    const __m128i beforeA = _mm_set1_epi8('A' - 1);
    const __m128i afterZ = _mm_set1_epi8('Z' + 1);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    for (size_t i = 0; i < n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        // Signed compares: bytes from 0x80 up are negative and so never letters.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, beforeA), _mm_cmplt_epi8(v, afterZ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_or_si128(v, _mm_and_si128(upper, caseBit)));
    }
#else
    for (size_t i = 0; i < n; ++i) to[i] = LowerAscii(char(from[i]));
#endif
}

// The same, reading nothing at or after `limit`; `to` has room for 15 more.
void CopyLoweredWithin(char* to, const unsigned char* from, size_t n, const unsigned char* limit) {
    const size_t whole = size_t(limit - from) >= n + 15 ? n : n & ~size_t(15);
    CopyLowered(to, from, whole);
    for (size_t i = whole; i < n; ++i) to[i] = LowerAscii(char(from[i]));
}

// ---- Reader: the window onto the stream ----

// The stream's bytes from the reader's start. A stream whose bytes all lie
// in memory is read where they lie; any other is read in small blocks, and
// bytes before the position, or before the mark while one is set, are
// dropped when it refills. Every scan is bounded by the end of the bytes
// held, never past it.
class TextWindow {
public:
    explicit TextWindow(TStream& stream) : stream_(stream), origin_(stream.Tell()) {
        if (const uint8_t* bytes = WholeInput(stream, length_)) {
            bytes_ = bytes;
            exhausted_ = true;
            return;
        }
        length_ = 0;
        owned_.reset(new unsigned char[kRead]);
        capacity_ = kRead;
        bytes_ = owned_.get();
    }

    // Leaves the stream at the reader's position; a read that met the end of
    // input is recorded as the stream's short-read error.
    void Finish() {
        stream_.MoveTo(int32_t(std::min<int64_t>(int64_t(origin_) + int64_t(Offset()), INT32_MAX)));
        if (metEnd_) stream_.SetError(kStreamErrorShortRead);
    }

    // Runs `scan` from the position over the bytes held, up to their end.
    // It returns where it stopped, at their end at the latest; while it
    // stops there, the window refills and the scan goes on. The result is
    // the byte it stopped at, 0 at the end of input or at a NUL byte.
    template <class Scan>
    unsigned char Run(Scan&& scan) {
        for (;;) {
            const unsigned char* p = scan(bytes_ + pos_, bytes_ + length_);
            pos_ = size_t(p - bytes_);
            KORVEX_ASSERT(pos_ <= length_);
            if (pos_ < length_) return *p;
            if (!Fill()) {
                metEnd_ = true;
                return 0;
            }
        }
    }

    unsigned char Peek() {
        return Run([](const unsigned char* p, const unsigned char*) { return p; });
    }
    // The position's bytes when at least n of them, and sixteen more, are
    // held, else null; nothing is consumed. Sixteen-byte loads may then
    // start anywhere among the n.
    const unsigned char* Ahead(size_t n) const {
        KORVEX_ASSERT(pos_ <= length_);
        return length_ - pos_ >= n + kLoad ? bytes_ + pos_ : nullptr;
    }
    // Only over bytes Ahead has shown.
    void Skip(size_t n) {
        KORVEX_ASSERT(n <= length_ - pos_);
        pos_ += n;
    }
    // Only over a byte Peek has shown.
    void Advance() {
        KORVEX_ASSERT(pos_ < length_);
        ++pos_;
    }

    // Absolute offsets from the reader's start.
    size_t Offset() const { return base_ + pos_; }
    // Back or on to an offset that is held (at or after the mark).
    void MoveTo(size_t offset) {
        KORVEX_ASSERT(Holds(offset));
        pos_ = offset - base_;
    }
    void SetMark(size_t offset) { mark_ = offset; }
    void ClearMark() { mark_ = kNoMark; }
    // The held bytes [from, to): valid until the window refills.
    const char* At(size_t offset) const {
        KORVEX_ASSERT(Holds(offset));
        return reinterpret_cast<const char*>(bytes_ + (offset - base_));
    }

    // Consumes the bytes when the input goes on with them.
    bool SkipPrefix(std::string_view bytes) {
        while (length_ - pos_ < bytes.size()) {
            if (!Fill()) break;
        }
        if (length_ - pos_ < bytes.size() || std::memcmp(bytes_ + pos_, bytes.data(), bytes.size()) != 0)
            return false;
        pos_ += bytes.size();
        return true;
    }

private:
    // Small reads: the window stays in the first-level cache beside the
    // nodes being written, so refilling it evicts nothing (larger reads
    // made a third of the parse's write misses).
    static constexpr size_t kRead = 1 << 12;
    static constexpr size_t kLoad = 16;
    static constexpr size_t kNoMark = SIZE_MAX;

    // The rest of a memory stream's bytes, where they lie (the stream moved
    // past them); null for any other stream.
    static const uint8_t* WholeInput(TStream& stream, size_t& length) {
        auto* memory = dynamic_cast<TBuffer*>(&stream);
        if (!memory) return nullptr;
        const int64_t left = int64_t(memory->GetBuffer()->DataLength()) - int64_t(stream.Tell());
        if (left <= 0 || left > INT32_MAX) return nullptr;
        length = size_t(left);
        return stream.ReadInPlace(uint32_t(left));
    }

    // The offset lies among the bytes held, or just after them.
    bool Holds(size_t offset) const { return offset >= base_ && offset - base_ <= length_; }

    bool Fill() {
        if (exhausted_) return false;
        KORVEX_ASSERT(mark_ == kNoMark || Holds(mark_));
        unsigned char* data = owned_.get();
        size_t keep = pos_;
        if (mark_ != kNoMark) keep = std::min(keep, mark_ - base_);
        if (keep > 0) {
            std::memmove(data, data + keep, length_ - keep);
            length_ -= keep;
            pos_ -= keep;
            base_ += keep;
        }
        // A marked span longer than a read grows the window: it holds bytes
        // that were read, never more than the input has.
        if (capacity_ - length_ < kRead) {
            const size_t grown = std::max(capacity_ * 2, length_ + kRead);
            std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
            std::memcpy(bigger.get(), data, length_);
            owned_ = std::move(bigger);
            capacity_ = grown;
            data = owned_.get();
            bytes_ = data;
        }
        const auto room = uint32_t(std::min<size_t>(capacity_ - length_, INT32_MAX));
        const uint32_t got = std::min(stream_.Read(data + length_, room), room);
        length_ += got;
        if (got == 0) exhausted_ = true;
        return got != 0;
    }

    TStream& stream_;
    int32_t origin_;
    std::unique_ptr<unsigned char[]> owned_;  // the blocks read, for a stream not in memory
    const unsigned char* bytes_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;  // bytes held
    size_t pos_ = 0;
    size_t base_ = 0;  // offset of bytes_[0]
    size_t mark_ = kNoMark;
    bool exhausted_ = false;
    bool metEnd_ = false;
};

// ---- Reader: numbers ----

constexpr size_t kNumberTextBytes = 31;  // a 32-byte buffer less its NUL

bool IsScanBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char* SkipScanBlanks(const char* p, const char* end) {
    while (p < end && IsScanBlank(*p)) ++p;
    return p;
}

// "%d": 0 for text without a number; out of range clamps.
int32_t ParseInt(const char* p, const char* end) {
    p = SkipScanBlanks(p, end);
    int32_t value = 0;
    const auto [stop, ec] = std::from_chars(p, end, value);
    if (ec == std::errc::result_out_of_range) return (p < end && *p == '-') ? INT32_MIN : INT32_MAX;
    if (ec != std::errc()) return 0;
    return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the digits before the point hold more than zeros.
bool HasWholePart(const char* p, const char* end) {
    if (p < end && *p == '-') ++p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (*p != '0') return true;
    }
    return false;
}

// Powers of ten a float holds exactly.
constexpr float kExactTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr uint32_t kExactFloatDigits = 1u << 24;

// The short decimals the writer's "%g" spells ("-12.3457", "0.000123457"):
// digits that make an integer below 2^24 over at most ten places after the
// point are two exact floats, and one correctly rounded division gives what
// the full conversion gives. False for any other spelling, left to it;
// `stop` is where the reading stopped.
bool ParseShortDecimal(const char* p, const char* end, float& value, const char*& stop) {
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const first = p;
    uint32_t digits = 0;
    for (; p < end && IsDigit(*p); ++p) {
        digits = digits * 10 + uint32_t(*p - '0');
        if (digits > kExactFloatDigits) return false;
    }
    bool any = p != first;
    int places = 0;
    // Whatever follows the places (a second '.' among them) is not read.
    if (p < end && *p == '.') {
        const char* const point = ++p;
        for (; p < end && IsDigit(*p); ++p) {
            digits = digits * 10 + uint32_t(*p - '0');
            if (digits > kExactFloatDigits || ++places > 10) return false;
        }
        any |= p != point;
    }
    if (!any) return false;
    const float magnitude = float(digits) / kExactTens[places];
    value = negative ? -magnitude : magnitude;
    stop = p;
    return true;
}

// "%f": false (value untouched) for text without a number. Too large a
// magnitude clamps to the largest float; too small gives zero.
bool ParseFloat(const char* p, const char* end, float& value) {
    p = SkipScanBlanks(p, end);
    if (const char* read; ParseShortDecimal(p, end, value, read)) return true;
    float v = 0;
    const auto [stop, ec] = std::from_chars(p, end, v, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        const bool negative = *p == '-';
        const float magnitude = HasWholePart(p, end) ? FLT_MAX : 0.0f;
        value = negative ? -magnitude : magnitude;
        return true;
    }
    if (ec != std::errc()) return false;
    value = v;
    return true;
}

// ---- Reader: the value kinds ----

enum ValueKind {
    kNoValue = 0,
    kContainerValue = 1,
    kFloatValue = 2,
    kTextValue = 3,
    kNumberListValue = 4,
    kIntValue = 5,
};

// What SniffValueKind found: the kind, the offset where the value starts
// (after the blanks) and, for numbers, where its line ends.
struct ValueShape {
    ValueKind kind;
    size_t start = 0;
    size_t end = 0;
};

// ---- Reader: tag names seen in one read ----

uint64_t MixWord(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
}

// A name's first sixteen bytes, zero after its end. Most names fit, and
// are then hashed and told apart by these two words alone, without
// reading the name's bytes back from memory.
struct NameHead {
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const NameHead&) const = default;
};

constexpr size_t kNameHeadBytes = sizeof(NameHead);
constexpr uint64_t kNameSeed = 0xCBF29CE484222325ull;

// The head and the whole name's hash; `bytes` holds zeros up to the next
// multiple of eight after the name.
uint64_t HashName(const NameHead& head, const unsigned char* bytes, size_t length) {
    uint64_t h = MixWord(MixWord(kNameSeed ^ length, head.low), head.high);
    for (size_t at = kNameHeadBytes; at < length; at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        h = MixWord(h, word);
    }
    return h;
}

// Each distinct name is interned once per read. A record also holds the
// level still open whose entry last took the name, and that entry's place
// in it, which is how a repeated name finds the tag it replaces.
class NameTable {
public:
    static constexpr uint32_t kNoLevel = 0;
    static constexpr uint32_t kRemoved = UINT32_MAX;  // the place of an entry removed

    struct Record {
        uint64_t hash;
        NameHead head;
        uint32_t length;
        uint32_t level = kNoLevel;  // the level's stamp
        uint32_t place = 0;
        Ryn::PString name;
        int32_t prepaid = 0;  // references to name taken and not yet handed out
        uint32_t depth = 0;  // the level's, while level is set

        // A handle of the name for a tag: the references are taken many at a
        // time, as one interlocked add costs as much as reading a small tag.
        Ryn::PString HandOut() {
            if (prepaid == 0) {
                name.AddReferences(kPrepaidReferences);
                prepaid = kPrepaidReferences;
            }
            --prepaid;
            return name.CopyPrepaid();
        }
    };

    NameTable() = default;
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;
    ~NameTable() {
        for (const Record& r : records_) r.name.DropReferences(r.prepaid);
    }

    uint32_t Intern(std::string_view bytes, const NameHead& head, uint64_t hash) {
        if ((records_.size() + 1) * 2 > slots_.size()) Rehash();
        const size_t mask = slots_.size() - 1;
        // At most half the slots taken: the probe meets a free one.
        KORVEX_ASSERT((records_.size() + 1) * 2 <= slots_.size() && (slots_.size() & mask) == 0);
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots_[i];
            if (slot == 0) {
                records_.push_back(Record{hash, head, uint32_t(bytes.size()), kNoLevel, 0, Ryn::PString(bytes)});
                slots_[i] = uint32_t(records_.size());
                return uint32_t(records_.size() - 1);
            }
            const Record& r = records_[slot - 1];
            if (r.hash == hash && r.head == head && r.length == bytes.size() &&
                (bytes.size() <= kNameHeadBytes ||
                 r.name.View().substr(kNameHeadBytes) == bytes.substr(kNameHeadBytes)))
                return slot - 1;
        }
    }

    Record& operator[](uint32_t index) {
        KORVEX_ASSERT(index < records_.size());
        return records_[index];
    }

private:
    static constexpr int32_t kPrepaidReferences = 256;

    void Rehash() {
        std::vector<uint32_t> slots(std::max<size_t>(64, slots_.size() * 2), 0);
        const size_t mask = slots.size() - 1;
        for (size_t r = 0; r < records_.size(); ++r) {
            size_t i = size_t(records_[r].hash) & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = uint32_t(r + 1);
        }
        slots_ = std::move(slots);
    }

    std::vector<Record> records_;
    std::vector<uint32_t> slots_;  // record index + 1; 0 is free
};

// ---- Reader ----

class TextSoupReader {
public:
    TextSoupReader(SoupPtr& handle, TStream& stream) : handle_(handle), window_(stream) {}

    void Read(bool utf8) {
        // Tags go into their containers as they are read: the entry blocks are carved from the arena too.
        const SoupArena::Filling blocksToo(arena_);
        OpenLevel(nullptr, utf8 || window_.SkipPrefix(kByteOrderMark));
        for (;;) {
            uint32_t name;
            unsigned char first;
            LineValue line;
            if (!ReadTagName(name, first, line)) {
                // The top level's '}' (or the end) ends the read; anything after it is not read.
                if (levels_.size() == 1) break;
                CloseLevel();
                PeekCloseBrace();
                continue;
            }
            if (line.kind == LineValue::kInt) {
                AddEntry(name, NewValue(kTagInts, &line.value, 4, false));
                continue;
            }
            if (line.kind == LineValue::kText) {
                AddText(name, line.text);
                continue;
            }
            // What the kinds' rules make of such a byte, known at once.
            if (ClassOf(first) & kStartsText) {
                AddText(name, ReadValueTextDynamic());
                continue;
            }
            if (!ReadTagValue(name, first)) break;
        }
        while (!levels_.empty()) CloseLevel();
        window_.Finish();
    }

private:
    // A value read with its tag's name.
    struct LineValue {
        enum Kind { kNone, kInt, kText } kind = kNone;
        int32_t value = 0;
        std::string_view text;  // good until the window refills
    };
    // A name's entry in a level still open before a deeper level took it
    // over, put back when that level closes.
    struct Displaced {
        uint32_t name;
        uint32_t level;
        uint32_t place;
        uint32_t depth;
    };
    struct Level {
        TDBContainerTag* container;  // null for the top level until its first tag
        size_t firstName;  // in entryNames_
        size_t firstDisplaced;
        uint32_t stamp;  // no two levels of a read share one
        uint32_t entries = 0;
        bool replaced = false;  // an entry was replaced or removed: the container drops it on closing
        bool utf8;
    };

    // ---- Pieces of the format ----

    unsigned char SkipBlanks(bool lineEnds) {
        if (lineEnds) {
            return window_.Run([](const unsigned char* p, const unsigned char* end) {
                return FindFirstNotOf<' ', '\t', '\r', '\n'>(p, end);
            });
        }
        return window_.Run(
            [](const unsigned char* p, const unsigned char* end) { return FindFirstNotOf<' ', '\t'>(p, end); });
    }

    // Empty at '}' or the end of input (neither consumed). Letters are
    // lowered; bytes past the 511th are read and dropped. Leaves the position
    // after the blanks that follow the name, on `first`, the value's first byte.
    bool ReadTagName(uint32_t& name, unsigned char& first, LineValue& line) {
        size_t length;
        switch (LowerNameInBlock(length, first, line)) {
            case kBlockClosed:
                return false;
            case kBlockName:
                break;
            case kBlockUnsure:
                if (const unsigned char c = SkipBlanks(true); c == '}' || c == 0) return false;
                length = LowerName();
                first = SkipBlanks(false);
                break;
        }
        const NameHead head = HeadOf(length);
        // Zeros after the name let the hash take whole words.
        if (length > kNameHeadBytes) std::memset(nameBytes_ + length, 0, 8);
        const uint64_t hash = HashName(head, reinterpret_cast<const unsigned char*>(nameBytes_), length);
        name = names_.Intern(std::string_view(nameBytes_, length), head, hash);
        return true;
    }

    enum BlockRead { kBlockName, kBlockClosed, kBlockUnsure };

    // Most lines hold their blanks, name and padding in the next block of
    // bytes: the three scans are then bit tests on its masks. kBlockName
    // when the name was lowered into nameBytes_ and the position left on the
    // value's first byte; kBlockClosed on a '}' (not consumed); kBlockUnsure,
    // nothing consumed, for the scans to read.
    BlockRead LowerNameInBlock(size_t& length, unsigned char& first, LineValue& line) {
        const unsigned char* p = window_.Ahead(kLineBlock);
        if (!p) return kBlockUnsure;
        const uint64_t blanks = MatchMask48<' ', '\t'>(p);
        const uint64_t lineBreaks = MatchMask48<'\r', '\n'>(p);
        const uint64_t text = ~(blanks | lineBreaks) & kLineBlockBits;
        if (text == 0) return kBlockUnsure;
        const int start = __builtin_ctzll(text);
        if (p[start] == '}') {
            window_.Skip(size_t(start));
            return kBlockClosed;
        }
        if (p[start] == 0) return kBlockUnsure;
        // From the name's first byte on, which is no stop.
        const uint64_t stops = (blanks | lineBreaks | MatchMask48<'}', 0>(p)) & (~uint64_t(0) << start);
        if (stops == 0) return kBlockUnsure;
        const int end = __builtin_ctzll(stops);
        const uint64_t value = ~blanks & kLineBlockBits & (~uint64_t(0) << end);
        if (value == 0) return kBlockUnsure;
        const int at = __builtin_ctzll(value);
        // Reads up to 15 bytes past the name: inside the block and the sixteen Ahead holds after it.
        length = size_t(end - start);
        CopyLowered(nameBytes_, p + start, length);
        first = p[at];
        // A short int's line ends in the block too: it is read with the name.
        if (const uint64_t breaks = lineBreaks & (~uint64_t(0) << at)) {
            const int lineEnd = __builtin_ctzll(breaks);
            if (ReadBlockInt(p, blanks, at, lineEnd, line.value)) {
                line.kind = LineValue::kInt;
                window_.Skip(size_t(lineEnd));
                return kBlockName;
            }
        }
        // So is a short text, when the bytes after the block hold its end.
        if ((ClassOf(first) & kStartsText) && window_.Ahead(size_t(at) + kLineBlock)) {
            if (size_t used; ShortText(p + at, line.text, used)) {
                line.kind = LineValue::kText;
                window_.Skip(size_t(at) + used);
                return kBlockName;
            }
        }
        window_.Skip(size_t(at));
        return kBlockName;
    }

    // An int of at most nine digits, then only blanks up to the line break
    // at `to`: what the scans and "%d" make of it. False for anything else.
    static bool ReadBlockInt(const unsigned char* p, uint64_t blanks, int from, int to, int32_t& value) {
        int i = from;
        const bool negative = p[i] == '-';
        if (negative) ++i;
        const int digits = i;
        // A tenth digit is no blank: the check after the loop leaves it to the scans.
        const int last = std::min(to, digits + 9);
        int32_t n = 0;
        for (; i < last && unsigned(p[i] - '0') < 10; ++i) n = n * 10 + (p[i] - '0');
        if (i == digits) return false;
        const uint64_t rest = (uint64_t(1) << to) - (uint64_t(1) << i);
        if ((blanks & rest) != rest) return false;
        value = negative ? -n : n;
        return true;
    }

    // The name at the position, lowered into nameBytes_; its length.
    size_t LowerName() {
        size_t length = 0;
        char* kept = nameBytes_;
        window_.Run([&](const unsigned char* p, const unsigned char* end) {
            const unsigned char* stop = FindFirstOf<' ', '\t', '\r', '\n', '}', 0>(p, end);
            const size_t n = std::min<size_t>(size_t(stop - p), kMaxNameBytes - length);
            CopyLoweredWithin(kept + length, p, n, end);
            length += n;
            return stop;
        });
        return length;
    }

    // The first sixteen bytes of the name just read, zero after it. They are
    // read back in the one piece they were lowered in, never in parts of it
    // (a load that straddles two stores waits for both to reach the cache).
    NameHead HeadOf(size_t length) const {
        NameHead head;
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nameBytes_));
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i kept = _mm_cmplt_epi8(index, _mm_set1_epi8(char(std::min(length, kNameHeadBytes))));
        const __m128i v = _mm_and_si128(bytes, kept);
        head.low = uint64_t(_mm_cvtsi128_si64(v));
        head.high = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
#else
        unsigned char bytes[kNameHeadBytes] = {};
        std::memcpy(bytes, nameBytes_, std::min(length, kNameHeadBytes));
        std::memcpy(&head.low, bytes, 8);
        std::memcpy(&head.high, bytes + 8, 8);
#endif
        return head;
    }

    // The kind of the value after a name, decided by its spelling; the
    // position is on its first byte, after the blanks. Leaves it there (the
    // value readers skip them anyway), or after the '{' of a container.
    ValueShape SniffValueKind(unsigned char first) {
        ValueShape shape{kNoValue, window_.Offset()};
        if (first == '\r' || first == '\n') {
            if (SkipBlanks(true) != '{') return shape;
            window_.Advance();
            shape.kind = kContainerValue;
            return shape;
        }
        if (first == '{') {
            window_.Advance();
            shape.kind = kContainerValue;
            return shape;
        }
        if (first == 0 || first == '}') return shape;
        // A quote, or any byte no number or list begins with, begins a text.
        if (!(ClassOf(first) & kListByte)) {
            shape.kind = kTextValue;
            return shape;
        }
        window_.SetMark(shape.start);
        shape.kind = ScanNumberOrList(first, shape.end);
        window_.MoveTo(shape.start);
        window_.ClearMark();
        return shape;
    }

    // A lone number (int, or float when it has a '.') followed only by blanks
    // on its line; else a number list when the line holds nothing but digits,
    // blanks, ',', '-' and '.'; else a text.
    ValueKind ScanNumberOrList(unsigned char first, size_t& lineEnd) {
        if (first == '-' || (ClassOf(first) & kNumberByte)) {
            if (first == '-') window_.Advance();
            bool point = false;
            window_.Run(
                [&point](const unsigned char* p, const unsigned char* end) { return SkipNumberBytes(p, end, point); });
            const unsigned char after = SkipBlanks(false);
            if (ClassOf(after) & kEndsLine) {
                lineEnd = window_.Offset();
                return point ? kFloatValue : kIntValue;
            }
        }
        // The bytes passed so far are all list bytes: the scan goes on from here.
        const unsigned char stop = window_.Run([](const unsigned char* p, const unsigned char* end) {
            while (p < end && (ClassOf(*p) & kListByte)) ++p;
            return p;
        });
        if (!(ClassOf(stop) & kEndsLine)) return kTextValue;
        lineEnd = window_.Offset();
        return kNumberListValue;
    }

    // A short value on one line needs no rewriting: it is read from the
    // block of bytes at p, its first, which must be readable with sixteen
    // more. False when the block does not hold all of it; else `used` is
    // the bytes it takes.
    static bool ShortText(const unsigned char* p, std::string_view& text, size_t& used) {
        const auto* bytes = reinterpret_cast<const char*>(p);
        if (*p == '"') {
            const uint64_t stops = MatchMask48<'"', 0>(p) & ~uint64_t(1);
            const int close = stops ? __builtin_ctzll(stops) : 0;
            if (close != 0 && p[close] == '"' && (MatchMask48<'\r', '\n'>(p) & ((uint64_t(1) << close) - 1)) == 0) {
                text = {bytes + 1, size_t(close) - 1};
                used = size_t(close) + 1;
                return true;
            }
        } else if (const uint64_t stops = MatchMask48<'\r', '\n', '}', '\\', 0>(p)) {
            const int end = __builtin_ctzll(stops);
            if (p[end] != '\\' && p[end] != 0) {
                text = {bytes, size_t(end)};
                used = size_t(end);
                return true;
            }
        }
        return false;
    }

    // Bare: up to a line break, '}' or the end, not consumed, with "\n" for
    // CR LF. Quoted: up to the next '"' (consumed) or the end, across lines,
    // each line break stored as CR LF. The position is on the value's first byte.
    std::string_view ReadValueTextDynamic() {
        if (const unsigned char* p = window_.Ahead(kLineBlock)) {
            std::string_view text;
            size_t used;
            if (ShortText(p, text, used)) {
                window_.Skip(used);
                return text;
            }
        }
        const size_t start = window_.Offset();
        window_.SetMark(start);
        std::string_view value = window_.Peek() == '"' ? ReadQuoted(start) : ReadBare(start);
        window_.ClearMark();  // the view stays good: nothing refills before it is used
        return value;
    }

    std::string_view ReadBare(size_t start) {
        bool escapes = false;
        window_.Run([&escapes](const unsigned char* p, const unsigned char* end) {
            for (;;) {
                p = FindFirstOf<'\r', '\n', '}', '\\', 0>(p, end);
                if (p == end || *p != '\\') return p;
                escapes = true;
                ++p;
            }
        });
        const size_t end = window_.Offset();
        std::string_view raw(window_.At(start), end - start);
        if (!escapes) return raw;
        text_.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
                text_.append(kLineEnd);
                ++i;
            } else {
                text_.push_back(raw[i]);
            }
        }
        return text_;
    }

    std::string_view ReadQuoted(size_t quote) {
        window_.Advance();
        bool lineBreaks = false;
        const unsigned char stop = window_.Run([&lineBreaks](const unsigned char* p, const unsigned char* end) {
            for (; p != end; p += 16) {
                Chunk part;
                const unsigned char* bytes = Sixteen(p, end, part);
                const uint32_t stops = MatchMask<'"', 0>(bytes) & part.valid;
                const uint32_t breaks = MatchMask<'\r', '\n'>(bytes) & part.valid;
                // Line breaks count only before the stop.
                const uint32_t before = stops ? (stops & -stops) - 1 : 0xFFFFu;
                lineBreaks |= (breaks & before) != 0;
                if (stops) return p + __builtin_ctz(stops);
                if (part.valid != 0xFFFFu) return end;
            }
            return end;
        });
        const size_t end = window_.Offset();
        std::string_view raw(window_.At(quote + 1), end - quote - 1);
        if (stop == '"') window_.Advance();
        if (!lineBreaks) return raw;
        // CR, LF, CR LF and LF CR each make one CR LF.
        text_.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c != '\r' && c != '\n') {
                text_.push_back(c);
                continue;
            }
            const char pair = c == '\r' ? '\n' : '\r';
            if (i + 1 < raw.size() && raw[i + 1] == pair) ++i;
            text_.append(kLineEnd);
        }
        return text_;
    }

    // The value's first 31 bytes, as a 32-byte buffer would hold them.
    const char* NumberTextEnd(const ValueShape& shape) const {
        return window_.At(shape.start) + std::min(shape.end - shape.start, kNumberTextBytes);
    }

    int32_t ReadTextInt(const ValueShape& shape) {
        const int32_t value = ParseInt(window_.At(shape.start), NumberTextEnd(shape));
        window_.MoveTo(shape.end);
        return value;
    }

    float ReadTextFloat(const ValueShape& shape) {
        float value = 0;
        ParseFloat(window_.At(shape.start), NumberTextEnd(shape), value);
        window_.MoveTo(shape.end);
        return value;
    }

    // Every token of the line, split at spaces and commas. All tokens are
    // read into one value, so one that cannot be read repeats the one before
    // it (0 for the first).
    void ReadFloatList(const ValueShape& shape) {
        floats_.clear();
        const char* p = window_.At(shape.start);
        const char* end = window_.At(shape.end);
        float value = 0;
        while (p < end) {
            if (*p == ' ' || *p == ',') {
                ++p;
                continue;
            }
            // A short decimal ends its token: it is read in place, as the
            // token alone reads (the reading never looks past a ' ' or ',').
            const char* stop;
            if ((IsDigit(*p) || *p == '-' || *p == '.') && ParseShortDecimal(p, end, value, stop) &&
                (stop == end || *stop == ' ' || *stop == ',')) {
                p = stop;
            } else {
                const char* token = p;
                while (p < end && *p != ' ' && *p != ',') ++p;
                ParseFloat(token, p, value);
            }
            floats_.push_back(value);
        }
        window_.MoveTo(shape.end);
    }

    void PeekCloseBrace() {
        if (SkipBlanks(true) == '}') window_.Advance();
    }

    // ---- Tags and levels ----

    bool ReadTagValue(uint32_t name, unsigned char first) {
        const ValueShape shape = SniffValueKind(first);
        switch (shape.kind) {
            case kNoValue:
                AddEntry(name, NewValue(kTagNone, nullptr, 0, false));
                return true;
            case kContainerValue:
                return OpenContainer(name);
            case kFloatValue: {
                const float value = ReadTextFloat(shape);
                AddEntry(name, NewValue(kTagFloats, &value, 4, false));
                return true;
            }
            case kIntValue: {
                const int32_t value = ReadTextInt(shape);
                AddEntry(name, NewValue(kTagInts, &value, 4, false));
                return true;
            }
            case kNumberListValue:
                ReadFloatList(shape);
                AddFloats(name);
                return true;
            case kTextValue:
                AddText(name, ReadValueTextDynamic());
                return true;
        }
        return true;
    }

    // False when the container would be nested too deep: the read ends.
    bool OpenContainer(uint32_t name) {
        if (levels_.size() > size_t(kMaxTextSoupDepth)) return false;
        Container();  // the top level's container comes before its first tag's
        MPPtr<TDBContainerTag> node = arena_.NewContainer();
        TDBContainerTag* container = node.Get();
        AddEntry(name, std::move(node));
        const bool utf8 = levels_.back().utf8 || window_.SkipPrefix(kByteOrderMark);
        OpenLevel(container, utf8);
        return true;
    }

    void AddFloats(uint32_t name) {
        if (floats_.empty()) {
            RemoveEntry(name);  // an empty list only removes the tag
            return;
        }
        const size_t count = std::min<size_t>(floats_.size(), UINT32_MAX / 4);
        AddEntry(name, NewValue(kTagFloats, floats_.data(), count * 4, false));
    }

    void AddText(uint32_t name, std::string_view value) {
        if (value.empty()) {
            AddEntry(name, NewValue(kTagText, nullptr, 0, false));
            return;
        }
        // The writer's spellings are KUID texts (one "<kuid" in all), read at once.
        if (KUID kuid; ReadPlainKUID(value, kuid)) {
            AddEntry(name, NewKUIDNode(kuid));
            return;
        }
        if (IsKUIDText(value)) {
            AddEntry(name, NewKUIDNode(ParseKUIDText(value)));
            return;
        }
        if (!levels_.back().utf8 && HasHighByte(value)) {
            AddEntry(name, NewTextNode(AnsiToUtf8Text(value)));
            return;
        }
        AddEntry(name, NewTextNode(value));
    }

    // Begins with "<KUID:", "<KUID2:" or "<NULL>" in any case, and holds
    // "<kuid:" and "<kuid2:" at most once in all.
    static bool IsKUIDText(std::string_view value) {
        if (value.size() < 6 || value[0] != '<') return false;
        if (!StartsWithNoCase(value, "<kuid:") && !StartsWithNoCase(value, "<kuid2:") &&
            !StartsWithNoCase(value, "<null>"))
            return false;
        int count = 0;
        for (size_t at = value.find("<kuid"); at != std::string_view::npos; at = value.find("<kuid", at + 1)) {
            const std::string_view rest = value.substr(at + 5);
            if (rest.starts_with(":") || rest.starts_with("2:")) ++count;
            if (count > 1) return false;
        }
        return true;
    }

    // The prefix in lower case matches the value's start in any case.
    static bool StartsWithNoCase(std::string_view value, std::string_view prefix) {
        if (value.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (LowerAscii(value[i]) != prefix[i]) return false;
        }
        return true;
    }

    // The spellings the writer makes, "<kuid:U:C>" and "<kuid2:U:C:V>" with
    // at most nine digits a number, read as KUID::Parse reads them; false
    // for any other spelling, which is left to it.
    static bool ReadPlainKUID(std::string_view value, KUID& kuid) {
        size_t at;
        int fields;
        if (value.starts_with("<kuid:")) {
            at = 6;
            fields = 2;
        } else if (value.starts_with("<kuid2:")) {
            at = 7;
            fields = 3;
        } else {
            return false;
        }
        int32_t numbers[3] = {};
        for (int i = 0; i < fields; ++i) {
            int64_t n = 0;
            size_t digits = 0;
            for (; at < value.size() && value[at] >= '0' && value[at] <= '9' && digits <= 9; ++at, ++digits)
                n = n * 10 + (value[at] - '0');
            if (digits == 0 || digits > 9) return false;
            numbers[i] = int32_t(n);
            if (at >= value.size() || value[at] != (i + 1 < fields ? ':' : '>')) return false;
            ++at;
        }
        if (at != value.size()) return false;
        // A user id read by the short form is not negative, so its version is 0.
        const KUID read(numbers[0], numbers[1], fields == 3 ? numbers[2] : 0);
        kuid = read.IsValid() ? read : NullKUID;
        return true;
    }

    static bool HasHighByte(std::string_view value) {
        const auto* p = reinterpret_cast<const unsigned char*>(value.data());
        const auto* end = p + value.size();
#if defined(__SSE2__)
        // The top bit of each byte is what the byte mask gathers.
        for (; end - p >= 16; p += 16) {
            if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) != 0) return true;
        }
#endif
        return std::any_of(p, end, [](unsigned char c) { return c >= 0x80; });
    }

    // From the ANSI page to UTF-8; a failed conversion gives the empty text.
    std::string_view AnsiToUtf8Text(std::string_view value) {
        if (value.size() >= size_t(INT_MAX)) return {};
        converted_.assign(value.begin(), value.end());
        converted_.push_back('\0');
        for (;;) {
            const int result = ConvertCodePage(converted_.data(), int(converted_.size()), kCodePageAnsi, kCodePageUtf8);
            if (result == 0) break;
            if (result < 0 || size_t(result) <= converted_.size()) return {};
            converted_.resize(size_t(result));
        }
        return std::string_view(converted_.data());
    }

    // Any other spelling, as the KUID parser reads it.
    KUID ParseKUIDText(std::string_view value) {
        kuidText_.assign(value);  // the parser wants a NUL at the end
        return KUID::Parse(kuidText_.c_str(), false);
    }

    MPPtr<ACSChunk> NewKUIDNode(const KUID& kuid) {
        uint8_t bytes[KUID::kSoupBytes];
        kuid.ToSoupBytes(bytes);
        return NewValue(kTagKUID, bytes, sizeof bytes, false);
    }

    // The characters and a NUL; the empty text has no bytes.
    MPPtr<ACSChunk> NewTextNode(std::string_view text) {
        const size_t length = std::min<size_t>(text.size(), UINT32_MAX - 1);
        return NewValue(kTagText, text.data(), length, length != 0);
    }

    // The nodes are those a container's CreateTag makes, carved from the
    // read's arena: a file of N tags costs no allocation per tag.
    MPPtr<ACSChunk> NewValue(int32_t type, const void* bytes, size_t size, bool nul) {
        Container();
        return arena_.NewValue(type, bytes, size, nul);
    }

    // The level's container; the top level's is made with its first tag, as
    // the handle's setters make it.
    TDBContainerTag* Container() {
        Level& level = levels_.back();
        if (!level.container) {
            MPPtr<TDBContainerTag> root = arena_.NewContainer();
            level.container = root.Get();
            handle_ = SoupPtr::FromChunk(MPPtr<ACSChunk>(std::move(root)));
        }
        return level.container;
    }

    // A tag of a name the level already holds replaces it: the old entry is
    // dropped and the new one goes to the end, as the handle's setters do.
    // The old one stays in the container until the level closes.
    void AddEntry(uint32_t name, MPPtr<ACSChunk> node) {
        TDBContainerTag* container = Container();
        Level& level = levels_.back();
        NameTable::Record& record = names_[name];
        const auto depth = uint32_t(levels_.size() - 1);
        if (record.level == level.stamp) level.replaced = true;
        else if (HoldsOpen(record)) displaced_.push_back(Displaced{name, record.level, record.place, record.depth});
        // A level closed leaves its stamp behind, which no later level has.
        record.level = level.stamp;
        record.depth = depth;
        // An entry takes at least two bytes of input: a place never reaches kRemoved.
        KORVEX_ASSERT(level.entries < NameTable::kRemoved);
        record.place = level.entries++;
        entryNames_.push_back(name);
        KORVEX_ASSERT(node);
        container->AppendEntry(record.HandOut(), std::move(node));
    }

    // The record's entry lies in a level still open.
    bool HoldsOpen(const NameTable::Record& record) const {
        return record.depth < levels_.size() && levels_[record.depth].stamp == record.level;
    }

    void RemoveEntry(uint32_t name) {
        Container();
        Level& level = levels_.back();
        NameTable::Record& record = names_[name];
        if (record.level != level.stamp || record.place == NameTable::kRemoved) return;
        record.place = NameTable::kRemoved;
        level.replaced = true;
    }

    void OpenLevel(TDBContainerTag* container, bool utf8) {
        // A level takes at least one byte of input, and the input has fewer than 2^31.
        KORVEX_ASSERT(stamps_ < UINT32_MAX - 1);
        levels_.push_back(Level{container, entryNames_.size(), displaced_.size(), ++stamps_, 0, false, utf8});
    }

    void CloseLevel() {
        const Level level = levels_.back();
        // Only the top level is without a container, and only until its first tag.
        KORVEX_ASSERT(level.container || level.entries == 0);
        KORVEX_ASSERT(entryNames_.size() - level.firstName == level.entries);
        if (level.replaced) {
            // An entry stays when it is still its name's last, the records
            // still being this level's (inner levels have put theirs back).
            level.container->KeepEntries([&](int32_t place) {
                const NameTable::Record& record = names_[entryNames_[level.firstName + size_t(place)]];
                KORVEX_ASSERT(record.level == level.stamp);
                return record.place == uint32_t(place);
            });
        }
        entryNames_.resize(level.firstName);
        for (size_t i = displaced_.size(); i > level.firstDisplaced; --i) {
            const Displaced& was = displaced_[i - 1];
            NameTable::Record& record = names_[was.name];
            record.level = was.level;
            record.place = was.place;
            record.depth = was.depth;
        }
        displaced_.resize(level.firstDisplaced);
        levels_.pop_back();
    }

    static constexpr size_t kMaxNameBytes = 511;
    // The bytes a tag line's fast read looks at together.
    static constexpr size_t kLineBlock = 48;
    static constexpr uint64_t kLineBlockBits = (uint64_t(1) << kLineBlock) - 1;

    SoupPtr& handle_;
    TextWindow window_;
    SoupArena arena_;  // the memory of the nodes read
    NameTable names_;
    std::vector<Level> levels_;
    std::vector<uint32_t> entryNames_;  // the names of the open levels' entries, innermost last
    std::vector<Displaced> displaced_;
    uint32_t stamps_ = 0;
    std::vector<float> floats_;
    std::string text_;  // a value that had to be rewritten (line breaks, escapes)
    std::string kuidText_;
    std::string converted_;
    char nameBytes_[kMaxNameBytes + 16];  // room for the last sixteen lowered at once
};

}  // namespace

void WriteTextSoup(const SoupPtr& soup, TStream& stream) {
    ACSChunk* root = soup.GetRoot();
    if (!root) return;
    TextSink sink(stream);
    sink.Append(kByteOrderMark);
    sink.EndLine();
    WriteBody(sink, root, 0);
}

void WriteTextSoupBody(ACSChunk* container, TStream& stream, int depth) {
    TextSink sink(stream);
    WriteBody(sink, container, depth);
}

void WriteTextSoupTag(ACSChunk* node, const Ryn::PString& name, TStream& stream, int depth) {
    TextSink sink(stream);
    WriteTag(sink, node, name, depth);
}

void WriteTextValue(std::string_view text, TStream& stream, bool forceQuotes) {
    TextSink sink(stream);
    AppendValue(sink, text, forceQuotes);
}

Ryn::PString SanitiseTagName(const Ryn::PString& name) {
    const std::string_view kept = name.View().substr(0, kSanitisedNameBytes);
    std::string out(kept.size(), '\0');
    SanitiseName(kept, out.data());
    return Ryn::PString(out);
}

bool ReadTextSoup(SoupPtr& handle, TStream& stream, bool utf8) {
    handle.Clear();
    if (!stream.IsOpen()) return false;
    TextSoupReader reader(handle, stream);
    reader.Read(utf8);
    return false;
}
