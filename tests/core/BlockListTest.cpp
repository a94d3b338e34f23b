// BlockList and its iterator, checked against a model that knows the blocks.
// Block boundaries are read back from entry addresses: two neighbours in list
// order share a block exactly when the second sits right after the first.
#include "core/BlockList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ryn/PString.h"

namespace {

// A non-trivial entry: the ballast lives on the heap, so a skipped, doubled or
// byte-copied construction or destruction shows up under the sanitizers, and
// `live` counts the objects that exist.
struct Payload {
    // One count serves the whole program, so comparing it with a single list's count works just
    // while no other Payload is alive.
    static inline int live = 0;
    std::string text;
    std::string ballast = std::string(48, '#');

    Payload() { ++live; }
    explicit Payload(std::string t) : text(std::move(t)) { ++live; }
    Payload(const Payload& o) : text(o.text), ballast(o.ballast) { ++live; }
    // A moved-from Payload is still an object until its destructor runs, so moving has to add one
    // as copying does, or the count would drift below the truth.
    Payload(Payload&& o) noexcept : text(std::move(o.text)), ballast(std::move(o.ballast)) { ++live; }
    Payload& operator=(const Payload&) = default;
    Payload& operator=(Payload&&) noexcept = default;
    ~Payload() { --live; }

    // The ballast plays no part in equality, so a Payload built from the text alone is enough to
    // search for an entry.
    bool operator==(const Payload& o) const { return text == o.text; }
};

std::string Text(const Payload& p) { return p.text; }

// An entry that may move as bytes: its text lives behind a pointer. A copy
// of its bytes left behind or lost shows as a double free or a leak under the
// sanitizers, and `live` counts the objects that exist.
struct Handle {
    static inline int live = 0;
    std::unique_ptr<std::string> text;

    explicit Handle(std::string t) : text(std::make_unique<std::string>(std::move(t))) { ++live; }
    // The source is left with a null text and goes on counting until its own destructor runs.
    Handle(Handle&& o) noexcept : text(std::move(o.text)) { ++live; }
    Handle& operator=(Handle&&) noexcept = default;
    ~Handle() { --live; }
};

// The marker keeps a moved-from entry readable, so one left in a list shows up as a layout
// mismatch instead of a null dereference.
std::string Text(const Handle& h) { return h.text ? *h.text : "<moved from>"; }
std::string Text(uint32_t v) { return std::to_string(v); }

using Blocks = std::vector<std::vector<std::string>>;

struct Shape {
    Blocks blocks;
    std::vector<const void*> bases;  // address of each block's first entry
};

// Walks the list once and opens a new block whenever an entry does not sit directly behind the one
// before it. With blocks of 4 filled to {2, 1}, the third entry lies beyond the two unused slots,
// so it starts block 1. Empty blocks cannot be seen this way, as they have no entry to visit.
template <class T, int N>
Shape ShapeOf(BlockList<T, N>& list) {
    Shape shape;
    const T* previous = nullptr;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) {
        // The first entry has no predecessor and so opens the first block.
        if (!previous || it.Get() != previous + 1) {
            shape.blocks.emplace_back();
            shape.bases.push_back(it.Get());
        }
        shape.blocks.back().push_back(Text(*it.Get()));
        previous = it.Get();
    }
    return shape;
}

template <class T, int N>
Blocks LayoutOf(BlockList<T, N>& list) {
    return ShapeOf(list).blocks;
}

std::string Label(size_t block, int entry) { return "b" + std::to_string(block) + "e" + std::to_string(entry); }

// Fills whole blocks, then erases down to the wanted sizes (entries keep their block).
template <class T, int N>
void Build(BlockList<T, N>& list, const std::vector<int>& sizes) {
    for (size_t b = 0; b < sizes.size(); ++b) {
        for (int e = 0; e < N; ++e) list.PushBack(T(Label(b, e)));
    }
    // k numbers the entries as they were filled in and goes up for erased ones too, so k / N stays
    // the block and k % N the slot. With sizes {2, 1} and N = 4, the entries at k = 2 and 3 leave
    // block 0 and those at k = 5 to 7 leave block 1.
    int k = 0;
    for (auto it = list.Begin(); !it.IsEnd(); ++k) {
        if (k % N >= sizes[k / N]) {
            // Erase already returns the entry to go on with; a Next here would skip one and put k
            // out of step with the labels.
            it = list.Erase(it);
        } else {
            it.Next();
        }
    }
}

