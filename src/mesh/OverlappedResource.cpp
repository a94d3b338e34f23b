#include "mesh/OverlappedResource.h"

#include <algorithm>

#include "os/Assert.h"
#include "ryn/Time.h"

namespace {

std::atomic<OverlappedResourceSystem*> g_service{nullptr};

// The services alive now. A request's service may be destroyed while its
// owner finishes it: a finisher enters only a live service, and a service's
// destruction waits for the finishers inside. Guards requests' service
// pointers and the finisher counts.
std::mutex g_servicesLock;
std::condition_variable g_finishersLeft;
std::vector<OverlappedResourceSystem*> g_live;

// Engine priorities of the worker: raised while an owner waits for its load.
constexpr int kNormalPriority = 0;
constexpr int kRaisedPriority = 2;
// The worker looks at least this often whether it is told to stop.
constexpr uint32_t kWorkWaitMs = 1000;
constexpr uint32_t kPauseMs = 1;

}  // namespace

// ---- request ----

OverlappedResource::OverlappedResource() : created_(static_cast<float>(Ryn::Time::GetSeconds())) {}

bool OverlappedResource::Finish() {
    OverlappedResourceSystem* system = OverlappedResourceSystem::EnterFinish(this);
    if (!system) {
        // Never posted, or its service is gone: nothing runs it but this thread.
        if (GetState() == kOverlappedLoaded) return RunLoadComplete();
        if (GetState() == kOverlappedComplete) return true;
        SetState(kOverlappedIdle);
        return false;
    }
    int32_t state = GetState();
    if (state == kOverlappedQueued || state == kOverlappedLoading) system->Expedite(this);
    bool complete = GetState() == kOverlappedComplete;
    if (!complete) {
        system->AcquireSlot(this);
        complete = FinishInSlot(system);
        system->ReleaseSlot(this);
    }
    system->LeaveFinish();
    return complete;
}

bool OverlappedResource::FinishInSlot(OverlappedResourceSystem* system) {
    if (GetState() == kOverlappedLoaded) {
        system->RemoveLoaded(this);
        return RunLoadComplete();
    }
    if (GetState() == kOverlappedComplete) return true;
    // Only a load that has not run is stopped. Once the state says idle or
    // complete, a poller may delete the request: nothing reads it after.
    if (IsAbandoned()) {
        SetState(kOverlappedIdle);
        return false;
    }
    if (GetState() == kOverlappedIdle) return false;
    // Withdrawn, or queued in a queue that no longer holds it.
    if (!Load()) {
        SetState(kOverlappedIdle);
        return false;
    }
    SetState(kOverlappedLoaded);
    return RunLoadComplete();
}

bool OverlappedResource::RunLoadComplete() {
    const bool complete = LoadComplete();
    SetState(complete ? kOverlappedComplete : kOverlappedIdle);
    return complete;
}

bool OverlappedResource::Cancel() {
    abandoned_.store(true, std::memory_order_release);
    return Finish();
}

// ---- handle ----

bool Overlapped::IsDone() {
    if (!request_) return true;
    int32_t state = request_->GetState();
    if (state != kOverlappedIdle && state != kOverlappedComplete) return false;
    delete request_;
    request_ = nullptr;
    return true;
}

void Overlapped::Cancel() {
    if (!request_) return;
    request_->Cancel();
    delete request_;
    request_ = nullptr;
}

// ---- worker ----

OverlappedResourceWorker::OverlappedResourceWorker(OverlappedResourceSystem& system) : system_(system) {
    // Every accepted request fits, so the heap never reallocates under the lock.
    queue_.reserve(kMaxQueued);
    thread_ = std::make_unique<Ryn::Thread>([this] { Run(); });
}

OverlappedResourceWorker::~OverlappedResourceWorker() { Stop(); }

void OverlappedResourceWorker::SiftUp(uint32_t i) {
    OverlappedResource* moving = queue_[i];
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        // An equal key never passes its parent.
        if (!(queue_[parent]->age_ < moving->age_)) break;
        queue_[i] = queue_[parent];
        i = parent;
    }
    queue_[i] = moving;
}

void OverlappedResourceWorker::SiftDown(uint32_t i) {
    uint32_t n = static_cast<uint32_t>(queue_.size());
    OverlappedResource* moving = queue_[i];
    while (i < n / 2) {
        uint32_t child = 2 * i + 1;
        // Ties take the right child.
        if (child < n - 1 && !(queue_[child + 1]->age_ < queue_[child]->age_)) ++child;
        if (queue_[child]->age_ < moving->age_) break;
        queue_[i] = queue_[child];
        i = child;
    }
    queue_[i] = moving;
}

