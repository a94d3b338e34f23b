// The daemon's pool of command hosts. First with scripted hosts: test peers
// that register on a connection of their own and answer, hold, drop or
// ignore the calls, with the call and answer bytes written by hand. Then the
// daemon run in this process with the installation's real host program:
// archive jobs sharing one host, an archive round trip, and a host killed
// during a call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelProtocol.h"
#include "results/ResultsLog.h"
#include "qeldaemon/CommandHosts.h"
#include "qeldaemon/Daemon.h"
#include "qeldaemon/TestServer.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"
#include "support/DaemonProcesses.h"
#include "support/InstallTree.h"
#include "support/ProcessLimits.h"
#include "support/RawPeer.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- Bytes written by hand ----

// The interned-string form: length + 1, the bytes, a NUL.
Bytes Interned(const std::string& text) {
    return Concat({Le32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")});
}

// The plain-string form: length, the bytes.
Bytes Plain(const std::string& text) { return Concat({Le32(int32_t(text.size())), TextBytes(text)}); }

// <kuid2:5:10:1>: content 10, then user 5 with version 1 packed above bit 25.
const Bytes kAssetKUID = Hex("0A 00 00 00  05 00 00 02");
// The results-log context "AssetID" of <kuid2:5:10:1>.
const Bytes kAssetContext = Concat({Hex("08 00 00 00"), Interned("AssetID"), Interned("<kuid2:5:10:1>")});
const Bytes kNoContext = Hex("00 00 00 00");

// A results log of one entry, in its stream form.
Bytes LogOfOne(int32_t severity, const std::string& text, const Bytes& context) {
    return Concat({Hex("00 00 00 00  01 00 00 00"), Le32(severity), Plain(text), context});
}

// 38's payload: the location name (interned) and the folder (plain).
Bytes ValidatePayload(const std::string& folder) { return Concat({Interned("local"), Plain(folder)}); }

// The call a host gets for it: id 0, then both as interned strings.
Bytes ValidateCall(const std::string& folder) {
    return Concat({Hex("00 00 00 00"), Interned("local"), Interned(folder)});
}

// A host's answer to a validation: its log, then the result byte.
Bytes ValidateAnswer(const std::string& text, bool valid) {
    return Concat({LogOfOne(2, text, kNoContext), Hex(valid ? "01" : "00")});
}

QelHostCall Validation(const std::string& folder) {
    QelHostCall call;
    call.commandId = kQelHostValidate;
    call.folderName = "local";
    call.path = folder;
    return call;
}

// ---- A scripted host ----

// One host's connection: it says hello and registers (140); the test then
// takes its calls and answers, holds or drops them. Every wait is bounded.
// Unconnected, it stands for a host process that never connected.
class FakeHost {
public:
    bool Connect(uint16_t port) {
        peer_ = std::make_unique<RawPeer>(port);
        if (!peer_->Connected() || !peer_->Handshake(kTestDatabasePath)) return false;
        Bytes reply;
        return Send(RequestFrame(140, ++requests_)) && peer_->Receive(12, &reply) && reply == ReplyFrame(requests_);
    }

    // The next command-host call's body; replies to our own requests are passed over.
    bool NextCall(Bytes* body) {
        RawPeer::Frame frame;
        do {
            if (!peer_ || !peer_->ReadFrame(&frame)) return false;
        } while (frame.tag == Hex("6C 70 65 72"));  // 'repl'
        *body = frame.body;
        return frame.tag == Hex("65 74 6F 6E") && frame.word == kQelNoteCommandHostCall;
    }

    // Request 141 with the answer as payload.
    bool Answer(const Bytes& answer) { return Send(RequestFrame(141, ++requests_, answer)); }
    // The same, its reply awaited: the daemon has handled it. Only while no
    // call is on its way (a call note would be taken for the reply).
    bool AnswerAndAwaitReply(const Bytes& answer) {
        if (!Answer(answer)) return false;
        RawPeer::Frame frame;
        do {
            if (!peer_->ReadFrame(&frame) || frame.tag != Hex("6C 70 65 72")) return false;
        } while (frame.word != requests_);  // earlier replies passed over
        return true;
    }

    // The next frame whatever it is: its tag and first word.
    bool NextFrame(RawPeer::Frame* frame) { return peer_ && peer_->ReadFrame(frame); }
    int32_t LastRequest() const { return requests_; }

    // The host's end as the daemon sees it: the connection drops.
    void Drop() {
        if (peer_) peer_->ShutDown();
    }

    // The daemon has closed the connection; frames not taken by the test
    // before the end are passed over.
    bool SeesEnd() {
        if (!peer_) return true;
        for (;;) {
            switch (peer_->Peek()) {
                case RawPeer::Waiting::End: return true;
                case RawPeer::Waiting::Nothing: return false;
                case RawPeer::Waiting::Bytes: break;
            }
            RawPeer::Frame frame;
            if (!peer_->ReadFrame(&frame)) return peer_->Peek() == RawPeer::Waiting::End;
        }
    }

private:
    bool Send(const Bytes& bytes) { return peer_ && peer_->Send(bytes); }

    std::unique_ptr<RawPeer> peer_;
    int32_t requests_ = 0;
};

// What a started "process" does.
enum class Behaviour {
    Registers,     // connects and registers at once
    Silent,        // runs, never registers
    Dies,          // ends before it registers
    NotStarted,    // the start fails
    Stubborn,      // registers, and keeps running when its connection ends
};

// Host processes for the pool: each start makes a scripted host, whose
// process runs until its connection ends (or it is killed).
class FakeProcesses final : public HostProcesses {
public:
    static constexpr int kFirstId = 50000;

    int Start() override {
        Behaviour behaviour = Behaviour::Registers;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!script_.empty()) {
                behaviour = script_.front();
                script_.pop_front();
            }
        }
        if (behaviour == Behaviour::NotStarted) return 0;
        auto process = std::make_unique<Process>();
        process->behaviour = behaviour;
        if (behaviour == Behaviour::Registers || behaviour == Behaviour::Stubborn) {
            if (!process->host.Connect(port)) return 0;
        }
        std::lock_guard<std::mutex> hold(lock_);
        processes_.push_back(std::move(process));
        return kFirstId + int(processes_.size()) - 1;
    }

    bool IsRunning(int id) override {
        Process* process = Find(id);
        if (!process || process->killed || process->behaviour == Behaviour::Dies) return false;
        if (process->behaviour != Behaviour::Registers) return true;
        return !process->host.SeesEnd();
    }

    void Kill(int id) override {
        if (Process* process = Find(id)) {
            process->killed = true;
            process->host.Drop();
        }
    }

    void Script(std::initializer_list<Behaviour> behaviours) {
        std::lock_guard<std::mutex> hold(lock_);
        script_.insert(script_.end(), behaviours);
    }
    int Started() {
        std::lock_guard<std::mutex> hold(lock_);
        return int(processes_.size());
    }
    // The n-th started host (from 0), once it has started; a host that
    // never starts fails the test, and an unconnected one stands in.
    FakeHost& Host(int n) { return Await(n).host; }
    bool Killed(int n) { return Await(n).killed; }

    uint16_t port = 0;

private:
    struct Process {
        Behaviour behaviour = Behaviour::Registers;
        FakeHost host;
        std::atomic<bool> killed{false};
    };

    Process& Await(int n) {
        if (WaitUntil([&] { return Started() > n; })) return *Find(kFirstId + n);
        ADD_FAILURE() << "host " << n << " never started";
        return missing_;
    }

    Process* Find(int id) {
        std::lock_guard<std::mutex> hold(lock_);
        const int n = id - kFirstId;
        return n >= 0 && n < int(processes_.size()) ? processes_[size_t(n)].get() : nullptr;
    }

    std::mutex lock_;
    std::deque<Behaviour> script_;
    std::vector<std::unique_ptr<Process>> processes_;
    Process missing_;
};

