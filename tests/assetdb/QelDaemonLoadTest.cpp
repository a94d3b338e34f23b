// The daemon under load: 8 client processes, each opening its own client
// after the fork, send 1,000 mixed requests each at once, from two threads
// per process, to one daemon. Every reply is checked against what only that
// request could be answered with, so a reply lost, or delivered to another
// thread or process, fails the run. The daemon's resident memory after the
// run stays near what it was after a warm-up round. Then the same clients
// against a daemon started at a desktop session's descriptor limit while
// 1,000 connections stay idle and six send most of a 250 MiB request and
// stop: every request is answered and the daemon stays within its budget
// for request bodies.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "qeldaemon/FrameBudget.h"
#include "support/Children.h"
#include "support/DaemonProcesses.h"
#include "support/DaemonRecord.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/RawPeer.h"
#include "support/Sanitizers.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;

constexpr int kChildren = 8;
constexpr int kThreadsPerChild = 2;
constexpr int kRequestsPerChild = 1000;
constexpr int kWarmUpPerChild = 100;
constexpr int kAssets = 4;

// A warm-up round grows what a working daemon keeps: SQLite's page cache
// (2 MiB by default) and WAL index, malloc's per-thread arenas for the
// request workers, the connections' buffers. What the full run adds on top
// must be nearly nothing; the bound leaves room for arena fragmentation and
// the index growing by 8,000 settings (well under 1 MiB of pages), while a
// request buffer or reply kept per request (at least 4 KiB each, 8,000
// requests) would exceed it.
constexpr long kAllowedGrowthKiB = 32 * 1024;

// The flood: idle connections, stalled requests of nearly the largest frame
// (each body sent but for its last KiB), and the requests each client sends.
constexpr int kIdleConnections = 1000;
constexpr int kStalledFrames = 6;
constexpr int32_t kStalledFrameLength = 250 * 1024 * 1024;
constexpr int kFloodRequestsPerChild = 200;
// What the daemon may hold beyond its budget for request bodies.
constexpr long kAllowedBeyondBudgetKiB = 64 * 1024;

KUID AssetKUID(int index) { return KUID(5, 100 + index, 1); }
std::string AssetName(int index) { return "Load asset " + std::to_string(index); }

// ---- In a child process ----

// One thread's requests; a description of the first wrong reply, or empty.
std::string SendRequests(int child, int thread, int first, int count) {
    int sent = 0;
    for (int step = 0; sent < count; ++step) {
        const int index = first + sent;
        const int asset = (child + thread + step) % kAssets;
        const std::string where = "child " + std::to_string(child) + " thread " + std::to_string(thread) +
                                  " request " + std::to_string(index) + ": ";
        int kind = step % 4;
        if (kind == 1 && sent + 2 > count) kind = 0;
        switch (kind) {
            case 0:
                if (!SendKeepAlive()) return where + "keep-alive failed";
                sent += 1;
                break;
            case 1: {
                // A key and value no other request uses.
                const std::string key = "c" + std::to_string(child) + "-t" + std::to_string(thread) + "-r" +
                                        std::to_string(index);
                const std::string value = "value " + key;
                if (!SetSettingText("load", Ryn::PString(key), Ryn::PString(value))) return where + "setting not sent";
                const std::string read = GetSettingText("load", Ryn::PString(key)).Std();
                if (read != value) return where + "setting " + key + " read back as \"" + read + "\"";
                sent += 2;
                break;
            }
            case 2: {
                QelAssetInfo info;
                if (!GetAssetInfo(AssetKUID(asset), info, kQelAssetInfoAll)) return where + "asset info not valid";
                if (info.asset != AssetKUID(asset) || info.name.Std() != AssetName(asset))
                    return where + "asset info of another asset: " + info.name.Std();
                sent += 1;
                break;
            }
            default: {
                QelFilterElementString exact(kQelStringAssetName, Ryn::PString("\"" + AssetName(asset) + "\""));
                KUIDList found;
                if (!QueryAssets(&exact, found)) return where + "query failed";
                if (found.Count() != 1 || *found.Begin().Get() != AssetKUID(asset))
                    return where + "query answered " + std::to_string(found.Count()) + " other assets";
                sent += 1;
                break;
            }
        }
    }
    return {};
}

