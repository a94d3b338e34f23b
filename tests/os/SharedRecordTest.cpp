// The named lock and shared record: object names, the record's byte layout,
// sharing between processes, records that outlive their processes, the
// lock's exclusion across processes (children started by fork, bounded waits),
// and objects that are not the user's own alone, which are refused.
#include "os/SharedRecord.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Bytes.h"
#include "support/Children.h"
#include "support/SecondUser.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;

// Object names unique to this test process, removed afterwards.
class SharedRecordTest : public ::testing::Test {
protected:
    // The name is made of the process id, the running test's name and the suffix, so the same
    // suffix gives the same name again within one test. Call it in the test process: in a forked
    // child the process id would differ, and the name would be noted in the child's copy of the
    // list, which TearDown here does not see.
    std::string Name(const char* what) {
        std::string name = "korvex-test-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + what;
        names_.push_back(name);
        return name;
    }
    void TearDown() override {
        // Shared memory objects outlive the processes that made them, so they stay on the system
        // unless unlinked here. A name that was listed twice or whose object was not made just
        // fails to unlink, and the result is ignored.
        for (const std::string& name : names_) shm_unlink(os::SharedObjectName(name).c_str());
    }

private:
    std::vector<std::string> names_;
};

TEST(SharedObjectNameTest, ReplacesUnsafeCharactersAndAddsTheNameHash) {
    // Hashes: 64-bit FNV-1a of the whole name, worked out independently.
    struct Case {
        const char* name;
        const char* objectName;
    };
    const Case cases[] = {
        {"a b/c", "/a_b_c-69f5280885cdde8c"},
        {"a_b_c", "/a_b_c-1c6ccb501abee92b"},  // replacement alone would merge it with the one above
        {"", "/-cbf29ce484222325"},
        {"09731AC6-B611-4e2a-B181-578073F64F24/tmp/x/UserData",
         "/09731AC6-B611-4e2a-B181-578073F64F24_tmp_x_UserData-3f9af8de001a65a4"},
    };
    for (const Case& c : cases) EXPECT_EQ(os::SharedObjectName(c.name), c.objectName) << c.name;
}

// Both names are 1001 characters long and differ in their last one. Cut to 200 characters they are
// the same run of x, so the hash of the whole name is what keeps them apart. The length is 1 for
// the slash, 200 for the text and 17 for the dash with 16 hex digits, 218 in total.
TEST(SharedObjectNameTest, LongNamesStayWithinTheSystemLimitAndApart) {
    const std::string a = os::SharedObjectName(std::string(1000, 'x') + "a");
    const std::string b = os::SharedObjectName(std::string(1000, 'x') + "b");
    EXPECT_EQ(a.size(), 1u + 200u + 17u);
    EXPECT_LE(a.size(), 255u);
    EXPECT_NE(a, b);
}

