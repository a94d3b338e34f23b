/*
 * Gives scripts their natives for reading and changing a soup, with a small cache that turns a tag
 * name into its lower-cased, interned form. A native that takes a tag name gets it through
 * FetchName, works on the object's soup handle and pushes any result on the script stack. Natives
 * that change the soup test the lock first and stop the script when it is set. Those that store a
 * sub-soup also refuse a locked one and one that would close a ring. GetNamedSoup wraps the
 * sub-soup it finds in a locked object, so these natives can read it but not change it.
 */
#include "natives/GSOSoup.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "natives/ConstructorsBase.h"
#include "natives/GSOKUID.h"
#include "natives/NativeBindings.h"
#include "natives/NativeParams.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"

namespace {

// A locked soup refuses a change: the script stops with the text.
bool RefusedWhenLocked(bool locked, const char* text) {
    // Raising does not leave the native: control comes back here, so a caller must return at once
    // when the answer is true.
    if (locked) RaiseNativeError(text);
    return locked;
}

// The text setters and SetNamedSoup share (the KUID setter has its own).
constexpr const char* kSetLocked = "Soup.SetNamedTag> parent soup is locked";

// Whether the soup at root holds target at any depth. Soups share
// sub-soups, so each container is walked once; the walk keeps its own list
// rather than recursing, as a soup may nest deeper than the native stack
// allows, and holds every container it met until it ends, so that none is
// freed and its address taken by another meanwhile.
bool Holds(ACSChunk* root, const ACSChunk* target) {
    // This list is both the queue and the owner of the containers: the index runs along it while
    // new ones are added at the end, and the walk is over when it catches up. The root itself is
    // not compared with target; WouldCycle does that.
    std::vector<MPPtr<ACSChunk>> met{MPPtr<ACSChunk>(root)};
    std::unordered_set<const ACSChunk*> seen{root};
    for (std::size_t next = 0; next < met.size(); ++next) {
        // A plain pointer to the container, not a reference into the list, because push_back below
        // may move the list's elements.
        ACSChunk* container = met[next].Get();
        const int32_t count = container->CountTags();
        for (int32_t i = 0; i < count; ++i) {
            Ryn::PString name;
            MPPtr<ACSChunk> node;
            if (!container->GetTagAt(i, name, node) || !node || node->GetType() != kTagContainer) continue;
            if (node.Get() == target) return true;
            // The insert fails for a container already met, so one shared by two parents is queued
            // once and a ring among the soups cannot keep the loop going.
            if (seen.insert(node.Get()).second) met.push_back(std::move(node));
        }
    }
    return false;
}

}  // namespace

// The reference is to a slot or to the long-name member, and a later call may overwrite either.
// Each text has one possible slot, so two names that fall on the same one push each other out.
const Ryn::PString& SoupNameCache::LowerOf(std::string_view text) {
    if (text.size() > kLongestName) {
        long_ = Ryn::PString::LowerOf(text);
        return long_;
    }
    // The slot from the first and last eight bytes and the length: names of a
    // family differ at their ends, and no loop over the bytes.
    uint64_t head = 0, tail = 0;
    // From 8 to 16 bytes the two reads cover the whole text, overlapping in the middle: for 10
    // bytes, head takes bytes 0 to 7 and tail bytes 2 to 9. A shorter text goes into head alone,
    // padded with zeros, and its length tells it from a text that really ends in zero bytes.
    if (text.size() >= 8) {
        std::memcpy(&head, text.data(), 8);
        std::memcpy(&tail, text.data() + text.size() - 8, 8);
    } else if (!text.empty()) {
        std::memcpy(&head, text.data(), text.size());
    }
    const uint64_t hash = ((head * 0x9E3779B97F4A7C15u) ^ tail ^ text.size()) * 0xC2B2AE3D27D4EB4Fu;
    static_assert(kEntries == 128, "the slot is the hash's top seven bits");
    // The shift leaves 64 - 57 = 7 bits, an index from 0 to 127, so no range check is needed.
    // Another table size needs another shift.
    Entry& entry = entries_[hash >> 57];
    constexpr std::size_t kEnds = 16;
    // Only above 16 bytes is there a middle to compare: for 20 bytes, the 4 at offsets 8 to 11.
    // The size test has to come before memcmp, as the subtraction would wrap for a shorter text.
    // An unused slot has length SIZE_MAX and so matches nothing.
    if (entry.length == text.size() && entry.head == head && entry.tail == tail &&
        (text.size() <= kEnds || std::memcmp(entry.text.data() + 8, text.data() + 8, text.size() - kEnds) == 0))
        return entry.lower;
    entry.lower = Ryn::PString::LowerOf(text);
    entry.head = head;
    entry.tail = tail;
    entry.length = text.size();
    // The slot keeps its own copy, since the view points into the caller's string, which may be
    // gone by the next call.
    entry.text.assign(text);
    return entry.lower;
}

