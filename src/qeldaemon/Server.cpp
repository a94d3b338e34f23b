// Accepting connections and ending them all at shutdown.
#include "qeldaemon/Server.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "core/Diagnostics.h"
#include "os/SocketOwner.h"

namespace {

constexpr int kBacklog = 64;
// After a failure that may pass (out of descriptors), before accepting again.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

}  // namespace

Server::Server(const ConnectionServices& services) : services_(services) {}

Server::~Server() { Stop(); }

bool Server::Listen() {
    if (listener_ != os::kInvalidSocket) return true;
    listener_ = os::OpenLoopbackListener(0, kBacklog);
    if (listener_ == os::kInvalidSocket) return false;
    port_ = os::GetLocalPort(listener_);
    if (port_ != 0) return true;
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
        std::this_thread::sleep_for(kAcceptRetryDelay);
    }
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
