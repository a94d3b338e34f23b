// Value converters between tag types: text <-> int list, float list, KUID.
// Convert finds a direct converter or chains two through a middle type.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "soup/Soup.h"

class ACSConverter {
public:
    ACSConverter(int32_t from, int32_t to);
    virtual ~ACSConverter();
    ACSConverter(const ACSConverter&) = delete;
    ACSConverter& operator=(const ACSConverter&) = delete;

    // Input and output may be null (no bytes). Outputs own fresh bytes; texts end with a NUL.
    virtual MPPtr<ACSRawDataCore> ConvertValue(const MPPtr<ACSRawDataCore>& input) = 0;

    // The input itself for from == to; null when no converter (or pair) applies.
    static MPPtr<ACSRawDataCore> Convert(int32_t from, const MPPtr<ACSRawDataCore>& input, int32_t to);

    int32_t From() const { return from_; }
    int32_t To() const { return to_; }

private:
    friend struct ConverterList;
    ACSConverter* next_ = nullptr;
    ACSConverter* prev_ = nullptr;
    int32_t from_;
    int32_t to_;
};

// The text that Convert(from, bytes, kTagText) gives, written into `text`
// without making cores, when the converter it would use is a built-in one
// (ints, floats, KUIDs): false when no such converter applies or another
// stands in front of it.
bool BuiltInValueText(int32_t from, const uint8_t* bytes, uint32_t size, std::string& text);

// Whether the text (at most `size` bytes, up to a NUL) is a number by the
// converters' rule: optional '-', digits, one '.', an exponent only after a '.'.
bool IsNumberText(const char* text, size_t size);
