// The value converters and their global list: text to and from int lists,
// float lists and KUIDs, found directly or chained through a middle type.
// Every converter reads only the bytes its input core holds.
#include "soup/Converters.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "soup/KUID.h"

// The global list, front first. Constant-initialised, so it is ready before
// the first converter below registers.
struct ConverterList {
    ACSConverter* first = nullptr;
    ACSConverter* last = nullptr;

    static ConverterList& Get();

    void PushFront(ACSConverter* c) {
        c->prev_ = nullptr;
        c->next_ = first;
        if (first) first->prev_ = c;
        else last = c;
        first = c;
    }

    void Unlink(ACSConverter* c) {
        if (c->prev_) c->prev_->next_ = c->next_;
        else first = c->next_;
        if (c->next_) c->next_->prev_ = c->prev_;
        else last = c->prev_;
        c->next_ = c->prev_ = nullptr;
    }

    static ACSConverter* Next(const ACSConverter* c) { return c->next_; }
};

namespace {

constinit ConverterList g_converters;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsTrailingBlank(char c) { return c == ' ' || c == '\t'; }

const uint8_t* Bytes(const MPPtr<ACSRawDataCore>& core) { return core ? core->Data() : nullptr; }
uint32_t Size(const MPPtr<ACSRawDataCore>& core) { return core ? core->Size() : 0; }

// Length of a text up to its NUL, never beyond size.
size_t TextLength(const char* text, size_t size) {
    const void* nul = std::memchr(text, 0, size);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
}

// The text of a core up to its NUL or its size, NUL-terminated, so that
// sscanf and the KUID parser never read past the value.
std::string BoundedText(const MPPtr<ACSRawDataCore>& core) {
    const char* text = reinterpret_cast<const char*>(Bytes(core));
    if (!text) return std::string();
    return std::string(text, TextLength(text, Size(core)));
}

int32_t Int32At(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float FloatAt(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

MPPtr<ACSRawDataCore> TextCore(const std::string& text) {
    return ACSRawDataCore::CreateCopy(static_cast<uint32_t>(text.size() + 1), text.c_str());
}

template <class T>
MPPtr<ACSRawDataCore> ValueCore(const T& value) {
    static_assert(sizeof(T) == 4);
    return ACSRawDataCore::CreateCopy(sizeof value, &value);
}

// The whole 4-byte values, joined by ','; a trailing part value is left
// out. As "%d" for ints and "%g" for floats print them (to_chars with six
// significant digits is that form), without printf's cost.
void JoinInts(const uint8_t* bytes, uint32_t size, std::string& text) {
    const uint32_t count = size / 4;
    for (uint32_t i = 0; i < count; ++i) {
        char one[16];
        const auto end = std::to_chars(one, one + sizeof one, Int32At(bytes + 4 * i)).ptr;
        if (i > 0) text += ',';
        text.append(one, end);
    }
}

void JoinFloats(const uint8_t* bytes, uint32_t size, std::string& text) {
    const uint32_t count = size / 4;
    for (uint32_t i = 0; i < count; ++i) {
        char one[32];
        const double value = FloatAt(bytes + 4 * i);
        const auto end = std::to_chars(one, one + sizeof one, value, std::chars_format::general, 6).ptr;
        if (i > 0) text += ',';
        text.append(one, end);
    }
}

// The built-in texts of ints, floats and KUIDs; false when the bytes are too
// few for one value (the converters then give no core).
bool ValueText(int32_t from, const uint8_t* bytes, uint32_t size, std::string& text) {
    if (from == kTagKUID) {
        if (size < KUID::kSoupBytes) return false;
        KUID::FromSoupBytes(bytes).AppendTagText(text);
        return true;
    }
    if (size < 4) return false;
    if (from == kTagInts)
        JoinInts(bytes, size, text);
    else
        JoinFloats(bytes, size, text);
    return true;
}

MPPtr<ACSRawDataCore> ValueTextCore(int32_t from, const MPPtr<ACSRawDataCore>& input) {
    std::string text;
    if (!ValueText(from, Bytes(input), Size(input), text)) return nullptr;
    return TextCore(text);
}

class ACSConverter_TextInt final : public ACSConverter {
public:
    ACSConverter_TextInt() : ACSConverter(kTagText, kTagInts) {}
    MPPtr<ACSRawDataCore> ConvertValue(const MPPtr<ACSRawDataCore>& input) override {
        if (!IsNumberText(reinterpret_cast<const char*>(Bytes(input)), Size(input))) return nullptr;
        int32_t value = 0;  // blanks only: sscanf reads nothing
        std::sscanf(BoundedText(input).c_str(), "%d", &value);
        return ValueCore(value);
    }
};

class ACSConverter_TextFloat final : public ACSConverter {
public:
    ACSConverter_TextFloat() : ACSConverter(kTagText, kTagFloats) {}
    MPPtr<ACSRawDataCore> ConvertValue(const MPPtr<ACSRawDataCore>& input) override {
        if (!IsNumberText(reinterpret_cast<const char*>(Bytes(input)), Size(input))) return nullptr;
        float value = 0.0f;
        std::sscanf(BoundedText(input).c_str(), "%f", &value);
        return ValueCore(value);
    }
};

class ACSConverter_TextKUID final : public ACSConverter {
public:
    ACSConverter_TextKUID() : ACSConverter(kTagText, kTagKUID) {}
    MPPtr<ACSRawDataCore> ConvertValue(const MPPtr<ACSRawDataCore>& input) override {
        const KUID kuid = input ? KUID::Parse(BoundedText(input).c_str(), false) : NullKUID;
        uint8_t bytes[KUID::kSoupBytes];
        kuid.ToSoupBytes(bytes);
        return ACSRawDataCore::CreateCopy(sizeof bytes, bytes);
    }
};

class ACSConverter_IntText final : public ACSConverter {
public:
    ACSConverter_IntText() : ACSConverter(kTagInts, kTagText) {}
    MPPtr<ACSRawDataCore> ConvertValue(const MPPtr<ACSRawDataCore>& input) override {
        return ValueTextCore(kTagInts, input);
    }
};

class ACSConverter_FloatText final : public ACSConverter {
public:
    ACSConverter_FloatText() : ACSConverter(kTagFloats, kTagText) {}
    MPPtr<ACSRawDataCore> ConvertValue(const MPPtr<ACSRawDataCore>& input) override {
        return ValueTextCore(kTagFloats, input);
    }
};

class ACSConverter_KUIDText final : public ACSConverter {
public:
    ACSConverter_KUIDText() : ACSConverter(kTagKUID, kTagText) {}
    MPPtr<ACSRawDataCore> ConvertValue(const MPPtr<ACSRawDataCore>& input) override {
        return ValueTextCore(kTagKUID, input);
    }
};

// Constructed in this order, each in front of the ones before it, so the
// search runs from KUIDText back to TextInt.
ACSConverter_TextInt g_textInt;
ACSConverter_TextFloat g_textFloat;
ACSConverter_TextKUID g_textKUID;
ACSConverter_IntText g_intText;
ACSConverter_FloatText g_floatText;
ACSConverter_KUIDText g_kuidText;

ACSConverter* FindDirect(int32_t from, int32_t to) {
    for (ACSConverter* c = g_converters.first; c; c = ConverterList::Next(c)) {
        if (c->From() == from && c->To() == to) return c;
    }
    return nullptr;
}

}  // namespace

bool BuiltInValueText(int32_t from, const uint8_t* bytes, uint32_t size, std::string& text) {
    if (from != kTagInts && from != kTagFloats && from != kTagKUID) return false;
    const ACSConverter* direct = FindDirect(from, kTagText);
    if (direct != &g_intText && direct != &g_floatText && direct != &g_kuidText) return false;
    ValueText(from, bytes, size, text);
    return true;
}

ConverterList& ConverterList::Get() { return g_converters; }

ACSConverter::ACSConverter(int32_t from, int32_t to) : from_(from), to_(to) { ConverterList::Get().PushFront(this); }

ACSConverter::~ACSConverter() { ConverterList::Get().Unlink(this); }

MPPtr<ACSRawDataCore> ACSConverter::Convert(int32_t from, const MPPtr<ACSRawDataCore>& input, int32_t to) {
    if (from == to) return input;
    if (from == kTagNone) return nullptr;
    if (ACSConverter* direct = FindDirect(from, to)) return direct->ConvertValue(input);

    for (ACSConverter* s = g_converters.first; s; s = ConverterList::Next(s)) {
        if (s->From() != from) continue;
        if (ACSConverter* t = FindDirect(s->To(), to)) return t->ConvertValue(s->ConvertValue(input));
    }
    return nullptr;
}

bool IsNumberText(const char* text, size_t size) {
    if (!text) return false;
    const char* p = text;
    const char* end = text + TextLength(text, size);
    if (p < end && *p == '-') ++p;
    if (p == end) return false;
    while (end > p && IsTrailingBlank(end[-1])) --end;

    bool seenDot = false;
    bool inExponent = false;
    while (p < end) {
        const char c = *p;
        if (IsDigit(c)) {
            ++p;
            continue;
        }
        if (inExponent) return false;
        if (c == '.' && !seenDot) {
            seenDot = true;
            ++p;
            continue;
        }
        // 'e' then a sign then at least one more byte
        if (c == 'e' && seenDot && end - p >= 3 && (p[1] == '+' || p[1] == '-')) {
            inExponent = true;
            p += 2;
            continue;
        }
        return false;
    }
    return true;
}
