// Asset search filters: each element kind against hand-written wire bytes,
// names and printable values, equality, and readers fed hostile input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "assetdb/QelFilter.h"
#include "support/Bytes.h"

// Every allocation of the program goes through malloc here, so that a test
// can see the largest single request a reader makes, whether or not the
// system would grant it: a container sized from a count the peer sent shows
// at once.
namespace {

// Off except while ReadRationed is inside the reader, so what gtest and the fixtures allocate is
// not measured. Both atomics are constant-initialized, so operator new can already use them during
// the start-up of other static objects.
std::atomic<bool> g_watchingAllocations{false};
// Largest request in bytes since ReadRationed last set it to zero. Switching the watch off leaves
// the value in place, which is how it can be read afterwards.
std::atomic<size_t> g_largestAllocation{0};

// Shared by the throwing and the nothrow forms of operator new: it reports failure as null and
// leaves the reaction to the caller. The size is noted before malloc is asked, so a request that
// the system refuses is counted too.
void* Allocate(size_t n) noexcept {
    if (g_watchingAllocations.load(std::memory_order_relaxed)) {
        size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
        // A running maximum without a lock. When the exchange fails, it reloads `largest` with the
        // current value, and the loop tests again. With n = 100 over a stored 40 it stores 100; if
        // another thread has meanwhile put 200 there, 100 > 200 is false and the loop ends.
        while (n > largest && !g_largestAllocation.compare_exchange_weak(largest, n, std::memory_order_relaxed)) {
        }
    }
    // malloc(0) may return null, which AllocateOrThrow would take for exhausted memory, while
    // operator new has to return a usable pointer even for size 0. Asking for one byte keeps the
    // two apart.
    return std::malloc(n ? n : 1);
}

void* AllocateOrThrow(size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Replacing these operators acts on the whole test program, not just on this file. New and delete
// have to be replaced together: each new form gets its memory from malloc, so each delete form
// must hand it to free.
void* operator new(size_t n) { return AllocateOrThrow(n); }
void* operator new[](size_t n) { return AllocateOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The compiler may choose the sized forms when it knows the type being deleted. free needs no
// size, so the argument is ignored.
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
// The nothrow forms of delete are called when a constructor throws inside a new (std::nothrow)
// expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// The complete wire form, tag included. Null is a legal argument and stands for "no filter". A
// failed write is reported without ending the test, and whatever was written is still returned for
// comparison.
Bytes WriteBytes(const QelFilterElement* element) {
    Memory memory;
    EXPECT_TRUE(WriteFilterElement(memory.stream, element));
    return memory.Written();
}

// What a read left behind, copied out because the stream is gone when the helper returns. The
// element and the error have to be looked at together: a body cut short still gives an element,
// with the error set, while a null element can come with error 0.
struct ReadResult {
    QelFilterElementPtr element;
    int32_t error = 0;
    int32_t position = 0;
};

ReadResult ReadBytes(const Bytes& bytes) {
    Memory memory(bytes);
    ReadResult result;
    result.element = ReadFilterElement(memory.stream);
    result.error = memory.stream.GetError();
    result.position = memory.stream.Tell();
    return result;
}

// Reading over memory whose backend serves only so many reads: a reader
// that goes on over a count the peer sent, past the bytes present, runs
// into the ration at once instead of for minutes. Also the largest single
// allocation made while reading.
struct RationedRead : ReadResult {
    // Set when the reader asked for more backend reads than it was allowed. The element is null in
    // that case, since the read was abandoned by an exception.
    bool rationExceeded = false;
    // In bytes, and only for requests made between switching the watch on and off.
    size_t largestAllocation = 0;
};

// Counts the calls that reach the backend, not the reads the filter code makes, as TBuffer serves
// small reads from its cache. Running out is an exception and not a short read, because a reader
// that ignores short reads would simply loop on.
class RationedStream : public TBuffer {
public:
    // A type of its own, so that the handler in ReadRationed catches this and nothing else: a
    // std::bad_alloc from an oversized request still gets through and fails the test.
    struct Exceeded {};
    RationedStream(Ryn::DynamicBuffer* buffer, int reads) : TBuffer(buffer, false), left_(reads) {}
    uint32_t ReadRaw(void* dest, uint32_t n) override {
        // The old value is tested, so exactly `reads` calls pass: with 2, the calls that see 2 and
        // 1 are served and the one that sees 0 throws. The counter goes on falling below zero, so
        // later calls throw as well.
        if (left_-- <= 0) throw Exceeded{};
        return TBuffer::ReadRaw(dest, n);
    }

private:
    int left_;
};

RationedRead ReadRationed(const Bytes& bytes) {
    // A few dozen bytes take a handful of backend reads (filling the cache,
    // after a look at the size, and finding the end); a reader that keeps on
    // past the end takes one per element its count claims.
    constexpr int kReads = 16;
    // Memory serves only as the owner of the bytes here. The reader gets a second stream over the
    // same buffer, so memory.stream must not be asked for the error or the position.
    Memory memory(bytes);
    RationedStream stream(&memory.buffer, kReads);
    RationedRead result;
    // Cleared before the watch goes on, so that a value from an earlier case cannot be taken for
    // this one. Memory and the stream are built before this point and stay out of the measurement.
    g_largestAllocation = 0;
    g_watchingAllocations = true;
    try {
        // If the ration runs out, this assignment never happens and the element stays null; the
        // partly read tree is destroyed while the exception unwinds.
        result.element = ReadFilterElement(stream);
    } catch (const RationedStream::Exceeded&) {
        result.rationExceeded = true;
    }
    // Reached on both ways out of the try block, as the handler does not rethrow. It has to come
    // before any further work that might allocate.
    g_watchingAllocations = false;
    result.largestAllocation = g_largestAllocation;
    result.error = stream.GetError();
    result.position = stream.Tell();
    return result;
}

// Far less than a count of 2^31 elements would take, far more than a reader
// needs for input of a few dozen bytes.
constexpr size_t kMaxAllocation = 64 * 1024;

// The bytes of a run of nested groups, each holding the next; the innermost
// holds one Bool "local".
Bytes NestedGroups(int depth) {
    // One level is 10 bytes: the tag, the combine and negate flags, and a child count of 1. Groups
    // have no end mark, so nesting is just these headers in a row, closed by the 8 bytes of the
    // Bool: depth 64 gives 648 bytes.
    const Bytes group = Hex("70757267 01 00 01000000");
    Bytes out;
    for (int i = 0; i < depth; ++i) out.insert(out.end(), group.begin(), group.end());
    return Concat({out, Hex("6C6F6F62 00000000")});
}

// The element must not be null, and T must be the class that belongs to the tag. A wrong tag is
// reported, but the cast is still made, since an ASSERT cannot be used in a function that returns
// a value. The reference is good only as long as the element pointer lives.
template <class T>
const T& As(const QelFilterElementPtr& element, int32_t tag) {
    EXPECT_EQ(element->TypeTag(), tag);
    return static_cast<const T&>(*element);
}

// ---- Tags and the factory ----

TEST(QelFilter, TagsReadAsTheirCharactersFirstMostSignificant) {
    // The constants spell grup, strn, bool, inte, time and asst. On the wire they go out least
    // significant byte first, which is why the hex strings below show them reversed: 70 75 72 67
    // is the group tag.
    EXPECT_EQ(kQelFilterTagGroup, 0x67727570);
    EXPECT_EQ(kQelFilterTagString, 0x7374726E);
    EXPECT_EQ(kQelFilterTagBool, 0x626F6F6C);
    EXPECT_EQ(kQelFilterTagInt, 0x696E7465);
    EXPECT_EQ(kQelFilterTagTimestamp, 0x74696D65);
    EXPECT_EQ(kQelFilterTagAssetID, 0x61737374);
}

TEST(QelFilter, FactoryMakesEachKindWithItsInitialValues) {
    auto group = MakeFilterElement(kQelFilterTagGroup);
    ASSERT_TRUE(group);
    const auto& g = As<QelFilterElementGroup>(group, kQelFilterTagGroup);
    EXPECT_TRUE(g.Combine());
    EXPECT_FALSE(g.IsNegated());
    EXPECT_EQ(g.ChildCount(), 0);

    auto string = MakeFilterElement(kQelFilterTagString);
    ASSERT_TRUE(string);
    const auto& s = As<QelFilterElementString>(string, kQelFilterTagString);
    EXPECT_EQ(s.Field(), 0);
    EXPECT_TRUE(s.Value().IsEmpty());
    EXPECT_FALSE(s.IsExact());

    auto state = MakeFilterElement(kQelFilterTagBool);
    ASSERT_TRUE(state);
    // Not every kind starts at field 0: a Bool starts at 3, "locally-available", and an Int below
    // at 1, "author". These values hold only until something is read; a body cut short leaves 0
    // instead.
    EXPECT_EQ(As<QelFilterElementBool>(state, kQelFilterTagBool).Field(), 3);

    auto range = MakeFilterElement(kQelFilterTagInt);
    ASSERT_TRUE(range);
    const auto& i = As<QelFilterElementInt>(range, kQelFilterTagInt);
    EXPECT_EQ(i.Field(), 1);
    EXPECT_EQ(i.Low(), 0);
    EXPECT_EQ(i.High(), 0);
    EXPECT_FALSE(i.LowClosed());
    EXPECT_FALSE(i.HighClosed());

    auto time = MakeFilterElement(kQelFilterTagTimestamp);
    ASSERT_TRUE(time);
    const auto& t = As<QelFilterElementTimestamp>(time, kQelFilterTagTimestamp);
    EXPECT_EQ(t.Field(), 0);
    EXPECT_EQ(t.Low(), 0);
    EXPECT_EQ(t.High(), 0);
    EXPECT_FALSE(t.LowClosed());
    EXPECT_FALSE(t.HighClosed());

    auto ids = MakeFilterElement(kQelFilterTagAssetID);
    ASSERT_TRUE(ids);
    const auto& a = As<QelFilterElementAssetID>(ids, kQelFilterTagAssetID);
    EXPECT_EQ(a.Field(), 0);
    EXPECT_TRUE(a.KUIDs().empty());
}

TEST(QelFilter, FactoryRefusesOtherTags) {
    // 0, a byte-reversed tag, an upper-case tag.
    for (int32_t tag : {0, 0x70757267, 0x47525550, -1}) EXPECT_FALSE(MakeFilterElement(tag)) << tag;
}

// ---- Wire form of each kind ----

TEST(QelFilter, NoFilterIsATagOfZero) {
    // The writer accepts null, so a caller without a filter needs no case of its own.
    EXPECT_EQ(WriteBytes(nullptr), Hex("00000000"));
    ReadResult read = ReadBytes(Hex("00000000"));
    // A null element with error 0 means that no filter was sent. A tag cut short gives null as
    // well, but with kStreamErrorShortRead, so the pointer alone does not tell the two apart.
    EXPECT_FALSE(read.element);
    EXPECT_EQ(read.error, 0);
}

TEST(QelFilter, GroupHoldingLocalIsWrittenAndRead) {
    // The group's layout: tag, combine flag, negate flag, a four-byte child count, then the
    // children, each starting with its own tag.
    const Bytes wire = Hex("70757267 01 00 01000000 6C6F6F62 00000000");
    QelFilterElementGroup group(std::make_unique<QelFilterElementBool>(kQelBoolLocal));
    EXPECT_EQ(WriteBytes(&group), wire);

    ReadResult read = ReadBytes(wire);
    ASSERT_TRUE(read.element);
    EXPECT_EQ(read.error, 0);
    const auto& g = As<QelFilterElementGroup>(read.element, kQelFilterTagGroup);
    EXPECT_TRUE(g.Combine());
    EXPECT_FALSE(g.IsNegated());
    // Checked with ASSERT because Child returns null for an index out of range, and the next lines
    // dereference it.
    ASSERT_EQ(g.ChildCount(), 1);
    ASSERT_EQ(g.Child(0)->TypeTag(), kQelFilterTagBool);
    EXPECT_EQ(static_cast<const QelFilterElementBool*>(g.Child(0))->Field(), 0);
}

TEST(QelFilter, GroupWithANegatedGroupAsTheConsistImportBuildsIt) {
    QelFilterElementGroup root;
    root.Add(std::make_unique<QelFilterElementString>(kQelStringCategoryList, "CN"));
    root.Add(std::make_unique<QelFilterElementBool>(kQelBoolLocal));
    // A leaf has no negate flag on the wire, so AddNegated puts the Bool into a new group with the
    // flag set. The root therefore holds three children, the last of them a group and not a Bool.
    root.AddNegated(std::make_unique<QelFilterElementBool>(kQelBoolObsolete));
    // The text "CN" has the count 3, two characters and the NUL, and is followed by the exact
    // flag. The indentation shows the nesting; the last eight bytes belong to the inner group, so
    // the root's count is 3 and not 4.
    const Bytes wire = Hex(
        "70757267 01 00 03000000"
        "  6E727473 01000000 03000000 434E00 00"
        "  6C6F6F62 00000000"
        "  70757267 01 01 01000000"
        "    6C6F6F62 05000000");
    EXPECT_EQ(WriteBytes(&root), wire);

    ReadResult read = ReadBytes(wire);
    ASSERT_TRUE(read.element);
    EXPECT_EQ(read.error, 0);
    // The reader stops exactly at the end of the filter, 52 bytes here, without touching what
    // might follow in the same stream.
    EXPECT_EQ(read.position, int32_t(wire.size()));
    EXPECT_TRUE(read.element->IsEqual(root));
    const auto& g = As<QelFilterElementGroup>(read.element, kQelFilterTagGroup);
    ASSERT_EQ(g.ChildCount(), 3);
    ASSERT_EQ(g.Child(2)->TypeTag(), kQelFilterTagGroup);
    EXPECT_TRUE(static_cast<const QelFilterElementGroup*>(g.Child(2))->IsNegated());
}

TEST(QelFilter, GroupFlagsAreCarriedAsRead) {
    // The two flag bytes differ on purpose, so that a reader taking them in the wrong order is
    // noticed.
    ReadResult read = ReadBytes(Hex("70757267 00 01 00000000"));
    ASSERT_TRUE(read.element);
    const auto& g = As<QelFilterElementGroup>(read.element, kQelFilterTagGroup);
    EXPECT_FALSE(g.Combine());
    EXPECT_TRUE(g.IsNegated());
    // Any non-zero byte is a set flag; it is written back as 1.
    ReadResult loose = ReadBytes(Hex("70757267 07 FF 00000000"));
    ASSERT_TRUE(loose.element);
    EXPECT_EQ(WriteBytes(loose.element.get()), Hex("70757267 01 01 00000000"));
}

TEST(QelFilter, StringElementIsWrittenAndRead) {
    QelFilterElementString name(kQelStringAssetName, "\"Big Boy\"");
    // The quotes do not travel: the constructor removes them and the last byte, 01, carries the
    // exact match. The count 8 is the seven characters of Big Boy and the NUL.
    const Bytes wire = Hex("6E727473 00000000 08000000 42696720426F7900 01");
    EXPECT_EQ(WriteBytes(&name), wire);

    ReadResult read = ReadBytes(wire);
    ASSERT_TRUE(read.element);
    const auto& s = As<QelFilterElementString>(read.element, kQelFilterTagString);
    EXPECT_EQ(s.Field(), 0);
    EXPECT_EQ(s.Value(), Ryn::PString("Big Boy"));
    EXPECT_TRUE(s.IsExact());

    // The empty text is a count of 0 with no NUL.
    QelFilterElementString empty(kQelStringRegionList, "");
    EXPECT_EQ(WriteBytes(&empty), Hex("6E727473 04000000 00000000 00"));
}

TEST(QelFilter, BoolElementIsWrittenAndRead) {
    QelFilterElementBool state(kQelBoolHasScriptSource);
    // The field is hex on the wire: 12 is 18, the highest field that has a name.
    EXPECT_EQ(WriteBytes(&state), Hex("6C6F6F62 12000000"));
    ReadResult read = ReadBytes(Hex("6C6F6F62 12000000"));
    ASSERT_TRUE(read.element);
    EXPECT_EQ(As<QelFilterElementBool>(read.element, kQelFilterTagBool).Field(), 18);
}

TEST(QelFilter, IntElementIsReadAndWrittenBack) {
    // Field, low bound, high bound, then one flag per bound that tells whether the bound itself
    // belongs to the range. In the value text a closed bound has a square bracket and an open one
    // a round bracket, so 01 00 gives [1,5).
    const Bytes wire = Hex("65746E69 02000000 01000000 05000000 01 00");
    ReadResult read = ReadBytes(wire);
    ASSERT_TRUE(read.element);
    EXPECT_EQ(read.error, 0);
    const auto& i = As<QelFilterElementInt>(read.element, kQelFilterTagInt);
    EXPECT_EQ(i.Field(), 2);
    EXPECT_EQ(i.Low(), 1);
    EXPECT_EQ(i.High(), 5);
    EXPECT_TRUE(i.LowClosed());
    EXPECT_FALSE(i.HighClosed());
    EXPECT_EQ(i.FieldName(), Ryn::PString("version"));
    EXPECT_EQ(i.ValueText(), Ryn::PString("[1,5)"));
    EXPECT_EQ(WriteBytes(read.element.get()), wire);
}

TEST(QelFilter, TimestampElementIsReadAndWrittenBack) {
    // low 0x0000000100000002, high 0x00000000FFFFFFFF.
    const Bytes wire = Hex("656D6974 01000000 0200000001000000 FFFFFFFF00000000 00 01");
    ReadResult read = ReadBytes(wire);
    ASSERT_TRUE(read.element);
    EXPECT_EQ(read.error, 0);
    const auto& t = As<QelFilterElementTimestamp>(read.element, kQelFilterTagTimestamp);
    EXPECT_EQ(t.Field(), 1);
    // The low bound lies above the high one, 4294967298 against 4294967295. The reader neither
    // swaps nor rejects such a range; it keeps the bounds as sent.
    EXPECT_EQ(t.Low(), 0x100000002LL);
    EXPECT_EQ(t.High(), 0xFFFFFFFFLL);
    EXPECT_FALSE(t.LowClosed());
    EXPECT_TRUE(t.HighClosed());
    EXPECT_EQ(t.FieldName(), Ryn::PString("modification-timestamp"));
    // Only the low 32 bits of each bound are printed.
    EXPECT_EQ(t.ValueText(), Ryn::PString("(2,-1]"));
    // All 64 bits of each bound are kept and written back, although the value text shows just half
    // of them.
    EXPECT_EQ(WriteBytes(read.element.get()), wire);
}

TEST(QelFilter, AssetIDElementKeepsASetInUnsignedOrder) {
    // (2,1,0), (1,9,0), (2,1,0): content id, then packed word.
    ReadResult read = ReadBytes(Hex("74737361 00000000 03000000"
                                    "01000000 02000000  09000000 01000000  01000000 02000000"));
    ASSERT_TRUE(read.element);
    EXPECT_EQ(read.error, 0);
    const auto& a = As<QelFilterElementAssetID>(read.element, kQelFilterTagAssetID);
    // Three KUIDs were sent and two remain, because the duplicate falls together with its twin.
    // The user id decides the order before the content id: <kuid:1:9> comes before <kuid:2:1>
    // although its content id is larger.
    ASSERT_EQ(a.KUIDs().size(), 2u);
    EXPECT_EQ(*a.KUIDs().begin(), KUID(1, 9, 0));
    EXPECT_EQ(a.ValueText(), Ryn::PString("(<kuid:1:9>,<kuid:2:1>,)"));
    // The count is written from the set and the KUIDs in set order, so this is not the input
    // again: the count 3 has become 2.
    EXPECT_EQ(WriteBytes(read.element.get()), Hex("74737361 00000000 02000000"
                                                  "09000000 01000000  01000000 02000000"));

    // A negative user id sorts after every positive one; versions order last.
    // (-3,4,127): packed 0xFFFFFFFD; (5,4,1): packed 0x02000005; (5,4,0).
    ReadResult order = ReadBytes(Hex("74737361 01000000 03000000"
                                     "04000000 FDFFFFFF  04000000 05000002  04000000 05000000"));
    ASSERT_TRUE(order.element);
    const auto& o = As<QelFilterElementAssetID>(order.element, kQelFilterTagAssetID);
    std::vector<KUID> kuids(o.KUIDs().begin(), o.KUIDs().end());
    EXPECT_EQ(kuids, (std::vector<KUID>{KUID(5, 4, 0), KUID(5, 4, 1), KUID(-3, 4, 127)}));
    EXPECT_EQ(o.FieldName(), Ryn::PString("profile-map"));
    // The value text does not show everything that is compared: <kuid:-3:4> is printed without its
    // version 127, while version 1 turns the second KUID into the kuid2 form.
    EXPECT_EQ(o.ValueText(), Ryn::PString("(<kuid:5:4>,<kuid2:5:4:1>,<kuid:-3:4>,)"));
}

TEST(QelFilter, AssetIDReadReplacesWhatTheElementHeld) {
    // Two bodies in a row, without tags: ReadFilterElement takes the tag, and Read starts at the
    // field behind it. The first body holds <kuid:2:1>, the second <kuid:1:9>; a Read that added
    // to the set would end with two.
    Memory memory(Hex("00000000 01000000 01000000 02000000"
                      "00000000 01000000 09000000 01000000"));
    QelFilterElementAssetID ids;
    ASSERT_TRUE(ids.Read(memory.stream));
    ASSERT_TRUE(ids.Read(memory.stream));
    ASSERT_EQ(ids.KUIDs().size(), 1u);
    EXPECT_EQ(*ids.KUIDs().begin(), KUID(1, 9, 0));
}

TEST(QelFilter, GroupReadReplacesItsChildren) {
    Memory memory(Hex("01 00 01000000 6C6F6F62 00000000  01 00 01000000 6C6F6F62 05000000"));
    // The child given here must go at the first Read, and the one read first must go at the
    // second, which leaves only field 5 from the last body.
    QelFilterElementGroup group(std::make_unique<QelFilterElementBool>(kQelBoolFaulty));
    ASSERT_TRUE(group.Read(memory.stream));
    ASSERT_TRUE(group.Read(memory.stream));
    ASSERT_EQ(group.ChildCount(), 1);
    EXPECT_EQ(static_cast<const QelFilterElementBool*>(group.Child(0))->Field(), 5);
}

// ---- Construction ----

TEST(QelFilter, StringConstructorTakesQuotesOffAnExactAssetName) {
    // Quotes count only for field 0 and only as a pair, at the start and at the end. A single
    // quote character cannot be both, so it stays as text, while two quotes give an empty value
    // that is exact, unlike the plain empty text.
    struct Case {
        int32_t field;
        const char* text;
        const char* value;
        bool exact;
    } cases[] = {
        {0, "\"Big Boy\"", "Big Boy", true},
        {1, "\"Big Boy\"", "\"Big Boy\"", false},
        {0, "\"", "\"", false},
        {0, "\"\"", "", true},
        {0, "\"Big Boy", "\"Big Boy", false},
        {0, "Big Boy\"", "Big Boy\"", false},
        {0, "Big Boy", "Big Boy", false},
        {0, "", "", false},
    };
    for (const Case& c : cases) {
        QelFilterElementString s(c.field, c.text);
        EXPECT_EQ(s.Value(), Ryn::PString(c.value)) << c.text;
        EXPECT_EQ(s.IsExact(), c.exact) << c.text;
        EXPECT_EQ(s.Field(), c.field);
    }
}

TEST(QelFilter, GroupTakesNoNullChild) {
    QelFilterElementGroup empty(nullptr);
    EXPECT_EQ(empty.ChildCount(), 0);
    // A null filter is written as tag 0, and a group that meets tag 0 where a child is due fails
    // to read. Dropping null here keeps the count and the children on the wire in agreement.
    empty.Add(nullptr);
    EXPECT_EQ(empty.ChildCount(), 0);
    EXPECT_EQ(WriteBytes(&empty), Hex("70757267 01 00 00000000"));
    // An index out of range, on either side, gives null, so a caller can probe without asking for
    // the count first.
    EXPECT_EQ(empty.Child(0), nullptr);
    EXPECT_EQ(empty.Child(-1), nullptr);
}

TEST(QelFilter, SetNegateActsOnGroupsOnly) {
    QelFilterElementGroup group;
    // Called through the base class, as code that does not know the kind would do; the group's own
    // behaviour has to take effect.
    QelFilterElement& asElement = group;
    asElement.SetNegate(true);
    EXPECT_TRUE(group.IsNegated());
    asElement.SetNegate(false);
    EXPECT_FALSE(group.IsNegated());

    QelFilterElementBool state(kQelBoolLocal);
    // On a leaf the call does nothing, and the bytes are those of a plain Bool. Negating a leaf
    // takes a group around it, as AddNegated makes.
    state.SetNegate(true);
    EXPECT_EQ(WriteBytes(&state), Hex("6C6F6F62 00000000"));
}

// ---- Names and printable values ----

TEST(QelFilter, FieldNamesOfEachKind) {
    // Each case owns its element, and such a pointer can be moved but not copied. The cases are
    // therefore pushed one at a time, since a braced list for the vector would have to copy them.
    struct Case {
        QelFilterElementPtr element;
        const char* name;
    };
    auto string = [](int32_t f) { return std::make_unique<QelFilterElementString>(f, "x"); };
    auto state = [](int32_t f) { return std::make_unique<QelFilterElementBool>(f); };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<QelFilterElementGroup>(), "group"});
    // The index in the table is the field number sent on the wire, so the order of the names is
    // part of the format.
    const char* strings[] = {"asset-name", "category-list", "era-list", "keyword-list", "region-list"};
    for (int32_t f = 0; f < 5; ++f) cases.push_back({string(f), strings[f]});
    cases.push_back({string(5), "unknown"});
    cases.push_back({string(-1), "unknown"});
    // Again indexed by field number, 0 to 18. The loop below has its bound written out, so a new
    // name needs both places changed.
    const char* states[] = {"local",
                            "depotrix",
                            "location-unknown",
                            "locally-available",
                            "up-to-date",
                            "obsolete",
                            "locally-modified",
                            "valid-name",
                            "open-for-edit",
                            "in-archive",
                            "locally-enabled",
                            "has-missing-dependencies",
                            "has-faulty-dependencies",
                            "faulty",
                            "from-tintmill",
                            "builtin",
                            "listing-privilege",
                            "warnings",
                            "has-script-source"};
    for (int32_t f = 0; f < 19; ++f) cases.push_back({state(f), states[f]});
    cases.push_back({state(19), "unknown"});
    // The lowest possible number shows that a negative field is caught before it is used to look
    // up a name.
    cases.push_back({state(INT32_MIN), "unknown"});
    for (const Case& c : cases) EXPECT_EQ(c.element->FieldName(), Ryn::PString(c.name)) << c.name;

    // Int, Timestamp and AssetID fields come from the stream.
    struct WireCase {
        // Only the fields not named elsewhere: Int field 2, Timestamp field 1 and AssetID field 1
        // are checked in the tests that read those kinds.
        const char* hex;
        const char* name;
    } wires[] = {
        {"65746E69 00000000 00000000 00000000 00 00", "local-rating"},
        {"65746E69 01000000 00000000 00000000 00 00", "author"},
        {"65746E69 03000000 00000000 00000000 00 00", "unknown"},
        {"656D6974 00000000 0000000000000000 0000000000000000 00 00", "installation-timestamp"},
        {"656D6974 02000000 0000000000000000 0000000000000000 00 00", "unknown"},
        {"74737361 00000000 00000000", "asset-id"},
        {"74737361 FFFFFFFF 00000000", "unknown"},
    };
    for (const WireCase& w : wires) {
        ReadResult read = ReadBytes(Hex(w.hex));
        ASSERT_TRUE(read.element) << w.hex;
        EXPECT_EQ(read.element->FieldName(), Ryn::PString(w.name)) << w.hex;
    }
}

TEST(QelFilter, ValueTexts) {
    // The text is the same for every Bool field; which state is meant shows only in the field
    // name.
    EXPECT_EQ(QelFilterElementBool(kQelBoolLocal).ValueText(), Ryn::PString("true"));
    EXPECT_EQ(QelFilterElementString(kQelStringKeywordList, "steam").ValueText(), Ryn::PString("steam"));

    QelFilterElementGroup root(std::make_unique<QelFilterElementBool>(kQelBoolLocal));
    root.AddNegated(std::make_unique<QelFilterElementBool>(kQelBoolObsolete));
    root.Add(std::make_unique<QelFilterElementString>(kQelStringCategoryList, "CN"));
    // Children appear as name:value in the order they were added, with nothing between them. The
    // negation of the inner group leaves no trace in the text, so two groups with equal texts can
    // still differ.
    EXPECT_EQ(root.ValueText(), Ryn::PString("(local:truegroup:(obsolete:true)category-list:CN)"));
    EXPECT_EQ(QelFilterElementGroup().ValueText(), Ryn::PString("()"));

    // The bytes 00000080 are 0x80000000, the lowest 32-bit number. That first range has its low
    // bound above its high one and is printed as it stands.
    struct RangeCase {
        const char* hex;
        const char* text;
    } ranges[] = {
        {"65746E69 00000000 FFFFFFFF 00000080 00 01", "(-1,-2147483648]"},
        {"65746E69 00000000 00000000 00000000 01 01", "[0,0]"},
        {"656D6974 00000000 0500000000000000 0600000000000000 01 00", "[5,6)"},
    };
    for (const RangeCase& r : ranges) {
        ReadResult read = ReadBytes(Hex(r.hex));
        ASSERT_TRUE(read.element) << r.hex;
        EXPECT_EQ(read.element->ValueText(), Ryn::PString(r.text)) << r.hex;
    }

    ReadResult empty = ReadBytes(Hex("74737361 00000000 00000000"));
    ASSERT_TRUE(empty.element);
    EXPECT_EQ(empty.element->ValueText(), Ryn::PString("()"));
}

// ---- Equality ----

TEST(QelFilter, EqualityComparesNamesAndValueTexts) {
    EXPECT_TRUE(QelFilterElementBool(kQelBoolLocal).IsEqual(QelFilterElementBool(kQelBoolLocal)));
    // Both value texts are "true", so it is the field name that makes the difference.
    EXPECT_FALSE(QelFilterElementBool(kQelBoolLocal).IsEqual(QelFilterElementBool(kQelBoolFaulty)));
    // Two unknown fields share the name "unknown".
    EXPECT_TRUE(QelFilterElementBool(40).IsEqual(QelFilterElementBool(41)));
    // Kinds are not compared: an unknown Bool and an unknown String "true" are equal.
    EXPECT_TRUE(QelFilterElementBool(40).IsEqual(QelFilterElementString(9, "true")));
    // Asked the other way round too, because each kind could bring its own comparison.
    EXPECT_TRUE(QelFilterElementString(9, "true").IsEqual(QelFilterElementBool(40)));
    // Exactness is not part of the value text.
    EXPECT_TRUE(QelFilterElementString(0, "\"a\"").IsEqual(QelFilterElementString(0, "a")));
    EXPECT_FALSE(QelFilterElementString(0, "a").IsEqual(QelFilterElementString(0, "A")));
}

TEST(QelFilter, GroupEqualityNeedsAGroupWithTheSameFlagsAndChildrenInOrder) {
    auto pair = [](int32_t first, int32_t second) {
        auto group = std::make_unique<QelFilterElementGroup>(std::make_unique<QelFilterElementBool>(first));
        group->Add(std::make_unique<QelFilterElementBool>(second));
        return group;
    };
    auto ab = pair(kQelBoolLocal, kQelBoolFaulty);
    EXPECT_TRUE(ab->IsEqual(*pair(kQelBoolLocal, kQelBoolFaulty)));
    EXPECT_FALSE(ab->IsEqual(*pair(kQelBoolFaulty, kQelBoolLocal)));

    auto negated = pair(kQelBoolLocal, kQelBoolFaulty);
    negated->SetNegate(true);
    // Only the negate flag differs. The value texts are the same, so a comparison by text, as
    // leaves use it, would miss this.
    EXPECT_FALSE(ab->IsEqual(*negated));

    auto shorter = std::make_unique<QelFilterElementGroup>(std::make_unique<QelFilterElementBool>(kQelBoolLocal));
    // Checked in both directions: comparing child by child up to the count of just one side would
    // take the shorter group for equal, as its one child matches.
    EXPECT_FALSE(ab->IsEqual(*shorter));
    EXPECT_FALSE(shorter->IsEqual(*ab));

    ReadResult uncombined = ReadBytes(Hex("70757267 00 00 00000000"));
    ASSERT_TRUE(uncombined.element);
    // Both groups are empty and neither is negated, so the combine flag alone decides.
    EXPECT_FALSE(QelFilterElementGroup().IsEqual(*uncombined.element));
    EXPECT_TRUE(QelFilterElementGroup().IsEqual(QelFilterElementGroup()));

    // A leaf is never equal to a group, and a group only through the group's rule.
    QelFilterElementString lookalike(7, "()");
    EXPECT_FALSE(QelFilterElementGroup().IsEqual(lookalike));
}

// ---- Failures and short input ----

TEST(QelFilter, GroupWithAChildThatCannotBeReadFails) {
    // The failure of a child, however deep, is the failure of the whole tree: in the last case the
    // inner group meets tag 0, and the outer one fails with it. Read through ReadFilterElement,
    // nothing of the partial tree is handed out.
    struct Case {
        const char* what;
        const char* hex;
    } cases[] = {
        {"count 2, one child, then tag 0", "70757267 01 00 02000000 6C6F6F62 00000000 00000000"},
        {"count 2, one child, then nothing", "70757267 01 00 02000000 6C6F6F62 00000000"},
        {"unknown child tag", "70757267 01 00 01000000 47525550"},
        {"child group that fails", "70757267 01 00 01000000 70757267 01 00 01000000 00000000"},
    };
    for (const Case& c : cases) EXPECT_FALSE(ReadBytes(Hex(c.hex)).element) << c.what;

    // Read directly, the group keeps the children it read before the failure.
    Memory memory(Hex("01 00 02000000 6C6F6F62 00000000 00000000"));
    QelFilterElementGroup group;
    // The return value is what tells that the read failed; the child count alone looks like that
    // of a good group with one child.
    EXPECT_FALSE(group.Read(memory.stream));
    EXPECT_EQ(group.ChildCount(), 1);
}

TEST(QelFilter, ShortBodiesLeaveZerosAndRecordTheShortRead) {
    // A group whose count is missing reads as an empty group.
    ReadResult group = ReadBytes(Hex("70757267 00"));
    ASSERT_TRUE(group.element);
    // A body cut short still counts as read: the element is there and the missing parts are zero.
    // A caller who wants to know whether the filter arrived whole must ask the stream for its
    // error.
    EXPECT_EQ(group.error, kStreamErrorShortRead);
    const auto& g = As<QelFilterElementGroup>(group.element, kQelFilterTagGroup);
    EXPECT_FALSE(g.Combine());
    EXPECT_EQ(g.ChildCount(), 0);

    // Ends after the low bound. What came before the cut is kept, 2 and 7; the high bound and both
    // flags are zero.
    ReadResult range = ReadBytes(Hex("65746E69 02000000 07000000"));
    ASSERT_TRUE(range.element);
    EXPECT_EQ(range.error, kStreamErrorShortRead);
    const auto& i = As<QelFilterElementInt>(range.element, kQelFilterTagInt);
    EXPECT_EQ(i.Field(), 2);
    EXPECT_EQ(i.Low(), 7);
    EXPECT_EQ(i.High(), 0);
    EXPECT_FALSE(i.LowClosed());

    ReadResult time = ReadBytes(Hex("656D6974"));
    ASSERT_TRUE(time.element);
    EXPECT_EQ(time.error, kStreamErrorShortRead);
    EXPECT_EQ(As<QelFilterElementTimestamp>(time.element, kQelFilterTagTimestamp).Field(), 0);

    ReadResult state = ReadBytes(Hex("6C6F6F62 01"));
    ASSERT_TRUE(state.element);
    EXPECT_EQ(state.error, kStreamErrorShortRead);
    // One byte of the four has arrived, and it is not used: the field is 0, neither 1 from that
    // byte nor the 3 a new Bool starts with.
    EXPECT_EQ(As<QelFilterElementBool>(state.element, kQelFilterTagBool).Field(), 0);

    // A string count the stream cannot hold.
    ReadResult text = ReadBytes(Hex("6E727473 01000000 FFFFFFFF 4142"));
    ASSERT_TRUE(text.element);
    // Any error will do here. What matters is that the two bytes present are not taken as a
    // shortened text.
    EXPECT_NE(text.error, 0);
    EXPECT_TRUE(As<QelFilterElementString>(text.element, kQelFilterTagString).Value().IsEmpty());

    // A tag cut short is no tag.
    ReadResult tag = ReadBytes(Hex("706C"));
    EXPECT_FALSE(tag.element);
    EXPECT_EQ(tag.error, kStreamErrorShortRead);
}

// ---- Peer data: counts and nesting ----

TEST(QelFilter, AssetIDCountIsBoundedByTheBytesPresent) {
    // FFFFFF7F is the count 2147483647, which at 8 bytes for each KUID would be about 16 GiB if
    // memory were reserved for it. In the third case 18 bytes follow the count: two whole KUIDs
    // are kept and the two bytes left over are not. A negative count reads as none, without an
    // error.
    struct Case {
        const char* what;
        const char* hex;
        std::vector<KUID> kuids;
        int32_t error;
    } cases[] = {
        {"huge count, empty stream", "74737361 00000000 FFFFFF7F", {}, kStreamErrorShortRead},
        {"huge count, one KUID", "74737361 00000000 FFFFFF7F 09000000 01000000", {KUID(1, 9, 0)},
         kStreamErrorShortRead},
        {"count 3, two KUIDs and a tail", "74737361 00000000 03000000 09000000 01000000 01000000 02000000 0400",
         {KUID(1, 9, 0), KUID(2, 1, 0)}, kStreamErrorShortRead},
        {"count 2, half a KUID", "74737361 00000000 02000000 09000000", {}, kStreamErrorShortRead},
        {"negative count", "74737361 00000000 FFFFFFFF 09000000 01000000", {}, 0},
        {"count missing", "74737361 00000000", {}, kStreamErrorShortRead},
    };
    for (const Case& c : cases) {
        Bytes wire = Hex(c.hex);
        RationedRead read = ReadRationed(wire);
        // Two separate traps: the ration catches a reader that loops up to the count, the
        // allocation limit one that reserves for it and then stops at the first short read. Either
        // check alone would let the other through.
        EXPECT_FALSE(read.rationExceeded) << c.what;
        EXPECT_LE(read.largestAllocation, kMaxAllocation) << c.what;
        ASSERT_TRUE(read.element) << c.what;
        EXPECT_EQ(read.error, c.error) << c.what;
        const auto& a = As<QelFilterElementAssetID>(read.element, kQelFilterTagAssetID);
        EXPECT_EQ(std::vector<KUID>(a.KUIDs().begin(), a.KUIDs().end()), c.kuids) << c.what;
        // A short count takes the whole stream, tail included, as the reads it stands for would.
        if (c.error != 0) {
            EXPECT_EQ(read.position, int32_t(wire.size())) << c.what;
        }
    }
}

TEST(QelFilter, AssetIDTailIsNotReadAsTheNextChild) {
    // The count claims two KUIDs; after the one present, a group's next child
    // would otherwise start in the last 8 bytes: "bool", field 0.
    ReadResult read = ReadBytes(Hex("70757267 01 00 02000000"
                                    "  74737361 00000000 02000000 09000000 01000000 6C6F6F62 0000"));
    // If the six bytes after the KUID were left unread, they would pass as a Bool with its field
    // cut short to 0, and the group would come back with two children. With the tail consumed, the
    // second child has no tag and the group fails.
    EXPECT_FALSE(read.element);
    EXPECT_EQ(read.error, kStreamErrorShortRead);
}

TEST(QelFilter, AssetIDCountIsBoundedByAWindowOntoALongerStream) {
    // Two KUIDs follow, but the window ends after the first.
    Memory memory(Hex("74737361 00000000 02000000 09000000 01000000 01000000 02000000"));
    // 20 bytes are the tag, the field and the count, 4 each, and one KUID of 8. The stream below
    // holds 28, so a limit worked out from its size would let the second KUID in.
    TSubFile window(&memory.stream, 0, 20);
    QelFilterElementPtr element = ReadFilterElement(window);
    ASSERT_TRUE(element);
    EXPECT_EQ(window.GetError(), kStreamErrorShortRead);
    const auto& a = As<QelFilterElementAssetID>(element, kQelFilterTagAssetID);
    EXPECT_EQ(std::vector<KUID>(a.KUIDs().begin(), a.KUIDs().end()), std::vector<KUID>{KUID(1, 9, 0)});
}

TEST(QelFilter, AssetIDReadsNothingFromAFailedStream) {
    Memory memory(Hex("00000000 01000000 09000000 01000000"));
    memory.stream.SetError(kStreamErrorOverflow);
    QelFilterElementAssetID ids;
    // The buffer holds a whole KUID, but the earlier error keeps it from being read. Read still
    // returns true, so the failure shows only in the stream's error.
    EXPECT_TRUE(ids.Read(memory.stream));
    EXPECT_TRUE(ids.KUIDs().empty());
}

TEST(QelFilter, GroupCountIsBoundedByTheChildrenPresent) {
    RationedRead read = ReadRationed(Hex("70757267 01 00 FFFFFF7F 6C6F6F62 00000000"));
    EXPECT_FALSE(read.rationExceeded);
    EXPECT_LE(read.largestAllocation, kMaxAllocation);
    // Unlike the KUID list, a group does not keep what it got: the missing second child makes the
    // whole group fail.
    EXPECT_FALSE(read.element);
    EXPECT_EQ(read.error, kStreamErrorShortRead);

    // The count is 0x80000000, negative when read as signed, and gives an empty group without
    // looking for children.
    ReadResult negative = ReadBytes(Hex("70757267 01 00 00000080"));
    ASSERT_TRUE(negative.element);
    EXPECT_EQ(As<QelFilterElementGroup>(negative.element, kQelFilterTagGroup).ChildCount(), 0);
}

TEST(QelFilter, NestingIsCappedAtSixtyFourGroups) {
    // The limit counts groups only; the Bool inside the innermost one comes on top of it. Writing
    // the tree back below shows that the writer manages the same depth.
    Bytes deepest = NestedGroups(kMaxFilterNesting);
    ReadResult read = ReadBytes(deepest);
    ASSERT_TRUE(read.element);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(WriteBytes(read.element.get()), deepest);

    EXPECT_FALSE(ReadBytes(NestedGroups(kMaxFilterNesting + 1)).element);
    // Far deeper input fails the same way, without running the reader down the stack.
    EXPECT_FALSE(ReadBytes(NestedGroups(200000)).element);

    // A group read directly is a root.
    Bytes body(deepest.begin() + 4, deepest.end());
    // The first four bytes, the root's tag, are left out because Read starts behind it. A direct
    // Read counts the root as the first level all the same, so 64 groups fit and 65 do not, just
    // as through ReadFilterElement.
    Memory memory(body);
    QelFilterElementGroup root;
    EXPECT_TRUE(root.Read(memory.stream));
    Bytes tooDeep = NestedGroups(kMaxFilterNesting + 1);
    Memory deeper(Bytes(tooDeep.begin() + 4, tooDeep.end()));
    EXPECT_FALSE(root.Read(deeper.stream));
}

// ---- Round trips ----

TEST(QelFilter, BuiltTreesSurviveARoundTrip) {
    QelFilterElementGroup root;
    root.Add(std::make_unique<QelFilterElementString>(kQelStringAssetName, "\"Big Boy\""));
    // With its NUL this text has the count 301, or 2D 01 00 00 on the wire, so more than the
    // lowest byte of the count is in use.
    root.Add(std::make_unique<QelFilterElementString>(kQelStringKeywordList, std::string(300, 'k')));
    auto inner = std::make_unique<QelFilterElementGroup>(std::make_unique<QelFilterElementBool>(kQelBoolFaulty));
    inner->AddNegated(std::make_unique<QelFilterElementBool>(kQelBoolWarnings));
    root.Add(std::move(inner));
    root.Add(std::make_unique<QelFilterElementBool>(kQelBoolListingPrivilege));

    Bytes wire = WriteBytes(&root);
    ReadResult read = ReadBytes(wire);
    ASSERT_TRUE(read.element);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.position, int32_t(wire.size()));
    EXPECT_TRUE(read.element->IsEqual(root));
    EXPECT_TRUE(root.IsEqual(*read.element));
    // The bytes are compared as well because IsEqual overlooks some things, such as whether a
    // string is exact and the kind of a leaf.
    EXPECT_EQ(WriteBytes(read.element.get()), wire);
    const auto& g = As<QelFilterElementGroup>(read.element, kQelFilterTagGroup);
    EXPECT_TRUE(static_cast<const QelFilterElementString*>(g.Child(0))->IsExact());
}

}  // namespace
