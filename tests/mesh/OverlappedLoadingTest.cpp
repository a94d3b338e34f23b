// Overlapped loading: the order the worker takes requests in, how a finisher
// completes a request in each state, and many finishers at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mesh/OverlappedResource.h"
#include "ryn/Thread.h"
#include "ryn/Time.h"

namespace {

// Generous: a finisher that has not ended by then is stuck for good.
constexpr auto kWatchdog = std::chrono::seconds(30);

// Counts events and lets a thread wait for a number of them.
class Tally {
public:
    void Add() {
        std::lock_guard<std::mutex> guard(lock_);
        ++count_;
        // Notifying while the lock is held means a waiter cannot see the new count and move on
        // before the notification has been made.
        changed_.notify_all();
    }
    // False when the watchdog bound passed first.
    bool WaitFor(int count) {
        std::unique_lock<std::mutex> lock(lock_);
        // The predicate is tested before sleeping, so events counted earlier are not missed, and
        // again after every wakeup. Comparing with >= lets a late waiter pass when more events
        // than it asked for have arrived. On timeout the predicate's last value is returned.
        return changed_.wait_for(lock, kWatchdog, [&] { return count_ >= count; });
    }
    int Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A stuck thread cannot be joined: report and leave rather than hang the run.
void FailStuck(const char* what) {
    ADD_FAILURE() << what << " did not end within the watchdog bound (deadlock)";
    // _Exit does not flush stdio buffers, so without this the failure text could be lost.
    std::fflush(stdout);
    // Skips destructors and exit handlers. Unwinding normally would destroy a std::thread that is
    // still joinable, which terminates, or wait again for the thread that is stuck.
    std::_Exit(1);
}

// Request whose two steps answer what the constructor was told and record how often, in what order
// and on which thread they ran. The steps may run on the worker or on a finishing thread, so the
// counters tests read from outside are atomic or a Tally.
class TestRequest : public OverlappedResource {
public:
    TestRequest(bool loadOk, bool completeOk) : loadOk_(loadOk), completeOk_(completeOk) {}

    bool Load() override {
        loadThread = std::this_thread::get_id();
        // Counted before the gate, so a test can learn that the load is in progress while it is
        // still held. The loads counter moves after the gate and stays 0 until then.
        loadsStarted.Add();
        if (anyStarted) anyStarted->Add();
        if (gate) gate->Wait();
        ++loads;
        // Pushed without a lock, so the requests sharing a vector must be loaded by a single
        // thread. It comes before loadsEnded, whose mutex makes the entry visible to a test that
        // waited for that tally.
        if (loadOrder) loadOrder->push_back(this);
        // Counted inside Load, before the caller has seen the answer. A test that waits for this
        // knows the step's work is done, but not yet that the request's state has changed.
        loadsEnded.Add();
        return loadOk_;
    }
    bool LoadComplete() override {
        // Sampled at the moment of completion, so a completion that overtook its load leaves false
        // here even if the load ends later.
        completedAfterLoad = loads.load() > 0;
        ++completes;
        if (anyCompleted) anyCompleted->Add();
        return completeOk_;
    }

    Ryn::WEvent* gate = nullptr;  // the load waits for it when given
    std::vector<TestRequest*>* loadOrder = nullptr;
    Tally* anyStarted = nullptr;  // shared by requests whose loads are counted together
    Tally* anyCompleted = nullptr;  // outlives a request its handle deletes
    Tally loadsStarted;
    Tally loadsEnded;
    std::atomic<int> loads{0};
    std::atomic<int> completes{0};
    std::atomic<bool> completedAfterLoad{false};
    std::thread::id loadThread;

private:
    bool loadOk_;
    bool completeOk_;
};

class OverlappedLoadingTest : public ::testing::Test {
protected:
    void SetUp() override { service_ = std::make_unique<OverlappedResourceSystem>(); }
    void TearDown() override {
        // The worker may still be held inside the plug's load, so the gate has to open before the
        // service is torn down. In a test that never plugged the worker this has no effect on it.
        plugGate_.Set();
        // Done here rather than left to the destructor: members die in reverse order, so plug_ and
        // plugGate_ would go before the service that may still use them. A test that has already
        // reset the pointer makes this a no-op.
        service_.reset();
    }

