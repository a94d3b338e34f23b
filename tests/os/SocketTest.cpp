// The socket layer: the address layout, name lookup of dotted addresses,
// refused connections, rejected sizes, and transfers that survive signals.
#include "os/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include "support/Loopback.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Bytes(const os::SocketAddressV4& address) {
    std::vector<uint8_t> out(sizeof(address));
    std::memcpy(out.data(), &address, sizeof(address));
    return out;
}


const uint8_t kLoopback[4] = {127, 0, 0, 1};

TEST(Socket, AddressLayout) {
    const uint8_t address[4] = {192, 168, 1, 20};
    os::SocketAddressV4 made = os::MakeSocketAddressV4(address, 0x1234);
    const std::vector<uint8_t> expected = {0x02, 0x00, 0x12, 0x34, 0xC0, 0xA8, 0x01, 0x14,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(made), expected);
    EXPECT_EQ(os::GetPort(made), 0x1234);
}

TEST(Socket, LooksUpDottedAddresses) {
    uint8_t address[4] = {};
    ASSERT_TRUE(os::LookUpHostIPv4("127.0.0.1", address));
    EXPECT_EQ(std::vector<uint8_t>(address, address + 4), std::vector<uint8_t>(kLoopback, kLoopback + 4));
    EXPECT_FALSE(os::LookUpHostIPv4("", address));
    EXPECT_FALSE(os::LookUpHostIPv4(nullptr, address));
}

TEST(Socket, RefusedConnectAndRejectedSizes) {
    LoopbackPort refusing(false);
    os::SocketHandle socket = os::OpenStreamSocket();
    ASSERT_NE(socket, os::kInvalidSocket);
    EXPECT_FALSE(os::ConnectSocket(socket, os::MakeSocketAddressV4(kLoopback, refusing.Port())));
    char byte;
    EXPECT_EQ(os::ReceiveFromSocket(socket, &byte, -1), -1);
    EXPECT_EQ(os::PeekSocket(socket, &byte, -1), -1);
    EXPECT_EQ(os::SendToSocket(socket, &byte, -1), -1);
    os::CloseSocket(socket);
    EXPECT_FALSE(os::ConnectSocket(os::kInvalidSocket, os::MakeSocketAddressV4(kLoopback, refusing.Port())));
}

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

TEST(Socket, ReceiveAndSendGoOnAfterSignals) {
    // A handler without SA_RESTART makes a blocked receive return EINTR.
    struct sigaction counting {}, previous{};
    counting.sa_handler = CountSignal;
    sigemptyset(&counting.sa_mask);
    counting.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);

    LoopbackPort server(true);
    os::SocketHandle socket = os::OpenStreamSocket();
    ASSERT_TRUE(os::ConnectSocket(socket, os::MakeSocketAddressV4(kLoopback, server.Port())));
    int peer = accept(server.Fd(), nullptr, nullptr);
    ASSERT_GE(peer, 0);

    std::atomic<pid_t> readerTask{0};
    std::atomic<bool> finished{false};
    int received = -2;
    char buffer[4] = {};
    std::thread reader([&] {
        readerTask = KernelThreadId();
        received = os::ReceiveFromSocket(socket, buffer, 4);
        finished = true;
    });
    // A signal sent while the last is still pending merges with it (a
    // sanitizer's runtime may hold one back a while): each is sent again
    // until the handler has counted it. Each goes out once the reader sleeps
    // in the receive again, so that it interrupts the receive.
    for (int i = 0; i < 5 && !finished.load(); ++i) {
        EXPECT_TRUE(WaitUntil([&] {
            return finished.load() || (readerTask != 0 && IsBlockedInSystemCall(readerTask, SYS_recvfrom));
        }));
        const int before = g_signals.load();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (g_signals.load() == before && !finished.load() && std::chrono::steady_clock::now() < deadline) {
            pthread_kill(reader.native_handle(), SIGUSR1);
            const auto resend = std::chrono::steady_clock::now() + 100ms;
            while (g_signals.load() == before && std::chrono::steady_clock::now() < resend) std::this_thread::yield();
        }
    }
    ASSERT_EQ(send(peer, "data", 4, 0), 4);
    reader.join();
    EXPECT_GE(g_signals.load(), 5);
    EXPECT_EQ(received, 4);
    EXPECT_EQ(std::string(buffer, 4), "data");

    EXPECT_EQ(os::SendToSocket(socket, "back", 4), 4);
    char echo[4];
    EXPECT_EQ(recv(peer, echo, 4, MSG_WAITALL), 4);

    close(peer);
    os::CloseSocket(socket);
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(Socket, PendingBytesAndPeek) {
    LoopbackPort server(true);
    os::SocketHandle socket = os::OpenStreamSocket();
    ASSERT_TRUE(os::ConnectSocket(socket, os::MakeSocketAddressV4(kLoopback, server.Port())));
    int peer = accept(server.Fd(), nullptr, nullptr);
    ASSERT_GE(peer, 0);
    int pending = -1;
    ASSERT_TRUE(os::GetPendingSocketBytes(socket, &pending));
    EXPECT_EQ(pending, 0);
    ASSERT_EQ(send(peer, "xy", 2, 0), 2);
    char buffer[2] = {};
    EXPECT_EQ(os::PeekSocket(socket, buffer, 1), 1);  // blocks until the bytes arrived
    ASSERT_TRUE(os::GetPendingSocketBytes(socket, &pending));
    EXPECT_EQ(pending, 2);
    EXPECT_FALSE(os::GetPendingSocketBytes(os::kInvalidSocket, &pending));
    close(peer);
    os::CloseSocket(socket);
}

// Both ends of a connection made through this layer send small frames at
// once; the listener here is a plain one, so the accepted socket cannot have
// inherited the option from it.
TEST(Socket, ConnectedAndAcceptedSocketsSendWithoutNagleDelay) {
    auto noDelay = [](int socket) {
        int value = 0;
        socklen_t length = sizeof(value);
        EXPECT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
        return value != 0;
    };
    LoopbackPort server(true);
    ASSERT_FALSE(noDelay(server.Fd()));
    os::SocketHandle client = os::OpenStreamSocket();
    ASSERT_TRUE(os::ConnectSocket(client, os::MakeSocketAddressV4(kLoopback, server.Port())));
    bool transient = true;
    os::SocketHandle accepted = os::AcceptConnection(server.Fd(), &transient);
    ASSERT_NE(accepted, os::kInvalidSocket);
    EXPECT_TRUE(noDelay(client));
    EXPECT_TRUE(noDelay(accepted));
    os::CloseSocket(accepted);
    os::CloseSocket(client);
}

}  // namespace
