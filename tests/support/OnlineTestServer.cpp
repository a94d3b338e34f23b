// The loopback online-access server of the client's tests (see the header).
#include "support/OnlineTestServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace online_wire {

// Plays the server end of a small sequenced UDP protocol and writes and reads its messages with
// the byte helpers at the top. Poll drains the socket, records each datagram, finds the sender's
// Client and passes both to Handle, which checks the sequence byte, acknowledges and hands data
// payloads on to HandleMessage. HandleMessage decodes by the first payload byte and answers
// through SendData, or through SendToMember when the reply is for someone else. Sequence numbers
// live in each Client, while groups hold member names that are looked up again at every send.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Copies the bit pattern through an integer, so 1.0f (0x3F800000) goes out as 00 00 80 3F.
void PutFloat(std::vector<uint8_t>& out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutU32(out, bits);
}

void PutPlain(std::vector<uint8_t>& out, const std::string& text) {
    PutU32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The length counts the closing NUL: "ck1" becomes 04 00 00 00, the three letters, 00. An empty
// string is the bare word 0 with no NUL after it.
void PutInterned(std::vector<uint8_t>& out, const std::string& text) {
    if (text.empty()) {
        PutU32(out, 0);
        return;
    }
    PutU32(out, uint32_t(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Moves `at` only on success. The widening casts keep the shift by 24 in unsigned arithmetic.
bool GetU32(const uint8_t*& at, const uint8_t* end, uint32_t& value) {
    if (end - at < 4) return false;
    value = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    at += 4;
    return true;
}

bool GetPlain(const uint8_t*& at, const uint8_t* end, std::string& text) {
    uint32_t n;
    // The length is compared with the bytes left rather than added to `at`, so a huge length
    // cannot form a pointer past the end. On failure here `at` may already stand behind the length
    // word, while `text` is unchanged.
    if (!GetU32(at, end, n) || uint64_t(end - at) < n) return false;
    text.assign(reinterpret_cast<const char*>(at), n);
    at += n;
    return true;
}

bool GetInterned(const uint8_t*& at, const uint8_t* end, std::string& text) {
    uint32_t n;
    if (!GetU32(at, end, n) || uint64_t(end - at) < n) return false;
    // Drops the counted NUL: n = 4 gives three characters. The test for 0 keeps n - 1 from
    // wrapping round to a huge length.
    text.assign(reinterpret_cast<const char*>(at), n ? n - 1 : 0);
    at += n;
    return true;
}

}  // namespace online_wire

using namespace online_wire;

namespace {

// Status bytes in user lists. kRemoved is also the action of code 23 that takes a user out; any
// other action value adds one.
constexpr uint8_t kPresent = 1;
constexpr uint8_t kRemoved = 255;

// Steps 254, 255, 1: zero is skipped because a first byte of 0 marks a packet without data.
uint8_t Next(uint8_t sequence) { return sequence == 255 ? 1 : uint8_t(sequence + 1); }

}  // namespace

OnlineTestServer::OnlineTestServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("OnlineTestServer: socket failed: ") + strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the zeroed address is 0, so the system picks a free one, and getsockname reads
    // back which.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The error text is taken before close, which may change errno. The socket is closed by
        // hand because the destructor does not run when a constructor throws.
        const std::string error = strerror(errno);
        close(fd_);
        throw std::runtime_error("OnlineTestServer: no port on 127.0.0.1: " + error);
    }
    port_ = ntohs(address.sin_port);
}

OnlineTestServer::~OnlineTestServer() {
    if (fd_ >= 0) close(fd_);
}

int OnlineTestServer::Poll() {
    int handled = 0;
    for (;;) {
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        uint8_t buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // The socket is non-blocking, so an empty queue ends the loop with -1. An empty datagram
        // gives 0 and is still recorded and counted.
        if (n < 0) break;
        Bytes datagram(buffer, buffer + n);
        datagrams_.push_back(datagram);
        ++handled;
        // While mute, ClientFor is not called either, so a new sender gets no Client entry and
        // sequence numbers stand still.
        if (!mute_) Handle(ClientFor(from), datagram);
    }
    return handled;
}

int OnlineTestServer::WaitAndPoll(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    // A time-out (0) and an error (-1) both report nothing handled.
    if (poll(&ready, 1, int(limit.count())) != 1) return 0;
    return Poll();
}

OnlineTestServer::Client& OnlineTestServer::ClientFor(const sockaddr_in& from) {
    for (Client& client : clients_) {
        if (client.address.sin_port == from.sin_port && client.address.sin_addr.s_addr == from.sin_addr.s_addr) {
            return client;
        }
    }
    // Adding at the end of a deque leaves references to its other elements valid, so a Client held
    // by a caller survives new arrivals.
    clients_.emplace_back();
    clients_.back().address = from;
    return clients_.back();
}

OnlineTestServer::Client* OnlineTestServer::FindClient(const std::string& name) {
    for (Client& client : clients_) {
        if (name.empty() || client.name == name) return &client;
    }
    return nullptr;
}

// Touches no sequence state, so a test can send repeats or gaps without disturbing the numbering
// of SendData.
void OnlineTestServer::SendRaw(const Client& client, const Bytes& datagram) {
    sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&client.address),
           sizeof(client.address));
}

