// The global data lock: shared, exclusive and re-entrant holds across
// threads, writers ahead of new readers, the refused upgrade, unbalanced
// unlocks, and the main thread's work while it waits (queued calls, the
// 15 s cache trim) on the engine clock; the busy screen with no display.
#include "core/GlobalDataLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/BlockingScreen.h"
#include "core/CallbackQueue.h"
#include "os/Process.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "ryn/Time.h"
#include "support/Waiting.h"

namespace {

// The whole program runs on the manual clock, installed before main.
[[maybe_unused]] Ryn::ManualClock& g_clock = TestClock();

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Ids far above the small ones engine threads get: the lock only sees numbers.
constexpr uint32_t kA = 0x70000001;
constexpr uint32_t kB = 0x70000002;
constexpr uint32_t kC = 0x70000003;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- One attempt ----

struct Hold {
    uint32_t thread;
    bool exclusive;
};

struct TryCase {
    const char* name;
    std::vector<Hold> held;
    uint32_t requester;
    bool exclusive;
    bool granted;
};

const TryCase kTryCases[] = {
    {"FreeShared", {}, kA, false, true},
    {"FreeExclusive", {}, kA, true, true},
    {"SharedBesideAnotherReader", {{kB, false}}, kA, false, true},
    {"ExclusiveBesideAReader", {{kB, false}}, kA, true, false},
    {"SharedBesideAWriter", {{kB, true}}, kA, false, false},
    {"ExclusiveBesideAWriter", {{kB, true}}, kA, true, false},
    {"SharedAgain", {{kA, false}}, kA, false, true},
    {"SharedWhileHoldingExclusive", {{kA, true}}, kA, false, true},
    {"ExclusiveAgain", {{kA, true}, {kA, false}}, kA, true, true},
    {"NoUpgrade", {{kA, false}}, kA, true, false},
    {"NoUpgradeBesideAnotherReader", {{kA, false}, {kB, false}}, kA, true, false},
};

class TryLockTest : public testing::TestWithParam<TryCase> {};

TEST_P(TryLockTest, FollowsTheHoldRules) {
    const TryCase& c = GetParam();
    GlobalDataLock lock;
    for (const Hold& h : c.held) ASSERT_TRUE(lock.TryLock(h.thread, h.exclusive));
    EXPECT_EQ(lock.TryLock(c.requester, c.exclusive), c.granted);
    EXPECT_EQ(lock.Holds(), int32_t(c.held.size()) + (c.granted ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Holds, TryLockTest, testing::ValuesIn(kTryCases),
                         [](const testing::TestParamInfo<TryCase>& info) { return std::string(info.param.name); });

TEST(GlobalDataLock, EveryHoldNeedsItsUnlockAndOnlyTheLastFreesIt) {
    GlobalDataLock lock;
    ASSERT_TRUE(lock.TryLock(kA, false));
    ASSERT_TRUE(lock.TryLock(kA, false));
    ASSERT_TRUE(lock.TryLock(kB, false));
    EXPECT_FALSE(lock.Unlock(kA));
    EXPECT_FALSE(lock.Unlock(kB));
    EXPECT_FALSE(lock.TryLock(kC, true));
    EXPECT_TRUE(lock.Unlock(kA));
    EXPECT_TRUE(lock.TryLock(kC, true));

    // An exclusive holder that also took it shared is exclusive until both go.
    EXPECT_TRUE(lock.TryLock(kC, false));
    EXPECT_FALSE(lock.Unlock(kC));
    EXPECT_FALSE(lock.TryLock(kA, false));
    EXPECT_TRUE(lock.Unlock(kC));
    EXPECT_TRUE(lock.TryLock(kA, false));
}

TEST(GlobalDataLock, AnUnlockWithoutAHoldChangesNothing) {
    GlobalDataLock lock;
    EXPECT_FALSE(lock.Unlock(kA));
    EXPECT_EQ(lock.Holds(), 0);
    ASSERT_TRUE(lock.TryLock(kB, true));
    EXPECT_FALSE(lock.Unlock(kA));
    EXPECT_EQ(lock.Holds(), 1);
    EXPECT_FALSE(lock.TryLock(kA, false));
    EXPECT_TRUE(lock.Unlock(kB));
}

TEST(GlobalDataLock, AGivenUpHoldFreesTheLock) {
    GlobalDataLock lock;
    ASSERT_TRUE(lock.TryLock(kA, true));
    lock.GiveUpHold();
    EXPECT_EQ(lock.Holds(), 0);
    EXPECT_TRUE(lock.TryLock(kB, true));
}

// ---- Waiting across threads ----

TEST(GlobalDataLock, AWaitingWriterGoesAheadOfNewReaders) {
    GlobalDataLock lock;
    ASSERT_TRUE(lock.TryLock(kA, false));
    std::atomic<bool> acquired{false}, release{false};
    std::atomic<uint32_t> writer{0};
    Ryn::Thread writerThread([&] {
        writer = Ryn::Thread::GetCurrentId();
        acquired = lock.Lock(writer, true);
        WaitUntil([&] { return release.load(); });
        lock.Unlock(writer);
    });
    ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 1; }));

