// POSIX sockets behind the client transports and the daemon's listener.
#include "os/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {

// Wraps the system's IPv4 socket calls behind plain int handles and SocketAddressV4 values.
// Addresses stay in network byte order throughout and pass through ToSockaddr on their way to the
// system; only MakeSocketAddressV4, GetPort and GetLocalPort convert a port. A client looks up a
// name, opens a socket, connects and then moves bytes, while a server opens a listener and accepts
// from it. Transfers share RetryInterrupted, so a signal does not surface as a failed call. No
// state is kept here between calls: the caller owns each handle and closes it.
static_assert(AF_INET == kAddressFamilyIPv4);

namespace {

// Copies the port without htons because SocketAddressV4 already holds it in network order;
// converting again would swap its bytes on a little-endian machine.
sockaddr_in ToSockaddr(const SocketAddressV4& address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = address.port;
    std::memcpy(&out.sin_addr, address.address, sizeof(address.address));
    return out;
}

// Runs the whole callable again after EINTR, so it must be repeatable and must report failure as a
// negative result with errno set. Zero counts as a result and ends the loop. The narrowing to int
// loses nothing here, as the callers' sizes start out as non-negative ints.
template <class Call>
int RetryInterrupted(Call call) {
    for (;;) {
        ssize_t n = call();
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
    }
}

// After an interrupted connect the kernel goes on connecting; wait for the outcome.
bool FinishInterruptedConnect(SocketHandle socket) {
    pollfd waitFor{socket, POLLOUT, 0};
    for (;;) {
        int ready = poll(&waitFor, 1, -1);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return false;
    }
    // Writability says only that the attempt is over, not how it ended. SO_ERROR holds the
    // outcome, and copying it to errno makes a late failure look to the caller like one from
    // connect itself.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

// Small frames go out at once: with Nagle's algorithm a write behind an
// unacknowledged one waits for the peer's delayed acknowledgement.
void SendWithoutDelay(int socket) {
    const int on = 1;
    // The result is ignored because the socket works without the option, only with more delay.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace

SocketAddressV4 MakeSocketAddressV4(const uint8_t address[4], uint16_t port) {
    SocketAddressV4 out;
    out.family = kAddressFamilyIPv4;
    // Port 8080 is 0x1F90, so the two bytes stored are 1F 90 on any machine.
    out.port = htons(port);
    std::memcpy(out.address, address, sizeof(out.address));
    return out;
}

uint16_t GetPort(const SocketAddressV4& address) { return ntohs(address.port); }

bool LookUpHostIPv4(const char* name, uint8_t address[4]) {
    if (!name || !*name) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &results) != 0) return false;
    bool found = false;
    // Stops at the first usable result; when there is none, the caller's address is left
    // unwritten.
    for (addrinfo* r = results; r && !found; r = r->ai_next) {
        if (r->ai_family != AF_INET || r->ai_addrlen < sizeof(sockaddr_in)) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
        std::memcpy(address, &in->sin_addr, 4);
        found = true;
    }
    freeaddrinfo(results);
    return found;
}

SocketHandle OpenStreamSocket() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return kInvalidSocket;
    SendWithoutDelay(s);
    return s;
}

bool ConnectSocket(SocketHandle socket, const SocketAddressV4& address) {
    if (socket == kInvalidSocket) return false;
    sockaddr_in target = ToSockaddr(address);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) return true;
    // Connect must not simply be called again after EINTR: the attempt is still under way, and a
    // second call would fail with EALREADY.
    if (errno != EINTR) return false;
    return FinishInterruptedConnect(socket);
}

int ReceiveFromSocket(SocketHandle socket, void* buffer, int size) {
    // A negative size cast to size_t would become a huge length, so it is refused before the cast.
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    return RetryInterrupted([&] { return recv(socket, buffer, static_cast<size_t>(size), 0); });
}

int PeekSocket(SocketHandle socket, void* buffer, int size) {
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    // MSG_PEEK leaves the bytes queued, so the next ReceiveFromSocket returns them again.
    return RetryInterrupted([&] { return recv(socket, buffer, static_cast<size_t>(size), MSG_PEEK); });
}

