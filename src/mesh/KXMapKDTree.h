// A map from three-float keys to ints: an implicit balanced kd-tree over an
// array of node pointers plus the unsorted tail inserted since the last
// rebuild. Nodes are carved from a memory chain and never freed one by one.
#pragma once
#include <cstdint>

#include "mesh/KXGrowArray.h"

// A chunk allocator: fixed-size elements carved from a list of chunks.
class KXMemoryChain {
public:
    KXMemoryChain(int32_t chunkSize, int32_t elementSize);
    virtual ~KXMemoryChain();
    KXMemoryChain(const KXMemoryChain&) = delete;
    KXMemoryChain& operator=(const KXMemoryChain&) = delete;

    // One element from the current block, moving on to the next block (or a
    // new one) when it is full.
    void* Take();
    // Moves to the block after the current one with its cursor rewound, or
    // links a new block there.
    void NextBlock();
    // Back to the first block, keeping every chunk for reuse.
    void Rewind();

private:
    struct Block {
        Block* next;
        Block* previous;
        char* cursor;
        char* start;
        char* end;
    };
    int32_t chunkSize_;
    int32_t elementSize_;
    Block* first_ = nullptr;
    Block* current_ = nullptr;
};

struct KXMapKDNode {
    static constexpr uint8_t kUnsorted = 255;
    float key[3];
    uint8_t axis;
    uint8_t removed;
    int32_t value;
};
static_assert(sizeof(KXMapKDNode) == 20);

class KXMapKDTree {
public:
    static constexpr int32_t kChunkSize = 80000;
    static constexpr int32_t kArrayStep = 4000;
    // Rebuild policies: never, always, automatic; any other value n rebuilds
    // when more than n nodes are pending (or removed).
    static constexpr int32_t kNever = -1;
    static constexpr int32_t kAlways = -2;
    static constexpr int32_t kAutomatic = -3;

    KXMapKDTree();
    virtual ~KXMapKDTree();
    KXMapKDTree(const KXMapKDTree&) = delete;
    KXMapKDTree& operator=(const KXMapKDTree&) = delete;

    // Constant time: the node joins the unsorted tail.
    void Insert(const float key[3], int32_t value);
    // The values of every stored node whose key equals key in all three
    // components, into results (cleared first); returns their number.
    int32_t FindEqual(const float key[3], KXGrowArray<int32_t>& results);
    // Empty again, the chain's chunks kept for reuse.
    void Reset();

    void SetPolicies(int32_t insertPolicy, int32_t removePolicy, bool lazy) {
        insertPolicy_ = insertPolicy;
        removePolicy_ = removePolicy;
        lazy_ = lazy;
    }
    int32_t Count() const { return nodes_.Count(); }
    int32_t BalancedCount() const { return balancedCount_; }
    int32_t PendingCount() const { return pendingCount_; }
    // The split axis of node i of the array (255 while unsorted), for tests
    // that check the balanced layout.
    const KXMapKDNode& NodeAt(int32_t i) const { return *nodes_[i]; }

private:
    KXMapKDNode* TakeNode();
    bool InsertPolicyWantsRebuild() const;
    bool RemovePolicyWantsRebuild() const;
    void Rebuild();
    void BuildBalanced(int32_t lo, int32_t hi);
    void FindInBalanced(int32_t lo, int32_t hi);
    void Report(const KXMapKDNode& node);

    KXGrowArray<KXMapKDNode*> nodes_{kArrayStep};
    void* freeList_ = nullptr;
    KXMemoryChain chain_{kChunkSize, int32_t(sizeof(KXMapKDNode))};
    int32_t balancedCount_ = 0;
    int32_t pendingCount_ = 0;
    int32_t removedCount_ = 0;
    int32_t insertPolicy_ = kAutomatic;
    int32_t removePolicy_ = kAutomatic;
    bool lazy_ = true;
    KXGrowArray<int32_t>* results_ = nullptr;
    float key_[3] = {0, 0, 0};
};
