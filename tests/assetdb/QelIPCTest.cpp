// The database's inter-process lock and record: names from the database
// path, the record's 36 bytes as the first opener writes them, attaching to
// records left by other (live or dead) processes, housekeeping, closing,
// the daemon's port, and the lock between processes and threads. Every test
// uses its own temporary database folder, so its record is its own.
#include "assetdb/QelIPC.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "os/SharedRecord.h"
#include "support/Bytes.h"
#include "support/Children.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;

// The id of a process that has ended and been reaped.
int32_t DeadProcessId() {
    // The child returns at once and the wait reaps it. Until it is reaped, an ended child remains
    // as a zombie whose id still answers a signal probe, so it could pass for a live process.
    const pid_t pid = StartChild([] { return 0; });
    WaitChild(pid);
    return pid;
}

// The cast to unsigned makes the shifts plain bit moves for negative values too: -1 gives FF FF FF
// FF, and 50000 (0xC350) gives 50 C3 00 00.
Bytes LE32(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A record written field by field: holder, owner, requester, reserved, mode,
// the use-count word, refuseAttach, the reserved-byte word, daemonPort.
Bytes Record(int32_t holder, int32_t owner, int32_t requester, int32_t reserved, int32_t mode, const char* useCountWord,
             int32_t refuse, const char* reservedByteWord, int32_t port) {
    // Nine groups of four bytes make the 36. The two text words are in memory order, so "FF AA AA
    // AA" puts the count FF in the first byte and three filler bytes after it, which lets a test
    // see whether the fillers are left alone.
    return Concat({LE32(holder), LE32(owner), LE32(requester), LE32(reserved), LE32(mode), Hex(useCountWord),
                   LE32(refuse), Hex(reservedByteWord), LE32(port)});
}

// The tests reach one record by two routes: the IPC functions, whose open state belongs to the
// whole process, and separate raw handles that read or write the shared bytes directly.
class QelIPCTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array. The
    // database file itself is not created; opening needs the folder only.
    void SetUp() override {
        char pattern[] = "/tmp/qelipc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directory(root_ + "/UserData");
        path_ = root_ + "/UserData/assets.tdx";
        ASSERT_TRUE(IPCMakeNames(path_, &names_));
        self_ = getpid();
    }
    // Closing comes first because the open state would otherwise carry over into the next test.
    // Shared memory objects outlive both the close and the processes using them, so they are
    // unlinked by name; unlinking one that was not made just fails, and the result is ignored.
    void TearDown() override {
        IPCClose();
        StopLiveProcess();
        shm_unlink(os::SharedObjectName(names_.mutexName).c_str());
        shm_unlink(os::SharedObjectName(names_.sharedMemoryName).c_str());
        std::filesystem::remove_all(root_);
    }

    // The record as another process sees it.
    Bytes RawRecord() {
        // Open creates the object if it is absent, so this cannot serve to test for existence. A
        // failed open gives an empty result, which compares unequal to a 36-byte expectation.
        os::SharedRecord record;
        bool created = false;
        if (!record.Open(names_.sharedMemoryName, kDatabaseIPCRecordSize, &created)) return {};
        return record.Snapshot();
    }
    // Stores the bytes without taking the lock, so call it only while no other process is working
    // on the record. A failed assertion here leaves just this helper; the calling test runs on.
    void WriteRawRecord(const Bytes& bytes) {
        os::SharedRecord record;
        bool created = false;
        ASSERT_TRUE(record.Open(names_.sharedMemoryName, kDatabaseIPCRecordSize, &created));
        ASSERT_EQ(bytes.size(), kDatabaseIPCRecordSize);
        for (size_t i = 0; i < bytes.size(); ++i) record.StoreByte(i, bytes[i]);
    }
    // Opens without O_CREAT, so looking for the record does not bring it into being.
    bool RecordObjectExists() {
        const int fd = shm_open(os::SharedObjectName(names_.sharedMemoryName).c_str(), O_RDONLY, 0);
        if (fd < 0) return false;
        close(fd);
        return true;
    }

    // A process that stays alive until the test ends.
    int32_t LiveProcessId() {
        // Started on first use; later calls in the same test return the same id. The sleep limits
        // how long the child can linger if the test process dies before its teardown.
        if (live_ == 0) live_ = StartChild([] {
            sleep(60);
            return 0;
        });
        return live_;
    }
    // The wait after the kill reaps the child, and the zero makes a second call, or a call when
    // none was started, do nothing.
    void StopLiveProcess() {
        if (live_ == 0) return;
        kill(live_, SIGKILL);
        WaitChild(live_);
        live_ = 0;
    }

    std::string root_;
    std::string path_;
    DatabaseIPCNames names_;
    int32_t self_ = 0;
    // Zero while no live child has been started.
    pid_t live_ = 0;
};

