// Requests as transactions against a fake daemon: the frames byte for byte,
// transaction ids and their wrap, replies in any order and for ids nobody
// waits for, a lost connection failing every waiting request, and the
// reconnect that follows; many requesting threads, and Stop during a wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelTransaction.h"
#include "core/CallbackQueue.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"
#include "support/FakeDaemon.h"
#include "support/Waiting.h"

namespace {

std::atomic<int> g_launches{0};

int32_t RecordLaunch() {
    g_launches.fetch_add(1);
    return 0;
}

// Start-up's options, with the launch recorded instead of made.
OptionFlags RecordingOptions(bool clientFlag = true) {
    OptionFlags options = StartupOptions(clientFlag);
    options.launcher = &RecordLaunch;
    return options;
}

// A request's two streams over memory.
struct Exchange {
    Ryn::DynamicBuffer requestBytes;
    Ryn::DynamicBuffer replyBytes;
    TBuffer request{&requestBytes, false};
    TBuffer reply{&replyBytes, false};

    explicit Exchange(const Bytes& payload = {}) {
        if (!payload.empty()) request.Write(payload.data(), uint32_t(payload.size()));
        request.Rewind();
    }
    bool Send(int32_t code) { return QelClient::Request(code, request, reply, nullptr, nullptr, false); }
    Bytes Reply() const { return Contents(replyBytes); }
};

// A stream that stores nothing, as one out of memory would.
class FullStream : public TBuffer {
public:
    FullStream() : TBuffer(&bytes_, false) {}
    uint32_t WriteRaw(const void*, uint32_t) override {
        SetError(kStreamErrorOverflow);
        return 0;
    }

private:
    Ryn::DynamicBuffer bytes_;
};

class QelClientTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestClock();
        SetMainThread();
        g_launches = 0;
    }
    void TearDown() override {
        QelClient::Stop();
        EXPECT_TRUE(daemon_.Finish());
    }
    void Start(const OptionFlags& options = RecordingOptions()) { ASSERT_TRUE(QelClient::Start(options)); }

    FakeDaemon daemon_;
};

}  // namespace

TEST_F(QelClientTransactionTest, IdsCountUpAndSkipZeroAfterMinusOne) {
    const Bytes expected[] = {
        Hex("00 00 00 00  01 00 00 00  00 00 00 00"), Hex("00 00 00 00  02 00 00 00  00 00 00 00"),
        Hex("00 00 00 00  03 00 00 00  00 00 00 00"), Hex("00 00 00 00  FE FF FF FF  00 00 00 00"),
        Hex("00 00 00 00  FF FF FF FF  00 00 00 00"), Hex("00 00 00 00  01 00 00 00  00 00 00 00"),
    };
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        for (const Bytes& frame : expected) {
            FakeDaemon::Request request;
            ASSERT_TRUE(d.ReadRequest(request));
            EXPECT_EQ(request.raw, frame);
            ASSERT_TRUE(d.Write(ReplyFrame(request.transactionId, {})));
        }
    });
    Start();
    QelClientTransaction::SetNextId(1);
    for (int i = 0; i < 6; ++i) {
        if (i == 3) QelClientTransaction::SetNextId(-2);
        Exchange exchange;
        EXPECT_TRUE(exchange.Send(0)) << i;
        EXPECT_TRUE(exchange.Reply().empty()) << i;
    }
    EXPECT_TRUE(daemon_.Finish());
}

TEST_F(QelClientTransactionTest, PayloadFromTheStreamPositionAndTheReplyBody) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        ASSERT_TRUE(d.ReadRequest(request));
        EXPECT_EQ(request.raw, Concat({Hex("15 00 00 00"), LE32(request.transactionId), Hex("03 00 00 00 AA BB CC")}));
        ASSERT_TRUE(d.Write(ReplyFrame(request.transactionId, Hex("01 02 03 04 05"))));
    });
    Start();
    Exchange exchange(Hex("99 AA BB CC"));
    uint8_t skipped = 0;
    exchange.request.Read(&skipped, 1);
    ASSERT_TRUE(exchange.Send(21));
    EXPECT_EQ(exchange.Reply(), Hex("01 02 03 04 05"));
}

