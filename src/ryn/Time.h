// Engine clock. Tests replace the clock so that waits of seconds run at once.
#pragma once
#include <cstdint>

namespace Ryn {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

struct Time {
    static uint32_t Ms();          // milliseconds since the clock's start (wraps)
    static double GetSeconds();    // seconds since the clock's start
    static void Delay(uint32_t ms);
    // Null restores the real clock; the caller keeps ownership.
    static void SetClock(Clock* clock);
};

}  // namespace Ryn
