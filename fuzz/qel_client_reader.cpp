// Feeds arbitrary bytes to the asset-database client as the daemon side of
// its connection: after a proper handshake the client's reader thread takes
// them as reply and notification frames until they run out or it refuses
// one. It must end (never hang), allocate in proportion to what arrives, and
// the queued notifications must run on the main thread without harm: task
// logs into registered logs, prompts answered (the client is not enabled,
// so their answers fail at once), command-host calls read by a handler.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "assetdb/QelClient.h"
#include "assetdb/QelIPC.h"
#include "assetdb/QelProtocol.h"
#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "results/ResultsLog.h"
#include "os/SharedRecord.h"
#include "ryn/PString.h"
#include "soup/Stream.h"

namespace {

constexpr int kLogs = 4;

struct Daemon {
    std::string root;
    std::string databasePath;
    int listener = -1;
    uint16_t port = 0;
    ResultsLog logs[kLogs];
};

// At exit: the record and the temporary tree go.
void RemoveDaemon(const Daemon& d) {
    DatabaseIPCNames names;
    if (IPCMakeNames(d.databasePath, &names)) {
        shm_unlink(os::SharedObjectName(names.mutexName).c_str());
        shm_unlink(os::SharedObjectName(names.sharedMemoryName).c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(d.root, ignored);
}

// A command host's reading of a call.
void ReadCall(TStream& call, TStream& answer) {
    QelHostCall read;
    ReadHostCall(call, read);
    answer.WriteInt32(read.commandId);
}

Daemon& TheDaemon() {
    static Daemon* daemon = [] {
        auto* d = new Daemon;
        char pattern[] = "/tmp/fuzz-qelclient-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        d->root = pattern;
        InitNetwork();
        InitInstallPaths(d->root);
        d->databasePath = GetAssetDatabasePath();

        d->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(d->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(d->listener, 8) != 0 ||
            getsockname(d->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        d->port = ntohs(address.sin_port);

        // The record's owner must be a live process other than this one; it
        // dies with the fuzzer.
        const pid_t owner = fork();
        if (owner == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) pause();
        }
        if (owner < 0 || !IPCOpen(d->databasePath)) std::abort();
        IPCLock();
        IPCSetField(IPCField::ownerProcessId, owner);
        IPCSetField(IPCField::daemonPort, d->port);
        IPCUnlock();
        IPCClose();

        SetMainThread();
        for (int i = 0; i < kLogs; ++i) RegisterResultsLog(uint32_t(i + 1), &d->logs[i]);
        SetCommandHostHandler(&ReadCall);
        // A connect that finds no daemon answering gives up well within
        // the fuzzer's time limit per run.
        QelClient::SetHandshakeTimeout(1000);
        static Daemon* made = d;
        std::atexit([] { RemoveDaemon(*made); });
        return d;
    }();
    return *daemon;
}

bool ReadExactly(int fd, size_t count) {
    uint8_t byte[512];
    while (count > 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1) return false;
        ssize_t got = recv(fd, byte, std::min(count, sizeof byte), 0);
        if (got <= 0) return false;
        count -= size_t(got);
    }
    return true;
}

// Bytes sent but not yet taken by the peer.
int UnsentBytes(int fd) {
    int unsent = 0;
    return ioctl(fd, SIOCOUTQ, &unsent) == 0 ? unsent : 0;
}

void SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return;  // the client closed: it refused a frame
        data += sent;
        size -= size_t(sent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Daemon& d = TheDaemon();

    bool connected = false;
    std::thread connector([&] { connected = QelClient::Connect(); });
    pollfd ready{d.listener, POLLIN, 0};
    if (poll(&ready, 1, 2000) != 1) {
        // Seldom, after thousands of runs in one process, a loopback
        // connection arrives late and its handshake times out: that is not
        // the bytes' doing, so the run is left out.
        connector.join();
        if (connected) std::abort();
        return 0;
    }
    const int fd = accept4(d.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) std::abort();
    if (!ReadExactly(fd, 20 + d.databasePath.size())) {
        // On a loaded machine the client's handshake may time out before
        // its hello is read here, and the client resets the connection: not
        // the bytes' doing either, unless the client connected.
        close(fd);
        connector.join();
        if (connected) std::abort();
        return 0;
    }
    const uint8_t hello[12] = {0x44, 0x4C, 0x45, 0x51, 0x4A, 0x01, 0, 0, 0xAA, 0xA9, 0, 0};
    SendAll(fd, hello, sizeof hello);
    connector.join();
    if (!connected) {
        // A connection that arrived too late for its handshake: as above.
        close(fd);
        return 0;
    }

    SendAll(fd, data, size);
    // Every run is a new connection: ones closed in order would wait out
    // TIME_WAIT and use up the loopback ports within a minute. So once the
    // client's side holds every byte, the connection is reset instead; the
    // client still reads what it holds before it sees the reset.
    for (int waited = 0; waited < 5000 && UnsentBytes(fd) > 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    // The reader ends at the end of the bytes or at the first frame it refuses.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (QelClient::IsConnected()) {
        if (std::chrono::steady_clock::now() > deadline) std::abort();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    QelClient::Disconnect(true);

    while (CallbackQueue::Dispatch(0) > 0) {
    }
    CallbackQueue::Dispatch(0);
    // The prompts' answers end with the run: a thread still answering would
    // hold its buffers across the leak check and into the next run.
    QelClient::JoinPromptThreads();
    for (ResultsLog& log : d.logs) {
        log.Lock();
        log.GetEntries().DestroyAll();
        log.Unlock();
    }
    static uint32_t runs = 0;
    if (++runs % 1024 == 0) Ryn::PString::cache.CollectGarbage();
    return 0;
}
