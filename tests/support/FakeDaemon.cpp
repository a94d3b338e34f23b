/*
 * Plays the server end of the client's protocol, so that a test fixes which bytes the client gets
 * and when. The constructor prepares install paths, listening port and owner child, then publishes
 * them; Run starts a script on a second thread, which takes a connection with Accept or
 * AcceptHandshake and trades frames through ReadRequest, Answer and Write. Both threads reach the
 * connection and the done flag through atomics, and Finish joins the script before the destructor
 * tears anything down.
 */
#include "support/FakeDaemon.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "assetdb/QelIPC.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "os/SharedRecord.h"
#include "support/Children.h"
#include "support/Loopback.h"

namespace {

constexpr int kWaitMs = 10000;

// Waits for the descriptor to become readable; false after the bound.
bool WaitReadable(int fd, int ms) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, ms) == 1;
}

}  // namespace

// The unsigned copy makes the shifts plain bit moves for negative values too: 330 (0x14A) gives 4A
// 01 00 00, and -1 gives FF FF FF FF.
Bytes LE32(int32_t value) {
    const uint32_t v = uint32_t(value);
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes ReplyFrame(int32_t transactionId, const Bytes& body) {
    return Concat({Hex("6C 70 65 72"), LE32(transactionId), LE32(int32_t(body.size())), body});
}

Bytes NoteFrame(int32_t type, const Bytes& body) {
    return Concat({Hex("65 74 6F 6E"), LE32(type), LE32(int32_t(body.size())), body});
}

namespace {

// Tests never start a real daemon process.
int32_t LaunchNothing() { return 0; }

}  // namespace

OptionFlags StartupOptions(bool clientFlag) {
    OptionFlags options;
    options.flags[2] = 0;
    options.flags[3] = 0;
    options.flags[4] = clientFlag ? 1 : 0;
    return options;
}

OptionFlags FakeDaemonOptions() {
    OptionFlags options = StartupOptions();
    options.launcher = &LaunchNothing;
    return options;
}

// The done flag is shared by pointer and the call is moved into the thread, because after a
// timeout the detached thread runs on when this frame is gone. Whatever the call refers to must
// therefore outlive it.
bool RunWithin(std::function<void()> call, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread runner([call = std::move(call), done] {
        call();
        done->store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done->load()) {
        runner.detach();
        return false;
    }
    runner.join();
    return true;
}

FakeDaemon::FakeDaemon() {
    char pattern[] = "/tmp/fakedaemon-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    root_ = std::filesystem::canonical(pattern).string();
    std::filesystem::create_directories(root_ + "/bin");
    // What start-up has done before the client connects.
    InitNetwork();
    InitInstallPaths(root_);
    databasePath_ = GetAssetDatabasePath();
    port_ = std::make_unique<LoopbackPort>(true);
    // The child does nothing but sleep, so the record has a living owner for at most 120 s.
    ownerPid_ = StartChild([] {
        sleep(120);
        return 0;
    });
    Publish();
}

// The script is joined first, since it may still be using the connection that Close takes away.
FakeDaemon::~FakeDaemon() {
    Finish();
    Close();
    if (ownerPid_ > 0) {
        kill(ownerPid_, SIGKILL);
        WaitChild(ownerPid_);
    }
    DatabaseIPCNames names;
    if (IPCMakeNames(databasePath_, &names)) {
        shm_unlink(os::SharedObjectName(names.mutexName).c_str());
        shm_unlink(os::SharedObjectName(names.sharedMemoryName).c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    ShutdownNetwork();
}

uint16_t FakeDaemon::Port() const { return port_->Port(); }

// Needs the port and the child to exist already, so the constructor calls it last. Both fields
// change under one lock, which keeps a reader who also takes it from seeing half an update.
void FakeDaemon::Publish() {
    if (!IPCOpen(databasePath_)) abort();
    IPCLock();
    IPCSetField(IPCField::ownerProcessId, ownerPid_);
    IPCSetField(IPCField::daemonPort, Port());
    IPCUnlock();
    IPCClose();
}

void FakeDaemon::Withdraw() {
    if (!IPCOpen(databasePath_)) abort();
    IPCLock();
    IPCSetField(IPCField::ownerProcessId, -1);
    IPCSetField(IPCField::daemonPort, 0);
    IPCUnlock();
    IPCClose();
}

// An earlier script is finished first, so one runs at a time. The flag is cleared before the
// thread starts; cleared later, it could wipe out the mark of a script that had already ended.
void FakeDaemon::Run(std::function<void(FakeDaemon&)> script) {
    Finish();
    scriptDone_.store(false);
    script_ = std::thread([this, script = std::move(script)] {
        script(*this);
        scriptDone_.store(true);
    });
}

// A script that overruns is still joined, but the result stays false even if it then ends.
bool FakeDaemon::Finish() {
    if (!script_.joinable()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!scriptDone_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool ended = scriptDone_.load();
    // A script stuck on the client ends at its next bounded read.
    if (!ended) {
        int fd = connection_.load();
        // shutdown wakes a read waiting on the socket but keeps the descriptor open, so its number
        // cannot be reused while the script still holds it.
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    script_.join();
    return ended;
}

bool FakeDaemon::Accept() {
    Close();
    int fd = port_->Accept();
    if (fd < 0) return false;
    // As the daemon's: a frame written behind one not yet acknowledged
    // goes out at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    connection_.store(fd);
    accepted_.fetch_add(1);
    return true;
}

// Collects pieces until n bytes are there, as TCP may split a frame anywhere. The wait limit
// applies to each piece, and the result is cut to what came, so callers check its size.
Bytes FakeDaemon::Read(size_t n) {
    Bytes bytes(n);
    size_t got = 0;
    int fd = connection_.load();
    while (fd >= 0 && got < n) {
        if (!WaitReadable(fd, kWaitMs)) break;
        ssize_t r = recv(fd, bytes.data() + got, n - got, 0);
        if (r <= 0) break;
        got += size_t(r);
    }
    bytes.resize(got);
    return bytes;
}

bool FakeDaemon::Write(const Bytes& bytes) {
    int fd = connection_.load();
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        ssize_t r = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (r <= 0) return false;
        sent += size_t(r);
    }
    return fd >= 0;
}

// recv gives 0 for an orderly close with nothing left to read; a stray byte gives 1 and a reset
// -1, and both count as false.
bool FakeDaemon::ClientClosed() {
    int fd = connection_.load();
    if (fd < 0 || !WaitReadable(fd, kWaitMs)) return false;
    uint8_t byte = 0;
    return recv(fd, &byte, 1, 0) == 0;
}

void FakeDaemon::Close() {
    int fd = connection_.exchange(-1);
    if (fd >= 0) close(fd);
}

Bytes FakeDaemon::ClientHello(int32_t clientFlag) const {
    return Concat({Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00"), LE32(clientFlag),
                   LE32(int32_t(databasePath_.size())), TextBytes(databasePath_)});
}

bool FakeDaemon::AcceptHandshake(int32_t clientFlag, int32_t first, int32_t second) {
    if (!Accept()) return false;
    const Bytes expected = ClientHello(clientFlag);
    if (Read(expected.size()) != expected) return false;
    return Write(Concat({Hex("44 4C 45 51"), LE32(first), LE32(second)}));
}

bool FakeDaemon::ReadRequest(Request& request) {
    Bytes header = Read(12);
    if (header.size() != 12) return false;
    auto word = [&](size_t at) {
        return int32_t(uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
                       uint32_t(header[at + 3]) << 24);
    };
    request.code = word(0);
    request.transactionId = word(4);
    const int32_t length = word(8);
    // Checked before the payload is read, because Read allocates the full length up front. The
    // largest length let through is 16777216 bytes.
    if (length < 0 || length > (1 << 24)) return false;
    request.payload = Read(size_t(length));
    if (request.payload.size() != size_t(length)) return false;
    request.raw = Concat({header, request.payload});
    return true;
}

// The reply carries the request's own transaction id. `out` is filled before the write, so it
// holds the request even when the reply fails.
bool FakeDaemon::Answer(const Bytes& body, Request* out) {
    Request request;
    if (!ReadRequest(request)) return false;
    if (out) *out = request;
    return Write(ReplyFrame(request.transactionId, body));
}
