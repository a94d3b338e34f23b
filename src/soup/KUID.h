// Asset identifier: creator's user id, content number and version.
#pragma once
#include <cstdint>
#include <string>

#include "ryn/PString.h"
#include "ryn/String.h"

class TStream;

struct KUID {
    int32_t userId = -1;
    int32_t contentId = -1;
    int32_t version = 127;

    constexpr KUID() = default;
    constexpr KUID(int32_t user, int32_t content, int32_t ver) : userId(user), contentId(content), version(ver) {}

    bool operator==(const KUID& o) const {
        return userId == o.userId && contentId == o.contentId && version == o.version;
    }
    bool operator!=(const KUID& o) const { return !(*this == o); }
    // The same asset in any version.
    bool SameAsset(const KUID& o) const { return userId == o.userId && contentId == o.contentId; }

    // Text forms: "<kuid:%d:%d>" / "<kuid2:%d:%d:%d>" / "<NULL>".
    Ryn::PString ToTagString() const;
    // ToTagString's text appended to `out`, neither formatted through printf
    // nor interned: for a listing of many KUIDs.
    void AppendTagText(std::string& out) const;
    // "<kuid:%d:%d>" with the version dropped, "<NULL>".
    Ryn::PString ToLegacyTagString() const;
    // "%d:%d" / "%d:%d:%d" / "NULLKUID".
    Ryn::String ToString() const;
    // "kuid %d %d" / "kuid2 %d %d %d" / "NULLKUID".
    Ryn::String ToSpacedString() const;

    // Never fails: text that is no KUID gives the null KUID. Text may be null.
    static KUID Parse(const char* text, bool strict);

    // Whether the KUID is printed without its version.
    bool IsShortForm() const;
    // The validity rule the parser applies.
    bool IsValid() const;

    // Packed word: (version << 25) | (user id & 0x1FFFFFF).
    uint32_t PackedWord() const;
    // User id (sign-extended from bit 24) and version from a packed word.
    static KUID FromPackedWord(uint32_t packed, int32_t contentId);
    // The soup representation: (packed word, content id).
    void PackWords(uint32_t* packed, int32_t* contentId) const;
    static KUID UnpackWords(uint32_t packed, int32_t contentId) { return FromPackedWord(packed, contentId); }

    // The 8-byte soup payload: the packed word, then the content id, each
    // little-endian.
    static constexpr uint32_t kSoupBytes = 8;
    void ToSoupBytes(uint8_t* out) const;
    static KUID FromSoupBytes(const uint8_t* in);

    // Stream form: int32 content id, then the packed word.
    void Write(TStream& stream) const;
    void Read(TStream& stream);
};

inline constexpr KUID NullKUID{-1, -1, 127};
