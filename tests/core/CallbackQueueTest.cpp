// The callback queue: who runs a posted call and when, waiting posters, the
// main thread's pump and wake message, cancelling, worker start and end on
// the engine clock, call chains, and the guard around calls.
#include "core/CallbackQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/CommandGuard.h"
#include "core/GlobalDataLock.h"
#include "ryn/Time.h"
#include "support/Waiting.h"

namespace {

// The whole program runs on the manual clock, installed before main.
[[maybe_unused]] Ryn::ManualClock& g_clock = TestClock();

using std::chrono::milliseconds;
using std::chrono::steady_clock;

uint32_t ThisThread() { return Ryn::Thread::GetCurrentId(); }

struct CallRecord {
    std::atomic<int> runs{0};
    std::atomic<int> deleted{0};
    std::atomic<uint32_t> thread{0};
};

// Records where it ran, optionally after running a body.
class RecordingCall : public TCXCallbackBase {
public:
    explicit RecordingCall(CallRecord* record, std::function<void()> body = {})
        : record_(record), body_(std::move(body)) {}
    ~RecordingCall() override { ++record_->deleted; }
    int32_t Invoke(CallbackArgument) override {
        record_->thread = ThisThread();
        if (body_) body_();
        ++record_->runs;
        return 0;
    }

private:
    CallRecord* record_;
    std::function<void()> body_;
};

class ThrowingCall : public TCXCallbackBase {
public:
    int32_t Invoke(CallbackArgument) override { throw std::runtime_error("call failed"); }
};

// Lets engine-clock waits of the code under test expire while a test runs.
class ClockTicker {
public:
    ClockTicker()
        : thread_([this] {
              while (!stop_.load()) {
                  TestClock().Advance(1);
                  std::this_thread::sleep_for(milliseconds(1));
              }
          }) {}
    ~ClockTicker() {
        stop_ = true;
        thread_.Wait();
    }

private:
    std::atomic<bool> stop_{false};
    Ryn::Thread thread_;
};

// Waits until exactly the given workers sit in their idle wait and stay
// there: a worker woken by a wake-up meant for a call it already took goes
// round once more. A worker that has read the clock twice since all were
// counted idle has found the work event clear, so no wake-up is left over.
bool WaitForSettledIdle(CallbackQueue* queue, const std::vector<uint32_t>& workers) {
    const int n = int(workers.size());
    if (!WaitUntil([&] { return CallbackQueue::CountIdleWorkers(queue) == n; })) return false;
    std::vector<uint32_t> reads;
    for (uint32_t worker : workers) reads.push_back(TestClock().Reads(worker));
    for (size_t i = 0; i < workers.size(); ++i) {
        if (!TestClock().WaitForLook(workers[i], reads[i])) return false;
    }
    return CallbackQueue::CountIdleWorkers(queue) == n;
}

// Moves the process-wide seconds-since-start clock to the engine clock
// without dispatching anything of the queue under test.
void UpdateSecondsClock() {
    CallbackQueue empty;
    PumpMainThread(&empty);
}

class CallbackQueueTest : public testing::Test {
protected:
    void SetUp() override {
        SetMainThread();
        mainThread_ = ThisThread();
        ClearMainThreadWake();
    }
    // A dispatch by the main thread clears the message-posted flag and the work event.
    static void ClearMainThreadWake() {
        CallbackQueue empty;
        CallbackQueue::Dispatch(0, &empty);
    }

