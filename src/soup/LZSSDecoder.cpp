// LZSS body decoding. Every read is checked against the body's end and every
// back-reference against the bytes this call has written, so malformed
// blocks fail instead of reading or writing out of bounds.
#include "soup/LZSSDecoder.h"

#include <cstring>
#include <memory>

#include "os/Assert.h"
#include "ryn/LittleEndian.h"
#include "soup/LZSSFormat.h"
#include "soup/LZSSHuffmanTree.h"

namespace Ryn::LZSS {

namespace {

// Writes straight into a memory cursor's block.
class MemorySink {
public:
    explicit MemorySink(MemoryIOSlave& out)
        : out_(out), data_(out.Data()), capacity_(out.Size()), position_(out.Tell()), start_(position_) {}
    ~MemorySink() { out_.SetPosition(position_); }

    bool Byte(uint8_t b) {
        if (position_ == capacity_) return false;
        data_[position_++] = b;
        return true;
    }
    bool Bytes(const uint8_t* p, size_t n) {
        if (capacity_ - position_ < n) return false;
        std::memcpy(data_ + position_, p, n);
        position_ += n;
        return true;
    }
    bool Copy(size_t distance, size_t length) {
        if (distance == 0 || distance > position_ - start_) return false;
        if (capacity_ - position_ < length) return false;
        uint8_t* to = data_ + position_;
        const uint8_t* from = to - distance;
        if (distance >= length) {
            std::memcpy(to, from, length);
        } else if (distance >= 16) {
            CopyChunks<16>(to, from, length);
        } else if (distance >= 8) {
            CopyChunks<8>(to, from, length);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            for (size_t i = 0; i < length; ++i) to[i] = from[i];
        }
        position_ += length;
        return true;
    }

private:
    // Copies an overlapping back-reference (length > distance >= n) in
    // n-byte moves, the last one ending at length. A distance of at least n
    // means each move reads only bytes already in place, so repeats come out
    // as byte-by-byte copying makes them, and nothing past the copy is touched.
    template <size_t n>
    static void CopyChunks(uint8_t* to, const uint8_t* from, size_t length) {
        KORVEX_ASSERT(size_t(to - from) >= n && size_t(to - from) < length);
        uint8_t chunk[n];
        size_t i = 0;
        for (; i + n <= length; i += n) {
            std::memcpy(chunk, from + i, n);
            std::memcpy(to + i, chunk, n);
        }
        if (i < length) {
            std::memcpy(chunk, from + length - n, n);
            std::memcpy(to + length - n, chunk, n);
        }
    }

    MemoryIOSlave& out_;
    uint8_t* data_;
    size_t capacity_;
    size_t position_;
    size_t start_;
};

// Any other cursor, through its calls.
class SlaveSink {
public:
    explicit SlaveSink(IOSlave& out) : out_(out) {}

    bool Byte(uint8_t b) {
        if (!out_.WriteByte(b)) return false;
        ++written_;
        return true;
    }
    bool Bytes(const uint8_t* p, size_t n) {
        size_t done = out_.Write(p, n);
        written_ += done;
        return done == n;
    }
    bool Copy(size_t distance, size_t length) {
        if (distance == 0 || distance > written_) return false;
        size_t done = out_.WriteCopy(-ptrdiff_t(distance), length);
        written_ += done;
        return done == length;
    }

private:
    IOSlave& out_;
    size_t written_ = 0;
};

// Flag bits from bit 0 of little-endian uint32 words interleaved with data.
class FlagReader {
public:
    FlagReader(const uint8_t* body, size_t length) : p_(body), end_(body + length) {}