TEST(QelIPCNamesTest, NamesComeFromTheDatabaseFolder) {
    struct Case {
        const char* path;
        const char* folder;
        const char* mutexName;
    };
    // The file name matches in either case. The folder keeps its own separators, while the lock
    // name turns backslashes into slashes and has exactly one slash after the prefix, whether or
    // not the folder begins with one.
    const Case cases[] = {
        {"/tmp/x/UserData/assets.tdx", "/tmp/x/UserData", "09731AC6-B611-4e2a-B181-578073F64F24/tmp/x/UserData"},
        {"/tmp/x/UserData/ASSETS.TDX", "/tmp/x/UserData", "09731AC6-B611-4e2a-B181-578073F64F24/tmp/x/UserData"},
        {"C:\\Game\\UserData\\assets.tdx", "C:\\Game\\UserData",
         "09731AC6-B611-4e2a-B181-578073F64F24/C:/Game/UserData"},
        {"rel/assets.tdx", "rel", "09731AC6-B611-4e2a-B181-578073F64F24/rel"},
    };
    for (const Case& c : cases) {
        DatabaseIPCNames names;
        ASSERT_TRUE(IPCMakeNames(c.path, &names)) << c.path;
        EXPECT_EQ(names.folder, c.folder) << c.path;
        EXPECT_EQ(names.mutexName, c.mutexName) << c.path;
        EXPECT_EQ(names.sharedMemoryName, std::string(c.mutexName) + "/-ipc2") << c.path;
    }
}

TEST(QelIPCNamesTest, PathsNotEndingInTheDatabaseFileAreRefused) {
    const char* const paths[] = {
        "",
        "assets.tdx",                           // no folder at all
        "/tmp/x/UserData/assets.tdx.bak",       // not at the end
        "/tmp/assets.tdx/UserData/assets.tdx",  // earlier as well
        "/tmp/x/UserDataassets.tdx",            // not a whole component
        "/tmp/x/UserData/old-assets.tdx",
        "/tmp/x/UserData/assets.tdb",
    };
    // IPCOpen returns true at once when a record is already open, so a refused path that left
    // something open would also upset the paths after it.
    for (const char* path : paths) {
        DatabaseIPCNames names;
        EXPECT_FALSE(IPCMakeNames(path, &names)) << path;
        EXPECT_FALSE(IPCOpen(path)) << path;
        EXPECT_FALSE(IPCIsOpen()) << path;
    }
}

TEST_F(QelIPCTest, MissingFolderFailsAndLeavesNothing) {
    const std::string path = root_ + "/Missing/assets.tdx";
    DatabaseIPCNames names;
    // Names are worked out from the text of the path alone, so this succeeds for a folder that
    // does not exist; the failure belongs to IPCOpen.
    ASSERT_TRUE(IPCMakeNames(path, &names));
    EXPECT_FALSE(IPCOpen(path));
    EXPECT_FALSE(IPCIsOpen());
    const int fd = shm_open(os::SharedObjectName(names.sharedMemoryName).c_str(), O_RDONLY, 0);
    EXPECT_LT(fd, 0) << "a record was made for a folder that does not exist";
    if (fd >= 0) close(fd);
}

