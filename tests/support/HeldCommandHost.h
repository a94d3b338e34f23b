// Test support: a command host played by the test on a real daemon. Work the
// daemon hands to a host (a validation, a texture conversion) waits in the
// daemon until the test answers it, so a request is caught in the middle of
// its work without timing: the call's arrival is the event the test waits on.
// Frames are written by hand from the protocol's description; every wait is
// bounded, and dropping the host fails a call still held.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "support/Bytes.h"
#include "support/DaemonRecord.h"

class HeldCommandHost {
public:
    // Call ids.
    static constexpr int32_t kValidate = 0;
    static constexpr int32_t kTextureConvert = 1;

    // Registers on a connection of its own with the daemon that owns the
    // database now, as an idle host: the daemon's next call comes here.
    explicit HeldCommandHost(const std::string& databasePath) {
        DaemonRecordView record;
        if (!ReadDaemonRecord(databasePath, &record) || record.port <= 0 || record.port > 0xFFFF) return;
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(record.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        // The client's hello ('QELC', version 330, build 43434, client flag 1,
        // the database path) and the daemon's ('QELD', 330, 43434); then
        // BecomeCommandHost (140) and its empty reply.
        Bytes hello;
        registered_ = Send(Concat({Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00  01 00 00 00"),
                                   Word(int32_t(databasePath.size())), TextBytes(databasePath)})) &&
                      Receive(12, &hello) && hello == Hex("44 4C 45 51  4A 01 00 00  AA A9 00 00") &&
                      Send(Concat({Word(140), Word(1), Word(0)})) && Receive(12, &hello) &&
                      hello == Concat({kReplyTag, Word(1), Word(0)});
    }
    ~HeldCommandHost() { Drop(); }
    HeldCommandHost(const HeldCommandHost&) = delete;
    HeldCommandHost& operator=(const HeldCommandHost&) = delete;

    bool Registered() const { return registered_; }

    // True once the daemon has handed over a call (a note of type 1 whose
    // body opens with the call id), the id in `commandId`; false when none
    // comes within the limit.
    bool AwaitCall(int32_t* commandId, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        Bytes head, body;
        if (!registered_ || !Receive(12, &head, limit)) return false;
        const int32_t length = WordAt(head, 8);
        if (Bytes(head.begin(), head.begin() + 8) != Concat({kNoteTag, Word(1)}) || length < 4 ||
            !Receive(size_t(length), &body))
            return false;
        *commandId = WordAt(body, 0);
        return true;
    }

    // Answers the call held with CommandHostAnswer (141): an empty results
    // log (version 0, no entry), then the call's result as `result` holds it.
    bool Answer(const Bytes& result) {
        const Bytes payload = Concat({Word(0), Word(0), result});
        return registered_ && Send(Concat({Word(141), Word(2), Word(int32_t(payload.size())), payload}));
    }

    // Ends the connection: a call still held fails in the daemon.
    void Drop() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    // 'repl' and 'note' as they stand in a stream.
    const Bytes kReplyTag = Hex("6C 70 65 72");
    const Bytes kNoteTag = Hex("65 74 6F 6E");

    static Bytes Word(int32_t value) {
        const uint32_t v = uint32_t(value);
        return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    static int32_t WordAt(const Bytes& bytes, size_t at) {
        return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                       uint32_t(bytes[at + 3]) << 24);
    }

    bool Send(const Bytes& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) return false;
            uint8_t buffer[4096];
            const ssize_t n = recv(fd_, buffer, std::min(count - out->size(), sizeof buffer), 0);
            if (n <= 0) return false;
            out->insert(out->end(), buffer, buffer + n);
        }
        return true;
    }

    int fd_ = -1;
    bool registered_ = false;
};
