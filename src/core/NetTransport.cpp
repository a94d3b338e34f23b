// The TCP and TLS transports.
#include "core/NetTransport.h"

#include <openssl/ssl.h>

#include <cstring>

#include "core/HostResolver.h"

// Closes the handle from ownedSocket_, since Close has by then emptied socket_ but left this copy
// alone.
NetTransport::~NetTransport() { os::CloseSocket(ownedSocket_); }

// The exchange writes only while the stored value is still none. After Close has recorded 5, a
// failing receive that brings 7 changes nothing.
void NetTransport::SetErrorIfNone(int32_t error) {
    int32_t none = kNetErrorNone;
    error_.compare_exchange_strong(none, error, std::memory_order_acq_rel);
}

// Meant for one call per transport: a second would overwrite ownedSocket_ and leave the earlier
// handle unclosed.
void NetTransport::AdoptSocket(os::SocketHandle socket) {
    ownedSocket_ = socket;
    socket_.store(socket, std::memory_order_release);
}

void NetTransport::CloseSocket() {
    // Recorded before the shutdown, so a receive that the shutdown wakes finds 5 already in place.
    SetError(kNetErrorClosed);
    // The exchange hands the handle to one caller only; a repeated Close gets kInvalidSocket.
    os::ShutdownSocket(socket_.exchange(os::kInvalidSocket, std::memory_order_acq_rel));
}

TCPTransport::TCPTransport(const char* host, uint16_t port) : port_(port) {
    if (!host) host = "";
    size_t length = std::strlen(host);
    // host_ starts zeroed and has one byte more than the longest copy, so it stays terminated.
    std::memcpy(host_, host, length < kMaxHostLength ? length : kMaxHostLength);
    // The length is tested first, so a name that was cut is never resolved.
    if (length > kMaxHostLength || !Connect()) SetError(kNetErrorNotConnected);
}

bool TCPTransport::Connect() {
    os::SocketAddressV4 address;
    if (!ResolveHostWithTimeout(host_, port_, &address)) return false;
    os::SocketHandle socket = os::OpenStreamSocket();
    if (socket == os::kInvalidSocket) return false;
    if (!os::ConnectSocket(socket, address)) {
        // Not adopted yet, so the destructor would not close it.
        os::CloseSocket(socket);
        return false;
    }
    AdoptSocket(socket);
    return true;
}

int TCPTransport::Receive(void* buffer, int size) {
    int received = os::ReceiveFromSocket(GetSocket(), buffer, size);
    if (received < 0) SetErrorIfNone(kNetErrorIO);
    return received;
}

int TCPTransport::Peek(void* buffer, int size) { return os::PeekSocket(GetSocket(), buffer, size); }

int TCPTransport::Send(const void* data, int length) { return os::SendToSocket(GetSocket(), data, length); }

void TCPTransport::Close() { CloseSocket(); }

std::unique_ptr<NetTransport> TCPTransport::CloneToPort(uint16_t port) {
    // The constructor connects, so a failed connect comes back as an object with error 2, not as
    // null.
    return std::make_unique<TCPTransport>(host_, port);
}

bool TCPTransport::HasPendingData() {
    int pending = 0;
    return os::GetPendingSocketBytes(GetSocket(), &pending) && pending > 0;
}

SSLTransport::SSLTransport(SSL* session, os::SocketHandle socket) : session_(session) {
    if (socket != os::kInvalidSocket) AdoptSocket(socket);
}

int SSLTransport::Receive(void* buffer, int size) { return session_ ? SSL_read(session_, buffer, size) : -1; }

int SSLTransport::Peek(void* buffer, int size) { return session_ ? SSL_peek(session_, buffer, size) : -1; }

int SSLTransport::Send(const void* data, int length) { return session_ ? SSL_write(session_, data, length) : -1; }

void SSLTransport::Close() { CloseSocket(); }

SSLTransport::~SSLTransport() {
    // Runs before the base destructor closes the socket, so SSL_shutdown still has an open
    // descriptor to write to.
    if (!session_) return;
    SSL_shutdown(session_);
    SSL_free(session_);
}
