// What a peer can hold of the daemon, spoken to in raw bytes: connections
// that never send their hello give way to new ones and are closed at their
// deadline, the connection limit, request bodies that stall, and the budget
// that all request bodies share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "qeldaemon/HandlerGate.h"
#include "qeldaemon/TestServer.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "support/DaemonProcesses.h"
#include "support/RawPeer.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t kHold = 9101;  // waits for the gate, then replies its payload's length
constexpr int32_t kEcho = 9102;  // replies its payload

constexpr uint64_t kBudget = 1024 * 1024;

using Gate = HandlerGate;
Gate* g_gate = nullptr;

void Hold(RequestContext& request) {
    g_gate->Pass();
    uint8_t byte;
    int32_t length = 0;
    while (request.Payload().Read(&byte, 1) == 1) ++length;
    request.Reply().WriteInt32(length);
}

void Echo(RequestContext& request) {
    uint8_t byte;
    while (request.Payload().Read(&byte, 1) == 1) request.Reply().WriteByte(byte);
}

// A request frame's head announcing `length` payload bytes.
Bytes FrameHead(int32_t code, int32_t id, int32_t length) { return Concat({Le32(code), Le32(id), Le32(length)}); }

class ConnectionLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_gate = &gate;
        // One file per process: ctest runs the cases side by side.
        logPath = testing::TempDir() + "qeldaemon-limits-log-" + std::to_string(getpid()) + ".txt";
        std::filesystem::remove(logPath);
        Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath));
    }
    void TearDown() override {
        gate.Open();
        if (host) host->server->Stop();
        Ryn::Log::Shutdown();
        std::filesystem::remove(logPath);
        g_gate = nullptr;
    }

    // Serves with the limits the test set in `limits` and a budget of the given size.
    void Serve(uint64_t budgetBytes = kFrameBudgetBytes) {
        host = std::make_unique<TestServer>(budgetBytes);
        host->table.Add(kHold, Hold);
        host->table.Add(kEcho, Echo);
        host->services.limits = limits;
        ASSERT_TRUE(host->Serve());
    }

    std::unique_ptr<RawPeer> Connect() {
        auto peer = std::make_unique<RawPeer>(host->Port());
        EXPECT_TRUE(peer->Handshake(kTestDatabasePath));
        return peer;
    }

    // A keep-alive on the peer is answered.
    static bool KeepsAlive(RawPeer& peer, int32_t id) {
        Bytes reply;
        return peer.Send(RequestFrame(0, id)) && peer.Receive(12, &reply) && reply == ReplyFrame(id);
    }

    bool Logged(const std::string& text) const { return ReadWholeFile(logPath).find(text) != std::string::npos; }

    ConnectionLimits limits;
    std::unique_ptr<TestServer> host;
    Gate gate;
    std::string logPath;
};

// At the limit every new connection closes the oldest one that has not sent
// its hello, so a flood of idle connections never keeps a client out.
TEST_F(ConnectionLimitsTest, IdleFloodGivesWayToNewConnections) {
    // Opening the flood can take long on a loaded machine under a sanitizer:
    // no hello deadline may close the flood meanwhile, and the client's
    // answers get as long.
    constexpr std::chrono::minutes kSlow{2};
    limits.handshake = kSlow;
    Serve();
    constexpr size_t kFlood = 300;
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (size_t i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<RawPeer>(host->Port()));
        ASSERT_TRUE(flood.back()->Connected()) << i;
    }
    auto client = std::make_unique<RawPeer>(host->Port());
    ASSERT_TRUE(client->Handshake(kTestDatabasePath, kSlow));
    Bytes reply;
    EXPECT_TRUE(client->Send(RequestFrame(0, 1)) && client->Receive(12, &reply, kSlow) && reply == ReplyFrame(1));

    // 301 accepted, 256 kept: the 45 oldest of the flood were closed.
    const size_t evicted = kFlood + 1 - kMaxConnections;
    const std::span<const std::unique_ptr<RawPeer>> oldest(flood.data(), evicted);
    EXPECT_TRUE(WaitUntil([&] { return RawPeer::CountEnded(oldest) == evicted; }, kSlow))
        << RawPeer::CountEnded(oldest) << " of the " << evicted << " oldest idle connections closed";
    EXPECT_EQ(flood[evicted]->Peek(), RawPeer::Waiting::Nothing);
    EXPECT_TRUE(Logged("closed the oldest connection still waiting for its handshake"));
}

// Only when every connection is past its hello is a new one turned away;
// the limit frees again as connections end.
TEST_F(ConnectionLimitsTest, ConnectionBeyondTheLimitIsClosedAtAccept) {
    Serve();
    std::vector<std::unique_ptr<RawPeer>> clients;
    for (size_t i = 0; i < kMaxConnections; ++i) {
        clients.push_back(Connect());
        ASSERT_FALSE(HasFailure()) << i;
    }
    RawPeer beyond(host->Port());
    ASSERT_TRUE(beyond.Send(ClientHello(kTestDatabasePath)));
    EXPECT_TRUE(beyond.EndsWithoutData());
    EXPECT_TRUE(Logged("connections open, all past their handshake: a new one was closed"));
    EXPECT_TRUE(KeepsAlive(*clients.front(), 1));
    EXPECT_TRUE(KeepsAlive(*clients.back(), 2));

    clients.front()->Close();
    EXPECT_TRUE(WaitUntil([&] { return RawPeer(host->Port()).Handshake(kTestDatabasePath); }));
}