    // Holds the worker in a load until the test ends, so later posts stay queued.
    void PlugWorker() {
        plug_.gate = &plugGate_;
        OverlappedResourceSystem::Post(service_.get(), nullptr, &plug_);
        // Until the plug's load has started, the worker could still be free to take a request
        // posted next.
        ASSERT_TRUE(plug_.loadsStarted.WaitFor(1));
    }
    // Returns once the worker has loaded every request posted before this call.
    void DrainWorker() {
        // Created last and posted last, so the worker reaches it after the requests already
        // waiting. Once its load runs, the worker has left the earlier ones and their states are
        // settled.
        auto marker = std::make_unique<TestRequest>(true, true);
        OverlappedResourceSystem::Post(service_.get(), nullptr, marker.get());
        ASSERT_TRUE(marker->loadsEnded.WaitFor(1));
        // loadsEnded is signalled from within Load, so the worker may still be using the marker.
        // Finishing it first makes sure it is not deleted under the worker.
        EXPECT_TRUE(marker->Finish());
    }

    std::unique_ptr<OverlappedResourceSystem> service_;
    Ryn::WEvent plugGate_{true, false};
    TestRequest plug_{true, true};
};

TEST_F(OverlappedLoadingTest, ServiceIsReachedThroughTheProcessWidePointerWhileItLives) {
    EXPECT_EQ(OverlappedResourceSystem::Current(), service_.get());
    service_.reset();
    EXPECT_EQ(OverlappedResourceSystem::Current(), nullptr);
}

// Where a request stands when it is finished: not posted, waiting behind the plug, or already
// taken through its load by a free worker.
enum class Setup { Idle, Queued, Loaded };

// One row of the table: how the request is prepared, what its steps answer, and what must be seen
// afterwards. The abandoned flag picks Cancel instead of Finish; answer is expected from that call
// and from a repeated Finish.
struct FinishCase {
    const char* name;
    Setup setup;
    bool abandoned;
    bool loadOk;
    bool completeOk;
    bool answer;
    int loads;
    int completes;
    int32_t endState;
};

TEST_F(OverlappedLoadingTest, FinishAnswersByStateAbandonmentAndStepResults) {
    const FinishCase cases[] = {
        {"never posted", Setup::Idle, false, true, true, false, 0, 0, kOverlappedIdle},
        {"queued: withdrawn, both steps here", Setup::Queued, false, true, true, true, 1, 1, kOverlappedComplete},
        {"queued: load fails", Setup::Queued, false, false, true, false, 1, 0, kOverlappedIdle},
        {"queued: completion fails", Setup::Queued, false, true, false, false, 1, 1, kOverlappedIdle},
        {"queued and abandoned: nothing runs", Setup::Queued, true, true, true, false, 0, 0, kOverlappedIdle},
        {"loaded and abandoned: still completed", Setup::Loaded, true, true, true, true, 1, 1, kOverlappedComplete},
        {"loaded: completion fails", Setup::Loaded, false, true, false, false, 1, 1, kOverlappedIdle},
        {"load failed on the worker", Setup::Loaded, true, false, true, false, 1, 0, kOverlappedIdle},
    };
    PlugWorker();
    // Keeps the requests alive past their loop turn. Declared before freeService, so the vector is
    // destroyed after that service.
    std::vector<std::unique_ptr<TestRequest>> queued;
    // The loaded ones go first through a second service whose worker is free.
    OverlappedResourceSystem freeService;
    for (const FinishCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_unique<TestRequest>(c.loadOk, c.completeOk);
        if (c.setup == Setup::Queued) {
            OverlappedResourceSystem::Post(service_.get(), nullptr, request.get());
            EXPECT_EQ(request->GetState(), kOverlappedQueued);
        } else if (c.setup == Setup::Loaded) {
            OverlappedResourceSystem::Post(&freeService, nullptr, request.get());
            // This shows just that the load step has run. The marker posted next proves the worker
            // has moved on, so the state checked below is final.
            ASSERT_TRUE(request->loadsEnded.WaitFor(1));
            auto marker = std::make_unique<TestRequest>(true, true);
            OverlappedResourceSystem::Post(&freeService, nullptr, marker.get());
            ASSERT_TRUE(marker->loadsEnded.WaitFor(1));
            EXPECT_TRUE(marker->Finish());
            // A failed load drops the request back to idle at once, so the last row of the table
            // reaches its finish with nothing left to run.
            EXPECT_EQ(request->GetState(), c.loadOk ? kOverlappedLoaded : kOverlappedIdle);
        }
        bool answer = c.abandoned ? request->Cancel() : request->Finish();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(request->loads.load(), c.loads);
        EXPECT_EQ(request->completes.load(), c.completes);
        EXPECT_EQ(request->GetState(), c.endState);
        // A queued request that still gets loaded is loaded by its finisher, because the worker is
        // plugged. The abandoned queued row expects 0 loads and so has no thread to compare.
        if (c.setup == Setup::Queued && c.loads > 0) {
            EXPECT_EQ(request->loadThread, std::this_thread::get_id());
        }
        // A second finish changes nothing.
        EXPECT_EQ(request->Finish(), c.answer);
        EXPECT_EQ(request->loads.load(), c.loads);
        EXPECT_EQ(request->completes.load(), c.completes);
        queued.push_back(std::move(request));
    }
}

TEST(OverlappedLoadingOrder, TheRequestCreatedFirstIsLoadedFirstWhateverThePostOrder) {
    // Declared outside the inner block, so the service and its requests are gone before the clock
    // is taken out again and destroyed.
    Ryn::ManualClock clock;
    Ryn::Time::SetClock(&clock);
    {
        OverlappedResourceSystem service;
        std::vector<TestRequest*> order;
        Ryn::WEvent gate(true, false);
        TestRequest plug(true, true);
        plug.gate = &gate;
        TestRequest older(true, true);
        // Separates the two creation times: older is made at the starting reading and newer 1000
        // units later. They are then posted the other way round, so order of posting would give
        // newer first.
        clock.Advance(1000);
        TestRequest newer(true, true);
        older.loadOrder = newer.loadOrder = &order;
        OverlappedResourceSystem::Post(&service, nullptr, &plug);
        // The worker must be held in the plug before the other two are posted. Otherwise it could
        // take newer while it was alone in the queue.
        ASSERT_TRUE(plug.loadsStarted.WaitFor(1));
        OverlappedResourceSystem::Post(&service, nullptr, &newer);
        OverlappedResourceSystem::Post(&service, nullptr, &older);
        gate.Set();
        ASSERT_TRUE(older.loadsEnded.WaitFor(1));
        ASSERT_TRUE(newer.loadsEnded.WaitFor(1));
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], &older);
        EXPECT_EQ(order[1], &newer);
        EXPECT_TRUE(plug.Finish());
        EXPECT_TRUE(older.Finish());
        EXPECT_TRUE(newer.Finish());
    }
    Ryn::Time::SetClock(nullptr);
}