    uint32_t mainThread_ = 0;
};

// ---- Posting ----

enum class Runner { kPoster, kMain, kWorker, kAny };

struct PostCase {
    const char* name;
    int32_t flags;
    bool fromMain;
    bool inlineRun;    // runs inside Post
    Runner runner;
    bool posterWaits;  // Post returns only after the call ran
    int messages;      // wake messages sent to the main thread
};

const PostCase kPostCases[] = {
    {"MainNoFlags", 0, true, true, Runner::kPoster, true, 0},
    {"MainMainOnly", 1, true, true, Runner::kPoster, true, 0},
    {"MainNotInLockWait", 4, true, true, Runner::kPoster, true, 0},
    {"MainWorkerOnly", 16, true, false, Runner::kWorker, true, 0},
    {"MainMainOnlyNoWait", 9, true, false, Runner::kMain, false, 1},
    {"MainWorkerOnlyNoWait", 24, true, false, Runner::kWorker, false, 0},
    {"MainNoWait", 8, true, false, Runner::kAny, false, 0},
    {"MainNotInLockWaitNoWait", 12, true, false, Runner::kAny, false, 0},
    {"WorkerNoFlags", 0, false, true, Runner::kPoster, true, 0},
    {"WorkerWorkerOnly", 16, false, true, Runner::kPoster, true, 0},
    {"WorkerNotInLockWait", 4, false, true, Runner::kPoster, true, 0},
    {"WorkerMainOnly", 1, false, false, Runner::kMain, true, 1},
    {"WorkerMainOnlyNoWait", 9, false, false, Runner::kMain, false, 1},
    {"WorkerMainOnlyNotInLockWaitNoWait", 13, false, false, Runner::kMain, false, 1},
    {"WorkerWorkerOnlyNoWait", 24, false, false, Runner::kWorker, false, 0},
    {"WorkerNoWait", 8, false, false, Runner::kAny, false, 0},
};

class PostFlagsTest : public CallbackQueueTest, public testing::WithParamInterface<PostCase> {};

TEST_P(PostFlagsTest, RunsOnTheAllowedThreadAndWaitsAsFlagged) {
    const PostCase& c = GetParam();
    CallRecord record;
    std::atomic<bool> returned{false}, result{false};
    std::atomic<int> runsAtReturn{-1};
    std::atomic<uint32_t> poster{0};
    CallbackQueue queue;
    const uint64_t messagesBefore = CountMainThreadMessages();

    auto post = [&] {
        poster = ThisThread();
        result = CallbackQueue::Post(c.flags, 0, nullptr, new RecordingCall(&record), &queue);
        runsAtReturn = record.runs.load();
        returned = true;
    };
    std::unique_ptr<Ryn::Thread> other;
    if (c.fromMain)
        post();
    else
        other = std::make_unique<Ryn::Thread>(post);

    // Without pumping, a call for the main thread cannot have run yet.
    if (!(c.runner == Runner::kMain && c.posterWaits)) {
        ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
        if (c.runner == Runner::kMain) {
            EXPECT_EQ(runsAtReturn.load(), 0);
        }
    }
    ASSERT_TRUE(WaitUntil([&] {
        CallbackQueue::Dispatch(0, &queue);
        return returned.load() && record.deleted.load() == 1;
    }));
    if (other) other->Wait();

    EXPECT_TRUE(result.load());
    EXPECT_EQ(record.runs.load(), 1);
    if (c.posterWaits) {
        EXPECT_EQ(runsAtReturn.load(), 1);
    }
    switch (c.runner) {
        case Runner::kPoster:
            EXPECT_EQ(record.thread.load(), poster.load());
            break;
        case Runner::kMain:
            EXPECT_EQ(record.thread.load(), mainThread_);
            break;
        case Runner::kWorker:
            EXPECT_NE(record.thread.load(), mainThread_);
            EXPECT_NE(record.thread.load(), poster.load());
            break;
        case Runner::kAny:  // but never inside Post
            if (record.thread.load() == poster.load()) {
                EXPECT_EQ(runsAtReturn.load(), 0);
            }
            break;
    }
    EXPECT_EQ(CountMainThreadMessages() - messagesBefore, uint64_t(c.messages));
    // A worker deletes the call before it takes it off its running list.
    EXPECT_TRUE(WaitUntil([&] { return !CallbackQueue::HasPendingWork(&queue); }));
}

INSTANTIATE_TEST_SUITE_P(Flags, PostFlagsTest, testing::ValuesIn(kPostCases),
                         [](const testing::TestParamInfo<PostCase>& info) { return std::string(info.param.name); });

TEST_F(CallbackQueueTest, OneWakeMessagePerBatchOfMainThreadPosts) {
    CallRecord records[4];
    CallbackQueue queue;
    const uint64_t before = CountMainThreadMessages();
    EXPECT_FALSE(WaitForMainThreadWork(0));

    Ryn::Thread poster([&] {
        for (int i = 0; i < 3; ++i) CallbackQueue::Post(9, 0, nullptr, new RecordingCall(&records[i]), &queue);
    });
    poster.Wait();
    EXPECT_EQ(CountMainThreadMessages() - before, 1u);
    EXPECT_TRUE(WaitForMainThreadWork(0));

    PumpMainThread(&queue);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i].runs.load(), 1) << i;
    EXPECT_FALSE(WaitForMainThreadWork(0));

    CallbackQueue::Post(9, 0, nullptr, new RecordingCall(&records[3]), &queue);
    EXPECT_EQ(CountMainThreadMessages() - before, 2u);
    PumpMainThread(&queue);
    EXPECT_EQ(records[3].runs.load(), 1);
}

