// A game object: a native object with a script class deriving "GameObject"
// that is also a router node, and runs its script threads one step at a time.
#pragma once
#include <cstdint>

#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSThread;

// An entry of a game object's handler list: which node handles (or sniffs)
// the messages reaching the object, and for a handler, the function by its
// virtual slot in the class it was found in.
class GSHandler : public Utils::IDoubleLinkListNode {
public:
    int32_t node = -1;         // the handling (or sniffing) node
    int32_t blockOffset = 0;   // member block of the slot's class level
    int32_t slot = 0;
    GSClass* cls = nullptr;    // the handling object's class when the slot was found
    uint16_t major = kTypeNone;
    uint16_t minor = kTypeAny;
    uint8_t sniff = 0;
};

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

    // Threads first (queueing), then handlers and sniffers as the list
    // was when the message came; deletion when nothing took major 3.
    bool HandleMessage(GSMessage* message) override;

    // A handler at the front of the list, subscribing this object when it
    // is attached; false (nothing added) when the same one is there. cls is
    // the handling object's class the slot was found through: should that
    // object's class change, the handler is skipped.
    bool AddHandler(int32_t node, int32_t blockOffset, int32_t slot, GSClass* cls, uint16_t major, uint16_t minor);
    // Removes node's handlers (not sniffers) of that major and minor; each
    // gives back one subscription. The count removed.
    int RemoveHandlers(int32_t node, uint16_t major, uint16_t minor);
    // A sniffer entry for node at the front, unless there is one already.
    bool AddSniffer(int32_t node, uint16_t major, uint16_t minor);
    int RemoveSniffers(int32_t node, uint16_t major, uint16_t minor);
    // The first entry of the kind with these fields, or null.
    GSHandler* FindHandler(int32_t node, uint16_t major, uint16_t minor, bool sniff);
    std::size_t HandlerCount() const { return handlers_.Count(); }
    Utils::DoubleLinkList& Handlers() { return handlers_; }

    std::size_t ThreadCount() const { return threads_.Count(); }
    Utils::DoubleLinkList& Threads() { return threads_; }

private:
    // The threads' releases of me must not end the instance meanwhile.
    void EndThreads();
    // Gives back every handler's subscription and deletes them all.
    void EndHandlers();
    int RemoveEntries(int32_t node, uint16_t major, uint16_t minor, bool sniffers);

    Utils::DoubleLinkList handlers_;
    Utils::DoubleLinkList threads_;
};

}  // namespace GSRuntime
