// The online-access client endpoint against the loopback test server (its
// own codec) and a real daemon of a temporary installation, which answers the
// profile name (240), the credential (242, 241), the URL login (230, 232) and
// the local data (121, 122). Packets are compared with hex written from the
// message formats; the stored-messages file with hand-written fixtures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/QelRequests.h"
#include "core/HostResolver.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "online/OnlinePacketCodes.h"
#include "online/OnlineTestSupport.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "ryn/Time.h"
#include "soup/BinarySoup.h"
#include "soup/Stream.h"
#include "support/Bytes.h"
#include "support/ClientInstall.h"
#include "support/DaemonProcesses.h"
#include "support/OnlineTestServer.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;

// ---- Fixtures written from the formats ----

// The login of "alice" from "KorvexUtil": sequence 1, acknowledge 0, code 0,
// the two plain strings, float 0, int32 0, byte 0.
const Bytes kAliceLoginDatagram = Concat({Hex("01 00  00  05 00 00 00 61 6c 69 63 65  0a 00 00 00"),
                                          TextBytes("KorvexUtil"), Hex("00 00 00 00  00 00 00 00  00")});
// Code 1: empty error text, empty second text.
const Bytes kLoginRequest = Hex("01  00 00 00 00  00 00 00 00");
// Code 2 with the plain credential "tok".
const Bytes kLoginReplyTok = Hex("02  03 00 00 00 74 6f 6b");
// Code 3: empty error, largest 20000, keep-alive 60.0f.
const Bytes kLoginResult = Hex("03  00 00 00 00  20 4e 00 00  00 00 70 42");

// <kuid2:7:100:2> in stream form: content id, then (version << 25) | user.
const Bytes kKuid7_100_2 = Hex("64 00 00 00  07 00 00 04");
const KUID kAsset(7, 100, 2);
// A binary soup holding n = 5: header "ACS$", version 1, 0, body length 12;
// one record of size 8: name size 2, "n\0", type 1 (ints), the int.
const Bytes kSoupN5 = Hex("41 43 53 24  01 00 00 00  00 00 00 00  0c 00 00 00"
                          "08 00 00 00  02 6e 00  01  05 00 00 00");