// Replies in another order than their requests, and replies for ids nobody
// waits for, whose bodies are read over so that the next frame reads right.
TEST_F(QelClientTransactionTest, RepliesFindTheirRequestsAndUnknownIdsAreSkipped) {
    const Bytes bigBody(70000, 0x5A);  // longer than one transfer slice
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request first, second;
        ASSERT_TRUE(d.ReadRequest(first));
        ASSERT_TRUE(d.ReadRequest(second));
        const int32_t unknown = std::max(first.transactionId, second.transactionId) + 100;
        ASSERT_TRUE(d.Write(ReplyFrame(unknown, Hex("6C 70 65 72 6C 70 65 72"))));
        ASSERT_TRUE(d.Write(ReplyFrame(unknown + 1, {})));
        ASSERT_TRUE(d.Write(ReplyFrame(unknown + 2, bigBody)));
        // The later request is answered first; code 5 gets the long body.
        for (const FakeDaemon::Request* r : {&second, &first})
            ASSERT_TRUE(d.Write(ReplyFrame(r->transactionId, r->code == 5 ? bigBody : Hex("02"))));
    });
    Start();
    Exchange first(Hex("01")), second(Hex("02"));
    bool firstOk = false, secondOk = false;
    std::thread firstThread([&] { firstOk = first.Send(5); });
    secondOk = second.Send(6);
    firstThread.join();
    EXPECT_TRUE(firstOk);
    EXPECT_EQ(first.Reply(), bigBody);
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(second.Reply(), Hex("02"));
    EXPECT_TRUE(QelClient::IsConnected());
}

TEST_F(QelClientTransactionTest, TwoWaitingRequestsBothFailWhenTheConnectionDrops) {
    std::atomic<int> read{0};
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        ASSERT_TRUE(d.ReadRequest(request));
        ASSERT_TRUE(d.ReadRequest(request));
        read = 2;
        d.Close();
    });
    Start();
    std::atomic<int> failed{0};
    auto send = [&] {
        Exchange exchange;
        if (!exchange.Send(0)) failed.fetch_add(1);
    };
    std::thread a(send), b(send);
    ASSERT_TRUE(RunWithin([&] {
        a.join();
        b.join();
    }));
    EXPECT_EQ(read, 2);
    EXPECT_EQ(failed, 2);
    EXPECT_FALSE(QelClient::IsConnected());
    EXPECT_TRUE(QelClient::IsEnabled());
}

// After a drop the closed transport is still there: the next request fails
// on it and, without the right to restart the daemon, gives up; the one
// after it connects anew. With the right, the next request relaunches and
// reconnects itself.
TEST_F(QelClientTransactionTest, RequestsAfterADrop) {
    for (bool mayRestart : {false, true}) {
        SCOPED_TRACE(mayRestart);
        g_launches = 0;
        daemon_.Run([&](FakeDaemon& d) {
            ASSERT_TRUE(d.AcceptHandshake());
            FakeDaemon::Request request;
            ASSERT_TRUE(d.ReadRequest(request));
            d.Close();
            ASSERT_TRUE(d.AcceptHandshake());
            ASSERT_TRUE(d.Answer(Hex("07")));
            EXPECT_EQ(d.Read(4), Hex("01 00 00 00"));
        });
        OptionFlags options = RecordingOptions();
        options.flags[OptionFlags::kRestartDaemon] = mayRestart ? 1 : 0;
        Start(options);
        const int accepted = daemon_.AcceptCount();
        Exchange lost;
        EXPECT_FALSE(lost.Send(0));
        ASSERT_TRUE(WaitUntil([] { return !QelClient::IsConnected(); }));

        Exchange next;
        if (mayRestart) {
            EXPECT_TRUE(next.Send(0));
            EXPECT_EQ(next.Reply(), Hex("07"));
            EXPECT_EQ(g_launches, 1);
        } else {
            EXPECT_FALSE(next.Send(0));
            EXPECT_EQ(daemon_.AcceptCount(), accepted);
            EXPECT_EQ(g_launches, 0);
            Exchange after;
            EXPECT_TRUE(after.Send(0));
            EXPECT_EQ(after.Reply(), Hex("07"));
        }
        EXPECT_EQ(daemon_.AcceptCount(), accepted + 1);
        QelClient::Stop();
        EXPECT_TRUE(daemon_.Finish());
    }
}

// A body the reply stream cannot take leaves the connection mid-frame: it is
// closed (the reader is not left paused) and the next request reconnects.
TEST_F(QelClientTransactionTest, AReplyBodyThatCannotBeStoredClosesTheConnection) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        ASSERT_TRUE(d.Answer(Hex("01 02 03")));
        EXPECT_TRUE(d.ClientClosed());
        ASSERT_TRUE(d.AcceptHandshake());
        ASSERT_TRUE(d.Answer(Hex("04")));
    });
    Start();
    Ryn::DynamicBuffer requestBytes;
    TBuffer request(&requestBytes, false);
    FullStream reply;
    EXPECT_FALSE(QelClient::Request(0, request, reply, nullptr, nullptr, false));
    EXPECT_FALSE(QelClient::IsConnected());
    Exchange next;
    EXPECT_TRUE(next.Send(0));
    EXPECT_EQ(next.Reply(), Hex("04"));
}

