// repairdatabase: end to end, the real korvexutil against the real qeldaemon
// in a temporary installation (the index rebuilt from the folders, a corrupt
// config, the patcher's word, a second repair refused); against a scripted
// daemon for what the real one cannot do on purpose (a daemon that drops or
// changes under the repair, the level on the wire, the polls); and a second
// repair body in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/RepairCommands.h"
#include "assetdb/QelClient.h"
#include "core/CallbackQueue.h"
#include "results/InterfaceText.h"
#include "support/Children.h"
#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/HeldCommandHost.h"
#include "support/InstallTree.h"
#include "support/Waiting.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

const std::string kBanner = "Repairing asset database (this may take some time)\n";

std::string Repaired(int count) { return "; <NULL> : Repaired " + std::to_string(count) + " assets\n"; }

// ---- The real daemon ----

class RepairCommand : public CommandTreeTest {
protected:
    void WriteAsset(const std::string& folder, const std::string& config) {
        tree.WriteFile("UserData/local/" + folder + "/config.txt", config);
    }
};

TEST_F(RepairCommand, TheIndexFollowsTheFoldersAfterARepair) {
    Expect({"repairdatabase"}, 0, kBanner + Repaired(0) + kOk);
    // Copied in by hand while the daemon runs: unknown until a repair.
    WriteAsset("kuid2_5_10_1", "kuid <kuid2:5:10:1>\r\nusername \"Hand\"\r\nkind \"mesh\"\r\n");
    Expect({"status", "<kuid2:5:10:1>"}, 255, "- <kuid2:5:10:1> : Unknown AssetID.\n" + Summary(1));
    Expect({"repairdatabase"}, 0, kBanner + Repaired(1) + kOk);
    Expect({"status", "<kuid2:5:10:1>"}, 0, "+ <kuid2:5:10:1> : eIadlmf : CMP;MESH : Hand\n" + kOk);
    // Removed by hand: gone after the next repair.
    fs::remove_all(Path("UserData/local/kuid2_5_10_1"));
    Expect({"repairdatabase"}, 0, kBanner + Repaired(0) + kOk);
    Expect({"status", "<kuid2:5:10:1>"}, 255, "- <kuid2:5:10:1> : Unknown AssetID.\n" + Summary(1));
}

TEST_F(RepairCommand, ACorruptConfigIsAnErrorInTheAssetsName) {
    Expect({"repairdatabase"}, 0, kBanner + Repaired(0) + kOk);
    WriteAsset("kuid_5_11", "");
    WriteAsset("kuid_5_12", "kuid <kuid:5:12>\r\n");
    Expect({"repairdatabase"}, 255,
           kBanner + "- <kuid:5:11> : Unable to read config at local/kuid_5_11/\n" + Repaired(2) + Summary(1));
}

// The first repair is extended: it hands the asset it found to a command
// host, played by the test, which holds it there until the second was refused.
TEST_F(RepairCommand, ASecondRepairWhileOneRunsIsRefused) {
    Expect({"repairdatabase"}, 0, kBanner + Repaired(0) + kOk);
    WriteAsset("kuid_5_12", "kuid <kuid:5:12>\r\n");
    HeldCommandHost host(tree.DatabasePath());
    ASSERT_TRUE(host.Registered());
    RunResult first;
    std::thread running([&] { first = tree.Run({"repairdatabase", "extended"}); });
    int32_t call = -1;
    const bool caught = host.AwaitCall(&call);
    if (caught) {
        Expect({"repairdatabase"}, 255, kBanner + "- <NULL> : A database repair is already running\n" + Summary(1));
    }
    host.Answer(Hex("01"));  // validated
    if (!caught) host.Drop();  // a call that came late fails, so the first repair ends
    running.join();
    ASSERT_TRUE(caught) << "the first repair never reached the host";
    EXPECT_EQ(call, HeldCommandHost::kValidate);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, kBanner + Repaired(1) + kOk);
}

// The daemon started by the test with a log, so its record of 256 can be read.
TEST_F(RepairCommand, PatcherPrintsNoLineOfItsOwnAndTheDaemonHearsOfTheEnd) {
    const std::string logPath = Path("daemon.log");
    const pid_t pid = SpawnQuiet({tree.Qeldaemon(), "--log", logPath});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitForNewOwner(tree.DatabasePath(), -1), pid);

    WriteAsset("kuid_5_11", "kuid <kuid:5:11>\r\n");
    Expect({"repairdatabase", "patcher"}, 0, Repaired(1) + kOk);
    ASSERT_TRUE(tree.CloseDaemon());
    const std::string log = ReadWholeFile(logPath);
    const size_t started = log.find("repair (level 50) started");
    const size_t ended = log.find("repair ended: 1 assets");
    const size_t told = log.find("patcher repair done");
    ASSERT_NE(started, std::string::npos) << log;
    ASSERT_NE(ended, std::string::npos) << log;
    ASSERT_NE(told, std::string::npos) << log;
    EXPECT_LT(ended, told);
}

