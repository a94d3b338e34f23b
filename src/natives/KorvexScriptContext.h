// The host's script context: the world whose members the "KorvexScriptBase"
// context natives run on. It queues its scriptable objects for delayed
// initialisation and keeps its Library objects in its world list.
#pragma once
#include <cstdint>

#include "natives/DelayedInit.h"
#include "natives/WorldList.h"
#include "script/runtime/GSContext.h"

class KorvexScriptContext : public GSRuntime::GSContext, public DelayedInitManager {
public:
    KorvexScriptContext() = default;
    // The world list's items go first, while the context still stands.
    ~KorvexScriptContext() override;

    WorldList& GetWorldList() { return worldList_; }
    bool IsListLocked() const { return listLock_ != 0; }
    uint32_t GetListLock() const { return listLock_; }
    void SetListLock(uint32_t lock) { listLock_ = lock; }

private:
    WorldList worldList_;
    uint32_t listLock_ = 0;
};