// The versioned message for <kuid2:7:100:2> from "bob": version 5, development.
const Bytes kStoredBob = Concat({kKuid7_100_2, Hex("03 00 00 00 62 6f 62"), kSoupN5, Hex("05 00 00 00  01")});

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes ReadBytes(const std::string& path) {
    const std::string text = ReadFile(path);
    return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A packet the server might have sent, positioned at its payload's start.
std::unique_ptr<VOZPacket> Packet(const Bytes& payload) {
    return std::unique_ptr<VOZPacket>(NewPacket(payload));
}

Bytes PayloadOf(const Bytes& datagram) { return datagram.size() < 2 ? Bytes() : Bytes(datagram.begin() + 2, datagram.end()); }

// The engine log of this test program, read from an offset.
std::string LogPath() {
    static const std::string path = (fs::temp_directory_path() / ("client-endpoint-" + std::to_string(getpid()) + ".log")).string();
    return path;
}

class RecordingClient : public OnlineAccessClientBase {
public:
    explicit RecordingClient(const KUID& asset) { kuid = asset; }
    void ReceiveMessage(std::unique_ptr<OnlineAccessVersionedMessage> message) override {
        received.push_back(std::move(message));
    }
    std::vector<std::unique_ptr<OnlineAccessVersionedMessage>> received;
};

class RecordingGroup : public OnlineAccessClientEndpoint::OnlineGroup {
public:
    bool IsAwaitingCreation() override { return awaiting; }
    void OnOpened(const Ryn::PString& c, const OnlineUserList& users) override {
        cookie = c;
        awaiting = false;
        events.push_back("opened " + std::string(c.View()) + Names(users));
    }
    void OnUserListChange(const OnlineUserList& users) override { events.push_back("users" + Names(users)); }
    void OnClosed() override { events.push_back("closed"); }
    void OnClientRemoved(OnlineAccessClientBase*) override {
        events.push_back("client removed");
        if (removals) removals->push_back(name);
    }
    bool MatchesCookie(const Ryn::PString& c) override { return !cookie.IsEmpty() && c == cookie; }
    void OnMessage(std::unique_ptr<OnlineGroupMessage> message) override {
        events.push_back("message from " + message->userName.Std() + " n=" +
                         std::to_string(message->soup.GetNamedTagAsInt("n", -1)));
    }

    static std::string Names(const OnlineUserList& users) {
        std::string out;
        for (const OnlineUser& user : users) out += " " + std::string(user.name.View()) + ":" + std::to_string(user.status);
        return out;
    }

    bool awaiting = false;
    Ryn::PString cookie;
    std::vector<std::string> events;
    // Shared by several groups: the order they were told of a removed client.
    std::string name;
    std::vector<std::string>* removals = nullptr;
};

// ---- Packet handling without a daemon ----

class EndpointPackets : public ::testing::Test {
protected:
    // The program clock is the test's, stepped by hand (the daemon tests
    // below put the real one back).
    void SetUp() override {
        Ryn::Time::SetClock(&TestClock());
        PumpMainThread();
    }

    // Connects the transport (not the login) to the test server, so that
    // what the endpoint queues can be seen arriving there.
    void ConnectTransport() {
        ASSERT_TRUE(endpoint.Socket().Open());
        peer.SetAddress(LoopbackAddress(server.Port()));
        endpoint.Socket().AddPeer(&peer);
        endpoint.VOZEndpoint::Connect(&peer);
    }

    // Payloads the server got, in order, after updating the endpoint once.
    std::vector<Bytes> Sent() {
        endpoint.Update();
        server.Poll();
        OnlineTestServer::Client* client = server.FindClient("");
        return client ? client->payloads : std::vector<Bytes>();
    }

    void Handle(const Bytes& payload) { endpoint.HandlePacket(Packet(payload).get()); }

    OnlineTestServer server;
    VOZPeerAddress peer;  // outlives the endpoint, which says goodbye to it
    OnlineAccessClientEndpoint endpoint;
};

TEST_F(EndpointPackets, LoginResultTakesBoundedValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        uint32_t largest;
        float keepAlive;
        float wantLargest;
        float wantKeepAlive;
    };
    const Case cases[] = {
        {"as given", 20000, 60.0f, 20000, 60},
        {"largest above the transport's payload", 40000, 60.0f, 32768, 60},
        {"keep-alive at the lower end", 100, 1.0f, 100, 1},
        {"keep-alive at the upper end", 100, 599.0f, 100, 599},
        {"keep-alive 0", 100, 0.0f, 100, 120},
        {"keep-alive below 1", 100, 0.5f, 100, 120},
        {"keep-alive 600", 100, 600.0f, 100, 120},
        {"keep-alive negative", 100, -5.0f, 100, 120},
        {"keep-alive NaN", 100, nan, 100, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineAccessClientEndpoint fresh;
        Bytes payload{3};
        online_wire::PutPlain(payload, "");
        online_wire::PutU32(payload, c.largest);
        online_wire::PutFloat(payload, c.keepAlive);
        fresh.HandlePacket(Packet(payload).get());
        EXPECT_EQ(fresh.GetState(), OnlineAccessClientEndpoint::kOnline);
        EXPECT_EQ(fresh.GetLargestMessage(), c.wantLargest);
        EXPECT_EQ(fresh.KeepAliveInterval(), c.wantKeepAlive);
    }
    // The done-when fixture itself.
    Handle(kLoginResult);
    EXPECT_EQ(endpoint.GetState(), OnlineAccessClientEndpoint::kOnline);
    EXPECT_EQ(endpoint.GetLargestMessage(), 20000.0f);
    EXPECT_EQ(endpoint.KeepAliveInterval(), 60.0f);
}

// Every proper prefix of a well-formed packet is dropped whole: nothing
// stored, no group told, nothing sent, the state unchanged.
TEST_F(EndpointPackets, ShortOrMalformedPacketsAreDroppedWhole) {
    ASSERT_NO_FATAL_FAILURE(ConnectTransport());
    RecordingGroup group;  // holds "ck1"
    group.cookie = "ck1";
    endpoint.AddGroup(&group);
    const Bytes ck1 = Hex("04 00 00 00 63 6b 31 00");
    const Bytes bobList = Hex("01 00  04 00 00 00 62 6f 62 00  01");
    const std::vector<std::pair<const char*, Bytes>> wellFormed = {
        {"login request with an error", Hex("01  03 00 00 00 62 61 64  00 00 00 00")},
        {"login result", kLoginResult},
        {"plain message", Concat({Hex("0a"), kKuid7_100_2, Hex("03 00 00 00 62 6f 62"), kSoupN5})},
        {"versioned message", Concat({Hex("0b"), kStoredBob})},
        {"group created, unknown", Concat({Hex("14  04 00 00 00 63 6b 39 00"), bobList})},
        {"group opened", Concat({Hex("15"), ck1, bobList})},
        {"group closed", Concat({Hex("16"), ck1})},
        {"group users", Concat({Hex("17"), ck1, bobList})},
        {"group message", Concat({Hex("18"), kKuid7_100_2, Hex("03 00 00 00 62 6f 62"), ck1, kSoupN5})},
    };
    for (const auto& [name, payload] : wellFormed) {
        for (size_t length = 1; length < payload.size(); ++length) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(length) + " bytes");
            Handle(Bytes(payload.begin(), payload.begin() + long(length)));
            ASSERT_EQ(endpoint.GetState(), OnlineAccessClientEndpoint::kIdle);
            ASSERT_EQ(endpoint.CountStoredMessages(), 0);
            ASSERT_TRUE(group.events.empty());
            ASSERT_EQ(endpoint.QueuedCount(), 0);
        }
    }
    // Counts that promise more than the packet holds.
    const std::vector<std::pair<const char*, Bytes>> lying = {
        {"string count beyond the packet", Hex("0b  64 00 00 00 07 00 00 04  ff ff ff 7f 62")},
        {"user count beyond the packet", Concat({Hex("17"), ck1, Hex("03 00  04 00 00 00 62 6f 62 00 01")})},
        {"interned name without its NUL", Concat({Hex("17"), ck1, Hex("01 00  03 00 00 00 62 6f 62  01")})},
        {"soup length beyond the packet", Concat({Hex("0b"), kKuid7_100_2, Hex("00 00 00 00"),
                                                  Hex("41 43 53 24 01 00 00 00 00 00 00 00 00 10 00 00")})},
        {"no soup at all", Concat({Hex("0a"), kKuid7_100_2, Hex("00 00 00 00"), Hex("01 02 03 04")})},
        {"a soup body of 4 garbage bytes",
         Concat({Hex("0b"), kKuid7_100_2, Hex("00 00 00 00"),
                 Hex("41 43 53 24 01 00 00 00 00 00 00 00 04 00 00 00  de ad be ef"), Hex("01 00 00 00 00")})},
        {"soup version 7", Concat({Hex("0b"), kKuid7_100_2, Hex("00 00 00 00"),
                                   Hex("41 43 53 24 07 00 00 00 00 00 00 00 0c 00 00 00"
                                       "08 00 00 00  02 6e 00  01  05 00 00 00"),
                                   Hex("01 00 00 00 00")})},
        {"group message with a damaged soup",
         Concat({Hex("18"), kKuid7_100_2, Hex("03 00 00 00 62 6f 62"), ck1,
                 Hex("41 43 53 24 01 00 00 00 00 00 00 00 0c 00 00 00"
                     "08 00 00 00  09 6e 00  01  05 00 00 00")})},
    };
    for (const auto& [name, payload] : lying) {
        SCOPED_TRACE(name);
        Handle(payload);
        EXPECT_EQ(endpoint.CountStoredMessages(), 0);
        EXPECT_TRUE(group.events.empty());
    }
    // Whole, they all act; the packets of unknown cookies answer with leave.
    for (const auto& [name, payload] : wellFormed) Handle(payload);
    EXPECT_EQ(endpoint.GetState(), OnlineAccessClientEndpoint::kOnline);
    EXPECT_EQ(endpoint.CountStoredMessages(), 2);
    EXPECT_EQ(group.events, (std::vector<std::string>{"opened ck1 bob:1", "closed", "users bob:1",
                                                      "message from bob n=5"}));
    EXPECT_EQ(Sent(), std::vector<Bytes>{Hex("16  04 00 00 00 63 6b 39 00")});
    endpoint.RemoveGroup(&group);
}

