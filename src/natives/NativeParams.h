// How native handlers read their parameters, report script errors and hand
// back new objects. A failed fetch has already stopped the calling thread
// with its text: the handler returns at once, with no result and no effect.
#pragma once
#include <cstdint>

#include "ryn/PString.h"
#include "ryn/String.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSStack.h"

namespace NativeText {
// The fetchers' failure formats, each given the 1-based parameter number.
inline constexpr const char kNullObject[] = "null object at parameter %d";
inline constexpr const char kIncorrectType[] = "incorrect parameter type at parameter %d";
inline constexpr const char kNullString[] = "null string at parameter %d";
inline constexpr const char kEmptyString[] = "empty string at parameter %d";
}  // namespace NativeText

// Stops the running script thread with the text (ER_Exception). Always
// false, for handlers to pass on.
bool RaiseNativeError(const char* text);
bool RaiseNativeErrorF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The native owner of a referenced instance, or null.
GSRuntime::GSObjectReference* NativeOwner(GSRuntime::GSReference reference);

// Parameter i of the current call as a T (a native class, GSString or
// GSArray). Null is taken, as null, only with allowNull.
template <class T>
bool FetchObjectParam(GSRuntime::GSStack* stack, int32_t i, T*& object, bool allowNull = false) {
    object = nullptr;
    const GSRuntime::GSReference reference = GSRuntime::WordReference(stack->GetParam(i));
    if (!reference) return allowNull || RaiseNativeErrorF(NativeText::kNullObject, i);
    object = dynamic_cast<T*>(NativeOwner(reference));
    return object || RaiseNativeErrorF(NativeText::kIncorrectType, i);
}

// Parameter 1's text; a null, non-string or empty one is refused.
bool FetchTextParam(GSRuntime::GSStack* stack, Ryn::String& text);
// Parameter i's text interned; with allowEmpty a null or empty one gives the
// empty string instead of an error.
bool FetchStringParam(GSRuntime::GSStack* stack, int32_t i, Ryn::PString& text, bool allowEmpty);

// Results beyond GSStack's own pushes. A bool is 0 or 1; an interned string
// becomes a new script string in the context.
bool PushBool(GSRuntime::GSStack* stack, bool value);
bool PushText(GSRuntime::GSStack* stack, GSRuntime::GSContext* context, const Ryn::PString& text);
// Hands a new object's one count to the stack as its own class; null pushes
// null. When nothing can be pushed the count is given up.
bool PushNewObject(GSRuntime::GSStack* stack, GSRuntime::GSObject* object);
