// Feeds an online-access client endpoint server packets of every code. The
// input is a run of packets, each a 16-bit little-endian length and that
// many bytes. The endpoint has a client and three groups (one awaiting
// creation, one holding "ck1", one holding "ck2") and a connected transport
// whose peer is on no socket, so that its answers are queued and bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "online/OnlineAccessClientEndpoint.h"
#include "online/OnlinePacketCodes.h"
#include "ryn/Alloc.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

class Client : public OnlineAccessClientBase {
public:
    void ReceiveMessage(std::unique_ptr<OnlineAccessVersionedMessage> message) override {
        Require(message->kuid.userId == kuid.userId && message->kuid.contentId == kuid.contentId);
        ++received;
    }
    int received = 0;
};

class Group : public OnlineAccessClientEndpoint::OnlineGroup {
public:
    explicit Group(const char* c) : cookie(c) {}
    bool IsAwaitingCreation() override { return cookie.IsEmpty(); }
    void OnOpened(const Ryn::PString& c, const OnlineUserList& users) override {
        Require(users.size() <= 0xFFFF);
        cookie = c;
    }
    void OnUserListChange(const OnlineUserList& users) override { Require(users.size() <= 0xFFFF); }
    void OnClosed() override {}
    void OnClientRemoved(OnlineAccessClientBase*) override {}
    bool MatchesCookie(const Ryn::PString& c) override { return !cookie.IsEmpty() && c == cookie; }
    void OnMessage(std::unique_ptr<OnlineGroupMessage> message) override { Require(message->cookie == cookie); }
    Ryn::PString cookie;
};

}  // namespace

// Freed blocks wait in quarantine before reuse; an input may queue a
// thousand answers of a few KB each, and the default 256 MB of quarantine
// alone would pass the run's memory limit.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VOZPeerAddress peer;  // outlives the endpoint, which says goodbye to it
    OnlineAccessClientEndpoint endpoint;
    endpoint.VOZEndpoint::Connect(&peer);
    Client client;
    client.kuid = KUID(7, 100, 0);
    endpoint.AddClient(&client);
    Group awaiting(""), first("ck1"), second("ck2");
    for (Group* group : {&awaiting, &first, &second}) endpoint.AddGroup(group);

    size_t at = 0;
    while (size - at >= 2) {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        VOZPacket* packet = Ryn::Alloc::New<VOZPacket>(data + at, uint32_t(length));
        endpoint.HandlePacket(packet);
        Ryn::Alloc::Delete(packet);
        at += length;
        Require(endpoint.CountStoredMessages() <= kOnlineMessageListLimit);
        Require(endpoint.QueuedCount() <= 1001);
        Require(endpoint.GetLargestMessage() <= float(voz::kLargestPayload));
        const float keepAlive = endpoint.KeepAliveInterval();
        Require((keepAlive >= 1.0f && keepAlive <= 599.0f) || keepAlive == voz::kKeepAliveSeconds);
    }
    endpoint.RemoveClient(&client);
    for (Group* group : {&awaiting, &first, &second}) endpoint.RemoveGroup(group);
    return 0;
}
