// The global data lock: one-attempt rules, the polling wait with the main
// thread's work inside it, and release.
#include "core/GlobalDataLock.h"

#include <algorithm>
#include <atomic>

#include "core/BlockingScreen.h"
#include "core/CallbackQueue.h"
#include "core/Diagnostics.h"
#include "ryn/PString.h"
#include "ryn/Time.h"

namespace {

constexpr uint32_t kCacheTrimIntervalMs = 15000;
constexpr uint32_t kMaxPollSleepMs = 20;

std::atomic<ResourceCacheTrim> g_resourceCacheTrim{nullptr};

// Touching the instance here builds the lock during static initialisation. An earlier call from
// another initialiser is also fine, because the function-local static in Instance is built on
// first use.
[[maybe_unused]] GlobalDataLock& g_createdBeforeMain = GlobalDataLock::Instance();

// About 110 attempts without sleeping, then 1 ms more every 10 attempts up to 20 ms.
uint32_t PollSleepMs(uint32_t attempt) {
    // The early return also keeps the unsigned subtraction below from wrapping. Attempts 101 to
    // 109 still divide down to 0, attempt 110 gives 1 ms, and from attempt 300 on the result stays
    // at 20 ms.
    if (attempt <= 100) return 0;
    return std::min<uint32_t>((attempt - 100) / 10, kMaxPollSleepMs);
}

void TrimCaches() {
    // The pointer is loaded once, so the null test and the call use the same value even if
    // SetResourceCacheTrim runs in between.
    if (ResourceCacheTrim trim = g_resourceCacheTrim.load(std::memory_order_acquire)) trim();
    Ryn::PString::cache.CollectGarbage();
}

}  // namespace

GlobalDataLock& GlobalDataLock::Instance() {
    static GlobalDataLock lock;
    return lock;
}

bool GlobalDataLock::TryLock(uint32_t threadId, bool exclusive) {
    return TryLockOnce(threadId, exclusive) == Attempt::kGranted;
}

GlobalDataLock::Attempt GlobalDataLock::TryLockOnce(uint32_t threadId, bool exclusive) {
    Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
    // The count is tested first because GiveUpHold can leave thread ids in the list after the last
    // hold is gone.
    const bool isHolder = holds_ > 0 && !holders_.Find(threadId).IsEnd();
    // A holder's shared request passes even while writers wait. Making it queue would deadlock,
    // since the writer is itself waiting for this thread's holds to go.
    if (isHolder) {
        // Its own holds never go away while it waits, so a refusal is final.
        if (exclusive && !(exclusive_ && HoldsOnlyThis(threadId))) return Attempt::kNeverGranted;
    } else if (holds_ > 0) {
        if (exclusive || exclusive_ || waitingWriters_ > 0) return Attempt::kBusy;
    } else if (!exclusive && waitingWriters_ > 0) {
        // Even a free lock is refused to a new reader while a writer waits, so a steady stream of
        // readers cannot starve writers that are polling.
        return Attempt::kBusy;
    }

    ++holds_;
    // Set but never cleared here: a shared request nested in an exclusive hold leaves the lock
    // exclusive.
    if (exclusive) exclusive_ = true;
    holders_.PushBack(threadId);
    released_.Reset();
    return Attempt::kGranted;
}

// Under lock_.
bool GlobalDataLock::HoldsOnlyThis(uint32_t threadId) {
    for (auto it = holders_.Begin(); !it.IsEnd(); it.Next()) {
        if (*it.Get() != threadId) return false;
    }
    return true;
}

bool GlobalDataLock::Lock(uint32_t threadId, bool exclusive) {
    const Attempt first = TryLockOnce(threadId, exclusive);
    if (first == Attempt::kGranted) return true;
    if (first == Attempt::kNeverGranted) {
        LogPrintf("LockGlobalData> thread %u holds the lock shared and cannot take it exclusively", threadId);
        return false;
    }

    // Counted only after the first attempt failed with kBusy, so a refused upgrade never holds
    // back readers. The guard ends with this block, because holders need lock_ to release while
    // this thread polls.
    if (exclusive) {
        Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
        ++waitingWriters_;  // new readers of other threads now queue behind this writer
    }
    WaitForHold(threadId, exclusive);
    if (exclusive) {
        // By now the hold is granted and exclusive_ keeps other threads out, so dropping the count
        // opens no gap for readers.
        Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
        --waitingWriters_;
    }
    return true;
}

void GlobalDataLock::WaitForHold(uint32_t threadId, bool exclusive) {
    const bool onMain = IsMainThread();
    uint32_t lastStep = Ryn::Time::Ms();
    bool screenShown = false;
    for (uint32_t attempt = 0;; ++attempt) {
        if (const uint32_t sleepMs = PollSleepMs(attempt)) Ryn::Time::Delay(sleepMs);
        const uint32_t now = Ryn::Time::Ms();
        if (onMain) {
            // Unsigned subtraction gives the right elapsed time even when the millisecond counter
            // wraps between the two readings.
            if (now - lastStep > kCacheTrimIntervalMs) {
                if (screenShown)
                    BlockingScreen::Instance().Refresh();
                else
                    BlockingScreen::Instance().Show();
                screenShown = true;
                TrimCaches();
                lastStep = now;
            }
            // A call the holder waits for may need the main thread.
            CallbackQueue::Dispatch(kCallNotInLockWait);
        }
        if (TryLockOnce(threadId, exclusive) == Attempt::kGranted) break;
    }
    if (screenShown) BlockingScreen::Instance().Hide();
}

bool GlobalDataLock::Unlock(uint32_t threadId) {
    Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
    auto entry = holders_.Find(threadId);
    // The count test also catches an id left behind by GiveUpHold: with no holds remaining, Unlock
    // fails instead of taking the count to -1.
    if (holds_ <= 0 || entry.IsEnd()) {
        LogPrintf("UnlockGlobalData> thread %u does not hold the lock", threadId);
        return false;
    }
    --holds_;
    holders_.Erase(entry);
    // Exclusivity lasts until the final release. An exclusive hold with a shared one nested inside
    // counts 2; the first Unlock leaves 1 and the lock still exclusive.
    if (holds_ == 0) exclusive_ = false;
    released_.Set();
    return holds_ == 0;
}

void GlobalDataLock::GiveUpHold() {
    Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
    --holds_;
    exclusive_ = false;
    released_.Set();
}

int32_t GlobalDataLock::Holds() {
    Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
    return holds_;
}

int32_t GlobalDataLock::WaitingWriters() {
    Ryn::SingleLock<Ryn::CriticalSection> guard(lock_);
    return waitingWriters_;
}

bool TryLockGlobalData(uint32_t threadId, bool exclusive) { return GlobalDataLock::Instance().TryLock(threadId, exclusive); }

bool LockGlobalData(uint32_t threadId, bool exclusive) { return GlobalDataLock::Instance().Lock(threadId, exclusive); }

bool UnlockGlobalData(uint32_t threadId) { return GlobalDataLock::Instance().Unlock(threadId); }

// The release store pairs with the acquire load in TrimCaches, so what the caller set up
// beforehand is visible to the thread that runs the trim.
void SetResourceCacheTrim(ResourceCacheTrim trim) { g_resourceCacheTrim.store(trim, std::memory_order_release); }
