// Byte fixtures for format tests: hex written by hand, and a memory stream
// over given bytes.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

using Bytes = std::vector<uint8_t>;

// "04 00 00 00 61" -> bytes; anything but hex digits is ignored.
inline Bytes Hex(const char* text) {
    Bytes out;
    int high = -1;
    for (const char* p = text; *p; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The text's bytes, without a NUL.
inline Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Contents(const Ryn::DynamicBuffer& buffer) {
    return Bytes(buffer.Data(), buffer.Data() + buffer.DataLength());
}

// A borrowed dynamic buffer holding the bytes, positioned at the start.
struct Memory {
    Ryn::DynamicBuffer buffer;
    TBuffer stream{&buffer, false};

    Memory() = default;
    explicit Memory(const Bytes& bytes) {
        if (!bytes.empty()) buffer.Write(bytes.data(), uint32_t(bytes.size()));
        buffer.SetPosition(0);
    }
    Bytes Written() const { return Contents(buffer); }
};