TEST_F(OverlappedLoadingTest, PostingAQueuedRequestAgainChangesNothing) {
    PlugWorker();
    TestRequest request(true, true);
    OverlappedResourceSystem::Post(service_.get(), nullptr, &request);
    OverlappedResourceSystem::Post(service_.get(), nullptr, &request);
    // The gate opens before draining, since the marker would otherwise wait behind the plug. If
    // the second post had queued the request twice, both entries would come before the marker and
    // loads would read 2.
    plugGate_.Set();
    DrainWorker();
    EXPECT_EQ(request.loads.load(), 1);
    EXPECT_EQ(request.GetState(), kOverlappedLoaded);
    EXPECT_TRUE(request.Finish());
    EXPECT_EQ(request.completes.load(), 1);
}

TEST_F(OverlappedLoadingTest, AFullQueueTakesNothingAndItsRefusedRequestIsDone) {
    PlugWorker();
    std::vector<std::unique_ptr<TestRequest>> accepted;
    // With the worker held nothing leaves the queue, so these posts use up its kMaxQueued places
    // and the next one is refused.
    for (uint32_t i = 0; i < OverlappedResourceWorker::kMaxQueued; ++i) {
        accepted.push_back(std::make_unique<TestRequest>(true, true));
        OverlappedResourceSystem::Post(service_.get(), nullptr, accepted.back().get());
    }
    Overlapped handle;
    // Allocated with new because the handle takes ownership of it. The checks on the request come
    // before IsDone, which may delete a request that is over.
    auto* refused = new TestRequest(true, true);
    OverlappedResourceSystem::Post(service_.get(), &handle, refused);
    EXPECT_EQ(refused->GetState(), kOverlappedIdle);
    EXPECT_FALSE(refused->Finish());
    EXPECT_EQ(refused->loads.load(), 0);
    EXPECT_TRUE(handle.IsDone());
    // The accepted ones leave the queue before they are deleted.
    plugGate_.Set();
    // Waiting for TearDown would be too late, as the locals of the test body are destroyed before
    // it runs.
    service_.reset();
}