    EXPECT_FALSE(lock.TryLock(kB, false));  // only a reader holds it, yet B waits
    EXPECT_TRUE(lock.TryLock(kA, false));   // a holder's own shared request never waits
    EXPECT_FALSE(lock.Unlock(kA));
    // The writer polls on the engine clock: reading it twice more, it has
    // tried again with one hold of kA left.
    EXPECT_TRUE(TestClock().WaitForLook(writer, TestClock().Reads(writer)));
    EXPECT_FALSE(acquired.load());

    EXPECT_TRUE(lock.Unlock(kA));
    ASSERT_TRUE(WaitUntil([&] { return acquired.load(); }));
    EXPECT_EQ(lock.WaitingWriters(), 0);
    EXPECT_FALSE(lock.TryLock(kB, false));
    release = true;
    writerThread.Wait();
    EXPECT_TRUE(lock.TryLock(kB, false));
}

TEST(GlobalDataLock, AReaderWaitsForTheWriterToLeave) {
    GlobalDataLock lock;
    ASSERT_TRUE(lock.TryLock(kA, true));
    std::atomic<bool> acquired{false};
    std::atomic<uint32_t> readerId{0};
    Ryn::Thread reader([&] {
        readerId = Ryn::Thread::GetCurrentId();
        acquired = lock.Lock(readerId, false);
        lock.Unlock(readerId);
    });
    EXPECT_TRUE(WaitUntil([&] { return readerId.load() != 0; }));
    // Its first read starts the wait; two more, and it has tried again.
    EXPECT_TRUE(TestClock().WaitForLook(readerId, 1));
    EXPECT_FALSE(acquired.load());
    EXPECT_EQ(lock.WaitingWriters(), 0);
    EXPECT_TRUE(lock.Unlock(kA));
    EXPECT_TRUE(WaitUntil([&] { return acquired.load(); }));
    reader.Wait();
}

class LogFileTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("korvex-lock-" + std::to_string(os::GetProcessId()) + "-" + info->name() + ".txt");
        std::filesystem::remove(path_);
        Ryn::Log::Init(Ryn::Options("-LogFile=" + path_.string()));
    }
    void TearDown() override {
        Ryn::Log::Shutdown();
        std::filesystem::remove(path_);
    }
    std::string Log() {
        Ryn::Log::Shutdown();
        return ReadFile(path_);
    }

    std::filesystem::path path_;
};