TEST_F(CallbackQueueTest, PumpRunsTheCallsQueuedWhenItBegan) {
    CallRecord first[3], second[3];
    CallbackQueue queue;
    for (int i = 0; i < 3; ++i) {
        CallbackQueue::Post(9, 0, nullptr, new RecordingCall(&first[i], [&, i] {
                                CallbackQueue::Post(9, 0, nullptr, new RecordingCall(&second[i]), &queue);
                            }),
                            &queue);
    }
    PumpMainThread(&queue);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].runs.load(), 1) << i;
        EXPECT_EQ(second[i].runs.load(), 0) << i;
    }
    EXPECT_TRUE(CallbackQueue::HasPendingWork(&queue));

    PumpMainThread(&queue);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(second[i].runs.load(), 1) << i;
    EXPECT_FALSE(CallbackQueue::HasPendingWork(&queue));
}

TEST_F(CallbackQueueTest, DispatchReturnsTheCallsLeftBehindIt) {
    CallRecord records[3];
    CallbackQueue queue;
    EXPECT_EQ(CallbackQueue::Dispatch(0, &queue), 0u);
    for (auto& r : records) CallbackQueue::Post(9, 0, nullptr, new RecordingCall(&r), &queue);
    EXPECT_EQ(CallbackQueue::Dispatch(0, &queue), 2u);
    EXPECT_EQ(CallbackQueue::Dispatch(0, &queue), 1u);
    EXPECT_EQ(CallbackQueue::Dispatch(0, &queue), 0u);
    EXPECT_EQ(records[2].runs.load(), 1);
    EXPECT_EQ(CallbackQueue::Dispatch(0, &queue), 0u);
}

TEST_F(CallbackQueueTest, ExtraMaskKeepsFlaggedCallsForLater) {
    CallRecord skipped, taken;
    CallbackQueue queue;
    CallbackQueue::Post(13, 0, nullptr, new RecordingCall(&skipped), &queue);
    CallbackQueue::Post(9, 0, nullptr, new RecordingCall(&taken), &queue);
    CallbackQueue::Dispatch(kCallNotInLockWait, &queue);
    EXPECT_EQ(skipped.runs.load(), 0);
    EXPECT_EQ(taken.runs.load(), 1);
    CallbackQueue::Dispatch(0, &queue);
    EXPECT_EQ(skipped.runs.load(), 1);
}

// ---- Workers ----

TEST_F(CallbackQueueTest, WorkersStartFiveSecondsApartAndEndAfterThirtyIdle) {
    CallRecord blocking, second, later;
    std::atomic<bool> blockingStarted{false}, release{false};
    CallbackQueue queue;
    UpdateSecondsClock();

    CallbackQueue::Post(24, 1, nullptr, new RecordingCall(&blocking, [&] {
                            blockingStarted = true;
                            WaitUntil([&] { return release.load(); });
                        }),
                        &queue);
    ASSERT_TRUE(WaitUntil([&] { return blockingStarted.load(); }));
    EXPECT_EQ(CallbackQueue::CountWorkers(&queue), 1);

    // The only worker is busy and it started less than 5 s ago.
    CallbackQueue::Post(24, 2, nullptr, new RecordingCall(&second), &queue);
    EXPECT_EQ(CallbackQueue::CountWorkers(&queue), 1);
    TestClock().Advance(4000);
    UpdateSecondsClock();
    EXPECT_EQ(CallbackQueue::Dispatch(0, &queue), 0u);
    EXPECT_EQ(CallbackQueue::CountWorkers(&queue), 1);
    EXPECT_EQ(second.runs.load(), 0);

    // 5.5 s after the last change: the main thread, unable to run the call,
    // starts a second worker for it.
    TestClock().Advance(1500);
    UpdateSecondsClock();
    EXPECT_EQ(CallbackQueue::Dispatch(0, &queue), 0u);
    EXPECT_EQ(CallbackQueue::CountWorkers(&queue), 2);
    ASSERT_TRUE(WaitUntil([&] { return second.runs.load() == 1; }));
    EXPECT_NE(second.thread.load(), blocking.thread.load());
    EXPECT_NE(second.thread.load(), mainThread_);

    release = true;
    const std::vector<uint32_t> workers = {blocking.thread.load(), second.thread.load()};
    ASSERT_TRUE(WaitForSettledIdle(&queue, workers));

    // Both look at the clock just short of their idle time and stay.
    TestClock().Advance(29999);
    for (uint32_t worker : workers) EXPECT_TRUE(TestClock().WaitForLook(worker, TestClock().Reads(worker)));
    EXPECT_EQ(CallbackQueue::CountWorkers(&queue), 2);
    TestClock().Advance(1);
    EXPECT_TRUE(WaitUntil([&] { return CallbackQueue::CountWorkers(&queue) == 0; }));
    EXPECT_EQ(CallbackQueue::CountIdleWorkers(&queue), 0);

    // With no worker left the next worker call starts one at once.
    CallbackQueue::Post(24, 3, nullptr, new RecordingCall(&later), &queue);
    EXPECT_TRUE(WaitUntil([&] { return later.runs.load() == 1; }));
}

