/*
 * Brings queued clients through three initialisation stages, a round at a time. Queue appends a
 * client, and RunDelayedInit takes the entries present at the start of a round through one stage
 * after another before popping them. During that walk entries are nulled and not erased, so the
 * positions it counts by stay valid. Complete brings up a single client at once, without waiting
 * for a walk.
 */
#include "natives/DelayedInit.h"

#include "os/Assert.h"

DelayedInitClient::~DelayedInitClient() = default;

void DelayedInitClient::Queue(DelayedInitManager& manager) {
    if ((initFlags_ & kAllStagesDone) == kAllStagesDone || (initFlags_ & kQueued)) return;
    initFlags_ |= kQueued;
    manager.queue_.PushBack(this);
}

void DelayedInitClient::Unqueue(DelayedInitManager& manager) {
    if (!(initFlags_ & kQueued)) return;
    auto& queue = manager.queue_;
    // Mostly the newest client goes, so the last entry is tried first.
    auto entry = queue.Begin();
    const int count = queue.Count();
    entry.AdvanceBy(count - 1);
    if (entry.IsEnd() || *entry.Get() != this) entry = queue.Find(this);
    if (!entry.IsEnd()) {
        if (manager.walking_) {
            *entry.Get() = nullptr;
        } else {
            queue.Erase(entry);
        }
    }
    initFlags_ &= ~kQueued;
}

// A stage counts as done only by its flag, which an override has to set too; otherwise a later
// walk or Complete runs the stage again.
void DelayedInitClient::Complete(DelayedInitManager& manager) {
    if (!(initFlags_ & kStage1Done)) RunStage1();
    if (!(initFlags_ & kStage2Done)) RunStage2();
    if (!(initFlags_ & kStage3Done)) RunStage3();
    Unqueue(manager);
}

DelayedInitManager::~DelayedInitManager() { queue_.DestroyAll(); }

void DelayedInitManager::RunDelayedInit() {
    // A stage may queue new clients (a script making objects); they are
    // appended past the round's end and get the next round.
    if (walking_) return;
    while (queue_.Count() > 0) {
        walking_ = true;
        // Fixed before the stages run: with 3 clients queued and a fourth added during stage 1,
        // the round stays at 3 and the fourth begins in the next one.
        const int round = queue_.Count();
        static constexpr uint8_t kStages[] = {DelayedInitClient::kStage1Done, DelayedInitClient::kStage2Done,
                                              DelayedInitClient::kStage3Done};
        for (uint8_t stage : kStages) {
            for (int i = 0; i < round; ++i) {
                // Read afresh for each stage, since an earlier call may have nulled the entry.
                DelayedInitClient** entry = queue_.At(i);
                KORVEX_ASSERT(entry);
                DelayedInitClient* client = *entry;
                if (!client || (client->initFlags_ & stage)) continue;
                if (stage == DelayedInitClient::kStage1Done) {
                    client->RunStage1();
                } else if (stage == DelayedInitClient::kStage2Done) {
                    client->RunStage2();
                } else {
                    client->RunStage3();
                }
            }
        }
        // Just the round's own entries leave the front; those appended meanwhile move up and keep
        // the outer loop going.
        for (int i = 0; i < round; ++i) {
            DelayedInitClient* client = queue_.PopFront();
            if (client) client->initFlags_ &= ~DelayedInitClient::kQueued;
        }
        walking_ = false;
    }
}
