// LZSS compression: hash-chain match finding over a sliding buffer, and the
// token writers of the flag-word and adaptive-Huffman bodies.
#include "soup/LZSSEncoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "os/Assert.h"
#include "ryn/LittleEndian.h"
#include "soup/LZSSFormat.h"
#include "soup/LZSSHuffmanTree.h"

namespace Ryn::LZSS {

namespace {

constexpr uint16_t kNone = 0xFFFF;

// Collects output bytes and hands them to the cursor in chunks; remembers a
// refused write so the caller can fall back to the stored form.
class ByteSink {
public:
    explicit ByteSink(IOSlave& out) : out_(out) {}

    void Put(uint8_t b) {
        buffer_[used_++] = b;
        if (used_ == buffer_.size()) Flush();
    }
    void Put(const uint8_t* data, size_t n) {
        while (n) {
            size_t part = std::min(n, buffer_.size() - used_);
            std::copy(data, data + part, buffer_.begin() + used_);
            used_ += part;
            data += part;
            n -= part;
            if (used_ == buffer_.size()) Flush();
        }
    }
    bool Flush() {
        if (failed_) return false;
        if (used_ && out_.Write(buffer_.data(), used_) != used_) failed_ = true;
        used_ = 0;
        return !failed_;
    }
    bool Failed() const { return failed_; }

private:
    IOSlave& out_;
    std::array<uint8_t, 1 << 16> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};

// A uint32 of flag bits (bit 0 first) followed by the data of its tokens. A new
// group starts only when a further bit is needed, so a token whose bits spill
// into the next word has its data after that word.
class FlagGroups {
public:
    explicit FlagGroups(ByteSink& sink) : sink_(sink) {}

    void PutFlag(uint32_t bit) {
        if (bitsUsed_ == 32) FlushGroup();
        flags_ |= bit << bitsUsed_;
        ++bitsUsed_;
    }
    // A group's bits cover at most kGroupData bytes of their tokens.
    void PutData(uint8_t b) {
        KORVEX_ASSERT(dataUsed_ < data_.size());
        data_[dataUsed_++] = b;
    }
    void PutData(const uint8_t* p, size_t n) {
        KORVEX_ASSERT(n <= data_.size() - dataUsed_);
        std::copy(p, p + n, data_.begin() + dataUsed_);
        dataUsed_ += n;
    }
    void Finish() {
        if (bitsUsed_ > 0) FlushGroup();
    }

private:
    void FlushGroup() {
        uint8_t word[4];
        Ryn::StoreLE32(flags_, word);
        sink_.Put(word, 4);
        sink_.Put(data_.data(), dataUsed_);
        flags_ = 0;
        bitsUsed_ = 0;
        dataUsed_ = 0;
    }

    ByteSink& sink_;
    uint32_t flags_ = 0;
    int bitsUsed_ = 0;
    std::array<uint8_t, kGroupData> data_;
    size_t dataUsed_ = 0;
};

// Class 0: literal = 0 + byte; match = 1, a 3-bit length code (7 = length in
// a data byte), then the distance byte.
class NarrowWriter {
public:
    explicit NarrowWriter(ByteSink& sink) : groups_(sink) {}

    void Literals(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            groups_.PutFlag(0);
            groups_.PutData(p[i]);
        }
    }
    void Match(uint32_t length, uint32_t distance) {
        KORVEX_ASSERT(length >= kMinMatch && length <= kMaxMatch && distance > 0 && distance <= 0xFF);
        uint32_t code = length - kMinMatch;
        groups_.PutFlag(1);
        uint32_t inFlags = std::min<uint32_t>(code, 7);
        for (int i = 0; i < 3; ++i) groups_.PutFlag((inFlags >> i) & 1);
        if (inFlags == 7) groups_.PutData(uint8_t(code));
        groups_.PutData(uint8_t(distance));
    }
    void Finish() { groups_.Finish(); }

private:
    FlagGroups groups_;
};

// Classes 1..2: match = 1 + uint16 (distance | code << c, code lmax = length
// in a following byte); literal = 00 + byte; run = 01 + (n - 3) + n bytes.
class WideWriter {
public:
    WideWriter(ByteSink& sink, int windowClass)
        : groups_(sink),
          windowBits_(kWindowClasses[windowClass].windowBits),
          maxCode_((1u << (16 - windowBits_)) - 1),
          runThreshold_(RunThreshold(windowClass)) {}

