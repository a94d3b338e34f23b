// The process-wide callback queue, its worker threads, the main thread's
// pump and wake-up, and call chains.
#include "core/CallbackQueue.h"

#include "core/CommandGuard.h"
#include "core/GlobalDataLock.h"
#include "os/Process.h"
#include "ryn/Alloc.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "ryn/Time.h"

namespace {

constexpr uint32_t kWorkerIdleMs = 30000;
constexpr float kWorkerStartGapSeconds = 5.0f;
constexpr uint32_t kStopPollMs = 10;
// A chain's wait moves the queue's clock at least this often.
constexpr uint32_t kChainIdleWaitMs = 10;
constexpr int kGuardedExitCode = -100;

Ryn::String g_applicationName;
std::atomic<uint32_t> g_mainThreadId{0};  // engine thread ids start at 1
std::atomic<bool> g_messagePosted{false};
std::atomic<uint64_t> g_messagesPosted{0};
// Written when the main thread pumps or a chain waits, read by workers.
std::atomic<float> g_secondsSinceStart{0.0f};

// Set whenever a call is posted for the main thread.
Ryn::WEvent& MainThreadWork() {
    static Ryn::WEvent event(true, false);
    return event;
}

// Both exist before main runs; the queue is destroyed before the event.
[[maybe_unused]] const bool g_createdBeforeMain = (MainThreadWork(), CallbackQueue::Instance(), true);

int32_t ThreadMask() { return IsMainThread() ? kCallWorkerOnly : kCallMainThreadOnly; }

// There is no thread message queue here: the message is counted, so a
// loop that waits for it can be told apart from one that was never woken.
void PostWakeMessage() { g_messagesPosted.fetch_add(1, std::memory_order_relaxed); }

void WakeMainThread() {
    if (!g_messagePosted.exchange(true, std::memory_order_acq_rel)) PostWakeMessage();
    MainThreadWork().Set();
}

void ReleasePoster(PostStatus* status) {
    if (!status) return;
    status->Finish(true);
}

// A call that will never run: its callback goes, its hold is given up and
// a waiting poster learns that it failed.
void DropJob(CallbackJob job) {
    job.callback.reset();
    if (job.heldLock) job.heldLock->GiveUpHold();
    ReleasePoster(job.done);
}


// The queue's clock: the seconds since the first pump, read when workers
// start and stop.
void AdvanceQueueClock() {
    static const double start = Ryn::Time::GetSeconds();
    g_secondsSinceStart.store(static_cast<float>(Ryn::Time::GetSeconds() - start), std::memory_order_release);
}

}  // namespace

void SetApplicationName(const char* name) {
    g_applicationName = Ryn::String(name);
    SetMainThread();
}

const char* GetApplicationName() { return g_applicationName.c_str(); }

float GetSecondsSinceStart() { return g_secondsSinceStart.load(std::memory_order_acquire); }

void SetMainThread() { g_mainThreadId.store(Ryn::Thread::GetCurrentId(), std::memory_order_release); }

bool IsMainThread() { return g_mainThreadId.load(std::memory_order_acquire) == Ryn::Thread::GetCurrentId(); }

uint64_t CountMainThreadMessages() { return g_messagesPosted.load(std::memory_order_relaxed); }

// No debugger check here: nothing attaches one the way the program could
// ask on Windows, so a guarded call is always guarded.
int32_t InvokeGuarded(CallbackArgument argument, TCXCallbackBase* callback) {
    if (!IsCommandGuardSet()) return callback->Invoke(argument);
    try {
        return callback->Invoke(argument);
    } catch (...) {
        os::TerminateCurrentProcess(kGuardedExitCode);
    }
}

void PumpMainThread(CallbackQueue* queue) {
    AdvanceQueueClock();
    // Calls posted by the ones run here wait for the next pump.
    uint32_t more = CallbackQueue::Dispatch(0, queue);
    for (uint32_t i = 0; i < more; ++i) {
        if (CallbackQueue::Dispatch(0, queue) == 0) break;
    }
    Ryn::PString::cache.CollectGarbage();
}