TEST_F(EndpointPackets, GroupEventsFindTheirGroupOrLeave) {
    ASSERT_NO_FATAL_FAILURE(ConnectTransport());
    // No group waits for creation: the server is told to leave "ck1".
    Handle(Hex("14  04 00 00 00 63 6b 31 00  00 00"));
    EXPECT_EQ(Sent(), std::vector<Bytes>{Hex("16 04 00 00 00 63 6b 31 00")});

    // The first group that awaits creation takes a created group.
    RecordingGroup open, waiting, later;
    open.cookie = "ck0";
    waiting.awaiting = true;
    later.awaiting = true;
    endpoint.AddGroup(&open);
    endpoint.AddGroup(&waiting);
    endpoint.AddGroup(&later);
    Handle(Hex("14 04 00 00 00 63 6b 31 00 01 00 04 00 00 00 62 6f 62 00 01"));
    EXPECT_EQ(waiting.events, std::vector<std::string>{"opened ck1 bob:1"});
    EXPECT_EQ(std::string(waiting.cookie.View()), "ck1");
    EXPECT_TRUE(later.events.empty());
    EXPECT_TRUE(open.events.empty());

    // By cookie: users, a message, a close; unknown cookies leave, except a close.
    Handle(Hex("17  04 00 00 00 63 6b 31 00  02 00  04 00 00 00 62 6f 62 00 ff  04 00 00 00 65 76 65 00 01"));
    Handle(Concat({Hex("18"), kKuid7_100_2, Hex("03 00 00 00 62 6f 62  04 00 00 00 63 6b 31 00"), kSoupN5}));
    Handle(Hex("16  04 00 00 00 63 6b 31 00"));
    EXPECT_EQ(waiting.events, (std::vector<std::string>{"opened ck1 bob:1", "users bob:255 eve:1",
                                                        "message from bob n=5", "closed"}));
    Handle(Hex("16  04 00 00 00 63 6b 37 00"));  // close of nobody's group: nothing
    Handle(Hex("15  04 00 00 00 63 6b 38 00  00 00"));
    Handle(Hex("17  04 00 00 00 63 6b 39 00  00 00"));
    Handle(Concat({Hex("18"), kKuid7_100_2, Hex("00 00 00 00  03 00 00 00 63 6b 00"), kSoupN5}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Hex("16 04 00 00 00 63 6b 31 00"), Hex("16 04 00 00 00 63 6b 38 00"),
                                          Hex("16 04 00 00 00 63 6b 39 00"), Hex("16 03 00 00 00 63 6b 00")}));

    // A removed client is told to every group, last first.
    std::vector<std::string> removals;
    open.name = "open";
    waiting.name = "waiting";
    later.name = "later";
    for (RecordingGroup* g : {&open, &waiting, &later}) g->removals = &removals;
    RecordingClient client(kAsset);
    endpoint.AddClient(&client);
    endpoint.RemoveClient(&client);
    EXPECT_FALSE(endpoint.HasClients());
    EXPECT_EQ(removals, (std::vector<std::string>{"later", "waiting", "open"}));
    for (RecordingGroup* g : {&open, &waiting, &later}) endpoint.RemoveGroup(g);
}

TEST_F(EndpointPackets, SendersWriteTheirCodesAndAnswerRefusal) {
    // Not connected: every sender is refused and nothing is kept.
    EXPECT_FALSE(endpoint.SendCreateGroup(5));
    EXPECT_FALSE(endpoint.SendOpenGroup("ck1", 3));
    EXPECT_FALSE(endpoint.SendLeaveGroup("ck1"));
    EXPECT_EQ(endpoint.QueuedCount(), 0);

    ASSERT_NO_FATAL_FAILURE(ConnectTransport());
    EXPECT_TRUE(endpoint.SendCreateGroup(5));
    EXPECT_TRUE(endpoint.SendOpenGroup("ck1", 3));
    EXPECT_TRUE(endpoint.SendLeaveGroup("ck1"));
    EXPECT_TRUE(endpoint.SendGroupUser("ck1", OnlinePacket::kUserAdd, "bob"));
    EXPECT_TRUE(endpoint.SendGroupUser("ck1", OnlinePacket::kUserRemoved, "bob"));
    EXPECT_TRUE(endpoint.SendGroupMode("ck1", 1, -1));
    EXPECT_TRUE(endpoint.SendGroupUserMode("ck1", "bob", 2, 3));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{
                          Hex("1b  05 00 00 00"),
                          Hex("1c  04 00 00 00 63 6b 31 00  03 00 00 00"),
                          Hex("16  04 00 00 00 63 6b 31 00"),
                          Hex("17  04 00 00 00 63 6b 31 00  00  04 00 00 00 62 6f 62 00"),
                          Hex("17  04 00 00 00 63 6b 31 00  ff  04 00 00 00 62 6f 62 00"),
                          Hex("19  04 00 00 00 63 6b 31 00  01 00 00 00  ff ff ff ff"),
                          Hex("1a  04 00 00 00 63 6b 31 00  04 00 00 00 62 6f 62 00  02 00 00 00  03 00 00 00"),
                      }));
}

