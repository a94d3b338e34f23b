#include "script/runtime/GSString.h"

#include "ryn/Assert.h"
#include "script/runtime/GSContext.h"

namespace GSRuntime {

GSString* GSString::Make(GSContext* context, const char* text) {
    auto* string = new GSString(text);
    if (!string) return nullptr;
    KORVEX_ASSERT(string->header_.FirstBlock() == &string->member_);
    if (!GSTrackedObjectRegistry::Register(context ? &context->registry : nullptr, &string->header_)) {
        delete string;
        return nullptr;
    }
    return string;
}

GSString* GSString::Of(GSReference reference) {
    const GSScriptInstance* header = GSScriptInstance::Of(reference);
    if (!header || !header->owner || header->owner->kind != kString) return nullptr;
    return static_cast<GSString*>(header->owner);
}

}  // namespace GSRuntime
