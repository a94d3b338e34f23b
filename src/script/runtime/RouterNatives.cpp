/*
 * Carries out the messaging and lookup calls that scripts make on game objects and on the router.
 * The natives take their arguments from the GSStack by index, starting at 1, turn type strings
 * into the router's 16-bit ids and pass the work to a GSGameObject or GSRouter. The helpers at the
 * top share the argument checks, the search for a handler function and the pushing of object
 * results. A bad argument ends a native early, either with a log line, an exception on the calling
 * thread, a null result or silently, depending on the native.
 */
#include "script/runtime/RouterNatives.h"

#include <cstring>
#include <string>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSMessage.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {
namespace {

const GSString* StringParam(GSStack* stack, int32_t i) { return GSString::Of(WordReference(stack->GetParam(i))); }

// Type names are zero-terminated: a NUL inside ends them.
const char* Text(const GSString* string) { return string ? string->Text().c_str() : ""; }

// A game-object argument: an instance whose owner is a game object.
GSGameObject* GameObjectParam(GSStack* stack, int32_t i) {
    // The reference on the stack is the script instance, not the game object itself, so the way
    // leads through its owner, which may be missing or of another kind.
    const GSScriptInstance* instance = GSScriptInstance::Of(WordReference(stack->GetParam(i)));
    return instance && instance->owner ? instance->owner->AsGameObject() : nullptr;
}

// The destination of a message to that argument; 0 (everyone) for none.
int32_t DestinationParam(GSStack* stack, int32_t i) {
    // A null argument and one that is not a game object look the same here: both give 0.
    const GSGameObject* destination = GameObjectParam(stack, i);
    return destination ? destination->id : 0;
}

// Stops the calling thread with text.
void Raise(const char* text) {
    // Outside a running script thread there is nothing to stop, and the text is dropped.
    if (GSThread* thread = g_gsCurrentThread) thread->RaiseException(text, false);
}

// Type 0 is what an exhausted router gives: no handler or sniffer takes it
// (the router posts and delivers none).
bool Typed(uint16_t major, uint16_t minor) { return major != kTypeNone && minor != kTypeNone; }

// The minor of a handler or sniffer: none or empty means any.
uint16_t MinorId(GSRouter& router, const GSString* minor) {
    return minor ? router.GetTypeId(Text(minor)) : kTypeAny;
}

// AddHandler's and Sniff's shared refusals; the target when they pass.
GSGameObject* HandlerTarget(GSStack* stack, const char* native) {
    // The raw word is tested first so that a null argument and an object of the wrong kind get
    // different log lines.
    if (!stack->GetParam(1)) {
        LogLine("target object is null for GameObject::%s()", native);
        return nullptr;
    }
    GSGameObject* target = GameObjectParam(stack, 1);
    if (!target) {
        LogLine("target object is wrong type for GameObject::%s()", native);
        return nullptr;
    }
    // Callers rely on this check: they turn parameter 2 into a type id without testing it again.
    if (!StringParam(stack, 2)) {
        LogLine("major type is null for GameObject::%s()", native);
        return nullptr;
    }
    return target;
}

// The level of cls that is gs.gs's "GameObject", or null.
GSClass* GameObjectLevel(GSClass* cls) {
    const auto named = [](const GSClass* c) { return c && c->name && std::strcmp(c->name, "GameObject") == 0; };
    // The class itself is tried before its bases, so a plain GameObject is its own level.
    if (named(cls)) return cls;
    for (int32_t b = 0; cls && b < cls->baseCount; ++b) {
        if (GSClass* base = cls->Base(b); named(base)) return base;
    }
    return nullptr;
}

// Pushes the object seen as "GameObject" with a count for the caller; null
// for none.
void PushGameObject(GSStack* stack, GSGameObject* object) {
    const GSScriptInstance* instance = object ? GSScriptInstance::Of(object->reference) : nullptr;
    // The level is needed because a script reference names an object together with the class it is
    // seen as. Without an instance or such a level the result is the null word.
    GSClass* level = instance ? GameObjectLevel(instance->cls) : nullptr;
    if (level) {
        stack->PushObject(object, level);
    } else {
        stack->PushWord(0);
    }
}

// A game object a lookup by id may hand out: live, and of a class that is
// not secured.
GSGameObject* ById(GSRouter& router, int32_t id) {
    GSGameObject* object = router.FindGameObject(id);
    // An object without a class is refused too, since its flags cannot be checked.
    const GSClass* cls = object ? object->GetGSClass() : nullptr;
    return cls && !(cls->flags & kClassSecured) ? object : nullptr;
}

// The handler function "$void@<me's class>::<name>(Message)" of me's class,
// else the nearest base's function of that method part; the declaring class
// with the block offset and slot, or null.
GSClass* FindHandler(GSClass* cls, const char* name, int32_t& blockOffset, int32_t& slot) {
    // For class "Door" and name "OnUse", method is "::OnUse(Message)" and signature is
    // "$void@Door::OnUse(Message)".
    const std::string method = std::string("::") + name + "(Message)";
    const std::string signature = std::string("$void@") + cls->name + method;
    if (GSClass* found = cls->FindFunction(signature.c_str(), &blockOffset, &slot, nullptr)) return found;
    for (int32_t b = 0; b < cls->baseCount; ++b) {
        const GSClass* base = cls->Base(b);
        if (!base) continue;
        for (int32_t i = 0; i < base->FunctionCount(); ++i) {
            const char* full = base->functions[std::size_t(i)].name;
            // A base's function carries the base's own class name, as in
            // "$void@Base::OnUse(Message)", so only the text from the first "::" on is compared.
            const char* part = full ? std::strstr(full, "::") : nullptr;
            // The search goes through cls again with the base's full name, so that block offset
            // and slot are those for cls, the class AddHandlerNative registers.
            if (part && method == part) return cls->FindFunction(full, &blockOffset, &slot, nullptr);
        }
    }
    LogLine("Could not find handler %s for native GameObject::AddHandler()", signature.c_str());
    return nullptr;
}

}  // namespace

