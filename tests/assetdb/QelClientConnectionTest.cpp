// The client's connection against a fake daemon on loopback: the handshake
// bytes both ways, the start's attempts and its launch of the daemon, the
// closing word, frames the reader refuses, a record open to other users, the
// daemon's shutdown and exact transfers in slices.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelIPC.h"
#include "assetdb/SpecCache.h"
#include "core/CallbackQueue.h"
#include "core/NetTransport.h"
#include "os/SharedRecord.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/Time.h"
#include "soup/Stream.h"
#include "support/Children.h"
#include "support/FakeDaemon.h"
#include "support/Waiting.h"

namespace {

std::atomic<int> g_launches{0};
std::atomic<int> g_acceptsAtLaunch{-1};
FakeDaemon* g_daemon = nullptr;
bool g_launchPublishes = false;
// When set, the launch publishes the port under this owner instead.
pid_t g_launchOwner = 0;

// Records the launch instead of starting a process; optionally the "daemon"
// comes up by publishing its port.
int32_t RecordLaunch() {
    g_launches.fetch_add(1);
    if (g_daemon) g_acceptsAtLaunch.store(g_daemon->AcceptCount());
    if (g_daemon && g_launchPublishes) g_daemon->Publish();
    if (g_daemon && g_launchOwner > 0) {
        EXPECT_TRUE(IPCOpen(g_daemon->DatabasePath()));
        IPCLock();
        IPCSetField(IPCField::ownerProcessId, g_launchOwner);
        IPCSetField(IPCField::daemonPort, g_daemon->Port());
        IPCUnlock();
        IPCClose();
    }
    return 0;
}

// Start-up's options, with the launch recorded instead of made.
OptionFlags RecordingOptions(bool clientFlag = true) {
    OptionFlags options = StartupOptions(clientFlag);
    options.launcher = &RecordLaunch;
    return options;
}

// The engine clock while it is in place: moves only when a thread sleeps on
// it, and publishes the fake daemon's port once a sleep has taken it to
// `publishAt`, as a daemon that comes up while the client waits.
class PublishingClock : public Ryn::ManualClock {
public:
    PublishingClock(uint64_t publishAt, FakeDaemon* daemon) : publishAt_(publishAt), daemon_(daemon) {
        Ryn::Time::SetClock(this);
    }
    ~PublishingClock() override { Restore(); }
    void Restore() { Ryn::Time::SetClock(&TestClock()); }

    void SleepMs(uint32_t ms) override {
        ManualClock::SleepMs(ms);
        if (daemon_ && NowMs() >= publishAt_) {
            daemon_->Publish();
            daemon_ = nullptr;
        }
    }

private:
    const uint64_t publishAt_;
    FakeDaemon* daemon_;
};

class QelClientConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestClock();
        SetMainThread();
        g_launches = 0;
        g_acceptsAtLaunch = -1;
        g_daemon = &daemon_;
        g_launchPublishes = false;
        g_launchOwner = 0;
    }
    void TearDown() override {
        QelClient::Stop();
        EXPECT_TRUE(daemon_.Finish());
        g_daemon = nullptr;
    }

    // A keep-alive through the client; true when its reply came.
    static bool KeepAlive() {
        Ryn::DynamicBuffer requestBytes, replyBytes;
        TBuffer request(&requestBytes, false), reply(&replyBytes, false);
        return QelClient::Request(0, request, reply, nullptr, nullptr, false);
    }

    FakeDaemon daemon_;
};

// A transport over a socket the test made.
class SocketTransport : public NetTransport {
public:
    explicit SocketTransport(int fd) { AdoptSocket(fd); }
    int Receive(void*, int) override { return -1; }
    int Peek(void*, int) override { return -1; }
    int Send(const void*, int) override { return -1; }
    void Close() override { CloseSocket(); }
    std::unique_ptr<NetTransport> CloneToPort(uint16_t) override { return nullptr; }
};

}  // namespace