TEST_F(CallbackQueueTest, AnIdleWorkerTakesTheCallInsteadOfANewOne) {
    CallRecord first, second;
    CallbackQueue queue;
    CallbackQueue::Post(24, 0, nullptr, new RecordingCall(&first), &queue);
    ASSERT_TRUE(WaitUntil([&] { return first.runs.load() == 1; }));
    ASSERT_TRUE(WaitForSettledIdle(&queue, {first.thread.load()}));
    TestClock().Advance(10000);
    UpdateSecondsClock();
    CallbackQueue::Post(24, 0, nullptr, new RecordingCall(&second), &queue);
    ASSERT_TRUE(WaitUntil([&] { return second.runs.load() == 1; }));
    EXPECT_EQ(second.thread.load(), first.thread.load());
    EXPECT_EQ(CallbackQueue::CountWorkers(&queue), 1);
}

TEST_F(CallbackQueueTest, StopWorkersEndsThemAndTheQueueRunsNothingMore) {
    CallRecord warm, after;
    CallbackQueue queue;
    CallbackQueue::Post(16, 0, nullptr, new RecordingCall(&warm), &queue);
    EXPECT_EQ(warm.runs.load(), 1);
    EXPECT_EQ(CallbackQueue::CountWorkers(&queue), 1);

    CallbackQueue::StopWorkers(&queue);
    EXPECT_EQ(CallbackQueue::CountWorkers(&queue), 0);

    CallbackQueue::Post(9, 0, nullptr, new RecordingCall(&after), &queue);
    EXPECT_EQ(CallbackQueue::Dispatch(0, &queue), 0u);
    EXPECT_EQ(after.runs.load(), 0);
    EXPECT_TRUE(CallbackQueue::HasPendingWork(&queue));
}

// ---- Cancelling and destruction ----

TEST_F(CallbackQueueTest, CancelDropsTheOwnersQueuedCallsOnly) {
    CallRecord mine[2], waited, other, unowned;
    GlobalDataLock held;
    const uint32_t holder = 0x70000001;
    ASSERT_TRUE(held.TryLock(holder, true));
    std::atomic<bool> waitedReturned{false}, waitedResult{true};
    CallbackQueue queue;
    const CallbackArgument owner = 0x1234;

    // A poster waiting for a main-thread call of the owner; queued first, so
    // pending work means its call is in the queue.
    auto* poster = new Ryn::Thread([&] {
        waitedResult = CallbackQueue::Post(1, owner, nullptr, new RecordingCall(&waited), &queue);
        waitedReturned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return CallbackQueue::HasPendingWork(&queue); }));
    CallbackQueue::Post(9, owner, nullptr, new RecordingCall(&mine[0]), &queue);
    CallbackQueue::Post(9, owner + 1, nullptr, new RecordingCall(&other), &queue);
    CallbackQueue::Post(9, owner, &held, new RecordingCall(&mine[1]), &queue);
    CallbackQueue::Post(9, 0, nullptr, new RecordingCall(&unowned), &queue);

    CallbackQueue::CancelCalls(owner, false, &queue);
    // A poster left waiting would never end: leave its thread behind then.
    ASSERT_TRUE(WaitUntil([&] { return waitedReturned.load(); })) << "the poster still waits";
    delete poster;
    EXPECT_FALSE(waitedResult.load());  // released with failure, not left waiting for ever
    EXPECT_EQ(waited.runs.load(), 0);
    EXPECT_EQ(waited.deleted.load(), 1);
    for (auto& r : mine) {
        EXPECT_EQ(r.runs.load(), 0);
        EXPECT_EQ(r.deleted.load(), 1);
    }
    EXPECT_EQ(held.Holds(), 0);  // the cancelled call's hold was given up
    EXPECT_TRUE(held.TryLock(holder + 1, true));

    // Shutdown cancels the calls posted without owner.
    CallbackQueue::CancelCalls(nullptr, false, &queue);
    EXPECT_EQ(unowned.runs.load(), 0);
    EXPECT_EQ(unowned.deleted.load(), 1);

    PumpMainThread(&queue);
    EXPECT_EQ(other.runs.load(), 1);
    EXPECT_FALSE(CallbackQueue::HasPendingWork(&queue));
}