GSOSoup* GSOSoup::Create(GSRuntime::GSContext* context) {
    // The last argument sets the lock, a const member: it is fixed here for the object's life, and
    // Replace swaps the handle alone.
    return MakeNativeObject<GSOSoup>(ScriptClassRecord::Soup, context, SoupPtr(), false);
}

GSOSoup* GSOSoup::Create(GSRuntime::GSContext* context, const SoupPtr& soup) {
    return MakeNativeObject<GSOSoup>(ScriptClassRecord::Soup, context, soup, true);
}

// The name is normally lent by the cache, and that loan lasts until this thread's next fetch. A
// native must therefore finish with one SoupName before it fetches another.
bool GSOSoup::FetchName(GSRuntime::GSStack* stack, SoupName& name) {
    const GSRuntime::GSString* text = GSRuntime::GSString::Of(GSRuntime::WordReference(stack->GetParam(1)));
    // Null and empty are the common fetcher's to report.
    if (!text || text->Text().Size() == 0) return FetchStringParam(stack, 1, name.own_, false);
    // Every Soup native fetches its name: the script's text is interned only
    // lower-cased, and a name passed again is found without a lookup. Each
    // thread runs its own scripts and keeps its own names.
    thread_local SoupNameCache names;
    name.lent_ = &names.LowerOf(text->Text().View());
    return true;
}

// Take a soup A that already holds B, and a script storing A in B: this is B, sub is A, and the
// walk down from A meets B's root, so the answer is true.
bool GSOSoup::WouldCycle(const GSOSoup& sub) const {
    // Tested before the roots: an empty soup stored in itself has two null roots, and the test
    // below would let it through.
    if (&sub == this) return true;
    ACSChunk* root = soup_.GetRoot();
    ACSChunk* subRoot = sub.soup_.GetRoot();
    // An empty handle gets a fresh container, which nothing holds yet.
    if (!root || !subRoot) return false;
    // Two script objects can share one root, so equal roots count as the same soup. Holds looks
    // only below its starting container and would miss that case.
    return subRoot == root || Holds(subRoot, root);
}

void GSOSoup::CountTags(GSRuntime::GSStack* stack) { stack->PushInt(soup_.CountTags()); }

void GSOSoup::GetNamedTag(GSRuntime::GSStack* stack) {
    SoupName name;
    if (!FetchName(stack, name)) return;
    PushText(stack, context, soup_.GetNamedTag(name));
}

void GSOSoup::GetNamedSoup(GSRuntime::GSStack* stack) {
    SoupName name;
    if (!FetchName(stack, name)) return;
    PushNewObject(stack, Create(context, soup_.GetNamedSoup(name)));
}

void GSOSoup::GetIndexedTagName(GSRuntime::GSStack* stack) {
    PushText(stack, context, soup_.GetIndexedTagName(GSRuntime::WordInt(stack->GetParam(1))));
}

void GSOSoup::GetIndexForNamedTag(GSRuntime::GSStack* stack) {
    SoupName name;
    if (!FetchName(stack, name)) return;
    // The answer is a position, good only until the soup's tags change; -1 means that no tag has
    // the name.
    const int32_t count = soup_.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        if (soup_.GetIndexedTagName(i) == name) {
            stack->PushInt(i);
            return;
        }
    }
    stack->PushInt(-1);
}

