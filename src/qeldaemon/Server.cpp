// Accepting connections and ending them all at shutdown.
#include "qeldaemon/Server.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "core/Diagnostics.h"
#include "os/Descriptors.h"
#include "os/SocketOwner.h"

namespace {

// Deep enough for a burst of connections to wait for the accepting thread:
// a connect the full queue drops is only retried a second later.
constexpr int kBacklog = 1024;
// After a failure that may pass (out of memory), before accepting again.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// The bound FrameBudget.h gives for the small bodies it never makes wait:
// each connection reads one while its most requests run.
static_assert(uint64_t(kMaxConnections) * (kMaxRequestsInFlight + 1) * kSmallFrameBytes <= 65 * 1024 * 1024);

}  // namespace

Server::Server(const ConnectionServices& services) : services_(services) {}

Server::~Server() { Stop(); }

bool Server::Listen() {
    if (listener_ != os::kInvalidSocket) return true;
    listener_ = os::OpenLoopbackListener(0, kBacklog);
    if (listener_ == os::kInvalidSocket) return false;
    port_ = os::GetLocalPort(listener_);
    if (port_ != 0) {
        spare_ = os::ReserveDescriptor();
        return true;
    }
    os::CloseSocket(listener_);
    listener_ = os::kInvalidSocket;
    return false;
}

bool Server::Start() {
    if (listener_ == os::kInvalidSocket || acceptor_.joinable()) return false;
    try {
        acceptor_ = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Server::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    // A shut-down listener wakes the blocked accept.
    os::ShutdownSocket(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    os::CloseSocket(listener_);
    listener_ = os::kInvalidSocket;
    os::ReleaseDescriptor(spare_);
    spare_ = -1;

    std::vector<std::unique_ptr<DaemonConnection>> ending;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending.swap(connections_);
    }
    for (auto& connection : ending) connection->Close();
    for (auto& connection : ending) connection->Join();
}

void Server::AcceptLoop() {
    for (;;) {
        bool transient = false;
        os::SocketHandle socket = os::AcceptConnection(listener_, &transient);
        if (socket != os::kInvalidSocket) {
            Take(socket);
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_) return;
        }
        if (!transient) {
            // A daemon nobody can reach would only hold the record: it stops.
            LogPrintf("qeldaemon> the listener failed: stopping");
            if (services_.requestStop) services_.requestStop();
            return;
        }
        // Either a connection left the queue or the accept waits: never a spin.
        if (!ShedConnection()) std::this_thread::sleep_for(kAcceptRetryDelay);
    }
}

// A connection left in the queue would wait for ever, its client with it;
// closed, its client learns at once. Only one already there is taken: an
// accept that waited for the next might take one that finds room by then.
bool Server::ShedConnection() {
    if (spare_ < 0 || os::WaitForInput(listener_, 0) != os::InputWait::Ready) return false;
    os::ReleaseDescriptor(spare_);
    bool transient = false;
    const os::SocketHandle socket = os::AcceptConnection(listener_, &transient);
    os::CloseSocket(socket);
    spare_ = os::ReserveDescriptor();
    if (socket == os::kInvalidSocket) return false;
    LogPrintf("qeldaemon> out of descriptors: a new connection was closed");
    return true;
}

void Server::Take(os::SocketHandle socket) {
    // Only our own user's processes are served: the database path in the
    // handshake is no secret (ps shows it). One kernel round trip per connection.
    const std::optional<os::UserId> peer = os::GetPeerSocketOwner(socket);
    if (peer != os::GetUserId()) {
        if (peer) {
            LogPrintf("qeldaemon> closed a connection of user %u: only user %u is served", unsigned(*peer),
                      unsigned(os::GetUserId()));
        } else {
            LogPrintf("qeldaemon> closed a connection whose user cannot be told");
        }
        os::CloseSocket(socket);
        return;
    }
    Reap();

    if (!MakeRoom()) {
        LogPrintf("qeldaemon> %zu connections open, all past their handshake: a new one was closed", kMaxConnections);
        os::CloseSocket(socket);
        return;
    }
    auto connection = std::make_unique<DaemonConnection>(services_, socket);
    std::lock_guard<std::mutex> hold(lock_);
    // Accepted just as the daemon stops: it ends before it begins.
    if (stopping_) return;
    if (!connection->Start()) {
        LogPrintf("qeldaemon> no thread for a connection: closed");
        return;
    }
    connections_.push_back(std::move(connection));
}

bool Server::MakeRoom() {
    std::unique_ptr<DaemonConnection> oldest;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (connections_.size() < kMaxConnections) return true;
        auto waiting = std::find_if(connections_.begin(), connections_.end(),
                                    [](const auto& connection) { return !connection->IsHandshaken(); });
        if (waiting == connections_.end()) return false;
        oldest = std::move(*waiting);
        connections_.erase(waiting);
    }
    LogPrintf("qeldaemon> %zu connections open: closed the oldest connection still waiting for its handshake",
              kMaxConnections);
    // Joined here, so its descriptor is free before the new one starts.
    oldest->Close();
    oldest->Join();
    return true;
}

void Server::Reap() {
    std::vector<std::unique_ptr<DaemonConnection>> ended;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (!(*it)->IsFinished()) {
                ++it;
                continue;
            }
            ended.push_back(std::move(*it));
            it = connections_.erase(it);
        }
    }
    for (auto& connection : ended) connection->Join();
}
