// The daemon's notifications through a fake daemon: task logs filed into the
// request's log before it returns, progress values and command-host calls
// run on the main thread, queued notifications dropped by Stop, and prompts
// answered by request 150 without a deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "core/CallbackQueue.h"
#include "results/ResultsLog.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"
#include "support/FakeDaemon.h"
#include "support/Waiting.h"

namespace {

// A log of one error "Installed" about <kuid2:5:10:1>, in its stream form.
const Bytes kOneEntry = Concat({Hex("00 00 00 00  01 00 00 00  03 00 00 00  09 00 00 00"), TextBytes("Installed"),
                                Hex("08 00 00 00  08 00 00 00"), TextBytes("AssetID"), Hex("00"),
                                Hex("0F 00 00 00"), TextBytes("<kuid2:5:10:1>"), Hex("00")});

// A log that claims three entries and holds one whole and half of another.
const Bytes kCountPastTheBody = Concat({Hex("00 00 00 00  03 00 00 00  02 00 00 00  04 00 00 00"), TextBytes("Late"),
                                        Hex("00 00 00 00"), Hex("03 00 00 00  40 00")});

Bytes TaskLog(int32_t transactionId, const Bytes& log) { return NoteFrame(3, Concat({LE32(transactionId), log})); }

std::atomic<int> g_progressCalls{0};
std::atomic<int32_t> g_progressValues[4];
std::atomic<bool> g_progressOnMain{true};

void RecordProgress(int32_t value) {
    int call = g_progressCalls.fetch_add(1);
    if (call < 4) g_progressValues[call] = value;
    if (!IsMainThread()) g_progressOnMain = false;
}

std::atomic<int> g_hostCalls{0};
Bytes g_hostCall;

// Echoes the call's bytes, reversed, as its answer.
void AnswerHostCall(TStream& call, TStream& answer) {
    g_hostCalls.fetch_add(1);
    g_hostCall.clear();
    uint8_t byte;
    while (call.Read(&byte, 1) == 1) g_hostCall.push_back(byte);
    for (auto it = g_hostCall.rbegin(); it != g_hostCall.rend(); ++it) answer.Write(&*it, 1);
}

class AnswerSeven : public QelPromptHandler {
public:
    int32_t Prompt(const Ryn::String& text, const Ryn::String& logText, const KUID& kuid, ResultsLog* log) override {
        text_ = text;
        kuid_ = kuid;
        logTextEmpty_ = logText.IsEmpty() && log == nullptr;
        return 7;
    }
    Ryn::String text_;
    KUID kuid_;
    bool logTextEmpty_ = false;
};

// Request code with a results log, through the client.
bool RequestWithLog(int32_t code, ResultsLog* log, QelPromptHandler* handler = nullptr, bool keepLog = false) {
    Ryn::DynamicBuffer requestBytes, replyBytes;
    TBuffer request(&requestBytes, false), reply(&replyBytes, false);
    return QelClient::Request(code, request, reply, handler, log, keepLog);
}

// Runs the main thread's queued calls until the condition holds.
template <class Ready>
bool PumpUntil(Ready ready) {
    return WaitUntil([&] {
        CallbackQueue::Dispatch(0);
        return ready();
    });
}

class QelClientNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestClock();
        SetMainThread();
        g_progressCalls = 0;
        g_progressOnMain = true;
        g_hostCalls = 0;
        SetCommandHostHandler(nullptr);
    }
    void TearDown() override {
        QelClient::Stop();
        EXPECT_TRUE(daemon_.Finish());
        SetCommandHostHandler(nullptr);
        while (CallbackQueue::Dispatch(0) > 0) {
        }
    }
    void Start(QelProgressCallback callback = nullptr) {
        OptionFlags options = FakeDaemonOptions();
        options.progressCallback = callback;
        ASSERT_TRUE(QelClient::Start(options));
    }

    FakeDaemon daemon_;
};

}  // namespace