bool WaitForMainThreadWork(uint32_t milliseconds) { return MainThreadWork().Wait(milliseconds); }

// ---- CallbackQueue ----

CallbackQueue::CallbackQueue() = default;

CallbackQueue::~CallbackQueue() {
    StopAll();
    Ryn::SingleLock<Ryn::CriticalSection> guard(queueLock_);
    while (queued_.Count() > 0) DropJob(queued_.PopFront());
}

CallbackQueue& CallbackQueue::Instance() {
    static CallbackQueue queue;
    return queue;
}

bool CallbackQueue::Post(int32_t flags, CallbackArgument argument, GlobalDataLock* heldLock,
                         TCXCallbackBase* callback, CallbackQueue* queue) {
    return Resolve(queue).PostJob(flags, argument, heldLock, callback);
}

uint32_t CallbackQueue::Dispatch(int32_t extraMask, CallbackQueue* queue) {
    bool ran = false;
    return Resolve(queue).DispatchOne(extraMask, &ran);
}

void CallbackQueue::CancelCalls(CallbackArgument owner, bool wait, CallbackQueue* queue) {
    Resolve(queue).Cancel(owner, wait);
}

bool CallbackQueue::IsRunning(CallbackArgument owner, CallbackQueue* queue) {
    CallbackQueue& q = Resolve(queue);
    Ryn::SingleLock<Ryn::CriticalSection> guard(q.queueLock_);
    return q.running_.count(owner) > 0;
}

bool CallbackQueue::HasPendingWork(CallbackQueue* queue) {
    CallbackQueue& q = Resolve(queue);
    Ryn::SingleLock<Ryn::CriticalSection> guard(q.queueLock_);
    return q.queued_.Count() > 0 || !q.running_.empty();
}

void CallbackQueue::StopWorkers(CallbackQueue* queue) { Resolve(queue).StopAll(); }

void CallbackQueue::EnsureWorker(CallbackQueue* queue) { Resolve(queue).EnsureWorkerNow(); }

int CallbackQueue::CountWorkers(CallbackQueue* queue) {
    CallbackQueue& q = Resolve(queue);
    Ryn::SingleLock<Ryn::CriticalSection> guard(q.workerLock_);
    q.ReapEndedWorkers();
    return static_cast<int>(q.workers_.size());
}

int CallbackQueue::CountIdleWorkers(CallbackQueue* queue) {
    CallbackQueue& q = Resolve(queue);
    Ryn::SingleLock<Ryn::CriticalSection> guard(q.idleLock_);
    return q.idleWorkers_;
}

bool CallbackQueue::PostJob(int32_t flags, CallbackArgument argument, GlobalDataLock* heldLock,
                            TCXCallbackBase* callback) {
    Ryn::Owned<TCXCallbackBase> owned(callback);
    const bool noWait = (flags & kCallNoWait) != 0;
    if (!noWait && (flags & ThreadMask()) == 0) {
        InvokeGuarded(argument, owned.get());
        return true;
    }

    PostStatus status;
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(queueLock_);
        queued_.PushBack(CallbackJob{std::move(owned), argument, heldLock, flags, noWait ? nullptr : &status});
    }
    if (flags & kCallMainThreadOnly)
        WakeMainThread();
    else
        EnsureWorkerNow();

    if (noWait) return true;
    return status.Wait();
}

