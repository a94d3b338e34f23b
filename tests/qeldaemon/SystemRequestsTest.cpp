// The daemon's own request codes, each answered as the client reads it:
// reply bodies and task-log notes written by hand from the formats.
#include <gtest/gtest.h>

#include "qeldaemon/Requests.h"
#include "qeldaemon/TestServer.h"
#include "support/RawPeer.h"
#include "support/Waiting.h"

namespace {

// Replies 01 when the connection is a command host, else 00.
constexpr int32_t kAskHost = 9010;

void AskHost(RequestContext& context) {
    auto* request = dynamic_cast<ConnectionRequest*>(&context);
    context.Reply().WriteByte(request && request->GetConnection().IsCommandHost() ? 1 : 0);
}

// The task log of one error with no context.
Bytes ErrorNote(int32_t id, const std::string& text) {
    return Concat({Le32(id), Hex("00 00 00 00  01 00 00 00  03 00 00 00"), Le32(int32_t(text.size())), TextBytes(text),
                   Hex("00 00 00 00")});
}

class SystemRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.table.Add(kAskHost, AskHost);
        // Store requests whose refusals below answer before any store is reached.
        RegisterPackageRequests(host.table);
        RegisterDownloadRequests(host.table);
        ASSERT_TRUE(host.Serve());
        peer = std::make_unique<RawPeer>(host.Port());
        ASSERT_TRUE(peer->Handshake(kTestDatabasePath));
    }
    void TearDown() override { host.server->Stop(); }

    TestServer host;
    std::unique_ptr<RawPeer> peer;
};

struct Answer {
    const char* what;
    int32_t code;
    Bytes payload;
    Bytes expected;  // the frames that answer, in order
};

TEST_F(SystemRequestsTest, EachCodeAnswersAsTheClientReadsIt) {
    const Answer answers[] = {
        {"keep-alive", 0, {}, ReplyFrame(1)},
        // The repair job is a store's (RepairRequestsTest): without one, no code of its.
        {"repair start: no store", 3, Hex("64 00 00 00"), ReplyFrame(2)},
        {"repair progress: no store", 4, {}, ReplyFrame(3)},
        // No pool of command hosts here: the asset's error note and false.
        {"remote validation: no host", 38,
         Concat({Hex("06 00 00 00"), TextBytes("local"), Hex("00  0D 00 00 00"), TextBytes("kuid2_5_10_1/")}),
         Concat({NoteFrame(3, Concat({Le32(4), Hex("00 00 00 00  01 00 00 00  03 00 00 00  1C 00 00 00"),
                                      TextBytes("No command host is available"), Hex("08 00 00 00  08 00 00 00"),
                                      TextBytes("AssetID"), Hex("00  0F 00 00 00"), TextBytes("<kuid2:5:10:1>"),
                                      Hex("00")})),
                 ReplyFrame(4, Hex("00"))})},
        // A payload cut short still gets the failure values, never silence.
        {"install from file: unreadable", 40, Hex("FF"),
         Concat({NoteFrame(3, ErrorNote(5, "Unreadable install request")), ReplyFrame(5, Hex("00 00 00 00  00"))})},
        {"data soup: unreadable", 48, Hex("0A 00"), ReplyFrame(6)},
        {"command-host answer", 141, Hex("00 00 00 00"), ReplyFrame(7)},
        {"prompt answer", 150, Hex("07 00 00 00  02 00 00 00"), ReplyFrame(8)},
        {"daemon option: empty reads as true", 181, {}, ReplyFrame(9)},
        {"download start: no handle", 230,
         Concat({Hex("00  0A 00 00 00"), TextBytes("http://x/"), Hex("00  00 00 00 00  FF FF FF FF")}),
         ReplyFrame(10, Hex("FF FF FF FF  FF FF FF FF"))},
        {"download release", 231, Hex("01 00 00 00  01 00 00 00"), ReplyFrame(11)},
        {"download status: done, failed, no file", 232, Hex("01 00 00 00  01 00 00 00"),
         ReplyFrame(12, Hex("01  00 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"))},
        // 241 and 242 are the store's (AssetRequestsSettingsTest).
        {"installed builds", 253, {}, ReplyFrame(13, Concat({Hex("06 00 00 00"), TextBytes("43434"), Hex("00")}))},
        {"patcher repair done", 256, {}, ReplyFrame(14)},
    };
    int32_t id = 0;
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.what);
        ASSERT_TRUE(peer->Send(RequestFrame(a.code, ++id, a.payload)));
        EXPECT_EQ(peer->Receive(a.expected.size()), a.expected);
    }
    EXPECT_EQ(host.stopRequests.load(), 0);
}

TEST_F(SystemRequestsTest, BecomeCommandHostMarksOnlyThatConnection) {
    RawPeer other(host.Port());
    ASSERT_TRUE(other.Handshake(kTestDatabasePath));
    ASSERT_TRUE(peer->Send(RequestFrame(kAskHost, 1)));
    EXPECT_EQ(peer->Receive(13), ReplyFrame(1, Hex("00")));
    ASSERT_TRUE(peer->Send(RequestFrame(140, 2)));
    EXPECT_EQ(peer->Receive(12), ReplyFrame(2));
    ASSERT_TRUE(peer->Send(RequestFrame(kAskHost, 3)));
    EXPECT_EQ(peer->Receive(13), ReplyFrame(3, Hex("01")));
    ASSERT_TRUE(other.Send(RequestFrame(kAskHost, 4)));
    EXPECT_EQ(other.Receive(13), ReplyFrame(4, Hex("00")));
}

TEST_F(SystemRequestsTest, ShutdownRepliesThenAsksTheDaemonToStop) {
    ASSERT_TRUE(peer->Send(RequestFrame(270, 9)));
    EXPECT_EQ(peer->Receive(12), ReplyFrame(9));
    EXPECT_TRUE(WaitUntil([&] { return host.stopRequests.load() == 1; }));
}

}  // namespace
