// A router message: two interned type ids, source and destination node ids
// and a time word. The record's layout is fixed; the bits of the time word
// and the fixed type ids live here for every user.
#pragma once
#include <cstdint>

namespace GSRuntime {

struct GSMessage {
    uint16_t major;
    uint16_t minor;
    int32_t source;
    int32_t destination;  // 0: a broadcast
    // Low 30 bits: the delay in ms until posted, the due time afterwards.
    uint32_t time;
};
static_assert(sizeof(GSMessage) == 16, "the message record is four words");

constexpr uint32_t kMessageTimeMask = 0x3FFFFFFF;
constexpr uint32_t kMessageForwarded = 0x40000000;  // on its way to a sniffer
constexpr uint32_t kMessageRequested = 0x80000000;  // made by GSNode::RequestMessage

// Type ids. 0 is the failure value: never posted and never matched.
constexpr uint16_t kTypeNone = 0;
constexpr uint16_t kTypeAny = 1;     // the empty name; as a minor it matches any
constexpr uint16_t kTypeDelete = 3;  // asks a game object to delete itself
// Majors below this are broadcast without subscriptions; a reset counter
// starts here, so the first name gets the next id.
constexpr uint16_t kFirstNamedType = 100;

// Seconds to a delay in ms, truncated toward zero and clamped to the time
// word: negative or NaN is at once, huge is the longest delay.
inline uint32_t DelayMilliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms >= 1.0)) return 0;
    if (ms >= double(kMessageTimeMask)) return kMessageTimeMask;
    return uint32_t(ms);
}

// Whether neither of the message's types is the failure value: only such
// messages are posted, delivered or matched.
inline bool HasTypes(const GSMessage& message) { return message.major != kTypeNone && message.minor != kTypeNone; }

// Whether a message of (major, minor) matches a handler or wait block.
inline bool TypesMatch(uint16_t wantMajor, uint16_t wantMinor, const GSMessage& message) {
    return HasTypes(message) && wantMajor == message.major && (wantMinor == kTypeAny || wantMinor == message.minor);
}

}  // namespace GSRuntime