// ---- A scripted daemon ----

constexpr int32_t kStartRepair = 3;
constexpr int32_t kRepairProgress = 4;
constexpr int32_t kPatcherDone = 256;

// A task-log note of one entry without context under the transaction id.
Bytes TaskLogNote(int32_t transactionId, int32_t severity, const std::string& text) {
    return NoteFrame(3, Concat({LE32(transactionId), LE32(0), LE32(1), LE32(severity), LE32(int32_t(text.size())),
                                TextBytes(text), LE32(0)}));
}

// A reply to 4.
Bytes ProgressBody(bool running, const std::string& status) {
    return Concat({Hex(running ? "01" : "00"), Hex("00 00 00 3F"), LE32(int32_t(status.size())), TextBytes(status)});
}

// What the script does with one request: the bytes to write (a reply, with
// notes ahead of it), or the connection dropped.
struct Step {
    Bytes write;
    bool drop = false;
};

struct ScriptCase {
    const char* what;
    std::vector<std::string> args;
    // Per repair request (3, 4, 256) as it comes: the step. Other codes get an empty reply.
    std::function<Step(const FakeDaemon::Request&, int polls)> answer;
    int status;
    std::string out;
    std::vector<int32_t> repairCodes;  // 3, 4 and 256 in the order sent
    Bytes startPayload;
};

std::vector<ScriptCase> ScriptCases() {
    const auto reply = [](const FakeDaemon::Request& r, const Bytes& body = {}) {
        return ReplyFrame(r.transactionId, body);
    };
    auto remember = std::make_shared<int32_t>(0);
    return {
        {"the connection drops on the start",
         {"repairdatabase"},
         [](const FakeDaemon::Request& r, int) { return r.code == kStartRepair ? Step{{}, true} : Step{}; },
         255,
         kBanner + "- <NULL> : The asset database stopped answering: the database repair did not start.\n" +
             Summary(1),
         {kStartRepair},
         Hex("64 00 00 00")},
        {"the connection drops on a poll",
         {"repairdatabase"},
         [reply](const FakeDaemon::Request& r, int) {
             return r.code == kRepairProgress ? Step{{}, true} : Step{reply(r)};
         },
         255, kBanner + "- <NULL> : The asset database stopped answering during the repair.\n" + Summary(1),
         {kStartRepair, kRepairProgress}, Hex("64 00 00 00")},
        {"a repair that ended before the first poll is polled once; its last notes are printed",
         {"repairdatabase"},
         [reply, remember](const FakeDaemon::Request& r, int) {
             if (r.code == kStartRepair) {
                 *remember = r.transactionId;
                 return Step{Concat({TaskLogNote(r.transactionId, 1, "Scanning started"), reply(r)})};
             }
             if (r.code == kRepairProgress)
                 return Step{Concat({TaskLogNote(*remember, 3, "Unable to read config at local/kuid_5_11/"),
                                     TaskLogNote(*remember, 1, "Repaired 2 assets"),
                                     reply(r, ProgressBody(false, ""))})};
             return Step{reply(r)};
         },
         255,
         kBanner + "; <NULL> : Scanning started\n- <NULL> : Unable to read config at local/kuid_5_11/\n" +
             "; <NULL> : Repaired 2 assets\n" + Summary(1),
         {kStartRepair, kRepairProgress}, Hex("64 00 00 00")},
        {"EXTENDED is level 150, polled while it runs",
         {"repairdatabase", "EXTENDED"},
         [reply](const FakeDaemon::Request& r, int polls) {
             if (r.code == kRepairProgress) return Step{reply(r, ProgressBody(polls < 3, "Validating"))};
             return Step{reply(r)};
         },
         0, kBanner + kOk, {kStartRepair, kRepairProgress, kRepairProgress, kRepairProgress}, Hex("96 00 00 00")},
        {"patcher is level 50, prints nothing of its own and sends 256 after the repair",
         {"repairdatabase", "patcher"},
         [reply](const FakeDaemon::Request& r, int) {
             if (r.code == kRepairProgress) return Step{reply(r, ProgressBody(false, ""))};
             return Step{reply(r)};
         },
         0, kOk, {kStartRepair, kRepairProgress, kPatcherDone}, Hex("32 00 00 00")},
        {"anything else is level 100",
         {"repairdatabase", "whatever"},
         [reply](const FakeDaemon::Request& r, int) {
             if (r.code == kRepairProgress) return Step{reply(r, ProgressBody(false, ""))};
             return Step{reply(r)};
         },
         0, kBanner + kOk, {kStartRepair, kRepairProgress}, Hex("64 00 00 00")},
    };
}