    // At a token boundary: false when the block ends here (also when the
    // flag word just read was its last thing); sets `failed` on a torn word.
    bool MoreTokens(bool* failed) {
        if (p_ == end_) return false;
        if (left_ > 0) return true;
        if (!LoadWord()) {
            *failed = true;
            return false;
        }
        return p_ != end_;
    }
    bool Flag(uint32_t* bit) {
        if (left_ == 0 && !LoadWord()) return false;
        *bit = flags_ & 1;
        flags_ >>= 1;
        --left_;
        return true;
    }
    bool Byte(uint8_t* b) {
        if (p_ == end_) return false;
        *b = *p_++;
        return true;
    }
    const uint8_t* Run(size_t n) {
        if (size_t(end_ - p_) < n) return nullptr;
        const uint8_t* run = p_;
        p_ += n;
        return run;
    }

private:
    bool LoadWord() {
        if (end_ - p_ < 4) return false;
        flags_ = Ryn::LoadLE32(p_);
        p_ += 4;
        left_ = 32;
        return true;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    uint32_t flags_ = 0;
    int left_ = 0;
};

template <class Sink>
bool DecodeNarrow(Sink& out, FlagReader& in) {
    bool failed = false;
    while (in.MoreTokens(&failed)) {
        uint32_t bit;
        uint8_t b;
        if (!in.Flag(&bit)) return false;
        if (!bit) {
            if (!in.Byte(&b) || !out.Byte(b)) return false;
            continue;
        }
        uint32_t code = 0;
        for (int i = 0; i < 3; ++i) {
            if (!in.Flag(&bit)) return false;
            code |= bit << i;
        }
        if (code == 7) {
            if (!in.Byte(&b)) return false;
            code = b;
        }
        uint8_t distance;
        if (!in.Byte(&distance)) return false;
        if (!out.Copy(distance, code + kMinMatch)) return false;
    }
    return !failed;
}

template <class Sink>
bool DecodeWide(Sink& out, FlagReader& in, int windowBits) {
    const uint32_t maxCode = (1u << (16 - windowBits)) - 1;
    const uint32_t windowMask = (1u << windowBits) - 1;
    bool failed = false;
    while (in.MoreTokens(&failed)) {
        uint32_t bit;
        uint8_t lo, pair[2];
        if (!in.Flag(&bit)) return false;
        if (bit) {
            if (!in.Byte(&pair[0]) || !in.Byte(&pair[1])) return false;
            uint32_t word = Ryn::LoadLE16(pair);
            uint32_t code = word >> windowBits;
            if (code == maxCode) {
                uint8_t b;
                if (!in.Byte(&b)) return false;
                code = b;
            }
            if (!out.Copy(word & windowMask, code + kMinMatch)) return false;
            continue;
        }
        if (!in.Flag(&bit) || !in.Byte(&lo)) return false;
        if (!bit) {
            if (!out.Byte(lo)) return false;
            continue;
        }
        size_t n = size_t(lo) + kMinMatch;
        const uint8_t* run = in.Run(n);
        if (!run || !out.Bytes(run, n)) return false;
    }
    return !failed;
}

// Bits least significant first out of little-endian 16-bit words, held in a
// 64-bit accumulator so most symbols need no refill.
class BitReader {
public:
    BitReader(const uint8_t* body, size_t length) : p_(body), end_(body + length) {}

    // Tops the accumulator up with whole words while they fit.
    void Refill() {
        if (count_ <= 32 && end_ - p_ >= 4) {
            // Two words in stream order are one little-endian 32-bit value.
            accumulator_ |= uint64_t(Ryn::LoadLE32(p_)) << count_;
            p_ += 4;
            count_ += 32;
        }
        while (count_ <= 48 && end_ - p_ >= 2) {
            accumulator_ |= uint64_t(Ryn::LoadLE16(p_)) << count_;
            p_ += 2;
            count_ += 16;
        }
    }
    // The next bits, first in bit 0; zeros past the end of the body.
    uint32_t Peek() const { return uint32_t(accumulator_); }
    int Count() const { return count_; }
    void Skip(int n) {
        KORVEX_ASSERT(n >= 0 && n <= count_);
        accumulator_ >>= n;
        count_ -= n;
    }
    // n (at most 32) bits as a number, first bit lowest.
    bool Bits(int n, uint32_t* value) {
        KORVEX_ASSERT(n >= 0 && n <= 32);
        if (count_ < n) {
            Refill();
            if (count_ < n) return false;
        }
        *value = uint32_t(accumulator_) & uint32_t((uint64_t(1) << n) - 1);
        Skip(n);
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t accumulator_ = 0;  // bits above count_ are always zero
    int count_ = 0;
};

// Deep enough for any tree the arrays hold, plus the nodes one table
// look-up may note past a leaf.
constexpr int kPathRoom = AdaptiveTree::kMaxLeaves + RootTable::kLevels;

// One tree of the Huffman form with its root table. Decode takes the first
// levels in one look-up, then one branch bit per node, and keeps the nodes
// passed (root first) for the update that follows.
struct HuffmanCoder {
    AdaptiveTree tree;
    RootTable top{tree};
    uint16_t path[kPathRoom];
    int depth = 0;

