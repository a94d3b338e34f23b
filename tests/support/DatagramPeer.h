// A raw datagram socket for tests: sends hand-written bytes to a port on
// 127.0.0.1 and takes what arrives, without any transport of its own.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "os/Socket.h"

class DatagramPeer {
public:
    DatagramPeer() : socket_(os::OpenDatagramSocket()) {}
    ~DatagramPeer() {
        if (socket_ != os::kInvalidSocket) os::CloseSocket(socket_);
    }
    DatagramPeer(const DatagramPeer&) = delete;
    DatagramPeer& operator=(const DatagramPeer&) = delete;

    bool IsOpen() const { return socket_ != os::kInvalidSocket; }
    uint16_t Port() const { return os::GetLocalPort(socket_); }

    static os::SocketAddressV4 Loopback(uint16_t port) {
        const uint8_t loopback[4] = {127, 0, 0, 1};
        return os::MakeSocketAddressV4(loopback, port);
    }

    bool SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
        return os::SendDatagram(socket_, bytes.data(), int(bytes.size()), Loopback(port)) == int(bytes.size());
    }
    // The next datagram already waiting; none when nothing waits. Loopback
    // datagrams are queued at the receiver by the time sendto returns.
    std::optional<std::vector<uint8_t>> Receive(uint16_t* fromPort = nullptr) {
        std::vector<uint8_t> buffer(100000);
        os::SocketAddressV4 from;
        int n = os::ReceiveDatagram(socket_, buffer.data(), int(buffer.size()), &from);
        if (n < 0) return std::nullopt;
        if (fromPort) *fromPort = os::GetPort(from);
        buffer.resize(size_t(n));
        return buffer;
    }
    // Every datagram waiting, in arrival order.
    std::vector<std::vector<uint8_t>> ReceiveAll() {
        std::vector<std::vector<uint8_t>> all;
        while (auto datagram = Receive()) all.push_back(std::move(*datagram));
        return all;
    }

private:
    os::SocketHandle socket_;
};
