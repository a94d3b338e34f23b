// Stream forms of the online-access messages. Reads check every count
// against the bytes the stream still holds before they take anything.
#include "online/OnlineMessages.h"

#include <string>

#include "soup/BinarySoup.h"
#include "soup/Stream.h"

namespace {

// Signed 64-bit, so a 32-bit count compared with it keeps its full value: 0xFFFFFFFF stays a huge
// positive number and fails the check.
int64_t BytesLeft(TStream& stream) { return int64_t(stream.GetSize()) - stream.Tell(); }

// Vouches only for the four bytes of the count itself; the caller must still compare the value
// with what follows.
bool ReadCount(TStream& stream, uint32_t& count) {
    if (BytesLeft(stream) < 4) return false;
    stream.ReadUInt32(count, 0);
    return stream.GetError() == 0;
}

bool ReadKUIDBounded(TStream& stream, KUID& kuid) {
    if (BytesLeft(stream) < 8) return false;
    kuid.Read(stream);
    return stream.GetError() == 0;
}

// A soup is required: a null one is written as an empty binary soup. A
// damaged one makes the whole message unreadable.
bool ReadSoupBounded(TStream& stream, SoupPtr& soup) {
    if (!ReadBinarySoupStrict(soup, stream)) return false;
    return stream.GetError() == 0;
}

}  // namespace

// The count covers the text alone, with no terminator. On failure `out` keeps its old value.
bool ReadPlainString(TStream& stream, Ryn::String& out) {
    uint32_t count = 0;
    if (!ReadCount(stream, count)) return false;
    // Must come before the string is sized, or a damaged count could ask for up to 4 GB.
    if (int64_t(count) > BytesLeft(stream)) return false;
    std::string text(count, '\0');
    if (count && stream.ReadBytes(text.data(), count) != count) return false;
    out = Ryn::String(std::move(text));
    return true;
}

// Here the count includes the terminator: "abc" arrives as 4 and four bytes, the last one null.
bool ReadInternedString(TStream& stream, Ryn::PString& out) {
    uint32_t count = 0;
    if (!ReadCount(stream, count)) return false;
    // Empty text has no terminator to check, and returning here keeps text.back() below off an
    // empty string.
    if (count == 0) {
        out = Ryn::PString();
        return true;
    }
    if (int64_t(count) > BytesLeft(stream)) return false;
    std::string text(count, '\0');
    if (stream.ReadBytes(text.data(), count) != count) return false;
    if (text.back() != '\0') return false;  // the terminator belongs to the form
    text.pop_back();
    out = Ryn::PString(std::string_view(text));
    return true;
}

// ---- OnlineAccessMessage ----

void OnlineAccessMessage::Write(TStream& stream) const {
    kuid.Write(stream);
    stream.WriteAnsiString(userName);
    WriteBinarySoup(stream, soup);
}

// Fields come in the order Write put them. The first failure stops the chain with earlier fields
// already overwritten, so drop the message on false.
bool OnlineAccessMessage::Read(TStream& stream) {
    return ReadKUIDBounded(stream, kuid) && ReadPlainString(stream, userName) && ReadSoupBounded(stream, soup);
}

// ---- OnlineAccessVersionedMessage ----

OnlineAccessVersionedMessage::OnlineAccessVersionedMessage(const OnlineAccessMessage& from) {
    userName = from.userName;
    soup = from.soup;
    kuid = from.kuid;
    // Write does not store this mark, so it is lost when the message goes through a stream.
    plain = true;
}

void OnlineAccessVersionedMessage::Write(TStream& stream) const {
    OnlineAccessMessage::Write(stream);
    stream.WriteInt32(version);
    stream.WriteByte(development ? 1 : 0);
}

bool OnlineAccessVersionedMessage::Read(TStream& stream) {
    if (!OnlineAccessMessage::Read(stream)) return false;
    // Four bytes of version plus one for the development flag.
    if (BytesLeft(stream) < 5) return false;
    stream.ReadInt32(version, 0);
    uint8_t flag = 0;
    stream.ReadBytes(&flag, 1);
    development = flag != 0;
    return stream.GetError() == 0;
}

// ---- OnlineGroupMessage ----

void OnlineGroupMessage::Write(TStream& stream) const {
    kuid.Write(stream);
    stream.WriteAnsiString(userName);
    stream.WriteString(cookie);
    WriteBinarySoup(stream, soup);
}

// The two strings differ in form: the user name has no terminator, the cookie counts one.
bool OnlineGroupMessage::Read(TStream& stream) {
    return ReadKUIDBounded(stream, kuid) && ReadPlainString(stream, userName) &&
           ReadInternedString(stream, cookie) && ReadSoupBounded(stream, soup);
}

// ---- User lists ----

void WriteOnlineUserList(TStream& stream, const OnlineUserList& users) {
    const size_t count = users.size();
    // Low byte first: 300 users become 44 and 1, read back as 44 + 256.
    const uint8_t countBytes[2] = {uint8_t(count), uint8_t(count >> 8)};
    stream.Write(countBytes, 2);
    for (const OnlineUser& user : users) {
        stream.WriteString(user.name);
        stream.WriteByte(user.status);
    }
}

// On failure the list may hold the entries read so far.
bool ReadOnlineUserList(TStream& stream, OnlineUserList& users) {
    users.clear();
    if (BytesLeft(stream) < 2) return false;
    uint8_t countBytes[2];
    if (stream.ReadBytes(countBytes, 2) != 2) return false;
    const uint32_t count = uint32_t(countBytes[0]) | uint32_t(countBytes[1]) << 8;
    // Each entry takes at least a count word and a status byte.
    if (int64_t(count) * 5 > BytesLeft(stream)) return false;
    users.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        OnlineUser user;
        if (!ReadInternedString(stream, user.name)) return false;
        // The check before the loop assumes empty names; a longer name may have used up the bytes
        // meant for this status.
        if (BytesLeft(stream) < 1) return false;
        stream.ReadBytes(&user.status, 1);
        users.push_back(std::move(user));
    }
    return stream.GetError() == 0;
}
