// The daemon's listener: 127.0.0.1 at a port the system picks, an accept
// thread, and the connections it has taken.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/Socket.h"
#include "qeldaemon/Connection.h"

// Connections open at once. At the limit a new connection makes room by
// closing the oldest one still waiting for its handshake (a client sends its
// hello at once); when every one is past it, the new one is closed.
constexpr size_t kMaxConnections = 256;

class Server {
public:
    explicit Server(const ConnectionServices& services);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; connections queue until Start. False on failure.
    bool Listen();
    uint16_t Port() const { return port_; }
    // Starts accepting; false when the thread could not start.
    bool Start();
    // Stops accepting, closes every connection and waits for their threads.
    void Stop();

private:
    void AcceptLoop();
    // Out of descriptors: takes the next waiting connection with the spare
    // one's place and closes it. False when there was none to take.
    bool ShedConnection();
    void Take(os::SocketHandle socket);
    // At the limit: closes the oldest connection still waiting for its
    // handshake; false when every connection is past it.
    bool MakeRoom();
    // Joins and forgets the connections whose reader has ended.
    void Reap();

    const ConnectionServices& services_;
    os::SocketHandle listener_ = os::kInvalidSocket;
    int spare_ = -1;  // given up for a moment when descriptors run out
    uint16_t port_ = 0;
    std::thread acceptor_;

    std::mutex lock_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<DaemonConnection>> connections_;
};
