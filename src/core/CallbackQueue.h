// Deferred calls handed between threads: posted with flags that say which
// threads may run them and whether the poster waits, run by the main thread
// when it pumps and by worker threads started on demand. Also the process's
// record of the main thread, and chains of calls run one after another.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "core/BlockList.h"
#include "ryn/Owned.h"
#include "ryn/Sync.h"
#include "ryn/Thread.h"

class GlobalDataLock;

// Flags of a posted call; a thread may run a call when (flags AND its mask)
// is 0. The main thread's mask is kCallWorkerOnly, every other thread's
// kCallMainThreadOnly.
enum CallbackFlags : int32_t {
    kCallMainThreadOnly = 1,
    kCallNoEffect = 2,
    kCallNotInLockWait = 4,  // the main thread skips it while it waits for the global data lock
    kCallNoWait = 8,         // the poster does not wait for it
    kCallWorkerOnly = 16,
};

// The thread message that tells the main thread calls are queued
// (WM_USER + 2500 where the program has a message queue).
constexpr uint32_t kMainThreadWakeMessage = 0x400 + 2500;

// A call's argument, which is also the owner key that cancelling matches.
// Pointer-sized: posters pass the object the call belongs to.
using CallbackArgument = intptr_t;

class TCXCallbackBase {
public:
    virtual ~TCXCallbackBase() = default;
    virtual int32_t Invoke(CallbackArgument argument) { return -1; }
};

// Calls a member function of an object.
template <class T>
class TCXCallbackCPPVoidPtr : public TCXCallbackBase {
public:
    using Method = int32_t (T::*)(CallbackArgument);
    TCXCallbackCPPVoidPtr(T* object, Method method) : method_(method), object_(object) {}
    int32_t Invoke(CallbackArgument argument) override { return (object_->*method_)(argument); }

private:
    Method method_;
    T* object_;
};

// Calls a plain function.
class TCXCallbackCIntPtr : public TCXCallbackBase {
public:
    using Function = int32_t (*)(CallbackArgument);
    explicit TCXCallbackCIntPtr(Function function) : function_(function) {}
    int32_t Invoke(CallbackArgument argument) override { return function_ ? function_(argument) : -1; }

private:
    Function function_;
};

// A waiting poster's status, written by the thread that runs or drops the
// call. The finisher notifies under the mutex, so the poster, which owns the
// status, cannot see it finished and destroy it before the finisher let go.
class PostStatus {
public:
    void Finish(bool failed) {
        std::lock_guard<std::mutex> guard(mutex_);
        failed_ = failed;
        done_ = true;
        finished_.notify_all();
    }
    // True when the call ran.
    bool Wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        finished_.wait(guard, [this] { return done_; });
        return !failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    bool failed_ = false;
};

// One queued or running call. Posting hands the callback to it.
struct CallbackJob {
    Ryn::Owned<TCXCallbackBase> callback;
    CallbackArgument argument = 0;
    GlobalDataLock* heldLock = nullptr;  // a hold the call carries, given up if it never runs
    int32_t flags = 0;
    PostStatus* done = nullptr;  // null when the poster does not wait
};

// Every operation acts on `queue`, or on the process-wide queue when it is null.
class CallbackQueue {
public:
    CallbackQueue();
    // Stops the workers, then fails every waiting poster of a call still queued.
    ~CallbackQueue();
    CallbackQueue(const CallbackQueue&) = delete;
    CallbackQueue& operator=(const CallbackQueue&) = delete;

    static CallbackQueue& Instance();

    // Runs the call at once when the poster may run it and waits for it;
    // otherwise queues it and, without kCallNoWait, waits until it ran.
    // False when the call never ran: the queue was destroyed or the call
    // cancelled first.
    static bool Post(int32_t flags, CallbackArgument argument, GlobalDataLock* heldLock, TCXCallbackBase* callback,
                     CallbackQueue* queue = nullptr);
    // Runs at most one call the calling thread may run. Returns the number of
    // queued calls before it ran minus 1, or 0 when none ran.
    static uint32_t Dispatch(int32_t extraMask, CallbackQueue* queue = nullptr);
    // Removes the queued calls of the owner (their waiting posters get false);
    // with wait, also waits until no call of the owner runs. Must not be
    // called from inside a call of that owner with wait set.
    static void CancelCalls(CallbackArgument owner, bool wait, CallbackQueue* queue = nullptr);
    static void CancelCalls(const void* owner, bool wait, CallbackQueue* queue = nullptr) {
        CancelCalls(reinterpret_cast<CallbackArgument>(owner), wait, queue);
    }
    static bool IsRunning(CallbackArgument owner, CallbackQueue* queue = nullptr);
    static bool HasPendingWork(CallbackQueue* queue = nullptr);
    // From now on the queue runs nothing; returns once every worker has ended.
    static void StopWorkers(CallbackQueue* queue = nullptr);
    // Reaps ended workers, starts one when needed, then wakes an idle one.
    static void EnsureWorker(CallbackQueue* queue = nullptr);
    // Worker threads not yet reaped (ended ones are reaped first), and those waiting for work.
    static int CountWorkers(CallbackQueue* queue = nullptr);
    static int CountIdleWorkers(CallbackQueue* queue = nullptr);

private:
    static CallbackQueue& Resolve(CallbackQueue* queue) { return queue ? *queue : Instance(); }

