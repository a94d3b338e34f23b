// An epoll set holding the socket and an eventfd for wake-ups. The socket
// stays in the set; switching changes the events asked for, which costs far
// less than taking it out and putting it back. It is asked for once
// (EPOLLONESHOT), so that a hang-up, which epoll reports even when nothing
// is asked for, wakes a wait once and not over and over.
#include "os/SocketWatch.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace os {

namespace {

constexpr uint64_t kSocketToken = 1;
constexpr uint64_t kWakeToken = 2;

bool SetEvents(int set, int operation, int fd, uint32_t events, uint64_t token) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    return epoll_ctl(set, operation, fd, &event) == 0;
}

}  // namespace

SocketWatch::~SocketWatch() { Close(); }

bool SocketWatch::Open(SocketHandle socket) {
    Close();
    poll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (poll_ < 0 || wake_ < 0 || socket == kInvalidSocket ||
        !SetEvents(poll_, EPOLL_CTL_ADD, wake_, EPOLLIN, kWakeToken) ||
        !SetEvents(poll_, EPOLL_CTL_ADD, socket, EPOLLONESHOT, kSocketToken)) {
        Close();
        return false;
    }
    socket_ = socket;
    watching_ = false;
    return true;
}

void SocketWatch::Close() {
    if (poll_ >= 0) close(poll_);
    if (wake_ >= 0) close(wake_);
    poll_ = wake_ = -1;
    socket_ = kInvalidSocket;
    watching_ = false;
}

// Switching on is always asked of the kernel: a wait that reported the
// socket has switched it off there, which this thread cannot know.
void SocketWatch::Watch(bool on) {
    // Off once asked off: a wait only ever switches it off.
    if (poll_ < 0 || (!on && !watching_)) return;
    const uint32_t events = on ? EPOLLIN | EPOLLONESHOT : EPOLLONESHOT;
    watching_ = SetEvents(poll_, EPOLL_CTL_MOD, socket_, events, kSocketToken) && on;
}

void SocketWatch::Wake() {
    if (wake_ < 0) return;
    const uint64_t one = 1;
    // A full counter already means a wake-up is pending.
    while (write(wake_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

SocketWatch::Woke SocketWatch::Wait() {
    if (poll_ < 0) return Woke::Failed;
    epoll_event events[2];
    int ready;
    do {
        ready = epoll_wait(poll_, events, 2, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return Woke::Failed;
    Woke woke = Woke::Woken;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == kSocketToken) {
            woke = Woke::Readable;
        } else {
            uint64_t count = 0;
            while (read(wake_, &count, sizeof(count)) < 0 && errno == EINTR) {
            }
        }
    }
    return woke;
}

}  // namespace os