// Parameters are the destination, the major type and the minor type. The message is made with no
// delay and handed to DeliverMessage, where PostMessageNative hands its own to PostMessage.
void SendMessageNative(GSGameObject& me, GSStack* stack) {
    const GSThread* thread = g_gsCurrentThread;
    if (!thread) return;
    if (thread->staticMark) {
        Raise("Static Thread cannot call SendMessage");
        return;
    }
    const GSString* major = StringParam(stack, 2);
    const GSString* minor = StringParam(stack, 3);
    if (!major || !minor) {
        // A null string raises an exception here, while an empty one passes on to RequestMessage.
        Raise("GameObject::SendMessage() illegal major or minor string");
        return;
    }
    GSMessage* message = me.RequestMessage(Text(major), Text(minor), DestinationParam(stack, 1), 0);
    // No message may come back, and an object may have no router; in both cases nothing is
    // delivered.
    if (message && me.router) me.router->DeliverMessage(message);
}

void PostMessageNative(GSGameObject& me, GSStack* stack) {
    const GSString* major = StringParam(stack, 2);
    const GSString* minor = StringParam(stack, 3);
    if (!major || !minor) {
        Raise("GameObject::PostMessage() illegal major or minor string");
        return;
    }
    // Parameter 4 is a float, converted to whole milliseconds. The delay goes into the message
    // itself, so PostMessage needs no further argument.
    const uint32_t delay = DelayMilliseconds(WordFloat(stack->GetParam(4)));
    GSMessage* message = me.RequestMessage(Text(major), Text(minor), DestinationParam(stack, 1), delay);
    if (message && me.router) me.router->PostMessage(message);
}

void ClearMessagesNative(GSGameObject& me, GSStack* stack) {
    GSRouter* router = me.router;
    const GSString* major = StringParam(stack, 1);
    const GSString* minor = StringParam(stack, 2);
    // Unlike sending and posting, clearing with a null type is silently ignored.
    if (!router || !major || !minor) return;
    const uint16_t majorId = router->GetTypeId(Text(major));
    const uint16_t minorId = router->GetTypeId(Text(minor));
    // Only this object's id is passed, so the request is limited to messages the router ties to it
    // and to the two types.
    const int removed = router->ClearMessages(me.id, majorId, minorId);
    if (removed > 0) {
        // The id is padded to four digits: 7 prints as 0007. A missing name prints as empty text.
        LogLine("%d queued router messages cleared for %04d '%s', message %s, %s", removed, me.id,
                me.name ? me.name : "", Text(major), Text(minor));
    }
}

// The handler is stored on the target, parameter 1, under the id of me, whose class supplies the
// function. Parameters 2 and 3 are the message types and 4 is the function's name.
void AddHandlerNative(GSGameObject& me, GSStack* stack) {
    GSRouter* router = me.router;
    if (!router) return;
    GSGameObject* target = HandlerTarget(stack, "AddHandler");
    if (!target) return;
    const uint16_t majorId = router->GetTypeId(Text(StringParam(stack, 2)));
    const uint16_t minorId = MinorId(*router, StringParam(stack, 3));
    if (!Typed(majorId, minorId)) return;

    const char* name = Text(StringParam(stack, 4));
    // A null name reads as empty text, so both null and "" remove the handlers me has on the
    // target for these types.
    if (!*name) {
        target->RemoveHandlers(me.id, majorId, minorId);
        return;
    }
    GSClass* cls = me.GetGSClass();
    int32_t blockOffset = 0, slot = 0;
    // The class name is checked before FindHandler, which builds a std::string from it and must
    // not get null. The class it returns serves just as a sign of success; offset and slot come
    // back through the references.
    if (!cls || !cls->name || !FindHandler(cls, name, blockOffset, slot)) return;
    target->AddHandler(me.id, blockOffset, slot, cls, majorId, minorId);
}