TEST_F(QelClientNotificationTest, TaskLogsLandInTheRequestsLogBeforeItReturns) {
    struct Case {
        const char* what;
        Bytes (*notes)(int32_t id);
        int entries;
        const char* firstText;
        int errors;
    };
    const Case cases[] = {
        {"one entry", [](int32_t id) { return TaskLog(id, kOneEntry); }, 1, "Installed", 1},
        {"two notes", [](int32_t id) { return Concat({TaskLog(id, kOneEntry), TaskLog(id, kOneEntry)}); }, 2,
         "Installed", 2},
        {"another id's note changes nothing", [](int32_t id) { return TaskLog(id + 50, kOneEntry); }, 0, "", 0},
        {"a count past the body keeps the whole entries", [](int32_t id) { return TaskLog(id, kCountPastTheBody); },
         1, "Late", 0},
        {"a body too short for the id", [](int32_t) { return NoteFrame(3, Hex("07 00")); }, 0, "", 0},
        {"an empty note", [](int32_t) { return NoteFrame(3, {}); }, 0, "", 0},
    };
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        for (const Case& c : cases) {
            FakeDaemon::Request request;
            ASSERT_TRUE(d.ReadRequest(request));
            ASSERT_TRUE(d.Write(Concat({c.notes(request.transactionId), ReplyFrame(request.transactionId, {})})));
        }
    });
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultsLog log;
        ASSERT_TRUE(RequestWithLog(33, &log));
        log.Lock();
        EXPECT_EQ(log.GetEntries().Count(), c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(log.GetEntries().Begin().Get()->text, Ryn::String(c.firstText));
        }
        EXPECT_EQ(log.GetErrors(), c.errors);
        log.Unlock();
    }
    EXPECT_TRUE(QelClient::IsConnected());
}

// Only the repair start keeps its log registered after the reply, so that
// the repair's later messages still reach it.
TEST_F(QelClientNotificationTest, TheRepairStartKeepsItsLogForLaterMessages) {
    std::atomic<int32_t> repairId{0};
    std::atomic<int32_t> otherId{0};
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request repair, other;
        ASSERT_TRUE(d.Answer({}, &repair));
        EXPECT_EQ(repair.raw, Concat({Hex("03 00 00 00"), LE32(repair.transactionId), Hex("04 00 00 00  64 00 00 00")}));
        repairId = repair.transactionId;
        ASSERT_TRUE(d.Answer({}, &other));
        otherId = other.transactionId;
        // Later messages under both ids; then a reply that lets the test know they were read.
        FakeDaemon::Request marker;
        ASSERT_TRUE(d.ReadRequest(marker));
        ASSERT_TRUE(d.Write(Concat({TaskLog(repair.transactionId, kOneEntry), TaskLog(other.transactionId, kOneEntry),
                                    ReplyFrame(marker.transactionId, {})})));
    });
    Start();
    ResultsLog repairLog, otherLog;
    ASSERT_TRUE(StartRepairDatabase(100, &repairLog));
    ASSERT_TRUE(RequestWithLog(36, &otherLog));
    EXPECT_EQ(FindResultsLog(uint32_t(repairId.load())), &repairLog);
    EXPECT_EQ(FindResultsLog(uint32_t(otherId.load())), nullptr);
    ASSERT_TRUE(SendKeepAlive());
    EXPECT_EQ(repairLog.GetEntries().Count(), 1);
    EXPECT_EQ(otherLog.GetEntries().Count(), 0);
    UnregisterResultsLog(uint32_t(repairId.load()));
}

TEST_F(QelClientNotificationTest, ProgressValuesReachTheCallbackOnTheMainThread) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        ASSERT_TRUE(d.ReadRequest(request));
        ASSERT_TRUE(d.Write(Concat({NoteFrame(0, Hex("32 00 00 00")), NoteFrame(0, {}), NoteFrame(9, Hex("01 02")),
                                    NoteFrame(0, Hex("FF FF FF FF 00")), ReplyFrame(request.transactionId, {})})));
    });
    Start(&RecordProgress);
    ASSERT_TRUE(SendKeepAlive());
    EXPECT_EQ(g_progressCalls, 0);  // nothing runs before the main thread pumps
    ASSERT_TRUE(PumpUntil([] { return g_progressCalls >= 3; }));
    while (CallbackQueue::Dispatch(0) > 0) {
    }
    EXPECT_EQ(g_progressCalls, 3);
    EXPECT_EQ(g_progressValues[0], 50);
    EXPECT_EQ(g_progressValues[1], 0);  // an empty body reads as 0
    EXPECT_EQ(g_progressValues[2], -1);
    EXPECT_TRUE(g_progressOnMain);
}

