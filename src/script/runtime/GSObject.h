// The object model: script instances (a counted header followed by one member
// block per class level), the native objects that own them, references, and
// the class queries the interpreter and the natives use.
//
// A reference is a pointer to a member block, never to the header. Word 0 of
// every block is minus its offset from the first block, so the header is
// found from any block as block + word 0 - kHeaderWords.
#pragma once
#include <cstddef>
#include <cstdint>

#include "os/Assert.h"
#include "script/runtime/GSTrackedObject.h"

namespace GSRuntime {

class GSClass;
class GSContext;
class GSGameObject;

// A stack slot or member word: ints, bools and floats keep their 32-bit
// meaning inside it; a reference is a block pointer.
using GSWord = intptr_t;
using GSReference = GSWord*;

class GSScriptInstance;

// The native side of an instance.
class GSObjectReference {
public:
    enum Kind : int32_t { kArray = 1, kString = 2, kObject = 3, kGameObject = 4 };

    explicit GSObjectReference(Kind kind) : kind(kind) {}
    virtual ~GSObjectReference() = default;
    GSObjectReference(const GSObjectReference&) = delete;
    GSObjectReference& operator=(const GSObjectReference&) = delete;

    // The first block of its instance, or null.
    virtual GSReference GetScriptReference() = 0;

    // Seams for the owners built later: the game object answers itself and
    // defers its deletion while its router is mid-message; the array drops
    // its elements when its context is swept.
    virtual GSGameObject* AsGameObject() { return nullptr; }
    virtual bool DeferDeletion() { return false; }
    virtual void DropOwnedReferences() {}

    const Kind kind;
    // A script's new made it: a game object then ends with its instance,
    // where the sweep only lets go of the ones its host owns.
    bool madeByScript = false;
};

class GSScriptInstance final : public GSTrackedObject {
public:
    static constexpr int32_t kHeaderWords = 5;

    GSScriptInstance(GSObjectReference* owner, GSClass* cls) : owner(owner), cls(cls) {}

    // The instance holding the block; null for null.
    static GSScriptInstance* Of(GSReference block) {
        return block ? reinterpret_cast<GSScriptInstance*>(block + block[0] - kHeaderWords) : nullptr;
    }
    GSReference FirstBlock() { return reinterpret_cast<GSReference>(this + 1); }

    void AddRef() { ++count; }
    // Takes one count away; the last ends the instance. Inline: the run
    // releases on every frame's end.
    void Release() {
        // At 0 it is being ended: nothing may hold it any more.
        KORVEX_ASSERT(count > 0);
        if (count-- == 1) EndLast();
    }

    // The context sweep's three passes: counts made safe, references
    // between objects dropped, everything freed.
    void Pin() override;
    void DropReferences() override;
    void Destroy() override;

    // The context whose registry holds it, or null.
    GSContext* Context() const;

    int32_t count = 1;
    GSObjectReference* owner;
    GSClass* cls;

private:
    void EndLast();
};
static_assert(sizeof(GSScriptInstance) == GSScriptInstance::kHeaderWords * sizeof(GSWord),
              "the member area follows the five-word header");

inline void AddRef(GSReference reference) {
    if (reference) GSScriptInstance::Of(reference)->AddRef();
}
inline void Release(GSReference reference) {
    if (reference) GSScriptInstance::Of(reference)->Release();
}

// A host object with a script class: the base of every native class.
class GSObject : public GSObjectReference {
public:
    GSObject() : GSObjectReference(kObject) {}
    ~GSObject() override;

    GSReference GetScriptReference() override { return reference; }
    // With a class: makes the instance (false when there is one already or
    // creation fails). With null: gives the instance up; false.
    virtual bool SetScriptClass(GSClass* cls, GSContext* context);
    GSClass* GetGSClass() const;

    // Owner cleared, one release, reference and context cleared: the instance
    // lives on while scripts hold it.
    void DetachInstance();

    GSReference reference = nullptr;
    GSContext* context = nullptr;

protected:
    explicit GSObject(Kind kind) : GSObjectReference(kind) {}
};

// Stores value into word index of block, releasing what was there. A value
// from another context is refused (stored as null) unless its context is
// shared; a refused value handed over (addReference false) is released.
void SetMemberReference(GSReference value, GSReference block, int32_t index, bool addReference);

// Runs a class initialiser that has code on the main thread with me = the
// level's block; 0 on success. The default runs it through the interpreter
// (RunOnMainThread); tests may stand in for it, null restores the default.
using InitialiserRunner = int (*)(const struct GSFunctionRecord& initialiser, GSReference me);
void SetInitialiserRunner(InitialiserRunner runner);

}  // namespace GSRuntime