TEST_F(QelClientTransactionTest, NothingIsSentWhileTheClientIsStopped) {
    Exchange exchange;
    EXPECT_FALSE(exchange.Send(0));
    EXPECT_EQ(daemon_.AcceptCount(), 0);
    EXPECT_EQ(g_launches, 0);
}

// Several threads at once, so that a requester reading for itself also
// reads other requesters' replies and hands them over: replies whose frames
// arrive in pieces, or together with a reply nobody waits for, still reach
// the request that made them.
TEST_F(QelClientTransactionTest, ManyThreadsRequestingAtOnceEachGetTheirOwnReply) {
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        for (int n = 0; n < kThreads * kEach; ++n) {
            FakeDaemon::Request request;
            ASSERT_TRUE(d.ReadRequest(request));
            const Bytes reply = ReplyFrame(request.transactionId, request.payload);
            if (n % 3 == 1) {
                // Split inside the header, and again inside the body.
                ASSERT_TRUE(d.Write(Bytes(reply.begin(), reply.begin() + 6)));
                ASSERT_TRUE(d.Write(Bytes(reply.begin() + 6, reply.end() - 2)));
                ASSERT_TRUE(d.Write(Bytes(reply.end() - 2, reply.end())));
            } else if (n % 3 == 2) {
                ASSERT_TRUE(d.Write(Concat({ReplyFrame(-5, Hex("EE EE EE")), reply})));
            } else {
                ASSERT_TRUE(d.Write(reply));
            }
        }
        EXPECT_EQ(d.Read(4), Hex("01 00 00 00"));
    });
    Start();
    std::atomic<int> wrong{0};
    auto requester = [&](int thread) {
        for (int i = 0; i < kEach; ++i) {
            Exchange exchange(Concat({LE32(thread), LE32(i)}));
            if (!exchange.Send(0) || exchange.Reply() != Concat({LE32(thread), LE32(i)})) wrong.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(requester, t);
    ASSERT_TRUE(RunWithin([&] {
        for (std::thread& thread : threads) thread.join();
    }));
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(QelClient::IsConnected());
}

// Stop while a request waits for its reply, whoever is reading the
// connection for it: the request fails, nothing hangs.
TEST_F(QelClientTransactionTest, StopEndsARequestThatWaitsForItsReply) {
    std::atomic<bool> read{false};
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        ASSERT_TRUE(d.Answer({}));
        FakeDaemon::Request request;
        ASSERT_TRUE(d.ReadRequest(request));
        read = true;
        EXPECT_EQ(d.Read(4), Hex("01 00 00 00"));
    });
    Start();
    Exchange first;
    ASSERT_TRUE(first.Send(0));
    std::atomic<bool> answered{true};
    std::thread waiting([&] {
        Exchange second;
        answered = second.Send(0);
    });
    ASSERT_TRUE(WaitUntil([&] { return read.load(); }));
    EXPECT_TRUE(RunWithin([] { QelClient::Stop(); }));
    ASSERT_TRUE(RunWithin([&] { waiting.join(); }));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(QelClient::IsConnected());
}

// A request sent again on a new connection waits for that connection's
// reply: the failure the old connection's end gave every pending
// transaction is forgotten when it is sent anew.
TEST(QelClientTransactionRearm, ARequestSentAgainWaitsForTheNewReply) {
    QelClientTransaction transaction(nullptr, nullptr, false);
    transaction.Register();
    QelClientTransaction::FailAll();
    ASSERT_TRUE(transaction.IsAnswered()) << "the drop answers it with a failure";
    QelClientTransaction::Rearm(transaction.GetId());
    EXPECT_FALSE(transaction.IsAnswered());
    std::thread reader([&] {
        Ryn::DynamicBuffer body;
        const uint8_t byte = 7;
        body.Write(&byte, 1);
        EXPECT_TRUE(QelClientTransaction::ReceiveReply(transaction.GetId(), 5, &body));
    });
    EXPECT_TRUE(transaction.WaitReply());
    reader.join();
    EXPECT_EQ(transaction.GetReplyConnection(), 5u);
    // An id no longer pending is left alone.
    QelClientTransaction::Rearm(transaction.GetId());
}
