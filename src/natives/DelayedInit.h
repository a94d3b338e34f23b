// Delayed initialisation: objects made together are queued in their
// context's manager and brought up stage by stage, so that every one of
// them is attached (stage 2) before any runs its script's Init (stage 3).
#pragma once
#include <cstdint>

#include "core/BlockList.h"

class DelayedInitManager;

class DelayedInitClient {
public:
    static constexpr uint8_t kStage1Done = 1;
    static constexpr uint8_t kStage2Done = 2;
    static constexpr uint8_t kStage3Done = 4;
    static constexpr uint8_t kAllStagesDone = kStage1Done | kStage2Done | kStage3Done;
    static constexpr uint8_t kQueued = 8;

    DelayedInitClient() = default;
    virtual ~DelayedInitClient();
    DelayedInitClient(const DelayedInitClient&) = delete;
    DelayedInitClient& operator=(const DelayedInitClient&) = delete;

    // The base stages only mark themselves done.
    virtual void RunStage1() { initFlags_ |= kStage1Done; }
    virtual void RunStage2() { initFlags_ |= kStage2Done; }
    virtual void RunStage3() { initFlags_ |= kStage3Done; }

    // Appends me to the manager's queue unless I am queued or fully done.
    void Queue(DelayedInitManager& manager);
    // Takes me out of the queue (my entry becomes null while the manager
    // walks it); nothing when I am not queued.
    void Unqueue(DelayedInitManager& manager);
    // Runs each stage not yet done, in order, then unqueues.
    void Complete(DelayedInitManager& manager);

    uint8_t InitFlags() const { return initFlags_; }
    bool IsQueued() const { return initFlags_ & kQueued; }

protected:
    uint8_t initFlags_ = 0;

private:
    friend class DelayedInitManager;
};

class DelayedInitManager {
public:
    static constexpr int kBlockSize = 64;

    DelayedInitManager() = default;
    // Clients still queued are left as they are: they outlive no context.
    ~DelayedInitManager();
    DelayedInitManager(const DelayedInitManager&) = delete;
    DelayedInitManager& operator=(const DelayedInitManager&) = delete;

    // Runs stage 1 of every queued client, then stage 2 of every one, then
    // stage 3, and empties the queue; clients queued meanwhile get a round
    // of their own. A client deleted or unqueued during the walk is skipped.
    void RunDelayedInit();

    bool IsWalking() const { return walking_; }
    // Entries in the queue, null ones included.
    int QueueLength() const { return queue_.Count(); }

private:
    friend class DelayedInitClient;

    BlockList<DelayedInitClient*, kBlockSize> queue_;
    bool walking_ = false;
};