    bool Init(int symbols) {
        top.Rebuilt();
        return tree.Init(symbols);
    }
    bool Decode(BitReader& in, int* symbol) {
        if (in.Count() < RootTable::kLevels) in.Refill();
        const RootTable::Entry& entry = top.Lookup(in.Peek());
        int leafAfter = entry.leafAfter;
        int d = leafAfter ? leafAfter : RootTable::kLevels;
        if (d > in.Count()) return false;
        in.Skip(d);
        path[0] = uint16_t(tree.Root());
        std::memcpy(path + 1, entry.nodes.data(), sizeof entry.nodes);
        int node = path[d];
        if (!leafAfter) {
            while (!tree.IsLeaf(node)) {
                if (in.Count() == 0) {
                    in.Refill();
                    if (in.Count() == 0) return false;
                }
                node = tree.FirstChild(node) + int(in.Peek() & 1);
                in.Skip(1);
                KORVEX_ASSERT(d + 1 < kPathRoom);
                path[++d] = uint16_t(node);
            }
        }
        depth = d;
        *symbol = tree.Symbol(node);
        return true;
    }
    void Update() { tree.UpdateAlong(path, depth, top); }
};

struct HuffmanTrees {
    HuffmanCoder literals;
    HuffmanCoder positions;
};

template <class Sink>
bool DecodeHuffman(Sink& out, BitReader& in, const WindowClass& wc) {
    auto trees = std::make_unique<HuffmanTrees>();
    if (!trees->literals.Init(kLiteralSymbols) || !trees->positions.Init(wc.positionSymbols)) return false;
    const uint32_t windowMask = (1u << wc.windowBits) - 1;
    for (;;) {
        int symbol;
        if (!trees->literals.Decode(in, &symbol)) return false;
        if (symbol == kEndSymbol) return true;
        if (symbol > kEndSymbol) return false;
        trees->literals.Update();
        if (symbol < kFirstLengthSymbol) {
            if (!out.Byte(uint8_t(symbol))) return false;
            continue;
        }
        // Below the end symbol and not a literal: one of the length symbols.
        KORVEX_ASSERT(symbol >= kFirstLengthSymbol && size_t(symbol - kFirstLengthSymbol) < kLengthCodes.size());
        const LengthCode& lc = kLengthCodes[symbol - kFirstLengthSymbol];
        uint32_t extra, low;
        int position;
        if (!in.Bits(lc.bits, &extra)) return false;
        if (!trees->positions.Decode(in, &position)) return false;
        trees->positions.Update();
        if (!in.Bits(wc.lowBits, &low)) return false;
        uint32_t distance = ((uint32_t(position) << wc.lowBits) | low) & windowMask;
        if (!out.Copy(distance, lc.base + kMinMatch + extra)) return false;
    }
}

template <class Sink>
bool DecodeWith(Sink& out, const uint8_t* body, size_t length, int level, int windowClass) {
    KORVEX_ASSERT(windowClass >= 0 && size_t(windowClass) < kWindowClasses.size());
    const WindowClass& wc = kWindowClasses[windowClass];
    if (windowClass == 0) {
        FlagReader in(body, length);
        return DecodeNarrow(out, in);
    }
    if (level <= 6) {
        FlagReader in(body, length);
        return DecodeWide(out, in, wc.windowBits);
    }
    BitReader in(body, length);
    return DecodeHuffman(out, in, wc);
}

}  // namespace

bool DecodeBody(IOSlave& output, const uint8_t* body, size_t length, int level, int windowClass) {
    // Class 3 has a one-byte window and no position tree: nothing valid uses it.
    if (level < 1 || level > 15 || windowClass < 0 || windowClass > 2) return false;
    MemoryIOSlave* memory = output.AsMemory();
    if (memory && memory->Writable()) {
        MemorySink sink(*memory);
        return DecodeWith(sink, body, length, level, windowClass);
    }
    SlaveSink sink(output);
    return DecodeWith(sink, body, length, level, windowClass);
}

}  // namespace Ryn::LZSS
