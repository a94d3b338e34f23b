/*
 * Keeps at most one script object per KUID value and context, so scripts that hold the same value
 * hold the same object. Get looks in a table of plain pointers and, on a miss, makes the object
 * and enters it. The destructor takes the entry out again, so the table neither owns nor counts
 * its objects. The natives turn the object's fixed value into text, or go back through Push for
 * another KUID.
 */
#include "natives/GSOKUID.h"

#include <map>
#include <tuple>

#include "assetdb/QelAssetHandle.h"
#include "natives/NativeBindings.h"
#include "natives/NativeParams.h"
#include "os/Assert.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSStack.h"

namespace {

using Key = std::tuple<int32_t, int32_t, int32_t, const GSRuntime::GSContext*>;

// A different version alone makes another key, and so another object; contexts are told apart by
// address.
Key KeyOf(const KUID& value, const GSRuntime::GSContext* context) {
    return {value.userId, value.contentId, value.version, context};
}

// Scripts run on the main thread only, and so does this table.
std::map<Key, GSOKUID*>& Table() {
    static std::map<Key, GSOKUID*> table;
    return table;
}

// The user ids a base KUID may carry; others have no base.
constexpr int32_t kLowestUserId = -(1 << 25);
constexpr int32_t kHighestUserId = (1 << 25) - 1;

}  // namespace

KUID BaseKUID(const KUID& kuid) {
    // User id 33554431 still has a base, 33554432 gives NullKUID. Within the range, user 5 gets
    // version 0 and user -5 gets 127, whatever version came in.
    if (kuid.userId < kLowestUserId || kuid.userId > kHighestUserId) return NullKUID;
    return KUID(kuid.userId, kuid.contentId, kuid.userId < 0 ? 127 : 0);
}

GSOKUID* GSOKUID::Get(const KUID& value, GSRuntime::GSContext* context) {
    const auto found = Table().find(KeyOf(value, context));
    if (found != Table().end()) {
        // An object leaves the table before its instance is gone.
        KORVEX_ASSERT(found->second->reference != nullptr);
        // This count belongs to the caller, as the first count of a new object does.
        GSRuntime::AddRef(found->second->reference);
        return found->second;
    }
    GSOKUID* object = MakeNativeObject<GSOKUID>(ScriptClassRecord::KUID, context, value, context);
    if (object) Table().emplace(KeyOf(value, context), object);
    return object;
}

void GSOKUID::Push(GSRuntime::GSStack* stack, const KUID& value, GSRuntime::GSContext* context) {
    PushNewObject(stack, Get(value, context));
}

GSOKUID::~GSOKUID() {
    // The instance's end clears context before this runs: the key keeps its own.
    const auto found = Table().find(KeyOf(value_, home_));
    if (found != Table().end() && found->second == this) Table().erase(found);
}

void GSOKUID::GetName(GSRuntime::GSStack* stack) {
    stack->PushString(context, GetAssetName(value_).c_str());
}

void GSOKUID::GetHTMLString(GSRuntime::GSStack* stack) { PushText(stack, context, value_.ToTagString()); }

void GSOKUID::GetLogString(GSRuntime::GSStack* stack) { PushText(stack, context, value_.ToTagString()); }

void GSOKUID::GetBaseString(GSRuntime::GSStack* stack) {
    PushText(stack, context, value_.ToLegacyTagString());
}

// A KUID that is its own base, such as user 5 with version 0, finds its own table entry, so the
// script gets this same object back.
void GSOKUID::GetBaseKUID(GSRuntime::GSStack* stack) { Push(stack, BaseKUID(value_), context); }

void RegisterKUIDNatives(GSRuntime::GSMachine& machine) {
    static const MemberNativeRow<GSOKUID> kNatives[] = {
        {"string", "GetName()", &GSOKUID::GetName},
        {"string", "GetHTMLString()", &GSOKUID::GetHTMLString},
        {"string", "GetLogString()", &GSOKUID::GetLogString},
        {"string", "GetBaseString()", &GSOKUID::GetBaseString},
        {"KUID", "GetBaseKUID()", &GSOKUID::GetBaseKUID},
    };
    AddMemberNatives(machine, "KUID", kNatives);
}