// The threads of one round at once; the first error.
std::string RunRound(int child, int first, int perChild) {
    const int perThread = perChild / kThreadsPerChild;
    std::vector<std::string> errors(kThreadsPerChild);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerChild; ++t)
        threads.emplace_back([&, t] { errors[size_t(t)] = SendRequests(child, t, first + t * perThread, perThread); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& error : errors)
        if (!error.empty()) return error;
    return {};
}

void Report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) _exit(4);
}

// Waits for the byte from the parent; false after the bound or at its end.
bool AwaitByte(int fd, char wanted, int ms = 60000) {
    pollfd ready{fd, POLLIN, 0};
    char got = 0;
    return poll(&ready, 1, ms) == 1 && read(fd, &got, 1) == 1 && got == wanted;
}

int RunWorker(const std::string& root, int child, int report, int control) {
    InitNetwork();
    InitInstallPaths(root);
    if (!QelClient::Start(StartupOptions())) {
        Report(report, "fail: child " + std::to_string(child) + " could not connect");
        return 1;
    }
    std::string error = RunRound(child, 0, kWarmUpPerChild);
    Report(report, error.empty() ? "warm" : "fail: " + error);
    if (!error.empty() || !AwaitByte(control, 'g')) return 1;
    error = RunRound(child, kWarmUpPerChild, kRequestsPerChild);
    Report(report, error.empty() ? "done" : "fail: " + error);
    // Connected until the parent has measured the daemon.
    AwaitByte(control, 'e');
    QelClient::Stop();
    return error.empty() ? 0 : 1;
}

// Waits for the parent's go, then connects as a command does and sends one
// round of requests.
int RunFloodWorker(const std::string& root, int child, int report, int control) {
    if (!AwaitByte(control, 'g')) return 1;
    InitNetwork();
    InitInstallPaths(root);
    if (!QelClient::Start(StartupOptions())) {
        Report(report, "fail: child " + std::to_string(child) + " could not connect");
        return 1;
    }
    const std::string error = RunRound(child, 0, kFloodRequestsPerChild);
    Report(report, error.empty() ? "done" : "fail: " + error);
    QelClient::Stop();
    return error.empty() ? 0 : 1;
}

int InstallAssets(const std::string& root) {
    InitNetwork();
    InitInstallPaths(root);
    if (!QelClient::Start(StartupOptions())) return 2;
    int status = 0;
    for (int i = 0; i < kAssets; ++i) {
        const std::string folder = root + "/sources/asset-" + std::to_string(i);
        if (InstallFromFolder(Ryn::String(folder), nullptr, 0, nullptr, nullptr) != AssetKUID(i)) status = 3;
    }
    QelClient::Stop();
    return status;
}

// ---- In the test process ----

struct Worker {
    pid_t pid = -1;
    int report = -1;   // read end
    int control = -1;  // write end
    std::string pending;
};

using Deadline = std::chrono::steady_clock::time_point;

// One line from the worker; empty once the deadline has passed.
std::string ReadLine(Worker& worker, Deadline deadline) {
    for (;;) {
        const size_t end = worker.pending.find('\n');
        if (end != std::string::npos) {
            std::string line = worker.pending.substr(0, end);
            worker.pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{worker.report, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) != 1) return {};
        char buffer[256];
        const ssize_t got = read(worker.report, buffer, sizeof buffer);
        if (got <= 0) return {};
        worker.pending.append(buffer, size_t(got));
    }
}

// Forks a child per worker running `run(root, child, report, control)`,
// with a pipe each way.
void ForkWorkers(std::vector<Worker>& workers, const std::string& root, int (*run)(const std::string&, int, int, int)) {
    for (size_t c = 0; c < workers.size(); ++c) {
        int report[2], control[2];
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(control), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(report[0]);
            close(control[1]);
            _exit(run(root, int(c), report[1], control[0]));
        }
        close(report[1]);
        close(control[0]);
        workers[c] = {pid, report[0], control[1], {}};
    }
}

void Tell(const std::vector<Worker>& workers, char byte) {
    for (const Worker& worker : workers)
        if (write(worker.control, &byte, 1) != 1) ADD_FAILURE() << "worker " << worker.pid << " gone";
}