    void Literals(const uint8_t* p, size_t n) {
        if (n == 0) return;
        if (n >= runThreshold_) {
            groups_.PutFlag(0);
            groups_.PutFlag(1);
            groups_.PutData(uint8_t(n - kMinMatch));
            groups_.PutData(p, n);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            groups_.PutFlag(0);
            groups_.PutFlag(0);
            groups_.PutData(p[i]);
        }
    }
    void Match(uint32_t length, uint32_t distance) {
        KORVEX_ASSERT(length >= kMinMatch && length <= kMaxMatch && distance > 0 && distance < (1u << windowBits_));
        uint32_t code = length - kMinMatch;
        uint32_t inWord = std::min(code, maxCode_);
        uint32_t word = distance | inWord << windowBits_;
        groups_.PutFlag(1);
        // The word low byte first, one byte at a time (see EmitWord).
        groups_.PutData(uint8_t(word));
        groups_.PutData(uint8_t(word >> 8));
        if (inWord == maxCode_) groups_.PutData(uint8_t(code));
    }
    void Finish() { groups_.Finish(); }

private:
    FlagGroups groups_;
    uint32_t windowBits_;
    uint32_t maxCode_;
    uint32_t runThreshold_;
};

struct LengthSymbol {
    uint8_t symbol;
    uint8_t extra;
    uint8_t bits;
};

constexpr std::array<LengthSymbol, 256> MakeLengthSymbols() {
    std::array<LengthSymbol, 256> table{};
    for (int s = 0; s < 16; ++s) {
        int count = 1 << kLengthCodes[s].bits;
        for (int e = 0; e < count && kLengthCodes[s].base + e < 256; ++e)
            table[kLengthCodes[s].base + e] = {uint8_t(s), uint8_t(e), kLengthCodes[s].bits};
    }
    return table;
}

constexpr std::array<LengthSymbol, 256> kLengthSymbols = MakeLengthSymbols();

// Bits least significant first into little-endian 16-bit words.
class HuffmanWriter {
public:
    HuffmanWriter(ByteSink& sink, int windowClass) : sink_(sink) {
        const WindowClass& wc = kWindowClasses[windowClass];
        literals_.Init(kLiteralSymbols);
        positions_.Init(wc.positionSymbols);
        lowBits_ = wc.lowBits;
    }

    void Literals(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) Symbol(literals_, p[i]);
    }
    void Match(uint32_t length, uint32_t distance) {
        KORVEX_ASSERT(length >= kMinMatch && length - kMinMatch < kLengthSymbols.size() && distance > 0);
        const LengthSymbol& ls = kLengthSymbols[length - kMinMatch];
        Symbol(literals_, kFirstLengthSymbol + ls.symbol);
        PutBits(ls.extra, ls.bits);
        Symbol(positions_, int(distance >> lowBits_));
        PutBits(distance & ((1u << lowBits_) - 1), lowBits_);
    }
    void Finish() {
        uint8_t bits[AdaptiveTree::kMaxNodes];
        int n = literals_.Code(kEndSymbol, bits);
        for (int i = 0; i < n; ++i) PutBit(bits[i]);
        if (count_ > 0) EmitWord();
    }

private:
    void Symbol(AdaptiveTree& tree, int symbol) {
        uint8_t bits[AdaptiveTree::kMaxNodes];
        int n = tree.Code(symbol, bits);
        for (int i = 0; i < n; ++i) PutBit(bits[i]);
        tree.Update(symbol);
    }
    void PutBit(uint32_t bit) {
        accumulator_ |= bit << count_;
        if (++count_ == 16) EmitWord();
    }
    void PutBits(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) PutBit((value >> i) & 1);
    }
    void EmitWord() {
        // Low byte first, one Put each: staging the word in an array for the
        // little-endian helper costs this inner loop more code.
        sink_.Put(uint8_t(accumulator_));
        sink_.Put(uint8_t(accumulator_ >> 8));
        accumulator_ = 0;
        count_ = 0;
    }

    ByteSink& sink_;
    AdaptiveTree literals_;
    AdaptiveTree positions_;
    int lowBits_ = 0;
    uint32_t accumulator_ = 0;
    int count_ = 0;
};

// Head and chain tables of 16-bit buffer positions over a window that slides
// through the input; positions are relative to `base`.
class MatchFinder {
public:
    MatchFinder(const uint8_t* input, uint32_t size, int windowClass, uint32_t goodLength)
        : in_(input), size_(size), window_(1u << kWindowClasses[windowClass].windowBits), good_(goodLength) {
        bufferLength_ = std::min<uint32_t>(size, 2 * window_ + kMaxMatch);
        shift_ = bufferLength_ < 2000 ? 3 : bufferLength_ < 24000 ? 4 : 5;
        mask_ = (1u << (3 * shift_)) - 1;
        head_.assign(size_t(mask_) + 1, kNone);
        chain_.assign(bufferLength_, kNone);
    }

