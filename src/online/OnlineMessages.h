// The online-access messages the client sends and receives, with their
// stream forms, and the user list of the group packets. Every reader takes
// its bounds from the bytes the stream still holds: a short or malformed
// message reads as false and is dropped whole by its caller.
#pragma once
#include <cstdint>
#include <vector>

#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

class TStream;

// A message between two users' copies of one asset's scripts. The user name
// is the target when sending and the sender when received.
// Stream form: KUID, user name (plain string), soup (binary soup).
class OnlineAccessMessage {
public:
    OnlineAccessMessage() = default;
    virtual ~OnlineAccessMessage() = default;

    virtual void Write(TStream& stream) const;
    // False when the stream ends early or holds no message.
    virtual bool Read(TStream& stream);

    Ryn::String userName;
    SoupPtr soup;
    KUID kuid = NullKUID;
};

// A message with the sender's asset version and development flag.
// Stream form: the plain form, int32 version, one byte flag.
class OnlineAccessVersionedMessage : public OnlineAccessMessage {
public:
    OnlineAccessVersionedMessage() = default;
    // A plain message made versioned: version 0, flag false, the soup
    // shared, and marked plain.
    explicit OnlineAccessVersionedMessage(const OnlineAccessMessage& from);

    void Write(TStream& stream) const override;
    bool Read(TStream& stream) override;

    int32_t version = 0;
    bool development = false;
    // Arrived as a plain message. In memory only, never streamed: a stored
    // one saved and loaded again comes back as versioned.
    bool plain = false;
};

// A message to or from a group.
// Stream form: KUID, user name (plain string), cookie (interned string), soup.
class OnlineGroupMessage {
public:
    void Write(TStream& stream) const;
    bool Read(TStream& stream);

    Ryn::PString cookie;
    Ryn::String userName;
    SoupPtr soup;
    KUID kuid = NullKUID;
};

// One entry of a group's user list; status kUserRemoved takes the user off.
struct OnlineUser {
    Ryn::PString name;
    uint8_t status = 0;
};

// A user list: uint16 count, then per user the name (interned string) and
// the status byte. Read whole before anything uses it.
using OnlineUserList = std::vector<OnlineUser>;
void WriteOnlineUserList(TStream& stream, const OnlineUserList& users);
bool ReadOnlineUserList(TStream& stream, OnlineUserList& users);

// Bounded reads of the wire strings: false, with nothing allocated, when the
// count is larger than the bytes left.
// Plain: uint32 n, n bytes.
bool ReadPlainString(TStream& stream, Ryn::String& out);
// Interned: uint32 n + 1, the bytes and a NUL; empty is uint32 0.
bool ReadInternedString(TStream& stream, Ryn::PString& out);
