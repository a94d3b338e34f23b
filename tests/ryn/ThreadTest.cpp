// Engine threads and events, with the manual clock for timeouts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <set>

#include "ryn/Thread.h"
#include "ryn/Time.h"
#include "support/Waiting.h"

namespace {

struct ClockScope {
    WatchedClock clock;
    ClockScope() { Ryn::Time::SetClock(&clock); }
    ~ClockScope() { Ryn::Time::SetClock(nullptr); }
};

TEST(Thread, RunsOnceAndWaits) {
    std::atomic<int> runs{0};
    Ryn::Thread later([&] { ++runs; }, false);
    EXPECT_EQ(runs.load(), 0);
    later.Resume();
    EXPECT_TRUE(later.Wait());
    EXPECT_TRUE(later.IsDone());
    EXPECT_EQ(runs.load(), 1);
}

TEST(Thread, IdsDifferPerThreadAndStayPerThread) {
    std::set<uint32_t> ids;
    std::mutex lock;
    uint32_t mine = Ryn::Thread::GetCurrentId();
    EXPECT_EQ(mine, Ryn::Thread::GetCurrentId());
    {
        Ryn::Thread a([&] { std::lock_guard<std::mutex> g(lock); ids.insert(Ryn::Thread::GetCurrentId()); });
        Ryn::Thread b([&] { std::lock_guard<std::mutex> g(lock); ids.insert(Ryn::Thread::GetCurrentId()); });
        a.Wait();
        b.Wait();
    }
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids.count(mine), 0u);
    EXPECT_TRUE(Ryn::Thread::IsProcessAlive(Ryn::Thread::GetProcessId()));
    EXPECT_FALSE(Ryn::Thread::IsProcessAlive(-1));
}

// A daemon killed while nobody reaps it stays in the process table; it must
// not keep counting as the database's live owner.
TEST(Thread, AnEndedUnreapedProcessIsNotAlive) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    auto state = [&] {
        std::ifstream in("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    };
    ASSERT_TRUE(WaitUntil([&] { return state() == 'Z'; })) << state();
    EXPECT_FALSE(Ryn::Thread::IsProcessAlive(child));
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(Ryn::Thread::IsProcessAlive(child));
}

TEST(WEvent, TimeoutFollowsTheEngineClock) {
    ClockScope scope;
    Ryn::WEvent event(true, false);
    std::atomic<uint32_t> waiterId{0};
    std::atomic<bool> finished{false}, result{true};
    Ryn::Thread waiter([&] {
        waiterId = Ryn::Thread::GetCurrentId();
        result = event.Wait(30000);
        finished = true;
    });
    // A waiter counts itself in the same hold of the event's lock in which it
    // takes its deadline from the clock.
    EXPECT_TRUE(WaitUntil([&] { return event.CountWaiters() == 1; }));
    scope.clock.Advance(29000);
    EXPECT_TRUE(scope.clock.WaitForLook(waiterId, scope.clock.Reads(waiterId)));
    EXPECT_FALSE(finished.load());
    scope.clock.Advance(2000);
    EXPECT_TRUE(waiter.Wait());
    EXPECT_FALSE(result.load());
}

TEST(WEvent, ManualStaysSetAutoResetsAfterOneWaiter) {
    Ryn::WEvent manual(true, false), automatic(false, false);
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
}

TEST(WEvent, PulseReleasesCurrentWaitersAndLeavesItClear) {
    Ryn::WEvent event(true, false);
    std::atomic<int> released{0};
    auto body = [&] {
        if (event.Wait()) ++released;
    };
    Ryn::Thread a(body), b(body);
    const bool inPlace = WaitUntil([&] { return event.CountWaiters() == 2; });
    EXPECT_TRUE(inPlace);
    // A pulse releases only the threads already waiting; when they are not
    // all there, Set lets the failed test end.
    if (inPlace)
        event.Pulse();
    else
        event.Set();
    a.Wait();
    b.Wait();
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(event.CountWaiters(), 0);
}

}  // namespace
