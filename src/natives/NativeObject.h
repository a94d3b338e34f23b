// What the plain native classes share: they live in the "#GSContext" heap
// and return there when their script instance ends, and each new one is
// bound from birth to its class record in the context that makes it.
#pragma once
#include <utility>

#include "natives/NativeClasses.h"
#include "ryn/PackedHeap.h"
#include "script/runtime/GSObject.h"

class GSONativeObject : public GSRuntime::GSObject, public Ryn::InHeap<Ryn::PackedHeap::GSContext> {
protected:
    GSONativeObject() = default;
};

// A new T bound to the record's class in context, its instance holding one
// count; null when the record is null, the heap is full or the instance
// cannot be made.
template <class T, class... Args>
T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args) {
    GSRuntime::GSClass* cls = GetScriptClassRecord(record);
    if (!cls) return nullptr;
    T* object = new T(std::forward<Args>(args)...);
    if (!object) return nullptr;
    if (!object->SetScriptClass(cls, context)) {
        delete object;
        return nullptr;
    }
    return object;
}