// The layout Build should leave for the same sizes. Each size must be from 1 to N: a zero would
// give an empty block here, which ShapeOf never reports, and a size above N would name entries
// that Build never made.
Blocks Labels(const std::vector<int>& sizes) {
    Blocks blocks;
    for (size_t b = 0; b < sizes.size(); ++b) {
        blocks.emplace_back();
        for (int e = 0; e < sizes[b]; ++e) blocks.back().push_back(Label(b, e));
    }
    return blocks;
}

// ---------------------------------------------------------------------------
// Random operations against the model.

template <int N>
class Model {
public:
    struct Block {
        std::vector<std::string> values;
        // Null until CheckAgainstModel first meets the block, then fixed for the block's life.
        const void* base = nullptr;
    };
    std::vector<Block> blocks;

    int Count() const {
        int total = 0;
        for (const Block& b : blocks) total += static_cast<int>(b.values.size());
        return total;
    }
    std::vector<std::string> Flat() const {
        std::vector<std::string> all;
        for (const Block& b : blocks) all.insert(all.end(), b.values.begin(), b.values.end());
        return all;
    }
    // Looks at the last block alone, so gaps in earlier blocks stay open: with N = 3, sizes {1, 3}
    // become {1, 3, 1}.
    void PushBack(const std::string& v) {
        if (blocks.empty() || blocks.back().values.size() == N) blocks.emplace_back();
        blocks.back().values.push_back(v);
    }
    // Takes the earliest gap and adds at that block's end, so the new value can land in the middle
    // of the list order: with N = 3, sizes {1, 3} become {2, 3}.
    void InsertFirstFree(const std::string& v) {
        for (Block& b : blocks) {
            if (b.values.size() < N) {
                b.values.push_back(v);
                return;
            }
        }
        blocks.emplace_back();
        blocks.back().values.push_back(v);
    }
    void Erase(int pos, bool unordered) {
        // Turns the list position into a block and a place inside it. For pos 4 and sizes {3, 2},
        // 4 is not below 3, so block 0 is passed and pos becomes 1 in block 1. The position must
        // be below Count(), or the walk would run off the end of the blocks.
        size_t b = 0;
        while (pos >= static_cast<int>(blocks[b].values.size())) pos -= static_cast<int>(blocks[b++].values.size());
        std::vector<std::string>& v = blocks[b].values;
        if (unordered) {
            // The block's own last value fills the gap, so other blocks are untouched. If pos is
            // that last value, it is assigned to itself and then dropped.
            v[pos] = v.back();
            v.pop_back();
        } else {
            v.erase(v.begin() + pos);
        }
        // An emptied block goes at once. This keeps the block count comparable with ShapeOf and
        // lets PushBack rely on the last block being in use.
        if (v.empty()) blocks.erase(blocks.begin() + static_cast<long>(b));
    }
    // The -1 for an absent value is what ExpectAt reads as the end.
    int Find(const std::string& value) const {
        const std::vector<std::string> all = Flat();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == value) return static_cast<int>(i);
        }
        return -1;
    }
};

// Compares blocks and values, then the counts, then the two ways to reach an entry: by index and
// by iterator. The model is not const because the block addresses are recorded here. A failed
// ASSERT leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
// well.
template <int N>
void CheckAgainstModel(BlockList<Payload, N>& list, Model<N>& model) {
    const Shape shape = ShapeOf(list);
    // Must hold before the loop, which uses the model's block numbers to index the shape.
    ASSERT_EQ(shape.blocks.size(), model.blocks.size());
    for (size_t b = 0; b < model.blocks.size(); ++b) {
        ASSERT_EQ(shape.blocks[b], model.blocks[b].values) << "block " << b;
        // A block keeps its storage for as long as it lives: entries never change blocks.
        if (!model.blocks[b].base) model.blocks[b].base = shape.bases[b];
        ASSERT_EQ(shape.bases[b], model.blocks[b].base) << "block " << b;
    }
    const int count = model.Count();
    ASSERT_EQ(list.Count(), count);
    // A Payload still held by the caller would count here too, which is why RunModel keeps its
    // temporaries inside the branches that end before this check.
    ASSERT_EQ(Payload::live, count);

    auto it = list.Begin();
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(list.At(i), it.Get()) << "index " << i;
        // PostIncrement hands back the old position while the iterator itself moves on, so one
        // loop checks both results. After count steps the iterator has to be at the end.
        auto before = it.PostIncrement();
        ASSERT_EQ(before.Get(), list.At(i));
    }
    ASSERT_TRUE(it.IsEnd());
    ASSERT_EQ(list.At(count), nullptr);
    ASSERT_EQ(list.At(-1), nullptr);
}

