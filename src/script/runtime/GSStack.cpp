/*
 * Keeps a thread's call frames as a chain of records inside one block of words, walked outward
 * from frame through FramePrevious. The walks serve logging, tracing and the context lookup, while
 * Clear unwinds the same chain and releases what the frames hold. The reference pushes check for
 * room before they make a string or take a count, so a false return leaves nothing to undo.
 */
#include "script/runtime/GSStack.h"

#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSString.h"

namespace GSRuntime {

int32_t LineAt(const GSFunctionRecord& function, int32_t codeOffset) {
    if (function.lineCount <= 0) return -1;
    int32_t line = function.LineNumber(0);
    for (int32_t i = 0; i < function.lineCount && function.LineOffset(i) <= codeOffset; ++i) {
        line = function.LineNumber(i);
    }
    return line;
}

GSStack::GSStack() {
    base = static_cast<GSWord*>(Ryn::Alloc::NewBytes(sizeof(GSWord) * std::size_t(kCapacity)));
    // One word below base means empty: UsedWords gives 0, and PushWord increments before it
    // stores.
    top = base - 1;
}

GSStack::~GSStack() {
    Clear();
    Ryn::Alloc::DeleteBytes(base);
}

void GSStack::LogOverflow() const {
    LogLine("GSStack overflow...");
    for (const GSWord* record = frame; record; record = FramePrevious(record)) {
        LogLine("function %s", FrameFunction(record)->name);
    }
}

void GSStack::LogReturnBalance(int32_t diff) { LogLine("GSStack::ReturnValue> diff=%d", diff); }

void GSStack::Clear() {
    while (frame) {
        GSWord* record = frame;
        // Unlinked before its references are released, so nothing run by a release finds this
        // frame in the chain.
        frame = FramePrevious(record);
        EndReferences(record);
    }
    top = base - 1;
    position = 0;
}

void GSStack::DumpTrace() const {
    int32_t line = -1;
    for (const GSWord* record = frame; record; record = FramePrevious(record)) {
        const GSFunctionRecord* function = FrameFunction(record);
        LogLine("function %s, line %d", function->name, line);
        // The next frame out is at the call that made this one.
        const GSWord* outer = FramePrevious(record);
        if (outer) line = LineAt(*FrameFunction(outer), int32_t(record[kFrameReturn]));
    }
}

GSContext* GSStack::FindContext() const {
    for (const GSWord* record = frame; record; record = FramePrevious(record)) {
        const GSScriptInstance* me = GSScriptInstance::Of(WordReference(FrameBase(record)[0]));
        GSObjectReference* owner = me ? me->owner : nullptr;
        if (!owner || (owner->kind != GSObjectReference::kObject && owner->kind != GSObjectReference::kGameObject)) {
            continue;
        }
        // The kind test above makes this cast valid. An owner without a context sends the search
        // to the next frame out.
        if (GSContext* context = static_cast<GSObject*>(owner)->context) return context;
    }
    return nullptr;
}

bool GSStack::PushString(GSContext* context, const char* text) {
    if (FreeWords() < 1) return false;
    GSString* string = GSString::Make(context, text);
    return PushWord(reinterpret_cast<GSWord>(string ? string->GetScriptReference() : nullptr));
}

bool GSStack::PushCast(GSReference reference, GSClass* cls, bool addReference) {
    if (FreeWords() < 1) return false;
    GSReference seen = cls ? cls->CastInstance(GSScriptInstance::Of(reference)) : nullptr;
    // The count goes to the cast's result, since that is the reference the stack will hold.
    if (addReference) AddRef(seen);
    return PushWord(reinterpret_cast<GSWord>(seen));
}

bool GSStack::PushObject(GSObject* object, GSClass* cls) {
    return PushCast(object ? object->GetScriptReference() : nullptr, cls, true);
}

bool GSStack::PushObjectNoRef(GSObject* object, GSClass* cls) {
    return PushCast(object ? object->GetScriptReference() : nullptr, cls, false);
}

bool GSStack::PushReference(GSReference reference, GSClass* cls) { return PushCast(reference, cls, false); }

}  // namespace GSRuntime
