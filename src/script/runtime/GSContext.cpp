#include "script/runtime/GSContext.h"

#include <set>

#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {
namespace {

// Every live context, ordered by address. The runtime runs on one thread.
std::set<const GSContext*>& LiveContexts() {
    static std::set<const GSContext*> contexts;
    return contexts;
}

}  // namespace

GSContext::GSLibraryContext::GSLibraryContext(GSLibrary* library) : library(library) {}

GSContext::GSLibraryContext::~GSLibraryContext() {
    for (int32_t i = count - 1; i >= 0; --i) {
        GSObject* object = statics[i];
        statics[i] = nullptr;
        // The last count of its instance deletes the object; a script that
        // still holds the instance keeps it until the sweep.
        if (object) Release(object->reference);
    }
    Ryn::Alloc::DeleteBytes(statics);
}

GSContext::GSContext() : router(Ryn::Alloc::New<GSRouter>()) { LiveContexts().insert(this); }

GSContext::~GSContext() {
    while (made_) {
        GSLibraryContext* next = made_->nextMade;
        Ryn::Alloc::Delete(made_);
        made_ = next;
    }
    libraryContexts.Clear();
    // Before the sweep: no game object it destroys is still attached.
    router->Done();
    Ryn::Alloc::Delete(router);
    router = nullptr;
    LiveContexts().erase(this);
    libraryContexts.Free();
    registry.Sweep();
}

bool GSContext::IsLive(const GSContext* context) { return context && LiveContexts().count(context) != 0; }

GSContext* GSContext::NextLive(const GSContext* after) {
    const std::set<const GSContext*>& live = LiveContexts();
    const auto next = after ? live.upper_bound(after) : live.begin();
    // The set only reads its members: a context is entered by itself.
    return next == live.end() ? nullptr : const_cast<GSContext*>(*next);
}

GSContext::GSLibraryContext* GSContext::GetLibraryContext(GSLibrary* library) {
    if (!library) return nullptr;
    GSLibraryContext** head = libraryContexts.FindInt(library->Id1());
    for (GSLibraryContext* at = head ? *head : nullptr; at; at = at->nextSameId1) {
        if (at->library->Id2() == library->Id2()) return at;
    }
    const std::size_t count = library->ClassCount();
    auto** statics = static_cast<GSObject**>(Ryn::Alloc::TryNewBytes(sizeof(GSObject*) * (count ? count : 1)));
    if (!statics) return nullptr;
    for (std::size_t i = 0; i < count; ++i) statics[i] = nullptr;
    auto* made = Ryn::Alloc::New<GSLibraryContext>(library);
    made->count = int32_t(count);
    made->statics = statics;
    if (head) {
        // Contexts sharing id1 stay in ascending id2.
        GSLibraryContext** link = head;
        while (*link && (*link)->library->Id2() < library->Id2()) link = &(*link)->nextSameId1;
        made->nextSameId1 = *link;
        *link = made;
    } else if (!libraryContexts.InsertInt(library->Id1(), made)) {
        Ryn::Alloc::Delete(made);
        return nullptr;
    }
    made->nextMade = made_;
    made_ = made;
    return made;
}

GSObject* GSContext::GetStaticObject(GSClass* cls) {
    if (!cls || !(cls->flags & kClassStatic)) return nullptr;
    GSLibraryContext* libraryContext = GetLibraryContext(cls->library);
    if (!libraryContext || cls->index < 0 || cls->index >= libraryContext->count) return nullptr;
    GSObject*& slot = libraryContext->statics[cls->index];
    if (slot) return slot;
    auto* object = new GSObject();
    if (!object->SetScriptClass(cls, this)) {
        delete object;
        LogLine("Could not construct static class %s for context", cls->name);
        return nullptr;
    }
    slot = object;
    return object;
}

GSArgument GSArgument::Int(int32_t value) { return GSArgument{IntWord(value), false}; }
GSArgument GSArgument::Float(float value) { return GSArgument{FloatWord(value), false}; }
GSArgument GSArgument::Reference(GSReference reference) {
    return GSArgument{reinterpret_cast<GSWord>(reference), true};
}