// The entry at pos, or the end when pos is outside the list.
template <int N>
void ExpectAt(BlockList<Payload, N>& list, const BlockListIterator<Payload, N>& it, long long pos) {
    if (pos < 0 || pos >= list.Count()) {
        // The message is evaluated only when the assertion fails, so Get() is not dereferenced on
        // a real end.
        ASSERT_TRUE(it.IsEnd()) << "expected the end, got " << it.Get()->text;
        return;
    }
    ASSERT_FALSE(it.IsEnd()) << "expected position " << pos;
    ASSERT_EQ(it.Get(), list.At(static_cast<int>(pos)));
}

// Walks with Next instead of AdvanceBy, so the tests of AdvanceBy have a starting point that does
// not depend on it. A pos equal to Count() gives the end.
template <class T, int N>
BlockListIterator<T, N> IteratorAt(BlockList<T, N>& list, int pos) {
    auto it = list.Begin();
    for (int i = 0; i < pos; ++i) it.Next();
    return it;
}

std::string PoolValue(int i) { return "value-" + std::to_string(i); }

// Applies the same random step to the list and to the model and compares them after each one. The
// seed and step in the trace lead back to a failing state. No other Payload may be alive during a
// run, since the live count is checked against the model.
template <int N>
void RunModel(unsigned seed, int steps) {
    std::mt19937 rng(seed);
    auto roll = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    BlockList<Payload, N> list;
    Model<N> model;
    bool growing = true;

    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        // This flips at step 0 as well, so a run opens with 150 steps of few inserts, when the
        // list stays short and blocks come and go often, and then alternates.
        if (step % 150 == 0) growing = !growing;
        const int count = model.Count();
        const int op = roll(0, 99);
        // Out of 100 rolls, a growing stretch gives 55 to inserts, 30 to erasing, 5 to PopFront
        // and 10 to Find. A shrinking one gives 30, 30, 5 and 10, and the remaining 25 go to
        // moving by n. On an empty list the rolls for erasing and popping fall through to Find.
        const int insertShare = growing ? 55 : 30;

        if (op < insertShare) {
            // Just thirty different values, so duplicates are common and Find has to pick the
            // first of several equal entries.
            const std::string v = PoolValue(roll(0, 29));
            if (roll(0, 1)) {
                list.PushBack(Payload(v));
                model.PushBack(v);
            } else {
                list.InsertFirstFree(Payload(v));
                model.InsertFirstFree(v);
            }
        } else if (op < insertShare + 30 && count > 0) {
            const int pos = roll(0, count - 1);
            const bool unordered = roll(0, 1) == 1;
            auto it = IteratorAt(list, pos);
            auto next = unordered ? list.EraseUnordered(it) : list.Erase(it);
            model.Erase(pos, unordered);
            // Both disciplines continue at the slot that was erased, which now
            // holds a later entry, or at the next block's first entry.
            ASSERT_NO_FATAL_FAILURE(ExpectAt(list, next, pos));
        } else if (op < insertShare + 35 && count > 0) {
            // Copied before the pop, because the model's front changes with the Erase below.
            const std::string front = model.Flat().front();
            Payload popped = list.PopFront();
            model.Erase(0, false);
            ASSERT_EQ(popped.text, front);
        } else if (op < insertShare + 45) {
            const std::string v = roll(0, 9) == 0 ? "absent" : PoolValue(roll(0, 29));
            auto found = list.Find(Payload(v));
            const int pos = model.Find(v);
            ASSERT_NO_FATAL_FAILURE(ExpectAt(list, found, pos));
        } else if (count > 0) {
            const int from = roll(0, count - 1);
            // Reaches past both ends from any start: with 5 entries n runs from -6 to 6, so from =
            // 2 can be sent to -4 or to 8, and both must give the end.
            const int n = roll(-count - 1, count + 1);
            auto it = IteratorAt(list, from);
            const bool retreat = roll(0, 1) == 1;
            if (retreat) {
                it.RetreatBy(n);
            } else {
                it.AdvanceBy(n);
            }
            ASSERT_NO_FATAL_FAILURE(ExpectAt(list, it, retreat ? from - n : from + n));
        }
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel(list, model));
    }
    // Called while the list still exists, so the check below shows that DestroyAll itself ended
    // the entries and not the list's destructor.
    list.DestroyAll();
    EXPECT_EQ(Payload::live, 0);
}

TEST(BlockListModel, ThreeSlotBlocks) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        ASSERT_NO_FATAL_FAILURE(RunModel<3>(seed, 3000));
    }
}

TEST(BlockListModel, FourSlotBlocks) {
    for (unsigned seed : {11u, 12u, 13u, 14u, 15u}) {
        ASSERT_NO_FATAL_FAILURE(RunModel<4>(seed, 3000));
    }
}

