// Which user owns a TCP socket of this machine, asked of the kernel: the
// peer of an accepted loopback connection, or the listener that takes
// connections to 127.0.0.1 at a port. The socket-diagnostics netlink
// interface answers; where it is missing, the kernel's socket tables
// (/proc/net/tcp and tcp6) do. An answer that cannot be told is none.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "os/Socket.h"

namespace os {

using UserId = uint32_t;

// The effective user of this process.
UserId GetUserId();

// The user of the socket at the other end of a connection between two
// sockets of this machine (for an accepted connection: the socket that
// connected). None when it cannot be told: the peer is not on this machine,
// or its socket is closed (a closed socket has no user left to name).
std::optional<UserId> GetPeerSocketOwner(SocketHandle connection);

// The user of the listener that takes connections to 127.0.0.1 at the port
// (host byte order): bound there, or to any address of either family. None
// when no listener is found or listeners of different users could take it.
std::optional<UserId> GetLoopbackListenerOwner(uint16_t port);

// ---- What both sources give, and how an owner is chosen (exposed for tests) ----

// An address and port; IPv4 addresses are held in their IPv4-mapped IPv6
// form (::ffff:a.b.c.d), so a socket of either family compares alike.
struct TcpEndpoint {
    uint8_t address[16] = {};
    uint16_t port = 0;  // host byte order
    bool operator==(const TcpEndpoint&) const = default;
};

TcpEndpoint MakeTcpEndpointV4(const uint8_t address[4], uint16_t port);

// One socket as the kernel lists it.
struct TcpSocketEntry {
    TcpEndpoint local;
    TcpEndpoint remote;
    int state = 0;       // the kernel's TCP state number (1 established, 6 time-wait, 10 listen)
    UserId uid = 0;
    uint64_t inode = 0;  // 0 for a socket no process holds (closed, time-wait)
};

// One line of /proc/net/tcp (v6 false) or /proc/net/tcp6 (v6 true); false
// for the heading and for lines of another shape.
bool ParseTcpTableLine(std::string_view line, bool v6, TcpSocketEntry* entry);

// Whether the entry is the peer's socket of a connection seen from our side:
// its source is the peer's endpoint, its destination ours, a process holds it.
bool IsPeerSocket(const TcpSocketEntry& entry, const TcpEndpoint& ours, const TcpEndpoint& peer);

// Whether the entry is a listener that could take a connection to 127.0.0.1 at the port.
bool IsLoopbackListener(const TcpSocketEntry& entry, uint16_t port);

}  // namespace os
