// Sends arbitrary bytes to a daemon connection as a peer would, over a
// socket pair, and reads everything it answers: the handshake is taken
// apart in steps and request frames are read off the socket in pieces, so
// this is the daemon's own reading, not only the frame layouts. Whatever it
// writes must be its hello followed by whole reply and note frames, and it
// must end once the peer's bytes end. With the first byte's second bit set
// the peer does not end its stream: a connection left inside its hello or a
// request body must then be ended by the daemon within its (short) limits.
// Request bodies share a small budget, so that they wait for room, find
// none in time or could never fit; every reservation must be given back.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/QelProtocol.h"
#include "qeldaemon/Connection.h"
#include "ryn/PString.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kDatabasePath = "/fuzz/UserData/assets.tdx";
constexpr uint64_t kBudgetBytes = 16 * 1024;
constexpr uint32_t kSmallBytes = 1024;
// Longest the daemon may take to end a connection left hanging.
constexpr auto kEndLimit = 5s;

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
        s->budget = new FrameBudget(kBudgetBytes, kSmallBytes);
        s->limits.handshake = 20ms;
        s->limits.stall = 20ms;
        s->limits.budgetWait = 20ms;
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

// Whether the daemon may go on waiting for more once the bytes stop: only
// after our whole hello, at a request frame's start or inside its head (an
// idle client). Anywhere else it must end the connection by itself: a hello
// not whole by its deadline, a body that stalls, a refusal, the closing word.
bool DaemonMayWait(const std::vector<uint8_t>& bytes) {
    const std::string path = kDatabasePath;
    if (bytes.size() < 20 + path.size()) return false;
    if (WordAt(bytes, 0) != kQelClientTag || WordAt(bytes, 16) != int32_t(path.size())) return false;
    if (!std::equal(path.begin(), path.end(), bytes.begin() + 20)) return false;
    size_t at = 20 + path.size();
    while (bytes.size() - at >= 4) {
        if (WordAt(bytes, at) == kQelClosingWord) return false;
        if (bytes.size() - at < 12) return true;
        const int32_t length = WordAt(bytes, at + 8);
        if (length < 0 || uint64_t(length) > kBudgetBytes) return false;
        if (bytes.size() - at - 12 < size_t(length)) return false;
        at += 12 + size_t(length);
    }
    return true;
}

std::vector<uint8_t> Converse(const std::vector<uint8_t>& input, bool keepOpen) {
    int pair[2];
    Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    DaemonConnection connection(Services(), pair[0]);
    Require(connection.Start());
    const bool daemonEnds = keepOpen && !DaemonMayWait(input);
    std::vector<uint8_t> output;
    bool ended = false;
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
        uint8_t buffer[4096];
        for (;;) {
            if (daemonEnds) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd ready{pair[1], POLLIN, 0};
                if (left.count() <= 0 || poll(&ready, 1, int(left.count())) != 1) return;
            }
            ssize_t n = recv(pair[1], buffer, sizeof buffer, 0);
            if (n <= 0) break;
            output.insert(output.end(), buffer, buffer + n);
        }
        ended = true;
    });
    size_t sent = 0;
    while (sent < input.size()) {
        ssize_t n = send(pair[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the daemon closed first
        sent += size_t(n);
    }
    if (!daemonEnds) shutdown(pair[1], SHUT_WR);
    reader.join();  // the daemon ends the stream once it has read ours, or by itself
    Require(ended);
    connection.Join();
    Require(Services().budget->ReservedBytes() == 0);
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
    const bool keepOpen = size > 0 && (data[0] & 2);
    CheckAnswer(Converse(PeerBytes(data, size), keepOpen));
    static uint32_t runs = 0;
    if (++runs % 1024 == 0) Ryn::PString::cache.CollectGarbage();
    return 0;
}
