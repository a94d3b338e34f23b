// Adaptive Huffman tree of the LZSS Huffman form: a frequency-ordered node
// array that the coder and the decoder update identically after each symbol.
#pragma once
#include <array>
#include <cstdint>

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
    // passes 32767. Inline: it runs once per coded symbol.
    void Update(int symbol) {
        if (freq_[root_] > 0x7FFF) Rebuild();
        uint32_t* freq = freq_.data();
        int c = leaf_[symbol];
        do {
            uint32_t k = ++freq[c];
            if (k > freq[c + 1]) {
                // Keep the array ordered: swap with the last node still below k.
                int l = c + 2;
                while (l < root_ && freq[l] < k) ++l;
                --l;
                freq[c] = freq[l];
                freq[l] = k;
                int32_t below = son_[c];
                son_[c] = son_[l];
                son_[l] = below;
                Repoint(c);
                Repoint(l);
                c = l;
            }
            c = parent_[c];
        } while (c != root_);
        ++freq[root_];
    }

    // Structure check for tests: links agree, siblings pair up, counts add up.
    bool IsConsistent() const;
    uint32_t Frequency(int node) const { return freq_[node]; }

private:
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

}  // namespace Ryn::LZSS
