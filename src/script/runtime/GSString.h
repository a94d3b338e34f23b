// The script string: a counted byte string that is its own instance's owner.
// Only what the runtime's natives need so far: made from text in a context,
// read, and ended by its last release or its context's sweep.
#pragma once
#include "ryn/PackedHeap.h"
#include "ryn/String.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {

class GSString final : public GSObjectReference, public Ryn::InHeap<Ryn::PackedHeap::GSContext> {
public:
    // Count 1, registered in the context's registry (none without one).
    // Null when there is no memory.
    static GSString* Make(GSContext* context, const char* text);
    ~GSString() override = default;  // the header gives its slot back

    GSReference GetScriptReference() override { return &member_; }
    const Ryn::String& Text() const { return text_; }

    // The string a reference points at, or null (null or not a string).
    static GSString* Of(GSReference reference);

private:
    explicit GSString(const char* text) : GSObjectReference(kString), text_(text) {}

    Ryn::String text_;
    GSScriptInstance header_{this, nullptr};
    GSWord member_ = 0;  // references point here; word 0 of the only block
};

}  // namespace GSRuntime
