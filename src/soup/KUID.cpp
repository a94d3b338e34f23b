// KUID value type: validity, packed word, the text forms, the text parser
// and the stream form (content id, then packed word).
#include "soup/KUID.h"

#include <charconv>

#include "ryn/LittleEndian.h"
#include "soup/Stream.h"

namespace {

constexpr int32_t kMaxUserId = 0x1FFFFFF;
constexpr int32_t kMinUserId = -0x2000000;
constexpr int32_t kMaxVersion = 127;

// One interned node for every null tag; never destroyed, since handles to it
// may outlive static destruction.
const Ryn::PString& NullTag() {
    static const Ryn::PString* tag = new Ryn::PString("<NULL>");
    return *tag;
}

constexpr const char* kNullText = "NULLKUID";

void AppendNumber(std::string& out, int32_t value) {
    char digits[12];  // "-2147483648"
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Whether `text` starts with `keyword` (given in lower case); letters match in
// either case, everything else exactly. Stops at the text's NUL.
bool StartsWithKeyword(const char* text, const char* keyword) {
    for (; *keyword; ++text, ++keyword) {
        if (AsciiLower(*text) != *keyword) return false;
    }
    return true;
}

// Steps over one or more digits; false (p unchanged) when there is none.
bool SkipDigits(const char*& p) {
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
    return true;
}

bool SkipChar(const char*& p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

// [-]digits, used by the strict shape checks.
bool SkipSignedDigits(const char*& p) {
    SkipChar(p, '-');
    return SkipDigits(p);
}

enum class NumberRead { Ok, Missing, Overflow };

// Decimal int32 the way "%d" reads it: blanks skipped, optional sign, digits.
// Bounded: a value beyond int32 is reported rather than wrapped.
NumberRead ReadDecimal(const char*& p, int32_t& out) {
    while (IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!IsDigit(*p)) return NumberRead::Missing;
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX);
    int64_t value = 0;
    bool overflow = false;
    for (; IsDigit(*p); ++p) {
        if (overflow) continue;
        value = value * 10 + (*p - '0');
        overflow = value > limit;
    }
    if (overflow) return NumberRead::Overflow;
    out = static_cast<int32_t>(negative ? -value : value);
    return NumberRead::Ok;
}

// "%d:%d[:%d]" into the given fields; reading stops at the first field that
// cannot be read or the first missing ':', leaving the rest unchanged.
// False when a number overflows int32.
bool ReadFields(const char* p, int32_t* const* fields, int count) {
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !SkipChar(p, ':')) return true;
        int32_t value = 0;
        NumberRead r = ReadDecimal(p, value);
        if (r == NumberRead::Overflow) return false;
        if (r == NumberRead::Missing) return true;
        *fields[i] = value;
    }
    return true;
}

// Short form text: "%d:%d" into user and content, version by the user's sign.
KUID ReadShort(const char* p) {
    KUID k = NullKUID;
    int32_t* fields[] = {&k.userId, &k.contentId};
    if (!ReadFields(p, fields, 2)) return NullKUID;
    k.version = k.userId >= 0 ? 0 : kMaxVersion;
    return k;
}

// Long form text: "%d:%d:%d"; only a registered (non-negative) user id.
KUID ReadLong(const char* p) {
    KUID k = NullKUID;
    int32_t* fields[] = {&k.userId, &k.contentId, &k.version};
    if (!ReadFields(p, fields, 3)) return NullKUID;
    if (k.userId < 0 || k.userId > kMaxUserId) return NullKUID;
    return k;
}

// Content id "%d" of a bare number: the legacy form with user -1.
KUID ReadContentOnly(const char* p) {
    KUID k = NullKUID;
    int32_t* fields[] = {&k.contentId};
    if (!ReadFields(p, fields, 1)) return NullKUID;
    return k;
}

// The content id may carry a '-' so that every valid KUID's tag text reads
// back in strict mode too.
bool StrictShortShape(const char* p) {
    return SkipSignedDigits(p) && SkipChar(p, ':') && SkipSignedDigits(p) && SkipChar(p, '>');
}

bool StrictLongShape(const char* p) {
    return SkipDigits(p) && SkipChar(p, ':') && SkipSignedDigits(p) && SkipChar(p, ':') && SkipDigits(p) &&
           SkipChar(p, '>');
}

bool StrictBareShape(const char* p) { return SkipSignedDigits(p) && SkipChar(p, ':'); }

struct CharCount {
    bool onlyNumberChars = true;  // digits, '-' and ':'
    int colons = 0;
};

CharCount CountNumberChars(const char* p) {
    CharCount c;
    for (; *p; ++p) {
        if (*p == ':') ++c.colons;
        else if (!IsDigit(*p) && *p != '-') c.onlyNumberChars = false;
    }
    return c;
}

// "<" followed by digits, '-' and exactly one ':', optionally closed by a
// '>' that ends the text.
bool LenientBracketShape(const char* p) {
    int colons = 0;
    for (; *p; ++p) {
        if (*p == '>') return p[1] == '\0' && colons == 1;
        if (*p == ':') ++colons;
        else if (!IsDigit(*p) && *p != '-') return false;
    }
    return colons == 1;
}