TEST_F(QelIPCTest, FirstOpenerWritesTheInitialRecordAndReleasesTheLock) {
    ASSERT_TRUE(IPCOpen(path_));
    EXPECT_TRUE(IPCIsOpen());
    EXPECT_TRUE(IPCIsHolder());
    // holder = our id, owner -1, requester -1, reserved 0, mode 3, use count 1,
    // refuseAttach 0, reserved byte 0, port 0.
    EXPECT_EQ(RawRecord(), Concat({LE32(self_), Hex("FF FF FF FF  FF FF FF FF  00 00 00 00  03 00 00 00"
                                                    "01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00")}));
    EXPECT_EQ(IPCGetField(IPCField::useCount), 1);

    // Open again: true at once, nothing counted.
    EXPECT_TRUE(IPCOpen(path_));
    // The count is per opening process, not per call: two calls to IPCOpen still count as one use.
    EXPECT_EQ(IPCGetField(IPCField::useCount), 1);

    const std::string mutexName = names_.mutexName;
    // The lock is tried from another process because a hold left behind by this one would not stop
    // this one from locking again. The five seconds bound the wait if it is still held.
    const pid_t child = StartChild([&] {
        os::NamedLock lock;
        return lock.Open(mutexName) && lock.Lock() ? 0 : 2;
    });
    EXPECT_EQ(WaitChild(child, 5s), 0) << "the lock was left held";
}

TEST_F(QelIPCTest, AttachingToARecordOfOtherProcesses) {
    const int32_t dead = DeadProcessId();
    const int32_t live = LiveProcessId();
    struct Case {
        const char* what;
        Bytes before;
        Bytes after;
        bool holder;
    };
    // Opening adds one to the count's low byte only, so FF becomes 00 with no carry into the AA
    // bytes. In mode 0 the count becomes FF whatever it was, here from 07. Holder 0 with mode 0 is
    // written afresh with count 1 and then counted as an attach, giving 2, whereas a newly created
    // record stays at 1.
    const Case cases[] = {
        {"dead holder: taken; count grows",
         Record(dead, -1, -1, 0, 3, "01 00 00 00", 0, "00 00 00 00", 0),
         Record(self_, -1, -1, 0, 3, "02 00 00 00", 0, "00 00 00 00", 0), true},
        {"live holder stays; count wraps as a byte; unused bytes kept",
         Record(live, live, -1, 7, 3, "FF AA AA AA", 0, "05 AA AA AA", 50000),
         Record(live, live, -1, 7, 3, "00 AA AA AA", 0, "05 AA AA AA", 50000), false},
        {"mode 0: count not kept",
         Record(live, -1, -1, 0, 0, "07 00 00 00", 0, "00 00 00 00", 0),
         Record(live, -1, -1, 0, 0, "FF 00 00 00", 0, "00 00 00 00", 0), false},
        {"mode 0 and holder 0: initialised, then counted",
         Record(0, 5, 6, 7, 0, "09 00 00 00", 0, "08 00 00 00", 1234),
         Record(self_, -1, -1, 0, 3, "02 00 00 00", 0, "00 00 00 00", 0), true},
        {"holder is our own id, left by a dead process that had it: ours",
         Record(self_, -1, -1, 0, 3, "01 00 00 00", 0, "00 00 00 00", 0),
         Record(self_, -1, -1, 0, 3, "02 00 00 00", 0, "00 00 00 00", 0), true},
        {"holder -1: taken; our own owner and requester: requester cleared",
         Record(-1, self_, self_, 0, 3, "01 00 00 00", 0, "00 00 00 00", 4000),
         Record(self_, self_, -1, 0, 3, "02 00 00 00", 0, "00 00 00 00", 4000), true},
    };
    for (const Case& c : cases) {
        WriteRawRecord(c.before);
        ASSERT_TRUE(IPCOpen(path_)) << c.what;
        EXPECT_EQ(RawRecord(), c.after) << c.what;
        EXPECT_EQ(IPCIsHolder(), c.holder) << c.what;
        // Without this close the next IPCOpen would return true at once and not look at the bytes
        // just written.
        IPCClose();
    }
}

