// Locks of the engine: re-entrant mutex and critical section, and a scope lock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "os/Assert.h"

namespace Ryn {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Re-entrant for the owning thread. The name is kept for diagnostics only:
// named inter-process mutexes live in the os layer.
class Mutex {
public:
    explicit Mutex(bool owned = false, const char* name = nullptr) {
        if (owned) Lock();
    }
    bool Lock(uint32_t timeoutMs = kInfinite) {
        if (timeoutMs == kInfinite) {
            mutex_.lock();
        } else if (!mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
            return false;
        }
        if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void Unlock() {
        KORVEX_ASSERT(IsHeldByCurrentThread());
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    // Only the owner writes its own id, so the answer is exact for the
    // calling thread whatever other threads do.
    bool IsHeldByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::recursive_timed_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    uint32_t depth_ = 0;  // re-entries of the owner; written only with the lock held
};

class CriticalSection : public Mutex {};

// A standard mutex (plain or shared) that can say whether the calling thread
// holds it exclusively; shared holds are not tracked.
template <class M>
class CheckedLock {
public:
    void lock() {
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        KORVEX_ASSERT(IsHeldByCurrentThread());
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    void lock_shared() { mutex_.lock_shared(); }
    void unlock_shared() { mutex_.unlock_shared(); }
    bool IsHeldByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    M mutex_;
    std::atomic<std::thread::id> owner_{};
};

template <class L>
class SingleLock {
public:
    explicit SingleLock(L& lock) : lock_(lock) { lock_.Lock(); }
    ~SingleLock() { lock_.Unlock(); }
    SingleLock(const SingleLock&) = delete;
    SingleLock& operator=(const SingleLock&) = delete;

private:
    L& lock_;
};

}  // namespace Ryn