// The source folders the installer child installs.
void WriteAssetSources(const InstallTree& tree) {
    for (int i = 0; i < kAssets; ++i) {
        WriteAssetFolder(tree.Root() + "/sources/asset-" + std::to_string(i),
                         "kuid " + std::string(AssetKUID(i).ToTagString().View()) + "\r\nusername \"" + AssetName(i) +
                             "\"\r\n",
                         {{"mesh.pm", std::string(2048, char('a' + i))}});
    }
}

// Ends whatever the test leaves running, workers and the daemon, and
// removes the database's record.
struct Cleanup {
    std::string databasePath;
    std::vector<Worker>* workers = nullptr;
    pid_t daemon = 0;
    ~Cleanup() {
        if (workers) {
            for (Worker& worker : *workers) {
                if (worker.pid > 0) KillProcess(worker.pid);
                close(worker.report);
                close(worker.control);
            }
        }
        if (daemon > 0) KillProcess(daemon);
        RemoveDatabaseRecord(databasePath);
    }
};

TEST(QelDaemonLoad, EightClientsAtOnceEveryReplyReachesItsThreadAndMemoryStaysFlat) {
    AdoptOrphans();
    InstallTree tree;
    const std::string databasePath = tree.Root() + "/UserData/assets.tdx";
    WriteAssetSources(tree);

    // A first command starts the daemon; this process starts no client, so
    // every child opens its own after the fork. The workers outlive the
    // cleanup that ends them.
    std::vector<Worker> workers(kChildren);
    Cleanup cleanup{databasePath};
    ASSERT_EQ(tree.Run({"version"}).status, 0);
    cleanup.daemon = RecordOwner(databasePath);
    ASSERT_GT(cleanup.daemon, 0);
    const std::string root = tree.Root();
    const pid_t installer = StartChild([&] { return InstallAssets(root); });
    ASSERT_EQ(WaitChild(installer, 30s), 0) << "the assets were not installed";

    cleanup.workers = &workers;
    ASSERT_NO_FATAL_FAILURE(ForkWorkers(workers, root, RunWorker));

    // Every wait below ends by this deadline: a stuck request fails the test.
    const Deadline deadline = std::chrono::steady_clock::now() + 45s;
    for (Worker& worker : workers) ASSERT_EQ(ReadLine(worker, deadline), "warm") << "worker " << worker.pid;
    const long warm = ResidentKiB(cleanup.daemon);
    ASSERT_GT(warm, 0);

    Tell(workers, 'g');
    for (Worker& worker : workers) EXPECT_EQ(ReadLine(worker, deadline), "done") << "worker " << worker.pid;
    const long after = ResidentKiB(cleanup.daemon);
    // Under AddressSanitizer freed memory is held in quarantine, so the
    // resident size says nothing about the daemon's own use there.
    if (!kSanitized) {
        EXPECT_LE(after - warm, kAllowedGrowthKiB) << "resident KiB after the warm-up " << warm
                                                   << ", after the run " << after;
    }
    RecordProperty("DaemonResidentKiBAfterWarmUp", std::to_string(warm));
    RecordProperty("DaemonResidentKiBAfterRun", std::to_string(after));

    Tell(workers, 'e');
    for (Worker& worker : workers) {
        EXPECT_EQ(WaitChild(worker.pid, 10s), 0) << "worker " << worker.pid;
        worker.pid = -1;
    }

    const RunResult closed = tree.Run({"closeqeldaemon"});
    EXPECT_EQ(closed.status, 0) << closed.out;
    EXPECT_TRUE(AwaitProcessEnd(cleanup.daemon));
    cleanup.daemon = 0;
    EXPECT_TRUE(tree.RunningDaemons().empty());
}

// Sends the stalled frame's head and all of its body but the last KiB, then
// stops; `sent` counts the frames sent so far. Ends early when the daemon
// closes the connection or the test shuts the peer down.
void SendStalledFrame(RawPeer& peer, std::atomic<int>& sent) {
    const Bytes slice(1024 * 1024, 0);
    if (!peer.Send(Concat({Le32(999), Le32(1), Le32(kStalledFrameLength)}))) return;
    size_t left = size_t(kStalledFrameLength) - 1024;
    while (left > 0) {
        const size_t n = std::min(left, slice.size());
        if (!peer.Send(n == slice.size() ? slice : Bytes(n, 0))) return;
        left -= n;
    }
    ++sent;
}

