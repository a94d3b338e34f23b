// The daemon's listener: 127.0.0.1 at a port the system picks, an accept
// thread, and the connections it has taken.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/Socket.h"
#include "qeldaemon/Connection.h"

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
    void Take(os::SocketHandle socket);
    // Joins and forgets the connections whose reader has ended.
    void Reap();

    const ConnectionServices& services_;
    os::SocketHandle listener_ = os::kInvalidSocket;
    uint16_t port_ = 0;
    std::thread acceptor_;

    std::mutex lock_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<DaemonConnection>> connections_;
};
