// A gate a test request handler waits at until the test opens it; every wait
// is bounded, so a failing test ends.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

struct HandlerGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void Pass() {
        std::unique_lock<std::mutex> hold(lock);
        ++waiting;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(10), [this] { return open; });
        --waiting;
    }
    void Open() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    // True once `count` handlers wait at the gate.
    bool Waiting(int count) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return waiting >= count; });
    }
};
