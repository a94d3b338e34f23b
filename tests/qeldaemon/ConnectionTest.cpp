// The daemon's connections spoken to in raw bytes: the handshake and its
// refusals, request framing and its bounds, the closing word, requests on
// workers answered by id, frames written whole, and ending connections.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qeldaemon/HandlerGate.h"
#include "qeldaemon/TestServer.h"
#include "results/ResultsLog.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "soup/Stream.h"
#include "support/RawPeer.h"
#include "support/ScratchFile.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;

// Test request codes, far from the protocol's.
constexpr int32_t kSlow = 9001;       // waits for the gate, replies AA
constexpr int32_t kEcho = 9002;       // replies its payload
constexpr int32_t kLogAndBulk = 9003; // a task log of many entries, then a large reply
constexpr int32_t kTakeHandle = 9004; // stores a handle on the connection
constexpr int32_t kThrow = 9005;      // the handler fails with an exception

constexpr size_t kBulkSize = 150 * 1024;
constexpr int kBulkEntries = 200;

using Gate = HandlerGate;
Gate* g_gate = nullptr;
ConnectionState* g_handleState = nullptr;

void Slow(RequestContext& request) {
    g_gate->Pass();
    request.Reply().WriteByte(0xAA);
}

void Echo(RequestContext& request) {
    TStream& in = request.Payload();
    uint8_t byte;
    while (in.Read(&byte, 1) == 1) request.Reply().WriteByte(byte);
}

void LogAndBulk(RequestContext& request) {
    ResultsLog log;
    for (int i = 0; i < kBulkEntries; ++i)
        log.AddMessage(1, KorvexPropertyPtr(), Ryn::String("entry " + std::to_string(i) + std::string(200, 'x')));
    request.SendTaskLog(log);
    const std::vector<uint8_t> bulk(kBulkSize, uint8_t(request.TransactionId()));
    request.Reply().Write(bulk.data(), uint32_t(bulk.size()));
}

void TakeHandle(RequestContext& request) {
    std::lock_guard<std::mutex> hold(request.Connection().mutex);
    request.Connection().handles[int64_t(1) << 32 | 1] = DaemonAssetHandle{KUID(5, 10, 1), true};
    g_handleState = &request.Connection();
}

void Throw(RequestContext&) { throw std::runtime_error("handler failed"); }

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_gate = &gate;
        host.table.Add(kSlow, Slow);
        host.table.Add(kEcho, Echo);
        host.table.Add(kLogAndBulk, LogAndBulk);
        host.table.Add(kTakeHandle, TakeHandle);
        host.table.Add(kThrow, Throw);
        ASSERT_TRUE(host.Serve());
    }
    void TearDown() override {
        gate.Open();
        host.server->Stop();
        g_gate = nullptr;
    }

    // A peer past the handshake.
    std::unique_ptr<RawPeer> Connect() {
        auto peer = std::make_unique<RawPeer>(host.Port());
        EXPECT_TRUE(peer->Connected());
        EXPECT_TRUE(peer->Handshake(kTestDatabasePath));
        return peer;
    }

    Gate gate;
    TestServer host;
};

TEST_F(ConnectionTest, HandshakeAnsweredByteForByte) {
    RawPeer peer(host.Port());
    const Bytes hello = Concat({Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00  01 00 00 00  24 00 00 00"),
                                TextBytes("/nowhere/install/UserData/assets.tdx")});
    ASSERT_TRUE(peer.Send(hello));
    EXPECT_EQ(peer.Receive(12), Hex("44 4C 45 51  4A 01 00 00  AA A9 00 00"));
    // Keep-alive, code 0, id 7: an empty reply under id 7.
    ASSERT_TRUE(peer.Send(Hex("00 00 00 00  07 00 00 00  00 00 00 00")));
    EXPECT_EQ(peer.Receive(12), Hex("6C 70 65 72  07 00 00 00  00 00 00 00"));
}