TEST(RepairCommandScripted, WhatTheCommandMakesOfTheDaemonsAnswers) {
    for (const ScriptCase& c : ScriptCases()) {
        SCOPED_TRACE(c.what);
        FakeDaemon fake;
        const std::string program = fake.Root() + "/bin/korvexutil";
        fs::copy_file(testpaths::kKorvexutil, program, fs::copy_options::overwrite_existing);
        CopyProgramModules(fs::path(program).parent_path().string());
        std::vector<FakeDaemon::Request> seen;
        fake.Run([&](FakeDaemon& d) {
            if (!d.AcceptHandshake()) return;
            int polls = 0;
            FakeDaemon::Request request;
            while (d.ReadRequest(request)) {
                const bool repair =
                    request.code == kStartRepair || request.code == kRepairProgress || request.code == kPatcherDone;
                if (repair) seen.push_back(request);
                if (request.code == kRepairProgress) ++polls;
                Step step = repair ? c.answer(request, polls) : Step{ReplyFrame(request.transactionId, {})};
                if (!step.write.empty() && !d.Write(step.write)) break;
                if (!step.drop) continue;
                break;
            }
            d.Close();
        });
        const RunResult r = RunProgram(program, c.args, fake.Root());
        ASSERT_TRUE(fake.Finish());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        std::vector<int32_t> codes;
        for (const FakeDaemon::Request& request : seen) codes.push_back(request.code);
        EXPECT_EQ(codes, c.repairCodes);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].payload, c.startPayload);
    }
}

// ---- Two repair bodies in one process ----

class StatusTask : public QelTask {
public:
    void SetStatusText(const Ryn::String& text) override {
        std::lock_guard<std::mutex> hold(lock);
        statuses.push_back(text.Std());
    }
    size_t Reports() {
        std::lock_guard<std::mutex> hold(lock);
        return statuses.size();
    }
    std::mutex lock;
    std::vector<std::string> statuses;
};

TEST(RepairTaskInProcess, ASecondBodyWhileOneRunsOnlyReportsTheDuplicate) {
    TestClock();
    SetMainThread();
    FakeDaemon fake;
    fs::create_directories(fake.Root() + "/data");
    fs::copy_file(std::string(testpaths::kSourceDir) + "/data/interfacetext.txt", fake.Root() + "/data/interfacetext.txt");
    InterfaceTextDB::Instance().Invalidate();
    std::atomic<bool> release{false};
    std::atomic<int> starts{0};
    fake.Run([&](FakeDaemon& d) {
        if (!d.AcceptHandshake()) return;
        FakeDaemon::Request request;
        while (d.ReadRequest(request)) {
            if (request.code == kStartRepair) ++starts;
            const Bytes body = request.code == kRepairProgress ? ProgressBody(!release.load(), "Scanning") : Bytes{};
            if (!d.Write(ReplyFrame(request.transactionId, body))) break;
        }
    });
    ASSERT_TRUE(QelClient::Start(FakeDaemonOptions()));

    StatusTask firstTask;
    QelTaskRepairDatabase first(kRepairLevelNormal, nullptr);
    std::thread running([&] { RunTaskOnCallerThread(first, firstTask); });
    // Nothing is filed for the repair: its first poll waits out its pause.
    const bool polling = WaitUntil([&] {
        TestClock().Advance(kRepairFirstPollDelayMs);
        return firstTask.Reports() > 0;
    });

    StatusTask secondTask;
    QelTaskRepairDatabase second(kRepairLevelNormal, nullptr);
    EXPECT_TRUE(QelTaskRepairDatabase::IsRepairRunning());
    RunTaskOnCallerThread(second, secondTask);
    EXPECT_EQ(secondTask.statuses, std::vector<std::string>{"A database repair is already running"});
    EXPECT_EQ(secondTask.GetErrors(), 0);

    release = true;
    running.join();
    EXPECT_TRUE(polling);
    EXPECT_FALSE(QelTaskRepairDatabase::IsRepairRunning());
    EXPECT_EQ(starts.load(), 1) << "the second body asked the daemon too";
    EXPECT_EQ(first.GetLogTarget(), &firstTask);
    QelClient::Stop();
    EXPECT_TRUE(fake.Finish());
}