// A call made on a thread of its own, as a request's worker makes it.
struct PendingCall {
    std::future<bool> done;
    std::vector<uint8_t> answer;
    std::string error;
    std::atomic<pid_t> task{0};  // the calling thread's kernel id
};

class CommandHostPoolTest : public ::testing::Test {
protected:
    // Short times, so that dismissals and time-outs happen within a test.
    // Two hosts at most, whatever the daemon's own pool holds.
    void Start(CommandHostLimits limits = {2s, 5s, 10s, 2s, 2}) {
        auto owned = std::make_unique<FakeProcesses>();
        processes = owned.get();
        pool = std::make_unique<CommandHosts>(std::move(owned), limits);
        server.services.hosts = pool.get();
        ASSERT_TRUE(server.Serve());
        processes->port = server.Port();
    }
    void TearDown() override {
        if (pool) pool->Stop();
        if (server.server) server.server->Stop();
    }

    std::unique_ptr<PendingCall> CallAsync(const QelHostCall& call) {
        auto pending = std::make_unique<PendingCall>();
        PendingCall* p = pending.get();
        p->done = std::async(std::launch::async, [this, call, p] {
            p->task = KernelThreadId();
            return pool->Call(call, &p->answer, &p->error);
        });
        return pending;
    }

    static bool Ready(PendingCall& call, std::chrono::milliseconds limit = 10s) {
        return call.done.wait_for(limit) == std::future_status::ready;
    }