void GSOSoup::GetNamedTagAsKUID(GSRuntime::GSStack* stack) {
    SoupName name;
    if (!FetchName(stack, name)) return;
    const KUID kuid = soup_.GetNamedTagAsKUID(name, NullKUID);
    // A missing tag and a stored null KUID both read as NullKUID, and nothing is pushed for
    // either.
    if (kuid != NullKUID) GSOKUID::Push(stack, kuid, context);
}

void GSOSoup::GetNamedTagAsInt(GSRuntime::GSStack* stack) {
    SoupName name;
    if (!FetchName(stack, name)) return;
    stack->PushInt(soup_.GetNamedTagAsInt(name, 0));
}

void GSOSoup::GetNamedTagAsIntOr(GSRuntime::GSStack* stack) {
    SoupName name;
    if (!FetchName(stack, name)) return;
    // Parameter 2 is the script's own fallback, where the form with one parameter falls back to 0.
    stack->PushInt(soup_.GetNamedTagAsInt(name, GSRuntime::WordInt(stack->GetParam(2))));
}

void GSOSoup::GetNamedTagAsFloat(GSRuntime::GSStack* stack) {
    SoupName name;
    if (!FetchName(stack, name)) return;
    stack->PushFloat(soup_.GetNamedTagAsFloat(name, 0.0f));
}

void GSOSoup::GetNamedTagAsFloatOr(GSRuntime::GSStack* stack) {
    SoupName name;
    if (!FetchName(stack, name)) return;
    stack->PushFloat(soup_.GetNamedTagAsFloat(name, GSRuntime::WordFloat(stack->GetParam(2))));
}

void GSOSoup::SetNamedTagString(GSRuntime::GSStack* stack) {
    // The lock is tested before the parameters are read, so a locked soup reports the lock even
    // when the name is bad as well.
    if (RefusedWhenLocked(locked_, kSetLocked)) return;
    SoupName name;
    Ryn::PString text;
    if (!FetchName(stack, name) || !FetchStringParam(stack, 2, text, true)) return;
    soup_.SetNamedTag(name, text.View());
}

void GSOSoup::SetNamedTagFloat(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, kSetLocked)) return;
    SoupName name;
    if (!FetchName(stack, name)) return;
    soup_.SetNamedTag(name, GSRuntime::WordFloat(stack->GetParam(2)));
}

void GSOSoup::SetNamedTagInt(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, kSetLocked)) return;
    SoupName name;
    if (!FetchName(stack, name)) return;
    soup_.SetNamedTag(name, GSRuntime::WordInt(stack->GetParam(2)));
}

void GSOSoup::SetNamedTagKUID(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, "Soup.SetNamedKUID> parent soup is locked")) return;
    SoupName name;
    GSOKUID* kuid = nullptr;
    if (!FetchName(stack, name) || !FetchObjectParam(stack, 2, kuid, true)) return;
    // The true passed above admits a null object. It is stored as NullKUID, for which
    // GetNamedTagAsKUID later pushes nothing.
    soup_.SetNamedTag(name, kuid ? kuid->Value() : NullKUID);
}

void GSOSoup::SetNamedSoup(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, kSetLocked)) return;
    SoupName name;
    GSOSoup* sub = nullptr;
    // Here null is not admitted, so sub can be used below without a test.
    if (!FetchName(stack, name) || !FetchObjectParam(stack, 2, sub)) return;
    if (sub->locked_) {
        RaiseNativeError("Soup.SetNamedTag> sub-soup parameter is locked");
        return;
    }
    // This and the lock test on sub come before the store, so a refused call leaves the soup as it
    // was.
    if (WouldCycle(*sub)) {
        RaiseNativeError("Soup.SetNamedTag> sub-soup parameter would make a cycle");
        return;
    }
    soup_.SetNamedSoup(name, sub->soup_);
}

void GSOSoup::RemoveNamedTag(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, "Soup.RemoveNamedTag> parent soup is locked")) return;
    SoupName name;
    if (!FetchName(stack, name)) return;
    soup_.RemoveNamedTag(name);
}