void OnlineTestServer::SendData(Client& client, const Bytes& payload) {
    // The header is this packet's own number, then the last number received from the client. The
    // first reply to a client's packet 1 starts with 1, 1.
    Bytes datagram{client.nextSend, client.lastReceived};
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    client.nextSend = Next(client.nextSend);
    SendRaw(client, datagram);
}

void OnlineTestServer::SendAck(const Client& client) { SendRaw(client, Bytes{0, client.lastReceived}); }

void OnlineTestServer::Handle(Client& client, const Bytes& datagram) {
    if (datagram.size() < 2) return;
    const uint8_t sequence = datagram[0];
    // Two bytes starting with 0 are a plain acknowledgement and need no action; three bytes are
    // the disconnect.
    if (sequence == 0) {
        // A disconnect starts the link afresh, as the client's next connect does.
        if (datagram.size() == 3) {
            client.expected = 1;
            client.lastReceived = 0;
            client.nextSend = 1;
        }
        return;
    }
    if (sequence != client.expected) {
        // The acknowledgement repeats the last number taken in order: with 3 expected and 5
        // arriving, it carries 2.
        SendAck(client);  // a repeat or a packet ahead: the client resends what is missing
        return;
    }
    // Must be set before SendAck and HandleMessage, as both the acknowledgement and the replies
    // carry it.
    client.lastReceived = sequence;
    client.expected = Next(sequence);
    SendAck(client);
    Bytes payload(datagram.begin() + 2, datagram.end());
    client.payloads.push_back(payload);
    HandleMessage(client, payload);
}

OnlineTestServer::Bytes OnlineTestServer::UserList(const std::vector<std::pair<std::string, uint8_t>>& users) const {
    // A 16-bit little-endian count, then an interned name and a status byte per user. One user
    // "Bob" present gives 01 00, 04 00 00 00, 42 6F 62 00, 01.
    Bytes out{uint8_t(users.size()), uint8_t(users.size() >> 8)};
    for (const auto& [name, status] : users) {
        PutInterned(out, name);
        out.push_back(status);
    }
    return out;
}

void OnlineTestServer::SendToMember(const std::string& name, const Bytes& payload) {
    // The check for an empty name matters because FindClient answers "" with the first client. A
    // name without a client is passed over.
    if (Client* member = FindClient(name); member && !name.empty()) SendData(*member, payload);
}

void OnlineTestServer::LeaveGroup(const std::string& cookie, const std::string& name) {
    auto found = groups_.find(cookie);
    if (found == groups_.end()) return;
    auto& members = found->second.members;
    // The name goes out before the notice is sent, so only the remaining members hear of it. A
    // group left empty stays in the map.
    members.erase(std::remove(members.begin(), members.end(), name), members.end());
    // Braces make this one byte of value 23, the message code; parentheses would make 23 zero
    // bytes.
    Bytes change{23};
    PutInterned(change, cookie);
    const Bytes list = UserList({{name, kRemoved}});
    change.insert(change.end(), list.begin(), list.end());
    for (const std::string& member : members) SendToMember(member, change);
}

