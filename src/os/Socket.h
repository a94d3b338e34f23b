// IPv4 sockets: byte-stream client connections, host-name lookup, listening
// on the loopback address, and non-blocking datagram sockets. Every send uses
// MSG_NOSIGNAL (a vanished peer must never end the process by SIGPIPE), and
// calls interrupted by a signal are retried. Stream sockets, opened and
// accepted, send without Nagle's delay (TCP_NODELAY): the protocols on them
// are request and reply, where a held-back small write costs a round trip.
#pragma once
#include <cstdint>

namespace os {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// An IPv4 socket address as the resolver hands it to connect: 16 bytes,
// family 2, the port in network byte order, the address, eight zero bytes.
struct SocketAddressV4 {
    uint16_t family = 0;
    uint16_t port = 0;  // network byte order
    uint8_t address[4] = {};
    uint8_t zero[8] = {};
};
static_assert(sizeof(SocketAddressV4) == 16);

constexpr uint16_t kAddressFamilyIPv4 = 2;

// The port is given in host byte order.
SocketAddressV4 MakeSocketAddressV4(const uint8_t address[4], uint16_t port);
uint16_t GetPort(const SocketAddressV4& address);

// First IPv4 address of the name (a dotted address is taken as it is);
// false when the name has none. May block for as long as the lookup takes.
bool LookUpHostIPv4(const char* name, uint8_t address[4]);

// A blocking TCP socket without Nagle's delay, not inherited by started
// programs; kInvalidSocket on failure.
SocketHandle OpenStreamSocket();
bool ConnectSocket(SocketHandle socket, const SocketAddressV4& address);

// Bytes moved, 0 at the end of the stream (receive), negative on failure.
int ReceiveFromSocket(SocketHandle socket, void* buffer, int size);
int PeekSocket(SocketHandle socket, void* buffer, int size);
int SendToSocket(SocketHandle socket, const void* data, int length);

// Bytes that can be received without waiting; false when the socket cannot tell.
bool GetPendingSocketBytes(SocketHandle socket, int* count);

// Ends both directions: the peer sees the end of the stream and a receive
// blocked on another thread returns. The handle stays valid until closed.
void ShutdownSocket(SocketHandle socket);

// A receive that waits longer than this fails (0: no limit).
bool SetReceiveTimeout(SocketHandle socket, int milliseconds);
void CloseSocket(SocketHandle socket);

// ---- Listening ----

// A TCP socket bound to 127.0.0.1 at the port (0: a free one the system
// picks) and listening; not inherited by started programs. kInvalidSocket on failure.
SocketHandle OpenLoopbackListener(uint16_t port, int backlog);
// The local port a socket is bound to, in host byte order; 0 on failure.
uint16_t GetLocalPort(SocketHandle socket);
// The next connection, blocking, without Nagle's delay; not inherited by started programs. On
// failure kInvalidSocket, with `transient` telling whether a later call may
// succeed (out of descriptors, say) or the listener is done (shut down or closed).
SocketHandle AcceptConnection(SocketHandle listener, bool* transient);

// ---- Datagrams ----

// A non-blocking UDP socket bound to any local address at a port the system
// picks, not inherited by started programs; kInvalidSocket on failure.
SocketHandle OpenDatagramSocket();
// One datagram of at most `size` bytes (a longer one is cut); `from` gets the
// sender. The bytes received, negative when none waits or on failure.
int ReceiveDatagram(SocketHandle socket, void* buffer, int size, SocketAddressV4* from);
// One datagram to the address; the bytes sent, negative on failure.
int SendDatagram(SocketHandle socket, const void* data, int length, const SocketAddressV4& to);

}  // namespace os
