/*
 * Implements a script's list of KUIDs on top of a native KUIDList. The constructor used settles
 * for life whether the list is locked: one made empty can be changed, one made from host entries
 * cannot. The natives that change the list test the lock before they fetch a parameter. Those that
 * read it work on both kinds, and GetIndexedKUID hands entries out through GSOKUID, so equal
 * entries come back as the same object.
 */
#include "natives/GSOKUIDList.h"

#include "natives/GSOKUID.h"
#include "natives/ConstructorsBase.h"
#include "natives/NativeBindings.h"
#include "natives/NativeParams.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSStack.h"

namespace {

// Appends the entries in their order.
void CopyEntries(KUIDList& into, const KUIDList& from) {
    // The cast is there to call Begin; the loop only reads from. The two lists must differ, or the
    // loop would append to the list it is walking.
    for (auto it = const_cast<KUIDList&>(from).Begin(); !it.IsEnd(); it.Next()) into.PushBack(*it.Get());
}

// A locked list refuses a change: the script stops with the text.
bool RefusedWhenLocked(bool locked, const char* text) {
    if (locked) RaiseNativeError(text);
    return locked;
}

// AddKUID and RemoveKUID share Copy's text.
constexpr const char* kCopyLocked = "KUIDList.Copy> list is locked";

}  // namespace

// Fills the list directly, past the lock, which only the natives test. Duplicates among the host's
// entries are kept, unlike in AddKUID.
GSOKUIDList::GSOKUIDList(const KUIDList& entries) : locked_(true) { CopyEntries(entries_, entries); }

GSOKUIDList* GSOKUIDList::Create(GSRuntime::GSContext* context) {
    return MakeNativeObject<GSOKUIDList>(ScriptClassRecord::KUIDList, context);
}

GSOKUIDList* GSOKUIDList::Create(GSRuntime::GSContext* context, const KUIDList& entries) {
    return MakeNativeObject<GSOKUIDList>(ScriptClassRecord::KUIDList, context, entries);
}

void GSOKUIDList::CountKUIDs(GSRuntime::GSStack* stack) { stack->PushInt(entries_.Count()); }

void GSOKUIDList::AddKUID(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, kCopyLocked)) return;
    GSOKUID* kuid = nullptr;
    if (!FetchObjectParam(stack, 1, kuid)) return;
    // A KUID that Find already locates keeps its place and is not added twice.
    if (entries_.Find(kuid->Value()).IsEnd()) entries_.PushBack(kuid->Value());
}

void GSOKUIDList::RemoveKUID(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, kCopyLocked)) return;
    GSOKUID* kuid = nullptr;
    if (!FetchObjectParam(stack, 1, kuid)) return;
    entries_.Erase(entries_.Find(kuid->Value()));
}

void GSOKUIDList::HasKUID(GSRuntime::GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (!FetchObjectParam(stack, 1, kuid)) return;
    PushBool(stack, !entries_.Find(kuid->Value()).IsEnd());
}

void GSOKUIDList::GetIndexedKUID(GSRuntime::GSStack* stack) {
    // With three entries, indexes 0 to 2 pass; -1 becomes 4294967295 and is refused. An empty list
    // refuses every index.
    const int32_t index = GSRuntime::WordInt(stack->GetParam(1));
    // Unsigned, so that a negative index is out of range too.
    if (uint32_t(index) >= uint32_t(entries_.Count())) {
        RaiseNativeError("KUIDList.GetIndexedKUID> index out of range");
        return;
    }
    GSOKUID::Push(stack, *entries_.At(index), context);
}

// Only the target's lock counts, so a script can copy a locked list into its own and change the
// entries there.
void GSOKUIDList::Copy(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, kCopyLocked)) return;
    GSOKUIDList* source = nullptr;
    if (!FetchObjectParam(stack, 1, source)) return;
    // A copy of itself would read the blocks it had just freed.
    if (source == this) return;
    // CopyEntries appends, so the old entries have to go first.
    entries_.FreeBlocks();
    CopyEntries(entries_, source->entries_);
}

void GSOKUIDList::Clear(GSRuntime::GSStack* /*stack*/) {
    if (RefusedWhenLocked(locked_, "KUIDList.Clear> list is locked")) return;
    entries_.FreeBlocks();
}

void GSOKUIDList::IsLocked(GSRuntime::GSStack* stack) { PushBool(stack, locked_); }

void RegisterKUIDListNatives(GSRuntime::GSMachine& machine) {
    static const MemberNativeRow<GSOKUIDList> kNatives[] = {
        {"int", "CountKUIDs()", &GSOKUIDList::CountKUIDs},
        {"void", "AddKUID(KUID)", &GSOKUIDList::AddKUID},
        {"void", "RemoveKUID(KUID)", &GSOKUIDList::RemoveKUID},
        {"bool", "HasKUID(KUID)", &GSOKUIDList::HasKUID},
        {"KUID", "GetIndexedKUID(int)", &GSOKUIDList::GetIndexedKUID},
        {"void", "Copy(KUIDList)", &GSOKUIDList::Copy},
        {"void", "Clear()", &GSOKUIDList::Clear},
        {"bool", "IsLocked()", &GSOKUIDList::IsLocked},
    };
    AddMemberNatives(machine, "KUIDList", kNatives);
}

GSRuntime::GSObject* MakeEmptyKUIDListObject(GSRuntime::GSContext* context) { return GSOKUIDList::Create(context); }
