/*
 * Checks that a lock knows its owner through re-entry, from another thread and after a timed
 * attempt that fails, and that unlocking without owning it aborts where assertions are on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "os/Assert.h"
#include "ryn/Sync.h"

namespace {

bool HeldOnOtherThread(const Ryn::Mutex& lock) {
    bool held = true;
    // Joined before held is read, so the answer is complete by then.
    std::thread([&] { held = lock.IsHeldByCurrentThread(); }).join();
    return held;
}

TEST(SyncTest, HeldOnlyByTheOwnerUntilItsLastUnlock) {
    Ryn::CriticalSection lock;
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    lock.Lock();
    lock.Lock();
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    EXPECT_FALSE(HeldOnOtherThread(lock));
    lock.Unlock();
    EXPECT_TRUE(lock.IsHeldByCurrentThread()) << "one re-entry is still held";
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeldByCurrentThread());

    // A timed lock that fails leaves the owner as it was.
    Ryn::Mutex owned(true);
    bool got = true;
    // A timeout of 0 gives up at once; a plain wait would hang, as the owner is waiting in join.
    std::thread([&] { got = owned.Lock(0); }).join();
    EXPECT_FALSE(got);
    EXPECT_TRUE(owned.IsHeldByCurrentThread());
    EXPECT_FALSE(HeldOnOtherThread(owned));
    owned.Unlock();
    EXPECT_FALSE(owned.IsHeldByCurrentThread());
}

TEST(SyncDeathTest, UnlockByAThreadThatDoesNotHoldTheLockAborts) {
    if (!os::kAssertsOn) GTEST_SKIP() << "assertions are compiled out in this build type";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Ryn::Mutex lock;
            lock.Unlock();
        },
        "assertion failed: IsHeldByCurrentThread\\(\\)");
}

}  // namespace