TEST_F(EndpointPackets, PostsKeepTheBudget) {
    SoupPtr soup;
    soup.SetNamedTag("n", 5);
    // Not online: 1, nothing sent.
    EXPECT_EQ(endpoint.PostMessage(kAsset, "bob", soup, false), OnlineAccessClientEndpoint::kPostNotOnline);
    EXPECT_EQ(endpoint.PostGroupMessage(kAsset, "ck1", soup), OnlineAccessClientEndpoint::kPostNotOnline);

    ASSERT_NO_FATAL_FAILURE(ConnectTransport());
    Handle(kLoginResult);
    ASSERT_EQ(endpoint.GetState(), OnlineAccessClientEndpoint::kOnline);
    endpoint.Update();  // the decay starts from now

    // Counters over a budget refuse; a millisecond of decay lets the post through.
    endpoint.SetSendCounters(64001.0f, 0.0f);
    EXPECT_EQ(endpoint.PostMessage(kAsset, "bob", soup, true), OnlineAccessClientEndpoint::kPostOverBudget);
    StepProgramClock(0.001);
    endpoint.Update();
    EXPECT_LE(endpoint.GetMinuteCounter(), 64000.0f);
    const float before = endpoint.GetMinuteCounter();
    EXPECT_EQ(endpoint.PostMessage(kAsset, "bob", soup, true), OnlineAccessClientEndpoint::kPostQueued);
    const float charged = endpoint.GetMinuteCounter() - before;
    endpoint.SetSendCounters(0.0f, 500001.0f);
    EXPECT_EQ(endpoint.PostGroupMessage(kAsset, "ck1", soup), OnlineAccessClientEndpoint::kPostOverBudget);
    endpoint.SetSendCounters(0.0f, 0.0f);
    EXPECT_EQ(endpoint.PostGroupMessage(kAsset, "ck1", soup), OnlineAccessClientEndpoint::kPostQueued);

    // Larger than the server's largest message: refused.
    SoupPtr big;
    big.SetNamedTag("text", std::string(20000, 'x').c_str());
    EXPECT_EQ(endpoint.PostMessage(kAsset, "bob", big, false), OnlineAccessClientEndpoint::kPostOverBudget);

    // What went out: code 11 with version 1 and the flag; code 24 with an empty name.
    Memory soupBytes;
    WriteBinarySoup(soupBytes.stream, soup);
    const Bytes message = Concat({Hex("0b"), kKuid7_100_2, Hex("03 00 00 00 62 6f 62"), soupBytes.Written(),
                                  Hex("01 00 00 00  01")});
    EXPECT_EQ(charged, float(message.size()));
    const Bytes groupMessage = Concat({Hex("18"), kKuid7_100_2, Hex("00 00 00 00  04 00 00 00 63 6b 31 00"),
                                       soupBytes.Written()});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{message, groupMessage}));

    // A full transport queue refuses: 4, nothing charged.
    while (endpoint.SendLeaveGroup("ck1")) {
    }
    endpoint.SetSendCounters(0.0f, 0.0f);
    EXPECT_EQ(endpoint.PostMessage(kAsset, "bob", soup, false), OnlineAccessClientEndpoint::kPostOverBudget);
    EXPECT_EQ(endpoint.PostGroupMessage(kAsset, "ck1", soup), OnlineAccessClientEndpoint::kPostOverBudget);
    EXPECT_EQ(endpoint.GetMinuteCounter(), 0.0f);
    EXPECT_EQ(endpoint.GetHourCounter(), 0.0f);
}

// The peer drops a payload above the transport's largest unread, so none is queued.
TEST_F(EndpointPackets, SendersRefuseTooLongAPayload) {
    ASSERT_NO_FATAL_FAILURE(ConnectTransport());
    // Each sender with a cookie of n bytes, and its payload's size beyond n.
    struct Sender {
        const char* name;
        size_t overhead;
        bool (*send)(OnlineAccessClientEndpoint&, const Ryn::PString&);
    };
    const Sender senders[] = {
        {"open", 10, [](OnlineAccessClientEndpoint& e, const Ryn::PString& c) { return e.SendOpenGroup(c, 3); }},
        {"leave", 6, [](OnlineAccessClientEndpoint& e, const Ryn::PString& c) { return e.SendLeaveGroup(c); }},
        {"user", 15,
         [](OnlineAccessClientEndpoint& e, const Ryn::PString& c) {
             return e.SendGroupUser(c, OnlinePacket::kUserAdd, "bob");
         }},
        {"mode", 14, [](OnlineAccessClientEndpoint& e, const Ryn::PString& c) { return e.SendGroupMode(c, 1, 2); }},
        {"user mode", 22,
         [](OnlineAccessClientEndpoint& e, const Ryn::PString& c) { return e.SendGroupUserMode(c, "bob", 1, 2); }},
    };
    for (const Sender& sender : senders) {
        for (const uint32_t payload : {voz::kLargestPayload, voz::kLargestPayload + 1}) {
            SCOPED_TRACE(std::string(sender.name) + ", " + std::to_string(payload) + " bytes");
            const int before = endpoint.QueuedCount();
            const bool fits = payload <= voz::kLargestPayload;
            const Ryn::PString cookie(std::string(payload - sender.overhead, 'c'));
            EXPECT_EQ(sender.send(endpoint, cookie), fits);
            EXPECT_EQ(endpoint.QueuedCount(), before + (fits ? 1 : 0));
        }
    }
    // What was queued is of the size meant.
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), std::size(senders));
    for (const Bytes& payload : sent) EXPECT_EQ(payload.size(), voz::kLargestPayload);
}