KUID ParseBracketed(const char* text, bool strict) {
    if (StartsWithKeyword(text, "<kuid:")) {
        if (strict && !StrictShortShape(text + 6)) return NullKUID;
        return ReadShort(text + 6);
    }
    if (StartsWithKeyword(text, "<kuid2:")) {
        if (strict && !StrictLongShape(text + 7)) return NullKUID;
        return ReadLong(text + 7);
    }
    if (strict || !LenientBracketShape(text + 1)) return NullKUID;
    return ReadShort(text + 1);
}

KUID ParseBare(const char* text, bool strict) {
    if (StartsWithKeyword(text, "kuid:")) {
        if (strict && !StrictBareShape(text + 5)) return NullKUID;
        return ReadShort(text + 5);
    }
    if (StartsWithKeyword(text, "kuid2:")) {
        if (strict && !StrictBareShape(text + 6)) return NullKUID;
        return ReadLong(text + 6);
    }
    if (strict) return NullKUID;
    CharCount c = CountNumberChars(text);
    if (!c.onlyNumberChars) return NullKUID;
    if (c.colons == 1) return ReadShort(text);
    if (c.colons == 0) return ReadContentOnly(text);
    return NullKUID;
}

KUID ParseAnyForm(const char* text, bool strict) {
    if (!text || StartsWithKeyword(text, "<null>")) return NullKUID;
    if (text[0] == '<') return ParseBracketed(text, strict);
    return ParseBare(text, strict);
}

}  // namespace

bool KUID::IsShortForm() const {
    return (version == 0 && userId >= 0) || (version == kMaxVersion && userId < 0);
}

// A negative version is refused as well: it cannot survive the packed word.
bool KUID::IsValid() const {
    if (version < 0 || version > kMaxVersion) return false;
    if (userId >= 0) return userId <= kMaxUserId;
    return userId >= kMinUserId && version == kMaxVersion;
}

KUID KUID::Parse(const char* text, bool strict) {
    KUID k = ParseAnyForm(text, strict);
    return k.IsValid() ? k : NullKUID;
}

Ryn::PString KUID::ToTagString() const {
    if (*this == NullKUID) return NullTag();
    std::string s;
    AppendTagText(s);
    return Ryn::PString(s);
}

void KUID::AppendTagText(std::string& out) const {
    if (*this == NullKUID) {
        out += NullTag().View();
        return;
    }
    const bool shortForm = IsShortForm();
    out += shortForm ? "<kuid:" : "<kuid2:";
    AppendNumber(out, userId);
    out += ':';
    AppendNumber(out, contentId);
    if (!shortForm) {
        out += ':';
        AppendNumber(out, version);
    }
    out += '>';
}

Ryn::PString KUID::ToLegacyTagString() const {
    if (*this == NullKUID) return NullTag();
    Ryn::AnsiString s;
    s.Setf("<kuid:%d:%d>", userId, contentId);
    return Ryn::PString(s.View());
}

Ryn::String KUID::ToString() const {
    if (*this == NullKUID) return Ryn::String(kNullText);
    Ryn::AnsiString s;
    if (IsShortForm()) s.Setf("%d%c%d", userId, ':', contentId);
    else s.Setf("%d%c%d%c%d", userId, ':', contentId, ':', version);
    return s;
}

Ryn::String KUID::ToSpacedString() const {
    if (*this == NullKUID) return Ryn::String(kNullText);
    Ryn::AnsiString s;
    if (IsShortForm()) s.Setf("kuid %d %d", userId, contentId);
    else s.Setf("kuid2 %d %d %d", userId, contentId, version);
    return s;
}

uint32_t KUID::PackedWord() const {
    return (static_cast<uint32_t>(version) << 25) | (static_cast<uint32_t>(userId) & 0x1FFFFFFu);
}

KUID KUID::FromPackedWord(uint32_t packed, int32_t contentId) {
    uint32_t user = packed & 0x1FFFFFFu;
    if (user & 0x1000000u) user |= 0xFE000000u;
    return KUID(static_cast<int32_t>(user), contentId, static_cast<int32_t>(packed >> 25));
}

void KUID::PackWords(uint32_t* packed, int32_t* content) const {
    *packed = PackedWord();
    *content = contentId;
}

void KUID::Write(TStream& stream) const {
    stream.WriteInt32(contentId);
    stream.WriteInt32(static_cast<int32_t>(PackedWord()));
}

// A short read of either word leaves that word of the null KUID.
void KUID::Read(TStream& stream) {
    int32_t content = NullKUID.contentId;
    int32_t packed = static_cast<int32_t>(NullKUID.PackedWord());
    stream.ReadInt32(content, NullKUID.contentId);
    stream.ReadInt32(packed, static_cast<int32_t>(NullKUID.PackedWord()));
    *this = FromPackedWord(static_cast<uint32_t>(packed), content);
}

void KUID::ToSoupBytes(uint8_t* out) const {
    Ryn::StoreLE32(PackedWord(), out);
    Ryn::StoreLE32(static_cast<uint32_t>(contentId), out + 4);
}

KUID KUID::FromSoupBytes(const uint8_t* in) {
    return FromPackedWord(Ryn::LoadLE32(in), static_cast<int32_t>(Ryn::LoadLE32(in + 4)));
}