    // Waits until the call has ended or its thread sleeps on a futex: in the
    // pool's wait for a host or for the host's answer, nothing has told it
    // to go on.
    static bool Settled(PendingCall& call) {
        return WaitUntil(
            [&] { return Ready(call, 0s) || (call.task != 0 && IsBlockedInSystemCall(call.task, SYS_futex)); });
    }

    // A call that the n-th started host takes and answers.
    void ExpectServedBy(int n) {
        auto call = CallAsync(Validation("next/"));
        Bytes body;
        ASSERT_TRUE(processes->Host(n).NextCall(&body));
        EXPECT_EQ(body, ValidateCall("next/"));
        ASSERT_TRUE(processes->Host(n).Answer(ValidateAnswer("ok", true)));
        ASSERT_TRUE(Ready(*call));
        EXPECT_TRUE(call->done.get());
        EXPECT_EQ(Bytes(call->answer.begin(), call->answer.end()), ValidateAnswer("ok", true));
    }

    // Declared first, so that it outlives the server's connections.
    std::unique_ptr<CommandHosts> pool;
    TestServer server;
    FakeProcesses* processes = nullptr;
};

TEST_F(CommandHostPoolTest, ValidationRunsInAHostWhoseLogAndResultReachTheClient) {
    Start();
    RawPeer client(server.Port());
    ASSERT_TRUE(client.Handshake(kTestDatabasePath));
    ASSERT_TRUE(client.Send(RequestFrame(38, 7, ValidatePayload("kuid2_5_10_1/"))));

    Bytes call;
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    EXPECT_EQ(call, ValidateCall("kuid2_5_10_1/"));
    // The host's log entry carries the asset, as the checker files it.
    const Bytes hostLog = LogOfOne(2, "Texture too large", kAssetContext);
    ASSERT_TRUE(processes->Host(0).Answer(Concat({hostLog, Hex("01")})));

    // One note with the host's log, then the host's result.
    const Bytes expected = Concat({NoteFrame(3, Concat({Le32(7), hostLog})), ReplyFrame(7, Hex("01"))});
    EXPECT_EQ(client.Receive(expected.size()), expected);
    EXPECT_EQ(processes->Started(), 1);
}

TEST_F(CommandHostPoolTest, ValidationWithoutAnAnswerFailsWithAnErrorNote) {
    struct Case {
        const char* what;
        Bytes payload;
        int host;  // the host the call goes to: a dropped one is replaced, a live one reused
        std::function<void(FakeHost&)> act;  // null: no call reaches a host
        Bytes note;
    };
    const Case cases[] = {
        {"the host drops mid-call", ValidatePayload("kuid2_5_10_1/"), 0, [](FakeHost& h) { h.Drop(); },
         LogOfOne(3, kCommandHostFailed, kAssetContext)},
        {"the host cannot read the call and answers nothing", ValidatePayload("kuid2_5_10_1/"), 1,
         [](FakeHost& h) { h.Answer({}); }, LogOfOne(3, "The command host gave no usable answer", kAssetContext)},
        {"a folder that names no asset", ValidatePayload("misc/"), 1, [](FakeHost& h) { h.Drop(); },
         LogOfOne(3, kCommandHostFailed, kNoContext)},
        {"a payload cut short", Hex("06 00 00 00  6C 6F"), -1, nullptr,
         LogOfOne(3, "Unreadable validation request", kNoContext)},
    };
    Start();
    RawPeer client(server.Port());
    ASSERT_TRUE(client.Handshake(kTestDatabasePath));
    int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client.Send(RequestFrame(38, ++id, c.payload)));
        if (c.act) {
            Bytes call;
            ASSERT_TRUE(WaitUntil([&] { return processes->Started() > c.host; }));
            ASSERT_TRUE(processes->Host(c.host).NextCall(&call));
            c.act(processes->Host(c.host));
        }
        const Bytes expected = Concat({NoteFrame(3, Concat({Le32(id), c.note})), ReplyFrame(id, Hex("00"))});
        EXPECT_EQ(client.Receive(expected.size()), expected);
    }
}

