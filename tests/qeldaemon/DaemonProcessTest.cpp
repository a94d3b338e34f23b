// The real qeldaemon executable in a temporary installation: started as the
// client starts it, spoken to in raw bytes, ended by request 270 or by a
// console signal, racing a second copy of itself; every run is reaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/QelIPC.h"
#include "support/Children.h"
#include "support/DaemonProcesses.h"
#include "support/DaemonRecord.h"
#include "support/InstallTree.h"
#include "support/RawPeer.h"
#include "support/Sanitizers.h"
#include "support/Waiting.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using RecordView = DaemonRecordView;

class DaemonProcessTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : started) {
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                ADD_FAILURE() << "daemon " << pid << " left running";
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        EXPECT_TRUE(tree.RunningDaemons().empty());
    }

    std::string DatabasePath() const { return tree.Root() + "/UserData/assets.tdx"; }

    // Starts the installed daemon with its standard streams on the null device.
    pid_t Spawn(const std::vector<std::string>& args = {}) {
        std::vector<std::string> words{tree.Qeldaemon()};
        words.insert(words.end(), args.begin(), args.end());
        const pid_t pid = SpawnQuiet(words);
        if (pid <= 0) return -1;
        started.push_back(pid);
        return pid;
    }

    // The same with the daemon's descriptor limits set first (hard 0: kept).
    pid_t SpawnWithDescriptorLimit(rlim_t soft, rlim_t hard = 0) {
        const pid_t pid = SpawnQuietWithDescriptorLimit({tree.Qeldaemon()}, soft, hard);
        if (pid <= 0) return -1;
        started.push_back(pid);
        return pid;
    }

    // Request 270 on a fresh connection; true once the process has ended with status 0.
    bool ShutDown(pid_t pid, uint16_t port) {
        RawPeer peer(port);
        if (!peer.Handshake(DatabasePath()) || !peer.Send(RequestFrame(270, 1))) return false;
        return WaitChild(pid) == 0;
    }

    // The record as a client reads it; false while the daemon has not made its folder.
    bool ReadRecord(RecordView* view) { return ReadDaemonRecord(DatabasePath(), view); }

    // The port once the process owns the record; 0 when it never does.
    uint16_t WaitForOwner(pid_t pid) {
        RecordView view;
        const bool owned = WaitUntil([&] { return ReadRecord(&view) && view.owner == pid && view.port != 0; });
        return owned ? uint16_t(view.port) : 0;
    }

    void ExpectRecordReleased() {
        RecordView view;
        ASSERT_TRUE(ReadRecord(&view));
        EXPECT_EQ(view.owner, -1);
        EXPECT_EQ(view.port, 0);
    }

    InstallTree tree;
    std::vector<pid_t> started;
};

TEST_F(DaemonProcessTest, ShutdownRequestEndsTheProcessCleanly) {
    const std::string logPath = tree.Root() + "/daemon log.txt";  // a blank in the path
    const pid_t pid = Spawn({"--log", logPath});
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForOwner(pid);
    ASSERT_NE(port, 0);
    for (const char* folder : {"local", "editing", "trash", "cache", "settings"})
        EXPECT_TRUE(fs::is_directory(tree.Root() + "/UserData/" + folder)) << folder;

    RawPeer peer(port);
    ASSERT_TRUE(peer.Handshake(DatabasePath()));
    ASSERT_TRUE(peer.Send(Hex("E7 03 00 00  01 00 00 00  00 00 00 00")));  // unknown 999
    EXPECT_EQ(peer.Receive(12), Hex("6C 70 65 72  01 00 00 00  00 00 00 00"));
    ASSERT_TRUE(peer.Send(Hex("0E 01 00 00  02 00 00 00  00 00 00 00")));  // 270
    EXPECT_EQ(peer.Receive(12), Hex("6C 70 65 72  02 00 00 00  00 00 00 00"));
    EXPECT_TRUE(peer.EndsWithoutData());
    EXPECT_EQ(WaitChild(pid), 0);
    ExpectRecordReleased();

    std::ifstream file(logPath);
    std::stringstream log;
    log << file.rdbuf();
    EXPECT_NE(log.str().find("unknown request 999"), std::string::npos) << log.str();
}

TEST_F(DaemonProcessTest, ConsoleSignalsStopInOrder) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t pid = Spawn();
        ASSERT_GT(pid, 0);
        const uint16_t port = WaitForOwner(pid);
        ASSERT_NE(port, 0);
        RawPeer peer(port);
        ASSERT_TRUE(peer.Handshake(DatabasePath()));
        ASSERT_EQ(kill(pid, signal), 0);
        EXPECT_TRUE(peer.EndsWithoutData());
        EXPECT_EQ(WaitChild(pid), 0);
        ExpectRecordReleased();
    }
}

// Of two daemons started at once exactly one owns the database; the other
// leaves with status 0. Run a few times: the race is the point.
TEST_F(DaemonProcessTest, TwoStartedAtOnceOneOwns) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const pid_t first = Spawn();
        const pid_t second = Spawn();
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        pid_t loser = -1;
        int loserStatus = -1;
        ASSERT_TRUE(WaitUntil([&] {
            for (pid_t pid : {first, second}) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) != pid) continue;
                loser = pid;
                loserStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            }
            return false;
        }));
        EXPECT_EQ(loserStatus, 0);
        const pid_t winner = loser == first ? second : first;
        EXPECT_NE(WaitForOwner(winner), 0);
        ASSERT_EQ(kill(winner, SIGTERM), 0);
        EXPECT_EQ(WaitChild(winner), 0);
        ExpectRecordReleased();
    }
}

