// Test support: a peer of the daemon that speaks raw bytes over loopback,
// with every wait bounded, and the byte pieces of the protocol written by
// hand from the format description rather than by the shared encoder.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "support/Bytes.h"
#include "support/Loopback.h"

// A little-endian int32, as every word of the protocol.
inline Bytes Le32(int32_t value) {
    const uint32_t v = uint32_t(value);
    return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The client's hello: 'QELC', version 330, build 43434, client flag 1, the path.
inline Bytes ClientHello(const std::string& path) {
    return Concat({Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00  01 00 00 00"), Le32(int32_t(path.size())),
                   TextBytes(path)});
}

// 'QELD', 330, 43434.
inline Bytes DaemonHello() { return Hex("44 4C 45 51  4A 01 00 00  AA A9 00 00"); }

inline Bytes RequestFrame(int32_t code, int32_t id, const Bytes& payload = {}) {
    return Concat({Le32(code), Le32(id), Le32(int32_t(payload.size())), payload});
}

// 'repl' and 'note' as they stand in a stream.
inline const Bytes kReplyTag = Hex("6C 70 65 72");
inline const Bytes kNoteTag = Hex("65 74 6F 6E");

inline Bytes ReplyFrame(int32_t id, const Bytes& body = {}) {
    return Concat({kReplyTag, Le32(id), Le32(int32_t(body.size())), body});
}

inline Bytes NoteFrame(int32_t type, const Bytes& body) {
    return Concat({kNoteTag, Le32(type), Le32(int32_t(body.size())), body});
}

class RawPeer {
public:
    explicit RawPeer(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = LoopbackAddress(port);
        connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return connected_; }

    bool Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // Exactly `count` bytes; false when the stream ends or the limit passes first.
    bool Receive(size_t count, Bytes* out, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        out->clear();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out->size() < count) {
            if (!WaitReadable(deadline)) return false;
            uint8_t buffer[65536];
            const size_t want = std::min(count - out->size(), sizeof buffer);
            ssize_t n = recv(fd_, buffer, want, 0);
            if (n <= 0) return false;
            out->insert(out->end(), buffer, buffer + n);
        }
        return true;
    }

    Bytes Receive(size_t count) {
        Bytes out;
        Receive(count, &out);
        return out;
    }

    // True when the daemon ends the stream (or resets it) with no further
    // byte; false when a byte comes or the limit passes.
    bool EndsWithoutData(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        if (!WaitReadable(deadline)) return false;
        uint8_t byte;
        return recv(fd_, &byte, 1, 0) <= 0;
    }

    // One reply or note frame: tag, id or type, body.
    struct Frame {
        Bytes tag;
        int32_t word = 0;
        Bytes body;
    };

    // `limit` bounds the wait for the frame to begin; its body follows at once.
    bool ReadFrame(Frame* frame, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        Bytes head;
        if (!Receive(12, &head, limit)) return false;
        frame->tag.assign(head.begin(), head.begin() + 4);
        frame->word = Word(head, 4);
        const int32_t length = Word(head, 8);
        if (length < 0) return false;
        return Receive(size_t(length), &frame->body);
    }

    bool Handshake(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        Bytes answer;
        return Send(ClientHello(path)) && Receive(12, &answer, limit) && answer == DaemonHello();
    }

    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // Ends the connection both ways; safe while another thread uses the peer.
    void ShutDown() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }

    // What waits to be read, without taking it or waiting.
    enum class Waiting { Nothing, Bytes, End };
    Waiting Peek() {
        uint8_t byte;
        const ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return Waiting::Bytes;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Waiting::Nothing : Waiting::End;
    }

    // How many of the peers the daemon has closed by now.
    template <class Peers>
    static size_t CountEnded(const Peers& peers) {
        size_t ended = 0;
        for (const auto& peer : peers) ended += peer->Peek() == Waiting::End;
        return ended;
    }

    static int32_t Word(const Bytes& bytes, size_t at) {
        return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                       uint32_t(bytes[at + 3]) << 24);
    }

private:
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, int(left.count())) == 1;
    }

    int fd_ = -1;
    bool connected_ = false;
};
