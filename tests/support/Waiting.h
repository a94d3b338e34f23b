// Test support for threaded code: a wait bounded in real time, so that a bug
// fails a test instead of hanging it; a manual engine clock for the whole
// test program that tells when a thread has looked at it; and what /proc
// says a thread or process is blocked in. A test that checks that something
// did not happen waits on these until the other side had its chance,
// never for a while of real time.
#pragma once
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "ryn/Thread.h"
#include "ryn/Time.h"

// Polls until `ready` holds; false when the real-time limit passes first.
template <class Ready>
bool WaitUntil(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A manual clock that counts how often each engine thread reads it. A timed
// wait on the engine clock reads it once per round, so a thread that read it
// twice more since the clock was moved has seen the new time and acted on it.
// The counts are relaxed: they order nothing between threads, so
// ThreadSanitizer still sees every race of the code under test.
class WatchedClock : public Ryn::ManualClock {
public:
    uint64_t NowMs() override {
        // Counted before the time is read: of the reads counted after a test
        // moved the clock, even the first sees the move.
        const uint32_t id = Ryn::Thread::GetCurrentId();
        if (id < kThreads) reads_[id].fetch_add(1, std::memory_order_relaxed);
        return ManualClock::NowMs();
    }

    // How often the engine thread of that id has read the clock.
    uint32_t Reads(uint32_t threadId) const {
        return threadId < kThreads ? reads_[threadId].load(std::memory_order_relaxed) : 0;
    }

    // Waits until the thread has read the clock twice more than `readsBefore`
    // (taken after the clock was last moved); false when the real-time limit
    // passes first.
    bool WaitForLook(uint32_t threadId, uint32_t readsBefore,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        if (threadId == 0 || threadId >= kThreads) return false;  // no engine thread, or one not counted
        return WaitUntil([&] { return Reads(threadId) >= readsBefore + 2; }, limit);
    }

private:
    // Engine thread ids are small and given out in order; a test program
    // starts far fewer threads than this.
    static constexpr uint32_t kThreads = 1u << 14;
    std::atomic<uint32_t> reads_[kThreads] = {};
};

// The program's manual clock, installed on first use and never freed: the
// process-wide queue still sleeps on it when it stops at exit.
inline WatchedClock& TestClock() {
    static WatchedClock* clock = [] {
        auto* c = new WatchedClock;
        Ryn::Time::SetClock(c);
        return c;
    }();
    return *clock;
}

// The calling thread's kernel id, for IsBlockedInSystemCall.
inline pid_t KernelThreadId() { return pid_t(syscall(SYS_gettid)); }

// Whether the thread of that kernel id (of this process or a child) is
// blocked in the system call (SYS_futex, SYS_recvfrom, ...) now.
inline bool IsBlockedInSystemCall(pid_t taskId, long call) {
    std::ifstream in("/proc/" + std::to_string(taskId) + "/syscall");
    long number = -1;  // a running thread reads "running"
    return static_cast<bool>(in >> number) && number == call;
}

// Whether the thread of that kernel id sleeps (state S in /proc): it waits
// for something, and nothing has woken it yet, since a wake-up makes it
// runnable at once.
inline bool IsAsleep(pid_t taskId) {
    std::ifstream in("/proc/" + std::to_string(taskId) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');  // the name in parentheses may hold anything
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// Whether the process is queued for a flock that another holds: /proc/locks
// lists it as "<n>: -> FLOCK  ADVISORY  WRITE <pid> ...".
inline bool IsWaitingForFlock(pid_t process) {
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string index, arrow, kind, advisory, mode;
        long pid = 0;
        if (words >> index >> arrow >> kind >> advisory >> mode >> pid && arrow == "->" && kind == "FLOCK" &&
            pid == process)
            return true;
    }
    return false;
}
