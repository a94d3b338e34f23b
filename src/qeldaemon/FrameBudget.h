// The memory the daemon gives to request bodies, shared by every connection:
// a body reserves its length before a byte of it is received and keeps the
// reservation until its request is done with it, so bodies still being
// received and bodies held by running requests count alike.
//
// Bodies of at most the small size are granted at once, even past the
// total: they are how a client keeps its connection and asks for status,
// and their sum is bounded without the budget (at most kMaxConnections
// connections, each reading one frame while kMaxRequestsInFlight requests
// run: 256 x 65 x 4 KiB = 65 MiB). A larger body is granted only when it
// fits beside everything reserved, and waits for room until a deadline.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

constexpr uint64_t kFrameBudgetBytes = uint64_t(512) * 1024 * 1024;
constexpr uint32_t kSmallFrameBytes = 4 * 1024;

class FrameBudget {
public:
    explicit FrameBudget(uint64_t totalBytes = kFrameBudgetBytes, uint32_t smallBytes = kSmallFrameBytes);
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // A granted body's bytes; given back when released or destroyed.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation() { Release(); }
        void Release();
        uint64_t Bytes() const { return bytes_; }

    private:
        friend class FrameBudget;
        FrameBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    enum class Outcome {
        Granted,
        TooLarge,   // more than the whole budget: it can never fit
        TimedOut,   // no room by the deadline
        Abandoned,  // `abandoned` was set (a closed connection); see Wake
    };

    // Reserves `bytes` for a body, waiting for room when it is not small.
    Outcome Reserve(uint64_t bytes, std::chrono::steady_clock::time_point deadline,
                    const std::atomic<bool>& abandoned, Reservation* reservation);
    // Makes waiting reservations look at their `abandoned` flag again.
    void Wake();

    uint64_t TotalBytes() const { return total_; }
    uint64_t ReservedBytes();
    // Reservations waiting for room now.
    int Waiting();

private:
    void Give(uint64_t bytes);

    const uint64_t total_;
    const uint32_t small_;
    std::mutex lock_;
    std::condition_variable room_;
    uint64_t reserved_ = 0;
    int waiting_ = 0;
};