struct CallbackRecord {
    int loads = 0;
    int completes = 0;
    bool completeOk = true;
};

// User pointer target for the callback cases. It always succeeds, so a false answer in the table
// can come from the completion alone.
bool CountLoad(void* user) {
    ++static_cast<CallbackRecord*>(user)->loads;
    return true;
}
bool CountComplete(void* user) {
    auto* record = static_cast<CallbackRecord*>(user);
    ++record->completes;
    return record->completeOk;
}

TEST_F(OverlappedLoadingTest, PostCallbackRunsTheGivenFunctionsWithTheUserPointer) {
    struct Case {
        const char* name;
        OverlappedResourceCallback::Step load;
        OverlappedResourceCallback::Step complete;
        bool completeOk;
        bool answer;
        int loads;
        int completes;
    };
    const Case cases[] = {
        {"both functions", CountLoad, CountComplete, true, true, 1, 1},
        {"completion answers false", CountLoad, CountComplete, false, false, 1, 1},
        {"no load function answers true", nullptr, CountComplete, true, true, 0, 1},
        {"no completion function answers true", CountLoad, nullptr, true, true, 1, 0},
    };
    // Every case stays queued behind the plug, so Finish runs both functions on this thread. That
    // is why the record can use plain ints and live on the stack.
    PlugWorker();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackRecord record;
        record.completeOk = c.completeOk;
        // Declared after the record, so the handle is destroyed first and its request cannot
        // outlive the user pointer it was given.
        Overlapped handle;
        OverlappedResourceSystem::PostCallback(&handle, "tree", service_.get(), &record, c.load, c.complete);
        ASSERT_NE(handle.GetRequest(), nullptr);
        EXPECT_EQ(handle.GetRequest()->GetName(), Ryn::String("tree"));
        EXPECT_EQ(handle.GetRequest()->Finish(), c.answer);
        EXPECT_EQ(record.loads, c.loads);
        EXPECT_EQ(record.completes, c.completes);
        EXPECT_TRUE(handle.IsDone());
    }
    // With no name given the request is called "unknown". It is not finished here: the handle goes
    // out of scope while the plug still holds the worker.
    Overlapped unnamed;
    OverlappedResourceSystem::PostCallback(&unnamed, nullptr, service_.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(unnamed.GetRequest()->GetName(), Ryn::String("unknown"));
}