void OnlineTestServer::HandleMessage(Client& client, const Bytes& payload) {
    if (payload.empty()) return;
    // Reading starts behind the code byte. A message that runs short gets no reply, though Handle
    // has already acknowledged its packet.
    const uint8_t* at = payload.data() + 1;
    const uint8_t* end = payload.data() + payload.size();
    switch (payload[0]) {
    case 0: {  // login: profile name, application name, three zeros
        // The name is stored before the switch for answers is tested, so FindClient works even
        // when the test answers the login by hand.
        if (!GetPlain(at, end, client.name) || !loginAnswers_) return;
        Bytes request{1};
        PutPlain(request, loginRequestError_);
        PutPlain(request, "");
        SendData(client, request);
        break;
    }
    case 2: {  // login reply: credential
        if (!GetPlain(at, end, client.credential) || !loginAnswers_) return;
        Bytes result{3};
        PutPlain(result, loginResultError_);
        PutU32(result, largest_);
        PutFloat(result, keepAlive_);
        SendData(client, result);
        break;
    }
    case 11: {  // message: KUID, target, then the rest is passed on as it is
        if (end - at < 8) return;
        const uint8_t* kuid = at;
        at += 8;
        std::string target;
        if (!GetPlain(at, end, target)) return;
        Bytes relayed{11};
        relayed.insert(relayed.end(), kuid, kuid + 8);
        // The sender's name takes the place of the target's, so the receiver learns whom the
        // message is from.
        PutPlain(relayed, client.name);
        relayed.insert(relayed.end(), at, end);
        SendToMember(target, relayed);
        break;
    }
    case 27: {  // create group: mode flags
        const std::string cookie = "ck" + std::to_string(nextCookie_++);
        groups_[cookie] = Group{cookie, {client.name}, {}};
        Bytes created{20};
        PutInterned(created, cookie);
        const Bytes list = UserList({{client.name, kPresent}});
        created.insert(created.end(), list.begin(), list.end());
        SendData(client, created);
        break;
    }
    case 28: {  // open group: cookie, mode flags
        std::string cookie;
        if (!GetInterned(at, end, cookie)) return;
        auto found = groups_.find(cookie);
        if (found == groups_.end()) {
            // An unknown cookie is answered with code 22, the same message a removed user gets.
            Bytes closed{22};
            PutInterned(closed, cookie);
            SendData(client, closed);
            return;
        }
        Group& group = found->second;
        Bytes joined{23};
        PutInterned(joined, cookie);
        const Bytes one = UserList({{client.name, kPresent}});
        joined.insert(joined.end(), one.begin(), one.end());
        // Present members are told before the newcomer joins the list. The newcomer gets code 21
        // instead, with everyone in it, itself included.
        for (const std::string& member : group.members) SendToMember(member, joined);
        group.members.push_back(client.name);
        std::vector<std::pair<std::string, uint8_t>> everyone;
        for (const std::string& member : group.members) everyone.emplace_back(member, kPresent);
        Bytes opened{21};
        PutInterned(opened, cookie);
        const Bytes list = UserList(everyone);
        opened.insert(opened.end(), list.begin(), list.end());
        SendData(client, opened);
        break;
    }
    case 22: {  // leave group: cookie
        std::string cookie;
        if (GetInterned(at, end, cookie)) LeaveGroup(cookie, client.name);
        break;
    }
    case 23: {  // group user: cookie, action, name
        std::string cookie, name;
        if (!GetInterned(at, end, cookie) || at == end) return;
        const uint8_t action = *at++;
        if (!GetInterned(at, end, name)) return;
        auto found = groups_.find(cookie);
        if (found == groups_.end()) return;
        if (action == kRemoved) {
            LeaveGroup(cookie, name);
            // LeaveGroup no longer reaches the removed user, so it is told separately.
            Bytes closed{22};
            PutInterned(closed, cookie);
            SendToMember(name, closed);
            return;
        }
        // Added before the notice goes out, so the new user receives it along with the others.
        found->second.members.push_back(name);
        Bytes change{23};
        PutInterned(change, cookie);
        const Bytes list = UserList({{name, kPresent}});
        change.insert(change.end(), list.begin(), list.end());
        for (const std::string& member : found->second.members) SendToMember(member, change);
        break;
    }
    case 24: {  // group message: KUID, name (empty), cookie, soup; to the other members
        if (end - at < 8) return;
        const uint8_t* kuid = at;
        at += 8;
        std::string name, cookie;
        // The name is read only to get past it to the cookie; the relayed copy carries the
        // sender's login name.
        if (!GetPlain(at, end, name) || !GetInterned(at, end, cookie)) return;
        auto found = groups_.find(cookie);
        if (found == groups_.end()) return;
        Bytes relayed{24};
        relayed.insert(relayed.end(), kuid, kuid + 8);
        PutPlain(relayed, client.name);
        PutInterned(relayed, cookie);
        relayed.insert(relayed.end(), at, end);
        for (const std::string& member : found->second.members) {
            if (member != client.name) SendToMember(member, relayed);
        }
        break;
    }
    case 25:
    case 26: {  // modes: kept as sent
        std::string cookie;
        if (!GetInterned(at, end, cookie)) return;
        auto found = groups_.find(cookie);
        // Keeps the bytes after the cookie as one entry, without noting which of the two codes
        // brought them.
        if (found != groups_.end()) found->second.modes.emplace_back(at, end);
        break;
    }
    default:
        break;
    }
}