TEST_F(CommandHostPoolTest, EachHostServesOneCallAtATimeAndAnswersPairByConnection) {
    Start();
    auto first = CallAsync(Validation("first/"));
    Bytes call;
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    EXPECT_EQ(call, ValidateCall("first/"));
    // The first host is busy: the second call gets a host of its own.
    auto second = CallAsync(Validation("second/"));
    ASSERT_TRUE(WaitUntil([&] { return processes->Started() == 2; }));
    ASSERT_TRUE(processes->Host(1).NextCall(&call));
    EXPECT_EQ(call, ValidateCall("second/"));
    // Two hosts at most: the third call waits for one of them.
    auto third = CallAsync(Validation("third/"));
    EXPECT_TRUE(Settled(*third));
    EXPECT_FALSE(Ready(*third, 0s));
    EXPECT_EQ(processes->Started(), 2);

    // The answers name no call: each belongs to the call on its connection.
    ASSERT_TRUE(processes->Host(1).Answer(ValidateAnswer("from the second host", true)));
    ASSERT_TRUE(Ready(*second));
    ASSERT_TRUE(second->done.get());
    EXPECT_EQ(Bytes(second->answer.begin(), second->answer.end()), ValidateAnswer("from the second host", true));

    // The freed host takes the waiting call, once the answer is dealt with:
    // the first call has not been told anything by it.
    ASSERT_TRUE(processes->Host(1).NextCall(&call));
    EXPECT_EQ(call, ValidateCall("third/"));
    EXPECT_TRUE(Settled(*first));
    EXPECT_FALSE(Ready(*first, 0s));
    ASSERT_TRUE(processes->Host(0).Answer(ValidateAnswer("from the first host", false)));
    ASSERT_TRUE(processes->Host(1).Answer(ValidateAnswer("third, second host", true)));
    ASSERT_TRUE(Ready(*first) && Ready(*third));
    ASSERT_TRUE(first->done.get());
    ASSERT_TRUE(third->done.get());
    EXPECT_EQ(Bytes(first->answer.begin(), first->answer.end()), ValidateAnswer("from the first host", false));
    EXPECT_EQ(Bytes(third->answer.begin(), third->answer.end()), ValidateAnswer("third, second host", true));
    EXPECT_EQ(processes->Started(), 2);
    EXPECT_EQ(pool->GetStatus().hosts, 2);
    EXPECT_EQ(pool->GetStatus().busy, 0);
}

// Calls that wait for a host get one in the order they came, whichever
// host is freed: a newer call never passes an older one.
TEST_F(CommandHostPoolTest, WaitingCallsTakeFreedHostsInTheOrderTheyCame) {
    Start();
    auto first = CallAsync(Validation("first/"));
    Bytes call;
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    auto second = CallAsync(Validation("second/"));
    ASSERT_TRUE(processes->Host(1).NextCall(&call));
    std::vector<std::unique_ptr<PendingCall>> waiting;
    for (const char* folder : {"third/", "fourth/", "fifth/"}) {
        waiting.push_back(CallAsync(Validation(folder)));
        ASSERT_TRUE(Settled(*waiting.back()));
    }
    // Each answer frees a host, which takes the oldest waiting call.
    ASSERT_TRUE(processes->Host(1).Answer(ValidateAnswer("second", true)));
    ASSERT_TRUE(processes->Host(1).NextCall(&call));
    EXPECT_EQ(call, ValidateCall("third/"));
    ASSERT_TRUE(processes->Host(0).Answer(ValidateAnswer("first", true)));
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    EXPECT_EQ(call, ValidateCall("fourth/"));
    ASSERT_TRUE(processes->Host(1).Answer(ValidateAnswer("third", true)));
    ASSERT_TRUE(processes->Host(1).NextCall(&call));
    EXPECT_EQ(call, ValidateCall("fifth/"));
    ASSERT_TRUE(processes->Host(0).Answer(ValidateAnswer("fourth", true)));
    ASSERT_TRUE(processes->Host(1).Answer(ValidateAnswer("fifth", true)));
    for (auto* pending : {first.get(), second.get(), waiting[0].get(), waiting[1].get(), waiting[2].get()}) {
        ASSERT_TRUE(Ready(*pending));
        EXPECT_TRUE(pending->done.get());
    }
    EXPECT_EQ(Bytes(waiting[2]->answer.begin(), waiting[2]->answer.end()), ValidateAnswer("fifth", true));
    EXPECT_EQ(processes->Started(), 2);
}

