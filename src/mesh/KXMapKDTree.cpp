/*
 * Stores values under three-float keys and returns those whose key equals a queried one. The node
 * array has two parts: a prefix of balancedCount_ entries ordered as an implicit median-split
 * tree, and a tail of newer inserts that FindEqual scans one by one. Rebuild folds the tail into
 * the prefix, either straight after an insert or, when lazy_ is set, at the next query. Nodes live
 * in the blocks of a KXMemoryChain, which Reset rewinds for reuse.
 */
#include "mesh/KXMapKDTree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

KXMemoryChain::KXMemoryChain(int32_t chunkSize, int32_t elementSize)
    : chunkSize_(chunkSize), elementSize_(elementSize) {
    // Take relies on this: a fresh block must hold at least one element, as the room is not
    // checked again after NextBlock.
    KORVEX_ASSERT(elementSize > 0 && chunkSize >= elementSize);
}

KXMemoryChain::~KXMemoryChain() {
    for (Block* b = first_; b != nullptr;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
}

void KXMemoryChain::NextBlock() {
    // After Rewind the later blocks are still linked, with old cursors, so each is reset as it is
    // entered again.
    if (current_ != nullptr && current_->next != nullptr) {
        current_ = current_->next;
        current_->cursor = current_->start;
        return;
    }
    // The header and its chunk in one allocation.
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size_t(chunkSize_)));
    if (b == nullptr) throw std::bad_alloc();
    b->start = reinterpret_cast<char*>(b + 1);
    b->cursor = b->start;
    b->end = b->start + chunkSize_;
    b->previous = current_;
    b->next = nullptr;
    if (current_ == nullptr)
        first_ = b;
    else
        current_->next = b;
    current_ = b;
}

void* KXMemoryChain::Take() {
    if (current_ == nullptr || current_->end - current_->cursor < elementSize_) NextBlock();
    void* element = current_->cursor;
    current_->cursor += elementSize_;
    return element;
}

void KXMemoryChain::Rewind() {
    current_ = first_;
    if (current_ != nullptr) current_->cursor = current_->start;
}

KXMapKDTree::KXMapKDTree() = default;
KXMapKDTree::~KXMapKDTree() = default;

KXMapKDNode* KXMapKDTree::TakeNode() {
    // Nothing gives nodes back one by one, so the free list stays empty.
    KORVEX_ASSERT(freeList_ == nullptr);
    return static_cast<KXMapKDNode*>(chain_.Take());
}

void KXMapKDTree::Insert(const float key[3], int32_t value) {
    KXMapKDNode* node = new (TakeNode()) KXMapKDNode{{key[0], key[1], key[2]}, KXMapKDNode::kUnsorted, 0, value};
    nodes_.Append(node);
    ++pendingCount_;
    if (!lazy_ && InsertPolicyWantsRebuild()) Rebuild();
}

bool KXMapKDTree::InsertPolicyWantsRebuild() const {
    const int32_t p = pendingCount_;
    const int32_t b = balancedCount_;
    switch (insertPolicy_) {
    case kNever: return false;
    case kAlways: return true;
    // With 11 pending, 87 balanced nodes trigger a rebuild (87 < 88) and 88 do not. The 64-bit
    // product cannot overflow.
    case kAutomatic: return p > 1000 || (p > 10 && int64_t(b) < 8 * int64_t(p));
    default: return insertPolicy_ < p;
    }
}

bool KXMapKDTree::RemovePolicyWantsRebuild() const {
    const int32_t r = removedCount_;
    switch (removePolicy_) {
    case kNever: return false;
    case kAlways: return true;
    case kAutomatic: return r > 10 && int64_t(balancedCount_) < 4 * int64_t(r);
    default: return removePolicy_ < r;
    }
}

void KXMapKDTree::Rebuild() {
    balancedCount_ = nodes_.Count();
    pendingCount_ = 0;
    removedCount_ = 0;
    BuildBalanced(0, balancedCount_ - 1);
}

// Puts the median along the widest axis at the middle of the range, then recurses left and loops
// right, so the depth stays logarithmic. FindInBalanced derives the same middles, so both formulas
// must agree: 0 to 9 splits at 4, into 0 to 3 and 5 to 9.
void KXMapKDTree::BuildBalanced(int32_t lo, int32_t hi) {
    KXMapKDNode** n = nodes_.Data();
    while (lo <= hi) {
        if (lo == hi) {
            n[lo]->axis = 0;
            return;
        }
        float mn[3], mx[3];
        for (int a = 0; a < 3; ++a) mn[a] = mx[a] = n[lo]->key[a];
        for (int32_t i = lo + 1; i <= hi; ++i)
            for (int a = 0; a < 3; ++a) {
                mn[a] = std::min(mn[a], n[i]->key[a]);
                mx[a] = std::max(mx[a], n[i]->key[a]);
            }
        uint8_t axis = mx[1] - mn[1] > mx[0] - mn[0] ? 1 : 0;
        if (mx[2] - mn[2] > mx[axis] - mn[axis]) axis = 2;
        const int32_t mid = lo + (hi - lo) / 2;
        // Introselect: linear on average and never quadratic. A NaN key
        // orders after every number, so the order stays strict and weak.
        std::nth_element(n + lo, n + mid, n + hi + 1, [axis](const KXMapKDNode* a, const KXMapKDNode* b) {
            const float x = a->key[axis], y = b->key[axis];
            return std::isnan(y) ? !std::isnan(x) : x < y;
        });
        n[mid]->axis = axis;
        BuildBalanced(lo, mid - 1);
        lo = mid + 1;
    }
}

void KXMapKDTree::Report(const KXMapKDNode& node) {
    if (node.removed == 0 && node.key[0] == key_[0] && node.key[1] == key_[1] && node.key[2] == key_[2])
        results_->Append(node.value);
}

void KXMapKDTree::FindInBalanced(int32_t lo, int32_t hi) {
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const KXMapKDNode& node = *nodes_[mid];
        // A NaN difference, as from two equal infinities, fails both tests and is handled like a
        // tie, so both sides are searched.
        const float diff = key_[node.axis] - node.key[node.axis];
        if (diff < 0) {
            hi = mid - 1;
        } else if (diff > 0) {
            lo = mid + 1;
        } else {
            // Equal keys on the split axis may lie on both sides.
            Report(node);
            FindInBalanced(lo, mid - 1);
            lo = mid + 1;
        }
    }
}

int32_t KXMapKDTree::FindEqual(const float key[3], KXGrowArray<int32_t>& results) {
    // Must come before the search, since a rebuild reorders nodes_ and moves balancedCount_.
    if (lazy_ && (InsertPolicyWantsRebuild() || RemovePolicyWantsRebuild())) Rebuild();
    results.Clear();
    // The key and result list reach the recursion through members, so one tree can run only one
    // query at a time.
    results_ = &results;
    key_[0] = key[0];
    key_[1] = key[1];
    key_[2] = key[2];
    FindInBalanced(0, balancedCount_ - 1);
    for (int32_t i = balancedCount_; i < nodes_.Count(); ++i) Report(*nodes_[i]);
    results_ = nullptr;
    return results.Count();
}

void KXMapKDTree::Reset() {
    // The node pointers must go too, because the rewound chain hands the same memory out again.
    nodes_.Clear();
    freeList_ = nullptr;
    chain_.Rewind();
    balancedCount_ = 0;
    pendingCount_ = 0;
    removedCount_ = 0;
}