TEST_F(EndpointPackets, MessagesGoToTheClientOfTheirAssetOrAreStored) {
    RecordingClient other(KUID(7, 101, 2));
    RecordingClient anyVersion(KUID(7, 100, 9));
    endpoint.AddClient(&other);
    endpoint.AddClient(&anyVersion);
    Handle(Concat({Hex("0b"), kStoredBob}));
    Handle(Concat({Hex("0a"), kKuid7_100_2, Hex("03 00 00 00 65 76 65"), kSoupN5}));
    ASSERT_EQ(anyVersion.received.size(), 2u);
    EXPECT_TRUE(other.received.empty());
    EXPECT_EQ(anyVersion.received[0]->userName.Std(), "bob");
    EXPECT_EQ(anyVersion.received[0]->version, 5);
    EXPECT_TRUE(anyVersion.received[0]->development);
    EXPECT_EQ(anyVersion.received[0]->soup.GetNamedTagAsInt("n", -1), 5);
    EXPECT_EQ(anyVersion.received[1]->userName.Std(), "eve");
    EXPECT_EQ(anyVersion.received[1]->version, 0);
    EXPECT_FALSE(anyVersion.received[1]->development);
    EXPECT_EQ(endpoint.CountStoredMessages(), 0);
    endpoint.RemoveClient(&other);
    endpoint.RemoveClient(&anyVersion);
}

TEST_F(EndpointPackets, TheStoreKeepsTheNewestThousand) {
    for (int i = 0; i < kOnlineMessageListLimit + 5; ++i) {
        Bytes payload = Concat({Hex("0b"), kKuid7_100_2});
        online_wire::PutPlain(payload, "u" + std::to_string(i));
        payload.insert(payload.end(), kSoupN5.begin(), kSoupN5.end());
        payload.insert(payload.end(), {1, 0, 0, 0, 0});
        Handle(payload);
    }
    ASSERT_EQ(endpoint.CountStoredMessages(), kOnlineMessageListLimit);
    EXPECT_EQ(endpoint.GetStoredMessage(0)->userName.Std(), "u5");
    EXPECT_EQ(endpoint.GetStoredMessage(kOnlineMessageListLimit - 1)->userName.Std(), "u1004");
}

// ---- With a daemon and the server ----

class ClientEndpoint : public ClientInstallTest {
protected:
    static void SetUpTestSuite() {
        ClientInstallTest::SetUpTestSuite();
        Ryn::Log::Init(Ryn::Options("-LogFile=" + LogPath()));
        SetApplicationName("KorvexUtil");  // as start-up records it
    }
    static void TearDownTestSuite() {
        Ryn::Log::Shutdown();
        fs::remove(LogPath());
        ClientInstallTest::TearDownTestSuite();
    }

    // The daemon client times its waits on the engine clock, so it runs on the
    // real one. Nothing pumps here: the program clock stands still and no
    // transport timer fires; every step waits on a datagram or a state.
    void SetUp() override {
        Ryn::Time::SetClock(nullptr);
        ClientInstallTest::SetUp();
        logStart = ReadFile(LogPath()).size();
        endpoint->SetServer("127.0.0.1", server.Port());
    }

    void TearDown() override {
        endpoint.reset();
        ClientInstallTest::TearDown();
    }

    static void SetProfile(const char* name) {
        SoupPtr internet;
        internet.SetNamedTag("username", name);
        ASSERT_TRUE(WriteNamedSoup("internet", internet));
    }

    std::string LogSinceStart() const { return ReadFile(LogPath()).substr(logStart); }

    // Updates the endpoint and polls the server until the condition holds;
    // bounded in real time.
    template <class Ready>
    bool Exchange(Ready ready) {
        return WaitUntil([&] {
            endpoint->Update();
            server.Poll();
            return ready();
        });
    }

    // The login of "alice" with credential "tok", answered by the server.
    void LogIn() {
        ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
        ASSERT_TRUE(SetSettingText("online", "login", "tok"));
        ASSERT_TRUE(endpoint->Connect(false));
        ASSERT_TRUE(Exchange([&] { return endpoint->GetState() == OnlineAccessClientEndpoint::kOnline; }));
    }

    OnlineTestServer server;
    std::unique_ptr<OnlineAccessClientEndpoint> endpoint = std::make_unique<OnlineAccessClientEndpoint>();
    size_t logStart = 0;
};

TEST_F(ClientEndpoint, LogsInWithProfileAndCredential) {
    server.SetLoginAnswers(false);
    ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
    ASSERT_TRUE(SetSettingText("online", "login", "tok"));
    ASSERT_TRUE(endpoint->Connect(false));
    EXPECT_EQ(endpoint->GetState(), OnlineAccessClientEndpoint::kConnecting);
    endpoint->Update();
    ASSERT_EQ(server.WaitAndPoll(), 1);
    EXPECT_EQ(server.Datagrams()[0], kAliceLoginDatagram);
    // Connecting again without force does nothing.
    EXPECT_FALSE(endpoint->Connect(false));

    OnlineTestServer::Client* alice = server.FindClient("alice");
    ASSERT_NE(alice, nullptr);
    server.SendData(*alice, kLoginRequest);
    ASSERT_TRUE(Exchange([&] { return alice->payloads.size() == 2; }));
    EXPECT_EQ(alice->payloads[1], kLoginReplyTok);

    server.SendData(*alice, kLoginResult);
    ASSERT_TRUE(Exchange([&] { return endpoint->GetState() == OnlineAccessClientEndpoint::kOnline; }));
    EXPECT_EQ(endpoint->GetLargestMessage(), 20000.0f);
    EXPECT_EQ(endpoint->KeepAliveInterval(), 60.0f);
    EXPECT_FALSE(endpoint->Connect(false));

    // The server's disconnect loses the link; Disconnect makes it idle.
    server.SendRaw(*alice, Hex("00 00 00"));
    ASSERT_TRUE(Exchange([&] { return endpoint->GetState() == OnlineAccessClientEndpoint::kLost; }));
    endpoint->Disconnect();
    EXPECT_EQ(endpoint->GetState(), OnlineAccessClientEndpoint::kIdle);
}

