// Socket owners: lines of the kernel's socket tables (fixtures written by
// hand from the table's format, little-endian host), the rules that pick the
// peer's socket and the listeners that take loopback connections, and real
// sockets asked of the kernel: our own, closed ones, missing ones and, as
// root, those of a second user.
#include "os/SocketOwner.h"

#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "os/Socket.h"
#include "support/Children.h"
#include "support/Loopback.h"
#include "support/SecondUser.h"

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};
const uint8_t kAnyV4[4] = {0, 0, 0, 0};

// Gives the same endpoint as a v4-mapped address read from the IPv6 table, so one comparison
// serves both tables, as the mapped case further down shows.
os::TcpEndpoint V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    const uint8_t address[4] = {a, b, c, d};
    return os::MakeTcpEndpointV4(address, port);
}

// Copies the given bytes from the front and leaves the rest as TcpEndpoint sets them up; AnyV6
// relies on that start being zero. The copy has no bound of its own, so pass 16 bytes at most.
os::TcpEndpoint V6(std::initializer_list<uint8_t> bytes, uint16_t port) {
    os::TcpEndpoint out;
    std::copy(bytes.begin(), bytes.end(), out.address);
    out.port = port;
    return out;
}

os::TcpEndpoint AnyV6(uint16_t port) { return V6({}, port); }

// A connected pair over loopback: the client's socket and the accepted one.
struct Connection {
    LoopbackPort listener{true};
    os::SocketHandle client = os::kInvalidSocket;
    os::SocketHandle accepted = os::kInvalidSocket;

    Connection() {
        client = os::OpenStreamSocket();
        // Connecting before accepting works in one thread, because the kernel completes the
        // handshake for a listening socket and queues the connection. If it fails, accepted stays
        // invalid, which is what the tests check before they go on.
        if (!os::ConnectSocket(client, os::MakeSocketAddressV4(kLoopback, listener.Port()))) return;
        accepted = listener.Accept();
    }
    ~Connection() {
        // A test that closes one of these sockets itself must set the member to kInvalidSocket.
        // Otherwise the descriptor would be closed a second time here, and its number may belong
        // to something else by then.
        os::CloseSocket(client);
        os::CloseSocket(accepted);
    }
};

// A TCP socket bound to the address and port, listening.
int Listen(int family, const void* address, uint16_t port, bool v6only = false) {
    // Port 0 lets the kernel pick a free port, which LocalPort then reads back. If no socket can
    // be made, for example without IPv6, bind fails on the invalid descriptor and the result is -1
    // as well.
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage bound{};
    socklen_t length;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(bound);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, address, 4);
        length = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(bound);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, address, 16);
        length = sizeof in6;
        // Set in both cases, since the default depends on a system setting. With 0, a listener on
        // [::] also takes IPv4 connections, such as those to 127.0.0.1.
        const int on = v6only ? 1 : 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&bound), length) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    // The family the kernel filled in decides which layout the port is read from.
    return bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
}

TEST(SocketOwnerTable, ReadsTheLinesOfBothTables) {
    struct Case {
        const char* line;
        bool v6;
        os::TcpEndpoint local;
        os::TcpEndpoint remote;
        int state;
        os::UserId uid;
        uint64_t inode;
    };
    const Case cases[] = {
        // 127.0.0.1:8080 listening, user 1000.
        {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 7171 1 "
         "0000000000000000 100 0 0 10 0",
         false, V4(127, 0, 0, 1, 8080), V4(0, 0, 0, 0, 0), 10, 1000, 7171},
        // 127.0.0.1:40000 -> 127.0.0.1:8080 established, user 0.
        {"  12: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 98765 1 "
         "0000000000000000 20 4 30 10 -1",
         false, V4(127, 0, 0, 1, 40000), V4(127, 0, 0, 1, 8080), 1, 0, 98765},
        // Time-wait: user 0, inode 0.
        {"   3: 0100007F:9C41 0100007F:1F90 06 00000000:00000000 03:00001770 00000000     0        0 0 3 "
         "0000000000000000",
         false, V4(127, 0, 0, 1, 40001), V4(127, 0, 0, 1, 8080), 6, 0, 0},
        // [::]:22 listening, user 65534 (lower-case hex is read as well).
        {"   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0a "
         "00000000:00000000 00:00000000 00000000 65534        0 4242 1 0000000000000000 100 0 0 10 0",
         true, AnyV6(22), AnyV6(0), 10, 65534, 4242},
        // A v4-mapped pair in the IPv6 table: ::ffff:127.0.0.1:40002 -> ::ffff:127.0.0.1:8080.
        {"   1: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:1F90 01 "
         "00000000:00000000 00:00000000 00000000  1000        0 555 1 0000000000000000 20 4 30 10 -1",
         true, V4(127, 0, 0, 1, 40002), V4(127, 0, 0, 1, 8080), 1, 1000, 555},
        // ::1:8080 listening.
        {"   2: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
         "00000000:00000000 00:00000000 00000000  1000        0 556 1 0000000000000000 100 0 0 10 0",
         true, V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 8080), AnyV6(0), 10, 1000, 556},
    };
    for (const Case& c : cases) {
        os::TcpSocketEntry entry;
        ASSERT_TRUE(os::ParseTcpTableLine(c.line, c.v6, &entry)) << c.line;
        EXPECT_EQ(entry.local, c.local) << c.line;
        EXPECT_EQ(entry.remote, c.remote) << c.line;
        EXPECT_EQ(entry.state, c.state) << c.line;
        EXPECT_EQ(entry.uid, c.uid) << c.line;
        EXPECT_EQ(entry.inode, c.inode) << c.line;
    }
}

