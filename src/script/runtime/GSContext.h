// One world of running scripts, as far as the object model needs it: the
// registry of everything made in it and the shared flag. The contexts'
// calls, router and static objects extend this class; the registry stays its
// first member, its back pointer this context.
#pragma once
#include <cstdint>

#include "script/runtime/GSTrackedObject.h"

namespace GSRuntime {

class GSContext {
public:
    GSContext() = default;
    // Whatever its scripts made and still holds is destroyed, cycles included.
    virtual ~GSContext() { registry.Sweep(); }
    GSContext(const GSContext&) = delete;
    GSContext& operator=(const GSContext&) = delete;

    GSTrackedObjectRegistry registry{this};
    // Clear: references to its instances cannot be stored into instances of
    // another context. The host decides when it makes the context.
    uint8_t shared = 0;
};

}  // namespace GSRuntime