void OverlappedResourceWorker::Enqueue(OverlappedResource* request) {
    std::lock_guard<Ryn::CheckedLock<std::mutex>> guard(queueLock_);
    if (queue_.size() >= kMaxQueued || request->GetState() == kOverlappedQueued) return;
    request->SetState(kOverlappedQueued);
    queue_.push_back(request);
    SiftUp(static_cast<uint32_t>(queue_.size() - 1));
    work_.Signal();
}

OverlappedResource* OverlappedResourceWorker::TakeOldest() {
    KORVEX_ASSERT(queueLock_.IsHeldByCurrentThread());
    if (queue_.empty()) return nullptr;
    // The creation time decides, not the time of posting.
    float now = static_cast<float>(Ryn::Time::GetSeconds());
    for (OverlappedResource* request : queue_) request->age_ = now - request->created_;
    for (uint32_t i = 1; i < queue_.size(); ++i) SiftUp(i);
    OverlappedResource* oldest = queue_.front();
    queue_.front() = queue_.back();
    queue_.pop_back();
    if (!queue_.empty()) SiftDown(0);
    oldest->SetState(kOverlappedLoading);
    current_ = oldest;
    return oldest;
}

bool OverlappedResourceWorker::Withdraw(OverlappedResource* request) {
    KORVEX_ASSERT(queueLock_.IsHeldByCurrentThread());
    auto found = std::find(queue_.begin(), queue_.end(), request);
    if (found == queue_.end()) return false;
    uint32_t i = static_cast<uint32_t>(found - queue_.begin());
    float key = request->age_;
    queue_[i] = queue_.back();
    queue_.pop_back();
    if (i < queue_.size()) {
        if (queue_[i]->age_ < key)
            SiftDown(i);
        else
            SiftUp(i);
    }
    // Never wait here: the worker may hold this count and want the queue lock.
    work_.Wait(0);
    return true;
}

void OverlappedResourceWorker::Expedite(OverlappedResource* request) {
    std::unique_lock<Ryn::CheckedLock<std::mutex>> lock(queueLock_);
    if (request->GetState() == kOverlappedQueued && Withdraw(request)) {
        request->SetState(kOverlappedWithdrawn);
        return;
    }
    if (current_ != request) return;
    thread_->SetPriority(kRaisedPriority);
    settled_.wait(lock, [&] { return current_ != request || stopped_; });
    thread_->SetPriority(kNormalPriority);
}

void OverlappedResourceWorker::Run() {
    while (!stopping_.load(std::memory_order_acquire)) {
        Ryn::Time::Delay(kPauseMs);
        work_.Wait(kWorkWaitMs);
        if (stopping_.load(std::memory_order_acquire)) break;
        OverlappedResource* request;
        {
            std::lock_guard<Ryn::CheckedLock<std::mutex>> guard(queueLock_);
            request = TakeOldest();
        }
        if (!request) continue;
        if (request->Load())
            system_.MarkLoaded(request);
        else
            request->SetState(kOverlappedIdle);
        std::lock_guard<Ryn::CheckedLock<std::mutex>> guard(queueLock_);
        current_ = nullptr;
        settled_.notify_all();
    }
    std::lock_guard<Ryn::CheckedLock<std::mutex>> guard(queueLock_);
    stopped_ = true;
    settled_.notify_all();
}

void OverlappedResourceWorker::Stop() {
    stopping_.store(true, std::memory_order_release);
    work_.Signal();
    thread_->Wait();
}

std::vector<OverlappedResource*> OverlappedResourceWorker::TakeAll() {
    std::lock_guard<Ryn::CheckedLock<std::mutex>> guard(queueLock_);
    KORVEX_ASSERT(stopped_ && current_ == nullptr);
    std::vector<OverlappedResource*> left;
    left.swap(queue_);
    return left;
}

// ---- service ----

OverlappedResourceSystem::OverlappedResourceSystem() {
    worker_ = std::make_unique<OverlappedResourceWorker>(*this);
    {
        std::lock_guard<std::mutex> guard(g_servicesLock);
        g_live.push_back(this);
    }
    OverlappedResourceSystem* none = nullptr;
    g_service.compare_exchange_strong(none, this);
}