TEST_F(CallbackQueueTest, CancelWithWaitReturnsOnlyOnceTheOwnersCallEnded) {
    CallRecord running;
    std::atomic<bool> started{false}, release{false}, cancelled{false};
    CallbackQueue queue;
    const CallbackArgument owner = 77;
    CallbackQueue::Post(24, owner, nullptr, new RecordingCall(&running, [&] {
                            started = true;
                            WaitUntil([&] { return release.load(); });
                        }),
                        &queue);
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    EXPECT_TRUE(CallbackQueue::IsRunning(owner, &queue));
    EXPECT_FALSE(CallbackQueue::IsRunning(owner + 1, &queue));

    std::atomic<pid_t> cancellerTask{0};
    Ryn::Thread canceller([&] {
        cancellerTask = KernelThreadId();
        CallbackQueue::CancelCalls(owner, true, &queue);
        cancelled = true;
    });
    // Nothing else takes the queue's lock meanwhile: a canceller asleep on a
    // futex waits for the call's end.
    EXPECT_TRUE(WaitUntil([&] {
        return cancelled.load() || (cancellerTask.load() != 0 && IsBlockedInSystemCall(cancellerTask, SYS_futex));
    }));
    EXPECT_FALSE(cancelled.load());
    release = true;
    EXPECT_TRUE(WaitUntil([&] { return cancelled.load(); }));
    canceller.Wait();
    EXPECT_EQ(running.runs.load(), 1);
    EXPECT_FALSE(CallbackQueue::IsRunning(owner, &queue));
}

// Calls of random short length end at about the moment the canceller looks
// at them; the canceller must see every end, whichever comes first.
class ShortCall : public TCXCallbackBase {
public:
    explicit ShortCall(int spins) : spins_(spins) {}
    int32_t Invoke(CallbackArgument) override {
        for (int i = 0; i < spins_; ++i) work_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

private:
    int spins_;
    std::atomic<int> work_{0};
};

TEST_F(CallbackQueueTest, CancelWithWaitNeverMissesTheCallsEnd) {
    constexpr int kRounds = 20000;
    auto* queue = new CallbackQueue;
    auto* finished = new std::atomic<bool>{false};
    auto* canceller = new Ryn::Thread([=] {
        uint32_t seed = 12345;
        for (int round = 0; round < kRounds; ++round) {
            seed = seed * 1103515245u + 12345u;
            const CallbackArgument owner = 1000 + round;
            CallbackQueue::Post(24, owner, nullptr, new ShortCall(int(seed >> 16) % 300), queue);
            while (!CallbackQueue::IsRunning(owner, queue) && CallbackQueue::HasPendingWork(queue)) {
            }
            CallbackQueue::CancelCalls(owner, true, queue);
        }
        finished->store(true);
    });
    if (!WaitUntil([&] { return finished->load(); }, std::chrono::milliseconds(60000))) {
        // Left behind on purpose: the canceller is stuck for good.
        FAIL() << "a canceller missed the end of a call";
    }
    delete canceller;
    delete queue;
    delete finished;
}

TEST_F(CallbackQueueTest, DestroyingTheQueueFailsWaitingPostersAndGivesUpHolds) {
    CallRecord record;
    GlobalDataLock held;
    ASSERT_TRUE(held.TryLock(0x70000002, false));
    std::atomic<bool> returned{false}, result{true};
    auto queue = std::make_unique<CallbackQueue>();
    CallbackQueue* target = queue.get();
    auto* poster = new Ryn::Thread([&, target] {
        result = CallbackQueue::Post(1, 0, &held, new RecordingCall(&record), target);
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return CallbackQueue::HasPendingWork(queue.get()); }));
    queue.reset();
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "the poster still waits";
    delete poster;
    EXPECT_FALSE(result.load());
    EXPECT_EQ(record.runs.load(), 0);
    EXPECT_EQ(record.deleted.load(), 1);
    EXPECT_EQ(held.Holds(), 0);
}