    bool PostJob(int32_t flags, CallbackArgument argument, GlobalDataLock* heldLock, TCXCallbackBase* callback);
    uint32_t DispatchOne(int32_t extraMask, bool* ran);
    void Cancel(CallbackArgument owner, bool wait);
    void StopAll();
    void EnsureWorkerNow();
    void StartWorker();
    void ReapEndedWorkers();
    void RunWorker();
    void ChangeIdleCount(int32_t delta);
    bool RetireWorker();
    bool HasWorkForWorkers();

    // Lets a condition variable wait on the queue's critical section.
    struct QueueLockRef {
        Ryn::CriticalSection& section;
        void lock() { section.Lock(); }
        void unlock() { section.Unlock(); }
    };

    Ryn::CriticalSection queueLock_;
    BlockList<CallbackJob, 32> queued_;
    std::multiset<CallbackArgument> running_;  // owners of the calls being run
    Ryn::CriticalSection workerLock_;
    std::vector<Ryn::Owned<Ryn::Thread>> workers_;
    int32_t liveWorkers_ = 0;  // workers that have not decided to end; changed with workerLock_ held
    std::atomic<float> lastWorkerChange_{0.0f};
    std::condition_variable_any callFinished_;  // notified under queueLock_ after every call
    Ryn::WEvent workAvailable_{false, false};
    int32_t workerPriority_ = 0;
    std::atomic<bool> stopping_{false};
    Ryn::CriticalSection idleLock_;
    int32_t idleWorkers_ = 0;
};

// Runs the callback; once the command guard is set, an exception escaping it
// ends the process with exit code -100.
int32_t InvokeGuarded(CallbackArgument argument, TCXCallbackBase* callback);

// One step of the main thread's loop: advances the seconds-since-start clock,
// runs the main-thread calls queued when it began, collects unreferenced
// interned strings.
void PumpMainThread(CallbackQueue* queue = nullptr);
// Waits at most that long for main-thread work; true when there is some.
bool WaitForMainThreadWork(uint32_t milliseconds);

// Seconds since the first pump, as the last PumpMainThread set them: the
// program clock, which a test moves by stepping its clock and pumping.
float GetSecondsSinceStart();

// Stores the application name and records the calling thread as the main thread.
void SetApplicationName(const char* name);
// The stored name; empty before it is set.
const char* GetApplicationName();
void SetMainThread();
bool IsMainThread();

// How many wake messages have been posted to the main thread: one per batch
// of main-thread calls posted between two of its dispatches.
uint64_t CountMainThreadMessages();

// Runs a list of calls strictly one after another through the process-wide
// queue, each on a thread its flags allow. Add entries only while the chain
// is not running, and Wait before destroying a started chain.
class KorvexWorkerCallChain {
public:
    KorvexWorkerCallChain() = default;
    ~KorvexWorkerCallChain();
    KorvexWorkerCallChain(const KorvexWorkerCallChain&) = delete;
    KorvexWorkerCallChain& operator=(const KorvexWorkerCallChain&) = delete;

    // The chain owns the callback; the entry never makes its poster wait.
    void Add(int32_t flags, TCXCallbackBase* callback);
    void Start();
    // Runs main-thread calls meanwhile, so entries for the main thread can run.
    void Wait();

private:
    void RunNext();
    int32_t RunFront(CallbackArgument);

    std::atomic<bool> running_{false};
    BlockList<CallbackJob, 8> ring_;
    Ryn::WEvent done_{true, true};
    CallbackQueue* queue_ = nullptr;
};
