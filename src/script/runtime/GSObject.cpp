/*
 * Creates, counts, casts and ends script instances, each one heap record made of a header and its
 * member blocks. CreateInstance allocates and registers the record, writes its layout words, then
 * runs the initialisers from the root level down to the class itself. A count that reaches zero
 * goes through EndLast to End, where one process-wide flag and pending list turn nested endings
 * into a loop. An instance with an owner ends by deleting that owner, whose destructor then frees
 * the instance. A context sweep bypasses the counts and needs Pin, DropReferences and Destroy in
 * that order.
 */
#include "script/runtime/GSObject.h"

#include <cstring>
#include <new>
#include <vector>

#include "os/Assert.h"
#include "ryn/PackedHeap.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"

namespace GSRuntime {
namespace {

// Initialisers run like any synchronous call; the count CreateInstance adds
// for the call is the one the run's frame takes.
int RunInitialiser(const GSFunctionRecord& initialiser, GSReference me) {
    const int code = RunOnMainThread(initialiser, me);
    Release(me);
    return code;
}

InitialiserRunner g_initialiserRunner = &RunInitialiser;

// Releases and clears the object members of every level.
void DropMembers(GSScriptInstance* header) {
    GSClass* cls = header->cls;
    GSReference first = header->FirstBlock();
    const auto dropLevel = [first](const GSClass* level, int32_t offset) {
        for (int32_t i = 0; i < level->objectMemberCount; ++i) {
            GSWord& word = first[offset + ImageWord(level->objectMembers, std::size_t(i))];
            const GSWord held = word;
            // The word is cleared before the release, because ending the held object can run a
            // native destructor that must not find a reference already given up.
            word = 0;
            Release(reinterpret_cast<GSReference>(held));
        }
    };
    for (int32_t b = cls->baseCount - 1; b >= 0; --b) {
        if (const GSClass* base = cls->Base(b)) dropLevel(base, cls->BaseOffset(b));
    }
    dropLevel(cls, 0);
}

// Frees only the record: members still held must have been released by DropMembers, and the header
// is gone afterwards.
void FreeInstance(GSScriptInstance* header) {
    header->~GSScriptInstance();  // gives the slot back
    Ryn::PackedHeap::GSContext().Free(header);
}

// Step 3 of a release: an ownerless class instance goes with its members.
void DestroyInstance(GSScriptInstance* header) {
    DropMembers(header);
    FreeInstance(header);
}

// Instances whose count reached zero while another was being ended wait
// here, so that a long chain of references ends in a loop rather than one
// native frame per link. The runtime runs on one thread.
bool g_ending = false;
std::vector<GSScriptInstance*> g_pendingEnds;

// The count is already zero here. An owner that defers its deletion keeps the instance in that
// state until it is deleted later, which is why the GSObject destructor accepts a count of 0.
void EndNow(GSScriptInstance* header) {
    if (GSObjectReference* owner = header->owner) {
        if (owner->DeferDeletion()) return;
        delete owner;  // its destructor ends the instance
        return;
    }
    if (header->cls) DestroyInstance(header);
}

void End(GSScriptInstance* header) {
    if (g_ending) {
        g_pendingEnds.push_back(header);
        return;
    }
    g_ending = true;
    EndNow(header);
    // If A holds B and B holds C, ending A pushes B; the loop pops B, whose ending pushes C, so
    // the native stack stays flat. The list is tested again each round because EndNow can add to
    // it.
    while (!g_pendingEnds.empty()) {
        GSScriptInstance* next = g_pendingEnds.back();
        g_pendingEnds.pop_back();
        EndNow(next);
    }
    g_ending = false;
}

}  // namespace

void SetInitialiserRunner(InitialiserRunner runner) { g_initialiserRunner = runner ? runner : &RunInitialiser; }

void GSScriptInstance::EndLast() { End(this); }

GSContext* GSScriptInstance::Context() const {
    const GSTrackedObjectRegistry* registry = Registry();
    return registry ? registry->context : nullptr;
}

// Keeps the releases of the next pass from ending anything: a count of 1 held by one member
// becomes 3 and drops to 2, never passing through zero.
void GSScriptInstance::Pin() { count += 2; }

void GSScriptInstance::DropReferences() {
    if (owner) {
        owner->DropOwnedReferences();
        if (owner->kind == GSObjectReference::kGameObject && !owner->madeByScript) {
            // Balances the release inside DetachInstance, so letting go of a host-owned game
            // object leaves the count as it was.
            ++count;
            static_cast<GSObject*>(owner)->DetachInstance();
        }
    }
    if (cls) DropMembers(this);
}

void GSScriptInstance::Destroy() {
    slot = nullptr;
    GSObjectReference* held = owner;
    if (held && (held->kind == GSObjectReference::kArray || held->kind == GSObjectReference::kString)) {
        delete held;  // it holds this header
        return;
    }
    if (held) {
        // Without this extra count, an instance at 1 would reach zero in DetachInstance and be
        // freed there, then again by FreeInstance below. Detaching first also means the owner's
        // destructor finds no reference and leaves the header alone.
        ++count;
        static_cast<GSObject*>(held)->DetachInstance();
        delete held;
    }
    FreeInstance(this);
}

GSObject::~GSObject() {
    if (GSScriptInstance* header = GSScriptInstance::Of(reference)) {
        // At most the owner's own count is left, so the instance goes with it. With more, scripts
        // still hold it and it lives on without an owner.
        if (header->count <= 1 && header->cls) {
            if (header->count > 0) --header->count;
            reference = nullptr;
            DestroyInstance(header);
        } else {
            header->owner = nullptr;
            header->Release();
        }
    }
    reference = nullptr;
    context = nullptr;
}

void GSObject::DetachInstance() {
    GSScriptInstance* header = GSScriptInstance::Of(reference);
    reference = nullptr;
    context = nullptr;
    if (!header) return;
    header->owner = nullptr;
    header->Release();
}

// A null class returns false even though the detach succeeded. An object that already has an
// instance is refused with its reference and context unchanged.
bool GSObject::SetScriptClass(GSClass* cls, GSContext* newContext) {
    if (!cls) {
        DetachInstance();
        return false;
    }
    if (reference) return false;
    context = newContext;
    if (cls->CreateInstance(this, newContext)) return true;
    context = nullptr;
    return false;
}

GSClass* GSObject::GetGSClass() const {
    const GSScriptInstance* header = GSScriptInstance::Of(reference);
    return header ? header->cls : nullptr;
}

void SetMemberReference(GSReference value, GSReference block, int32_t index, bool addReference) {
    GSScriptInstance* held = GSScriptInstance::Of(value);
    const GSScriptInstance* holder = GSScriptInstance::Of(block);
    if (held && holder) {
        const GSContext* from = held->Context();
        const GSContext* into = holder->Context();
        if (from && into && from != into && !from->shared) {
            if (!addReference) held->Release();
            value = nullptr;
        }
    }
    // Counting the new value before releasing the old one keeps an object alive when it is stored
    // over itself: a count of 1 goes to 2 and back, not to zero.
    if (addReference) AddRef(value);
    const GSWord previous = block[index];
    block[index] = reinterpret_cast<GSWord>(value);
    Release(reinterpret_cast<GSReference>(previous));
}

GSClass* GSClass::Base(int32_t i) const {
    return library->ClassReference(std::size_t(BaseReference(i))).cls;
}

// Compares names, so same-named classes from different libraries both match, whereas CastInstance
// compares class pointers.
bool GSClass::IsA(const char* className) const {
    if (!className) return false;
    if (name && std::strcmp(name, className) == 0) return true;
    for (int32_t b = 0; b < baseCount; ++b) {
        const GSClass* base = Base(b);
        if (base && base->name && std::strcmp(base->name, className) == 0) return true;
    }
    return false;
}

GSReference GSClass::CastInstance(GSScriptInstance* header) {
    if (!header || !header->cls) return nullptr;
    // An ownerless instance has no native game object behind it, so casts to GameObject or a class
    // derived from it give null.
    if (!header->owner && IsA("GameObject")) return nullptr;
    GSClass* cls = header->cls;
    if (cls == this) return header->FirstBlock();
    for (int32_t b = cls->baseCount - 1; b >= 0; --b) {
        if (cls->Base(b) == this) return header->FirstBlock() + cls->BaseOffset(b);
    }
    return nullptr;
}

// The class's own function hides a base's with the same signature, and lower base indices win over
// higher ones. The out parameters are written only on a match.
GSClass* GSClass::FindFunction(const char* signature, int32_t* blockOffset, int32_t* slot, int32_t* functionIndex) {
    const auto found = [&](GSClass* cls, int32_t offset, int index) {
        if (blockOffset) *blockOffset = offset;
        if (slot) *slot = cls->functions[std::size_t(index)].slot;
        if (functionIndex) *functionIndex = index;
        return cls;
    };
    if (const int own = FindFunctionIndex(signature); own >= 0) return found(this, 0, own);
    for (int32_t b = 0; b < baseCount; ++b) {
        GSClass* base = Base(b);
        if (!base) continue;
        if (const int index = base->FindFunctionIndex(signature); index >= 0) return found(base, BaseOffset(b), index);
    }
    return nullptr;
}

bool GSClass::CreateInstance(GSObject* owner, GSContext* context) {
    if (!owner) return false;
    if (const GSScriptInstance* existing = GSScriptInstance::Of(owner->reference); existing && existing->cls) {
        return false;
    }
    const std::size_t words = std::size_t(instanceSizeWord) + 3;
    const std::size_t bytes = sizeof(GSScriptInstance) + words * sizeof(GSWord);
    void* memory = Ryn::PackedHeap::GSContext().Alloc(bytes);
    if (!memory) return false;
    // Zeroed members let a failed initialiser be undone: DropMembers meets null in every word not
    // yet set, and releasing null does nothing.
    std::memset(memory, 0, bytes);
    auto* header = ::new (memory) GSScriptInstance(owner, this);
    // The owner has not been touched yet, so a failed registration only has to free the record.
    if (!GSTrackedObjectRegistry::Register(context ? &context->registry : nullptr, header)) {
        FreeInstance(header);
        return false;
    }
    GSReference first = header->FirstBlock();
    owner->reference = first;
    owner->context = context;

    // Each entry is a triple of kind, word index and value. This must precede the initialisers,
    // since AddRef finds the header through word 0 of a block: for a block at offset 4 that word
    // must be -4, giving first + 4 - 4 - 5.
    for (int32_t i = 0; i < layoutCount; ++i) {
        const int32_t kind = ImageWord(layout, 3 * std::size_t(i));
        const int32_t word = ImageWord(layout, 3 * std::size_t(i) + 1);
        const int32_t value = ImageWord(layout, 3 * std::size_t(i) + 2);
        // A virtual-table pointer may be the end of an empty table.
        first[word] = kind == 0 ? GSWord(value)
                                : reinterpret_cast<GSWord>(virtualTable.Count() ? &virtualTable[0] + value : nullptr);
    }

    // Root first: a base's fields are set before a derived initialiser reads them.
    const auto runInitialiser = [first](GSClass* level, int32_t offset) {
        if (!level || level->functions.Count() == 0) return 0;
        // The initialiser is the last function of a level; a level without functions or without
        // code there counts as success.
        const GSFunctionRecord& initialiser = level->functions[level->functions.Count() - 1];
        if (initialiser.codeLength <= 0) return 0;
        GSReference me = first + offset;
        AddRef(me);  // the call's own
        return g_initialiserRunner(initialiser, me);
    };
    int result = 0;
    // The first nonzero result stops the chain, so later levels never run on a half-built base.
    for (int32_t b = baseCount - 1; b >= 0 && result == 0; --b) result = runInitialiser(Base(b), BaseOffset(b));
    if (result == 0) result = runInitialiser(this, 0);
    if (result != 0) {
        // Ended by the ordinary release: the members it set go with it, and
        // if an initialiser handed the instance out, it lives on ownerless
        // rather than dangling.
        owner->reference = nullptr;
        owner->context = nullptr;
        // With the owner cleared, the release below cannot delete it; the owner still belongs to
        // the caller.
        header->owner = nullptr;
        header->Release();
        return false;
    }
    return true;
}

}  // namespace GSRuntime