TEST_F(QelClientConnectionTest, HandshakeBothWaysAndTheClosingWordOnStop) {
    for (bool clientFlag : {true, false}) {
        SCOPED_TRACE(clientFlag);
        daemon_.Run([&](FakeDaemon& d) {
            ASSERT_TRUE(d.Accept());
            // Tag, version 330, build 43434, the client flag, n and n path bytes, no NUL.
            const Bytes hello = Concat({Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00"),
                                        clientFlag ? Hex("01 00 00 00") : Hex("00 00 00 00"),
                                        LE32(int32_t(d.DatabasePath().size())), TextBytes(d.DatabasePath())});
            EXPECT_EQ(d.Read(hello.size()), hello);
            ASSERT_TRUE(d.Write(Hex("44 4C 45 51  07 00 00 00  09 00 00 00")));
            EXPECT_EQ(d.Read(4), Hex("01 00 00 00"));
            EXPECT_TRUE(d.ClientClosed());
        });
        ASSERT_TRUE(QelClient::Start(RecordingOptions(clientFlag)));
        EXPECT_TRUE(QelClient::IsEnabled());
        EXPECT_TRUE(QelClient::IsConnected());
        EXPECT_NE(SpecCache::Current(), nullptr);
        int32_t first = 0, second = 0;
        QelClient::GetDaemonHandshake(&first, &second);
        EXPECT_EQ(first, 7);
        EXPECT_EQ(second, 9);

        QelClient::Stop();
        EXPECT_FALSE(QelClient::IsEnabled());
        EXPECT_FALSE(QelClient::IsConnected());
        EXPECT_EQ(SpecCache::Current(), nullptr);
        EXPECT_TRUE(daemon_.Finish());
    }
    EXPECT_EQ(g_launches, 0);
}

// A program that accepts the connection but never answers the handshake
// makes the attempt fail; it does not hold the client for ever.
TEST_F(QelClientConnectionTest, AHandshakeThatNeverComesFailsTheAttempt) {
    QelClient::SetHandshakeTimeout(200);
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.Accept());
        EXPECT_EQ(d.Read(d.ClientHello().size()), d.ClientHello());
        EXPECT_TRUE(d.ClientClosed());
    });
    bool connected = true;
    EXPECT_TRUE(RunWithin([&] { connected = QelClient::Connect(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(QelClient::IsConnected());
    QelClient::SetHandshakeTimeout(0);
}

TEST_F(QelClientConnectionTest, StartingTwiceKeepsTheConnection) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        EXPECT_EQ(d.Read(4), Hex("01 00 00 00"));
    });
    ASSERT_TRUE(QelClient::Start(RecordingOptions()));
    ASSERT_TRUE(QelClient::Start(RecordingOptions()));
    QelClient::Stop();
    EXPECT_TRUE(daemon_.Finish());
    EXPECT_EQ(daemon_.AcceptCount(), 1);
}