// A shared holder asking for an exclusive hold would wait for itself for ever.
TEST_F(LogFileTest, AnUpgradeFailsAtOnceWithALogLine) {
    const uint32_t me = Ryn::Thread::GetCurrentId();
    ASSERT_TRUE(LockGlobalData(me, false));
    std::atomic<bool> returned{false}, result{true};
    auto* asker = new Ryn::Thread([&, me] {
        result = LockGlobalData(me, true);
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "the upgrade still waits";
    delete asker;
    EXPECT_FALSE(result.load());
    EXPECT_EQ(GlobalDataLock::Instance().Holds(), 1);
    EXPECT_EQ(GlobalDataLock::Instance().WaitingWriters(), 0);
    EXPECT_FALSE(TryLockGlobalData(me, true));
    EXPECT_TRUE(UnlockGlobalData(me));
    EXPECT_EQ(Log(), "LockGlobalData> thread " + std::to_string(me) +
                         " holds the lock shared and cannot take it exclusively\n");
}

// ---- The main thread's wait ----

std::atomic<int> g_trims{0};
void CountTrim() { ++g_trims; }

// Runs on the main thread inside its wait: frees the lock once the engine
// clock reaches the end, and queues itself again until then.
class ReleaseAtTime : public TCXCallbackBase {
public:
    ReleaseAtTime(uint32_t holder, uint32_t endMs, std::atomic<int>* runs)
        : holder_(holder), endMs_(endMs), runs_(runs) {}
    int32_t Invoke(CallbackArgument) override {
        ++*runs_;
        if (Ryn::Time::Ms() >= endMs_) {
            UnlockGlobalData(holder_);
            return 0;
        }
        CallbackQueue::Post(kCallMainThreadOnly | kCallNoWait, 0, nullptr,
                            new ReleaseAtTime(holder_, endMs_, runs_));
        return 0;
    }

private:
    uint32_t holder_;
    uint32_t endMs_;
    std::atomic<int>* runs_;
};

class CountingCall : public TCXCallbackBase {
public:
    explicit CountingCall(std::atomic<int>* runs) : runs_(runs) {}
    int32_t Invoke(CallbackArgument) override {
        ++*runs_;
        return 0;
    }

private:
    std::atomic<int>* runs_;
};

TEST(GlobalDataLockWait, TheMainThreadRunsCallsAndTrimsEveryFifteenSeconds) {
    SetMainThread();
    const uint32_t me = Ryn::Thread::GetCurrentId();
    ASSERT_TRUE(TryLockGlobalData(kA, true));
    g_trims = 0;
    SetResourceCacheTrim(&CountTrim);
    std::atomic<int> releaserRuns{0}, skippedRuns{0};
    const uint32_t start = Ryn::Time::Ms();

    CallbackQueue::Post(kCallMainThreadOnly | kCallNotInLockWait | kCallNoWait, 0, nullptr,
                        new CountingCall(&skippedRuns));
    CallbackQueue::Post(kCallMainThreadOnly | kCallNoWait, 0, nullptr,
                        new ReleaseAtTime(kA, start + 31000, &releaserRuns));

    // Should the wait run no calls, free the lock after a while so the test fails instead of hanging.
    std::atomic<bool> finished{false}, rescued{false};
    Ryn::Thread watchdog([&] {
        if (WaitUntil([&] { return finished.load(); }, std::chrono::milliseconds(20000))) return;
        rescued = true;
        UnlockGlobalData(kA);
    });

    EXPECT_TRUE(LockGlobalData(me, true));
    const uint32_t waited = Ryn::Time::Ms() - start;
    finished = true;
    watchdog.Wait();
    ASSERT_FALSE(rescued.load());

    EXPECT_GE(waited, 31000u);
    EXPECT_LT(waited, 45000u);
    EXPECT_EQ(g_trims.load(), 2);           // after about 15 s and 30 s
    EXPECT_GT(releaserRuns.load(), 100);    // calls ran throughout the wait
    EXPECT_EQ(skippedRuns.load(), 0);       // but none posted with flag 4
    EXPECT_EQ(BlockingScreen::Instance().ShowCount(), 0);

    EXPECT_TRUE(UnlockGlobalData(me));
    PumpMainThread();
    EXPECT_EQ(skippedRuns.load(), 1);
    SetResourceCacheTrim(nullptr);
}

TEST(GlobalDataLockWait, OtherThreadsNeitherRunCallsNorTrim) {
    SetMainThread();
    ASSERT_TRUE(TryLockGlobalData(kA, true));
    g_trims = 0;
    SetResourceCacheTrim(&CountTrim);
    std::atomic<int> runs{0};
    CallbackQueue::Post(kCallMainThreadOnly | kCallNoWait, 0, nullptr, new CountingCall(&runs));
    std::atomic<bool> acquired{false};
    std::atomic<uint32_t> waiterId{0};
    Ryn::Thread waiter([&] {
        waiterId = Ryn::Thread::GetCurrentId();
        acquired = LockGlobalData(waiterId, false);
        UnlockGlobalData(waiterId);
    });
    // Its wait has taken its start time before the clock moves.
    EXPECT_TRUE(WaitUntil([&] { return waiterId.load() != 0; }));
    EXPECT_TRUE(TestClock().WaitForLook(waiterId, 0));
    TestClock().Advance(31000);
    // Past the 15 s trim interval twice over, the waiter tries again and
    // neither trims nor runs the main thread's call.
    EXPECT_TRUE(TestClock().WaitForLook(waiterId, TestClock().Reads(waiterId)));
    EXPECT_FALSE(acquired.load());
    EXPECT_TRUE(UnlockGlobalData(kA));
    ASSERT_TRUE(WaitUntil([&] { return acquired.load(); }));
    waiter.Wait();
    EXPECT_EQ(g_trims.load(), 0);
    EXPECT_EQ(runs.load(), 0);
    PumpMainThread();
    EXPECT_EQ(runs.load(), 1);
    SetResourceCacheTrim(nullptr);
}

// ---- The busy screen ----

TEST(BlockingScreen, WithNoDisplayShowingChangesNothing) {
    BlockingScreen& screen = BlockingScreen::Instance();
    EXPECT_EQ(&screen, &BlockingScreen::Instance());
    screen.Show();
    screen.Refresh();
    EXPECT_EQ(screen.ShowCount(), 0);
    screen.Hide();
    screen.Hide();
    EXPECT_EQ(screen.ShowCount(), 0);
    EXPECT_STREQ(BlockingScreen::kPictureName, "BlockingScreen.jpg");
}

}  // namespace