TEST_F(QelIPCTest, NewHolderClearsDeadOwnerAndRequesterWithOneLineEach) {
    const int32_t deadOwner = DeadProcessId();
    const int32_t deadRequester = DeadProcessId();
    const int32_t deadHolder = DeadProcessId();
    // The dead holder matters: opening takes its slot, and only as holder does this process go on
    // to clear the other two entries within the same call.
    WriteRawRecord(Record(deadHolder, deadOwner, deadRequester, 0, 3, "02 00 00 00", 0, "00 00 00 00", 50000));

    testing::internal::CaptureStdout();
    const bool opened = IPCOpen(path_);
    const std::string out = testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended, since a failed ASSERT returns from the test and
    // would leave stdout captured.
    ASSERT_TRUE(opened);
    // The count goes from 2 to 3 for this attach. The port stays at 50000 although its owner is
    // cleared; an owner of -1 is what makes it void.
    EXPECT_EQ(RawRecord(), Record(self_, -1, -1, 0, 3, "03 00 00 00", 0, "00 00 00 00", 50000));
    EXPECT_EQ(out, "IPCIdle> clearing dead database owner (owner processID was " + std::to_string(deadOwner) +
                       ")\n\n"
                       "IPCIdle> clearing dead database requester (requester processID was " +
                       std::to_string(deadRequester) + ")\n\n");

    // Nothing left to clear: no more lines.
    testing::internal::CaptureStdout();
    IPCIdle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(QelIPCTest, OnlyTheHolderClearsDeadEntries) {
    const int32_t live = LiveProcessId();
    const int32_t dead = DeadProcessId();
    // With a live holder the slot is not taken, so this process attaches as an ordinary user and
    // both dead ids must stay in place.
    WriteRawRecord(Record(live, dead, dead, 0, 3, "01 00 00 00", 0, "00 00 00 00", 0));
    ASSERT_TRUE(IPCOpen(path_));
    EXPECT_FALSE(IPCIsHolder());
    EXPECT_EQ(IPCGetField(IPCField::ownerProcessId), dead);
    EXPECT_EQ(IPCGetField(IPCField::requesterProcessId), dead);
}

TEST_F(QelIPCTest, RefusedAttachFailsAndLeavesNothingOpen) {
    const int32_t dead = DeadProcessId();
    const Bytes refusing = Record(dead, -1, -1, 0, 3, "04 00 00 00", 1, "00 00 00 00", 0);
    WriteRawRecord(refusing);
    EXPECT_FALSE(IPCOpen(path_));
    EXPECT_FALSE(IPCIsOpen());
    EXPECT_FALSE(IPCIsHolder());
    // Unchanged bytes show that the refusal is decided before anything is written: the dead holder
    // is not replaced and the count stays at 4.
    EXPECT_EQ(RawRecord(), refusing);

    // Nothing was left locked: once the record allows it, opening works.
    WriteRawRecord(Record(dead, -1, -1, 0, 3, "04 00 00 00", 0, "00 00 00 00", 0));
    ASSERT_TRUE(IPCOpen(path_));
    EXPECT_EQ(IPCGetField(IPCField::useCount), 5);
}

// A lock or record open to other users could have been made by one of them
// (the names follow from the path) and name their port: neither is used.
TEST_F(QelIPCTest, ALockOrRecordOpenToOthersIsRefusedByName) {
    const int32_t live = LiveProcessId();
    // The owner is alive and is not this process, so attaching to this record would make
    // IPCGetDaemonPort return 40000.
    const Bytes squatted = Record(live, live, -1, 0, 3, "01 00 00 00", 0, "00 00 00 00", 40000);
    WriteRawRecord(squatted);
    struct Case {
        const char* what;
        std::string object;
        std::string refusal;
    };
    const std::string lock = os::SharedObjectName(names_.mutexName);
    const std::string record = os::SharedObjectName(names_.sharedMemoryName);
    const Case cases[] = {
        {"the record", record, "the asset database's record " + record + " is open to other users (mode 0666)"},
        {"the lock", lock, "the asset database's lock " + lock + " is open to other users (mode 0666)"},
    };
    // O_CREAT is there because the lock object may not exist yet. The bits are set with fchmod
    // since the mode passed to shm_open is cut down by the umask and has no effect on an object
    // that already exists.
    const auto setBits = [](const std::string& object, mode_t bits) {
        const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT, 0600);
        const bool set = fd >= 0 && fchmod(fd, bits) == 0;
        if (fd >= 0) close(fd);
        return set;
    };
    // The record is put back to 0600 at the end of the first round, so in the second round the
    // lock alone is open to others and its name must be the one reported.
    for (const Case& c : cases) {
        ASSERT_TRUE(setBits(c.object, 0666));
        std::string refusal;
        EXPECT_FALSE(IPCOpen(path_, &refusal)) << c.what;
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_FALSE(IPCIsOpen());
        EXPECT_EQ(IPCGetDaemonPort(), 0);
        // The refusal leaves the record as it was.
        ASSERT_TRUE(setBits(record, 0600));
        EXPECT_EQ(RawRecord(), squatted) << c.what;
    }
    // Other failures are no refusal.
    std::string refusal = "stale";
    // The string starts non-empty to show that IPCOpen clears it on an ordinary failure; a caller
    // can therefore tell a refusal by the text being non-empty.
    EXPECT_FALSE(IPCOpen(root_ + "/Missing/assets.tdx", &refusal));
    EXPECT_EQ(refusal, "");
}