TEST_F(CommandHostPoolTest, AnAnswerHandsItsHostTheOldestWaitingCallAheadOfItsReply) {
    Start();
    auto first = CallAsync(Validation("first/"));
    Bytes call;
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    auto second = CallAsync(Validation("second/"));
    ASSERT_TRUE(processes->Host(1).NextCall(&call));
    auto third = CallAsync(Validation("third/"));
    ASSERT_TRUE(Settled(*third));
    // The thread that took the answer writes the waiting call before the
    // answer's reply: the host needs no other thread to wake for its next call.
    ASSERT_TRUE(processes->Host(0).Answer(ValidateAnswer("first", true)));
    RawPeer::Frame frame;
    ASSERT_TRUE(processes->Host(0).NextFrame(&frame));
    EXPECT_EQ(frame.tag, Hex("65 74 6F 6E"));
    EXPECT_EQ(frame.word, kQelNoteCommandHostCall);
    EXPECT_EQ(frame.body, ValidateCall("third/"));
    ASSERT_TRUE(processes->Host(0).NextFrame(&frame));
    EXPECT_EQ(frame.tag, Hex("6C 70 65 72"));
    EXPECT_EQ(frame.word, processes->Host(0).LastRequest());
    ASSERT_TRUE(Ready(*first) && first->done.get());
    ASSERT_TRUE(processes->Host(0).Answer(ValidateAnswer("third", false)));
    ASSERT_TRUE(processes->Host(1).Answer(ValidateAnswer("second", true)));
    ASSERT_TRUE(Ready(*third) && third->done.get());
    EXPECT_EQ(Bytes(third->answer.begin(), third->answer.end()), ValidateAnswer("third", false));
    ASSERT_TRUE(Ready(*second) && second->done.get());
    EXPECT_EQ(processes->Started(), 2);
}

TEST_F(CommandHostPoolTest, AnAnswerWithNoCallWaitingIsNotTakenForTheNextCall) {
    Start();
    auto warmUp = CallAsync(Validation("a/"));
    Bytes call;
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    ASSERT_TRUE(processes->Host(0).Answer(ValidateAnswer("first", true)));
    ASSERT_TRUE(Ready(*warmUp) && warmUp->done.get());

    // An answer out of turn is dropped, not kept for the next call.
    ASSERT_TRUE(processes->Host(0).AnswerAndAwaitReply(ValidateAnswer("stale", true)));
    auto next = CallAsync(Validation("b/"));
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    EXPECT_EQ(call, ValidateCall("b/"));
    ASSERT_TRUE(processes->Host(0).Answer(ValidateAnswer("fresh", false)));
    ASSERT_TRUE(Ready(*next) && next->done.get());
    EXPECT_EQ(Bytes(next->answer.begin(), next->answer.end()), ValidateAnswer("fresh", false));
}

TEST_F(CommandHostPoolTest, ADroppedHostFailsItsCallAndTheNextCallGetsANewHost) {
    Start();
    auto dropped = CallAsync(Validation("a/"));
    Bytes call;
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    processes->Host(0).Drop();
    ASSERT_TRUE(Ready(*dropped));
    EXPECT_FALSE(dropped->done.get());
    EXPECT_EQ(dropped->error, kCommandHostFailed);
    EXPECT_TRUE(WaitUntil([&] { return pool->GetStatus().hosts == 0; }));
    ExpectServedBy(1);
}

TEST_F(CommandHostPoolTest, AnIdleHostIsDismissedButABusyOneIsNot) {
    Start({2s, 400ms, 10s, 2s});
    // A call held past the idle time: its host stays.
    auto held = CallAsync(Validation("a/"));
    Bytes call;
    ASSERT_TRUE(processes->Host(0).NextCall(&call));
    // A second call starts a second host, idle once it answers. The pass that
    // dismisses it looks at the busy host too, whose time in the pool began
    // earlier.
    auto quick = CallAsync(Validation("b/"));
    ASSERT_TRUE(processes->Host(1).NextCall(&call));
    ASSERT_TRUE(processes->Host(1).Answer(ValidateAnswer("quick", true)));
    ASSERT_TRUE(Ready(*quick));
    EXPECT_TRUE(WaitUntil([&] { return processes->Host(1).SeesEnd(); }, 5s));
    EXPECT_FALSE(processes->Host(0).SeesEnd());
    ASSERT_TRUE(processes->Host(0).Answer(ValidateAnswer("late", true)));
    ASSERT_TRUE(Ready(*held));
    EXPECT_TRUE(held->done.get());

    // Idle from the answer on: the daemon closes its connection.
    EXPECT_TRUE(WaitUntil([&] { return processes->Host(0).SeesEnd(); }, 5s));
    EXPECT_EQ(pool->GetStatus().hosts, 0);
    EXPECT_FALSE(processes->Killed(0));
    EXPECT_FALSE(processes->Killed(1));
    ExpectServedBy(2);
}