// Each refusal closes at once: nothing more is waited for, nothing answered.
TEST_F(ConnectionTest, HandshakeRefusalsClose) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"wrong tag alone", Hex("44 4C 45 51")},
        {"client tag of another product", Hex("43 4C 45 52  4A 01 00 00  AA A9 00 00  01 00 00 00  00 00 00 00")},
        {"another database", ClientHello("/elsewhere/UserData/assets.tdx")},
        {"our path in other letters", ClientHello("/nowhere/install/userdata/assets.tdx")},
        {"empty path", ClientHello("")},
        {"path length above 4096, no path sent",
         Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00  01 00 00 00  01 10 00 00")},
        {"negative path length", Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00  01 00 00 00  FF FF FF FF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer(host.Port());
        ASSERT_TRUE(peer.Send(c.bytes));
        EXPECT_TRUE(peer.EndsWithoutData());
    }
    // The daemon goes on serving.
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(RequestFrame(0, 1)));
    EXPECT_EQ(peer->Receive(12), ReplyFrame(1));
}

TEST_F(ConnectionTest, UnknownCodeGetsAnEmptyReplyAndALogLine) {
    const ScratchFile scratch("qeldaemon-connection-log.txt");
    const std::string& logPath = scratch.Path();
    Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath));
    auto peer = Connect();
    // Code 999, id 0x1234, a payload the daemon does not know either.
    ASSERT_TRUE(peer->Send(Hex("E7 03 00 00  34 12 00 00  02 00 00 00  AB CD")));
    EXPECT_EQ(peer->Receive(12), Hex("6C 70 65 72  34 12 00 00  00 00 00 00"));
    Ryn::Log::Shutdown();
    std::ifstream file(logPath);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("unknown request 999"), std::string::npos) << text.str();
}

TEST_F(ConnectionTest, ClosingWordIsReadAloneAndCloses) {
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(Hex("01 00 00 00")));
    EXPECT_TRUE(peer->EndsWithoutData());
}

// Frames are taken whole however the bytes arrive: several in one segment,
// a payload larger than one receive takes, or a few bytes at a time.
TEST_F(ConnectionTest, FramesAreTakenWholeHoweverTheyArrive) {
    Bytes large(40 * 1024);
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7 + i / 251);
    const Bytes stream =
        Concat({RequestFrame(kEcho, 1, large), RequestFrame(0, 2), RequestFrame(kEcho, 3, Hex("01 02 03"))});
    for (size_t piece : {stream.size(), size_t(3)}) {
        SCOPED_TRACE(piece);
        auto peer = Connect();
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t end = std::min(stream.size(), at + piece);
            ASSERT_TRUE(peer->Send(Bytes(stream.begin() + long(at), stream.begin() + long(end))));
        }
        std::map<int32_t, Bytes> replies;
        for (int i = 0; i < 3; ++i) {
            RawPeer::Frame frame;
            ASSERT_TRUE(peer->ReadFrame(&frame));
            replies[frame.word] = frame.body;
        }
        EXPECT_EQ(replies, (std::map<int32_t, Bytes>{{1, large}, {2, {}}, {3, Hex("01 02 03")}}));
    }
}

// A length out of bounds closes before any payload is waited for or stored.
TEST_F(ConnectionTest, UnboundedRequestLengthsClose) {
    const char* lengths[] = {"FF FF FF 7F", "FF FF FF FF", "01 00 00 10"};  // 2^31-1, -1, 256 MiB + 1
    for (const char* length : lengths) {
        SCOPED_TRACE(length);
        auto peer = Connect();
        ASSERT_TRUE(peer->Send(Concat({Hex("00 00 00 00  05 00 00 00"), Hex(length)})));
        EXPECT_TRUE(peer->EndsWithoutData());
    }
}

