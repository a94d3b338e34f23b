// Adaptive Huffman tree of the LZSS Huffman form: a frequency-ordered node
// array that the coder and the decoder update identically after each symbol.
#pragma once
#include <array>
#include <cstdint>

#include "os/Assert.h"

namespace Ryn::LZSS {

class AdaptiveTree {
public:
    static constexpr int kMaxLeaves = 274;
    static constexpr int kMaxNodes = 2 * kMaxLeaves - 1;
    static constexpr int32_t kLeafFlag = 0x8000;

    // Initial form for `symbols` symbols; false when that leaves fewer than two
    // leaves (no tree to walk) or more than the arrays hold.
    bool Init(int symbols);

    int Root() const { return root_; }
    bool IsLeaf(int node) const { return son_[node] & kLeafFlag; }
    int Symbol(int node) const { return son_[node] & ~kLeafFlag; }
    int FirstChild(int node) const { return son_[node]; }
    int Leaves() const { return leaves_; }

    // Branch bits from the root down to the symbol's leaf, first bit in
    // bits[0]; returns the count.
    int Code(int symbol, uint8_t* bits) const;

    // Counts one more occurrence of the symbol, rebuilding when the total
    // passes 32767. Inline: it runs once per coded symbol. The observer hears
    // of every change to the tree's shape (`Rebuilt()`, `Exchanged(a, b)`).
    template <class Observer>
    void Update(int symbol, Observer& observer) {
        KORVEX_ASSERT(symbol >= 0 && symbol < leaves_);
        if (freq_[root_] > 0x7FFF) {
            Rebuild();
            observer.Rebuilt();
        }
        ClimbFrom(leaf_[symbol], observer);
    }
    void Update(int symbol) {
        NoObserver nobody;
        Update(symbol, nobody);
    }

    // Update for a symbol whose code was just walked: path[0] is the root,
    // path[depth] the symbol's leaf. While no exchange moves the climb off
    // the path its nodes need no parent look-ups. Same effect as Update.
    template <class Observer>
    [[gnu::always_inline]] void UpdateAlong(const uint16_t* path, int depth, Observer& observer) {
        if (freq_[root_] > 0x7FFF) {
            Update(Symbol(path[depth]), observer);
            return;
        }
        uint32_t* freq = freq_.data();
        for (int i = depth; i > 0; --i) {
            int c = path[i];
            uint32_t k = ++freq[c];
            if (k > freq[c + 1]) {
                ClimbFrom(parent_[Exchange(c, k, observer)], observer);
                return;
            }
        }
        ++freq[root_];
    }

    int Parent(int node) const { return parent_[node]; }

    // Structure check for tests: links agree, siblings pair up, counts add up.
    bool IsConsistent() const;
    uint32_t Frequency(int node) const { return freq_[node]; }

private:
    struct NoObserver {
        void Rebuilt() {}
        void Exchanged(int, int) {}
    };

    // Climbs from node c to the root, counting one more at each node.
    template <class Observer>
    void ClimbFrom(int c, Observer& observer) {
        uint32_t* freq = freq_.data();
        while (c != root_) {
            uint32_t k = ++freq[c];
            if (k > freq[c + 1]) c = Exchange(c, k, observer);
            c = parent_[c];
        }
        ++freq[root_];
    }

    // Node c just reached count k, above its successor's: swaps it with the
    // last node still below k to keep the array ordered; returns where it went.
    template <class Observer>
    int Exchange(int c, uint32_t k, Observer& observer) {
        uint32_t* freq = freq_.data();
        int l = c + 2;
        while (l < root_ && freq[l] < k) ++l;
        --l;
        KORVEX_ASSERT(c < l && l < root_);
        freq[c] = freq[l];
        freq[l] = k;
        int32_t below = son_[c];
        son_[c] = son_[l];
        son_[l] = below;
        Repoint(c);
        Repoint(l);
        observer.Exchanged(c, l);
        return l;
    }

    void Rebuild();
    void MoveNode(int from, int to);
    // Makes whatever hangs below `node` point back at it.
    void Repoint(int node) {
        int32_t s = son_[node];
        if (s & kLeafFlag) {
            leaf_[s & ~kLeafFlag] = node;
            return;
        }
        parent_[s] = parent_[s + 1] = node;
    }

    std::array<uint32_t, kMaxNodes> freq_{};
    std::array<int32_t, kMaxNodes> parent_{};
    std::array<int32_t, kMaxNodes> son_{};
    std::array<int32_t, kMaxLeaves> leaf_{};
    int leaves_ = 0;
    int root_ = 0;
};

// Decoding aid: for each value of the first kLevels branch bits of a code,
// the nodes those bits pass from the root (a walk takes them in one look-up
// and still knows its whole path). Entries hold positions, not symbols, and
// read the tree's shape only down to kLevels below the root, so an exchange
// changes only the entries below the two positions it swapped, when those lie
// within kLevels of the root: Exchanged refills just those. A rebuild moves
// everything; the table refills whole on its next use.
// Pass it as the tree's Update observer.
class RootTable {
public:
    static constexpr int kLevels = 6;

    struct Entry {
        // nodes[i] is the node after i + 1 branch bits
        std::array<uint16_t, kLevels> nodes;
        // 0 when the entry passes kLevels internal nodes, else how many bits reach a leaf
        uint8_t leafAfter;
        bool operator==(const Entry&) const = default;
    };

    explicit RootTable(const AdaptiveTree& tree) : tree_(tree) {}

    void Rebuilt() { stale_ = true; }
    void Exchanged(int a, int b) {
        // Outside the table's levels neither position has marked nodes below it.
        if (stale_ || (depth_[a] | depth_[b]) == 0 || (tree_.IsLeaf(a) && tree_.IsLeaf(b))) return;
        Refit(a, b);
    }

    // Entry for the next kLevels branch bits, first bit in bit 0.
    const Entry& Lookup(uint32_t bits) {
        if (stale_) Refill();
        return entries_[bits & kIndexMask];
    }

private:
    static constexpr uint32_t kIndexMask = (1u << kLevels) - 1;
    static_assert(AdaptiveTree::kMaxNodes <= 0xFFFF && kLevels <= 8);

    void Refill();
    void Refit(int a, int b);
    void Unmark(int node);
    void Fill(int node, int depth, uint32_t bits, Entry entry);

    const AdaptiveTree& tree_;
    bool stale_ = true;
    std::array<Entry, kIndexMask + 1> entries_{};
    // Depth (1..kLevels) and branch bits of the nodes the entries pass; depth 0 elsewhere.
    std::array<uint8_t, AdaptiveTree::kMaxNodes> depth_{};
    std::array<uint8_t, AdaptiveTree::kMaxNodes> bits_{};
};

}  // namespace Ryn::LZSS