TEST_F(QelIPCTest, CloseGivesUpHolderAndOwnershipAndKeepsTheRecord) {
    struct Case {
        const char* what;
        Bytes before;
        Bytes after;
    };
    const int32_t live = LiveProcessId();
    // The holder gives its use back: the count goes 1, 2 on opening, 1 on closing. In mode 0
    // opening sets FF and closing leaves it. A process that is not the holder leaves the count at
    // 2. In all three cases the owner slot returns to -1 and port 4000 stays behind.
    const Case cases[] = {
        {"holder and owner", Record(-1, -1, -1, 0, 3, "01 00 00 00", 0, "00 00 00 00", 0),
         Record(-1, -1, -1, 0, 3, "01 00 00 00", 0, "00 00 00 00", 4000)},
        {"holder, mode 0", Record(-1, -1, -1, 0, 0, "01 00 00 00", 0, "00 00 00 00", 0),
         Record(-1, -1, -1, 0, 0, "FF 00 00 00", 0, "00 00 00 00", 4000)},
        {"not holder: holder slot and count left", Record(live, -1, -1, 0, 3, "01 00 00 00", 0, "00 00 00 00", 0),
         Record(live, -1, -1, 0, 3, "02 00 00 00", 0, "00 00 00 00", 4000)},
    };
    for (const Case& c : cases) {
        WriteRawRecord(c.before);
        ASSERT_TRUE(IPCOpen(path_)) << c.what;
        IPCSetField(IPCField::ownerProcessId, self_);
        IPCSetField(IPCField::daemonPort, 4000);
        IPCClose();
        EXPECT_FALSE(IPCIsOpen()) << c.what;
        // This has to come before RawRecord, which would create a missing record and hide its
        // loss.
        EXPECT_TRUE(RecordObjectExists()) << c.what;
        EXPECT_EQ(RawRecord(), c.after) << c.what;
    }
}

TEST_F(QelIPCTest, CloseLeavesAHolderSlotAnotherProcessTook) {
    ASSERT_TRUE(IPCOpen(path_));
    ASSERT_TRUE(IPCIsHolder());
    const int32_t live = LiveProcessId();
    // Closing goes by the id now in the slot, not by having been holder earlier. As the slot holds
    // another id, it is left alone and the count stays at 1 instead of dropping to 0.
    IPCSetField(IPCField::holderProcessId, live);
    IPCClose();
    EXPECT_EQ(RawRecord(), Record(live, -1, -1, 0, 3, "01 00 00 00", 0, "00 00 00 00", 0));
}

