// The transports against a loopback peer the test opens itself: connecting,
// moving and peeking bytes, pending data, closing, a peer that goes away, a
// port where nothing listens, cloning to another port, the TLS transport
// without a session, and starting and stopping networking.
#include "core/NetTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/HostResolver.h"
#include "core/Network.h"
#include "support/Waiting.h"
#include "support/Loopback.h"

namespace {

using namespace std::chrono_literals;


// The far end of one connection.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { Close(); }

    bool Valid() const { return fd_ >= 0; }
    void Send(const std::string& data) { ASSERT_EQ(send(fd_, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size())); }

    // Exactly n bytes, or what came before the end of the stream or the time limit.
    std::string Receive(size_t n) {
        std::string out;
        while (out.size() < n) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 10000) != 1) break;
            char buffer[256];
            ssize_t got = recv(fd_, buffer, std::min(sizeof(buffer), n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer, size_t(got));
        }
        return out;
    }

    // True when the stream ended (recv gives 0) within the time limit.
    bool SeesEndOfStream() {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1) return false;
        char byte;
        return recv(fd_, &byte, 1, 0) == 0;
    }

    // Leaves so that the other side gets a reset rather than an orderly end.
    void Reset() {
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        Close();
    }

    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string ReceiveExactly(NetTransport& transport, size_t n) {
    std::string out;
    char buffer[256];
    while (out.size() < n) {
        int got = transport.Receive(buffer, int(std::min(sizeof(buffer), n - out.size())));
        if (got <= 0) break;
        out.append(buffer, size_t(got));
    }
    return out;
}

bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool RefuseAll(const char*, uint8_t*) { return false; }

bool AnswerLoopback(const char*, uint8_t* address) {
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(address, loopback, 4);
    return true;
}

class NetTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A send to a vanished peer must not end the process, whatever the parent ignored.
        signal(SIGPIPE, SIG_DFL);
        InitNetwork();
    }
    void TearDown() override {
        ShutdownNetwork();
        SetHostLookup(nullptr);
    }
};

TEST_F(NetTransportTest, ConnectsAndMovesBytesBothWays) {
    LoopbackPort server(true);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TCPTransport transport(host, server.Port());
        ASSERT_EQ(transport.GetError(), kNetErrorNone);
        ASSERT_NE(transport.GetSocket(), os::kInvalidSocket);
        EXPECT_STREQ(transport.GetHost(), host);
        EXPECT_EQ(transport.GetPort(), server.Port());
        Peer peer(server.Accept());
        ASSERT_TRUE(peer.Valid());

        EXPECT_EQ(transport.Send("hello", 5), 5);
        EXPECT_EQ(peer.Receive(5), "hello");
        peer.Send("world");
        EXPECT_EQ(ReceiveExactly(transport, 5), "world");

        // The client's own transfers go straight to the socket.
        EXPECT_EQ(os::SendToSocket(transport.GetSocket(), "abc", 3), 3);
        EXPECT_EQ(peer.Receive(3), "abc");
        peer.Send("xyz");
        char buffer[3] = {};
        int got = 0;
        while (got < 3) {
            int n = os::ReceiveFromSocket(transport.GetSocket(), buffer + got, 3 - got);
            ASSERT_GT(n, 0);
            got += n;
        }
        EXPECT_EQ(std::string(buffer, 3), "xyz");
        EXPECT_EQ(transport.GetError(), kNetErrorNone);
    }
}

TEST_F(NetTransportTest, PeekLeavesTheBytesAndPendingDataFollowsThem) {
    LoopbackPort server(true);
    TCPTransport transport("127.0.0.1", server.Port());
    Peer peer(server.Accept());
    ASSERT_TRUE(peer.Valid());
    EXPECT_FALSE(transport.HasPendingData());

    peer.Send("abc");
    ASSERT_TRUE(WaitUntil([&] { return transport.HasPendingData(); }));
    char buffer[8] = {};
    ASSERT_TRUE(WaitUntil([&] { return transport.Peek(buffer, sizeof(buffer)) == 3; }));
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_TRUE(transport.HasPendingData());
    EXPECT_EQ(ReceiveExactly(transport, 3), "abc");
    EXPECT_FALSE(transport.HasPendingData());
}

