/*
 * Supplies the engine's time from one process-wide clock pointer. Each static call looks the clock
 * up afresh, so a replacement takes effect from the next call, and while the pointer is null a
 * steady clock made on first use answers.
 */
#include "ryn/Time.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Ryn {

namespace {

class SteadyClock : public Clock {
public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(steady_clock::now() - start_).count());
    }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

SteadyClock& RealClock() {
    // Allocated and not deleted, so a thread that asks for the time during static destruction
    // still finds it.
    static SteadyClock* clock = new SteadyClock;
    return *clock;
}

std::atomic<Clock*> g_clock{nullptr};

Clock& Current() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : RealClock();
}

}  // namespace

void ManualClock::SleepMs(uint32_t ms) {
    Advance(ms);
    std::this_thread::yield();
}

uint32_t Time::Ms() { return static_cast<uint32_t>(Current().NowMs()); }
uint64_t Time::NowMs() { return Current().NowMs(); }
uint32_t Time::RealWaitSlice(uint32_t remainingMs) { return Current().RealWaitSlice(remainingMs); }
double Time::GetSeconds() { return double(Current().NowMs()) / 1000.0; }
void Time::Delay(uint32_t ms) { Current().SleepMs(ms); }
// The release store pairs with the acquire load in Current, so a thread that sees the new pointer
// also sees the clock fully built.
void Time::SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace Ryn