TEST_F(QelIPCTest, DaemonPortCountsOnlyForALiveOwnerOtherThanUs) {
    EXPECT_EQ(IPCGetDaemonPort(), 0);  // nothing open
    ASSERT_TRUE(IPCOpen(path_));
    const int32_t live = LiveProcessId();
    const int32_t dead = DeadProcessId();
    struct Case {
        int32_t owner;
        int32_t port;
        bool isOwner;
    };
    // The same port, 50000, is stored in each round, so the difference in results comes from the
    // owner alone.
    const Case cases[] = {
        {live, 50000, false},
        {self_, 0, true},
        {dead, 0, false},
        {-1, 0, false},  // a port left behind by an owner already cleared
    };
    for (const Case& c : cases) {
        IPCSetField(IPCField::ownerProcessId, c.owner);
        IPCSetField(IPCField::daemonPort, 50000);
        EXPECT_EQ(IPCGetDaemonPort(), c.port) << c.owner;
        EXPECT_EQ(IPCIsOwner(), c.isOwner) << c.owner;
    }

    // Releasing replaces the owner with -1 only if it is this process's own id; another process's
    // ownership must survive the call.
    IPCSetField(IPCField::ownerProcessId, live);
    IPCReleaseOwnership();
    EXPECT_EQ(IPCGetField(IPCField::ownerProcessId), live);
    IPCSetField(IPCField::ownerProcessId, self_);
    IPCReleaseOwnership();
    EXPECT_EQ(IPCGetField(IPCField::ownerProcessId), -1);
}

TEST_F(QelIPCTest, RecordIsSharedWithADaemonProcessAndItsDeathIsNoticed) {
    const std::string path = path_;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The "daemon": opens first, owns the database with its port, then waits to be killed.
    const pid_t daemon = StartChild([&] {
        // Each side closes the pipe end it does not use. Here that is the read end, which belongs
        // to the test process.
        close(ready[0]);
        if (!IPCOpen(path)) return 2;
        IPCLock();
        IPCSetField(IPCField::ownerProcessId, getpid());
        IPCSetField(IPCField::daemonPort, 50000);
        IPCUnlock();
        // Sent only after the owner and port are written and the lock is released, so the test
        // process attaches to a finished record.
        if (write(ready[1], "r", 1) != 1) return 4;
        sleep(30);
        return 3;
    });
    // With this copy of the write end closed, a daemon that exits early gives end of file: poll
    // wakes, read returns 0 and the test fails promptly instead of using up the ten seconds.
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char signal = 0;
    const bool signalled = poll(&wait, 1, 10000) == 1 && read(ready[0], &signal, 1) == 1;
    close(ready[0]);
    ASSERT_TRUE(signalled) << "the daemon process never wrote its port";

    ASSERT_TRUE(IPCOpen(path_));
    EXPECT_FALSE(IPCIsHolder());
    EXPECT_EQ(IPCGetField(IPCField::holderProcessId), daemon);
    // One use from the daemon as first opener, one from this process.
    EXPECT_EQ(IPCGetField(IPCField::useCount), 2);
    EXPECT_EQ(IPCGetDaemonPort(), 50000);

    kill(daemon, SIGKILL);  // no chance to tidy up
    // Ending by a signal is reported as -1. The wait also reaps the daemon, so the next call finds
    // its id gone, not a zombie.
    EXPECT_EQ(WaitChild(daemon), -1);
    EXPECT_EQ(IPCGetDaemonPort(), 0);

    // Taking over and clearing need two passes here: the first call only makes this process the
    // holder, and clearing dead entries is the holder's work.
    testing::internal::CaptureStdout();
    IPCIdle();  // takes the holder slot
    IPCIdle();  // clears the dead owner
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "IPCIdle> clearing dead database owner (owner processID was " + std::to_string(daemon) + ")\n\n");
    // The killed daemon never gave back its use, so the count remains 2.
    EXPECT_EQ(RawRecord(), Record(self_, -1, -1, 0, 3, "02 00 00 00", 0, "00 00 00 00", 50000));
}