// With one slot per block, each insert adds a block and each erase removes one, so linking and
// unlinking of blocks is exercised at nearly every change.
TEST(BlockListModel, OneSlotBlocks) {
    for (unsigned seed : {21u, 22u}) {
        ASSERT_NO_FATAL_FAILURE(RunModel<1>(seed, 2000));
    }
}

// ---------------------------------------------------------------------------
// Erasing, case by case (blocks of 4).

struct EraseCase {
    const char* name;
    std::vector<int> sizes;
    // Counted in list order across the blocks: with sizes {4, 1}, position 4 is b1e0.
    int position;
    bool unordered;
    const char* result;  // label to continue from; null: the end
    Blocks after;
};

// googletest finds this function by argument type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class BlockListErase : public ::testing::TestWithParam<EraseCase> {};

// Erases one entry and checks the returned iterator, the remaining layout, the list's beginning
// and the number of live entries.
TEST_P(BlockListErase, ResultAndLayout) {
    const EraseCase& c = GetParam();
    {
        // The list sits in an inner scope so that its destructor has run before the final live
        // check.
        BlockList<Payload, 4> list;
        Build(list, c.sizes);
        // Checks the starting layout first, so that a wrong build is not mistaken for a wrong
        // erase.
        ASSERT_EQ(LayoutOf(list), Labels(c.sizes));

        auto it = IteratorAt(list, c.position);
        auto next = c.unordered ? list.EraseUnordered(it) : list.Erase(it);
        if (c.result) {
            ASSERT_FALSE(next.IsEnd());
            EXPECT_EQ(next.Get()->text, c.result);
        } else {
            EXPECT_TRUE(next.IsEnd());
        }
        EXPECT_EQ(LayoutOf(list), c.after);
        if (c.after.empty()) {
            EXPECT_TRUE(list.Begin().IsEnd());
        } else {
            // Checks that the list's start follows when the first block goes: after erasing
            // position 0 of {1, 2} it has to be b1e0.
            EXPECT_EQ(list.Begin().Get()->text, c.after.front().front());
        }
        EXPECT_EQ(Payload::live, list.Count());
    }
    EXPECT_EQ(Payload::live, 0);
}

// Labels are given at building time and stay with the entries, so they tell where an entry came
// from even after its block has moved up. In {2, 2, 2}, position 3 is b1e1: erasing it leaves b1e0
// alone in its block, and the walk goes on at b2e0, the first entry of the next block.
const EraseCase kEraseCases[] = {
    {"LoneEntryAfterFullBlock", {4, 1}, 4, false, nullptr, {{"b0e0", "b0e1", "b0e2", "b0e3"}}},
    {"LoneEntryAfterFullBlockUnordered", {4, 1}, 4, true, nullptr, {{"b0e0", "b0e1", "b0e2", "b0e3"}}},
    {"OnlyEntryOfOnlyBlock", {1}, 0, false, nullptr, {}},
    {"OnlyEntryOfOnlyBlockUnordered", {1}, 0, true, nullptr, {}},
    // The next block becomes the first, and the walk goes on at its first entry.
    {"OnlyEntryOfFirstBlock", {1, 2}, 0, false, "b1e0", {{"b1e0", "b1e1"}}},
    {"OnlyEntryOfFirstBlockUnordered", {1, 2}, 0, true, "b1e0", {{"b1e0", "b1e1"}}},
    {"OnlyEntryOfMiddleBlock", {2, 1, 2}, 2, false, "b2e0", {{"b0e0", "b0e1"}, {"b2e0", "b2e1"}}},
    {"OnlyEntryOfLastBlock", {2, 1}, 2, true, nullptr, {{"b0e0", "b0e1"}}},
    {"LastEntryOfMiddleBlock", {2, 2, 2}, 3, false, "b2e0", {{"b0e0", "b0e1"}, {"b1e0"}, {"b2e0", "b2e1"}}},
    {"LastEntryOfMiddleBlockUnordered", {2, 2, 2}, 3, true, "b2e0", {{"b0e0", "b0e1"}, {"b1e0"}, {"b2e0", "b2e1"}}},
    {"LastEntryOfLastBlock", {2, 2, 2}, 5, false, nullptr, {{"b0e0", "b0e1"}, {"b1e0", "b1e1"}, {"b2e0"}}},
    {"LastEntryOfLastBlockUnordered", {2, 2, 2}, 5, true, nullptr, {{"b0e0", "b0e1"}, {"b1e0", "b1e1"}, {"b2e0"}}},
    {"OrderedShiftsWithinBlock", {3, 2}, 0, false, "b0e1", {{"b0e1", "b0e2"}, {"b1e0", "b1e1"}}},
    {"UnorderedFillsFromBlockEnd", {3, 2}, 0, true, "b0e2", {{"b0e2", "b0e1"}, {"b1e0", "b1e1"}}},
};