TEST_F(QelClientNotificationTest, CommandHostCallsAreAnsweredWithRequest141) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        ASSERT_TRUE(d.ReadRequest(request));
        ASSERT_TRUE(d.Write(Concat({NoteFrame(1, Hex("01 02 03 04")), ReplyFrame(request.transactionId, {})})));
        FakeDaemon::Request answer;
        ASSERT_TRUE(d.Answer({}, &answer));
        EXPECT_EQ(answer.raw, Concat({Hex("8D 00 00 00"), LE32(answer.transactionId), Hex("04 00 00 00  04 03 02 01")}));
    });
    Start();
    SetCommandHostHandler(&AnswerHostCall);
    ASSERT_TRUE(SendKeepAlive());
    ASSERT_TRUE(PumpUntil([] { return g_hostCalls == 1; }));
    EXPECT_EQ(g_hostCall, Hex("01 02 03 04"));
    EXPECT_TRUE(daemon_.Finish());
}

TEST_F(QelClientNotificationTest, CallsWithoutAHandlerAndCallsQueuedAtStopAreDropped) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        ASSERT_TRUE(d.ReadRequest(request));
        ASSERT_TRUE(d.Write(Concat({NoteFrame(1, Hex("AA")), ReplyFrame(request.transactionId, {})})));
        // No answer (141) comes for the call: the next frame is the keep-alive.
        ASSERT_TRUE(d.ReadRequest(request));
        EXPECT_EQ(request.code, 0);
        ASSERT_TRUE(d.Write(Concat({NoteFrame(1, Hex("BB")), NoteFrame(1, Hex("CC")), ReplyFrame(request.transactionId, {})})));
        EXPECT_EQ(d.Read(4), Hex("01 00 00 00"));
    });
    Start();
    ASSERT_TRUE(SendKeepAlive());
    while (CallbackQueue::Dispatch(0) > 0) {
    }
    SetCommandHostHandler(&AnswerHostCall);
    ASSERT_TRUE(SendKeepAlive());
    QelClient::Stop();
    while (CallbackQueue::Dispatch(0) > 0) {
    }
    CallbackQueue::Dispatch(0);
    EXPECT_EQ(g_hostCalls, 0);
}

// A prompt about a request that has already finished is answered 4; the
// reply to that answer reaches the prompt thread (no lock held across it)
// and the connection carries on.
TEST_F(QelClientNotificationTest, APromptForAFinishedRequestIsAnsweredFour) {
    std::atomic<bool> answered{false};
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        ASSERT_TRUE(d.Answer({}, &request));
        const Bytes prompt = Concat({LE32(request.transactionId), Hex("04 00 00 00 61 62 63 00  0A 00 00 00 05 00 00 02")});
        ASSERT_TRUE(d.Write(NoteFrame(2, prompt)));
        FakeDaemon::Request answer;
        ASSERT_TRUE(d.Answer({}, &answer));
        EXPECT_EQ(answer.raw, Concat({Hex("96 00 00 00"), LE32(answer.transactionId), Hex("08 00 00 00"),
                                      LE32(request.transactionId), Hex("04 00 00 00")}));
        answered = true;
        ASSERT_TRUE(d.Answer(Hex("01")));
    });
    Start();
    ASSERT_TRUE(SendKeepAlive());
    ASSERT_TRUE(PumpUntil([&] { return answered.load(); }));
    bool alive = false;
    EXPECT_TRUE(RunWithin([&] { alive = SendKeepAlive(); }));
    EXPECT_TRUE(alive);
}