TEST_F(NetTransportTest, CloseMarksErrorFiveAndEndsTheStream) {
    LoopbackPort server(true);
    TCPTransport transport("127.0.0.1", server.Port());
    Peer peer(server.Accept());
    ASSERT_TRUE(peer.Valid());
    os::SocketHandle socket = transport.GetSocket();

    transport.Close();
    EXPECT_EQ(transport.GetError(), kNetErrorClosed);
    EXPECT_EQ(transport.GetSocket(), os::kInvalidSocket);
    EXPECT_TRUE(peer.SeesEndOfStream());
    char byte;
    EXPECT_LT(transport.Receive(&byte, 1), 0);
    EXPECT_LT(transport.Send("x", 1), 0);
    EXPECT_FALSE(transport.HasPendingData());
    EXPECT_EQ(transport.GetError(), kNetErrorClosed);
    transport.Close();
    EXPECT_EQ(transport.GetError(), kNetErrorClosed);
    // The descriptor stays reserved until the transport goes.
    EXPECT_TRUE(IsOpenDescriptor(socket));
}

TEST_F(NetTransportTest, DestructionClosesTheSocket) {
    LoopbackPort server(true);
    os::SocketHandle socket;
    {
        TCPTransport transport("127.0.0.1", server.Port());
        socket = transport.GetSocket();
        ASSERT_TRUE(IsOpenDescriptor(socket));
        transport.Close();
    }
    EXPECT_FALSE(IsOpenDescriptor(socket));
}

TEST_F(NetTransportTest, CloseWakesAReceiveBlockedOnAnotherThread) {
    LoopbackPort server(true);
    TCPTransport transport("127.0.0.1", server.Port());
    Peer peer(server.Accept());
    ASSERT_TRUE(peer.Valid());

    // The reader works on the number it read before the close, as the client's reader does.
    std::atomic<pid_t> reader{0};
    std::atomic<bool> done{false};
    int result = -2;
    std::thread reading([&] {
        os::SocketHandle socket = transport.GetSocket();
        reader = KernelThreadId();
        char byte;
        result = os::ReceiveFromSocket(socket, &byte, 1);
        done = true;
    });
    // A close before the receive began would only show that a closed socket reads nothing.
    EXPECT_TRUE(
        WaitUntil([&] { return done.load() || (reader != 0 && IsBlockedInSystemCall(reader, SYS_recvfrom)); }));
    EXPECT_FALSE(done.load());
    transport.Close();
    bool woke = WaitUntil([&] { return done.load(); });
    if (!woke) peer.Reset();  // the reset frees the reader so the test can end
    reading.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(result, 0);
}