TEST_F(ConnectionTest, SlowRequestDoesNotHoldBackOthers) {
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(RequestFrame(kSlow, 7)));
    ASSERT_TRUE(gate.Waiting(1));
    ASSERT_TRUE(peer->Send(RequestFrame(kEcho, 8, Hex("01 02 03"))));
    ASSERT_TRUE(peer->Send(RequestFrame(0, 9)));
    std::map<int32_t, Bytes> early;
    for (int i = 0; i < 2; ++i) {
        RawPeer::Frame frame;
        ASSERT_TRUE(peer->ReadFrame(&frame));
        EXPECT_EQ(frame.tag, Hex("6C 70 65 72"));
        early[frame.word] = frame.body;
    }
    EXPECT_EQ(early, (std::map<int32_t, Bytes>{{8, Hex("01 02 03")}, {9, {}}}));
    gate.Open();
    EXPECT_EQ(peer->Receive(13), ReplyFrame(7, Hex("AA")));
}

// After a few requests answered one at a time, the thread that reads a
// frame keeps the turn for itself; a slow request must still let a waiting
// thread take it, so the frames sent behind it are answered first.
TEST_F(ConnectionTest, SlowRequestAfterQuickOnesDoesNotHoldBackOthers) {
    auto peer = Connect();
    constexpr int kQuick = int(kFramesBeforeStandby) + 4;
    for (int id = 1; id <= kQuick; ++id) {
        ASSERT_TRUE(peer->Send(RequestFrame(kEcho, id, Le32(id))));
        EXPECT_EQ(peer->Receive(16), ReplyFrame(id, Le32(id)));
    }
    const int slow = kQuick + 1;
    ASSERT_TRUE(peer->Send(RequestFrame(kSlow, slow)));
    ASSERT_TRUE(gate.Waiting(1));
    for (int id = slow + 1; id <= slow + 2; ++id) {
        ASSERT_TRUE(peer->Send(RequestFrame(kEcho, id, Le32(id))));
        EXPECT_EQ(peer->Receive(16), ReplyFrame(id, Le32(id)));
    }
    gate.Open();
    EXPECT_EQ(peer->Receive(13), ReplyFrame(slow, Hex("AA")));
}

TEST_F(ConnectionTest, ManyInFlightEachAnsweredUnderItsId) {
    auto peer = Connect();
    constexpr int kCount = 100;
    Bytes burst;
    for (int id = 1; id <= kCount; ++id) burst = Concat({burst, RequestFrame(kEcho, id, Le32(id * 3))});
    ASSERT_TRUE(peer->Send(burst));
    std::set<int32_t> answered;
    for (int i = 0; i < kCount; ++i) {
        RawPeer::Frame frame;
        ASSERT_TRUE(peer->ReadFrame(&frame));
        ASSERT_EQ(frame.tag, Hex("6C 70 65 72"));
        EXPECT_EQ(frame.body, Le32(frame.word * 3));
        EXPECT_TRUE(answered.insert(frame.word).second) << "second reply for " << frame.word;
    }
    EXPECT_EQ(answered.size(), size_t(kCount));
}

// With the most requests running, the next frame is read once one of them
// ends; a closing word behind it still lets every running request answer.
TEST_F(ConnectionTest, AtTheLimitReadingGoesOnOnceARequestEnds) {
    auto peer = Connect();
    Bytes burst;
    for (int id = 1; id <= kMaxRequestsInFlight; ++id) burst = Concat({burst, RequestFrame(kSlow, id)});
    ASSERT_TRUE(peer->Send(burst));
    ASSERT_TRUE(gate.Waiting(kMaxRequestsInFlight));
    ASSERT_TRUE(peer->Send(Concat({RequestFrame(kEcho, 100, Hex("5A")), Le32(1)})));
    gate.Open();
    std::map<int32_t, Bytes> replies;
    for (int i = 0; i <= kMaxRequestsInFlight; ++i) {
        RawPeer::Frame frame;
        ASSERT_TRUE(peer->ReadFrame(&frame));
        EXPECT_TRUE(replies.emplace(frame.word, frame.body).second) << "second reply for " << frame.word;
    }
    EXPECT_EQ(replies[100], Hex("5A"));
    for (int id = 1; id <= kMaxRequestsInFlight; ++id) EXPECT_EQ(replies[id], Hex("AA")) << id;
    EXPECT_TRUE(peer->EndsWithoutData());
}