TEST_F(CommandHostPoolTest, AHostThatNeverRegistersFailsTheCall) {
    struct Case {
        const char* what;
        Behaviour behaviour;
        bool killed;  // the pool ended the process itself
    };
    const Case cases[] = {
        {"it runs but does not register in time", Behaviour::Silent, true},
        {"it ends before registering", Behaviour::Dies, false},
        {"it cannot be started", Behaviour::NotStarted, false},
    };
    Start({300ms, 5s, 10s, 2s});
    int started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processes->Script({c.behaviour});
        auto call = CallAsync(Validation("a/"));
        ASSERT_TRUE(Ready(*call));
        EXPECT_FALSE(call->done.get());
        EXPECT_EQ(call->error, kNoCommandHost);
        if (c.behaviour != Behaviour::NotStarted) {
            EXPECT_EQ(processes->Killed(started), c.killed);
            ++started;
        }
        EXPECT_EQ(processes->Started(), started);
        EXPECT_EQ(pool->GetStatus().starting, 0);
    }
    // The next start registers, and the call goes through.
    ExpectServedBy(started);
}

TEST_F(CommandHostPoolTest, ACallPastItsTimeFailsAndItsHostIsEnded) {
    Start({2s, 5s, 400ms, 2s});
    auto call = CallAsync(Validation("a/"));
    Bytes body;
    ASSERT_TRUE(processes->Host(0).NextCall(&body));
    ASSERT_TRUE(Ready(*call));
    EXPECT_FALSE(call->done.get());
    EXPECT_EQ(call->error, kCommandHostFailed);
    EXPECT_TRUE(processes->Killed(0));
    EXPECT_EQ(pool->GetStatus().hosts, 0);
}

TEST_F(CommandHostPoolTest, StopFailsTheWaitingCallAndEndsEveryHost) {
    Start({2s, 5s, 10s, 500ms});
    processes->Script({Behaviour::Registers, Behaviour::Stubborn});
    auto first = CallAsync(Validation("a/"));
    Bytes body;
    ASSERT_TRUE(processes->Host(0).NextCall(&body));
    auto second = CallAsync(Validation("b/"));
    ASSERT_TRUE(WaitUntil([&] { return processes->Started() == 2; }));
    ASSERT_TRUE(processes->Host(1).NextCall(&body));

    pool->Stop();
    ASSERT_TRUE(Ready(*first) && Ready(*second));
    EXPECT_FALSE(first->done.get());
    EXPECT_FALSE(second->done.get());
    // The host that ended with its connection was left to end; the one that
    // stayed was killed once the time to end had passed.
    EXPECT_FALSE(processes->Killed(0));
    EXPECT_TRUE(processes->Killed(1));
    // A stopped pool starts nothing more.
    std::vector<uint8_t> answer;
    std::string error;
    EXPECT_FALSE(pool->Call(Validation("c/"), &answer, &error));
    EXPECT_EQ(error, kNoCommandHost);
    EXPECT_EQ(processes->Started(), 2);
}

// A host still starting when the daemon stops would find no daemon and
// launch a new one: it is killed with the stop.
TEST_F(CommandHostPoolTest, StopKillsAHostThatHasNotRegisteredYet) {
    Start();
    processes->Script({Behaviour::Silent});
    auto call = CallAsync(Validation("a/"));
    ASSERT_TRUE(WaitUntil([&] { return pool->GetStatus().starting == 1 && processes->Started() == 1; }));
    pool->Stop();
    ASSERT_TRUE(Ready(*call));
    EXPECT_FALSE(call->done.get());
    EXPECT_EQ(call->error, kNoCommandHost);
    EXPECT_TRUE(processes->Killed(0));
}

// ---- The daemon in this process with the installation's host program ----

class CommandHostDaemonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AdoptOrphans(); }

    void SetUp() override {
        // Two installed assets, indexed from their folders when the store opens.
        WriteAssetFolder(tree.Root() + "/UserData/local/kuid2_5_10_1",
                         "kuid <kuid2:5:10:1>\nkind \"scenery\"\nusername \"Signal box\"\n",
                         {{"box.txt", "bricks"}, {"art/roof.txt", "slate"}});
        WriteAssetFolder(tree.Root() + "/UserData/local/kuid_5_11", "kuid <kuid:5:11>\nkind \"scenery\"\n");
        ASSERT_EQ(daemon.Start(tree.Root()), Daemon::StartResult::Running);
    }

    void TearDown() override {
        const std::vector<int> hosts = daemon.Hosts() ? daemon.Hosts()->GetStatus().processIds : std::vector<int>();
        daemon.Stop();
        for (int pid : hosts) EXPECT_TRUE(AwaitProcessEnd(pid)) << "host " << pid << " stayed";
        EXPECT_TRUE(ReapChildren()) << "a child process did not end";
        RemoveDatabaseRecord(tree.DatabasePath());
    }

    // One line per entry: its text, then its context's text when it has one.
    std::string LogText(ResultsLog& log) {
        std::string text;
        log.Lock();
        for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next()) {
            const ResultsLogEntry& entry = *it.Get();
            text += std::string(entry.text.View());
            if (entry.context.Get()) text += " " + std::string(entry.context.Get()->GetText().View());
            text += "\n";
        }
        log.Unlock();
        return text;
    }

    // The next reply frame on the connection (notes before it skipped).
    static bool NextReply(RawPeer& peer, int32_t id, Bytes* body) {
        RawPeer::Frame frame;
        do {
            if (!peer.ReadFrame(&frame)) return false;
        } while (frame.tag != Hex("6C 70 65 72"));
        *body = frame.body;
        return frame.word == id;
    }

    // The asset's record as the daemon's asset-info request (21) gives it.
    static bool AssetInfo(RawPeer& peer, int32_t id, const Bytes& kuid, QelAssetInfo* info) {
        Bytes body;
        if (!peer.Send(RequestFrame(21, id, Concat({kuid, Le32(-1)}))) || !NextReply(peer, id, &body)) return false;
        Ryn::DynamicBuffer bytes;
        if (!body.empty()) bytes.Write(body.data(), uint32_t(body.size()));
        bytes.SetPosition(0);
        TBuffer stream(&bytes, false);
        return ReadQelAssetInfo(stream, *info) == QelRead::Ok;
    }

    // Deletes the asset through the daemon's own request (36).
    bool DeleteAsset(const Bytes& kuid) {
        RawPeer peer(daemon.Port());
        if (!peer.Handshake(daemon.DatabasePath()) || !peer.Send(RequestFrame(36, 1, Concat({kuid, Hex("00")}))))
            return false;
        RawPeer::Frame frame;
        do {
            if (!peer.ReadFrame(&frame)) return false;
        } while (frame.tag != Hex("6C 70 65 72"));
        return frame.body == Hex("01");
    }

    const std::vector<KUID> assets{KUID(5, 10, 1), KUID(5, 11, 0)};
    InstallTree tree;
    Daemon daemon;
};

TEST_F(CommandHostDaemonTest, ArchiveJobsShareOneHostAndRoundTripAssetsThroughAFile) {
    const std::string archive = tree.Root() + "/two assets.kar";
    ResultsLog saveLog;
    ASSERT_TRUE(daemon.ArchiveAssets(archive, assets, saveLog)) << LogText(saveLog);
    const std::vector<int> hosts = daemon.Hosts()->GetStatus().processIds;
    ASSERT_EQ(hosts.size(), 1u);

    // The header: "crak", version 1, 3.3, the file's size, the archive id 1.
    const std::string bytes = ReadWholeFile(archive);
    ASSERT_GE(bytes.size(), 20u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), Hex("63 72 61 6B  01 00 00 00  33 33 53 40"));
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), Le32(int32_t(bytes.size())));
    EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 20), Hex("01 00 00 00"));

    ASSERT_TRUE(DeleteAsset(kAssetKUID));
    ASSERT_TRUE(DeleteAsset(Hex("0B 00 00 00  05 00 00 00")));
    ASSERT_FALSE(fs::exists(tree.Root() + "/UserData/local/kuid2_5_10_1"));

    ResultsLog installLog;
    std::vector<KUID> notInstalled;
    ASSERT_TRUE(daemon.InstallArchive(archive, assets, installLog, &notInstalled)) << LogText(installLog);
    EXPECT_TRUE(notInstalled.empty()) << LogText(installLog);
    // The second job went to the same host.
    EXPECT_EQ(daemon.Hosts()->GetStatus().processIds, hosts);

    const std::string local = tree.Root() + "/UserData/local/";
    EXPECT_EQ(ReadWholeFile(local + "kuid2_5_10_1/box.txt"), "bricks");
    EXPECT_EQ(ReadWholeFile(local + "kuid2_5_10_1/art/roof.txt"), "slate");
    EXPECT_TRUE(fs::exists(local + "kuid_5_11"));

    // An archive that holds no asset asked for installs nothing and says so.
    ResultsLog otherLog;
    const std::vector<KUID> absent{KUID(5, 99, 0)};
    ASSERT_TRUE(daemon.InstallArchive(archive, absent, otherLog, &notInstalled));
    EXPECT_EQ(notInstalled, absent);
}