void GSOSoup::Copy(GSRuntime::GSStack* stack) {
    // Only the receiving soup's lock counts. The source is just read, so it may be a locked one.
    if (RefusedWhenLocked(locked_, "Soup.Copy> parent soup is locked")) return;
    GSOSoup* source = nullptr;
    if (!FetchObjectParam(stack, 1, source)) return;
    // Held across the clear: a soup copied from itself would otherwise copy
    // what the clear left of it, and lose its tags.
    const SoupPtr from = source->soup_;
    soup_.Clear();
    soup_.Copy(from);
}

void GSOSoup::Clear(GSRuntime::GSStack* /*stack*/) {
    if (RefusedWhenLocked(locked_, "Soup.Clear> parent soup is locked")) return;
    soup_.Clear();
}

void GSOSoup::IsLocked(GSRuntime::GSStack* stack) { PushBool(stack, locked_); }

void GSOSoup::AddUniqueNamedSoup(GSRuntime::GSStack* stack) {
    if (RefusedWhenLocked(locked_, "Soup.AddUniqueNamedSoup> parent soup is locked")) return;
    GSOSoup* sub = nullptr;
    if (!FetchObjectParam(stack, 1, sub)) return;
    if (sub->locked_) {
        RaiseNativeError("Soup.AddUniqueNamedSoup> sub-soup parameter is locked");
        return;
    }
    if (WouldCycle(*sub)) {
        RaiseNativeError("Soup.AddUniqueNamedSoup> sub-soup parameter would make a cycle");
        return;
    }
    // The name comes from this soup and is asked for right at the store, after every refusal.
    soup_.SetNamedSoup(soup_.GetUniqueTagName(), sub->soup_);
}

void GSOSoup::Log(GSRuntime::GSStack* /*stack*/) { soup_.Log(); }

void RegisterSoupNatives(GSRuntime::GSMachine& machine) {
    // Overloads share a name and differ in the parameter list of their rows. The types in a row
    // must agree with how its method reads the stack: SetNamedTagFloat and SetNamedTagInt take the
    // same parameter 2, one as a float and the other as an int.
    static const MemberNativeRow<GSOSoup> kNatives[] = {
        {"int", "CountTags()", &GSOSoup::CountTags},
        {"string", "GetNamedTag(string)", &GSOSoup::GetNamedTag},
        {"Soup", "GetNamedSoup(string)", &GSOSoup::GetNamedSoup},
        {"string", "GetIndexedTagName(int)", &GSOSoup::GetIndexedTagName},
        {"int", "GetIndexForNamedTag(string)", &GSOSoup::GetIndexForNamedTag},
        {"KUID", "GetNamedTagAsKUID(string)", &GSOSoup::GetNamedTagAsKUID},
        {"int", "GetNamedTagAsInt(string)", &GSOSoup::GetNamedTagAsInt},
        {"int", "GetNamedTagAsInt(string,int)", &GSOSoup::GetNamedTagAsIntOr},
        {"float", "GetNamedTagAsFloat(string)", &GSOSoup::GetNamedTagAsFloat},
        {"float", "GetNamedTagAsFloat(string,float)", &GSOSoup::GetNamedTagAsFloatOr},
        {"void", "SetNamedTag(string,string)", &GSOSoup::SetNamedTagString},
        {"void", "SetNamedTag(string,float)", &GSOSoup::SetNamedTagFloat},
        {"void", "SetNamedTag(string,int)", &GSOSoup::SetNamedTagInt},
        {"void", "SetNamedTag(string,KUID)", &GSOSoup::SetNamedTagKUID},
        {"void", "SetNamedSoup(string,Soup)", &GSOSoup::SetNamedSoup},
        {"void", "RemoveNamedTag(string)", &GSOSoup::RemoveNamedTag},
        {"void", "Copy(Soup)", &GSOSoup::Copy},
        {"void", "Clear()", &GSOSoup::Clear},
        {"bool", "IsLocked()", &GSOSoup::IsLocked},
        {"void", "AddUniqueNamedSoup(Soup)", &GSOSoup::AddUniqueNamedSoup},
        {"void", "Log()", &GSOSoup::Log},
    };
    AddMemberNatives(machine, "Soup", kNatives);
}

// Hands the new unlocked soup out by its base type; null when Create gives null.
GSRuntime::GSObject* MakeEmptySoupObject(GSRuntime::GSContext* context) { return GSOSoup::Create(context); }
