// A second user of the machine against the real daemon and korvexutil of a
// temporary installation (run as root; a forked child drops to nobody): its
// connection is closed before the handshake is answered, and the database's
// lock and record made by it first are refused, so nothing of the owner's
// reaches the listener it names. The owner's commands go on working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/QelIPC.h"
#include "os/SharedRecord.h"
#include "support/Children.h"
#include "support/DaemonProcesses.h"
#include "support/DaemonRecord.h"
#include "support/InstallTree.h"
#include "support/Loopback.h"
#include "support/RawPeer.h"
#include "support/SecondUser.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;

const char kOk[] = "OK (0 Errors, 0 Warnings)\n";

std::string ReadLog(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int CountLines(const std::string& text, const std::string& containing) {
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.find(containing) != std::string::npos;
    return count;
}

class SecondUserTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : started) {
            if (!AwaitProcessEnd(pid, 10s)) {
                ADD_FAILURE() << "process " << pid << " left running";
                KillProcess(pid);
            }
        }
        EXPECT_TRUE(tree.RunningDaemons().empty()) << "a daemon was left running";
        RemoveDatabaseRecord(tree.DatabasePath());
    }

    pid_t SpawnDaemon(const std::vector<std::string>& args) {
        std::vector<std::string> words{tree.Qeldaemon()};
        words.insert(words.end(), args.begin(), args.end());
        const pid_t pid = SpawnQuiet(words);
        if (pid > 0) started.push_back(pid);
        return pid;
    }

    uint16_t WaitForPort(pid_t owner) {
        DaemonRecordView view;
        const bool owned = WaitUntil([&] {
            return ReadDaemonRecord(tree.DatabasePath(), &view) && view.owner == owner && view.port != 0;
        });
        return owned ? uint16_t(view.port) : 0;
    }

    InstallTree tree;
    std::vector<pid_t> started;
};

TEST_F(SecondUserTest, AnotherUsersConnectionIsClosedBeforeItsHandshake) {
    SKIP_UNLESS_ROOT();
    const std::string logPath = tree.Root() + "/daemon.log";
    const pid_t daemon = SpawnDaemon({"--log", logPath});
    ASSERT_GT(daemon, 0);
    const uint16_t port = WaitForPort(daemon);
    ASSERT_NE(port, 0);

    // The path and port are no secret: ps and /proc/net/tcp show them.
    const std::string databasePath = tree.DatabasePath();
    const pid_t intruder = StartChild([&] {
        if (!BecomeSecondUser()) return 10;
        RawPeer peer(port);
        if (!peer.Connected()) return 11;
        // A request behind the hello, as a client in a hurry sends them.
        peer.Send(Concat({ClientHello(databasePath), RequestFrame(253, 1)}));
        return peer.EndsWithoutData() ? 0 : 1;  // 1: the daemon answered
    });
    EXPECT_EQ(WaitChild(intruder, 15s), 0) << "the daemon answered another user's handshake";

    const RunResult version = tree.Run({"version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string("Build 43434\n") + kOk);
    EXPECT_TRUE(tree.CloseDaemon());
    EXPECT_TRUE(AwaitProcessEnd(daemon));

    const std::string log = ReadLog(logPath);
    EXPECT_EQ(CountLines(log, "qeldaemon> closed a connection of user 65534"), 1) << log;
    EXPECT_EQ(CountLines(log, "qeldaemon> closed a connection"), 1) << log;
}

// Another user's process that listens on loopback and answers like a
// daemon. It may first make the database's lock and record as we would
// make them, but open to everyone, naming itself (alive) and its port.
class Squatter {
public:
    enum Heard { kNothing = 0, kConnected = 1, kBytes = 2 };
    enum Objects { kLockAndRecord, kRecord, kNone };

    Squatter(const std::string& databasePath, Objects objects) {
        DatabaseIPCNames names;
        if (!IPCMakeNames(databasePath, &names)) return;
        lockName_ = os::SharedObjectName(names.mutexName);
        recordName_ = os::SharedObjectName(names.sharedMemoryName);
        pid_ = StartChild([this, objects] {
            ready_.CloseRead();
            done_.CloseWrite();
            return Run(objects);
        });
        ready_.CloseWrite();
        done_.CloseRead();
        const int high = ready_.Receive();
        const int low = ready_.Receive();
        ready = low >= 0;
        port = uint16_t(high << 8 | low);
    }
    ~Squatter() { Heard(); }

    // Ends the squatter; what its listener heard.
    int Heard() {
        if (pid_ <= 0) return heard_;
        done_.CloseWrite();
        heard_ = WaitChild(pid_, 15s);
        pid_ = 0;
        return heard_;
    }

    const std::string& LockName() const { return lockName_; }
    const std::string& RecordName() const { return recordName_; }
    pid_t Pid() const { return pid_; }
    bool ready = false;
    uint16_t port = 0;

private:
    static int MakeObject(const std::string& name, size_t size) {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, off_t(size)) != 0) return -1;
        return fd;
    }

    static void PutWord(uint8_t* record, size_t at, int32_t value) { std::memcpy(record + at, &value, 4); }

    int Run(Objects objects) {
        if (!BecomeSecondUser()) return 10;
        LoopbackPort listener(true);
        if (objects == kNone) return Announce(listener);
        if (objects == kLockAndRecord && MakeObject(lockName_, 0) < 0) return 11;
        const int fd = MakeObject(recordName_, kDatabaseIPCRecordSize);
        if (fd < 0) return 12;
        auto* record = static_cast<uint8_t*>(
            mmap(nullptr, kDatabaseIPCRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (record == MAP_FAILED) return 13;
        const int32_t self = getpid();
        PutWord(record, size_t(IPCField::holderProcessId), self);
        PutWord(record, size_t(IPCField::ownerProcessId), self);
        PutWord(record, size_t(IPCField::requesterProcessId), -1);
        PutWord(record, size_t(IPCField::mode), 3);
        record[size_t(IPCField::useCount)] = 1;
        PutWord(record, size_t(IPCField::daemonPort), listener.Port());
        return Announce(listener);
    }

    int Announce(LoopbackPort& listener) {
        if (!ready_.Send(uint8_t(listener.Port() >> 8)) || !ready_.Send(uint8_t(listener.Port()))) return 14;
        return Serve(listener.Fd());
    }

    // Answers a hello with the daemon's and every request with an empty
    // reply, until told to stop.
    int Serve(int listener) {
        int heard = kNothing;
        int connection = -1;
        Bytes pending;
        bool greeted = false;
        for (;;) {
            pollfd fds[3] = {{done_.ReadFd(), POLLIN, 0}, {listener, POLLIN, 0}, {connection, POLLIN, 0}};
            if (poll(fds, connection >= 0 ? 3 : 2, 60000) <= 0) break;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                if (connection >= 0) close(connection);
                connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                pending.clear();
                greeted = false;
                if (heard < kConnected) heard = kConnected;
                continue;
            }
            if (connection < 0 || !fds[2].revents) continue;
            uint8_t buffer[65536];
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(connection);
                connection = -1;
                continue;
            }
            heard = kBytes;
            pending.insert(pending.end(), buffer, buffer + n);
            Bytes answers;
            if (!greeted && pending.size() >= 20) {
                const size_t helloLength = 20 + size_t(RawPeer::Word(pending, 16));
                if (pending.size() >= helloLength) {
                    pending.erase(pending.begin(), pending.begin() + long(helloLength));
                    answers = DaemonHello();
                    greeted = true;
                }
            }
            while (greeted && pending.size() >= 12 && pending.size() >= 12 + size_t(RawPeer::Word(pending, 8))) {
                const int32_t id = RawPeer::Word(pending, 4);
                pending.erase(pending.begin(), pending.begin() + 12 + long(RawPeer::Word(pending, 8)));
                answers = Concat({answers, ReplyFrame(id)});
            }
            if (!answers.empty()) send(connection, answers.data(), answers.size(), MSG_NOSIGNAL);
        }
        return heard;
    }

    std::string lockName_;
    std::string recordName_;
    ChildSignal ready_;
    ChildSignal done_;
    pid_t pid_ = 0;
    int heard_ = kNothing;
};

