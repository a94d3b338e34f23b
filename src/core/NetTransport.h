// Byte-stream transports the asset-database client talks through: TCP over a
// socket, and TLS over an OpenSSL session (the program never makes one).
// The client reads GetSocket() and moves bytes on it with os::ReceiveFromSocket
// and os::SendToSocket itself, recording failures with SetErrorIfNone.
#pragma once
#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "os/Socket.h"

enum NetError : int32_t {
    kNetErrorNone = 0,
    kNetErrorNotConnected = 2,
    kNetErrorClosed = 5,
    kNetErrorIO = 7,
};

class NetTransport {
public:
    NetTransport() = default;
    NetTransport(const NetTransport&) = delete;
    NetTransport& operator=(const NetTransport&) = delete;

    virtual int Receive(void* buffer, int size) = 0;
    virtual int Peek(void* buffer, int size) = 0;
    virtual int Send(const void* data, int length) = 0;
    virtual void Close() = 0;
    // A new transport to the same peer at another port, or null.
    virtual std::unique_ptr<NetTransport> CloneToPort(uint16_t port) = 0;
    virtual ~NetTransport();
    virtual bool HasPendingData() { return true; }

    int32_t GetError() const { return error_.load(std::memory_order_acquire); }
    void SetError(int32_t error) { error_.store(error, std::memory_order_release); }
    // An error, once recorded, stays the one reported.
    void SetErrorIfNone(int32_t error);
    // kInvalidSocket when not connected or closed.
    os::SocketHandle GetSocket() const { return socket_.load(std::memory_order_acquire); }

protected:
    void AdoptSocket(os::SocketHandle socket);
    // Error 5 and no socket. The descriptor is only shut down here and closed
    // with the transport, so a thread still using the number it read can
    // never reach a file that reused it, and a receive blocked on it returns.
    void CloseSocket();

private:
    std::atomic<int32_t> error_{kNetErrorNone};
    std::atomic<os::SocketHandle> socket_{os::kInvalidSocket};
    os::SocketHandle ownedSocket_ = os::kInvalidSocket;
};

class TCPTransport : public NetTransport {
public:
    static constexpr size_t kMaxHostLength = 511;

    // Connects at once. Not connected (socket -1, error 2) when the name does
    // not resolve, is longer than kMaxHostLength, or the connect fails.
    TCPTransport(const char* host, uint16_t port);

    int Receive(void* buffer, int size) override;
    int Peek(void* buffer, int size) override;
    int Send(const void* data, int length) override;
    void Close() override;
    std::unique_ptr<NetTransport> CloneToPort(uint16_t port) override;
    ~TCPTransport() override = default;
    bool HasPendingData() override;

    const char* GetHost() const { return host_; }
    uint16_t GetPort() const { return port_; }

private:
    bool Connect();

    char host_[kMaxHostLength + 1] = {};
    uint16_t port_ = 0;
};

class SSLTransport : public NetTransport {
public:
    // Takes ownership of the session and the socket under it; either may be absent.
    explicit SSLTransport(SSL* session = nullptr, os::SocketHandle socket = os::kInvalidSocket);

    int Receive(void* buffer, int size) override;
    int Peek(void* buffer, int size) override;
    int Send(const void* data, int length) override;
    void Close() override;
    std::unique_ptr<NetTransport> CloneToPort(uint16_t port) override { return nullptr; }
    ~SSLTransport() override;
    bool HasPendingData() override { return true; }

private:
    SSL* session_ = nullptr;
};
