// Adaptive Huffman tree: initial form, per-symbol update with node exchange,
// the in-place rebuild that halves the leaf counts, and the decoder's table of the levels near the root.
#include "soup/LZSSHuffmanTree.h"

namespace Ryn::LZSS {

namespace {
constexpr int32_t kUnattached = -2;
}

bool AdaptiveTree::Init(int symbols) {
    int n = (symbols + 1) & ~1;
    if (n < 2 || n > kMaxLeaves) return false;
    leaves_ = n;
    root_ = 2 * n - 2;
    for (int i = 0; i < n; ++i) {
        freq_[i] = 1;
        son_[i] = kLeafFlag | i;
        leaf_[i] = i;
    }
    for (int t = 0; n + t <= root_; ++t) {
        int node = n + t;
        freq_[node] = freq_[2 * t] + freq_[2 * t + 1];
        son_[node] = 2 * t;
        parent_[2 * t] = parent_[2 * t + 1] = node;
    }
    parent_[root_] = -1;
    return true;
}

int AdaptiveTree::Code(int symbol, uint8_t* bits) const {
    KORVEX_ASSERT(symbol >= 0 && symbol < leaves_);
    uint8_t upward[kMaxNodes];
    int n = 0;
    for (int c = leaf_[symbol]; c != root_; c = parent_[c]) upward[n++] = uint8_t(c & 1);
    for (int i = 0; i < n; ++i) bits[i] = upward[n - 1 - i];
    return n;
}

void AdaptiveTree::MoveNode(int from, int to) {
    freq_[to] = freq_[from];
    son_[to] = son_[from];
    Repoint(to);
}

void AdaptiveTree::Rebuild() {
    const int r = root_;
    for (int i = 0; i < r; ++i)
        if (son_[i] & kLeafFlag) freq_[i] = (freq_[i] + 1) >> 1;
    for (int i = 0; i <= r; ++i) parent_[i] = kUnattached;

    int j = 0;
    int k = 0;
    int unplaced = leaves_;
    for (;;) {
        while (j < r && parent_[j] != kUnattached) ++j;
        if (j >= r) {
            parent_[r] = -1;
            return;
        }
        int a = j;
        int b = j + 1;
        j += 2;
        // Next free slot: an internal node not yet given a parent.
        while (k < r) {
            if (son_[k] & kLeafFlag) {
                ++k;
                --unplaced;
            } else if (parent_[k] != kUnattached) {
                ++k;
            } else {
                break;
            }
        }
        uint32_t f = freq_[a] + freq_[b];
        int slot;
        int nextK;
        if (k > 0 && f < freq_[k - 1]) {
            // Insert among the nodes already placed, shifting the heavier ones up.
            int p = k - 1;
            while (p > 0 && freq_[p - 1] > f) --p;
            for (int i = k - 1; i >= p; --i) MoveNode(i, i + 1);
            slot = p;
            nextK = k + 1;
        } else {
            // Pull the lighter leaves that follow down in front of the new node.
            slot = k;
            int i = k + 1;
            while (unplaced > 0) {
                while (i <= r && !(son_[i] & kLeafFlag)) ++i;
                if (i > r || freq_[i] >= f) break;
                freq_[slot] = freq_[i];
                son_[slot] = son_[i];
                parent_[slot] = kUnattached;
                leaf_[son_[i] & ~kLeafFlag] = slot;
                son_[i] = 0;
                ++slot;
                --unplaced;
                ++i;
            }
            nextK = slot + 1;
        }
        freq_[slot] = f;
        son_[slot] = a;
        parent_[a] = parent_[b] = slot;
        k = nextK;
    }
}

void RootTable::Refill() {
    depth_.fill(0);
    Fill(tree_.Root(), 0, 0, Entry{});
    stale_ = false;
}

// Positions a and b just traded what hangs below them. Both keep their own
// place, so the entries that reach them keep their first nodes; what follows
// is filled afresh, after clearing the marks of the nodes that moved.
void RootTable::Refit(int a, int b) {
    Unmark(a);
    Unmark(b);
    for (int node : {a, b}) {
        int depth = depth_[node];
        if (depth == 0) continue;
        Entry entry = entries_[bits_[node]];
        for (int i = depth; i < kLevels; ++i) entry.nodes[i] = 0;
        entry.leafAfter = 0;
        Fill(node, depth, bits_[node], entry);
    }
}

void RootTable::Unmark(int node) {
    if (tree_.IsLeaf(node)) return;
    int first = tree_.FirstChild(node);
    for (int child : {first, first + 1}) {
        if (depth_[child] == 0) continue;
        depth_[child] = 0;
        Unmark(child);
    }
}

// Walks every branch below `node` (reached by the `depth` bits in `bits`)
// down to kLevels or a leaf and writes the entries that start with them.
void RootTable::Fill(int node, int depth, uint32_t bits, Entry entry) {
    if (depth > 0) {
        depth_[node] = uint8_t(depth);
        bits_[node] = uint8_t(bits);
    }
    bool leaf = tree_.IsLeaf(node);
    if (depth > 0 && (leaf || depth == kLevels)) {
        if (leaf) entry.leafAfter = uint8_t(depth);
        // Bits past a leaf are the next code's: every value gets the entry.
        for (uint32_t rest = 0; rest < (1u << (kLevels - depth)); ++rest) entries_[bits | rest << depth] = entry;
        return;
    }
    int first = tree_.FirstChild(node);
    for (uint32_t bit = 0; bit < 2; ++bit) {
        int child = first + int(bit);
        entry.nodes[depth] = uint16_t(child);
        Fill(child, depth + 1, bits | bit << depth, entry);
    }
}

bool AdaptiveTree::IsConsistent() const {
    if (leaves_ < 2 || parent_[root_] != -1) return false;
    int leafCount = 0;
    for (int i = 0; i <= root_; ++i) {
        if (i > 0 && freq_[i] < freq_[i - 1]) return false;
        int32_t s = son_[i];
        if (s & kLeafFlag) {
            int symbol = s & ~kLeafFlag;
            if (symbol >= leaves_ || leaf_[symbol] != i) return false;
            ++leafCount;
            continue;
        }
        if (s < 0 || (s & 1) || s + 1 >= i) return false;
        if (parent_[s] != i || parent_[s + 1] != i) return false;
        if (freq_[i] != freq_[s] + freq_[s + 1]) return false;
    }
    return leafCount == leaves_;
}

}  // namespace Ryn::LZSS
