// The static "ConstructorsBase" natives make the script's native objects.
// What they make is defined beside each class.
#pragma once

namespace GSRuntime {
class GSContext;
class GSObject;
}  // namespace GSRuntime

// A new empty, unlocked object bound to its class in context, holding one
// count; null when it cannot be made (its class record is null included).
GSRuntime::GSObject* MakeEmptySoupObject(GSRuntime::GSContext* context);
GSRuntime::GSObject* MakeEmptyKUIDListObject(GSRuntime::GSContext* context);
