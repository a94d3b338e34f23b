#include "script/runtime/GSGameObject.h"

#include "ryn/Alloc.h"
#include "ryn/Assert.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

GSGameObject::GSGameObject() : GSObject(kGameObject) {
    flags = kIsGameObject;
    Schedule();
}

GSGameObject::~GSGameObject() { EndThreads(); }

void GSGameObject::EndThreads() {
    GSScriptInstance* header = GSScriptInstance::Of(reference);
    if (header) header->AddRef();
    threads_.Clear();
    if (!header) return;
    // The owner's own count (or a deletion under way) is still there.
    KORVEX_ASSERT(header->count >= 1);
    --header->count;
}

bool GSGameObject::SetScriptClass(GSClass* cls, GSContext* newContext) {
    EndThreads();
    if (!cls) {
        DetachInstance();
        return false;
    }
    if (!cls->IsA("GameObject")) return false;
    return GSObject::SetScriptClass(cls, newContext);
}

GSThread* GSGameObject::CreateThread() {
    if (threads_.Count() >= kMaxThreads || !GetGSClass()) return nullptr;
    auto* thread = Ryn::Alloc::New<GSThread>(this, 0);
    threads_.PushBack(thread);
    Schedule();
    return thread;
}

bool GSGameObject::DeferDeletion() {
    if (!router) return false;
    flags |= kDeletePending;
    Schedule();
    return true;
}

void GSGameObject::DropOwnedReferences() { threads_.Clear(); }

}  // namespace GSRuntime
