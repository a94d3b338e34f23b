// The budget of request bodies: small bodies at once, larger ones only
// beside what is reserved, waiting for room until their deadline or until
// their connection gives up; every reservation given back exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>

#include "qeldaemon/FrameBudget.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = FrameBudget::Outcome;

// Drives a FrameBudget of 100 KiB through immediate grants, moves and releases of reservations,
// and waits that end in a grant, a timeout or an abandoned connection. Cases that must not block
// run on the test's thread with a deadline of now. Those that must block run on a second thread,
// and the test acts only once Waiting() shows that thread inside Reserve.
constexpr uint64_t kTotal = 100 * 1024;
// The limit is inclusive: 4096 bytes still pass as small, and 4097 is the least that needs room.
constexpr uint32_t kSmall = 4 * 1024;

Clock::time_point Later() { return Clock::now() + 10s; }

TEST(FrameBudgetTest, WhatIsGrantedAtOnce) {
    struct Case {
        const char* what;
        uint64_t held;  // reserved before
        uint64_t asked;
        Outcome outcome;
    };
    // The two large cases beside a held amount sit on either side of the edge: 98303 + 4097 is
    // exactly 102400, while 98304 + 4097 is one byte over. A small body is counted even when it
    // takes the sum past the total.
    const Case cases[] = {
        {"empty body", kTotal, 0, Outcome::Granted},
        {"small body beside a full budget", kTotal, kSmall, Outcome::Granted},
        {"large body that fits exactly", kTotal - kSmall - 1, kSmall + 1, Outcome::Granted},
        {"the whole budget", 0, kTotal, Outcome::Granted},
        {"more than the whole budget", 0, kTotal + 1, Outcome::TooLarge},
        {"large body past a full budget, no time to wait", kTotal - kSmall, kSmall + 1, Outcome::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameBudget budget(kTotal, kSmall);
        // Reserve takes this flag as the sign that the connection has given up; false keeps the
        // request alive.
        const std::atomic<bool> open{false};
        FrameBudget::Reservation held, asked;
        ASSERT_EQ(budget.Reserve(c.held, Later(), open, &held), Outcome::Granted);
        // With the deadline already reached, a body that would have to wait comes back as TimedOut
        // at once.
        EXPECT_EQ(budget.Reserve(c.asked, Clock::now(), open, &asked), c.outcome);
        const uint64_t granted = c.outcome == Outcome::Granted ? c.asked : 0;
        EXPECT_EQ(asked.Bytes(), granted);
        EXPECT_EQ(budget.ReservedBytes(), c.held + granted);
        held.Release();
        asked.Release();
        EXPECT_EQ(budget.ReservedBytes(), 0u);
    }
}

// A reservation is given back once, whether released, moved over or destroyed.
TEST(FrameBudgetTest, ReservationsAreGivenBackOnce) {
    FrameBudget budget(kTotal, kSmall);
    const std::atomic<bool> open{false};
    {
        FrameBudget::Reservation first, second;
        ASSERT_EQ(budget.Reserve(10 * 1024, Later(), open, &first), Outcome::Granted);
        ASSERT_EQ(budget.Reserve(20 * 1024, Later(), open, &second), Outcome::Granted);
        // The move empties the source without touching the sum, which stays at 10 + 20 KiB.
        FrameBudget::Reservation moved(std::move(first));
        EXPECT_EQ(first.Bytes(), 0u);
        EXPECT_EQ(budget.ReservedBytes(), 30u * 1024);
        moved = std::move(second);  // the 10 KiB go back
        EXPECT_EQ(budget.ReservedBytes(), 20u * 1024);
        moved.Release();
        moved.Release();
        EXPECT_EQ(budget.ReservedBytes(), 0u);
        // A moved-from reservation can be filled again. This one is left unreleased, so the check
        // after the scope proves that the destructor gives it back.
        ASSERT_EQ(budget.Reserve(kTotal, Later(), open, &first), Outcome::Granted);
    }
    EXPECT_EQ(budget.ReservedBytes(), 0u);
}

// A body that does not fit waits; it is granted once enough is given back,
// not before.
TEST(FrameBudgetTest, LargeBodyWaitsForRoom) {
    FrameBudget budget(kTotal, kSmall);
    const std::atomic<bool> open{false};
    // Declared before the future, so these outlive the task that writes to third.
    FrameBudget::Reservation first, second, third;
    ASSERT_EQ(budget.Reserve(40 * 1024, Later(), open, &first), Outcome::Granted);
    ASSERT_EQ(budget.Reserve(40 * 1024, Later(), open, &second), Outcome::Granted);
    // 80 KiB are held, so 60 more would make 140 and the request has to wait.
    auto waiting = std::async(std::launch::async, [&] { return budget.Reserve(60 * 1024, Later(), open, &third); });
    // Without this, the release below could come before the request, which would then be granted
    // without ever waiting.
    ASSERT_TRUE(WaitUntil([&] { return budget.Waiting() == 1; }));
    // Small bodies pass a waiting one.
    FrameBudget::Reservation small;
    EXPECT_EQ(budget.Reserve(kSmall, Clock::now(), open, &small), Outcome::Granted);
    small.Release();
    first.Release();  // 60 KiB free: exactly enough
    EXPECT_EQ(waiting.get(), Outcome::Granted);
    EXPECT_EQ(budget.Waiting(), 0);
    EXPECT_EQ(budget.ReservedBytes(), 100u * 1024);
}

TEST(FrameBudgetTest, WaitEndsAtTheDeadlineOrWhenAbandoned) {
    FrameBudget budget(kTotal, kSmall);
    const std::atomic<bool> open{false};
    FrameBudget::Reservation all;
    ASSERT_EQ(budget.Reserve(kTotal, Later(), open, &all), Outcome::Granted);

    FrameBudget::Reservation late;
    // One byte above the small limit is enough to make the request wait while the budget is full.
    EXPECT_EQ(budget.Reserve(kSmall + 1, Clock::now() + 50ms, open, &late), Outcome::TimedOut);

    std::atomic<bool> closed{false};
    FrameBudget::Reservation abandoned;
    auto waiting =
        std::async(std::launch::async, [&] { return budget.Reserve(kSmall + 1, Later(), closed, &abandoned); });
    ASSERT_TRUE(WaitUntil([&] { return budget.Waiting() == 1; }));
    // The flag is set before Wake, so the woken request sees it; the other way round it could look
    // too early and go back to waiting.
    closed = true;
    budget.Wake();
    // Five seconds is well short of the request's own ten, so an end within it comes from the flag
    // and not from the deadline.
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), Outcome::Abandoned);
    EXPECT_EQ(late.Bytes() + abandoned.Bytes(), 0u);
    EXPECT_EQ(budget.ReservedBytes(), kTotal);
}

}  // namespace