// Eleven attempts 1000 ms apart on the engine clock, the daemon launched
// once, after the first attempt failed. A port that stands all along failed
// the attempt before: it does not cut the pauses short.
TEST_F(QelClientConnectionTest, StartGivesUpAfterElevenAttemptsAndLaunchesOnce) {
    struct Case {
        const char* what;
        bool listening;
        Bytes answer;  // to each handshake
    };
    const Case cases[] = {
        {"nobody publishes a port", false, {}},
        {"the daemon's tag written the wrong way round", true, Hex("51 45 4C 44  4A 01 00 00  AA A9 00 00")},
        {"the client's own tag", true, Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00")},
        {"the connection closed at once", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_launches = 0;
        const int acceptedBefore = daemon_.AcceptCount();
        if (c.listening) {
            daemon_.Publish();
            daemon_.Run([&](FakeDaemon& d) {
                for (int i = 0; i < 11; ++i) {
                    ASSERT_TRUE(d.Accept());
                    EXPECT_EQ(d.Read(d.ClientHello().size()), d.ClientHello());
                    if (!c.answer.empty()) d.Write(c.answer);
                    d.Close();
                }
            });
        } else {
            daemon_.Withdraw();
        }
        const uint64_t start = Ryn::Time::NowMs();
        EXPECT_FALSE(QelClient::Start(RecordingOptions()));
        const uint64_t elapsed = Ryn::Time::NowMs() - start;
        EXPECT_GE(elapsed, 10000u);
        EXPECT_LT(elapsed, 11000u);
        EXPECT_EQ(g_launches, 1);
        EXPECT_FALSE(QelClient::IsEnabled());
        EXPECT_EQ(SpecCache::Current(), nullptr);
        if (c.listening) {
            EXPECT_TRUE(daemon_.Finish());
            EXPECT_EQ(daemon_.AcceptCount() - acceptedBefore, 11);
            EXPECT_EQ(g_acceptsAtLaunch - acceptedBefore, 1);
        }
    }
}

// A record open to other users may be theirs, naming their port: the start
// ends at the first attempt, with nothing launched and no connection made
// (retrying cannot change it), and says so on the error stream.
TEST_F(QelClientConnectionTest, ARecordOpenToOthersEndsTheStartAtOnce) {
    DatabaseIPCNames names;
    ASSERT_TRUE(IPCMakeNames(daemon_.DatabasePath(), &names));
    const std::string record = os::SharedObjectName(names.sharedMemoryName);
    const auto setBits = [&](mode_t bits) {
        const int fd = shm_open(record.c_str(), O_RDWR, 0);
        const bool set = fd >= 0 && fchmod(fd, bits) == 0;
        if (fd >= 0) close(fd);
        return set;
    };
    ASSERT_TRUE(setBits(0666));
    const int acceptedBefore = daemon_.AcceptCount();
    const uint64_t start = Ryn::Time::NowMs();
    ::testing::internal::CaptureStderr();
    const bool started = QelClient::Start(RecordingOptions());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_EQ(Ryn::Time::NowMs() - start, 0u);
    EXPECT_EQ(g_launches, 0);
    EXPECT_EQ(daemon_.AcceptCount(), acceptedBefore);
    EXPECT_EQ(errors, "- Refused: the asset database's record " + record + " is open to other users (mode 0666)\n");
    ASSERT_TRUE(setBits(0600));
    // Once the record is the user's alone again, the start connects.
    daemon_.Run([](FakeDaemon& d) { EXPECT_TRUE(d.AcceptHandshake()); });
    EXPECT_TRUE(QelClient::Start(RecordingOptions()));
}

// The pause after the launch ends once the launched daemon has published
// its port, whether at once or while the client waits; the manual clock
// moves only while the client sleeps, so the time it shows is the wait.
TEST_F(QelClientConnectionTest, ThePauseEndsWhenTheLaunchedDaemonPublishes) {
    struct Case {
        const char* what;
        uint64_t publishAt;  // engine time; 0: at the launch
    };
    const Case cases[] = {{"at the launch", 0}, {"during the pause", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        daemon_.Withdraw();
        PublishingClock clock(c.publishAt, c.publishAt == 0 ? nullptr : &daemon_);
        g_launchPublishes = c.publishAt == 0;
        daemon_.Run([](FakeDaemon& d) { EXPECT_TRUE(d.AcceptHandshake()); });
        const bool started = QelClient::Start(RecordingOptions());
        const uint64_t waited = clock.NowMs();
        clock.Restore();
        ASSERT_TRUE(started);
        EXPECT_GE(waited, c.publishAt);
        EXPECT_LT(waited, 1000u);
        EXPECT_EQ(g_launches, 1);
        QelClient::Stop();
        EXPECT_TRUE(daemon_.Finish());
        g_launches = 0;
    }
    EXPECT_EQ(daemon_.AcceptCount(), 2);
}

// A port published under an owner that has died is no daemon: the eleven
// attempts keep their 1000 ms each.
TEST_F(QelClientConnectionTest, APortUnderADeadOwnerDoesNotEndThePause) {
    const pid_t dead = StartChild([] { return 0; });
    ASSERT_GT(dead, 0);
    WaitChild(dead);
    g_launchOwner = dead;
    daemon_.Withdraw();
    const uint64_t start = Ryn::Time::NowMs();
    EXPECT_FALSE(QelClient::Start(RecordingOptions()));
    const uint64_t elapsed = Ryn::Time::NowMs() - start;
    EXPECT_GE(elapsed, 10000u);
    EXPECT_LT(elapsed, 11000u);
    EXPECT_EQ(g_launches, 1);
    EXPECT_EQ(daemon_.AcceptCount(), 0);
}

// Frames the reader must not trust: each closes the connection without the
// closing word, fails the waiting request and allocates nothing from the
// announced length.
TEST_F(QelClientConnectionTest, RefusedFramesCloseTheConnection) {
    struct Case {
        const char* what;
        Bytes (*frame)(int32_t id);
    };
    const Case cases[] = {
        {"a tag that is no frame", [](int32_t) { return Hex("58 58 58 58"); }},
        {"a reply of 2^31-1 bytes", [](int32_t id) { return Concat({Hex("6C 70 65 72"), LE32(id), Hex("FF FF FF 7F")}); }},
        {"a reply of negative length", [](int32_t id) { return Concat({Hex("6C 70 65 72"), LE32(id), Hex("FF FF FF FF")}); }},
        {"a reply just over 256 MiB", [](int32_t id) { return Concat({Hex("6C 70 65 72"), LE32(id), Hex("01 00 00 10")}); }},
        {"a note of 2^31-1 bytes", [](int32_t) { return Hex("65 74 6F 6E  03 00 00 00  FF FF FF 7F"); }},
        {"a note of negative length", [](int32_t) { return Hex("65 74 6F 6E  00 00 00 00  00 00 00 80"); }},
        {"an unknown id's reply of 2^31-1 bytes",
         [](int32_t id) { return Concat({Hex("6C 70 65 72"), LE32(id + 1000), Hex("FF FF FF 7F")}); }},
    };
    daemon_.Run([&](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        for (const Case& c : cases) {
            FakeDaemon::Request request;
            ASSERT_TRUE(d.ReadRequest(request)) << c.what;
            ASSERT_TRUE(d.Write(c.frame(request.transactionId)));
            EXPECT_TRUE(d.ClientClosed()) << c.what;  // no closing word first
            ASSERT_TRUE(d.AcceptHandshake()) << c.what;
        }
        EXPECT_EQ(d.Read(4), Hex("01 00 00 00"));
    });
    ASSERT_TRUE(QelClient::Start(RecordingOptions()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ryn::DynamicBuffer requestBytes, replyBytes;
        TBuffer request(&requestBytes, false), reply(&replyBytes, false);
        EXPECT_FALSE(QelClient::Request(0, request, reply, nullptr, nullptr, false));
        EXPECT_LE(replyBytes.SizeLimit(), 65536u);
        EXPECT_TRUE(WaitUntil([] { return !QelClient::IsConnected(); }));
        EXPECT_TRUE(QelClient::IsEnabled());
        // Whatever is left of the connection goes, quietly; then a new one.
        QelClient::Disconnect(true);
        EXPECT_TRUE(QelClient::Connect());
    }
    QelClient::Stop();
    EXPECT_TRUE(daemon_.Finish());
}

TEST_F(QelClientConnectionTest, ShutdownWaitsAtMostThirtySecondsForTheDrop) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        ASSERT_TRUE(d.Answer({}, &request));
        EXPECT_EQ(request.raw, Concat({Hex("0E 01 00 00"), LE32(request.transactionId), Hex("00 00 00 00")}));
        // The daemon never drops the connection: the client does, quietly.
        EXPECT_TRUE(d.ClientClosed());
    });
    OptionFlags options = RecordingOptions();
    options.flags[OptionFlags::kRestartDaemon] = 1;
    ASSERT_TRUE(QelClient::Start(options));
    const uint64_t start = Ryn::Time::NowMs();
    ASSERT_TRUE(RunWithin([] { QelClient::ShutdownDaemon(); }));
    EXPECT_GE(Ryn::Time::NowMs() - start, 30000u);
    EXPECT_FALSE(QelClient::IsConnected());
    EXPECT_TRUE(daemon_.Finish());

    // The shutdown took away the right to restart the daemon.
    daemon_.Withdraw();
    EXPECT_FALSE(KeepAlive());
    EXPECT_EQ(g_launches, 0);
}

TEST_F(QelClientConnectionTest, ShutdownReturnsWhenTheDaemonDrops) {
    daemon_.Run([](FakeDaemon& d) {
        ASSERT_TRUE(d.AcceptHandshake());
        FakeDaemon::Request request;
        ASSERT_TRUE(d.ReadRequest(request));
        EXPECT_EQ(request.code, 270);
        d.Close();
    });
    ASSERT_TRUE(QelClient::Start(RecordingOptions()));
    const uint64_t start = Ryn::Time::NowMs();
    ASSERT_TRUE(RunWithin([] { QelClient::ShutdownDaemon(); }));
    EXPECT_LT(Ryn::Time::NowMs() - start, 30000u);
    EXPECT_FALSE(QelClient::IsConnected());
}

TEST(QelClientTransfer, SendsInSlicesOfAtMost32768Bytes) {
    // Each send of a sequenced-packet socket arrives as one message.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    int size = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    SocketTransport transport(fds[0]);
    Bytes data(70000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);

    std::vector<size_t> messages;
    Bytes received;
    std::thread peer([&] {
        Bytes message(100000);
        while (received.size() < data.size()) {
            ssize_t n = recv(fds[1], message.data(), message.size(), 0);
            if (n <= 0) break;
            messages.push_back(size_t(n));
            received.insert(received.end(), message.begin(), message.begin() + n);
        }
    });
    EXPECT_TRUE(QelClientSendAll(transport, data.data(), int32_t(data.size())));
    peer.join();
    EXPECT_EQ(messages, (std::vector<size_t>{32768, 32768, 4464}));
    EXPECT_EQ(received, data);
    close(fds[1]);
}

TEST(QelClientTransfer, ExactCountsAndFailures) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SocketTransport transport(fds[0]);
    EXPECT_TRUE(QelClientSendAll(transport, nullptr, 0));
    EXPECT_TRUE(QelClientReceiveAll(transport, nullptr, 0));

    // More than two slices arrive whole and in order.
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
    std::thread peer([&] {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = send(fds[1], data.data() + sent, std::min<size_t>(7000, data.size() - sent), 0);
            if (n <= 0) break;
            sent += size_t(n);
        }
    });
    Bytes got(data.size());
    EXPECT_TRUE(QelClientReceiveAll(transport, got.data(), int32_t(got.size())));
    peer.join();
    EXPECT_EQ(got, data);

    // A peer that goes away short of the count: failure, and error 7 stays.
    ASSERT_EQ(send(fds[1], "ab", 2, 0), 2);
    close(fds[1]);
    uint8_t four[4];
    EXPECT_FALSE(QelClientReceiveAll(transport, four, 4));
    EXPECT_EQ(transport.GetError(), kNetErrorIO);
    EXPECT_FALSE(QelClientSendAll(transport, "x", 1));

    // A closed transport moves nothing.
    SocketTransport closed(-1);
    EXPECT_FALSE(QelClientSendAll(closed, "x", 1));
    EXPECT_FALSE(QelClientReceiveAll(closed, four, 4));
}