// A peer that has not sent its whole hello by the deadline is closed,
// however much of it came; a client past its hello may stay idle.
TEST_F(ConnectionLimitsTest, HelloMustArriveByTheDeadline) {
    limits.handshake = 200ms;
    Serve();
    auto client = Connect();
    const Bytes hello = ClientHello(kTestDatabasePath);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"the tag", Bytes(hello.begin(), hello.begin() + 4)},
        {"the words, no path", Bytes(hello.begin(), hello.begin() + 20)},
        {"all but the path's last byte", Bytes(hello.begin(), hello.end() - 1)},
    };
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (const Case& c : cases) {
        peers.push_back(std::make_unique<RawPeer>(host->Port()));
        ASSERT_TRUE(peers.back()->Send(c.bytes)) << c.what;
    }
    for (size_t i = 0; i < peers.size(); ++i) EXPECT_TRUE(peers[i]->EndsWithoutData(5s)) << cases[i].what;
    EXPECT_TRUE(Logged("no handshake within 200 ms: connection closed"));
    // Accepted before all of them, so past its own deadline now.
    EXPECT_TRUE(KeepsAlive(*client, 1));
}

// A request body that stops arriving closes its connection and gives its
// reservation back; the daemon goes on serving.
TEST_F(ConnectionLimitsTest, StalledBodyClosesItsConnection) {
    limits.stall = 200ms;
    Serve();
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"large body, part sent", Concat({FrameHead(kEcho, 1, 1024 * 1024), Bytes(1000, 0x5A)})},
        {"large body, none sent", FrameHead(kEcho, 1, 64 * 1024)},
        {"small body, part sent", Concat({FrameHead(kEcho, 1, 100), Bytes(10, 0x5A)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Connect();
        ASSERT_TRUE(peer->Send(c.bytes));
        EXPECT_TRUE(peer->EndsWithoutData(5s));
        EXPECT_TRUE(WaitUntil([&] { return host->budget.ReservedBytes() == 0; }));
    }
    EXPECT_TRUE(Logged("stalled (no byte for 200 ms): connection closed"));
    auto client = Connect();
    EXPECT_TRUE(KeepsAlive(*client, 1));
}

// A body that does not fit beside those held, also by a running request,
// waits for room without being read; small bodies pass meanwhile. Once the
// running request is done with its body, the waiting one is read and served.
TEST_F(ConnectionLimitsTest, LargeBodyWaitsForRoomInTheBudget) {
    Serve(kBudget);
    auto holder = Connect();
    ASSERT_TRUE(holder->Send(RequestFrame(kHold, 1, Bytes(768 * 1024, 0x11))));
    ASSERT_TRUE(gate.Waiting(1));

    auto waiter = Connect();
    const Bytes large(512 * 1024, 0x22);
    auto sent = std::async(std::launch::async, [&] { return waiter->Send(RequestFrame(kEcho, 2, large)); });
    ASSERT_TRUE(WaitUntil([&] { return host->budget.Waiting() == 1; }));

    auto other = Connect();
    const Bytes small(kSmallFrameBytes, 0x33);
    ASSERT_TRUE(other->Send(RequestFrame(kEcho, 3, small)));
    EXPECT_EQ(other->Receive(12 + small.size()), ReplyFrame(3, small));
    EXPECT_TRUE(KeepsAlive(*other, 4));
    EXPECT_EQ(waiter->Peek(), RawPeer::Waiting::Nothing);

    gate.Open();
    EXPECT_EQ(holder->Receive(16), ReplyFrame(1, Le32(768 * 1024)));
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(waiter->Receive(12 + large.size()), ReplyFrame(2, large));
    EXPECT_TRUE(WaitUntil([&] { return host->budget.ReservedBytes() == 0; }));
}

// A body that finds no room in time, or could never fit, closes its
// connection; the one holding the room is still served.
TEST_F(ConnectionLimitsTest, BodyWithoutRoomClosesItsConnection) {
    limits.budgetWait = 200ms;
    Serve(kBudget);
    auto holder = Connect();
    ASSERT_TRUE(holder->Send(RequestFrame(kHold, 1, Bytes(768 * 1024, 0x11))));
    ASSERT_TRUE(gate.Waiting(1));
    struct Case {
        const char* what;
        int32_t length;
        const char* logged;
    };
    const Case cases[] = {
        {"no room in time", 512 * 1024, "found no room in 200 ms"},
        {"larger than the budget", int32_t(kBudget) + 1, "is larger than the budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Connect();
        ASSERT_TRUE(peer->Send(FrameHead(kEcho, 2, c.length)));
        EXPECT_TRUE(peer->EndsWithoutData(5s));
        EXPECT_TRUE(Logged(c.logged));
    }
    gate.Open();
    EXPECT_EQ(holder->Receive(16), ReplyFrame(1, Le32(768 * 1024)));
}

}  // namespace
