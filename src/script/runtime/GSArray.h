// The script array: a counted block of slot-sized elements, values or
// references, that is its own instance's owner. Elements live in the
// "#GSContext" heap, so a limit on that heap bounds arrays too.
#pragma once
#include <cstdint>

#include "ryn/PackedHeap.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {

class GSArray final : public GSObjectReference, public Ryn::InHeap<Ryn::PackedHeap::GSContext> {
public:
    // No array grows past this many elements, so index + 1 always fits.
    static constexpr int32_t kMaxCount = 16777216;

    enum ElementKind : uint8_t { kValues = 0, kReferences = 1 };

    // An empty array holding count 1, registered in the context's registry
    // (none without a context), or null when the heap has no room.
    static GSArray* Make(GSContext* context, ElementKind elementKind);

    ~GSArray() override;  // releases the reference elements, frees the block

    GSReference GetScriptReference() override { return &member_; }
    // The sweep: references between instances go before any is freed.
    void DropOwnedReferences() override { Clear(); }

    int32_t GetCount() const { return count_; }
    ElementKind Kind() const { return elementKind_; }

    // Grows to n elements, the new ones 0; never shrinks, except that n <= 0
    // empties it. False, changing nothing, past kMaxCount or without memory.
    bool Resize(int64_t n);

    // Inline: the interpreter reads and stores elements in its hot loops.
    bool GetElement(int32_t i, GSWord* value) const {
        if (uint32_t(i) >= uint32_t(count_)) return false;
        *value = elements_[i];
        return true;
    }
    bool SetElement(int32_t i, GSWord value) {
        if (uint32_t(i) < uint32_t(count_)) {
            elements_[i] = value;
            return true;
        }
        // Appending within the block: words past the count are not kept zero.
        if (i == count_ && i < capacity_) {
            elements_[count_++] = value;
            return true;
        }
        return SetElementGrowing(i, value);
    }
    bool GetObjectElement(int32_t i, GSReference* reference, bool addReference) const;
    // A reference handed over (addReference false) that is not stored is
    // released; a refused context or class stores null.
    bool SetObjectElement(int32_t i, GSReference reference, bool addReference, GSClass* elementClass);

    static bool CopyRange(GSArray* target, const GSArray* source, int32_t start, int32_t end);
    static bool ReplaceRange(GSArray* target, int32_t start, int32_t end, const GSArray* source);

    // The array a reference points at, or null (null or not an array).
    static GSArray* Of(GSReference reference) {
        const GSScriptInstance* header = GSScriptInstance::Of(reference);
        if (!header || !header->owner || header->owner->kind != kArray) return nullptr;
        return static_cast<GSArray*>(header->owner);
    }

private:
    explicit GSArray(ElementKind elementKind) : GSObjectReference(kArray), elementKind_(elementKind) {}
    void Clear();
    bool SetElementGrowing(int32_t i, GSWord value);
    // Installs a new block of count elements, releasing the old ones.
    void Adopt(GSWord* block, int32_t count, int32_t capacity);

    GSWord* elements_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;  // growth runs ahead of the count
    const ElementKind elementKind_;
    GSScriptInstance header_{this, nullptr};
    GSWord member_ = 0;  // references point here; word 0 of the only block
};

}  // namespace GSRuntime
