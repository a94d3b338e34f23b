// The daemon's process life run in this process on a temporary install:
// the user-data tree, the claim on the database's record, the live-owner
// rule, and the record handed back at the stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "assetdb/QelIPC.h"
#include "qeldaemon/Daemon.h"
#include "support/Children.h"
#include "support/RawPeer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a Daemon inside the test process on a fresh temporary root and checks the owner and port it
// leaves in the database's record. The open record is state shared by the whole process: while a
// daemon holds it, the tests read its fields directly. ReadRecord and WriteRecord open and close
// it themselves, so they are called only before Start or after the daemon has let it go.
struct RecordView {
    int32_t owner = 0;
    int32_t port = 0;
};

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the string then holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "qeldaemon-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = fs::canonical(pattern).string();
        databasePath = root + "/UserData/assets.tdx";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Reads the record as any other process would, and closes it again.
    RecordView ReadRecord() {
        RecordView view;
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // has a result.
        EXPECT_TRUE(IPCOpen(databasePath));
        view.owner = IPCGetField(IPCField::ownerProcessId);
        view.port = IPCGetField(IPCField::daemonPort);
        IPCClose();
        return view;
    }

    // Leaves a record naming the process as owner on the port.
    void WriteRecord(int32_t owner, int32_t port) {
        fs::create_directories(root + "/UserData");
        ASSERT_TRUE(IPCOpen(databasePath));
        IPCSetField(IPCField::ownerProcessId, owner);
        IPCSetField(IPCField::daemonPort, port);
        IPCClose();
    }

    std::string root;
    std::string databasePath;
};

TEST_F(DaemonTest, ServesThenHandsTheRecordBackOnShutdown) {
    Daemon daemon;
    ASSERT_EQ(daemon.Start(root), Daemon::StartResult::Running);
    EXPECT_EQ(daemon.DatabasePath(), databasePath);
    for (const char* folder : {"local", "editing", "original", "trash", "cache", "settings"})
        EXPECT_TRUE(fs::is_directory(root + "/UserData/" + folder)) << folder;
    // No IPCOpen here: a successful Start leaves the record open in this process.
    EXPECT_EQ(IPCGetField(IPCField::ownerProcessId), int32_t(getpid()));
    EXPECT_EQ(IPCGetField(IPCField::daemonPort), int32_t(daemon.Port()));

    // Run blocks until the shutdown request arrives, so it gets its own thread while this one
    // plays the client.
    auto running = std::async(std::launch::async, [&] { daemon.Run(); });
    RawPeer peer(daemon.Port());
    ASSERT_TRUE(peer.Handshake(databasePath));
    // The number is little-endian: 0E 01 is 0x010E, 256 + 14 = 270. The reply must carry the same
    // id, 3.
    ASSERT_TRUE(peer.Send(Hex("0E 01 00 00  03 00 00 00  00 00 00 00")));  // 270, id 3
    EXPECT_EQ(peer.Receive(12), Hex("6C 70 65 72  03 00 00 00  00 00 00 00"));
    EXPECT_TRUE(peer.EndsWithoutData());
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);

    EXPECT_FALSE(IPCIsOpen());
    RecordView after = ReadRecord();
    EXPECT_EQ(after.owner, -1);
    EXPECT_EQ(after.port, 0);
    RawPeer late(daemon.Port());
    EXPECT_FALSE(late.Connected());
}

TEST_F(DaemonTest, LiveOwnerKeepsTheDatabase) {
    // The child sleeps in pause() so that its id names a living process throughout Start.
    const pid_t owner = StartChild([] {
        pause();
        return 0;
    });
    ASSERT_GT(owner, 0);
    WriteRecord(owner, 4321);
    {
        // The inner scope destroys the refused daemon before the record is read, so its destructor
        // must leave the other owner's entry alone too.
        Daemon daemon;
        EXPECT_EQ(daemon.Start(root), Daemon::StartResult::AnotherOwner);
        EXPECT_FALSE(IPCIsOpen());
    }
    RecordView after = ReadRecord();
    EXPECT_EQ(after.owner, int32_t(owner));
    EXPECT_EQ(after.port, 4321);
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
}

// The record outlives processes: a dead owner's entry is taken over.
TEST_F(DaemonTest, DeadOwnerIsReplaced) {
    const pid_t gone = StartChild([] { return 0; });
    // Waiting for the child first matters: one that has ended but is not yet reaped still holds
    // its process id.
    ASSERT_EQ(WaitChild(gone), 0);
    WriteRecord(gone, 4321);
    Daemon daemon;
    ASSERT_EQ(daemon.Start(root), Daemon::StartResult::Running);
    EXPECT_EQ(IPCGetField(IPCField::ownerProcessId), int32_t(getpid()));
    EXPECT_EQ(IPCGetField(IPCField::daemonPort), int32_t(daemon.Port()));
    // Run was never called, so Stop alone must hand the record back.
    daemon.Stop();
    RecordView after = ReadRecord();
    EXPECT_EQ(after.owner, -1);
    EXPECT_EQ(after.port, 0);
}

}  // namespace
