// Engine threads and events. Thread ids are small process-unique numbers.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "ryn/Sync.h"

namespace Ryn {

class Thread {
public:
    using Entry = std::function<void()>;

    // Starts at once, or on Resume when startNow is false.
    explicit Thread(Entry entry, bool startNow = true);
    // Waits for the thread to end: owners end it first (the engine cannot kill threads safely here).
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool StartedOk() const { return started_; }
    void Resume();
    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    // True when the thread ended within the time.
    bool Wait(uint32_t timeoutMs = kInfinite);
    // Any thread may change it, as an owner that waits for the thread's work does.
    void SetPriority(int priority) { priority_.store(priority, std::memory_order_relaxed); }
    int GetPriority() const { return priority_.load(std::memory_order_relaxed); }

    static uint32_t GetCurrentId();
    static int GetProcessId();
    static bool IsProcessAlive(int processId);

private:
    void Start();

    Entry entry_;
    std::thread thread_;
    bool started_ = false;
    std::atomic<int> priority_{0};
    std::atomic<bool> done_{false};
    std::mutex doneLock_;
    std::condition_variable doneSignal_;
};

// Event with manual or automatic reset. Waits follow the engine clock, so a
// test clock can run a timeout of seconds at once.
class WEvent {
public:
    WEvent(bool manualReset, bool signalled, const char* name = nullptr)
        : manualReset_(manualReset), signalled_(signalled) {}
    WEvent(const WEvent&) = delete;
    WEvent& operator=(const WEvent&) = delete;

    void Set();
    void Reset();
    // Releases the threads waiting now (one for an automatic event) and leaves the event clear.
    void Pulse();
    // True when signalled within the time.
    bool Wait(uint32_t timeoutMs = kInfinite);
    bool IsSet();
    // The threads inside Wait now: a test waits on it to know a waiter is in
    // place rather than sleeping for it.
    int CountWaiters();

private:
    bool manualReset_;
    bool signalled_;
    int waiters_ = 0;
    uint64_t pulses_ = 0;      // manual reset: generation of pulses
    int pulseTokens_ = 0;      // automatic reset: waiters a pulse may release
    std::mutex lock_;
    std::condition_variable changed_;
};

// Counting semaphore. Waits follow the engine clock as the event's do.
class Semaphore {
public:
    explicit Semaphore(uint32_t initialCount) : count_(initialCount) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one count; true when one was there within the time (0 only tries).
    bool Wait(uint32_t timeoutMs = kInfinite);
    void Signal();

private:
    uint32_t count_;
    std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace Ryn