// Takes the same first three parameters as AddHandlerNative but needs no function. Parameter 4 is
// a switch: nonzero adds a sniffer for me on the target, zero removes those for the same types.
void SniffNative(GSGameObject& me, GSStack* stack) {
    GSRouter* router = me.router;
    if (!router) return;
    GSGameObject* target = HandlerTarget(stack, "Sniff");
    if (!target) return;
    const uint16_t majorId = router->GetTypeId(Text(StringParam(stack, 2)));
    const uint16_t minorId = MinorId(*router, StringParam(stack, 3));
    if (!Typed(majorId, minorId)) return;
    if (WordInt(stack->GetParam(4)) != 0) {
        target->AddSniffer(me.id, majorId, minorId);
    } else {
        target->RemoveSniffers(me.id, majorId, minorId);
    }
}

// An object without a router reports -1 in place of its id.
void GetIdNative(GSGameObject& me, GSStack* stack) { stack->PushInt(me.router ? me.id : -1); }

void GetNameNative(GSGameObject& me, GSStack* stack) {
    if (me.router) stack->PushString(me.context, me.GetName().c_str());
}

void GetGameObjectByIdNative(GSContext& context, GSStack* stack) {
    const int32_t id = WordInt(stack->GetParam(1));
    // Without a router the script gets null, the same as for an unknown id.
    PushGameObject(stack, context.router ? ById(*context.router, id) : nullptr);
}

void GetForeignGameObjectNative(GSContext&, GSStack* stack) {
    const int32_t id = WordInt(stack->GetParam(1));
    GSGameObject* found = nullptr;
    // Walks the live contexts in NextLive order and stops at the first match, so an id present in
    // two contexts gives the object of the earlier one. A hidden router is passed over, and a
    // secured object does not end the search.
    for (GSContext* context = GSContext::NextLive(nullptr); context && !found; context = GSContext::NextLive(context)) {
        if (context->router && !context->router->hidden) found = ById(*context->router, id);
    }
    PushGameObject(stack, found);
}

void GetGameObjectByNameNative(GSContext& context, GSStack* stack) {
    const GSString* name = StringParam(stack, 1);
    // A null name is answered with null before the router is asked.
    PushGameObject(stack, context.router && name ? context.router->FindGameObjectByName(Text(name)) : nullptr);
}

void RouterInfoNative(GSContext& context, GSStack*) {
    const GSRouter* router = context.router;
    if (!router) return;
    LogLine("ROUTER INFO\n===========");
    // The casts give each %d the int it expects, whatever type the counter returns.
    LogLine("%d Node(s)", int(router->NodeCount()));
    LogLine("%d Message(s) in the delay queue", int(router->DelayedCount()));
    LogLine("%d Major types", int(router->TypeCounter()));
    LogLine("%d Message allocations", int(router->PoolMessageCount()));
    LogLine("%d Frame message allocations", int(router->FrameMessageCount()));
    LogLine("%d Posted messages", int(router->ImmediateCount()));
    LogLine("%d Subscription AVL trees", int(router->SubscriptionTreeCount()));
}

// Works on the context's router without a game object: parameters 1 and 2 go into the message as
// plain integers, with no lookup. Types are parameters 3 and 4, the delay in seconds or fractions
// is read as a float from 5, and a null type posts nothing and raises nothing.
void RouterPostMessageNative(GSContext& context, GSStack* stack) {
    GSRouter* router = context.router;
    const GSString* major = StringParam(stack, 3);
    const GSString* minor = StringParam(stack, 4);
    if (!router || !major || !minor) return;
    const uint16_t majorId = router->GetTypeId(Text(major));
    const uint16_t minorId = router->GetTypeId(Text(minor));
    const uint32_t delay = DelayMilliseconds(WordFloat(stack->GetParam(5)));
    GSMessage* message = router->NewFrameMessage(majorId, minorId, WordInt(stack->GetParam(1)),
                                                 WordInt(stack->GetParam(2)), delay);
    if (message) router->PostMessage(message);
}

}  // namespace GSRuntime