// A client allowed to reconnect (the program's start-up does not allow it)
// reaches a daemon that knows nothing of the repair: no finished repair.
TEST(RepairTaskInProcess, APollAnsweredByANewConnectionIsAnError) {
    // The real clock: the client must see the drop during the wait between polls.
    Ryn::Time::SetClock(nullptr);
    SetMainThread();
    FakeDaemon fake;
    std::atomic<int> polls{0};
    fake.Run([&](FakeDaemon& d) {
        if (!d.AcceptHandshake()) return;
        FakeDaemon::Request request;
        while (d.ReadRequest(request)) {
            const bool poll = request.code == kRepairProgress;
            if (poll) ++polls;
            const Bytes body = poll ? ProgressBody(polls == 1, "Scanning") : Bytes{};
            if (!d.Write(ReplyFrame(request.transactionId, body))) break;
            if (!poll || polls != 1) continue;
            d.Close();  // the daemon goes; the next poll reaches another
            if (!d.AcceptHandshake()) break;
        }
    });
    OptionFlags options = FakeDaemonOptions();
    options.flags[OptionFlags::kRestartDaemon] = 1;
    ASSERT_TRUE(QelClient::Start(options));
    QelTask task;
    QelTaskRepairDatabase repair(kRepairLevelNormal, nullptr);
    RunTaskOnCallerThread(repair, task);
    EXPECT_EQ(polls.load(), 2);
    EXPECT_EQ(fake.AcceptCount(), 2);
    EXPECT_EQ(task.GetErrors(), 1);
    task.Lock();
    ASSERT_EQ(task.GetEntries().Count(), 1);
    EXPECT_EQ(task.GetEntries().Begin().Get()->text.Std(), "The asset database stopped answering during the repair.");
    task.Unlock();
    QelClient::Stop();
    EXPECT_TRUE(fake.Finish());
    Ryn::Time::SetClock(&TestClock());
}

// The first poll comes when the daemon files anything for the repair (it
// tells the repair's end unasked), else after its 1000 ms: on the manual
// clock, which only the test moves, the poll comes without the clock moving
// when the end is told, and not one millisecond before the pause is over
// when it is not.
TEST(RepairTaskInProcess, TheFirstPollComesWhenTheEndIsToldAtTheLatestAfterItsPause) {
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "the end told" : "nothing told");
        WatchedClock& clock = TestClock();
        SetMainThread();
        FakeDaemon fake;
        std::atomic<int> polls{0};
        std::atomic<bool> startAnswered{false};
        fake.Run([&](FakeDaemon& d) {
            if (!d.AcceptHandshake()) return;
            FakeDaemon::Request request;
            while (d.ReadRequest(request)) {
                if (request.code == kRepairProgress) ++polls;
                const Bytes body = request.code == kRepairProgress ? ProgressBody(false, "") : Bytes{};
                Bytes write = ReplyFrame(request.transactionId, body);
                if (request.code == kStartRepair && told)
                    write = Concat({write, TaskLogNote(request.transactionId, 1, "Repaired 12 assets")});
                if (!d.Write(write)) break;
                if (request.code == kStartRepair) startAnswered = true;
            }
        });
        ASSERT_TRUE(QelClient::Start(FakeDaemonOptions()));
        QelTask task;
        QelTaskRepairDatabase repair(kRepairLevelNormal, nullptr);
        std::atomic<uint32_t> bodyThread{0};
        const uint64_t start = clock.NowMs();
        std::thread running([&] {
            bodyThread = Ryn::Thread::GetCurrentId();
            RunTaskOnCallerThread(repair, task);
        });
        if (told) {
            EXPECT_TRUE(WaitUntil([&] { return polls.load() == 1; }));
            EXPECT_EQ(clock.NowMs(), start);
        } else {
            // Once started, the body reads the clock only while it waits: moved
            // to 1 ms short of the pause, it has looked and still waits; the
            // last millisecond lets it poll.
            EXPECT_TRUE(WaitUntil([&] { return startAnswered.load() && bodyThread.load() != 0; }));
            EXPECT_TRUE(clock.WaitForLook(bodyThread, clock.Reads(bodyThread)));
            clock.Advance(kRepairFirstPollDelayMs - 1);
            EXPECT_TRUE(clock.WaitForLook(bodyThread, clock.Reads(bodyThread)));
            EXPECT_EQ(polls.load(), 0);
            clock.Advance(1);
            EXPECT_TRUE(WaitUntil([&] { return polls.load() == 1; }));
        }
        // A body that hangs is let go before the join.
        WaitUntil([&] {
            if (polls.load() == 0) clock.Advance(kRepairFirstPollDelayMs);
            return polls.load() > 0;
        });
        running.join();
        EXPECT_EQ(polls.load(), 1);
        task.Lock();
        EXPECT_EQ(task.GetEntries().Count(), told ? 1 : 0);
        task.Unlock();
        QelClient::Stop();
        EXPECT_TRUE(fake.Finish());
    }
}

}  // namespace