TEST_F(CommandHostDaemonTest, AnArchivePathMustBeAbsolute) {
    ResultsLog log;
    std::vector<KUID> notInstalled;
    EXPECT_FALSE(daemon.ArchiveAssets("relative.kar", assets, log));
    EXPECT_FALSE(daemon.InstallArchive("relative.kar", assets, log, &notInstalled));
    EXPECT_EQ(notInstalled, assets);
    EXPECT_EQ(LogText(log), "The archive path must be absolute: relative.kar\n"
                            "The archive path must be absolute: relative.kar\n");
    EXPECT_EQ(daemon.Hosts()->GetStatus().hosts, 0);
}

// Whatever a host does, it can map no more than its limit; a sanitizer build
// starts its hosts without one.
TEST_F(CommandHostDaemonTest, AHostRunsUnderItsMemoryLimit) {
    ResultsLog log;
    ASSERT_TRUE(daemon.ArchiveAssets(tree.Root() + "/one.kar", assets, log)) << LogText(log);
    const std::vector<int> hosts = daemon.Hosts()->GetStatus().processIds;
    ASSERT_EQ(hosts.size(), 1u);
    if (kCommandHostAddressSpace == 0)
        EXPECT_EQ(AddressSpaceLimit(hosts[0]), AddressSpaceLimit(getpid()));
    else
        EXPECT_EQ(AddressSpaceLimit(hosts[0]), "2147483648 2147483648");
}

// A host that dies on an asset (as one past its memory limit does) fails the
// validation with an error under the asset, and the asset is kept faulty:
// it never passes for sound.
TEST_F(CommandHostDaemonTest, AHostDyingDuringAValidationLeavesTheAssetFaulty) {
    RawPeer client(daemon.Port());
    ASSERT_TRUE(client.Handshake(daemon.DatabasePath()));
    QelAssetInfo info;
    ASSERT_TRUE(AssetInfo(client, 1, kAssetKUID, &info));
    ASSERT_FALSE(info.IsFaulty());

    ResultsLog warmUp;
    ASSERT_TRUE(daemon.ArchiveAssets(tree.Root() + "/one.kar", assets, warmUp)) << LogText(warmUp);
    const std::vector<int> hosts = daemon.Hosts()->GetStatus().processIds;
    ASSERT_EQ(hosts.size(), 1u);

    // Held still, the host cannot answer before it is killed.
    ASSERT_TRUE(StopProcess(hosts[0]));
    ASSERT_TRUE(client.Send(RequestFrame(38, 2, ValidatePayload("kuid2_5_10_1/"))));
    // Killed only once the call is written whole: a host that dies before
    // it has the call never worked on the asset.
    ASSERT_TRUE(WaitUntil([&] { return daemon.Hosts()->GetStatus().sent == 1; }));
    ASSERT_TRUE(KillProcess(hosts[0]));
    const Bytes failure = LogOfOne(3, kCommandHostFailed, kAssetContext);
    const Bytes expected = Concat({NoteFrame(3, Concat({Le32(2), failure})), ReplyFrame(2, Hex("00"))});
    EXPECT_EQ(client.Receive(expected.size()), expected);

    ASSERT_TRUE(AssetInfo(client, 3, kAssetKUID, &info));
    EXPECT_TRUE(info.IsFaulty());
}

TEST_F(CommandHostDaemonTest, AHostKilledDuringACallFailsItAndTheNextCallGetsANewHost) {
    const std::string archive = tree.Root() + "/one.kar";
    ResultsLog warmUp;
    ASSERT_TRUE(daemon.ArchiveAssets(archive, assets, warmUp)) << LogText(warmUp);
    const std::vector<int> hosts = daemon.Hosts()->GetStatus().processIds;
    ASSERT_EQ(hosts.size(), 1u);

    // Held still, the host cannot answer before it is killed.
    ASSERT_TRUE(StopProcess(hosts[0]));
    ResultsLog failedLog;
    auto failed = std::async(std::launch::async, [&] { return daemon.ArchiveAssets(archive, assets, failedLog); });
    ASSERT_TRUE(WaitUntil([&] { return daemon.Hosts()->GetStatus().sent == 1; }));
    ASSERT_TRUE(KillProcess(hosts[0]));
    ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(failed.get());
    // Every asset of the job has its failure.
    EXPECT_EQ(LogText(failedLog), std::string(kCommandHostFailed) + " <kuid2:5:10:1>\n" + kCommandHostFailed +
                                      " <kuid:5:11>\n");

    ResultsLog nextLog;
    ASSERT_TRUE(daemon.ArchiveAssets(archive, assets, nextLog)) << LogText(nextLog);
    const std::vector<int> now = daemon.Hosts()->GetStatus().processIds;
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], hosts[0]);
}

}  // namespace
