// The process-wide lock over the content data (interface text, the checker's
// definitions and messages, meshes loaded for checks): re-entrant, shared or
// exclusive, held by thread ids. Waiting polls; the main thread keeps running
// queued calls while it waits and trims the caches every 15 s of waiting.
#pragma once
#include <cstdint>

#include "core/BlockList.h"
#include "ryn/Sync.h"
#include "ryn/Thread.h"

class GlobalDataLock {
public:
    GlobalDataLock() = default;
    GlobalDataLock(const GlobalDataLock&) = delete;
    GlobalDataLock& operator=(const GlobalDataLock&) = delete;

    static GlobalDataLock& Instance();

    // One attempt. A holder's shared request always succeeds; its exclusive
    // request only when all holds are its own exclusive ones. Others wait
    // behind an exclusive hold and behind waiting writers.
    bool TryLock(uint32_t threadId, bool exclusive);
    // Waits until TryLock succeeds and returns true. The lock does not
    // upgrade: an exclusive request from a thread that holds the lock shared
    // could never be granted, so it fails at once with a log line and
    // returns false.
    bool Lock(uint32_t threadId, bool exclusive);
    // Drops one hold of the thread; true when it was the last hold of all.
    // A thread that holds nothing changes nothing and gets false.
    bool Unlock(uint32_t threadId);
    // Gives up a hold that a queued call carried and will never release;
    // the holder list stays as it is.
    void GiveUpHold();

    int32_t Holds();
    int32_t WaitingWriters();

private:
    enum class Attempt { kGranted, kBusy, kNeverGranted };

    Attempt TryLockOnce(uint32_t threadId, bool exclusive);
    bool HoldsOnlyThis(uint32_t threadId);
    void WaitForHold(uint32_t threadId, bool exclusive);

    int32_t holds_ = 0;
    bool exclusive_ = false;
    int32_t waitingWriters_ = 0;
    Ryn::CriticalSection lock_;
    Ryn::WEvent released_{true, true};
    BlockList<uint32_t, 16> holders_;  // one entry per hold
};

// The process-wide lock; callers pass their own Ryn::Thread::GetCurrentId().
bool TryLockGlobalData(uint32_t threadId, bool exclusive);
bool LockGlobalData(uint32_t threadId, bool exclusive);
bool UnlockGlobalData(uint32_t threadId);

// Drops the engine resources nothing uses. Start-up sets it once the
// resource system exists; until then the 15 s step trims only the strings.
using ResourceCacheTrim = void (*)();
void SetResourceCacheTrim(ResourceCacheTrim trim);