TEST_F(SharedRecordTest, NewRecordIsZeroedAndFieldsAreLittleEndianAtTheirOffsets) {
    os::SharedRecord record;
    bool created = false;
    ASSERT_TRUE(record.Open(Name("record"), 36, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(record.Size(), 36u);
    EXPECT_EQ(record.Snapshot(), Bytes(36, 0));

    record.StoreInt32(0, 0x01020304);
    record.StoreInt32(4, -1);
    record.StoreByte(20, 0xAB);
    record.StoreInt32(32, 0x0000C350);  // 50000
    // The last whole number that fits a 36-byte record starts at offset 32. Had the store at 34
    // gone through, the snapshot would end in 50 C3 07 00 instead of 50 C3 00 00.
    record.StoreInt32(34, 7);           // misaligned: ignored
    record.StoreInt32(36, 7);           // outside: ignored
    record.StoreByte(36, 7);
    EXPECT_EQ(record.Snapshot(), Hex("04 03 02 01  FF FF FF FF  00 00 00 00  00 00 00 00"
                                     "00 00 00 00  AB 00 00 00  00 00 00 00  00 00 00 00"
                                     "50 C3 00 00"));
    EXPECT_EQ(record.LoadInt32(0), 0x01020304);
    EXPECT_EQ(record.LoadInt32(4), -1);
    EXPECT_EQ(record.LoadByte(20), 0xAB);
    // Offset 20 was written as a single byte. Read as a little-endian number, AB 00 00 00 is 0xAB,
    // which shows that the byte store left its three neighbours at zero.
    EXPECT_EQ(record.LoadInt32(20), 0xAB);
    // Loads outside the record give 0, which a caller cannot tell from a stored zero.
    EXPECT_EQ(record.LoadInt32(36), 0);
    EXPECT_EQ(record.LoadByte(40), 0);
}

TEST_F(SharedRecordTest, RecordOutlivesItsOpenersAndIsNotCreatedTwice) {
    const std::string name = Name("record");
    {
        os::SharedRecord first;
        bool created = false;
        ASSERT_TRUE(first.Open(name, 36, &created));
        EXPECT_TRUE(created);
        first.StoreInt32(8, 1234);

        os::SharedRecord second;
        // The flag still holds true from the first opening, so the check below also proves that
        // Open writes false rather than leaving the flag untouched.
        ASSERT_TRUE(second.Open(name, 36, &created));
        EXPECT_FALSE(created);
        EXPECT_EQ(second.LoadInt32(8), 1234);
        second.StoreInt32(12, 99);
        EXPECT_EQ(first.LoadInt32(12), 99);
    }
    // Both openers have gone out of scope by now, and the value 1234 is still there: closing a
    // record drops the access to it, not the object.
    os::SharedRecord again;
    bool created = true;
    ASSERT_TRUE(again.Open(name, 36, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(again.LoadInt32(8), 1234);
    again.Close();
    EXPECT_FALSE(again.IsOpen());
    EXPECT_TRUE(again.Snapshot().empty());
}

// A 4-byte object is grown to the 36 bytes asked for. The bytes 05 00 00 00 stay and 32 zero bytes
// follow, yet the record is reported as created, so a caller must not take that flag to mean that
// the contents are all zero.
TEST_F(SharedRecordTest, ShortObjectIsExtendedKeepingItsBytesAndReportedCreated) {
    const std::string name = Name("record");
    const int fd = shm_open(os::SharedObjectName(name).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\x05\x00\x00\x00", 4), 4);
    close(fd);

    os::SharedRecord record;
    bool created = false;
    ASSERT_TRUE(record.Open(name, 36, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(record.Snapshot(), Concat({Hex("05 00 00 00"), Bytes(32, 0)}));
}

TEST_F(SharedRecordTest, RecordIsSharedWithAnotherProcessAndSurvivesIt) {
    const std::string name = Name("record");
    os::SharedRecord record;
    bool created = false;
    ASSERT_TRUE(record.Open(name, 36, &created));
    record.StoreInt32(0, 4711);

    // The child opens the record by name instead of using the one inherited through fork, so the
    // test covers the lookup of an existing object. Its exit status tells the failed step: 2 for
    // the opening or a wrong created flag, 3 for a value that did not arrive.
    const pid_t child = StartChild([&] {
        os::SharedRecord own;
        bool childCreated = true;
        if (!own.Open(name, 36, &childCreated) || childCreated) return 2;
        if (own.LoadInt32(0) != 4711) return 3;
        own.StoreInt32(32, 50000);
        return 0;  // ends without closing
    });
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_EQ(record.LoadInt32(32), 50000);
}

TEST_F(SharedRecordTest, LockExcludesAnotherProcessUntilReleased) {
    const std::string lockName = Name("lock");
    const std::string recordName = Name("record");
    os::NamedLock lock;
    ASSERT_TRUE(lock.Open(lockName));
    os::SharedRecord record;
    bool created = false;
    ASSERT_TRUE(record.Open(recordName, 36, &created));
    // Taken before the child is started, so the child cannot get in first. The child needs a
    // NamedLock of its own, since an flock lock belongs to the open file description and a
    // descriptor inherited through fork would share the one held here.
    ASSERT_TRUE(lock.Lock());

    const pid_t child = StartChild([&] {
        os::NamedLock own;
        os::SharedRecord shared;
        bool childCreated = false;
        if (!own.Open(lockName) || !shared.Open(recordName, 36, &childCreated)) return 2;
        if (!own.Lock()) return 3;
        shared.StoreInt32(12, 1);
        own.Unlock();
        return 0;
    });
    // Waits until the child is blocked in flock or has already written its mark. The second
    // condition ends the wait early when the exclusion fails, and the zero check that follows
    // tells the two outcomes apart.
    EXPECT_TRUE(WaitUntil([&] { return IsWaitingForFlock(child) || record.LoadInt32(12) != 0; }));
    EXPECT_EQ(record.LoadInt32(12), 0) << "the child got the lock while we held it";
    lock.Unlock();
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_EQ(record.LoadInt32(12), 1);
}

TEST_F(SharedRecordTest, LockOfAProcessThatDiedIsFree) {
    const std::string lockName = Name("lock");
    const pid_t holder = StartChild([&] {
        os::NamedLock own;
        if (!own.Open(lockName) || !own.Lock()) return 2;
        // _exit runs no destructors, so no code of the lock gets to release it. The kernel drops
        // it when the dead process's descriptors are closed, and the next child then takes it
        // within the time limit.
        _exit(0);  // dies holding it
    });
    ASSERT_EQ(WaitChild(holder), 0);
    const pid_t next = StartChild([&] {
        os::NamedLock own;
        return own.Open(lockName) && own.Lock() ? 0 : 2;
    });
    EXPECT_EQ(WaitChild(next, 5s), 0);
}

TEST_F(SharedRecordTest, ClosedLockIsNotTaken) {
    os::NamedLock lock;
    EXPECT_FALSE(lock.IsOpen());
    // An unopened lock answers false at once instead of waiting, so a caller has to check the
    // result before it relies on being alone.
    EXPECT_FALSE(lock.Lock());
    lock.Unlock();  // harmless
    ASSERT_TRUE(lock.Open(Name("lock")));
    EXPECT_TRUE(lock.Lock());
    lock.Close();
    EXPECT_FALSE(lock.IsOpen());
}

// The owner and permission bits of the named object; -1 bits when it is missing.
struct ObjectMode {
    uid_t owner = 0;
    int bits = -1;
};

// Opens without O_CREAT, so asking about a missing object does not make one. The mask 07777 keeps
// the set-id and sticky bits as well, which makes a comparison with 0600 an exact one.
ObjectMode ModeOf(const std::string& name) {
    struct stat info {};
    const int fd = shm_open(os::SharedObjectName(name).c_str(), O_RDONLY, 0);
    if (fd < 0 || fstat(fd, &info) != 0) return {};
    close(fd);
    return {info.st_uid, int(info.st_mode & 07777)};
}

// Makes the object as another program might: with these permission bits.
void MakeObject(const std::string& name, mode_t bits) {
    const int fd = shm_open(os::SharedObjectName(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The mode given to shm_open is filtered by the umask: 0666 under a umask of 022 would come
    // out as 0644. fchmod is not filtered, so the object gets exactly these bits. It stays empty,
    // as nothing sets its length.
    ASSERT_EQ(fchmod(fd, bits), 0);
    close(fd);
}

TEST_F(SharedRecordTest, NewObjectsAreTheUsersAloneWhateverTheUmask) {
    // The mask 0277 is the telling one. It takes the owner's write bit away, so an object created
    // with 0600 would end up as 0400 unless its mode is set again after creation.
    for (mode_t mask : {mode_t(0), mode_t(0277), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const mode_t kept = umask(mask);
        const std::string lockName = Name(("lock" + std::to_string(mask)).c_str());
        const std::string recordName = Name(("record" + std::to_string(mask)).c_str());
        os::NamedLock lock;
        os::SharedRecord record;
        bool created = false;
        const bool opened = lock.Open(lockName) && record.Open(recordName, 36, &created);
        // The umask belongs to the whole process. It is put back before the assertion, because a
        // failed ASSERT returns from the test at once and would leave the odd mask to the tests
        // that follow.
        umask(kept);
        ASSERT_TRUE(opened);
        for (const std::string& name : {lockName, recordName}) {
            const ObjectMode mode = ModeOf(name);
            EXPECT_EQ(mode.owner, geteuid());
            EXPECT_EQ(mode.bits, 0600) << name;
        }
    }
}

// Another program of the user (or an older one) may leave an object open to
// others; whoever could open it could read and steer what is kept there.
TEST_F(SharedRecordTest, ObjectsOpenToOthersAreRefusedByName) {
    // Apart from 0666, these modes add a single bit for the group or for others, so one read or
    // write bit beyond the owner is enough for a refusal.
    for (mode_t bits : {mode_t(0666), mode_t(0640), mode_t(0604), mode_t(0620)}) {
        SCOPED_TRACE(bits);
        const std::string lockName = Name(("lock" + std::to_string(bits)).c_str());
        const std::string recordName = Name(("record" + std::to_string(bits)).c_str());
        MakeObject(lockName, bits);
        MakeObject(recordName, bits);
        char modeText[16];
        std::snprintf(modeText, sizeof modeText, "(mode %04o)", unsigned(bits));

        os::NamedLock lock;
        std::string refusal;
        EXPECT_FALSE(lock.Open(lockName, &refusal));
        EXPECT_FALSE(lock.IsOpen());
        EXPECT_EQ(refusal, os::SharedObjectName(lockName) + " is open to other users " + modeText);

        os::SharedRecord record;
        // Starts as true so that the check below shows a refused Open setting it to false.
        bool created = true;
        EXPECT_FALSE(record.Open(recordName, 36, &created, &refusal));
        EXPECT_FALSE(record.IsOpen());
        EXPECT_FALSE(created);
        EXPECT_EQ(refusal, os::SharedObjectName(recordName) + " is open to other users " + modeText);
        // Left as it was: not extended, not made ours.
        EXPECT_EQ(ModeOf(recordName).bits, int(bits));
    }
    // A failure of another kind is no refusal.
    os::SharedRecord record;
    std::string refusal = "stale";
    // A size of zero fails without a refusal, and the stale text is cleared. A caller can thus
    // tell an untrusted object from another failure by whether the text is empty.
    EXPECT_FALSE(record.Open(Name("empty"), 0, nullptr, &refusal));
    EXPECT_EQ(refusal, "");
}

// A look at a record leaves it as it was: nothing is made, extended or
// written, and only a record that Open would trust is read.
TEST_F(SharedRecordTest, ALookReadsOnlyAnExistingTrustedRecordAndWritesNothing) {
    os::SharedRecord look;
    EXPECT_FALSE(look.OpenToRead(Name("missing"), 36));
    // Asking for the same suffix gives the same name as the look above. Unlinking succeeds only if
    // an object is there, so a nonzero result proves that the look made none.
    EXPECT_NE(shm_unlink(os::SharedObjectName(Name("missing")).c_str()), 0) << "a look made the record";

    const std::string shortName = Name("short");
    // The mode is right and the object is empty, so its length is the one reason to refuse it.
    MakeObject(shortName, 0600);
    EXPECT_FALSE(look.OpenToRead(shortName, 36));

    const std::string openName = Name("open");
    MakeObject(openName, 0644);
    const int fd = shm_open(os::SharedObjectName(openName).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Brought to the full 36 bytes so that the open mode 0644 alone can cause the refusal.
    ASSERT_EQ(ftruncate(fd, 36), 0);
    close(fd);
    EXPECT_FALSE(look.OpenToRead(openName, 36));

    const std::string name = Name("record");
    os::SharedRecord record;
    ASSERT_TRUE(record.Open(name, 36, nullptr));
    record.StoreInt32(32, 0x1234);
    ASSERT_TRUE(look.OpenToRead(name, 36));
    EXPECT_EQ(look.LoadInt32(32), 0x1234);
    record.StoreInt32(32, 0x5678);
    EXPECT_EQ(look.LoadInt32(32), 0x5678) << "the look sees the record as it stands";
    // Stores through a read-only look are dropped. The record is then checked through its own
    // opening, and both places must still hold what they held before.
    look.StoreInt32(32, 1);
    look.StoreByte(20, 1);
    EXPECT_EQ(record.LoadInt32(32), 0x5678);
    EXPECT_EQ(record.LoadByte(20), 0);
}

TEST_F(SharedRecordTest, ObjectsOfAnotherUserAreRefusedByName) {
    SKIP_UNLESS_ROOT();
    // The test runs as root, which can open even a 0600 object of another user, so the refusal has
    // to come from comparing owners. With 0666 both reasons hold, and the text shows that the
    // owner is reported rather than the mode.
    for (mode_t bits : {mode_t(0600), mode_t(0666)}) {
        SCOPED_TRACE(bits);
        const std::string lockName = Name(("lock" + std::to_string(bits)).c_str());
        const std::string recordName = Name(("record" + std::to_string(bits)).c_str());
        const pid_t maker = StartChild([&] {
            if (!BecomeSecondUser()) return 2;
            for (const std::string& name : {lockName, recordName}) {
                const int fd = shm_open(os::SharedObjectName(name).c_str(), O_RDWR | O_CREAT | O_EXCL, bits);
                if (fd < 0 || fchmod(fd, bits) != 0 || ftruncate(fd, 36) != 0) return 3;
                close(fd);
            }
            return 0;
        });
        ASSERT_EQ(WaitChild(maker), 0);

        os::NamedLock lock;
        std::string refusal;
        EXPECT_FALSE(lock.Open(lockName, &refusal));
        EXPECT_EQ(refusal, os::SharedObjectName(lockName) + " belongs to user 65534");
        os::SharedRecord record;
        bool created = false;
        EXPECT_FALSE(record.Open(recordName, 36, &created, &refusal));
        EXPECT_EQ(refusal, os::SharedObjectName(recordName) + " belongs to user 65534");
    }
}

// Processes racing to make the same objects all end up with them: the
// loser of each creation opens what the winner made.
TEST_F(SharedRecordTest, ProcessesCreatingAtOnceAllOpenTheSameObjects) {
    constexpr int kProcesses = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string lockName = Name(("lock" + std::to_string(round)).c_str());
        const std::string recordName = Name(("record" + std::to_string(round)).c_str());
        ChildSignal start;
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.push_back(StartChild([&, i] {
                // The child inherited the write end through fork. Receive sees the end of the
                // signal once no process holds a write end, so a child that kept its copy would
                // leave itself and the others waiting.
                start.CloseWrite();
                start.Receive();  // all go when the test closes its end
                os::NamedLock lock;
                os::SharedRecord record;
                bool created = false;
                if (!lock.Open(lockName) || !record.Open(recordName, 36, &created) || !lock.Lock()) return 2;
                // Child i adds one to its own number at offset 4 * i, from 0 to 28. Had some
                // process ended up with a different object under the same name, its slot in the
                // record opened below would still be 0.
                record.StoreInt32(4 * (i % 8), record.LoadInt32(4 * (i % 8)) + 1);
                lock.Unlock();
                return 0;
            }));
        }
        start.CloseWrite();
        for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
        os::SharedRecord record;
        bool created = true;
        ASSERT_TRUE(record.Open(recordName, 36, &created));
        EXPECT_FALSE(created);
        for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(record.LoadInt32(4 * i), 1) << i;
    }
}

}  // namespace
