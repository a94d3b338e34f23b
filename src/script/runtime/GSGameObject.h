// A game object: a native object with a script class deriving "GameObject"
// that is also a router node, and runs its script threads one step at a time.
#pragma once
#include <cstdint>

#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSThread;

class GSGameObject : public GSObject, public GSNode {
public:
    static constexpr std::size_t kMaxThreads = 64;

    // Not attached, waiting for its first update.
    GSGameObject();
    // Its threads go first, then it leaves its router, then its instance.
    ~GSGameObject() override;

    // Ends every thread first. A class must be or derive from "GameObject".
    bool SetScriptClass(GSClass* cls, GSContext* context) override;

    // A new thread of this object, appended and scheduled; null at
    // kMaxThreads or without an instance.
    GSThread* CreateThread();

    // Runs each thread that was there when the step began; those that do not
    // come back waiting end. While threads remain it stays scheduled.
    void Update(float seconds) override;

    GSGameObject* AsGameObject() override { return this; }
    // Attached, it is only marked delete-pending: its router deletes it.
    bool DeferDeletion() override;
    // The context is being swept: the threads' stacks hold its instances.
    void DropOwnedReferences() override;

    std::size_t ThreadCount() const { return threads_.Count(); }
    Utils::DoubleLinkList& Threads() { return threads_; }

private:
    // The threads' releases of me must not end the instance meanwhile.
    void EndThreads();

    Utils::DoubleLinkList threads_;
};

}  // namespace GSRuntime
