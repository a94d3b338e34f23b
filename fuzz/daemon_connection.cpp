// Sends arbitrary bytes to a daemon connection as a peer would, over a
// socket pair, and reads everything it answers: the handshake is taken
// apart in steps and request frames are read off the socket in pieces, so
// this is the daemon's own reading, not only the frame layouts. Whatever it
// writes must be its hello followed by whole reply and note frames, and it
// must end once the peer's bytes end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "qeldaemon/Connection.h"
#include "ryn/PString.h"

namespace {

constexpr const char* kDatabasePath = "/fuzz/UserData/assets.tdx";

void Require(bool condition) {
    if (!condition) std::abort();
}

int32_t WordAt(const std::vector<uint8_t>& bytes, size_t at) {
    return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                   uint32_t(bytes[at + 3]) << 24);
}

const ConnectionServices& Services() {
    static RequestTable* table = [] {
        auto* t = new RequestTable;
        RegisterSystemRequests(*t);
        return t;
    }();
    static ConnectionServices* services = [] {
        auto* s = new ConnectionServices;
        s->databasePath = kDatabasePath;
        s->table = table;
        s->requestStop = [] {};
        return s;
    }();
    return *services;
}

// With the first byte odd the rest follows a valid hello, so that most
// inputs reach the request reader.
std::vector<uint8_t> PeerBytes(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes;
    if (size == 0 || !(data[0] & 1)) return std::vector<uint8_t>(data, data + size);
    const std::string path = kDatabasePath;
    const uint8_t head[] = {0x43, 0x4C, 0x45, 0x51, 0x4A, 0x01, 0x00, 0x00, 0xAA, 0xA9,
                            0x00, 0x00, 0x01, 0x00, 0x00, 0x00, uint8_t(path.size()), 0, 0, 0};
    bytes.assign(head, head + sizeof head);
    bytes.insert(bytes.end(), path.begin(), path.end());
    bytes.insert(bytes.end(), data + 1, data + size);
    return bytes;
}

std::vector<uint8_t> Converse(const std::vector<uint8_t>& input) {
    int pair[2];
    Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    DaemonConnection connection(Services(), pair[0]);
    Require(connection.Start());
    std::vector<uint8_t> output;
    std::thread reader([&] {
        uint8_t buffer[4096];
        for (;;) {
            ssize_t n = recv(pair[1], buffer, sizeof buffer, 0);
            if (n <= 0) return;
            output.insert(output.end(), buffer, buffer + n);
        }
    });
    size_t sent = 0;
    while (sent < input.size()) {
        ssize_t n = send(pair[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the daemon closed first
        sent += size_t(n);
    }
    shutdown(pair[1], SHUT_WR);
    reader.join();  // the daemon ends the stream once it has read ours
    connection.Join();
    close(pair[1]);
    return output;
}

void CheckAnswer(const std::vector<uint8_t>& output) {
    if (output.empty()) return;
    const std::vector<uint8_t> hello = {0x44, 0x4C, 0x45, 0x51, 0x4A, 0x01, 0x00, 0x00, 0xAA, 0xA9, 0x00, 0x00};
    Require(output.size() >= hello.size() && std::equal(hello.begin(), hello.end(), output.begin()));
    size_t at = hello.size();
    while (at < output.size()) {
        Require(output.size() - at >= 12);
        const int32_t tag = WordAt(output, at);
        Require(tag == 0x7265706C || tag == 0x6E6F7465);
        const int32_t length = WordAt(output, at + 8);
        Require(length >= 0 && size_t(length) <= output.size() - at - 12);
        at += 12 + size_t(length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A thread per request: keep the request count of one input modest.
    if (size > (64u << 10)) return 0;
    CheckAnswer(Converse(PeerBytes(data, size)));
    static uint32_t runs = 0;
    if (++runs % 1024 == 0) Ryn::PString::cache.CollectGarbage();
    return 0;
}