int SendToSocket(SocketHandle socket, const void* data, int length) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    // May send fewer bytes than asked; the caller has to go on from the count returned.
    return RetryInterrupted([&] { return send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL); });
}

bool GetPendingSocketBytes(SocketHandle socket, int* count) {
    int pending = 0;
    // On failure the caller's count stays as it was.
    if (ioctl(socket, FIONREAD, &pending) != 0) return false;
    *count = pending;
    return true;
}

bool SetReceiveTimeout(SocketHandle socket, int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    // The microseconds must stay below one million, hence the split: 2500 ms becomes 2 s and
    // 500000 us.
    limit.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

void ShutdownSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) shutdown(socket, SHUT_RDWR);
}

// Not retried on EINTR: Linux has released the descriptor either way.
void CloseSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) close(socket);
}

SocketHandle OpenLoopbackListener(uint16_t port, int backlog) {
    SocketHandle s = OpenStreamSocket();
    if (s == kInvalidSocket) return kInvalidSocket;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    sockaddr_in address = ToSockaddr(MakeSocketAddressV4(loopback, port));
    // With port 0 the system chooses at bind, and GetLocalPort then tells which port it was.
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(s, backlog) != 0) {
        close(s);
        return kInvalidSocket;
    }
    return s;
}

uint16_t GetLocalPort(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.sin_family != AF_INET) return 0;
    return ntohs(address.sin_port);
}

SocketHandle AcceptConnection(SocketHandle listener, bool* transient) {
    *transient = false;
    for (;;) {
        int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) {
            // Set on each accepted socket rather than relying on what it inherits from the
            // listener.
            SendWithoutDelay(s);
            return s;
        }
        switch (errno) {
            // A connection that was reset while queued, or a signal: take the next.
            case EINTR:
            case ECONNABORTED:
                continue;
            // These leave the listener usable. When descriptors have run out the connection stays
            // queued, so an immediate new call can fail the same way until some are closed.
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
            case EPERM:
            case EPROTO:
                *transient = true;
                return kInvalidSocket;
            default:  // EINVAL after a shutdown, EBADF after a close
                return kInvalidSocket;
        }
    }
}

// ---- Datagrams ----

SocketHandle OpenDatagramSocket() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) return kInvalidSocket;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    // Binding now, not at the first send, gives the socket its port at once, so GetLocalPort can
    // report it and datagrams can arrive before any is sent.
    if (bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
        close(s);
        return kInvalidSocket;
    }
    return s;
}

// Zero is a valid result, an empty datagram, and not an end of stream. With nothing waiting the
// call returns -1 at once, with errno EAGAIN.
int ReceiveDatagram(SocketHandle socket, void* buffer, int size, SocketAddressV4* from) {
    if (socket == kInvalidSocket || size < 0) return -1;
    sockaddr_in sender{};
    socklen_t length = sizeof(sender);
    int n = RetryInterrupted([&] {
        // The kernel overwrites length with the sender's size, so each attempt starts again from
        // the full capacity.
        length = sizeof(sender);
        return recvfrom(socket, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&sender), &length);
    });
    if (n < 0) return n;
    if (from) {
        *from = SocketAddressV4{};
        // When the sender is not a full IPv4 address, the cleared value stays and its family of 0
        // tells the caller so.
        if (sender.sin_family == AF_INET && length >= sizeof(sockaddr_in)) {
            from->family = kAddressFamilyIPv4;
            from->port = sender.sin_port;
            std::memcpy(from->address, &sender.sin_addr, sizeof(from->address));
        }
    }
    return n;
}

int SendDatagram(SocketHandle socket, const void* data, int length, const SocketAddressV4& to) {
    if (socket == kInvalidSocket || length < 0) return -1;
    sockaddr_in target = ToSockaddr(to);
    // A datagram goes out whole or not at all, so there is no remainder to send as with
    // SendToSocket.
    return RetryInterrupted([&] {
        return sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                      sizeof(target));
    });
}

}  // namespace os