// A daemon killed outright leaves its id in the record; the next one sees a
// dead owner and takes the database.
TEST_F(DaemonProcessTest, KilledDaemonIsReplaced) {
    const pid_t killed = Spawn();
    ASSERT_GT(killed, 0);
    ASSERT_NE(WaitForOwner(killed), 0);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    const pid_t next = Spawn();
    ASSERT_GT(next, 0);
    const uint16_t port = WaitForOwner(next);
    ASSERT_NE(port, 0);
    RawPeer peer(port);
    ASSERT_TRUE(peer.Handshake(DatabasePath()));
    ASSERT_TRUE(peer.Send(Hex("0E 01 00 00  01 00 00 00  00 00 00 00")));
    EXPECT_EQ(peer.Receive(12), Hex("6C 70 65 72  01 00 00 00  00 00 00 00"));
    EXPECT_EQ(WaitChild(next), 0);
}

// A daemon started while the owner is on its way out (its port already
// given up) waits for that process to end and then serves: leaving at once
// would leave the client that launched it with no daemon at all.
TEST_F(DaemonProcessTest, StartedWhileTheOwnerStopsServesOnceItHasEnded) {
    const pid_t stopping = StartChild([] {
        pause();
        return 0;
    });
    ASSERT_GT(stopping, 0);
    // Ended and the record closed however the test ends.
    const std::shared_ptr<void> cleanup(nullptr, [stopping](void*) {
        KillProcess(stopping);
        if (IPCIsOpen()) IPCClose();
    });
    fs::create_directories(tree.Root() + "/UserData");
    ASSERT_TRUE(IPCOpen(DatabasePath()));
    IPCSetField(IPCField::ownerProcessId, stopping);
    IPCSetField(IPCField::daemonPort, 0);

    const std::string logPath = tree.Root() + "/daemon.log";
    const pid_t next = Spawn({"--log", logPath});
    ASSERT_GT(next, 0);
    int status = 0;
    bool left = false;
    ASSERT_TRUE(WaitUntil([&] {
        left = waitpid(next, &status, WNOHANG) == next;
        return left || ReadWholeFile(logPath).find("is stopping") != std::string::npos;
    }));
    ASSERT_FALSE(left) << "the daemon left while its predecessor was stopping:\n" << ReadWholeFile(logPath);

    // The predecessor hands the record back, then ends.
    IPCSetField(IPCField::ownerProcessId, -1);
    IPCClose();
    ASSERT_TRUE(KillProcess(stopping));
    const uint16_t port = WaitForOwner(next);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(ShutDown(next, port));
}

// Started with a desktop session's low descriptor limit, the daemon raises
// it, and a flood of connections that never send their hello still leaves a
// new client served (the oldest idle ones give way).
TEST_F(DaemonProcessTest, IdleFloodAtALowDescriptorLimitLeavesClientsServed) {
    const pid_t pid = SpawnWithDescriptorLimit(256);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForOwner(pid);
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (int i = 0; i < 300; ++i) flood.push_back(std::make_unique<RawPeer>(port));
    RawPeer client(port);
    ASSERT_TRUE(client.Handshake(DatabasePath()));
    ASSERT_TRUE(client.Send(RequestFrame(0, 7)));
    EXPECT_EQ(client.Receive(12), ReplyFrame(7));
    EXPECT_TRUE(ShutDown(pid, port));
}

// With the hard limit reached, connections beyond it are closed at once
// rather than left waiting in the queue, and accepting goes on: once
// descriptors are free again a client is served.
TEST_F(DaemonProcessTest, OutOfDescriptorsNewConnectionsAreClosedAtAccept) {
    // The sanitizer runtime tests memory through a pipe, which fails with the
    // descriptors gone, and then reports a sound object as invalid.
    if (kSanitized) GTEST_SKIP() << "the sanitizer runtime itself needs descriptors";
    constexpr rlim_t kLimit = 40;
    const pid_t pid = SpawnWithDescriptorLimit(kLimit, kLimit);
    ASSERT_GT(pid, 0);
    const uint16_t port = WaitForOwner(pid);
    ASSERT_NE(port, 0);
    constexpr size_t kFlood = 60;
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (size_t i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<RawPeer>(port));
    // Those beyond the limit end at once; those taken wait for their hello.
    EXPECT_TRUE(WaitUntil([&] { return RawPeer::CountEnded(flood) >= kFlood - kLimit; }, 5s))
        << RawPeer::CountEnded(flood) << " connections beyond the descriptor limit closed";
    flood.clear();
    EXPECT_TRUE(WaitUntil([&] { return RawPeer(port).Handshake(DatabasePath()); }));
    EXPECT_TRUE(ShutDown(pid, port));
}

TEST_F(DaemonProcessTest, UnknownFlagsRefused) {
    const std::vector<std::vector<std::string>> cases = {{"--bogus"}, {"--log"}, {"--log", tree.Root()}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const pid_t pid = Spawn(args);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitChild(pid), 1);
    }
    EXPECT_FALSE(fs::exists(tree.Root() + "/UserData"));
}

}  // namespace
