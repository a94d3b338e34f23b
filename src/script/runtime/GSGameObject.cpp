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

void GSGameObject::Update(float seconds) {
    GSNode::Update(seconds);
    // Threads started during the step run at the next one.
    Utils::IDoubleLinkListNode* const last = threads_.End()->Previous();
    for (Utils::IDoubleLinkListNode* node = threads_.Begin(); node != threads_.End();) {
        auto* thread = static_cast<GSThread*>(node);
        const bool wasLast = node == last;
        const int result = thread->Execute(seconds);
        node = node->Next();
        if (result != ER_Blocked) {
            threads_.Remove(thread);
            Ryn::Alloc::Delete(thread);
        }
        if (wasLast) break;
    }
    if (threads_.Count() > 0) Schedule();
}

bool GSGameObject::DeferDeletion() {
    if (!router) return false;
    flags |= kDeletePending;
    Schedule();
    return true;
}

void GSGameObject::DropOwnedReferences() { threads_.Clear(); }

// Interfaces whose bodies follow: they refuse until then.
bool GSGameObject::HandleMessage(GSMessage* message) { return GSNode::HandleMessage(message); }
bool GSGameObject::AddHandler(int32_t, int32_t, int32_t, GSClass*, uint16_t, uint16_t) { return false; }
int GSGameObject::RemoveHandlers(int32_t, uint16_t, uint16_t) { return 0; }
bool GSGameObject::AddSniffer(int32_t, uint16_t, uint16_t) { return false; }
int GSGameObject::RemoveSniffers(int32_t, uint16_t, uint16_t) { return 0; }
GSHandler* GSGameObject::FindHandler(int32_t, uint16_t, uint16_t, bool) { return nullptr; }

}  // namespace GSRuntime
