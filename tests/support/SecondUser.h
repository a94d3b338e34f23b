// Test support: acting as a second user of the machine. Only root can
// become another user, so such tests run when the test process is root (it
// is in CI) and are skipped otherwise; a forked child drops to nobody and
// acts, the test process stays the owner.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

constexpr uid_t kSecondUser = 65534;  // nobody
constexpr gid_t kSecondGroup = 65534;

#define SKIP_UNLESS_ROOT()                                                                                 \
    do {                                                                                                   \
        if (geteuid() != 0)                                                                                \
            GTEST_SKIP() << "needs root: a child process drops to uid 65534 to act as a second user";     \
    } while (0)

// In a forked child: becomes nobody, groups and all; false when refused.
inline bool BecomeSecondUser() {
    return setgroups(0, nullptr) == 0 && setgid(kSecondGroup) == 0 && setuid(kSecondUser) == 0 &&
           geteuid() == kSecondUser;
}

// A one-way signal between a test and its child: the writer's close (or its
// death) wakes the reader, with a bounded wait.
class ChildSignal {
public:
    ChildSignal() {
        if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~ChildSignal() {
        CloseRead();
        CloseWrite();
    }
    ChildSignal(const ChildSignal&) = delete;
    ChildSignal& operator=(const ChildSignal&) = delete;

    // Sends one byte of news.
    bool Send(uint8_t value) { return fds_[1] >= 0 && write(fds_[1], &value, 1) == 1; }
    // The next byte, or -1 when the writer closed or the limit passed.
    int Receive(int limitMs = 10000) {
        pollfd ready{fds_[0], POLLIN, 0};
        if (poll(&ready, 1, limitMs) != 1) return -1;
        uint8_t value = 0;
        return read(fds_[0], &value, 1) == 1 ? value : -1;
    }
    int ReadFd() const { return fds_[0]; }
    void CloseRead() {
        if (fds_[0] >= 0) close(fds_[0]);
        fds_[0] = -1;
    }
    void CloseWrite() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2];
};