OverlappedResourceSystem::~OverlappedResourceSystem() {
    OverlappedResourceSystem* self = this;
    g_service.compare_exchange_strong(self, nullptr);
    // Stopping also wakes the finishers that wait for the load in progress;
    // the service stays live meanwhile, so a finisher never runs a request
    // the worker still loads.
    worker_->Stop();
    std::unique_lock<std::mutex> lock(g_servicesLock);
    g_live.erase(std::find(g_live.begin(), g_live.end(), this));
    g_finishersLeft.wait(lock, [this] { return finishers_ == 0; });
    // No finisher holds these now, so their owners still have them. Their
    // handles outlive the service: they finish them without it.
    std::vector<OverlappedResource*> held = worker_->TakeAll();
    for (auto it = loaded_.Begin(); !it.IsEnd(); it.Next()) held.push_back(*it.Get());
    for (OverlappedResource* request : held) {
        request->abandoned_.store(true, std::memory_order_release);
        request->system_ = nullptr;
    }
}

OverlappedResourceSystem* OverlappedResourceSystem::EnterFinish(OverlappedResource* request) {
    std::lock_guard<std::mutex> guard(g_servicesLock);
    OverlappedResourceSystem* system = request->system_;
    if (!system || std::find(g_live.begin(), g_live.end(), system) == g_live.end()) return nullptr;
    ++system->finishers_;
    return system;
}

void OverlappedResourceSystem::LeaveFinish() {
    std::lock_guard<std::mutex> guard(g_servicesLock);
    KORVEX_ASSERT(finishers_ > 0);
    if (--finishers_ == 0) g_finishersLeft.notify_all();
}

OverlappedResourceSystem* OverlappedResourceSystem::Current() { return g_service.load(std::memory_order_acquire); }

void OverlappedResourceSystem::Post(OverlappedResourceSystem* system, Overlapped* handle,
                                    OverlappedResource* request) {
    KORVEX_ASSERT(system != nullptr);
    {
        std::lock_guard<std::mutex> guard(g_servicesLock);
        request->system_ = system;
    }
    request->handle_ = handle;
    if (handle) handle->request_ = request;
    system->worker_->Enqueue(request);
}

void OverlappedResourceSystem::PostCallback(Overlapped* handle, const char* name, OverlappedResourceSystem* system,
                                            void* user, OverlappedResourceCallback::Step load,
                                            OverlappedResourceCallback::Step complete) {
    KORVEX_ASSERT(system != nullptr);
    auto* request = new OverlappedResourceCallback(user, load, complete);
    if (name) request->SetName(name);
    Post(system, handle, request);
}

void OverlappedResourceSystem::MarkLoaded(OverlappedResource* request) {
    std::lock_guard<std::mutex> guard(lock_);
    if (request->GetState() != kOverlappedLoading) return;
    loaded_.PushBack(request);
    request->SetState(kOverlappedLoaded);
}

void OverlappedResourceSystem::RemoveLoaded(OverlappedResource* request) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = loaded_.Find(request);
    if (!found.IsEnd()) loaded_.Erase(found);
}

void OverlappedResourceSystem::AcquireSlot(OverlappedResource* request) {
    auto heldByOther = [&](const Slot& slot) { return slot.inUse && slot.request == request; };
    for (;;) {
        // The count first: waiting for it under slotsLock_ would block the
        // finishers whose release gives it.
        freeSlots_.Wait();
        std::unique_lock<std::mutex> lock(slotsLock_);
        auto held = std::find_if(slots_.begin(), slots_.end(), heldByOther);
        if (held == slots_.end()) {
            // Holding a count, at least one slot is free.
            auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.inUse; });
            KORVEX_ASSERT(free != slots_.end());
            free->request = request;
            free->inUse = true;
            return;
        }
        // Another thread finishes this request: wait for it without keeping a
        // count, then look again, as the slot may by then serve another request.
        freeSlots_.Signal();
        slotFreed_.wait(lock, [&] { return !heldByOther(*held); });
    }
}

void OverlappedResourceSystem::ReleaseSlot(OverlappedResource* request) {
    std::lock_guard<std::mutex> guard(slotsLock_);
    auto held = std::find_if(slots_.begin(), slots_.end(),
                             [&](const Slot& slot) { return slot.inUse && slot.request == request; });
    KORVEX_ASSERT(held != slots_.end());
    held->inUse = false;
    slotFreed_.notify_all();
    freeSlots_.Signal();
}
