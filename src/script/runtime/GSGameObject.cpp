/*
 * Runs the script side of a game object: its threads, stepped on each update, and its handlers and
 * sniffers, which react to messages. A message is offered to the threads first, then to the
 * matching handlers and sniffers, and goes to the base node only if none of them handled it. Each
 * handler entry is paired with one router subscription while a router is attached, so entries are
 * added and removed together with it. Having threads keeps the object scheduled for further
 * updates.
 */
#include "script/runtime/GSGameObject.h"

#include "os/Assert.h"
#include "ryn/Alloc.h"
#include <vector>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {

GSGameObject::GSGameObject() : GSObject(kGameObject) {
    flags = kIsGameObject;
    Schedule();
}

GSGameObject::~GSGameObject() {
    // Handlers go first, while the router is still attached to take back their subscriptions.
    EndHandlers();
    EndThreads();
    // Now, while it is whole: leaving the router looks at its threads.
    if (router) router->RemoveNode(this);
}

// Ending threads may release references they hold to this very instance. The extra count keeps it
// from reaching zero and deleting the object in the middle of the clearing.
void GSGameObject::EndThreads() {
    GSScriptInstance* header = GSScriptInstance::Of(reference);
    if (header) header->AddRef();
    threads_.Clear();
    if (!header) return;
    // The owner's own count (or a deletion under way) is still there.
    KORVEX_ASSERT(header->count >= 1);
    // A plain decrement, not Release: giving back the temporary count must not start a deletion.
    --header->count;
}

// Handlers and threads end before the class is checked, so they are gone even when the class is
// refused. A null class also detaches the instance, while a class that is not a GameObject leaves
// it in place.
bool GSGameObject::SetScriptClass(GSClass* cls, GSContext* newContext) {
    EndHandlers();
    EndThreads();
    if (!cls) {
        DetachInstance();
        return false;
    }
    if (!cls->IsA("GameObject")) return false;
    return GSObject::SetScriptClass(cls, newContext);
}

// The thread stays owned by the list; the caller only pushes its first frame. It needs a script
// class and a free place under kMaxThreads, and scheduling makes sure an update comes to run it.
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
        // Noted before the run, since the thread may be deleted below. If A and B are listed and A
        // starts C, the loop still stops after B, and C waits for the next update.
        const bool wasLast = node == last;
        const int result = thread->Execute(seconds);
        // Taken after the run, so that list changes made by the script are seen, but before the
        // thread is deleted.
        node = node->Next();
        // Only a blocked thread is kept; one that finished or failed is removed.
        if (result != ER_Blocked) {
            threads_.Remove(thread);
            Ryn::Alloc::Delete(thread);
        }
        if (wasLast) break;
    }
    if (threads_.Count() > 0) Schedule();
}

// Only marks the object and schedules an update. False means there is no router and nothing was
// deferred.
bool GSGameObject::DeferDeletion() {
    if (!router) return false;
    flags |= kDeletePending;
    Schedule();
    return true;
}

void GSGameObject::DropOwnedReferences() { threads_.Clear(); }

// Each entry gives back one subscription, matching the one made when it was added; its major is
// read before the entry is deleted.
void GSGameObject::EndHandlers() {
    while (handlers_.Count() > 0) {
        auto* handler = static_cast<GSHandler*>(handlers_.Begin());
        if (router) router->Unsubscribe(this, handler->major);
        handlers_.Remove(handler);
        Ryn::Alloc::Delete(handler);
    }
}

// The slot is not compared, so several handlers can fit; the newest is found first because entries
// are added at the front.
GSHandler* GSGameObject::FindHandler(int32_t handling, uint16_t major, uint16_t minor, bool sniffer) {
    for (auto* at = handlers_.Begin(); at != handlers_.End(); at = at->Next()) {
        auto* handler = static_cast<GSHandler*>(at);
        if (handler->node == handling && handler->major == major && handler->minor == minor &&
            (handler->sniff != 0) == sniffer) {
            return handler;
        }
    }
    return nullptr;
}

namespace {

GSHandler* NewHandler(int32_t node, int32_t blockOffset, int32_t slot, GSClass* cls, uint16_t major, uint16_t minor,
                      bool sniff) {
    auto* handler = Ryn::Alloc::New<GSHandler>();
    handler->node = node;
    handler->blockOffset = blockOffset;
    handler->slot = slot;
    handler->cls = cls;
    handler->major = major;
    handler->minor = minor;
    handler->sniff = sniff ? 1 : 0;
    return handler;
}

}  // namespace

bool GSGameObject::AddHandler(int32_t handling, int32_t blockOffset, int32_t slot, GSClass* cls, uint16_t major,
                              uint16_t minor) {
    for (auto* at = handlers_.Begin(); at != handlers_.End(); at = at->Next()) {
        const auto* handler = static_cast<const GSHandler*>(at);
        // The slot is part of the comparison: one node may handle the same message type with two
        // different functions, but not twice with the same one.
        if (!handler->sniff && handler->node == handling && handler->major == major && handler->minor == minor &&
            handler->slot == slot) {
            return false;
        }
    }
    handlers_.PushFront(NewHandler(handling, blockOffset, slot, cls, major, minor, false));
    if (router) router->Subscribe(this, major);
    return true;
}