int RunOnMainThread(const GSFunctionRecord& function, GSReference me, const GSArgument* arguments, std::size_t count,
                    GSWord* result) {
    GSThread* thread = function.cls && function.cls->machine ? function.cls->machine->MainThread() : nullptr;
    // No frame can be made for a call whose words do not fit the function.
    if (!thread || function.argumentWords != 1 + int32_t(count)) return ER_NoStackFrame;
    GSStack& stack = thread->stack;
    GSWord* const savedFrame = stack.frame;
    GSWord* const savedTop = stack.top;
    const int32_t savedState = thread->state;
    const int32_t savedResume = thread->resumePosition;

    int code = ER_StackOverflow;
    // The zero word, me and the arguments, before the frame's own need.
    if (stack.FreeWords() >= 2 + int32_t(count)) {
        stack.PushWord(0);
        // The call's frame is the outermost: its return ends the run.
        stack.frame = nullptr;
        AddRef(me);
        stack.PushWord(reinterpret_cast<GSWord>(me));
        for (std::size_t i = 0; i < count; ++i) {
            if (arguments[i].isReference) AddRef(WordReference(arguments[i].word));
            stack.PushWord(arguments[i].word);
        }
        thread->resumePosition = 0;
        if (stack.PushFrame(&function, 0)) {
            code = thread->Execute(0.0f);
            if (code == ER_Done && function.resultType != 0) {
                // The outermost return left the result where me was pushed.
                const GSWord value = *stack.top;
                if (result) {
                    *result = value;
                } else if (IsReferenceTypeCode(function.resultType)) {
                    Release(WordReference(value));
                }
            }
        } else {
            // Nothing ran: the counts taken for the call are given back.
            for (std::size_t i = 0; i < count; ++i) {
                if (arguments[i].isReference) Release(WordReference(arguments[i].word));
            }
            Release(me);
        }
    }
    stack.frame = savedFrame;
    stack.top = savedTop;
    thread->state = savedState;
    thread->resumePosition = savedResume;
    return code;
}

bool CallScriptFunction(GSContext* context, GSClass* cls, GSScriptInstance* instance, const char* signature,
                        GSWord* result, std::initializer_list<GSArgument> arguments) {
    if (!context || !context->GetRouter() || !cls || !instance || !instance->cls) return false;
    int32_t slot = -1;
    GSClass* declaring = cls->FindFunction(signature, nullptr, &slot, nullptr);
    if (!declaring || slot < 0) return false;
    // The instance seen as the declaring class: that level's table pointer
    // resolves the slot to the instance's own implementation.
    GSReference block = declaring->CastInstance(instance);
    if (!block) return false;
    const auto* table = reinterpret_cast<const GSVirtualEntry*>(block[1]);
    const MachineArray<GSVirtualEntry>& entries = instance->cls->virtualTable;
    const GSVirtualEntry* first = entries.Count() ? &entries[0] : nullptr;
    if (!first || table < first || table + slot >= first + entries.Count()) return false;
    const GSVirtualEntry& entry = table[slot];
    const GSFunctionRecord* function = entry.function ? entry.function->function : nullptr;
    if (!function || function->argumentWords != 1 + int32_t(arguments.size())) return false;
    GSReference me = instance->FirstBlock() + entry.blockOffset;
    // A thread function starts a thread of the game object, which runs at
    // its next update; there is no result.
    if (function->flags & kFunctionThread) {
        GSGameObject* gameObject = instance->owner ? instance->owner->AsGameObject() : nullptr;
        GSThread* thread = gameObject ? gameObject->CreateThread() : nullptr;
        if (!thread) return false;
        GSStack& stack = thread->stack;
        AddRef(me);
        stack.PushWord(reinterpret_cast<GSWord>(me));
        for (const GSArgument& argument : arguments) {
            if (argument.isReference) AddRef(WordReference(argument.word));
            stack.PushWord(argument.word);
        }
        stack.PushFrame(function, 0);
        return true;
    }
    return RunOnMainThread(*function, me, arguments.begin(), arguments.size(), result) == ER_Done;
}

}  // namespace GSRuntime