uint32_t CallbackQueue::DispatchOne(int32_t extraMask, bool* ran) {
    *ran = false;
    if (stopping_.load(std::memory_order_acquire)) return 0;

    const bool onMain = IsMainThread();
    const int32_t mask = extraMask | (onMain ? kCallWorkerOnly : kCallMainThreadOnly);
    if (onMain) {
        g_messagePosted.store(false, std::memory_order_release);
        MainThreadWork().Reset();
    }

    CallbackJob job;
    bool taken = false;
    bool skipped = false;
    int queuedBefore = 0;
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(queueLock_);
        queuedBefore = queued_.Count();
        if (queuedBefore == 0) workAvailable_.Reset();
        for (auto it = queued_.Begin(); !it.IsEnd(); it.Next()) {
            if ((it.Get()->flags & mask) != 0) {
                skipped = true;
                continue;
            }
            job = std::move(*it.Get());
            queued_.Erase(it);
            running_.insert(job.argument);
            taken = true;
            break;
        }
    }
    // The calls the main thread may not run need a worker.
    if (onMain && skipped) EnsureWorkerNow();
    if (!taken) return 0;

    InvokeGuarded(job.argument, job.callback.get());
    // Gone before the poster hears of it: the poster may own what it refers to.
    job.callback.reset();
    if (job.done) job.done->Finish(false);
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(queueLock_);
        running_.erase(running_.find(job.argument));
        callFinished_.notify_all();
    }
    *ran = true;
    return static_cast<uint32_t>(queuedBefore - 1);
}

void CallbackQueue::Cancel(CallbackArgument owner, bool wait) {
    std::vector<CallbackJob> removed;
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(queueLock_);
        for (auto it = queued_.Begin(); !it.IsEnd();) {
            if (it.Get()->argument != owner) {
                it.Next();
                continue;
            }
            removed.push_back(std::move(*it.Get()));
            it = queued_.Erase(it);
        }
    }
    // Outside the lock: a callback's destructor may post.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) DropJob(std::move(*it));
    if (!wait) return;

    // The check and the wait share the queue lock, so a call that ends in
    // between cannot be missed.
    QueueLockRef lock{queueLock_};
    std::unique_lock<QueueLockRef> guard(lock);
    callFinished_.wait(guard, [&] { return running_.count(owner) == 0; });
}

void CallbackQueue::StopAll() {
    stopping_.store(true, std::memory_order_release);
    Ryn::SingleLock<Ryn::CriticalSection> guard(workerLock_);
    ReapEndedWorkers();
    while (!workers_.empty()) {
        workerLock_.Unlock();
        workAvailable_.Set();
        Ryn::Time::Delay(kStopPollMs);
        workerLock_.Lock();
        ReapEndedWorkers();
    }
}

void CallbackQueue::EnsureWorkerNow() {
    {
        Ryn::SingleLock<Ryn::CriticalSection> guard(workerLock_);
        ReapEndedWorkers();
        int32_t idle;
        {
            Ryn::SingleLock<Ryn::CriticalSection> idleGuard(idleLock_);
            idle = idleWorkers_;
        }
        const float now = g_secondsSinceStart.load(std::memory_order_acquire);
        const bool gapPassed = lastWorkerChange_.load(std::memory_order_acquire) + kWorkerStartGapSeconds < now;
        if (idle == 0 && (liveWorkers_ == 0 || gapPassed)) StartWorker();
    }
    workAvailable_.Set();
}

void CallbackQueue::StartWorker() {
    KORVEX_ASSERT(workerLock_.IsHeldByCurrentThread());
    lastWorkerChange_.store(g_secondsSinceStart.load(std::memory_order_acquire), std::memory_order_release);
    Ryn::Owned<Ryn::Thread> thread = Ryn::MakeOwned<Ryn::Thread>([this] { RunWorker(); }, false);
    thread->SetPriority(workerPriority_);
    thread->Resume();
    if (!thread->StartedOk()) return;
    workers_.push_back(std::move(thread));
    ++liveWorkers_;
}

void CallbackQueue::ReapEndedWorkers() {
    KORVEX_ASSERT(workerLock_.IsHeldByCurrentThread());
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!(*it)->IsDone()) {
            ++it;
            continue;
        }
        it = workers_.erase(it);
    }
}

void CallbackQueue::RunWorker() {
    for (;;) {
        bool ran = false;
        DispatchOne(0, &ran);
        if (ran) continue;

        ChangeIdleCount(+1);
        const bool woken = !stopping_.load(std::memory_order_acquire) && workAvailable_.Wait(kWorkerIdleMs);
        if (woken && !stopping_.load(std::memory_order_acquire)) {
            ChangeIdleCount(-1);
            continue;
        }
        if (RetireWorker()) return;
    }
}