// A prompt about a pending request: the handler's answer, or 2 without one.
// The request waits on another thread while the main thread pumps.
TEST_F(QelClientNotificationTest, APromptForAPendingRequestAsksItsHandler) {
    for (bool withHandler : {true, false}) {
        SCOPED_TRACE(withHandler);
        daemon_.Run([&](FakeDaemon& d) {
            ASSERT_TRUE(d.AcceptHandshake());
            FakeDaemon::Request install;
            ASSERT_TRUE(d.ReadRequest(install));
            const Bytes prompt =
                Concat({LE32(install.transactionId), Hex("04 00 00 00 61 62 63 00  0A 00 00 00 05 00 00 02")});
            ASSERT_TRUE(d.Write(NoteFrame(2, prompt)));
            FakeDaemon::Request answer;
            ASSERT_TRUE(d.Answer({}, &answer));
            EXPECT_EQ(answer.code, 150);
            EXPECT_EQ(answer.payload, Concat({LE32(install.transactionId), withHandler ? Hex("07 00 00 00") : Hex("02 00 00 00")}));
            ASSERT_TRUE(d.Write(ReplyFrame(install.transactionId, Hex("01"))));
            EXPECT_EQ(d.Read(4), Hex("01 00 00 00"));
        });
        Start();
        AnswerSeven handler;
        std::atomic<bool> done{false};
        bool ok = false;
        std::thread requester([&] {
            ResultsLog log;
            ok = RequestWithLog(39, &log, withHandler ? &handler : nullptr);
            done = true;
        });
        EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
        requester.join();
        EXPECT_TRUE(ok);
        if (withHandler) {
            EXPECT_EQ(handler.text_, Ryn::String("abc"));
            EXPECT_EQ(handler.kuid_, KUID(5, 10, 1));
            EXPECT_TRUE(handler.logTextEmpty_);
        }
        QelClient::Stop();
        EXPECT_TRUE(daemon_.Finish());
    }
}

// Calls that come behind a reply in the same bytes, or later while nothing
// is asked, are read all the same: whoever read the reply leaves the rest to
// the reader, which goes back to the connection when requests stop.
TEST_F(QelClientNotificationTest, CallsBehindAReplyOrWhileNothingIsAskedAreRun) {
    std::atomic<bool> quiet{false};
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request, answer;
        ASSERT_TRUE(d.ReadRequest(request));
        ASSERT_TRUE(d.Write(Concat({ReplyFrame(request.transactionId, {}), NoteFrame(1, Hex("01 02"))})));
        ASSERT_TRUE(d.Answer({}, &answer));
        EXPECT_EQ(answer.payload, Hex("02 01"));
        ASSERT_TRUE(WaitUntil([&] { return quiet.load(); }));
        ASSERT_TRUE(d.Write(NoteFrame(1, Hex("03 04"))));
        ASSERT_TRUE(d.Answer({}, &answer));
        EXPECT_EQ(answer.payload, Hex("04 03"));
    });
    Start();
    SetCommandHostHandler(&AnswerHostCall);
    ASSERT_TRUE(SendKeepAlive());
    ASSERT_TRUE(PumpUntil([] { return g_hostCalls == 1; }));
    EXPECT_EQ(g_hostCall, Hex("01 02"));
    quiet = true;
    ASSERT_TRUE(PumpUntil([] { return g_hostCalls == 2; }));
    EXPECT_EQ(g_hostCall, Hex("03 04"));
    EXPECT_TRUE(daemon_.Finish());
}

// Each call comes just after the answer to the one before has its reply,
// read by the answering thread itself: the reader, asleep until the socket
// has bytes while nobody reads it, must see every call, whether it comes
// before or after the answering thread lets go.
TEST_F(QelClientNotificationTest, CallsComingOneAfterAnotherWhileNothingIsAskedAreAllRun) {
    constexpr int kCalls = 300;
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        for (int i = 0; i < kCalls; ++i) {
            ASSERT_TRUE(d.Write(NoteFrame(1, LE32(i))));
            FakeDaemon::Request answer;
            ASSERT_TRUE(d.Answer({}, &answer));
            const Bytes sent = LE32(i);
            ASSERT_EQ(answer.payload, Bytes(sent.rbegin(), sent.rend()));
        }
    });
    Start();
    SetCommandHostHandler(&AnswerHostCall);
    ASSERT_TRUE(PumpUntil([] { return g_hostCalls == kCalls; })) << g_hostCalls;
    EXPECT_TRUE(daemon_.Finish());
}