    template <class Writer>
    bool Run(Writer& w, const ByteSink& sink) {
        uint32_t p = 0;
        size_t literalStart = 0;
        size_t literalCount = 0;
        auto flushLiterals = [&] {
            w.Literals(in_ + literalStart, literalCount);
            literalCount = 0;
        };
        while (base_ + p < size_) {
            if (literalCount == kMaxLiteralRun) {
                flushLiterals();
                if (sink.Failed()) return false;
            }
            size_t remaining = size_ - (base_ + p);
            if (remaining >= kMinMatch) {
                if (p >= 2 * window_) p = Slide(p);
                uint16_t previous = Insert(p);
                int32_t limit = Limit(p);
                if (previous != kNone && int16_t(previous) > limit) {
                    uint32_t distance = 0;
                    uint32_t length = Search(p, previous, limit, remaining, &distance);
                    if (length >= kMinMatch) {
                        flushLiterals();
                        uint32_t emitted = EmitMatch(w, length, distance);
                        for (uint32_t i = 1; i < emitted; ++i)
                            if (size_ - (base_ + p + i) >= kMinMatch) Insert(p + i);
                        p += emitted;
                        if (sink.Failed()) return false;
                        continue;
                    }
                }
            }
            if (literalCount == 0) literalStart = base_ + p;
            ++literalCount;
            ++p;
        }
        flushLiterals();
        w.Finish();
        return true;
    }

private:
    uint32_t Hash(uint32_t p) const {
        const uint8_t* b = in_ + base_ + p;
        return ((uint32_t(b[0]) << (2 * shift_)) ^ (uint32_t(b[1]) << shift_) ^ b[2]) & mask_;
    }

    // Inserts position p; returns the previous head of its hash.
    uint16_t Insert(uint32_t p) {
        uint32_t h = Hash(p);
        uint16_t previous = head_[h];
        chain_[p] = previous;
        head_[h] = uint16_t(p);
        return previous;
    }

    int32_t Limit(uint32_t p) const { return p >= window_ ? int32_t(p - window_) : -1; }

    uint32_t Search(uint32_t p, uint16_t first, int32_t limit, size_t remaining, uint32_t* distance) const {
        const uint8_t* b = in_ + base_;
        uint32_t max = uint32_t(std::min<size_t>(bufferLength_ - p, remaining));
        uint32_t stop = std::min(good_, max);
        uint32_t best = 2;
        uint32_t bestAt = 0;
        uint32_t q = first;
        for (;;) {
            if (b[q] == b[p] && b[q + best] == b[p + best] && b[q + 1] == b[p + 1]) {
                uint32_t length = 3;
                while (length < max && b[q + length] == b[p + length]) ++length;
                if (length > best) {
                    best = length;
                    bestAt = q;
                    if (length >= stop) break;
                }
            }
            uint16_t next = chain_[q];
            if (int16_t(next) <= limit) break;
            q = next;
        }
        *distance = p - bestAt;
        return best;
    }

    // Matches above 258 go out as 258s at the same distance; a remainder
    // below 3 stays unconsumed. Returns the bytes covered.
    template <class Writer>
    static uint32_t EmitMatch(Writer& w, uint32_t length, uint32_t distance) {
        uint32_t emitted = 0;
        while (length > kMaxMatch) {
            w.Match(kMaxMatch, distance);
            length -= kMaxMatch;
            emitted += kMaxMatch;
        }
        if (length >= kMinMatch) {
            w.Match(length, distance);
            emitted += length;
        }
        return emitted;
    }

    // Moves the window base so that p lands at `window`. Table values are
    // read as signed 16-bit, so positions past 32767 fall out here.
    uint32_t Slide(uint32_t p) {
        uint32_t d = p - window_;
        auto moved = [d](uint16_t v) -> uint16_t {
            return int32_t(int16_t(v)) < int32_t(d) ? kNone : uint16_t(v - d);
        };
        for (uint16_t& v : head_) v = moved(v);
        for (uint32_t i = 0; i + d < bufferLength_; ++i) chain_[i] = moved(chain_[i + d]);
        for (uint32_t i = bufferLength_ - std::min(d, bufferLength_); i < bufferLength_; ++i) chain_[i] = kNone;
        base_ += d;
        return p - d;
    }

    const uint8_t* in_;
    size_t size_;
    uint32_t window_;
    uint32_t good_;
    uint32_t bufferLength_ = 0;
    uint32_t shift_ = 0;
    uint32_t mask_ = 0;
    size_t base_ = 0;
    std::vector<uint16_t> head_;
    std::vector<uint16_t> chain_;
};

template <class Writer>
bool RunWith(Writer& w, ByteSink& sink, const uint8_t* input, uint32_t size, int windowClass, uint32_t good) {
    MatchFinder finder(input, size, windowClass, good);
    if (!finder.Run(w, sink)) return false;
    return sink.Flush();
}

}  // namespace

bool EncodeBody(IOSlave& output, const uint8_t* input, uint32_t size, int level, int windowClass) {
    if (level < 1 || level > 9 || windowClass < 0 || windowClass > 2) return false;
    const Level& row = kLevels[level];
    auto sink = std::make_unique<ByteSink>(output);
    if (row.form == BodyForm::Huffman) {
        auto w = std::make_unique<HuffmanWriter>(*sink, windowClass);
        return RunWith(*w, *sink, input, size, windowClass, row.goodLength);
    }
    if (windowClass == 0) {
        auto w = std::make_unique<NarrowWriter>(*sink);
        return RunWith(*w, *sink, input, size, windowClass, row.goodLength);
    }
    auto w = std::make_unique<WideWriter>(*sink, windowClass);
    return RunWith(*w, *sink, input, size, windowClass, row.goodLength);
}

}  // namespace Ryn::LZSS