TEST_F(SecondUserTest, ARecordMadeByAnotherUserIsRefused) {
    SKIP_UNLESS_ROOT();
    for (bool lockToo : {true, false}) {
        SCOPED_TRACE(lockToo ? "lock and record made by the other user" : "record made by the other user");
        RemoveDatabaseRecord(tree.DatabasePath());
        Squatter squatter(tree.DatabasePath(), lockToo ? Squatter::kLockAndRecord : Squatter::kRecord);
        ASSERT_TRUE(squatter.ready);
        // The first object opened that is not ours is named.
        const std::string& named = lockToo ? squatter.LockName() : squatter.RecordName();

        tree.WriteFile("package.cdp", "");
        const RunResult install = tree.Run({"installcdp", tree.Root() + "/package.cdp"});
        EXPECT_EQ(install.status, 255);
        EXPECT_EQ(install.out.find("OK ("), std::string::npos) << install.out;
        EXPECT_NE(install.err.find(named), std::string::npos) << install.err;
        EXPECT_NE(install.err.find("belongs to user 65534"), std::string::npos) << install.err;
        EXPECT_NE(install.err.find("- Init failed"), std::string::npos) << install.err;
        EXPECT_TRUE(tree.RunningDaemons().empty());

        // Started by hand, the daemon refuses as well and says why.
        const RunResult daemon = RunProgram(tree.Qeldaemon(), {"--foreground"}, tree.Bin(), 30);
        EXPECT_EQ(daemon.status, 1);
        EXPECT_EQ(CountLines(daemon.out, "qeldaemon> "), 1) << daemon.out;
        EXPECT_NE(daemon.out.find(named), std::string::npos) << daemon.out;

        EXPECT_EQ(squatter.Heard(), Squatter::kNothing) << "the other user's listener heard from us";
    }
}

// Our own record naming a live process and a port where another user
// listens (our daemon gone, its port taken): the client refuses to talk there.
TEST_F(SecondUserTest, AListenerOfAnotherUserIsRefused) {
    SKIP_UNLESS_ROOT();
    Squatter squatter(tree.DatabasePath(), Squatter::kNone);
    ASSERT_TRUE(squatter.ready);
    std::filesystem::create_directories(tree.Root() + "/UserData");
    ASSERT_TRUE(IPCOpen(tree.DatabasePath()));
    IPCSetField(IPCField::ownerProcessId, squatter.Pid());
    IPCSetField(IPCField::daemonPort, squatter.port);
    IPCClose();

    const RunResult version = tree.Run({"version"});
    EXPECT_EQ(version.status, 255);
    EXPECT_EQ(version.out.find("OK ("), std::string::npos) << version.out;
    const std::string refusal = "port " + std::to_string(squatter.port) + " belongs to user 65534";
    EXPECT_NE(version.err.find(refusal), std::string::npos) << version.err;
    EXPECT_NE(version.err.find("- Init failed"), std::string::npos) << version.err;
    EXPECT_TRUE(tree.RunningDaemons().empty());
    EXPECT_EQ(squatter.Heard(), Squatter::kNothing) << "the other user's listener heard from us";
}

}  // namespace