TEST(QelDaemonLoad, IdleFloodAndStalledFramesLeaveClientsServedWithinTheBudget) {
    AdoptOrphans();
    InstallTree tree;
    const std::string databasePath = tree.Root() + "/UserData/assets.tdx";
    WriteAssetSources(tree);

    // A desktop session's soft limit of 1,024 descriptors: the flood alone
    // would take them all.
    std::vector<Worker> workers(kChildren);
    Cleanup cleanup{databasePath};
    cleanup.daemon = SpawnQuietWithDescriptorLimit({tree.Qeldaemon()}, 1024);
    ASSERT_GT(cleanup.daemon, 0);
    ASSERT_EQ(WaitForNewOwner(databasePath, -1), cleanup.daemon);
    DaemonRecordView record;
    ASSERT_TRUE(ReadDaemonRecord(databasePath, &record));
    const uint16_t port = uint16_t(record.port);
    const std::string root = tree.Root();
    const pid_t installer = StartChild([&] { return InstallAssets(root); });
    ASSERT_EQ(WaitChild(installer, 30s), 0) << "the assets were not installed";

    // The clients are forked before any thread of this process starts.
    cleanup.workers = &workers;
    ASSERT_NO_FATAL_FAILURE(ForkWorkers(workers, root, RunFloodWorker));

    std::vector<std::unique_ptr<RawPeer>> stalled;
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    struct EndSenders {
        std::vector<std::unique_ptr<RawPeer>>& peers;
        std::vector<std::thread>& threads;
        ~EndSenders() {
            for (auto& peer : peers) peer->ShutDown();
            for (std::thread& thread : threads) thread.join();
        }
    } endSenders{stalled, senders};
    for (int i = 0; i < kStalledFrames; ++i) {
        stalled.push_back(std::make_unique<RawPeer>(port));
        ASSERT_TRUE(stalled.back()->Handshake(databasePath)) << "stalled connection " << i;
    }
    for (auto& peer : stalled) senders.emplace_back([&sent, &peer] { SendStalledFrame(*peer, sent); });
    // As many as the budget holds are taken in whole; the rest wait for room.
    const int fit = int(kFrameBudgetBytes / uint64_t(kStalledFrameLength));
    ASSERT_TRUE(WaitUntil([&] { return sent.load() >= fit; }, 60s));

    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < kIdleConnections; ++i) idle.push_back(std::make_unique<RawPeer>(port));

    Tell(workers, 'g');
    const Deadline deadline = std::chrono::steady_clock::now() + 45s;
    for (Worker& worker : workers) EXPECT_EQ(ReadLine(worker, deadline), "done") << "worker " << worker.pid;
    const auto asked = std::chrono::steady_clock::now();
    const RunResult status =
        RunProgram(tree.Korvexutil(), {"status", std::string(AssetKUID(0).ToTagString().View())}, tree.Bin(), 10);
    RecordProperty("StatusMilliseconds", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - asked).count()));
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_NE(status.out.find(AssetName(0)), std::string::npos) << status.out;

    const long peak = PeakResidentKiB(cleanup.daemon);
    ASSERT_GT(peak, 0);
    RecordProperty("DaemonPeakResidentKiB", std::to_string(peak));
    // Under AddressSanitizer the shadow memory and quarantine say nothing
    // about the daemon's own use.
    if (!kSanitized) {
        EXPECT_LE(peak, long(kFrameBudgetBytes / 1024) + kAllowedBeyondBudgetKiB)
            << "the daemon's peak resident KiB with " << sent.load() << " frames of "
            << kStalledFrameLength << " bytes sent";
    }

    for (Worker& worker : workers) {
        EXPECT_EQ(WaitChild(worker.pid, 10s), 0) << "worker " << worker.pid;
        worker.pid = -1;
    }
    idle.clear();
    const RunResult closed = tree.Run({"closeqeldaemon"});
    EXPECT_EQ(closed.status, 0) << closed.out;
    EXPECT_TRUE(AwaitProcessEnd(cleanup.daemon));
    cleanup.daemon = 0;
    EXPECT_TRUE(tree.RunningDaemons().empty());
}

}  // namespace
