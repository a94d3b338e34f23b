// One budget for the request bodies of all connections.
#include "qeldaemon/FrameBudget.h"

#include <utility>

// reserved_ and waiting_ change only under lock_; Give and Wake signal room_ to waiters in
// Reserve.
FrameBudget::FrameBudget(uint64_t totalBytes, uint32_t smallBytes) : total_(totalBytes), small_(smallBytes) {}

// The source is left without a budget, so its destructor gives nothing back twice.
FrameBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

FrameBudget::Reservation& FrameBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // Bytes already held go back first, or they would stay counted in reserved_ forever.
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void FrameBudget::Reservation::Release() {
    if (budget_) budget_->Give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

FrameBudget::Outcome FrameBudget::Reserve(uint64_t bytes, std::chrono::steady_clock::time_point deadline,
                                          const std::atomic<bool>& abandoned, Reservation* reservation) {
    // Must precede taking lock_: Give locks the same non-recursive mutex.
    reservation->Release();
    std::unique_lock<std::mutex> hold(lock_);
    if (bytes > small_) {
        if (bytes > total_) return Outcome::TooLarge;
        ++waiting_;
        // With a 512 MiB total and 500 reserved, a 20 MiB body waits until 8 MiB return.
        const bool room = room_.wait_until(hold, deadline, [&] {
            return abandoned.load(std::memory_order_acquire) || reserved_ + bytes <= total_;
        });
        --waiting_;
        // Abandonment wins even when room was found; nothing is reserved yet.
        if (abandoned.load(std::memory_order_acquire)) return Outcome::Abandoned;
        if (!room) return Outcome::TimedOut;
    }
    reserved_ += bytes;
    reservation->budget_ = this;
    reservation->bytes_ = bytes;
    return Outcome::Granted;
}

void FrameBudget::Wake() {
    // Holding lock_ keeps the notification from falling between a waiter's check and its sleep.
    std::lock_guard<std::mutex> hold(lock_);
    room_.notify_all();
}

void FrameBudget::Give(uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    reserved_ -= bytes;
    // Waiters need different sizes, so waking just one could pick a body that still does not fit.
    room_.notify_all();
}

uint64_t FrameBudget::ReservedBytes() {
    std::lock_guard<std::mutex> hold(lock_);
    return reserved_;
}

int FrameBudget::Waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_;
}