// ---- When a call's callback goes ----

// Notes whether its poster returned while it was being deleted. A queue
// that told the poster first would have woken it: the poster then returns,
// while one that sleeps in its wait has not been told.
class DeletionWitness : public TCXCallbackBase {
public:
    DeletionWitness(std::atomic<pid_t>* poster, std::atomic<bool>* posterReturned,
                    std::atomic<int>* returnedDuringDelete)
        : poster_(poster), posterReturned_(posterReturned), returnedDuringDelete_(returnedDuringDelete) {}
    ~DeletionWitness() override {
        const bool settled = WaitUntil([this] { return posterReturned_->load() || IsAsleep(*poster_); });
        *returnedDuringDelete_ = !settled ? -2 : posterReturned_->load() ? 1 : 0;
    }

private:
    std::atomic<pid_t>* poster_;
    std::atomic<bool>* posterReturned_;
    std::atomic<int>* returnedDuringDelete_;
};

enum class CallEnd { kRuns, kCancelled, kQueueDestroyed };

struct DeletionCase {
    const char* name;
    int32_t flags;
    bool fromMain;
    CallEnd end;
};

class CallDeletionTest : public CallbackQueueTest, public testing::WithParamInterface<DeletionCase> {};

TEST_P(CallDeletionTest, AWaitingPosterReturnsOnlyOnceItsCallbackIsDeleted) {
    const DeletionCase& c = GetParam();
    const CallbackArgument owner = 0x5150;
    std::atomic<bool> returned{false}, result{false};
    std::atomic<pid_t> poster{0};
    std::atomic<int> returnedDuringDelete{-1};
    auto queue = std::make_unique<CallbackQueue>();
    CallbackQueue* target = queue.get();
    auto post = [&, target] {
        poster = KernelThreadId();
        result = CallbackQueue::Post(c.flags, owner, nullptr,
                                     new DeletionWitness(&poster, &returned, &returnedDuringDelete), target);
        returned = true;
    };
    Ryn::Thread* posterThread = nullptr;
    if (c.fromMain)
        post();
    else
        posterThread = new Ryn::Thread(post);

    switch (c.end) {
        case CallEnd::kRuns:
            ASSERT_TRUE(WaitUntil([&] {
                CallbackQueue::Dispatch(0, target);
                return returned.load();
            }));
            break;
        case CallEnd::kCancelled:
            ASSERT_TRUE(WaitUntil([&] { return CallbackQueue::HasPendingWork(target); }));
            CallbackQueue::CancelCalls(owner, false, target);
            break;
        case CallEnd::kQueueDestroyed:
            ASSERT_TRUE(WaitUntil([&] { return CallbackQueue::HasPendingWork(target); }));
            queue.reset();
            break;
    }
    // A poster left waiting would never end: leave its thread behind then.
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "the poster still waits";
    delete posterThread;
    EXPECT_EQ(result.load(), c.end == CallEnd::kRuns);
    EXPECT_EQ(returnedDuringDelete.load(), 0) << "the poster returned before its callback was deleted";
}

const DeletionCase kDeletionCases[] = {
    {"RunByAWorker", kCallWorkerOnly, true, CallEnd::kRuns},
    {"RunByTheMainThread", kCallMainThreadOnly, false, CallEnd::kRuns},
    {"Cancelled", kCallMainThreadOnly, false, CallEnd::kCancelled},
    {"DroppedWithTheQueue", kCallMainThreadOnly, false, CallEnd::kQueueDestroyed},
};