bool GSGameObject::AddSniffer(int32_t sniffing, uint16_t major, uint16_t minor) {
    // A sniffer has no function slot, so one entry per node and type pair is enough.
    if (FindHandler(sniffing, major, minor, true)) return false;
    handlers_.PushFront(NewHandler(sniffing, 0, 0, nullptr, major, minor, true));
    if (router) router->Subscribe(this, major);
    return true;
}

int GSGameObject::RemoveEntries(int32_t node, uint16_t major, uint16_t minor, bool sniffers) {
    int removed = 0;
    // Searches again until nothing fits: handlers with slots 3 and 5 for the same type both go,
    // giving 2 removals and 2 unsubscriptions.
    while (GSHandler* handler = FindHandler(node, major, minor, sniffers)) {
        handlers_.Remove(handler);
        Ryn::Alloc::Delete(handler);
        if (router) router->Unsubscribe(this, major);
        ++removed;
    }
    return removed;
}

int GSGameObject::RemoveHandlers(int32_t node, uint16_t major, uint16_t minor) {
    return RemoveEntries(node, major, minor, false);
}

int GSGameObject::RemoveSniffers(int32_t node, uint16_t major, uint16_t minor) {
    return RemoveEntries(node, major, minor, true);
}

namespace {

// What a handler was when the message came: the list may change meanwhile.
struct HandlerCopy {
    int32_t node;
    int32_t blockOffset;
    int32_t slot;
    GSClass* cls;
    bool sniff;
};

// The handler's function through the instance's block at its offset, as a
// virtual call resolves it; false when the slot does not lead to a function
// of one Message parameter.
bool HandlerFunction(GSScriptInstance* instance, const HandlerCopy& handler, const GSFunctionRecord*& function,
                     GSReference& me) {
    const int32_t words = instance->cls->InstanceWords();
    // Word 1 of the block holds its table pointer, so that word must lie inside the instance too:
    // with 6 words, offset 4 passes and 5 does not.
    if (handler.blockOffset < 0 || handler.blockOffset + 1 >= words || handler.slot < 0) return false;
    GSReference block = instance->FirstBlock() + handler.blockOffset;
    const auto* table = reinterpret_cast<const GSVirtualEntry*>(block[1]);
    const MachineArray<GSVirtualEntry>& entries = instance->cls->virtualTable;
    const GSVirtualEntry* first = entries.Count() ? &entries[0] : nullptr;
    // The slot must stay inside the class's own table. With 10 entries and a block table starting
    // at entry 6, slot 3 is the last one accepted.
    if (!first || table < first || table + handler.slot >= first + entries.Count()) return false;
    const GSVirtualEntry& entry = table[handler.slot];
    function = entry.function ? entry.function->function : nullptr;
    // One word for me and one for the message.
    if (!function || function->argumentWords != 2) return false;
    // An override may belong to another level of the instance, so me is taken from the entry's
    // offset, not the handler's.
    me = instance->FirstBlock() + entry.blockOffset;
    return true;
}

}  // namespace

bool GSGameObject::HandleMessage(GSMessage* message) {
    if (!router || !message) return false;
    bool handled = false;
    for (auto* at = threads_.Begin(); at != threads_.End();) {
        auto* thread = static_cast<GSThread*>(at);
        // Steps on before posting, so the loop does not depend on the current thread staying
        // listed. The message goes to the remaining threads even after one has taken it.
        at = at->Next();
        if (thread->PostMessage(message, true)) handled = true;
    }

    std::vector<HandlerCopy> matching;
    for (auto* at = handlers_.Begin(); at != handlers_.End(); at = at->Next()) {
        const auto* handler = static_cast<const GSHandler*>(at);
        if (TypesMatch(handler->major, handler->minor, *message)) {
            matching.push_back({handler->node, handler->blockOffset, handler->slot, handler->cls, handler->sniff != 0});
        }
    }
    for (const HandlerCopy& handler : matching) {
        // A handler that ran earlier in this loop may have taken this object out of the router.
        if (!router) break;
        if (handler.sniff) {
            // A message that is already being forwarded is not forwarded again, so two objects
            // sniffing each other do not pass it back and forth forever.
            if (message->time & kMessageForwarded) continue;
            GSNode* node = router->FindNode(handler.node);
            if (!node || !(node->flags & kIsGameObject)) continue;
            message->time |= kMessageForwarded;
            // The result is ignored: being sniffed does not count as handled, so the base node can
            // still get the message.
            node->HandleMessage(message);
            message->time &= ~kMessageForwarded;
            continue;
        }
        // A handling object that is going, or whose class is no longer the
        // one the slot was found in, is skipped.
        GSGameObject* handling = router->FindGameObject(handler.node);
        GSScriptInstance* instance = handling ? GSScriptInstance::Of(handling->reference) : nullptr;
        if (!instance || instance->cls != handler.cls || !handler.cls || !handler.cls->machine) continue;
        const GSFunctionRecord* function = nullptr;
        GSReference me = nullptr;
        if (!HandlerFunction(instance, handler, function, me)) continue;
        // Finding a function to run is enough; the code its run returns does not matter.
        handled = true;
        GSReference made = MakeMessageObject(*handler.cls->machine, handling->context, *message);
        const GSArgument argument = GSArgument::Reference(made);
        RunOnMainThread(*function, me, &argument, 1);
        // The call counted the argument for itself, so this gives back only the count held here.
        Release(made);
    }
    if (handled) return true;
    return GSNode::HandleMessage(message);
}

}  // namespace GSRuntime
