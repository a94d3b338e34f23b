// Overlapped loading: long loading work (requests) runs on one background
// worker, oldest first, and its completion step runs on the thread that
// finishes the request through its owner's `Overlapped` handle.
//
// Locks, each taken alone: the worker's queue lock guards the queue and the
// request being loaded; the service's lock guards the loaded list; the slot
// table's lock guards the eight finishing slots. A finisher takes its slot
// count before the slot table's lock, so a full table never blocks the
// finishers that would free it.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/BlockList.h"
#include "ryn/String.h"
#include "ryn/Sync.h"
#include "ryn/Thread.h"

class Overlapped;
class OverlappedResourceSystem;
class OverlappedResourceWorker;

enum OverlappedState : int32_t {
    kOverlappedIdle = 0,       // never queued, abandoned, or a step failed
    kOverlappedQueued = 1,     // in the worker's queue
    kOverlappedLoading = 2,    // taken by the worker
    kOverlappedLoaded = 3,     // load step done, completion step not yet run
    kOverlappedComplete = 4,   // completion step done
    kOverlappedWithdrawn = 5,  // taken out of the queue for its finisher to run
};

class OverlappedResource {
public:
    OverlappedResource();
    // Neither detaches the request from its handle nor takes it out of a queue.
    virtual ~OverlappedResource() = default;
    OverlappedResource(const OverlappedResource&) = delete;
    OverlappedResource& operator=(const OverlappedResource&) = delete;

    // The long work, run on the worker or on the finishing thread.
    virtual bool Load() { return true; }
    // Run on the finishing thread after a successful load.
    virtual bool LoadComplete() { return true; }

    // Finishes the request on the calling thread: true when it ends complete.
    bool Finish();
    bool Cancel();

    int32_t GetState() const { return state_.load(std::memory_order_acquire); }
    bool IsAbandoned() const { return abandoned_.load(std::memory_order_acquire); }
    void SetName(const char* name) { name_ = Ryn::String(name); }
    const Ryn::String& GetName() const { return name_; }

private:
    friend class Overlapped;
    friend class OverlappedResourceSystem;
    friend class OverlappedResourceWorker;

    void SetState(int32_t state) { state_.store(state, std::memory_order_release); }
    bool FinishInSlot(OverlappedResourceSystem* system);
    bool RunLoadComplete();

    Overlapped* handle_ = nullptr;
    OverlappedResourceSystem* system_ = nullptr;  // null once its service is gone
    Ryn::String name_{"unknown"};
    float age_ = 0.0f;  // the queue's key; written and read under the queue lock
    std::atomic<int32_t> state_{kOverlappedIdle};
    float created_;
    std::atomic<bool> abandoned_{false};
};

class OverlappedResourceCallback : public OverlappedResource {
public:
    using Step = bool (*)(void* user);

    OverlappedResourceCallback(void* user, Step load, Step complete)
        : user_(user), load_(load), complete_(complete) {}

    bool Load() override { return load_ ? load_(user_) : true; }
    bool LoadComplete() override { return complete_ ? complete_(user_) : true; }

private:
    void* user_;
    Step load_;
    Step complete_;
};

// The owner's handle: a destroyed handle abandons, finishes and deletes its request.
class Overlapped {
public:
    Overlapped() = default;
    virtual ~Overlapped() { Cancel(); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    // Deletes an idle or complete request; true when none is attached.
    bool IsDone();
    // 1 while a request is attached, 2 when none (after the same reaping).
    int GetStatus() { return IsDone() ? 2 : 1; }
    void Cancel();

    OverlappedResource* GetRequest() const { return request_; }

    void* result = nullptr;  // the load step's product, when it has one

private:
    friend class OverlappedResourceSystem;
    OverlappedResource* request_ = nullptr;
};

class OverlappedResourceWorker {
public:
    static constexpr uint32_t kMaxQueued = 5000;

    explicit OverlappedResourceWorker(OverlappedResourceSystem& system);
    // Stops the thread first.
    ~OverlappedResourceWorker();
    OverlappedResourceWorker(const OverlappedResourceWorker&) = delete;
    OverlappedResourceWorker& operator=(const OverlappedResourceWorker&) = delete;

    void Enqueue(OverlappedResource* request);
    // Takes a queued request out for its finisher, or waits until the worker
    // no longer loads it.
    void Expedite(OverlappedResource* request);
    // Ends the thread after the load it runs; queued requests stay queued
    // for finishers to withdraw.
    void Stop();
    // Empties the queue of a stopped worker: the requests leave it untouched.
    std::vector<OverlappedResource*> TakeAll();

private:
    void Run();
    OverlappedResource* TakeOldest();
    bool Withdraw(OverlappedResource* request);
    void SiftUp(uint32_t i);
    void SiftDown(uint32_t i);

    OverlappedResourceSystem& system_;
    std::vector<OverlappedResource*> queue_;  // heap, largest age on top
    Ryn::CheckedLock<std::mutex> queueLock_;
    std::condition_variable_any settled_;  // current changed, or the worker stopped
    // A wake-up count per queued request; the worker also looks at the queue
    // when it wakes without one, so a count taken by Withdraw loses nothing.
    Ryn::Semaphore work_{0};
    OverlappedResource* current_ = nullptr;
    bool stopped_ = false;  // under queueLock_
    std::atomic<bool> stopping_{false};
    std::unique_ptr<Ryn::Thread> thread_;
};

class OverlappedResourceSystem {
public:
    static constexpr int kSlots = 8;
    static constexpr int kLoadedBlock = 13;

    // Starts the worker and becomes the process-wide service when there is none.
    OverlappedResourceSystem();
    // Stops the worker and abandons the requests it still holds before anything goes.
    virtual ~OverlappedResourceSystem();
    OverlappedResourceSystem(const OverlappedResourceSystem&) = delete;
    OverlappedResourceSystem& operator=(const OverlappedResourceSystem&) = delete;

    // Null while no service exists: users test it before they post.
    static OverlappedResourceSystem* Current();

    static void Post(OverlappedResourceSystem* system, Overlapped* handle, OverlappedResource* request);
    static void PostCallback(Overlapped* handle, const char* name, OverlappedResourceSystem* system, void* user,
                             OverlappedResourceCallback::Step load, OverlappedResourceCallback::Step complete);
    void Expedite(OverlappedResource* request) { worker_->Expedite(request); }

private:
    friend class OverlappedResource;
    friend class OverlappedResourceWorker;

    struct Slot {
        OverlappedResource* request = nullptr;
        bool inUse = false;
    };

    // Null when the request's service is gone; otherwise the service stays
    // until LeaveFinish.
    static OverlappedResourceSystem* EnterFinish(OverlappedResource* request);
    void LeaveFinish();
    void MarkLoaded(OverlappedResource* request);
    void RemoveLoaded(OverlappedResource* request);
    void AcquireSlot(OverlappedResource* request);
    void ReleaseSlot(OverlappedResource* request);

    std::unique_ptr<OverlappedResourceWorker> worker_;
    std::mutex lock_;
    BlockList<OverlappedResource*, kLoadedBlock> loaded_;
    std::array<Slot, kSlots> slots_;
    std::mutex slotsLock_;
    std::condition_variable slotFreed_;
    Ryn::Semaphore freeSlots_{kSlots};
    int finishers_ = 0;  // threads inside Finish with this service
};