TEST_F(NetTransportTest, PeerResetFailsTheReceiveWithErrorSeven) {
    LoopbackPort server(true);
    TCPTransport transport("127.0.0.1", server.Port());
    Peer peer(server.Accept());
    ASSERT_TRUE(peer.Valid());
    peer.Send("part");
    EXPECT_EQ(ReceiveExactly(transport, 4), "part");
    peer.Reset();

    char buffer[16];
    EXPECT_LT(transport.Receive(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(transport.GetError(), kNetErrorIO);
    // A send to the vanished peer fails instead of raising SIGPIPE.
    int sent = 0;
    for (int i = 0; i < 100 && sent >= 0; ++i) sent = transport.Send("more", 4);
    EXPECT_LT(sent, 0);
    EXPECT_EQ(transport.GetError(), kNetErrorIO);
}

TEST_F(NetTransportTest, PeerLeavingMidTransferEndsTheStream) {
    LoopbackPort server(true);
    TCPTransport transport("127.0.0.1", server.Port());
    Peer peer(server.Accept());
    ASSERT_TRUE(peer.Valid());
    peer.Send("abc");  // three bytes of a longer message
    peer.Close();

    EXPECT_EQ(ReceiveExactly(transport, 10), "abc");
    char byte;
    EXPECT_EQ(transport.Receive(&byte, 1), 0);
    // The end of the stream is not a receive failure.
    EXPECT_EQ(transport.GetError(), kNetErrorNone);

    // The first send after the peer left draws a reset; later ones fail, and
    // no SIGPIPE ends the process.
    int sent = 0;
    for (int i = 0; i < 1000 && sent >= 0; ++i) {
        sent = transport.Send("late", 4);
        if (sent >= 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(sent, 0);
}

TEST_F(NetTransportTest, NothingListeningLeavesNoSocketAndErrorTwo) {
    LoopbackPort closed(false);
    TCPTransport transport("127.0.0.1", closed.Port());
    EXPECT_EQ(transport.GetSocket(), os::kInvalidSocket);
    EXPECT_EQ(transport.GetError(), kNetErrorNotConnected);
    char byte;
    EXPECT_LT(transport.Receive(&byte, 1), 0);
    EXPECT_EQ(transport.GetError(), kNetErrorNotConnected);
    EXPECT_FALSE(transport.HasPendingData());
}

TEST_F(NetTransportTest, UnresolvedOrOverlongNameLeavesErrorTwo) {
    SetHostLookup(&RefuseAll);
    LoopbackPort server(true);
    TCPTransport unknown("unknown.test", server.Port());
    EXPECT_EQ(unknown.GetSocket(), os::kInvalidSocket);
    EXPECT_EQ(unknown.GetError(), kNetErrorNotConnected);

    // 512 characters do not fit; the name is not cut to another one, even
    // when every name would resolve.
    SetHostLookup(&AnswerLoopback);
    const std::string longName(512, 'a');
    TCPTransport fits(longName.substr(0, 511).c_str(), server.Port());
    EXPECT_EQ(fits.GetError(), kNetErrorNone);
    TCPTransport overlong(longName.c_str(), server.Port());
    EXPECT_EQ(overlong.GetSocket(), os::kInvalidSocket);
    EXPECT_EQ(overlong.GetError(), kNetErrorNotConnected);
    EXPECT_EQ(std::strlen(overlong.GetHost()), TCPTransport::kMaxHostLength);
}

TEST_F(NetTransportTest, CloneToPortConnectsTheSameHostElsewhere) {
    LoopbackPort first(true), second(true);
    TCPTransport transport("localhost", first.Port());
    Peer firstPeer(first.Accept());
    ASSERT_TRUE(firstPeer.Valid());

    std::unique_ptr<NetTransport> clone = transport.CloneToPort(second.Port());
    ASSERT_NE(clone, nullptr);
    auto* tcp = dynamic_cast<TCPTransport*>(clone.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_STREQ(tcp->GetHost(), "localhost");
    EXPECT_EQ(tcp->GetPort(), second.Port());
    EXPECT_EQ(clone->GetError(), kNetErrorNone);
    Peer secondPeer(second.Accept());
    ASSERT_TRUE(secondPeer.Valid());
    EXPECT_EQ(clone->Send("clone", 5), 5);
    EXPECT_EQ(secondPeer.Receive(5), "clone");

    LoopbackPort refusing(false);
    std::unique_ptr<NetTransport> failed = transport.CloneToPort(refusing.Port());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->GetError(), kNetErrorNotConnected);
    // The original is untouched.
    EXPECT_EQ(transport.GetError(), kNetErrorNone);
}

TEST_F(NetTransportTest, ErrorRecordedFirstStays) {
    SSLTransport transport;
    transport.SetErrorIfNone(kNetErrorIO);
    transport.SetErrorIfNone(kNetErrorNotConnected);
    EXPECT_EQ(transport.GetError(), kNetErrorIO);
    transport.Close();
    EXPECT_EQ(transport.GetError(), kNetErrorClosed);
}

// The client context is made beside the rest of start-up; a stop right
// after the start waits for it and frees it, a new start makes another.
TEST(Network, AStopRightAfterTheStartFreesTheClientContext) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_FALSE(HasTlsClientContext());
        InitNetwork();
        InitNetwork();  // the second start does nothing
        if (round % 2 == 1) {
            EXPECT_TRUE(HasTlsClientContext());
        }
        ShutdownNetwork();
        EXPECT_FALSE(HasTlsClientContext());
        ShutdownNetwork();
    }
}

TEST(SSLTransport, WithoutSessionFailsEveryTransfer) {
    SSLTransport transport;
    char buffer[4] = {};
    EXPECT_EQ(transport.Receive(buffer, 4), -1);
    EXPECT_EQ(transport.Peek(buffer, 4), -1);
    EXPECT_EQ(transport.Send("x", 1), -1);
    EXPECT_TRUE(transport.HasPendingData());
    EXPECT_EQ(transport.CloneToPort(80), nullptr);
    EXPECT_EQ(transport.GetSocket(), os::kInvalidSocket);
    EXPECT_EQ(transport.GetError(), kNetErrorNone);
    transport.Close();
    EXPECT_EQ(transport.GetError(), kNetErrorClosed);
}

TEST(SSLTransport, OwnsAndClosesItsSocket) {
    LoopbackPort server(true);
    os::SocketHandle socket = os::OpenStreamSocket();
    uint8_t loopback[4] = {127, 0, 0, 1};
    ASSERT_TRUE(os::ConnectSocket(socket, os::MakeSocketAddressV4(loopback, server.Port())));
    Peer peer(server.Accept());
    ASSERT_TRUE(peer.Valid());
    {
        SSLTransport transport(nullptr, socket);
        EXPECT_EQ(transport.GetSocket(), socket);
        EXPECT_TRUE(transport.HasPendingData());
        transport.Close();
        EXPECT_EQ(transport.GetError(), kNetErrorClosed);
        EXPECT_EQ(transport.GetSocket(), os::kInvalidSocket);
        EXPECT_TRUE(peer.SeesEndOfStream());
        EXPECT_TRUE(IsOpenDescriptor(socket));
    }
    EXPECT_FALSE(IsOpenDescriptor(socket));
}

}  // namespace