TEST_F(QelIPCTest, LockExcludesOtherProcessesAndIsReentrant) {
    ASSERT_TRUE(IPCOpen(path_));
    IPCLock();
    IPCLock();
    const std::string mutexName = names_.mutexName;
    const std::string recordName = names_.sharedMemoryName;
    // The child opens its own lock and record handles and writes 9 only once it has the lock, so a
    // non-zero reserved field seen here means the exclusion failed.
    const pid_t child = StartChild([&] {
        os::NamedLock lock;
        os::SharedRecord record;
        bool created = false;
        if (!lock.Open(mutexName) || !record.Open(recordName, kDatabaseIPCRecordSize, &created)) return 2;
        if (!lock.Lock()) return 3;
        record.StoreInt32(static_cast<size_t>(IPCField::reserved), 9);
        return 0;
    });
    // Ends when the child is queued for the lock or when it has got through, so a broken lock
    // shows up at once and not after a timeout.
    EXPECT_TRUE(WaitUntil([&] { return IsWaitingForFlock(child) || IPCGetField(IPCField::reserved) != 0; }));
    EXPECT_EQ(IPCGetField(IPCField::reserved), 0);
    // A release would have taken the child off the lock's queue at once.
    IPCUnlock();
    EXPECT_TRUE(IsWaitingForFlock(child)) << "released after the first of two unlocks";
    EXPECT_EQ(IPCGetField(IPCField::reserved), 0);
    // The hold count goes 2, 1, 0, and only this last step lets the child in.
    IPCUnlock();
    // The child must have ended before the field is read, or its write might not have happened
    // yet.
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_EQ(IPCGetField(IPCField::reserved), 9);
}

TEST_F(QelIPCTest, LockExcludesOtherThreadsOfTheProcess) {
    ASSERT_TRUE(IPCOpen(path_));
    IPCLock();
    std::atomic<bool> got{false};
    // Zero until the thread has started. It publishes its kernel id before it asks for the lock,
    // so the wait below knows which task to look at.
    std::atomic<pid_t> otherTask{0};
    std::thread other([&] {
        otherTask = KernelThreadId();
        IPCLock();
        got = true;
        IPCUnlock();
    });
    // The other thread asleep on a futex waits for this one's hold.
    EXPECT_TRUE(
        WaitUntil([&] { return got.load() || (otherTask != 0 && IsBlockedInSystemCall(otherTask, SYS_futex)); }));
    // EXPECT and not ASSERT while the thread is running: returning early would destroy a joinable
    // std::thread, which terminates the program.
    EXPECT_FALSE(got.load());
    // The unlock has to precede the join, or each thread would wait for the other.
    IPCUnlock();
    other.join();
    EXPECT_TRUE(got.load());
}

TEST_F(QelIPCTest, OperationsWithoutAnOpenRecordDoNothing) {
    // With nothing open these calls must return quietly, and the reads below give false or 0. The
    // store to daemonPort is dropped, not kept for a later open.
    IPCLock();
    IPCUnlock();
    IPCUnlock();  // unmatched: ignored
    IPCIdle();
    IPCTakeHolder();
    IPCInitRecord();
    IPCReleaseOwnership();
    IPCSetField(IPCField::daemonPort, 5);
    IPCClose();
    EXPECT_FALSE(IPCIsOpen());
    EXPECT_FALSE(IPCIsHolder());
    EXPECT_FALSE(IPCIsOwner());
    EXPECT_EQ(IPCGetField(IPCField::daemonPort), 0);
    EXPECT_EQ(IPCGetDaemonPort(), 0);
    // None of the calls above may create the record as a side effect.
    EXPECT_FALSE(RecordObjectExists());

    // A lock taken before the record opened is no lock: opening still works.
    IPCLock();
    ASSERT_TRUE(IPCOpen(path_));
    // The earlier IPCLock took no hold, so this unlock has nothing to match and must not upset the
    // lock's state.
    IPCUnlock();
    const std::string mutexName = names_.mutexName;
    // Another process getting the lock within five seconds shows that the uneven lock and unlock
    // calls left no hold behind.
    const pid_t child = StartChild([&] {
        os::NamedLock lock;
        return lock.Open(mutexName) && lock.Lock() ? 0 : 2;
    });
    EXPECT_EQ(WaitChild(child, 5s), 0);
}

}  // namespace
