// Test support for threaded code: a wait bounded in real time, so that a bug
// fails a test instead of hanging it, and a manual engine clock for the
// whole test program.
#pragma once
#include <chrono>
#include <thread>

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

// The program's manual clock, installed on first use and never freed: the
// process-wide queue still sleeps on it when it stops at exit.
inline Ryn::ManualClock& TestClock() {
    static Ryn::ManualClock* clock = [] {
        auto* c = new Ryn::ManualClock;
        Ryn::Time::SetClock(c);
        return c;
    }();
    return *clock;
}