// The last argument names each test after its case, so the names must be unique and hold nothing
// but letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BlockListErase, ::testing::ValuesIn(kEraseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockList, AppendingFillsTheLastBlockBeforeAddingOne) {
    BlockList<Payload, 4> list;
    // e / 4 and e % 4 give the expected place: the fifth entry, e = 4, is labelled b1e0.
    for (int e = 0; e < 5; ++e) list.PushBack(Payload(Label(e / 4, e % 4)));
    EXPECT_EQ(LayoutOf(list), Labels({4, 1}));
    EXPECT_TRUE(list.Erase(IteratorAt(list, 4)).IsEnd());
    EXPECT_EQ(LayoutOf(list), Labels({4}));
}

TEST(BlockList, EraseOfTheEndChangesNothing) {
    BlockList<Payload, 4> list;
    // Find gives the end for an absent value, here on a list without blocks and below on one with
    // two.
    EXPECT_TRUE(list.Erase(list.Find(Payload("x"))).IsEnd());
    Build(list, {2, 1});
    EXPECT_TRUE(list.Erase(list.Find(Payload("x"))).IsEnd());
    EXPECT_TRUE(list.EraseUnordered(list.Find(Payload("x"))).IsEnd());
    EXPECT_EQ(LayoutOf(list), Labels({2, 1}));
}

// ---------------------------------------------------------------------------
// Moving an entry to the back as bytes (blocks of 4).

struct MoveToBackCase {
    const char* name;
    std::vector<int> sizes;
    int position;
    Blocks after;
    // The entry keeps its address: it is already last, or its block goes
    // along with it.
    bool entryStays;
};

void PrintTo(const MoveToBackCase& c, std::ostream* os) { *os << c.name; }

class BlockListMoveToBack : public ::testing::TestWithParam<MoveToBackCase> {};

// Compares addresses from before and after the move. The same string pointer in the last entry
// shows that the text itself came along and was not rebuilt; the entry's own address shows whether
// it changed slots.
TEST_P(BlockListMoveToBack, OrderLayoutAndLife) {
    const MoveToBackCase& c = GetParam();
    {
        BlockList<Handle, 4> list;
        Build(list, c.sizes);
        const Shape before = ShapeOf(list);
        const Handle* entry = IteratorAt(list, c.position).Get();
        // Read before the move, as the entry may have left this slot afterwards. Later the old
        // entry address is compared but not dereferenced.
        const std::string* text = entry->text.get();

        list.MoveToBackAsBytes(IteratorAt(list, c.position));
        const Shape after = ShapeOf(list);
        EXPECT_EQ(after.blocks, c.after);
        const Handle* last = IteratorAt(list, list.Count() - 1).Get();
        EXPECT_EQ(last->text.get(), text);
        EXPECT_EQ(last == entry, c.entryStays);
        // Blocks keep their storage; only a block added at the end is new.
        for (size_t b = 0; b < after.bases.size(); ++b) {
            // In IntoANewBlock, erasing b0e0 from its slot shifts b0e1 down to the same address,
            // so the first two bases are found among the old ones and just the third is new.
            const bool old = std::find(before.bases.begin(), before.bases.end(), after.bases[b]) != before.bases.end();
            EXPECT_TRUE(old || b + 1 == after.bases.size()) << "block " << b;
        }
        EXPECT_EQ(Handle::live, list.Count());
    }
    EXPECT_EQ(Handle::live, 0);
}

