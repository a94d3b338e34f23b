/*
 * Moves values between native handlers and the script stack. The fetchers turn a parameter word
 * into text, and report a bad one through RaiseNativeErrorF, whose false result they pass straight
 * on. The push functions put results back and settle who holds the count of a new object.
 */
#include "natives/NativeParams.h"

#include <cstdarg>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

using namespace GSRuntime;

// The host's log gets the text as an argument to "%s", so a percent sign in it is not read as a
// format.
bool RaiseNativeError(const char* text) {
    if (GSThread* thread = g_gsCurrentThread) return thread->RaiseException(text, false);
    // A host calling a handler outside a run still gets the report.
    LogLine("%s", text);
    return false;
}

bool RaiseNativeErrorF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Ryn::AnsiString text;
    text.Add(format, args);
    va_end(args);
    return RaiseNativeError(text.c_str());
}

GSObjectReference* NativeOwner(GSReference reference) {
    const GSScriptInstance* instance = GSScriptInstance::Of(reference);
    return instance ? instance->owner : nullptr;
}

// The caller's text is written only after both checks, so a refused parameter leaves it as it was.
bool FetchTextParam(GSStack* stack, Ryn::String& text) {
    const GSString* string = GSString::Of(WordReference(stack->GetParam(1)));
    if (!string) return RaiseNativeErrorF(NativeText::kNullString, 1);
    if (string->Text().Size() == 0) return RaiseNativeErrorF(NativeText::kEmptyString, 1);
    text = Ryn::String(string->Text().View());
    return true;
}

// The result is emptied first, so each early return leaves an empty string. With allowEmpty the
// "||" stops before the raise, and the script thread runs on.
bool FetchStringParam(GSStack* stack, int32_t i, Ryn::PString& text, bool allowEmpty) {
    text = Ryn::PString();
    const GSString* string = GSString::Of(WordReference(stack->GetParam(i)));
    if (!string) return allowEmpty || RaiseNativeErrorF(NativeText::kNullString, i);
    if (string->Text().Size() == 0) return allowEmpty || RaiseNativeErrorF(NativeText::kEmptyString, i);
    text = Ryn::PString(string->Text().View());
    return true;
}

bool PushBool(GSStack* stack, bool value) { return stack->PushInt(value ? 1 : 0); }

bool PushText(GSStack* stack, GSContext* context, const Ryn::PString& text) {
    // Checked before the string is made, so a full stack does not cost a new string that has
    // nowhere to go.
    if (stack->FreeWords() < 1) return false;
    GSString* string = GSString::Make(context, text.View());
    return stack->PushWord(reinterpret_cast<GSWord>(string ? string->GetScriptReference() : nullptr));
}

bool PushNewObject(GSStack* stack, GSObject* object) {
    if (!object) return stack->PushWord(0);
    const GSReference reference = object->GetScriptReference();
    if (stack->PushReference(reference, object->GetGSClass())) return true;
    // The stack did not take the count, so it is given up here; otherwise the new object would
    // never be freed.
    Release(reference);
    return false;
}
