// Waiting for a socket to have bytes to receive, or for another thread's
// wake-up, whichever comes first. The watch on the socket can be switched
// off while another thread receives from it, so that the waiting thread
// sleeps through that thread's traffic instead of waking for each arrival.
#pragma once
#include "os/Socket.h"

namespace os {

class SocketWatch {
public:
    SocketWatch() = default;
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // Watches `socket`, which must outlive the watch or be shut down first;
    // the watch starts switched off. False, with nothing watched, when the
    // kernel refuses (out of descriptors, say).
    bool Open(SocketHandle socket);
    bool IsOpen() const { return poll_ >= 0; }
    void Close();

    // Switches the watch on the socket on or off. Switched on while bytes are
    // waiting, it wakes a waiting thread at once. A wait that the socket
    // ended switches the watch off. The caller serialises the calls (Wait
    // and Wake may run beside them).
    void Watch(bool on);
    // What the last Watch asked for.
    bool IsWatching() const { return watching_; }
    // Ends a Wait, now or, when none is under way, the next one. Any thread.
    void Wake();

    enum class Woke { Readable, Woken, Failed };
    // Blocks until the watched socket has bytes (or its end, or an error) or
    // Wake was called; a wake-up is used up by the Wait it ends.
    Woke Wait();

private:
    int poll_ = -1;
    int wake_ = -1;
    SocketHandle socket_ = kInvalidSocket;
    bool watching_ = false;
};

}  // namespace os