TEST(SocketOwnerTable, OtherLinesAreNotSockets) {
    struct Case {
        const char* line;
        bool v6;
    };
    // The line with user 4294967296 matters most: that is one more than 32 bits can hold, and
    // cutting it down would give 0, which is root. A negative user, a digit that is not hex and a
    // missing colon after the slot number also fail the whole line.
    const Case cases[] = {
        {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", false},
        {"", false},
        {"   0: 0100007F:1F90 00000000:0000 0A", false},  // cut short
        // An IPv6 line read as IPv4, and the other way round.
        {"   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A 00000000:00000000 "
         "00:00000000 00000000  1000        0 1 1",
         false},
        {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1", true},
        {"   0: 0100007G:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1", false},
        {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  -1        0 1 1", false},
        {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4294967296 0 1 1", false},
        {"   0  0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1", false},
    };
    for (const Case& c : cases) {
        os::TcpSocketEntry entry;
        EXPECT_FALSE(os::ParseTcpTableLine(c.line, c.v6, &entry)) << c.line;
    }
}

TEST(SocketOwnerRules, ThePeersSocketFacesUsAndIsHeld) {
    const os::TcpEndpoint ours = V4(127, 0, 0, 1, 8080);
    const os::TcpEndpoint peer = V4(127, 0, 0, 1, 40000);
    struct Case {
        const char* what;
        os::TcpSocketEntry entry;
        bool isPeer;
    };
    // On loopback both ends of a connection stand in the same table. The peer's entry is the
    // mirror image, with the peer as local and us as remote; the accepted socket's entry is the
    // other way round. An inode of 0 means that no process holds the socket, so its user says
    // nothing about who is there.
    const Case cases[] = {
        {"established, facing us", {peer, ours, 1, 1000, 77}, true},
        {"closing but still held", {peer, ours, 8, 1000, 77}, true},
        {"our own accepted socket", {ours, peer, 1, 1000, 77}, false},
        {"time-wait", {peer, ours, 6, 0, 0}, false},
        {"closed, no process holds it", {peer, ours, 5, 1000, 0}, false},
        {"another port of the peer", {V4(127, 0, 0, 1, 40001), ours, 1, 1000, 77}, false},
        {"another address of the peer", {V4(127, 0, 0, 2, 40000), ours, 1, 1000, 77}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(os::IsPeerSocket(c.entry, ours, peer), c.isPeer) << c.what;
}

TEST(SocketOwnerRules, ListenersThatTakeLoopbackConnections) {
    const uint16_t port = 8080;
    struct Case {
        const char* what;
        os::TcpSocketEntry entry;
        bool takes;
    };
    const Case cases[] = {
        {"127.0.0.1", {V4(127, 0, 0, 1, port), {}, 10, 1, 9}, true},
        {"0.0.0.0", {V4(0, 0, 0, 0, port), {}, 10, 1, 9}, true},
        {"[::]", {AnyV6(port), {}, 10, 1, 9}, true},
        {"127.0.0.2", {V4(127, 0, 0, 2, port), {}, 10, 1, 9}, false},
        {"[::1]", {V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, port), {}, 10, 1, 9}, false},
        {"another port", {V4(127, 0, 0, 1, port + 1), {}, 10, 1, 9}, false},
        {"not listening", {V4(127, 0, 0, 1, port), {}, 7, 1, 9}, false},
        {"no inode", {V4(127, 0, 0, 1, port), {}, 10, 1, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(os::IsLoopbackListener(c.entry, port), c.takes) << c.what;
}

TEST(SocketOwner, OwnConnectionIsOursFromBothEnds) {
    Connection connection;
    ASSERT_GE(connection.accepted, 0);
    // Both ends belong to this process. Asking from the accepted socket and then from the client
    // covers the lookup in each direction.
    EXPECT_EQ(os::GetPeerSocketOwner(connection.accepted), os::GetUserId());
    EXPECT_EQ(os::GetPeerSocketOwner(connection.client), os::GetUserId());
    EXPECT_EQ(os::GetUserId(), geteuid());
}

TEST(SocketOwner, APeerThatClosedCannotBeTold) {
    // Its bytes may still wait to be read, but no process stands behind them.
    Connection connection;
    ASSERT_GE(connection.accepted, 0);
    // These four bytes stay unread in the accepted socket, so the missing owner below is found
    // although there is still data from the peer to read.
    ASSERT_EQ(os::SendToSocket(connection.client, "QELC", 4), 4);
    os::CloseSocket(connection.client);
    connection.client = os::kInvalidSocket;
    EXPECT_EQ(os::GetPeerSocketOwner(connection.accepted), std::nullopt);
    EXPECT_EQ(os::GetPeerSocketOwner(os::kInvalidSocket), std::nullopt);
}

TEST(SocketOwner, ListenersOfOurOwnOnLoopbackOrAnyAddress) {
    const uint8_t anyV6[16] = {};
    struct Case {
        const char* what;
        int family;
        const void* address;
    };
    const Case cases[] = {
        {"127.0.0.1", AF_INET, kLoopback},
        {"0.0.0.0", AF_INET, kAnyV4},
        {"[::]", AF_INET6, anyV6},
    };
    for (const Case& c : cases) {
        const int fd = Listen(c.family, c.address, 0);
        // A machine without IPv6 skips this case, whereas a failed IPv4 listener fails the test.
        if (fd < 0 && c.family == AF_INET6) continue;  // no IPv6 here
        ASSERT_GE(fd, 0) << c.what;
        EXPECT_EQ(os::GetLoopbackListenerOwner(LocalPort(fd)), os::GetUserId()) << c.what;
        close(fd);
    }
}

TEST(SocketOwner, PortWithoutListenerCannotBeTold) {
    LoopbackPort boundOnly(false);
    EXPECT_EQ(os::GetLoopbackListenerOwner(boundOnly.Port()), std::nullopt);
    EXPECT_EQ(os::GetLoopbackListenerOwner(0), std::nullopt);
    // A connected socket of the port is no listener either.
    Connection connection;
    ASSERT_GE(connection.accepted, 0);
    sockaddr_in client{};
    socklen_t length = sizeof client;
    getsockname(connection.client, reinterpret_cast<sockaddr*>(&client), &length);
    // The client's port is in use by an established socket, so this shows that a matching port is
    // not enough without the listening state.
    EXPECT_EQ(os::GetLoopbackListenerOwner(ntohs(client.sin_port)), std::nullopt);
}

// The table, read as the fallback reads it, finds what the interface finds:
// the byte order of its addresses is read right on this machine.
TEST(SocketOwner, KernelTableAgreesWithTheInterface) {
    Connection connection;
    ASSERT_GE(connection.accepted, 0);
    sockaddr_in ours{};
    sockaddr_in peer{};
    socklen_t length = sizeof ours;
    getsockname(connection.accepted, reinterpret_cast<sockaddr*>(&ours), &length);
    // getsockname wrote the actual size into the length, and getpeername reads it as the room
    // available, so it is set again before the second call.
    length = sizeof peer;
    getpeername(connection.accepted, reinterpret_cast<sockaddr*>(&peer), &length);
    const os::TcpEndpoint oursEnd = os::MakeTcpEndpointV4(kLoopback, ntohs(ours.sin_port));
    const os::TcpEndpoint peerEnd = os::MakeTcpEndpointV4(kLoopback, ntohs(peer.sin_port));

    std::ifstream table("/proc/net/tcp");
    ASSERT_TRUE(table.is_open());
    // Sockets by inode: a table read while other sockets come and go may
    // list one socket twice.
    std::set<uint64_t> peers;
    std::set<uint64_t> listeners;
    for (std::string line; std::getline(table, line);) {
        os::TcpSocketEntry entry;
        // The table's heading fails to parse and is passed over here like other lines that are not
        // sockets.
        if (!os::ParseTcpTableLine(line, false, &entry)) continue;
        if (os::IsPeerSocket(entry, oursEnd, peerEnd)) {
            peers.insert(entry.inode);
            EXPECT_EQ(entry.uid, os::GetUserId());
        }
        // The accepted socket has the listener's port as its local port too. It is established
        // rather than listening, so it is not counted, and one inode is expected in this set.
        if (os::IsLoopbackListener(entry, connection.listener.Port())) {
            listeners.insert(entry.inode);
            EXPECT_EQ(entry.uid, os::GetUserId());
        }
    }
    EXPECT_EQ(peers.size(), 1u);
    EXPECT_EQ(listeners.size(), 1u);
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// From here on this process cannot open a netlink socket (EAFNOSUPPORT), as
// on a system built without the socket-diagnostics interface.
bool RefuseNetlinkSockets() {
    // The two numbers ending a jump say how many instructions to skip when the comparison holds
    // and when it does not. A foreign architecture is allowed at once, as its call numbers differ.
    // A call other than socket skips 3 to the final allow, and a family other than AF_NETLINK
    // skips 1 to it; what remains gets EAFNOSUPPORT. Adding an instruction means counting these
    // skips again.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without the no-new-privileges flag, an unprivileged process may not install a filter.
    // Neither step can be undone and both pass to children, so call this in a child process that
    // ends after its checks.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

TEST(SocketOwner, WithoutTheInterfaceTheKernelTablesAnswer) {
#if !defined(__x86_64__) && !defined(__aarch64__)
    GTEST_SKIP() << "the netlink refusal is written for x86-64 and AArch64";
#endif
    // Each check in a child whose netlink sockets are refused; its exit
    // status names the first check that failed.
    const pid_t child = StartChild([] {
        if (!RefuseNetlinkSockets()) return 10;
        // Proves that the refusal is in force. Without this check the interface could still
        // answer, and the lookups below would pass without touching the tables.
        if (socket(AF_NETLINK, SOCK_DGRAM, 4) >= 0 || errno != EAFNOSUPPORT) return 11;
        Connection connection;
        if (connection.accepted < 0) return 12;
        if (os::GetPeerSocketOwner(connection.accepted) != os::GetUserId()) return 1;
        if (os::GetLoopbackListenerOwner(connection.listener.Port()) != os::GetUserId()) return 2;
        LoopbackPort boundOnly(false);
        if (os::GetLoopbackListenerOwner(boundOnly.Port()) != std::nullopt) return 3;
        // Closes the client so that the last check covers a peer without a process behind it, this
        // time as the tables show it.
        os::CloseSocket(connection.client);
        connection.client = os::kInvalidSocket;
        if (os::GetPeerSocketOwner(connection.accepted) != std::nullopt) return 4;
        return 0;
    });
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(SocketOwner, SecondUsersSocketsAreTheirs) {
    SKIP_UNLESS_ROOT();
    LoopbackPort ours(true);
    ChildSignal ready;
    ChildSignal done;
    // As nobody: connects to our listener and listens on a port of its own,
    // reports that port, and holds both until told.
    const pid_t child = StartChild([&] {
        ready.CloseRead();
        done.CloseWrite();
        // Comes before the sockets are made, because a socket belongs to the user its process has
        // at that moment.
        if (!BecomeSecondUser()) return 2;
        const os::SocketHandle client = os::OpenStreamSocket();
        if (!os::ConnectSocket(client, os::MakeSocketAddressV4(kLoopback, ours.Port()))) return 3;
        const int listener = Listen(AF_INET, kLoopback, 0);
        if (listener < 0) return 4;
        const uint16_t port = LocalPort(listener);
        // The port goes as two bytes, high one first: 8080 is sent as 0x1F and 0x90. They are sent
        // after the connection and the listener are in place, so the parent can accept and look up
        // both as soon as it has them.
        if (!ready.Send(uint8_t(port >> 8)) || !ready.Send(uint8_t(port))) return 5;
        done.Receive();
        return 0;
    });
    // The parent drops the ends it does not use. If the child ends early, no write end of the
    // ready signal is left open, and Receive returns instead of waiting for good.
    ready.CloseWrite();
    done.CloseRead();
    const int high = ready.Receive();
    const int low = ready.Receive();
    // Checking the second byte is enough, since it cannot arrive unless the first one did.
    ASSERT_GE(low, 0) << "the child did not set up";
    const uint16_t theirPort = uint16_t(high << 8 | low);

    const int accepted = ours.Accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(os::GetPeerSocketOwner(accepted), kSecondUser);
    EXPECT_EQ(os::GetLoopbackListenerOwner(theirPort), kSecondUser);
    EXPECT_EQ(os::GetLoopbackListenerOwner(ours.Port()), os::GetUserId());

    // Our IPv6-only listener beside theirs on the same port: either could be
    // meant, so it cannot be told.
    const uint8_t anyV6[16] = {};
    // IPv6-only, so that it can share the port with the child's listener on 127.0.0.1. The rule
    // for listeners looks at the address and would count both entries, which have different users,
    // so the answer is no owner rather than a guess.
    const int beside = Listen(AF_INET6, anyV6, theirPort, true);
    if (beside >= 0) {
        EXPECT_EQ(os::GetLoopbackListenerOwner(theirPort), std::nullopt);
        close(beside);
    }

    // The child holds its sockets until this end closes, so this must come after the lookups and
    // before the wait. The other way round, parent and child would wait for each other.
    done.CloseWrite();
    EXPECT_EQ(WaitChild(child), 0);
    close(accepted);
}

}  // namespace