// Large notes and replies of concurrent requests never interleave, and each
// request's task log arrives before its reply.
TEST_F(ConnectionTest, FramesAreWholeAndNotesPrecedeTheirReply) {
    auto peer = Connect();
    constexpr int kCount = 32;
    Bytes burst;
    for (int id = 1; id <= kCount; ++id) burst = Concat({burst, RequestFrame(kLogAndBulk, id)});
    ASSERT_TRUE(peer->Send(burst));
    std::set<int32_t> noted, replied;
    for (int i = 0; i < 2 * kCount; ++i) {
        RawPeer::Frame frame;
        ASSERT_TRUE(peer->ReadFrame(&frame));
        if (frame.tag == Hex("65 74 6F 6E")) {
            ASSERT_EQ(frame.word, 3);
            ASSERT_GE(frame.body.size(), 12u);
            const int32_t id = RawPeer::Word(frame.body, 0);
            EXPECT_EQ(RawPeer::Word(frame.body, 4), 0);             // log version
            EXPECT_EQ(RawPeer::Word(frame.body, 8), kBulkEntries);  // entries
            EXPECT_FALSE(replied.count(id)) << "note after the reply of " << id;
            noted.insert(id);
            continue;
        }
        ASSERT_EQ(frame.tag, Hex("6C 70 65 72"));
        EXPECT_TRUE(noted.count(frame.word)) << "reply before the note of " << frame.word;
        EXPECT_EQ(frame.body, Bytes(kBulkSize, uint8_t(frame.word)));
        replied.insert(frame.word);
    }
    EXPECT_EQ(replied.size(), size_t(kCount));
}

TEST_F(ConnectionTest, EndOfConnectionReleasesItsHandles) {
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(RequestFrame(kTakeHandle, 1)));
    ASSERT_EQ(peer->Receive(12), ReplyFrame(1));
    ConnectionState* state = g_handleState;
    ASSERT_NE(state, nullptr);
    peer->Close();  // no closing word: the peer just goes
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(state->mutex);
        return state->handles.empty();
    }));
}

// A failing handler leaves no reply that could read as success: its
// connection closes, and only its.
TEST_F(ConnectionTest, FailingHandlerClosesOnlyItsConnection) {
    auto other = Connect();
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(RequestFrame(kThrow, 4)));
    EXPECT_TRUE(peer->EndsWithoutData());
    ASSERT_TRUE(other->Send(RequestFrame(0, 5)));
    EXPECT_EQ(other->Receive(12), ReplyFrame(5));
}

// A peer that vanishes with a request in flight costs only its connection.
TEST_F(ConnectionTest, VanishedPeerLeavesOthersServed) {
    auto other = Connect();
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(RequestFrame(kSlow, 1)));
    ASSERT_TRUE(gate.Waiting(1));
    peer->Close();
    gate.Open();
    for (int id = 10; id < 13; ++id) {
        ASSERT_TRUE(other->Send(RequestFrame(kEcho, id, Hex("5A"))));
        EXPECT_EQ(other->Receive(13), ReplyFrame(id, Hex("5A")));
    }
    auto later = Connect();
    ASSERT_TRUE(later->Send(RequestFrame(0, 2)));
    EXPECT_EQ(later->Receive(12), ReplyFrame(2));
}

// Stopping ends every connection, also one still in its handshake and one
// with a request running, and does not wait on any peer.
TEST_F(ConnectionTest, StopEndsEveryConnection) {
    auto idle = Connect();
    auto busy = Connect();
    RawPeer silent(host.Port());
    ASSERT_TRUE(busy->Send(RequestFrame(kSlow, 1)));
    ASSERT_TRUE(gate.Waiting(1));
    auto stopped = std::async(std::launch::async, [&] { host.server->Stop(); });
    gate.Open();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(idle->EndsWithoutData());
    EXPECT_TRUE(silent.EndsWithoutData());
    // The running request may still have answered before its connection ended.
    Bytes rest;
    busy->Receive(13, &rest, 1s);
    EXPECT_TRUE(busy->EndsWithoutData());
    RawPeer refused(host.Port());
    EXPECT_FALSE(refused.Connected());
}

}  // namespace
