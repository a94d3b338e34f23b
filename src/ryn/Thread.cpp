/*
 * Runs threads and provides events and semaphores whose timeouts follow the engine clock. Waits
 * for a thread's end, an event or a semaphore share one helper, which tests a condition under the
 * object's own lock. The signalling side changes state and notifies under that same lock, so a
 * change cannot slip in between a waiter's test and its sleep.
 */
#include "ryn/Thread.h"

#include <algorithm>

#include "os/Process.h"
#include "ryn/Time.h"

namespace Ryn {

namespace {

std::atomic<uint32_t> g_nextThreadId{1};

// Waits on the condition until `ready` holds or the engine clock passes the
// deadline; the real wait is cut into slices the clock allows.
template <class Ready>
bool WaitOnClock(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Ready ready) {
    if (timeoutMs == kInfinite) {
        cv.wait(lock, ready);
        return true;
    }
    uint64_t deadline = Time::NowMs() + timeoutMs;
    // The condition is tested before the clock, so a timeout of 0 polls once and a condition that
    // holds wins over a passed deadline.
    while (!ready()) {
        uint64_t now = Time::NowMs();
        if (now >= deadline) return false;
        uint32_t slice = Time::RealWaitSlice(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kInfinite - 1)));
        // The result is ignored: early or spurious wake-ups just lead to another test of condition
        // and clock.
        cv.wait_for(lock, std::chrono::milliseconds(slice));
    }
    return true;
}

}  // namespace

Thread::Thread(Entry entry, bool startNow) : entry_(std::move(entry)) {
    // Started last, when the members the new thread uses are built.
    if (startNow) Start();
}

Thread::~Thread() {
    // Blocks until the entry returns, because the running thread still uses this object's members.
    if (thread_.joinable()) thread_.join();
}

void Thread::Start() {
    if (started_) return;
    try {
        thread_ = std::thread([this] {
            // An exception leaving the entry would terminate the process.
            entry_();
            std::lock_guard<std::mutex> guard(doneLock_);
            done_.store(true, std::memory_order_release);
            doneSignal_.notify_all();
        });
        started_ = true;
    } catch (const std::system_error&) {
        // A later Start may try again; after a success started_ stays true, so the entry runs at
        // most once.
        started_ = false;
    }
}

void Thread::Resume() { Start(); }

bool Thread::Wait(uint32_t timeoutMs) {
    // A thread that has not started counts as ended.
    if (!started_) return true;
    std::unique_lock<std::mutex> lock(doneLock_);
    bool ended = WaitOnClock(doneSignal_, lock, timeoutMs, [this] { return done_.load(std::memory_order_acquire); });
    lock.unlock();
    // Only the first successful wait joins; later ones find done_ set and nothing joinable.
    if (ended && thread_.joinable()) thread_.join();
    return ended;
}

uint32_t Thread::GetCurrentId() {
    // Drawn on a thread's first call and kept for its lifetime.
    thread_local uint32_t id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return id;
}

int Thread::GetProcessId() { return os::GetProcessId(); }

bool Thread::IsProcessAlive(int processId) { return os::IsProcessAlive(processId); }

void WEvent::Set() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = true;
    if (manualReset_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void WEvent::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = false;
}

void WEvent::Pulse() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = false;
    if (waiters_ == 0) return;
    if (manualReset_) {
        // Waiters that noted the old number are released, while later ones note the new number and
        // block.
        ++pulses_;
        changed_.notify_all();
    } else {
        // Set to 1, not added to: two pulses before a waiter wakes release only one.
        pulseTokens_ = 1;
        changed_.notify_one();
    }
}

bool WEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    uint64_t generation = pulses_;
    ++waiters_;
    bool released = WaitOnClock(changed_, lock, timeoutMs,
                                [&] { return signalled_ || pulses_ != generation || pulseTokens_ > 0; });
    --waiters_;
    if (!released) return false;
    if (!manualReset_) {
        // The token is spent first, so a Set that followed the pulse remains for another waiter.
        if (pulseTokens_ > 0)
            --pulseTokens_;
        else
            signalled_ = false;
    }
    return true;
}

bool WEvent::IsSet() {
    std::lock_guard<std::mutex> guard(lock_);
    return signalled_;
}

int WEvent::CountWaiters() {
    std::lock_guard<std::mutex> guard(lock_);
    return waiters_;
}

bool Semaphore::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!WaitOnClock(changed_, lock, timeoutMs, [this] { return count_ > 0; })) return false;
    // Still under the lock of the test, so two waiters cannot take the same unit.
    --count_;
    return true;
}

void Semaphore::Signal() {
    std::lock_guard<std::mutex> guard(lock_);
    // Signals without a waiter add up, and each lets one later Wait through.
    ++count_;
    changed_.notify_one();
}

}  // namespace Ryn
