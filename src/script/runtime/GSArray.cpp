/*
 * Keeps script arrays as one heap block of words with a count and a capacity, and keeps reference
 * counts in step when the elements are references. Growth moves the words to a larger block
 * without touching their counts. The range operations build a complete new block that holds its
 * own counts, then hand it to Adopt, which releases the old one. Stores past the count go through
 * Resize, so skipped elements read as zero.
 */
#include "script/runtime/GSArray.h"

#include <algorithm>
#include <cstring>

#include "os/Assert.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSLibrary.h"

namespace GSRuntime {
namespace {

GSWord* AllocBlock(int64_t words) {
    KORVEX_ASSERT(words > 0 && words <= GSArray::kMaxCount);
    return static_cast<GSWord*>(Ryn::PackedHeap::GSContext().Alloc(std::size_t(words) * sizeof(GSWord)));
}

void FreeBlock(GSWord* block) {
    if (block) Ryn::PackedHeap::GSContext().Free(block);
}

void ReleaseWords(const GSWord* words, int32_t n) {
    for (int32_t i = 0; i < n; ++i) Release(reinterpret_cast<GSReference>(words[i]));
}

void AddRefWords(const GSWord* words, int32_t n) {
    for (int32_t i = 0; i < n; ++i) AddRef(reinterpret_cast<GSReference>(words[i]));
}

}  // namespace

GSArray* GSArray::Make(GSContext* context, ElementKind elementKind) {
    auto* array = new GSArray(elementKind);
    if (!array) return nullptr;
    // GetScriptReference hands out &member_, so the header must find its first block at that same
    // address.
    KORVEX_ASSERT(array->header_.FirstBlock() == &array->member_);
    if (!GSTrackedObjectRegistry::Register(context ? &context->registry : nullptr, &array->header_)) {
        delete array;
        return nullptr;
    }
    return array;
}

GSArray::~GSArray() { Clear(); }

// The fields are emptied before the releases, because a last release can delete objects, and code
// run from there must find an empty array rather than a half-released block. Only count words are
// released; those past the count are not kept zero.
void GSArray::Clear() {
    GSWord* const block = elements_;
    const int32_t count = count_;
    elements_ = nullptr;
    count_ = capacity_ = 0;
    if (elementKind_ == kReferences && block) ReleaseWords(block, count);
    FreeBlock(block);
}

// Takes ownership of block and of the counts its words hold. A null block with count 0 leaves the
// array empty.
void GSArray::Adopt(GSWord* block, int32_t count, int32_t capacity) {
    GSWord* const old = elements_;
    const int32_t oldCount = count_;
    elements_ = block;
    count_ = count;
    capacity_ = capacity;
    if (elementKind_ == kReferences && old) ReleaseWords(old, oldCount);
    FreeBlock(old);
}

bool GSArray::Resize(int64_t n) {
    if (n <= 0) {
        Clear();
        return true;
    }
    if (n <= count_) return true;
    if (n > kMaxCount) return false;
    if (n > capacity_) {
        // Geometric growth keeps filling by index linear.
        int64_t capacity = std::min<int64_t>(kMaxCount, std::max<int64_t>({n, int64_t(capacity_) * 2, 4}));
        // With capacity 4 and n 5 this gives max(5, 8, 4) = 8.
        GSWord* block = AllocBlock(capacity);
        // When the doubled size does not fit in the heap, exactly n words may still do.
        if (!block && capacity > n) block = AllocBlock(capacity = n);
        if (!block) return false;
        // The words move together with their counts, so the old block is freed without releasing
        // anything.
        if (count_ > 0) std::memcpy(block, elements_, std::size_t(count_) * sizeof(GSWord));
        FreeBlock(elements_);
        elements_ = block;
        capacity_ = int32_t(capacity);
    }
    // Needed even without a new block: with count 3, capacity 8 and n 6, words 3 to 5 may hold
    // leftovers.
    std::memset(elements_ + count_, 0, std::size_t(n - count_) * sizeof(GSWord));
    count_ = int32_t(n);
    return true;
}

bool GSArray::SetElementGrowing(int32_t i, GSWord value) {
    if (i < 0) return false;
    // Widened before adding 1, so the largest index cannot overflow and is refused by Resize.
    if (i >= count_ && !Resize(int64_t(i) + 1)) return false;
    elements_[i] = value;
    return true;
}

bool GSArray::GetObjectElement(int32_t i, GSReference* reference, bool addReference) const {
    *reference = nullptr;
    if (i < 0 || i >= count_) return false;
    *reference = reinterpret_cast<GSReference>(elements_[i]);
    if (addReference) AddRef(*reference);
    return true;
}

bool GSArray::SetObjectElement(int32_t i, GSReference reference, bool addReference, GSClass* elementClass) {
    if (GSScriptInstance* held = GSScriptInstance::Of(reference)) {
        const GSContext* from = held->Context();
        const GSContext* into = header_.Context();
        // A refused reference becomes null but the store goes on, so the old element is still
        // replaced and the result can be true.
        if (from && into && from != into && !from->shared) {
            if (!addReference) held->Release();
            reference = nullptr;
        } else if (elementClass) {
            reference = elementClass->CastInstance(held);
        }
    }
    const auto dropHandedOver = [&] {
        if (!addReference) Release(reference);
    };
    if (i < 0) {
        dropHandedOver();
        return false;
    }
    if (i >= count_ && !Resize(int64_t(i) + 1)) {
        dropHandedOver();
        return false;
    }
    // Read after Resize, which may have moved the block. The new reference is counted before the
    // old one is released, so storing the same object again never drops its last count.
    const GSWord previous = elements_[i];
    if (addReference) AddRef(reference);
    elements_[i] = reinterpret_cast<GSWord>(reference);
    Release(reinterpret_cast<GSReference>(previous));
    return true;
}

// Replaces the whole target with elements start up to, not including, end; a negative or too large
// end means the source's count. With 5 elements, start 2 and end -1 copy elements 2, 3 and 4. An
// empty range empties the target.
bool GSArray::CopyRange(GSArray* target, const GSArray* source, int32_t start, int32_t end) {
    start = std::max(start, 0);
    if (end < 0 || end > source->count_) end = source->count_;
    if (end < start || target->elementKind_ != source->elementKind_) return false;
    const int32_t n = end - start;
    GSWord* block = nullptr;
    if (n > 0) {
        block = AllocBlock(n);
        if (!block) return false;
        std::memcpy(block, source->elements_ + start, std::size_t(n) * sizeof(GSWord));
        // The copies hold their own counts before the target lets go of
        // its old elements, which may be the same ones.
        if (source->elementKind_ == kReferences) AddRefWords(block, n);
    }
    target->Adopt(block, n, n);
    return true;
}

// Puts the source's elements in place of start up to end; a null source just removes the range.
// With 5 elements, start 1, end 3 and a source of 4, head 1, inserted 4 and tail 2 make 7. A start
// of 8 and end of 8 instead give head 5, a zeroed gap of 3 and no tail.
bool GSArray::ReplaceRange(GSArray* target, int32_t start, int32_t end, const GSArray* source) {
    start = std::max(start, 0);
    if (end < 0) end = target->count_;
    if (end < start || (source && source->elementKind_ != target->elementKind_)) return false;
    const int32_t count = target->count_;
    const int64_t head = std::min(start, count);
    const int64_t gap = start > count ? int64_t(start) - count : 0;
    const int64_t inserted = source ? source->count_ : 0;
    const int64_t tail = end < count ? int64_t(count) - end : 0;
    const int64_t total = head + gap + inserted + tail;
    // The sum is 64-bit, so it is checked before being narrowed to the count.
    if (total > kMaxCount) return false;
    GSWord* block = nullptr;
    if (total > 0) {
        block = AllocBlock(total);
        if (!block) return false;
        GSWord* at = block;
        if (head) std::memcpy(at, target->elements_, std::size_t(head) * sizeof(GSWord));
        at += head;
        if (gap) std::memset(at, 0, std::size_t(gap) * sizeof(GSWord));
        at += gap;
        if (inserted) std::memcpy(at, source->elements_, std::size_t(inserted) * sizeof(GSWord));
        at += inserted;
        if (tail) std::memcpy(at, target->elements_ + end, std::size_t(tail) * sizeof(GSWord));
        if (target->elementKind_ == kReferences) AddRefWords(block, int32_t(total));
    }
    // The new block holds counts of its own: releasing every old element
    // leaves the kept ones as they were and frees only the replaced ones.
    target->Adopt(block, int32_t(total), int32_t(total));
    return true;
}

}  // namespace GSRuntime