TEST_F(OverlappedLoadingTest, HandleKeepsALoadedRequestUntilItIsFinished) {
    auto handle = std::make_unique<Overlapped>();
    auto* request = new TestRequest(true, true);
    OverlappedResourceSystem::Post(service_.get(), handle.get(), request);
    EXPECT_EQ(handle->GetRequest(), request);
    DrainWorker();
    // Loading alone is not enough: status stays 1 and the request stays attached until its
    // completion has run. Cancel then completes and releases it, and status becomes 2. The request
    // pointer must not be used after that.
    EXPECT_FALSE(handle->IsDone());
    EXPECT_EQ(handle->GetStatus(), 1);
    EXPECT_EQ(handle->GetRequest(), request);
    EXPECT_EQ(request->completes.load(), 0);
    handle->Cancel();
    EXPECT_EQ(handle->GetRequest(), nullptr);
    EXPECT_TRUE(handle->IsDone());
    EXPECT_EQ(handle->GetStatus(), 2);
}

TEST_F(OverlappedLoadingTest, HandleReapsAFailedRequest) {
    Overlapped handle;
    auto* request = new TestRequest(false, true);
    OverlappedResourceSystem::Post(service_.get(), &handle, request);
    DrainWorker();
    // Nobody called Finish: asking IsDone is enough to release a request whose load failed. The
    // raw pointer is dangling from here on, so the test looks at the handle alone.
    EXPECT_TRUE(handle.IsDone());
    EXPECT_EQ(handle.GetRequest(), nullptr);
}

TEST_F(OverlappedLoadingTest, DestroyingAHandleWaitsForTheLoadInProgressThenCompletes) {
    Ryn::WEvent gate(true, false);
    auto handle = std::make_unique<Overlapped>();
    auto* request = new TestRequest(true, true);
    request->gate = &gate;
    Tally completed;
    // Held outside the request, because the handle deletes it during Cancel and its own counters
    // go with it.
    Tally completions;
    request->anyCompleted = &completions;
    OverlappedResourceSystem::Post(service_.get(), handle.get(), request);
    ASSERT_TRUE(request->loadsStarted.WaitFor(1));
    // Cancel blocks until the load ends, and the load waits for a gate this thread opens. Calling
    // it from here would therefore wait for itself.
    std::thread owner([&] {
        handle->Cancel();
        completed.Add();
    });
    // The owner cannot get past the load the worker runs.
    EXPECT_EQ(request->completes.load(), 0);
    gate.Set();
    if (!completed.WaitFor(1)) FailStuck("the owner destroying its handle");
    owner.join();
    EXPECT_EQ(handle->GetRequest(), nullptr);
    // Abandoned after its load had run: completed, not dropped.
    EXPECT_EQ(completions.Count(), 1);
}

TEST_F(OverlappedLoadingTest, ExpediteOfTheLoadingRequestReturnsWhenItsLoadEnds) {
    Ryn::WEvent gate(true, false);
    TestRequest request(true, true);
    request.gate = &gate;
    OverlappedResourceSystem::Post(service_.get(), nullptr, &request);
    ASSERT_TRUE(request.loadsStarted.WaitFor(1));
    Tally finished;
    std::atomic<bool> answer{false};
    // The finisher may arrive while the load is held or just after it ends. Both must give the
    // same result: one load, one completion after it, and a true answer.
    std::thread finisher([&] {
        answer = request.Finish();
        finished.Add();
    });
    gate.Set();
    if (!finished.WaitFor(1)) FailStuck("the finisher of the loading request");
    finisher.join();
    EXPECT_TRUE(answer.load());
    EXPECT_EQ(request.loads.load(), 1);
    EXPECT_EQ(request.completes.load(), 1);
    EXPECT_TRUE(request.completedAfterLoad.load());
}