INSTANTIATE_TEST_SUITE_P(Calls, CallDeletionTest, testing::ValuesIn(kDeletionCases),
                         [](const testing::TestParamInfo<DeletionCase>& info) { return std::string(info.param.name); });

// ---- Call chains ----

TEST_F(CallbackQueueTest, ChainRunsItsEntriesInOrderEachWhereItsFlagsAllow) {
    CallRecord records[3];
    std::mutex orderLock;
    std::vector<int> order;
    auto entry = [&](int i) {
        return new RecordingCall(&records[i], [&, i] {
            std::lock_guard<std::mutex> guard(orderLock);
            order.push_back(i);
        });
    };
    {
        KorvexWorkerCallChain chain;
        chain.Add(kCallWorkerOnly, entry(0));
        chain.Add(kCallMainThreadOnly, entry(1));
        chain.Add(0, entry(2));
        chain.Start();
        chain.Wait();
        EXPECT_EQ(records[2].runs.load(), 1);  // Wait returned after the third
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_NE(records[0].thread.load(), mainThread_);
    EXPECT_EQ(records[1].thread.load(), mainThread_);
    for (auto& r : records) EXPECT_EQ(r.deleted.load(), 1);
}

// The clock stands still, so a wait that needed a timeout to see a step
// posted for the main thread, or the chain's end, would never end: the
// watchdog then moves the clock so that the test fails instead of hanging.
TEST_F(CallbackQueueTest, AChainWaitedOnTheMainThreadGoesOnWithoutTheClock) {
    CallRecord records[7];
    std::atomic<bool> finished{false};
    std::atomic<bool> stalled{false};
    std::thread watchdog([&] {
        if (WaitUntil([&] { return finished.load(); })) return;
        stalled = true;
        while (!finished.load()) {
            TestClock().Advance(1);
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    {
        KorvexWorkerCallChain chain;
        for (int i = 0; i < 7; ++i) {
            chain.Add(i % 2 == 0 ? kCallWorkerOnly : kCallMainThreadOnly, new RecordingCall(&records[i]));
        }
        chain.Start();
        chain.Wait();
    }
    finished = true;
    watchdog.join();
    EXPECT_FALSE(stalled);
    for (auto& r : records) EXPECT_EQ(r.runs.load(), 1);
}

TEST_F(CallbackQueueTest, EmptyChainIsDoneAtOnceAndUnstartedEntriesAreFreed) {
    CallRecord record;
    KorvexWorkerCallChain empty;
    empty.Start();
    empty.Wait();
    {
        KorvexWorkerCallChain neverStarted;
        neverStarted.Add(0, new RecordingCall(&record));
    }
    EXPECT_EQ(record.runs.load(), 0);
    EXPECT_EQ(record.deleted.load(), 1);
}

// ---- The guard ----

TEST(InvokeGuarded, WithoutTheGuardTheExceptionReachesTheCaller) {
    ThrowingCall call;
    EXPECT_THROW(InvokeGuarded(0, &call), std::runtime_error);
}

struct GuardCase {
    const char* name;
    int32_t flags;  // posted from the main thread
};

class GuardedPostTest : public CallbackQueueTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(GuardedPostTest, AnEscapingExceptionEndsTheProcessWithMinus100) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t flags = GetParam().flags;
    EXPECT_EXIT(
        {
            SetMainThread();
            SetCommandGuard();
            CallbackQueue queue;
            CallbackQueue::Post(flags, 0, nullptr, new ThrowingCall, &queue);
            for (int i = 0; i < 10000; ++i) CallbackQueue::Dispatch(0, &queue);
            std::exit(0);
        },
        testing::ExitedWithCode(156), "");
}

const GuardCase kGuardCases[] = {
    {"InsidePost", 0},
    {"OnAWorker", kCallWorkerOnly},
    {"OnTheMainThreadsDispatch", kCallMainThreadOnly | kCallNoWait},
};

INSTANTIATE_TEST_SUITE_P(Calls, GuardedPostTest, testing::ValuesIn(kGuardCases),
                         [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST_F(CallbackQueueTest, AChainEntryIsGuardedToo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetMainThread();
            SetCommandGuard();
            KorvexWorkerCallChain chain;
            chain.Add(kCallWorkerOnly, new ThrowingCall);
            chain.Start();
            ClockTicker ticker;
            chain.Wait();
            std::exit(0);
        },
        testing::ExitedWithCode(156), "");
}

}  // namespace