// The last-change time moves with every change of the idle count except
// the ones that bring it to 0.
void CallbackQueue::ChangeIdleCount(int32_t delta) {
    Ryn::SingleLock<Ryn::CriticalSection> guard(idleLock_);
    idleWorkers_ += delta;
    if (idleWorkers_ != 0)
        lastWorkerChange_.store(g_secondsSinceStart.load(std::memory_order_acquire), std::memory_order_release);
}

// Decides, under the worker lock that EnsureWorker decides under, whether an
// idle worker ends. A call queued for workers meanwhile keeps it: a poster
// that saw it idle has started no other worker for that call.
bool CallbackQueue::RetireWorker() {
    Ryn::SingleLock<Ryn::CriticalSection> guard(workerLock_);
    ChangeIdleCount(-1);
    KORVEX_ASSERT(liveWorkers_ > 0);
    if (!stopping_.load(std::memory_order_acquire) && HasWorkForWorkers()) return false;
    --liveWorkers_;
    return true;
}

bool CallbackQueue::HasWorkForWorkers() {
    Ryn::SingleLock<Ryn::CriticalSection> guard(queueLock_);
    for (auto it = queued_.Begin(); !it.IsEnd(); it.Next()) {
        if ((it.Get()->flags & kCallMainThreadOnly) == 0) return true;
    }
    return false;
}

// ---- KorvexWorkerCallChain ----

KorvexWorkerCallChain::~KorvexWorkerCallChain() {
    // Front first, each gone before the next, as when they run.
    while (ring_.Count() > 0) ring_.PopFront();
}

void KorvexWorkerCallChain::Add(int32_t flags, TCXCallbackBase* callback) {
    ring_.PushBack(CallbackJob{Ryn::Owned<TCXCallbackBase>(callback), reinterpret_cast<CallbackArgument>(this),
                               nullptr, flags | kCallNoWait, nullptr});
}

void KorvexWorkerCallChain::Start() {
    if (ring_.Count() == 0) return;
    done_.Reset();
    running_.store(true, std::memory_order_release);
    queue_ = &CallbackQueue::Instance();
    RunNext();
}

void KorvexWorkerCallChain::RunNext() {
    if (ring_.Count() == 0) {
        running_.store(false, std::memory_order_release);
        done_.Set();  // the owner may destroy the chain from here on
        // A main thread waiting for the chain sleeps on its work event.
        MainThreadWork().Set();
        return;
    }
    const int32_t flags = ring_.At(0)->flags;
    auto* step = Ryn::Alloc::New<TCXCallbackCPPVoidPtr<KorvexWorkerCallChain>>(this, &KorvexWorkerCallChain::RunFront);
    CallbackQueue::Post(flags, reinterpret_cast<CallbackArgument>(this), nullptr, step, queue_);
}

int32_t KorvexWorkerCallChain::RunFront(CallbackArgument) {
    Ryn::Owned<TCXCallbackBase>& callback = ring_.At(0)->callback;
    InvokeGuarded(0, callback.get());
    callback.reset();
    ring_.PopFront();
    RunNext();
    return 0;
}

void KorvexWorkerCallChain::Wait() {
    const bool onMain = IsMainThread();
    while (!done_.Wait(0)) {
        // A pump: the clock moves too, so a long wait starts more workers.
        AdvanceQueueClock();
        // The main thread sleeps on its work event, cleared here before it
        // looks at the queue: a step posted for it from then on, or the
        // chain's end, wakes it at once.
        if (onMain) MainThreadWork().Reset();
        const uint32_t more = CallbackQueue::Dispatch(0, queue_);
        if (more != 0) continue;
        if (onMain) {
            MainThreadWork().Wait(kChainIdleWaitMs);
        } else if (done_.Wait(kChainIdleWaitMs)) {
            break;
        }
    }
    done_.Reset();
}