TEST_F(OverlappedLoadingTest, FinisherWaitingOnALoadEndsWhenTheServiceStops) {
    Ryn::WEvent gate(true, false);
    TestRequest request(true, true);
    request.gate = &gate;
    OverlappedResourceSystem::Post(service_.get(), nullptr, &request);
    ASSERT_TRUE(request.loadsStarted.WaitFor(1));
    Tally ended;
    std::thread finisher([&] {
        // The answer is not checked, as it depends on whether the finisher or the stopping service
        // gets there first.
        request.Finish();
        ended.Add();
    });
    std::thread stopper([&] {
        service_.reset();
        ended.Add();
    });
    gate.Set();
    // Both threads count into the same tally, so 2 means neither of them is stuck and the joins
    // below cannot hang.
    if (!ended.WaitFor(2)) FailStuck("the finisher or the service's destruction");
    finisher.join();
    stopper.join();
    EXPECT_EQ(request.loads.load(), 1);
    // Whichever came first, the loaded request is completed exactly once.
    if (request.GetState() == kOverlappedLoaded) {
        EXPECT_TRUE(request.Finish());
    }
    EXPECT_EQ(request.completes.load(), 1);
    EXPECT_EQ(request.GetState(), kOverlappedComplete);
}

TEST_F(OverlappedLoadingTest, HandlesOutliveTheServiceThatLoadedTheirRequests) {
    Overlapped loaded;
    auto* request = new TestRequest(true, true);
    OverlappedResourceSystem::Post(service_.get(), &loaded, request);
    DrainWorker();
    ASSERT_EQ(request->GetState(), kOverlappedLoaded);
    service_.reset();
    // Stopping the service marks even an already loaded request as abandoned, yet that does not
    // take away its completion.
    EXPECT_TRUE(request->IsAbandoned());
    // A load that succeeded is still completed, without the service.
    EXPECT_TRUE(request->Finish());
    EXPECT_EQ(request->completes.load(), 1);
    EXPECT_TRUE(loaded.IsDone());
}

// Sixteen owners finish fifteen requests at once, two of them the same one,
// while every finishing load is held until eight are inside together: the
// slot table is full and seven finishers wait for a slot.
TEST_F(OverlappedLoadingTest, SixteenFinishersAtOnceAllEnd) {
    constexpr int kThreads = 16;
    constexpr int kRequests = 15;
    PlugWorker();
    // A single Set has to let all fifteen loads through, including those that start after it, so
    // the gate must stay open once set.
    Ryn::WEvent go(true, false);
    Tally inside;
    std::vector<std::unique_ptr<TestRequest>> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(std::make_unique<TestRequest>(true, true));
        requests.back()->gate = &go;
        requests.back()->anyStarted = &inside;
        OverlappedResourceSystem::Post(service_.get(), nullptr, requests.back().get());
    }
    Tally finished;
    // Sized up front so the threads write separate elements without reallocation. The starting -1
    // tells a finisher that gave no answer from one that answered false.
    std::vector<int> answers(kThreads, -1);
    std::vector<std::thread> finishers;
    for (int t = 0; t < kThreads; ++t) {
        // Threads 0 to 14 take the request of their own number; thread 15 falls back to request 0
        // and shares it with thread 0.
        TestRequest* request = requests[t < kRequests ? t : 0].get();
        // The index and the request are captured by value because both change or end with the loop
        // turn while the thread is still running.
        finishers.emplace_back([&, t, request] {
            answers[t] = request->Finish() ? 1 : 0;
            finished.Add();
        });
    }
    // Eight loads run on finishing threads at once before any is let go.
    if (!inside.WaitFor(OverlappedResourceSystem::kSlots)) FailStuck("filling the slot table");
    go.Set();
    if (!finished.WaitFor(kThreads)) FailStuck("sixteen finishers");
    for (auto& f : finishers) f.join();
    // Both finishers of request 0 must get a true answer, although the checks below allow it one
    // load and one completion.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answers[t], 1) << "finisher " << t;
    for (auto& r : requests) {
        EXPECT_EQ(r->loads.load(), 1);
        EXPECT_EQ(r->completes.load(), 1);
        EXPECT_EQ(r->GetState(), kOverlappedComplete);
    }
}

}  // namespace