TEST_F(ClientEndpoint, LoginErrorsFailTheLogin) {
    struct Case {
        const char* name;
        bool inResult;  // the error comes in code 3, else in code 1
        const char* credentialAfter;
    };
    // Only an error in the login result clears the stored login (241).
    const Case cases[] = {{"error in the login request", false, "tok"}, {"error in the login result", true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineTestServer errorServer;
        endpoint->SetServer("127.0.0.1", errorServer.Port());
        if (c.inResult) {
            errorServer.SetLoginResult("expired", 20000, 60.0f);
        } else {
            errorServer.SetLoginRequest("banned");
        }
        ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
        ASSERT_TRUE(SetSettingText("online", "login", "tok"));
        ASSERT_TRUE(endpoint->Connect(true));
        EXPECT_TRUE(WaitUntil([&] {
            endpoint->Update();
            errorServer.Poll();
            return endpoint->GetState() == OnlineAccessClientEndpoint::kLoginFailed;
        }));
        EXPECT_EQ(GetOnlineLoginCredential().Std(), c.credentialAfter);
    }
}

TEST_F(ClientEndpoint, NoProfileSendsNothing) {
    ASSERT_TRUE(SetSettingText("online", "login", "tok"));
    EXPECT_FALSE(endpoint->Connect(false));
    EXPECT_EQ(endpoint->GetState(), OnlineAccessClientEndpoint::kNoProfile);
    endpoint->Update();
    EXPECT_EQ(server.Poll(), 0);
    EXPECT_FALSE(endpoint->Socket().IsOpen());
    EXPECT_NE(LogSinceStart().find("OnlineAccessClientEndpoint::Connect> empty profile name"), std::string::npos);
}

TEST_F(ClientEndpoint, AnUnresolvedServerLosesTheConnection) {
    SetHostLookup([](const char*, uint8_t[4]) { return false; });
    endpoint->SetServer(kDefaultOnlineServerHost, kDefaultOnlineServerPort);
    ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
    ASSERT_TRUE(SetSettingText("online", "login", "tok"));
    EXPECT_FALSE(endpoint->Connect(false));
    SetHostLookup(nullptr);
    EXPECT_EQ(endpoint->GetState(), OnlineAccessClientEndpoint::kLost);
    EXPECT_FALSE(endpoint->IsConnected());
    EXPECT_EQ(endpoint->QueuedCount(), 0);
    EXPECT_NE(LogSinceStart().find("OnlineAccessClientEndpoint::Connect> unable to resolve online.invalid"),
              std::string::npos);
}

TEST_F(ClientEndpoint, TheLoginGoesAheadOfLeftovers) {
    server.SetLoginAnswers(false);
    ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
    ASSERT_TRUE(SetSettingText("online", "login", "tok"));
    ASSERT_TRUE(endpoint->Connect(false));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(endpoint->SendLeaveGroup("ck1"));
    // A forced connect keeps the leftovers but drops the stale login still
    // waiting, and puts the new login first.
    ASSERT_TRUE(endpoint->Connect(true));
    // The server acknowledges every packet: once none is in flight, it has them all.
    ASSERT_TRUE(Exchange([&] {
        OnlineTestServer::Client* alice = server.FindClient("alice");
        return alice && alice->payloads.size() >= 4 && endpoint->QueuedCount() == 0 &&
               endpoint->InFlightCount() == 0;
    }));
    const Bytes leave = Hex("16  04 00 00 00 63 6b 31 00");
    EXPECT_EQ(server.FindClient("alice")->payloads,
              (std::vector<Bytes>{PayloadOf(kAliceLoginDatagram), leave, leave, leave}));
}

TEST_F(ClientEndpoint, TheLoginReplyGoesAheadOfLeftovers) {
    server.SetLoginAnswers(false);
    ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
    ASSERT_TRUE(SetSettingText("online", "login", "tok"));
    ASSERT_TRUE(endpoint->Connect(false));
    endpoint->Update();
    ASSERT_EQ(server.WaitAndPoll(), 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(endpoint->SendLeaveGroup("ck1"));
    OnlineTestServer::Client* alice = server.FindClient("alice");
    ASSERT_NE(alice, nullptr);
    // The login request arrives before the leftovers went out.
    server.SendData(*alice, kLoginRequest);
    ASSERT_TRUE(WaitUntil([&] { return endpoint->Socket().Poll(); }));
    ASSERT_TRUE(Exchange([&] {
        return alice->payloads.size() >= 5 && endpoint->QueuedCount() == 0 && endpoint->InFlightCount() == 0;
    }));
    const Bytes leave = Hex("16  04 00 00 00 63 6b 31 00");
    EXPECT_EQ(alice->payloads,
              (std::vector<Bytes>{PayloadOf(kAliceLoginDatagram), kLoginReplyTok, leave, leave, leave}));
}

TEST_F(ClientEndpoint, AFullQueueStillTakesTheLogin) {
    server.SetLoginAnswers(false);
    ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
    ASSERT_TRUE(SetSettingText("online", "login", "tok"));
    ASSERT_TRUE(endpoint->Connect(false));
    endpoint->Update();  // the first login goes out
    int queued = 0;
    while (endpoint->SendLeaveGroup("ck1")) ++queued;
    ASSERT_EQ(queued, voz::kMaxQueued + 1);

    ASSERT_TRUE(endpoint->Connect(true));
    EXPECT_EQ(endpoint->QueuedCount(), voz::kMaxQueued + 1);
    // The new link comes from a new socket: the server's newest client.
    ASSERT_TRUE(Exchange([&] { return server.Clients().size() == 2 && !server.Clients().back().payloads.empty(); }));
    EXPECT_EQ(server.Clients().back().payloads[0], PayloadOf(kAliceLoginDatagram));
    EXPECT_NE(LogSinceStart().find("OnlineAccessClientEndpoint::Connect> send queue full: dropped the 1 oldest "
                                   "waiting packets"),
              std::string::npos);
}

TEST_F(ClientEndpoint, WithoutCredentialTheLoginServiceIsAsked) {
    struct Case {
        const char* name;
        const char* loginService;  // ("online", "login-service"); null: not set
        int32_t state;
    };
    const Case cases[] = {{"without", nullptr, OnlineAccessClientEndpoint::kIdle},
                          {"with a login service", "svc", OnlineAccessClientEndpoint::kOnline}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
        if (c.loginService) {
            ASSERT_TRUE(SetSettingText("online", "login-service", c.loginService));
        }
        EXPECT_FALSE(endpoint->Connect(true));
        EXPECT_TRUE(endpoint->HasPendingURLLogin());
        EXPECT_EQ(endpoint->GetState(), OnlineAccessClientEndpoint::kConnecting);
        // Done at once: the timer is still at its start value 0, which is expired.
        ASSERT_TRUE(Exchange([&] { return endpoint->GetState() == c.state; }));
        EXPECT_FALSE(endpoint->HasPendingURLLogin());
        if (c.loginService) {
            EXPECT_EQ(server.FindClient("alice")->credential, "svc");
        }
        endpoint->Disconnect();
    }
}

// Nothing pumps in these tests, so the program clock stands still and the
// retry wait is not used up while the test runs.
TEST_F(ClientEndpoint, AURLLoginDoneDuringTheRetryWaitEndsIdle) {
    ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
    ASSERT_TRUE(SetSettingText("online", "login-service", "svc"));
    SetHostLookup([](const char*, uint8_t[4]) { return false; });
    endpoint->SetServer(kDefaultOnlineServerHost, kDefaultOnlineServerPort);
    // The login is fetched, but the server cannot be reached: the next try waits.
    EXPECT_FALSE(endpoint->Connect(true));
    ASSERT_TRUE(Exchange([&] { return !endpoint->HasPendingURLLogin(); }));
    EXPECT_EQ(endpoint->GetState(), OnlineAccessClientEndpoint::kLost);
    EXPECT_EQ(endpoint->GetURLLoginTimer(), OnlineAccessClientEndpoint::kURLLoginRetrySeconds);

    // A login done within the wait does not connect.
    ASSERT_TRUE(ClearOnlineSession());
    EXPECT_FALSE(endpoint->Connect(true));
    ASSERT_TRUE(endpoint->HasPendingURLLogin());
    ASSERT_TRUE(Exchange([&] { return !endpoint->HasPendingURLLogin(); }));
    SetHostLookup(nullptr);
    EXPECT_EQ(endpoint->GetState(), OnlineAccessClientEndpoint::kIdle);
    EXPECT_GT(endpoint->GetURLLoginTimer(), 0.0f);
}

TEST_F(ClientEndpoint, ALostURLLoginEndsIdle) {
    ASSERT_NO_FATAL_FAILURE(SetProfile("alice"));
    EXPECT_FALSE(endpoint->Connect(true));
    ASSERT_TRUE(endpoint->HasPendingURLLogin());
    // The daemon that holds the download goes: its status can no longer be asked.
    EndDaemon();
    endpoint->Update();
    EXPECT_FALSE(endpoint->HasPendingURLLogin());
    EXPECT_EQ(endpoint->GetState(), OnlineAccessClientEndpoint::kIdle);
}

TEST_F(ClientEndpoint, AMessageToOneselfComesBack) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    RecordingClient client(KUID(7, 100, 0));
    endpoint->AddClient(&client);
    SoupPtr soup;
    soup.SetNamedTag("n", 5);
    ASSERT_EQ(endpoint->PostMessage(kAsset, "alice", soup, true), OnlineAccessClientEndpoint::kPostQueued);
    ASSERT_TRUE(Exchange([&] { return !client.received.empty(); }));
    EXPECT_EQ(client.received[0]->userName.Std(), "alice");
    EXPECT_EQ(client.received[0]->kuid, kAsset);
    EXPECT_EQ(client.received[0]->version, 1);
    EXPECT_TRUE(client.received[0]->development);
    EXPECT_EQ(client.received[0]->soup.GetNamedTagAsInt("n", -1), 5);
    endpoint->RemoveClient(&client);
}

TEST_F(ClientEndpoint, StoredMessagesAreKeptInTheFileAndReplayed) {
    const std::string file = UserData("cache/oa_messages.dat");
    endpoint->HandlePacket(Packet(Concat({Hex("0b"), kStoredBob})).get());
    EXPECT_NE(LogSinceStart().find("OnlineAccessClientEndpoint::HandlePacket> Storing iKorvex message for "
                                   "<kuid2:7:100:2>"),
              std::string::npos);
    ASSERT_TRUE(endpoint->SaveStoredMessages());
    EXPECT_EQ(ReadBytes(file), Concat({Hex("01 00 00 00  01 00 00 00"), kStoredBob}));
    // Nothing is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(UserData("cache"))) {
        const std::string name = entry.path().filename();
        if (name.find("oa_messages") != std::string::npos) names.push_back(name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"oa_messages.dat"});

    struct Case {
        const char* name;
        Bytes file;
        int32_t loaded;  // -1: the file is ignored, the store kept
    };
    const Case cases[] = {
        {"two messages", Concat({Hex("01 00 00 00  02 00 00 00"), kStoredBob, kStoredBob}), 2},
        {"another format version", Concat({Hex("02 00 00 00  01 00 00 00"), kStoredBob}), -1},
        {"the second cut short", Concat({Hex("01 00 00 00  02 00 00 00"), kStoredBob,
                                         Bytes(kStoredBob.begin(), kStoredBob.end() - 3)}), 1},
        {"the second with a damaged soup",
         Concat({Hex("01 00 00 00  02 00 00 00"), kStoredBob, kKuid7_100_2, Hex("03 00 00 00 62 6f 62"),
                 Hex("41 43 53 24 07 00 00 00 00 00 00 00 0c 00 00 00  08 00 00 00 02 6e 00 01 05 00 00 00"),
                 Hex("05 00 00 00  01")}),
         1},
        {"a count far beyond the size", Concat({Hex("01 00 00 00  ff ff ff 7f"), kStoredBob}), 1},
        {"a negative count", Concat({Hex("01 00 00 00  ff ff ff ff"), kStoredBob}), 0},
        {"no count", Hex("01 00 00 00"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(file, c.file);
        OnlineAccessClientEndpoint loader;
        loader.HandlePacket(Packet(Concat({Hex("0b"), kStoredBob})).get());  // one held before
        EXPECT_EQ(loader.LoadStoredMessages(), c.loaded >= 0);
        EXPECT_EQ(loader.CountStoredMessages(), c.loaded >= 0 ? c.loaded : 1);
    }

    // The fixture loads and is replayed to a client of any version of the asset.
    WriteBytes(file, Concat({Hex("01 00 00 00  01 00 00 00"), kStoredBob}));
    OnlineAccessClientEndpoint loader;
    ASSERT_TRUE(loader.LoadStoredMessages());
    RecordingClient other(KUID(7, 101, 0));
    loader.AddClient(&other);
    EXPECT_EQ(loader.CountStoredMessages(), 1);
    RecordingClient client(KUID(7, 100, 0));  // <kuid:7:100>
    loader.AddClient(&client);
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0]->userName.Std(), "bob");
    EXPECT_EQ(client.received[0]->kuid, kAsset);
    EXPECT_EQ(client.received[0]->version, 5);
    EXPECT_EQ(client.received[0]->soup.GetNamedTagAsInt("n", -1), 5);
    EXPECT_EQ(loader.CountStoredMessages(), 0);
    EXPECT_NE(LogSinceStart().find("OnlineAccessClientEndpoint::AddClient> replaying stored message for "
                                   "<kuid2:7:100:2>"),
              std::string::npos);
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(ClientEndpoint, ALargeFileKeepsItsNewestThousand) {
    // 5000 of the smallest messages, each with its index as its version.
    Bytes file = Hex("01 00 00 00  88 13 00 00");
    for (uint32_t i = 0; i < 5000; ++i) {
        file.insert(file.end(), kKuid7_100_2.begin(), kKuid7_100_2.end());
        const Bytes rest = Hex("00 00 00 00  41 43 53 24 01 00 00 00 00 00 00 00 00 00 00 00");
        file.insert(file.end(), rest.begin(), rest.end());
        online_wire::PutU32(file, i);
        file.push_back(0);
    }
    fs::create_directories(UserData("cache"));
    WriteBytes(UserData("cache/oa_messages.dat"), file);
    ASSERT_TRUE(endpoint->LoadStoredMessages());
    ASSERT_EQ(endpoint->CountStoredMessages(), kOnlineMessageListLimit);
    EXPECT_EQ(endpoint->GetStoredMessage(0)->version, 4000);
    EXPECT_EQ(endpoint->GetStoredMessage(kOnlineMessageListLimit - 1)->version, 4999);
    const std::string log = LogSinceStart();
    EXPECT_EQ(CountOf(log, "OnlineAccessClientEndpoint::LoadStoredMessages> cache/oa_messages.dat holds 5000 "
                           "messages: skipped the 4000 oldest"),
              1u);
    EXPECT_EQ(CountOf(log, "dropped the oldest"), 0u);

    // One more arriving drops the oldest, with a line.
    endpoint->HandlePacket(Packet(Concat({Hex("0b"), kStoredBob})).get());
    EXPECT_EQ(endpoint->CountStoredMessages(), kOnlineMessageListLimit);
    EXPECT_EQ(endpoint->GetStoredMessage(0)->version, 4001);
    EXPECT_EQ(CountOf(LogSinceStart(), "OnlineAccessClientEndpoint> more than 1000 stored messages: dropped the "
                                       "oldest, for <kuid2:7:100:2>"),
              1u);
}

TEST_F(ClientEndpoint, SavingReplacesTheFileAndReportsFailure) {
    const std::string file = UserData("cache/oa_messages.dat");
    fs::create_directories(UserData("cache"));
    // A link at the name is replaced, never written through.
    const std::string elsewhere = UserData("elsewhere.dat");
    WriteBytes(elsewhere, Hex("aa bb"));
    fs::create_symlink(elsewhere, file);
    ASSERT_TRUE(endpoint->SaveStoredMessages());
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ReadBytes(file), Hex("01 00 00 00  00 00 00 00"));
    EXPECT_EQ(ReadBytes(elsewhere), Hex("aa bb"));

    // No folder to write in: false and a log line.
    fs::remove_all(UserData("cache"));
    WriteBytes(UserData("cache"), Hex("00"));
    endpoint->HandlePacket(Packet(Concat({Hex("0b"), kStoredBob})).get());
    EXPECT_FALSE(endpoint->SaveStoredMessages());
    EXPECT_NE(LogSinceStart().find("OnlineAccessClientEndpoint::SaveStoredMessages> unable to write cache/oa_messages.dat"),
              std::string::npos);
    fs::remove(UserData("cache"));
}

TEST_F(ClientEndpoint, LocalDataIsKeptPerAssetAndName) {
    SoupPtr progress;
    progress.SetNamedTag("score", 42);
    EXPECT_TRUE(endpoint->SetLocalData(kAsset, "Progress", progress));
    EXPECT_FALSE(endpoint->SetLocalData(kAsset, "", progress));
    SoupPtr back;
    ASSERT_TRUE(endpoint->GetLocalData(kAsset, "progress", back));
    EXPECT_EQ(back.GetNamedTagAsInt("score", -1), 42);
    SoupPtr none;
    ASSERT_TRUE(endpoint->GetLocalData(KUID(7, 101, 2), "progress", none));
    EXPECT_TRUE(none.IsNull());
    ASSERT_TRUE(endpoint->GetLocalData(kAsset, "", none));
    EXPECT_TRUE(none.IsNull());
}

}  // namespace