// Where the entry goes depends on the last block's room and on whether the entry is alone. With
// {4, 2} it joins the last block, with {4, 4} it needs a new one. With {1, 4} it is alone, so its
// whole block goes to the end and the address stays, although the last block is full.
const MoveToBackCase kMoveToBackCases[] = {
    {"WithinTheLastBlock", {4, 3}, 4, {{"b0e0", "b0e1", "b0e2", "b0e3"}, {"b1e1", "b1e2", "b1e0"}}, false},
    {"IntoTheLastBlocksRoom", {4, 2}, 1, {{"b0e0", "b0e2", "b0e3"}, {"b1e0", "b1e1", "b0e1"}}, false},
    {"IntoANewBlock", {4, 4}, 0, {{"b0e1", "b0e2", "b0e3"}, {"b1e0", "b1e1", "b1e2", "b1e3"}, {"b0e0"}}, false},
    {"LoneEntryOfTheFirstBlock", {1, 4}, 0, {{"b1e0", "b1e1", "b1e2", "b1e3"}, {"b0e0"}}, true},
    {"LoneEntryOfAMiddleBlock", {2, 1, 2}, 2, {{"b0e0", "b0e1"}, {"b2e0", "b2e1"}, {"b1e0"}}, true},
    {"TheLastEntry", {4, 2}, 5, {{"b0e0", "b0e1", "b0e2", "b0e3"}, {"b1e0", "b1e1"}}, true},
    {"TheOnlyEntry", {1}, 0, {{"b0e0"}}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlockListMoveToBack, ::testing::ValuesIn(kMoveToBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockList, MovingTheEndToTheBackChangesNothing) {
    BlockList<Handle, 4> list;
    list.MoveToBackAsBytes(list.Begin());
    EXPECT_EQ(list.Count(), 0);
    Build(list, {2, 1});
    // {2, 1} holds three entries, so position 3 is the end.
    auto end = IteratorAt(list, 3);
    ASSERT_TRUE(end.IsEnd());
    list.MoveToBackAsBytes(end);
    EXPECT_EQ(LayoutOf(list), Labels({2, 1}));
}

// ---------------------------------------------------------------------------
// Moving by n.

TEST(BlockListIterator, MovesByNAcrossBlocks) {
    // A lone entry, one full block, uneven blocks, blocks of one entry and full blocks, so moves
    // begin, end and cross at different kinds of boundaries.
    const std::vector<std::vector<int>> layouts = {{1}, {4}, {2, 3, 1}, {1, 1, 1}, {4, 4, 4}};
    for (const auto& sizes : layouts) {
        BlockList<Payload, 4> list;
        Build(list, sizes);
        const int count = list.Count();
        for (int from = 0; from < count; ++from) {
            // Goes two steps beyond the whole length in both directions: the six entries of {2, 3,
            // 1} are tried with k from -8 to 8 from each start.
            for (int k = -count - 2; k <= count + 2; ++k) {
                SCOPED_TRACE("from " + std::to_string(from) + " k " + std::to_string(k));
                auto advanced = IteratorAt(list, from);
                advanced.AdvanceBy(k);
                ASSERT_NO_FATAL_FAILURE(ExpectAt(list, advanced, from + k));
                auto retreated = IteratorAt(list, from);
                retreated.RetreatBy(-k);
                // Retreating by -k must match advancing by k; when both leave the list, both sides
                // give null.
                ASSERT_EQ(retreated.Get(), advanced.Get());
            }
        }
    }
}

TEST(BlockListIterator, EdgesOfMoving) {
    BlockList<Payload, 4> list;
    Build(list, {2, 3, 1});

    auto it = list.Begin();
    // Stepping back before the first entry gives the end, the same state as running past the last
    // one, and the calls below show that no move leads out of it again.
    it.RetreatBy(1);
    EXPECT_TRUE(it.IsEnd());
    // On the end nothing moves.
    it.AdvanceBy(1);
    EXPECT_TRUE(it.IsEnd());
    it.RetreatBy(-1);
    EXPECT_TRUE(it.IsEnd());
    it.Next();
    EXPECT_TRUE(it.IsEnd());

    it = list.Begin();
    // Extreme counts must end the walk without overflowing on the way.
    it.AdvanceBy(INT_MAX);
    EXPECT_TRUE(it.IsEnd());
    it = IteratorAt(list, 5);
    it.AdvanceBy(INT_MIN);
    EXPECT_TRUE(it.IsEnd());
    it = list.Begin();
    // INT_MIN has no positive counterpart in int, so a plain negation of n would overflow here.
    it.RetreatBy(INT_MIN);
    EXPECT_TRUE(it.IsEnd());

    BlockList<Payload, 4> empty;
    auto none = empty.Begin();
    none.AdvanceBy(1);
    none.RetreatBy(1);
    EXPECT_TRUE(none.IsEnd());
}

// ---------------------------------------------------------------------------
// Set use: InsertFirstFree on a thread-id list, Find, AddUnique.

struct FirstFreeCase {
    const char* name;
    std::vector<int> sizes;
    Blocks after;  // "99" is the inserted value
};

void PrintTo(const FirstFreeCase& c, std::ostream* os) { *os << c.name; }

class BlockListInsertFirstFree : public ::testing::TestWithParam<FirstFreeCase> {};

TEST_P(BlockListInsertFirstFree, Layout) {
    const FirstFreeCase& c = GetParam();
    BlockList<uint32_t, 4> list;
    for (size_t b = 0; b < c.sizes.size(); ++b) {
        // The tens digit tells the block: block 1 holds 10 to 13, so the inserted 99 stands out in
        // the layout.
        for (uint32_t e = 0; e < 4; ++e) list.PushBack(static_cast<uint32_t>(b * 10 + e));
    }
    // The same thinning as in Build, repeated because Build makes its entries from label strings,
    // which a uint32_t cannot be built from. With sizes {4, 2, 4}, k = 6 and 7 are erased, which
    // are the values 12 and 13.
    int k = 0;
    for (auto it = list.Begin(); !it.IsEnd(); ++k) {
        if (k % 4 >= c.sizes[k / 4]) {
            it = list.Erase(it);
        } else {
            it.Next();
        }
    }
    list.InsertFirstFree(99);
    EXPECT_EQ(LayoutOf(list), c.after);
}

const FirstFreeCase kFirstFreeCases[] = {
    {"Empty", {}, {{"99"}}},
    {"FirstBlockHasRoomBeforeLaterBlocks", {3, 4}, {{"0", "1", "2", "99"}, {"10", "11", "12", "13"}}},
    {"MiddleBlockHasRoom", {4, 2, 4}, {{"0", "1", "2", "3"}, {"10", "11", "99"}, {"20", "21", "22", "23"}}},
    {"AllFullAddsBlockAtEnd", {4, 4}, {{"0", "1", "2", "3"}, {"10", "11", "12", "13"}, {"99"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlockListInsertFirstFree, ::testing::ValuesIn(kFirstFreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockList, FindGivesTheFirstEqualEntryInListOrder) {
    BlockList<uint32_t, 4> list;
    EXPECT_TRUE(list.Find(7).IsEnd());
    EXPECT_EQ(list.Find(7).Get(), nullptr);

    // The first 7 is at index 4, at the start of the second block, and another follows at index 6,
    // so Find must cross a block boundary and stop at the earlier one.
    for (uint32_t v : {1u, 2u, 3u, 4u, 7u, 5u, 7u}) list.PushBack(v);
    auto it = list.Find(7);
    EXPECT_EQ(it.Get(), list.At(4));
    it.Next();
    EXPECT_EQ(*it.Get(), 5u);
    EXPECT_TRUE(list.Find(6).IsEnd());
}

// ---------------------------------------------------------------------------
// Entry lifetime and ownership.

TEST(BlockList, PopFrontReturnsTheFirstEntry) {
    BlockList<Payload, 3> list;
    // Four entries in blocks of 3: the third pop empties the first block, and the fourth has to
    // come from the next.
    for (int i = 0; i < 4; ++i) list.PushBack(Payload(PoolValue(i)));
    EXPECT_EQ(list.PopFront().text, PoolValue(0));
    EXPECT_EQ(list.PopFront().text, PoolValue(1));
    EXPECT_EQ(list.PopFront().text, PoolValue(2));
    EXPECT_EQ(list.Begin().Get()->text, PoolValue(3));
    EXPECT_EQ(list.PopFront().text, PoolValue(3));
    EXPECT_EQ(list.Count(), 0);

    BlockList<int*, 13> pointers;
    // On an empty list of pointers PopFront gives null.
    EXPECT_EQ(pointers.PopFront(), nullptr);
    EXPECT_EQ(Payload::live, 0);
}

TEST(BlockList, EntriesDieWithTheList) {
    {
        BlockList<Payload, 3> list;
        for (int i = 0; i < 7; ++i) list.PushBack(Payload(PoolValue(i)));
        EXPECT_EQ(Payload::live, 7);
    }
    EXPECT_EQ(Payload::live, 0);

    BlockList<Payload, 3> list;
    // Seven entries need three blocks of 3, so FreeBlocks has more than one block to give back,
    // and it has to end the entries' lives as well.
    for (int i = 0; i < 7; ++i) list.InsertFirstFree(Payload(PoolValue(i)));
    list.FreeBlocks();
    EXPECT_EQ(Payload::live, 0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Begin().IsEnd());
    // Usable again after being emptied.
    list.PushBack(Payload("again"));
    EXPECT_EQ(LayoutOf(list), Blocks({{"again"}}));
}

TEST(BlockList, MovingHandsTheBlocksOver) {
    BlockList<Payload, 3> source;
    for (int i = 0; i < 4; ++i) source.PushBack(Payload(PoolValue(i)));
    // The address is taken before the move. Finding the same one in the new list shows that the
    // block changed owner and the entries were not moved one by one.
    const Payload* second = source.At(1);

    BlockList<Payload, 3> moved(std::move(source));
    EXPECT_EQ(source.Count(), 0);
    EXPECT_EQ(moved.At(1), second);

    BlockList<Payload, 3> target;
    // The target holds an entry of its own, which the assignment must destroy: four live entries
    // at the end mean that "old" is gone.
    target.PushBack(Payload("old"));
    target = std::move(moved);
    EXPECT_EQ(target.Count(), 4);
    EXPECT_EQ(moved.Count(), 0);
    EXPECT_EQ(Payload::live, 4);
}

// Interned names in entries: the entry's own copy holds the reference.
TEST(BlockList, NamedEntriesHoldOneReferenceEach) {
    struct Named {
        Ryn::PString name;
        int32_t value;
        bool operator==(const Named& o) const { return name == o.name && value == o.value; }
    };
    const Ryn::PString name("BlockListTest-named-entry");
    // Other holders, this local name among them, count as well, so the checks compare with this
    // starting value instead of fixed numbers.
    const int32_t base = name.Node()->refs.load();
    {
        BlockList<Named, 13> list;
        for (int i = 0; i < 20; ++i) list.PushBack(Named{name, i});
        EXPECT_EQ(name.Node()->refs.load(), base + 20);
        list.Erase(list.Find(Named{name, 3}));
        // With 13 slots per block the values 0 to 12 fill the first one, so 3 is erased from the
        // first block and 15 from the second. Each erase has to give back one reference.
        list.EraseUnordered(list.Find(Named{name, 15}));
        EXPECT_EQ(name.Node()->refs.load(), base + 18);
        list.DestroyAll();
        EXPECT_EQ(name.Node()->refs.load(), base);
        // These three are left for the list's destructor, the other way for entries to release
        // their references.
        for (int i = 0; i < 3; ++i) list.PushBack(Named{name, i});
    }
    EXPECT_EQ(name.Node()->refs.load(), base);
}

// Copies throw on demand, to show that a failed append leaves no empty block.
struct Fragile {
    static inline bool failNextCopy = false;
    int value = 0;
    explicit Fragile(int v) : value(v) {}
    Fragile(const Fragile& o) : value(o.value) {
        if (failNextCopy) {
            // The flag is cleared before the throw, so one failure is used up and the next copy
            // works.
            failNextCopy = false;
            throw std::runtime_error("copy failed");
        }
    }
    Fragile& operator=(const Fragile&) = default;
    bool operator==(const Fragile& o) const { return value == o.value; }
};

TEST(BlockList, FailedAppendLeavesNoEmptyBlock) {
    BlockList<Fragile, 2> list;
    const Fragile one(1), two(2), three(3);

    Fragile::failNextCopy = true;
    EXPECT_THROW(list.PushBack(one), std::runtime_error);
    // The first append needs a new block before it can copy the entry. If that block stayed behind
    // empty after the throw, Begin would have nothing valid to point to.
    EXPECT_TRUE(list.Begin().IsEnd());

    list.PushBack(one);
    list.PushBack(two);
    Fragile::failNextCopy = true;
    // Both slots of the only block are taken, so InsertFirstFree needs a new block too and meets
    // the same failure by the other way in.
    EXPECT_THROW(list.InsertFirstFree(three), std::runtime_error);
    // Counted by walking, so a leftover block would show in the iteration itself and not just in
    // Count().
    int walked = 0;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) ++walked;
    EXPECT_EQ(walked, 2);

    list.PushBack(three);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(2)->value, 3);
}

struct Owned {
    static inline int deleted = 0;
    virtual ~Owned() { ++deleted; }
};

// Looks itself up on the way out, as objects that are also registered in the list do.
struct SelfRemoving : Owned {
    BlockList<Owned*, 3>* list = nullptr;
    // Erasing from here changes the list while DeleteAll is working through it, so DeleteAll has
    // to cope with entries that vanish during a deletion.
    ~SelfRemoving() override {
        auto it = list->Find(this);
        if (!it.IsEnd()) list->Erase(it);
    }
};

TEST(BlockList, DeleteAllDeletesOwnedObjects) {
    Owned::deleted = 0;
    BlockList<Owned*, 3> list;
    int objects = 0;
    for (int i = 0; i < 8; ++i) {
        // The entries at i = 1, 4 and 7 are null, so five objects are owned and DeleteAll has to
        // pass over the nulls.
        if (i % 3 == 1) {
            list.PushBack(nullptr);
            continue;
        }
        auto* object = Ryn::Alloc::New<SelfRemoving>();
        // Must be set before the object is deleted, as its destructor uses the pointer without a
        // check.
        object->list = &list;
        list.PushBack(object);
        ++objects;
    }
    list.DeleteAll();
    // Equal numbers mean that no object was missed and none was deleted twice, despite the erasing
    // in between.
    EXPECT_EQ(Owned::deleted, objects);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Begin().IsEnd());
}

}  // namespace
