// Locks of the engine: re-entrant mutex and critical section, and a scope lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>

namespace Ryn {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Re-entrant for the owning thread. The name is kept for diagnostics only:
// named inter-process mutexes live in the os layer.
class Mutex {
public:
    explicit Mutex(bool owned = false, const char* name = nullptr) {
        if (owned) mutex_.lock();
    }
    bool Lock(uint32_t timeoutMs = kInfinite) {
        if (timeoutMs == kInfinite) {
            mutex_.lock();
            return true;
        }
        return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
    }
    void Unlock() { mutex_.unlock(); }

private:
    std::recursive_timed_mutex mutex_;
};

class CriticalSection : public Mutex {};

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
