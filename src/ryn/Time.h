// Engine clock. Tests replace the clock so that waits of seconds run at once.
#pragma once
#include <atomic>
#include <cstdint>

namespace Ryn {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    // How long a timed wait may block in real time before it looks at the
    // clock again; the real clock waits the whole remainder.
    virtual uint32_t RealWaitSlice(uint32_t remainingMs) { return remainingMs; }
};

// A clock that moves only when told to, or when a thread sleeps on it.
class ManualClock : public Clock {
public:
    uint64_t NowMs() override { return now_.load(std::memory_order_acquire); }
    void SleepMs(uint32_t ms) override;
    uint32_t RealWaitSlice(uint32_t remainingMs) override { return remainingMs < 1 ? remainingMs : 1; }
    void Advance(uint64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

private:
    std::atomic<uint64_t> now_{0};
};

struct Time {
    static uint32_t Ms();          // milliseconds since the clock's start (wraps)
    static uint64_t NowMs();       // the same, without wrapping
    static double GetSeconds();    // seconds since the clock's start
    static void Delay(uint32_t ms);
    static uint32_t RealWaitSlice(uint32_t remainingMs);
    // Null restores the real clock; the caller keeps ownership.
    static void SetClock(Clock* clock);
};

}  // namespace Ryn
