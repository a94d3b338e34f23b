// The soup handle: empty handles, getters through the converters, setters and
// their bytes, order and unique names, shared sub-soups, copying, printing,
// camera floats and KUID collection.
#include "soup/SoupPtr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "os/Process.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "soup/BinarySoup.h"
#include "support/Bytes.h"

namespace {

using Ryn::PString;

// Gives an empty result both for a missing tag and for a tag that holds no bytes, so a test that
// must tell them apart has to check the type as well. The bytes are copied out, so the result
// stays the same when the tag is set again later.
Bytes DataOf(const SoupPtr& soup, const char* name) {
    MPPtr<ACSRawDataCore> core = soup.GetNamedTagData(PString(name));
    if (!core) return Bytes();
    return Bytes(core->Data(), core->Data() + core->Size());
}

// Lists names in stored order with repeats kept, so comparing the result checks position and
// duplicates as well as presence.
std::vector<std::string> Names(const SoupPtr& soup) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < soup.CountTags(); ++i) names.emplace_back(soup.GetIndexedTagName(i).c_str());
    return names;
}

// Adds a node of the given type and bytes as the root itself would make it.
void AddRaw(SoupPtr& soup, const char* name, int32_t type, const Bytes& bytes) {
    // An empty handle has no root, so a container must exist before GetRoot is used below. Adding
    // straight to the root also skips the replacing that SetNamedTag does, which is how the tests
    // build soups with one name stored twice.
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    MPPtr<ACSRawDataCore> core = ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data());
    root->AddTag(PString(name), root->CreateTag(type, core));
}

// Keeps the order of the list, so the collection tests check in which order KUIDs were found and
// not just which ones.
std::vector<KUID> ToVector(KUIDList& list) {
    std::vector<KUID> out;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) out.push_back(*it.Get());
    return out;
}

TEST(SoupPtrEmpty, ReadsAsASoupWithoutTags) {
    const SoupPtr soup;
    const PString a("a");
    EXPECT_TRUE(soup.IsNull());
    EXPECT_EQ(soup.CountTags(), 0);
    EXPECT_TRUE(soup.GetIndexedTagName(0).IsEmpty());
    EXPECT_TRUE(soup.GetIndexedSoup(0).IsNull());
    EXPECT_FALSE(soup.HasNamedTag(a));
    EXPECT_EQ(soup.GetNamedTagType(a), kTagNone);
    EXPECT_FALSE(soup.GetNamedTagData(a));
    EXPECT_TRUE(soup.GetNamedSoup(a).IsNull());
    // With no names taken, the first number tried is free, so even an empty handle yields a usable
    // name.
    EXPECT_EQ(soup.GetUniqueTagName(), PString("0"));
    EXPECT_TRUE(soup.GetNamedTag(a).IsEmpty());
    // The defaults here are values other than zero, false or null, so a getter that ignored its
    // default and returned a blank value would fail.
    EXPECT_EQ(soup.GetNamedTagAsInt(a, 42), 42);
    EXPECT_TRUE(soup.GetNamedTagAsBool(a, true));
    EXPECT_EQ(soup.GetNamedTagAsFloat(a, 1.5f), 1.5f);
    EXPECT_EQ(soup.GetNamedTagAsKUID(a, KUID(1, 2, 0)), KUID(1, 2, 0));
}

TEST(SoupPtrEmpty, RemoveClearAndCopyOfNothing) {
    SoupPtr soup;
    soup.RemoveNamedTag(PString("a"));
    soup.Clear();
    EXPECT_FALSE(soup.GetRoot());

    // A copy of an empty handle is a new empty soup.
    SoupPtr copy;
    // The copy ends up with a container of its own although the source has none. That is the
    // difference from Clear, which leaves the handle without a root.
    copy.Copy(soup);
    ASSERT_TRUE(copy.GetRoot());
    EXPECT_FALSE(copy.IsNull());
    EXPECT_EQ(copy.CountTags(), 0);
}

TEST(SoupPtr, FromChunkRefusesMissingAndUntypedNodes) {
    // A null pointer, the shared NoTag node and a node of type kTagNone are all "no soup" to
    // FromChunk, and each must leave the handle without a root.
    EXPECT_FALSE(SoupPtr::FromChunk(nullptr).GetRoot());
    EXPECT_FALSE(SoupPtr::FromChunk(NoTag::Get()).GetRoot());
    EXPECT_FALSE(SoupPtr::FromChunk(MakeMP<TDBDataTag>(kTagNone, nullptr)).GetRoot());

    MPPtr<ACSChunk> container = MakeMP<TDBContainerTag>();
    SoupPtr soup = SoupPtr::FromChunk(container);
    EXPECT_EQ(soup.GetRoot(), container.Get());
    // One reference belongs to the local pointer and one to the handle: FromChunk shares the node
    // it is given and does not copy it.
    EXPECT_EQ(container->GetRefCount(), 2);
    EXPECT_FALSE(soup.IsNull());
}

TEST(SoupPtr, EnsureSoupAndGetSoupGiveOneContainer) {
    SoupPtr soup;
    // GetSoup on an empty handle must put the new container into that handle too. If it only
    // returned one, the two roots compared below would differ.
    SoupPtr same = soup.GetSoup();
    ASSERT_TRUE(soup.GetRoot());
    EXPECT_EQ(soup.GetRoot()->GetType(), kTagContainer);
    EXPECT_EQ(same.GetRoot(), soup.GetRoot());
    // A raw pointer adds no reference, so the count of 2 at the end stands for the handles soup
    // and same alone. A second EnsureSoup must neither replace the container nor take another
    // reference.
    ACSChunk* root = soup.GetRoot();
    soup.EnsureSoup();
    EXPECT_EQ(soup.GetRoot(), root);
    EXPECT_EQ(root->GetRefCount(), 2);
}

// The bytes each setter stores, written from the tag type table.
TEST(SoupPtrSetters, StoreTheTypeAndBytes) {
    // Numbers are stored low byte first: -2 is FFFFFFFE and becomes FE FF FF FF, and 2.5f is
    // 40200000 and becomes 00 00 20 40. Booleans are stored as whole four-byte ints.
    SoupPtr soup;
    soup.SetNamedTag(PString("int"), int32_t(-2));
    soup.SetNamedTag(PString("yes"), true);
    soup.SetNamedTag(PString("no"), false);
    soup.SetNamedTag(PString("float"), 2.5f);
    soup.SetNamedTag(PString("floats"), std::vector<float>{1.5f, -2.0f});
    soup.SetNamedTag(PString("text"), "ab");
    // The view covers only "xy" of "xyz" and has no NUL at its end, so the setter must go by the
    // length and add the NUL itself, giving 78 79 00.
    soup.SetNamedTag(PString("view"), std::string_view("xyz", 2));
    soup.SetNamedTag(PString("kuid"), KUID(5, 10, 0));
    // FB FF FF FF is just -5 in two's complement, and 0A 00 00 00 is 10. The third number, 127,
    // adds no bytes of its own, so a KUID tag stays eight bytes long.
    soup.SetNamedTag(PString("kuid2"), KUID(-5, 10, 127));
    soup.SetNamedUntypedTag(PString("bare"));

    struct Case {
        const char* name;
        int32_t type;
        Bytes bytes;
    } cases[] = {
        {"int", kTagInts, Hex("FEFFFFFF")},
        {"yes", kTagInts, Hex("01000000")},
        {"no", kTagInts, Hex("00000000")},
        {"float", kTagFloats, Hex("00002040")},
        {"floats", kTagFloats, Hex("0000C03F 000000C0")},
        {"text", kTagText, Hex("61 62 00")},
        {"view", kTagText, Hex("78 79 00")},
        {"kuid", kTagKUID, Hex("05000000 0A000000")},
        {"kuid2", kTagKUID, Hex("FBFFFFFF 0A000000")},
    };
    // The type is checked next to the bytes because an int and a float tag are both four bytes
    // long, so bytes alone would not show which kind was stored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(soup.GetNamedTagType(PString(c.name)), c.type);
        EXPECT_EQ(DataOf(soup, c.name), c.bytes);
    }
    // An untyped tag exists as an entry, but reads as missing.
    EXPECT_EQ(soup.CountTags(), 10);
    // The entry counts towards the ten tags (nine from the table and this one) and keeps its
    // place, but lookups by name go by the type. Code that walks by index can therefore meet a
    // name for which HasNamedTag is false.
    EXPECT_FALSE(soup.HasNamedTag(PString("bare")));
    EXPECT_EQ(soup.GetNamedTagType(PString("bare")), kTagNone);
    EXPECT_FALSE(soup.GetNamedTagData(PString("bare")));
    EXPECT_EQ(soup.GetNamedTagAsInt(PString("bare"), 9), 9);
}

TEST(SoupPtrSetters, EmptyTextIsATextWithoutBytes) {
    SoupPtr soup;
    soup.SetNamedTag(PString("t"), "");
    // A null C string is stored like an empty one: the tag exists and has the text type. It is
    // neither an untyped tag nor a removal.
    soup.SetNamedTag(PString("n"), static_cast<const char*>(nullptr));
    for (const char* name : {"t", "n"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(soup.HasNamedTag(PString(name)));
        EXPECT_EQ(soup.GetNamedTagType(PString(name)), kTagText);
        // "ab" is stored with its NUL, but empty text is stored with no data at all, so code that
        // reads a text tag must accept a missing core.
        EXPECT_FALSE(soup.GetNamedTagData(PString(name)));
        EXPECT_TRUE(soup.GetNamedTag(PString(name)).IsEmpty());
        // The text converters get no bytes: numbers take their default, a KUID is null.
        EXPECT_EQ(soup.GetNamedTagAsInt(PString(name), 7), 7);
        EXPECT_EQ(soup.GetNamedTagAsFloat(PString(name), 0.5f), 0.5f);
        EXPECT_EQ(soup.GetNamedTagAsKUID(PString(name), KUID(1, 2, 0)), NullKUID);
    }
}

TEST(SoupPtrSetters, EmptyFloatListRemovesTheTag) {
    SoupPtr soup;
    // The tag must exist first, so that the empty list has something to remove. The count of 0
    // afterwards shows that no untyped entry stays behind.
    soup.SetNamedTag(PString("f"), std::vector<float>{1.0f});
    soup.SetNamedTag(PString("f"), std::vector<float>{});
    EXPECT_FALSE(soup.HasNamedTag(PString("f")));
    EXPECT_EQ(soup.CountTags(), 0);
}

TEST(SoupPtrSetters, ReSetTagMovesToTheEnd) {
    SoupPtr soup;
    soup.SetNamedTag(PString("a"), int32_t(0));
    soup.SetNamedTag(PString("b"), int32_t(0));
    soup.SetNamedTag(PString("a"), int32_t(1));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(soup.GetNamedTagAsInt(PString("a"), -1), 1);

    // Any setter replaces any type, and never leaves two of a name.
    soup.SetNamedTag(PString("b"), "text");
    // Setting "b" made the order a, b. This call moves "a" behind it, and the KUID set next
    // replaces the untyped entry, so the result is b, a with one entry for each name.
    soup.SetNamedUntypedTag(PString("a"));
    soup.SetNamedTag(PString("a"), KUID(1, 2, 0));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(soup.GetNamedTagType(PString("a")), kTagKUID);
}

// Setting tags again in any order, across several entry blocks, moves each
// to the end and leaves the others in their order; a set of another type or
// size replaces the node, and a value someone holds is replaced, not changed.
TEST(SoupPtrSetters, ReSettingManyTagsKeepsTheRestInOrder) {
    SoupPtr soup;
    // The expected order is kept here by hand: each step erases the picked name and appends it,
    // which is what the soup itself has to do.
    std::vector<std::string> order;
    std::vector<Bytes> values;
    const auto name = [](int i) { return "t" + std::to_string(i); };
    for (int i = 0; i < 40; ++i) {
        soup.SetNamedTag(PString(name(i)), int32_t(i));
        order.push_back(name(i));
    }
    // The fixed seed repeats the same picks on every run, so a step number reported by the trace
    // can be reproduced.
    std::mt19937 rng(7);
    MPPtr<ACSChunk> held;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        // First, last, and anywhere between.
        const int pick = step % 3 == 0 ? 0 : step % 3 == 1 ? 39 : int(rng() % 40);
        // This has to be a copy. The erase below shifts the strings in the vector, and a reference
        // would then name another tag by the time it is pushed back.
        const std::string tag = order[size_t(pick)];
        switch (rng() % 4) {
            case 0: soup.SetNamedTag(PString(tag), int32_t(step)); break;
            // A float has the same size as an int, so this case changes only the type, while the
            // KUID case changes type and size together.
            case 1: soup.SetNamedTag(PString(tag), float(step)); break;
            case 2: soup.SetNamedTag(PString(tag), KUID(step, 3, 0)); break;
            default:
                // Holding the node while the tag is set again forbids the setter to write into it,
                // so the soup must end up with a different node under that name.
                held = soup.GetRoot()->GetNamedTag(PString(tag));
                soup.SetNamedTag(PString(tag), int32_t(-step));
                break;
        }
        order.erase(order.begin() + pick);
        order.push_back(tag);
        ASSERT_EQ(Names(soup), order);
        // Only the default case fills held. It is reset at the end of the block, or the next step
        // would compare its tag with a stale node and expect the wrong value.
        if (held) {
            EXPECT_NE(held.Get(), soup.GetRoot()->GetNamedTag(PString(tag)).Get());
            EXPECT_EQ(soup.GetNamedTagAsInt(PString(tag), 0), -step);
            held = nullptr;
        }
    }
    // After 400 replacements the handle is still the sole owner of the root, so none of the
    // setters or getters used has kept a reference to it.
    EXPECT_EQ(soup.GetRoot()->GetRefCount(), 1);
}

TEST(SoupPtrSetters, ReplacedNodeIsReleased) {
    SoupPtr soup;
    soup.SetNamedTag(PString("a"), int32_t(1));
    MPPtr<ACSChunk> old = soup.GetRoot()->GetNamedTag(PString("a"));
    // The two references are the soup's entry and old. After the next set the soup lets go of its
    // own, leaving 1.
    EXPECT_EQ(old->GetRefCount(), 2);
    soup.SetNamedTag(PString("a"), int32_t(2));
    EXPECT_EQ(old->GetRefCount(), 1);
}

// A fixed-size value set again may reuse its node: whatever else holds the
// old value (a borrowed core, a copy, a handle) must keep seeing it, and the
// tag still moves to the end.
TEST(SoupPtrSetters, ReSetValueLeavesWhatOthersHoldAlone) {
    struct Case {
        const char* what;
        std::function<void(SoupPtr&, int)> set;
    };
    const std::vector<Case> cases = {
        {"int", [](SoupPtr& s, int v) { s.SetNamedTag(PString("a"), int32_t(v)); }},
        {"float", [](SoupPtr& s, int v) { s.SetNamedTag(PString("a"), float(v)); }},
        {"kuid", [](SoupPtr& s, int v) { s.SetNamedTag(PString("a"), KUID(v, 2, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoupPtr soup;
        c.set(soup, 1);
        // With "b" behind it, "a" starts out first, so a set that rewrote the value in place
        // without moving the entry would be caught by the order check.
        soup.SetNamedTag(PString("b"), int32_t(0));
        // This is a separate copy of the bytes. Comparing the borrowed core with itself later
        // could not show that it had been overwritten.
        const Bytes one = DataOf(soup, "a");

        // A borrowed core of the old value.
        MPPtr<ACSRawDataCore> held = soup.GetNamedTagData(PString("a"));
        c.set(soup, 2);
        EXPECT_EQ(Bytes(held->Data(), held->Data() + held->Size()), one);
        const Bytes two = DataOf(soup, "a");
        // Makes sure that the set really changed the stored value. Otherwise the check that the
        // borrowed bytes are unchanged would pass without proving anything.
        EXPECT_NE(two, one);
        EXPECT_EQ(Names(soup), (std::vector<std::string>{"b", "a"}));
        held = nullptr;

        // A copy shares the nodes' bytes: each side's change stays its own.
        SoupPtr copy;
        copy.Copy(soup);
        c.set(soup, 3);
        // The copy still reads the bytes of 2 after the source was set to 3. Next the copy becomes
        // 4 while the source stays at 3, and only when the source is set to 4 as well do the two
        // agree.
        EXPECT_EQ(DataOf(copy, "a"), two);
        c.set(copy, 4);
        EXPECT_NE(DataOf(soup, "a"), DataOf(copy, "a"));
        c.set(soup, 4);
        EXPECT_EQ(DataOf(soup, "a"), DataOf(copy, "a"));

        // A node held by a handle, then rewritten once nothing holds it.
        MPPtr<ACSChunk> node = soup.GetRoot()->GetNamedTag(PString("a"));
        // Puts "b" last again, so that the following set of "a" has a real move to make and the
        // final order check is not met by chance.
        soup.SetNamedTag(PString("b"), int32_t(5));
        c.set(soup, 6);
        // The held node must still contain the bytes of 4. The copy's "a" also holds 4, so it
        // serves as the expected value while the soup itself already has 6.
        EXPECT_EQ(Bytes(node->GetData(), node->GetData() + node->GetDataSize()), DataOf(copy, "a"));
        node = nullptr;
        // With node released, nothing but the soup holds the current value, so here the setter is
        // free to reuse the node. The result must look the same as when it replaces one.
        c.set(soup, 4);
        EXPECT_EQ(DataOf(soup, "a"), DataOf(copy, "a"));
        EXPECT_EQ(Names(soup), (std::vector<std::string>{"b", "a"}));
    }
}

TEST(SoupPtrSetters, ReSetValueOfARepeatedNameMovesTheFirst) {
    SoupPtr soup;
    AddRaw(soup, "a", kTagInts, Hex("01 00 00 00"));
    AddRaw(soup, "b", kTagInts, Hex("02 00 00 00"));
    AddRaw(soup, "a", kTagInts, Hex("03 00 00 00"));
    // The entries go from a=1, b=2, a=3 to b=2, a=3, a=9: the first "a" is taken out and the new
    // value goes to the end, while the second "a" keeps its old value.
    soup.SetNamedTag(PString("a"), int32_t(9));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"b", "a", "a"}));
    // The name now finds the second of the old tags.
    EXPECT_EQ(soup.GetNamedTagAsInt(PString("a"), -1), 3);
    EXPECT_EQ(soup.GetIndexedTag(2), PString("9"));
    // A different size or type is a new node, in the same place.
    soup.SetNamedTag(PString("a"), KUID(1, 2, 0));
    soup.SetNamedTag(PString("b"), 1.5f);
    // The KUID takes the place of a=3, the first "a" at that point, giving b, a=9, a=KUID. Setting
    // "b" then moves it last, so "a" by name finds the int 9 and index 1 is the KUID.
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(soup.GetNamedTagType(PString("a")), kTagInts);
    EXPECT_EQ(soup.GetIndexedTag(1), PString("<kuid:1:2>"));
    EXPECT_EQ(soup.GetNamedTagAsFloat(PString("b"), 0), 1.5f);
}

TEST(SoupPtrGetters, ConvertOrGiveTheDefault) {
    SoupPtr soup;
    soup.SetNamedTag(PString("f25"), 2.5f);
    // The value would fit an int, yet the int getter is expected to give its default. Whole floats
    // therefore cannot be relied on to read back as ints.
    soup.SetNamedTag(PString("f1m"), 1000000.0f);
    AddRaw(soup, "ints", kTagInts, Hex("01000000 02000000"));
    AddRaw(soup, "int6", kTagInts, Hex("07000000 0000"));  // a part value after one whole
    soup.SetNamedTag(PString("t12"), "12");
    soup.SetNamedTag(PString("t1213"), "12,13");
    soup.SetNamedTag(PString("tkuid"), "<kuid:5:10>");
    soup.SetNamedTag(PString("k"), KUID(5, 10, 0));
    AddRaw(soup, "raw", kTagRaw, Hex("01 02 03 04"));
    SoupPtr sub;
    sub.SetNamedTag(PString("x"), int32_t(1));
    soup.SetNamedSoup(PString("sub"), sub);

    // None of the stored tags converts to these values, so a returned default cannot be mistaken
    // for a converted result.
    const int32_t dInt = -99;
    const float dFloat = -9.5f;
    const KUID dKUID(77, 77, 0);
    struct Case {
        const char* name;
        int32_t asInt;
        float asFloat;
        const char* asText;
        KUID asKUID;
    } cases[] = {
        // Every text converts to a KUID, the null one when unreadable.
        {"f25", 2, 2.5f, "2.5", NullKUID},
        {"f1m", dInt, 1000000.0f, "1e+06", NullKUID},
        {"ints", dInt, dFloat, "1,2", NullKUID},
        {"int6", dInt, 7.0f, "7", KUID(-1, 7, 127)},  // as int: 6 bytes, not one value
        {"t12", 12, 12.0f, "12", KUID(-1, 12, 127)},
        {"t1213", dInt, dFloat, "12,13", NullKUID},
        {"tkuid", dInt, dFloat, "<kuid:5:10>", KUID(5, 10, 0)},
        {"k", dInt, dFloat, "<kuid:5:10>", KUID(5, 10, 0)},
        {"raw", dInt, dFloat, "", dKUID},
        {"sub", dInt, dFloat, "", dKUID},
        {"missing", dInt, dFloat, "", dKUID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PString name(c.name);
        EXPECT_EQ(soup.GetNamedTagAsInt(name, dInt), c.asInt);
        EXPECT_EQ(soup.GetNamedTagAsFloat(name, dFloat), c.asFloat);
        EXPECT_STREQ(soup.GetNamedTag(name).c_str(), c.asText);
        // The KUID column has three outcomes. A bare number such as "12" becomes KUID(-1, 12,
        // 127), text that cannot be read such as "12,13" gives the null KUID, and a tag that has
        // no text form, such as raw data or a container, gives the caller's default.
        EXPECT_EQ(soup.GetNamedTagAsKUID(name, dKUID), c.asKUID);
    }
}

TEST(SoupPtrGetters, Bool) {
    SoupPtr soup;
    soup.SetNamedTag(PString("zero"), int32_t(0));
    soup.SetNamedTag(PString("two"), "2");
    // "yes" is no number, so the result is the default whichever way it is set. That is why this
    // tag is read with both defaults below, while "2" counts as true because it is not zero.
    soup.SetNamedTag(PString("word"), "yes");
    EXPECT_FALSE(soup.GetNamedTagAsBool(PString("zero"), true));
    EXPECT_TRUE(soup.GetNamedTagAsBool(PString("two"), false));
    EXPECT_TRUE(soup.GetNamedTagAsBool(PString("word"), true));
    EXPECT_FALSE(soup.GetNamedTagAsBool(PString("word"), false));
    EXPECT_TRUE(soup.GetNamedTagAsBool(PString("missing"), true));
}

TEST(SoupPtrGetters, TextStopsAtItsNulAndItsSize) {
    SoupPtr soup;
    // The bytes are "ab", a NUL, "cd" and a NUL: the text must end at the first NUL although the
    // tag's size covers more.
    AddRaw(soup, "inner", kTagText, Hex("61 62 00 63 64 00"));
    // Exactly three bytes on the heap, no NUL: a read past them shows in the sanitizer build.
    uint8_t* bytes = new uint8_t[3]{'a', 'b', 'c'};
    // Create is handed the array itself, which the test does not delete. AddRaw would not do here,
    // since it goes through CreateCopy and the core would no longer hold this exact allocation.
    soup.GetRoot()->AddTag(PString("bare"), soup.GetRoot()->CreateTag(kTagText, ACSRawDataCore::Create(3, bytes)));
    EXPECT_STREQ(soup.GetNamedTag(PString("inner")).c_str(), "ab");
    EXPECT_STREQ(soup.GetNamedTag(PString("bare")).c_str(), "abc");
}

TEST(SoupPtrGetters, LeaveNoReferenceBehind) {
    SoupPtr soup;
    soup.SetNamedTag(PString("f"), 2.5f);
    soup.SetNamedTag(PString("k"), KUID(5, 10, 0));
    // Each of these pointers adds one reference to the soup's own, so 2 is the starting count that
    // the getters must leave untouched.
    MPPtr<ACSChunk> f = soup.GetRoot()->GetNamedTag(PString("f"));
    MPPtr<ACSChunk> k = soup.GetRoot()->GetNamedTag(PString("k"));
    // Repeating the calls makes a getter that keeps a reference raise the count by at least three,
    // and covers conversions as well as reads of the stored type.
    for (int i = 0; i < 3; ++i) {
        soup.GetNamedTagAsInt(PString("f"), 0);  // two steps
        soup.GetNamedTagAsFloat(PString("f"), 0);  // same type: shared bytes
        soup.GetNamedTag(PString("k"));
        soup.GetNamedTagAsFloat(PString("k"), 0);
        soup.HasNamedTag(PString("f"));
    }
    EXPECT_EQ(f->GetRefCount(), 2);
    EXPECT_EQ(k->GetRefCount(), 2);

    MPPtr<ACSRawDataCore> data = soup.GetNamedTagData(PString("f"));
    EXPECT_EQ(data->Data(), f->GetData());  // borrowed from the node, which it keeps
    // The third reference comes from the borrowed core, which keeps the node alive for as long as
    // someone holds the bytes.
    EXPECT_EQ(f->GetRefCount(), 3);
}

// The result is the lowest number not used as a name, whatever the order of the tags: 1, 0, 2
// gives 3, and 0, 2 gives the gap at 1. Names are compared as text, so "00" does not occupy "0".
TEST(SoupPtr, UniqueTagName) {
    struct Case {
        std::vector<const char*> names;
        const char* unique;
    } cases[] = {
        {{}, "0"},
        {{"0", "2"}, "1"},
        {{"1", "0", "2"}, "3"},
        {{"00", "a"}, "0"},
    };
    for (const Case& c : cases) {
        SoupPtr soup;
        for (const char* n : c.names) soup.SetNamedTag(PString(n), int32_t(1));
        EXPECT_EQ(soup.GetUniqueTagName(), PString(c.unique));
    }
}

TEST(SoupPtr, IndexedAccess) {
    SoupPtr soup;
    soup.SetNamedTag(PString("v"), int32_t(1));
    SoupPtr sub;
    soup.SetNamedSoup(PString("s"), sub);
    EXPECT_STREQ(soup.GetIndexedTagName(1).c_str(), "s");
    EXPECT_TRUE(soup.GetIndexedTagName(2).IsEmpty());
    EXPECT_TRUE(soup.GetIndexedTagName(-1).IsEmpty());
    // Storing the empty handle gave sub a container, so this compares two real roots and not two
    // nulls.
    EXPECT_EQ(soup.GetIndexedSoup(1).GetRoot(), sub.GetRoot());
    // Index 0 exists but holds an int, and index 5 is past the end. Both give a handle without a
    // root, so the caller cannot tell the two apart from the result.
    EXPECT_FALSE(soup.GetIndexedSoup(0).GetRoot());
    EXPECT_FALSE(soup.GetIndexedSoup(5).GetRoot());
}

// The text by position converts as the text by name does, duplicates included.
TEST(SoupPtr, IndexedTextConvertsAsTheNamedText) {
    SoupPtr soup;
    soup.SetNamedTag(PString("i"), int32_t(7));
    soup.SetNamedTag(PString("f"), 2.5f);
    soup.SetNamedTag(PString("t"), "brick");
    SoupPtr sub;
    soup.SetNamedSoup(PString("s"), sub);
    AddRaw(soup, "t", kTagText, Bytes{'s', 'e', 'c', 'o', 'n', 'd', 0});
    // Stops before index 4, the second "t". Looking that one up by its name would find "brick",
    // the first of the two, and not its own text.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(soup.GetIndexedTag(i), soup.GetNamedTag(soup.GetIndexedTagName(i))) << i;
    EXPECT_STREQ(soup.GetIndexedTag(2).c_str(), "brick");
    EXPECT_STREQ(soup.GetIndexedTag(4).c_str(), "second");
    EXPECT_TRUE(soup.GetIndexedTag(5).IsEmpty());
    EXPECT_TRUE(soup.GetIndexedTag(-1).IsEmpty());
    EXPECT_TRUE(SoupPtr().GetIndexedTag(0).IsEmpty());
}

// The owned texts read as the interned ones for every type, by name and by
// position, and intern nothing: a text read once leaves no cache node behind.
TEST(SoupPtr, OwnedTextsReadAsTheInternedTexts) {
    SoupPtr soup;
    soup.SetNamedTag(PString("i"), int32_t(7));
    soup.SetNamedTag(PString("f"), 2.5f);
    soup.SetNamedTag(PString("k"), KUID(5, 10, 0));
    soup.SetNamedTag(PString("e"), "");
    AddRaw(soup, "inner", kTagText, Hex("61 62 00 63 64 00"));
    uint8_t* bytes = new uint8_t[3]{'a', 'b', 'c'};
    soup.GetRoot()->AddTag(PString("bare"), soup.GetRoot()->CreateTag(kTagText, ACSRawDataCore::Create(3, bytes)));
    SoupPtr sub;
    soup.SetNamedSoup(PString("s"), sub);
    AddRaw(soup, "i", kTagText, Bytes{'l', 'a', 't', 'e', 'r', 0});
    const int32_t count = soup.CountTags();
    // Runs one past the last index on purpose, so the owned and the interned getters are also
    // compared where there is no tag.
    for (int32_t i = 0; i < count + 1; ++i) {
        const PString name = soup.GetIndexedTagName(i);
        EXPECT_EQ(soup.GetIndexedTagText(i).View(), soup.GetIndexedTag(i).View()) << i;
        EXPECT_EQ(soup.GetNamedTagText(name).View(), soup.GetNamedTag(name).View()) << i;
    }
    EXPECT_EQ(soup.GetIndexedTagText(0).View(), "7");
    EXPECT_EQ(soup.GetNamedTagText(PString("inner")).View(), "ab");
    EXPECT_EQ(soup.GetNamedTagText(PString("bare")).View(), "abc");
    // The last tag repeats the name "i". By position it gives its own text, "later", while a
    // lookup by name still gives "7" from the first.
    EXPECT_EQ(soup.GetIndexedTagText(count - 1).View(), "later");
    EXPECT_TRUE(soup.GetIndexedTagText(-1).IsEmpty());
    EXPECT_TRUE(soup.GetNamedTagText(PString("missing")).IsEmpty());
    EXPECT_TRUE(SoupPtr().GetIndexedTagText(0).IsEmpty());
    EXPECT_TRUE(SoupPtr().GetNamedTagText(PString("i")).IsEmpty());
    EXPECT_TRUE(SoupPtr::TextOfNode(nullptr).IsEmpty());
    EXPECT_TRUE(SoupPtr::TextOfNode(NoTag::Get()).IsEmpty());

    // The name is interned before the nodes are counted, so only the reads under test could raise
    // the count.
    const PString name("fresh");
    AddRaw(soup, "fresh", kTagText, Bytes{'n', 'e', 'v', 'e', 'r', '-', 'i', 'n', 't', 'e', 'r', 'n', 'e', 'd', 0});
    MPPtr<ACSChunk> node = soup.GetRoot()->GetNamedTag(name);
    const int32_t refs = node->GetRefCount();
    const size_t nodes = PString::cache.NodeCount();
    EXPECT_EQ(soup.GetNamedTagText(name).View(), "never-interned");
    // count was taken before "fresh" was added. It was then one past the end and is now the index
    // of the new tag.
    EXPECT_EQ(soup.GetIndexedTagText(count).View(), "never-interned");
    EXPECT_EQ(SoupPtr::TextOfNode(node).View(), "never-interned");
    EXPECT_EQ(PString::cache.NodeCount(), nodes);
    EXPECT_EQ(node->GetRefCount(), refs);
}

TEST(SoupPtrSubSoups, AreSharedNotCopied) {
    SoupPtr soup;
    SoupPtr sub;  // empty: receives a new container
    soup.SetNamedSoup(PString("n"), sub);
    ASSERT_TRUE(sub.GetRoot());
    // The value is set after sub was stored, so it is visible through soup only if the entry and
    // the handle share one container.
    sub.SetNamedTag(PString("x"), int32_t(5));
    EXPECT_EQ(soup.GetNamedSoup(PString("n")).GetNamedTagAsInt(PString("x"), 0), 5);

    SoupPtr through = soup.GetNamedSoup(PString("n"));
    through.SetNamedTag(PString("y"), int32_t(6));
    EXPECT_EQ(sub.GetNamedTagAsInt(PString("y"), 0), 6);
    EXPECT_EQ(soup.GetNamedTagType(PString("n")), kTagContainer);
    // "x" is a tag of the sub-soup. Lookups by name look at direct tags only and do not search
    // nested soups.
    EXPECT_TRUE(soup.GetNamedSoup(PString("x")).IsNull());
}

// One sub-soup under two names: replacing or removing one name leaves the other.
TEST(SoupPtrSubSoups, SharedUnderTwoNames) {
    SoupPtr soup;
    SoupPtr shared;
    shared.SetNamedTag(PString("x"), int32_t(1));
    soup.SetNamedSoup(PString("a"), shared);
    soup.SetNamedSoup(PString("b"), shared);

    SoupPtr other;
    // Only the entry "b" may change. Reusing the container node in place, as may be done for
    // fixed-size values, would change what "a" shows as well.
    soup.SetNamedSoup(PString("b"), other);
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(soup.GetNamedSoup(PString("a")).GetRoot(), shared.GetRoot());
    EXPECT_EQ(soup.GetNamedSoup(PString("b")).GetRoot(), other.GetRoot());

    soup.SetNamedSoup(PString("c"), shared);
    soup.RemoveNamedTag(PString("c"));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(soup.GetNamedSoup(PString("a")).GetRoot(), shared.GetRoot());
}

TEST(SoupPtr, RemoveNamedTagTakesOnlyTheFirstOfAName) {
    SoupPtr soup;
    AddRaw(soup, "a", kTagInts, Hex("01000000"));
    AddRaw(soup, "b", kTagInts, Hex("02000000"));
    AddRaw(soup, "a", kTagInts, Hex("03000000"));
    // The entries a=1, b=2, a=3 become b=2, a=3, so removing a repeated name uncovers the next tag
    // of that name instead of making the name disappear.
    soup.RemoveNamedTag(PString("a"));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(soup.GetNamedTagAsInt(PString("a"), 0), 3);
    soup.RemoveNamedTag(PString("zz"));
    EXPECT_EQ(soup.CountTags(), 2);
}

TEST(SoupPtr, ClearReleasesTheSoup) {
    SoupPtr soup;
    soup.SetNamedTag(PString("a"), int32_t(1));
    // GetRootPtr gives a counted pointer, needed here because the container must outlive Clear for
    // its count to be read.
    MPPtr<ACSChunk> root = soup.GetRootPtr();
    EXPECT_EQ(root->GetRefCount(), 2);
    soup.Clear();
    EXPECT_TRUE(soup.IsNull());
    EXPECT_EQ(root->GetRefCount(), 1);
}

TEST(SoupPtrCopy, IsIndependentOfTheSource) {
    SoupPtr source;
    source.SetNamedTag(PString("a"), int32_t(1));
    SoupPtr sub;
    sub.SetNamedTag(PString("x"), "deep");
    source.SetNamedSoup(PString("s"), sub);

    SoupPtr copy;
    // Copy replaces what the target held and does not merge into it, so this tag must be gone
    // afterwards.
    copy.SetNamedTag(PString("stale"), int32_t(0));
    copy.Copy(source);
    EXPECT_EQ(Names(copy), (std::vector<std::string>{"a", "s"}));
    EXPECT_NE(copy.GetRoot(), source.GetRoot());

    copy.SetNamedTag(PString("a"), int32_t(2));
    // The temporary handle shares the copy's own sub-soup, so the change stays in the copy. The
    // source's nested text must still be "deep", which shows that Copy also separates nested
    // containers.
    copy.GetNamedSoup(PString("s")).SetNamedTag(PString("x"), "changed");
    EXPECT_EQ(source.GetNamedTagAsInt(PString("a"), 0), 1);
    EXPECT_STREQ(sub.GetNamedTag(PString("x")).c_str(), "deep");
    EXPECT_STREQ(copy.GetNamedSoup(PString("s")).GetNamedTag(PString("x")).c_str(), "changed");

    // The source may go first: copied bytes keep what they borrow alive.
    source.Clear();
    // sub holds its own reference to the nested container, so clearing source alone would not
    // release it.
    sub.Clear();
    EXPECT_EQ(copy.GetNamedTagAsInt(PString("a"), 0), 2);
}

TEST(SoupPtrCopy, OntoItselfKeepsTheSoup) {
    SoupPtr soup;
    soup.SetNamedTag(PString("a"), int32_t(1));
    soup.SetNamedTag(PString("b"), "x");
    ACSChunk* root = soup.GetRoot();

    soup.Copy(soup);
    EXPECT_EQ(soup.GetRoot(), root);
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b"}));

    // Here the handles differ but the container is the same, so comparing handle addresses would
    // not be enough for Copy to notice it is copying a soup onto itself.
    SoupPtr sameSoup = soup;
    sameSoup.Copy(soup);
    EXPECT_EQ(Names(sameSoup), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(soup.GetNamedTagAsInt(PString("a"), 0), 1);
}

// A sub-soup copied into the handle that held its only other reference.
TEST(SoupPtrCopy, FromOwnSubSoup) {
    SoupPtr soup;
    SoupPtr sub;
    sub.SetNamedTag(PString("x"), int32_t(3));
    soup.SetNamedSoup(PString("s"), sub);
    // Leaves the entry "s" as the sole owner of the sub-soup. Replacing soup's root drops that
    // entry, so the tags have to survive through the temporary handle passed to Copy, which lives
    // until the call ends.
    sub.Clear();
    soup.Copy(soup.GetNamedSoup(PString("s")));
    EXPECT_EQ(Names(soup), std::vector<std::string>{"x"});
    EXPECT_EQ(soup.GetNamedTagAsInt(PString("x"), 0), 3);
}

TEST(GetCameraFloats, ReadsTheCameraTagAsFloats) {
    struct Case {
        const char* what;
        int32_t type;
        Bytes bytes;  // unused for a missing tag (type -1)
        bool result;
        std::vector<float> values;
    } cases[] = {
        {"float list", kTagFloats, Hex("0000803F 00000040 00004040"), true, {1, 2, 3}},
        {"part value left out", kTagFloats, Hex("0000803F 0000"), true, {1}},
        {"part value only", kTagFloats, Hex("0000"), false, {}},
        {"one int", kTagInts, Hex("05000000"), true, {5}},
        {"int list", kTagInts, Hex("01000000 02000000"), false, {}},
        {"text number", kTagText, Concat({TextBytes("1.5"), Hex("00")}), true, {1.5f}},
        {"text list", kTagText, Concat({TextBytes("1 2"), Hex("00")}), false, {}},
        {"raw", kTagRaw, Hex("0000803F"), false, {}},
        {"untyped", kTagNone, Bytes(), false, {}},
        {"missing", -1, Bytes(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoupPtr soup;
        soup.EnsureSoup();
        if (c.type >= 0) AddRaw(soup, "camera", c.type, c.bytes);
        // Starts with leftover values, so a call that returns false must be seen to empty the list
        // and not just leave it alone.
        std::vector<float> values{9, 9};
        EXPECT_EQ(GetCameraFloats(soup, values), c.result);
        EXPECT_EQ(values, c.values);
    }
    std::vector<float> values{9};
    EXPECT_FALSE(GetCameraFloats(SoupPtr(), values));
    EXPECT_TRUE(values.empty());
}

TEST(KUIDCollection, ReferencedKUIDsParseTextStrictlyAndRecurse) {
    SoupPtr soup;
    soup.SetNamedTag(PString("t1"), "<kuid:1:2>");
    soup.SetNamedTag(PString("t2"), "kuid 1 2");   // not a KUID text
    soup.SetNamedTag(PString("t3"), "1:2");        // only the lenient form
    soup.SetNamedTag(PString("k1"), KUID(3, 4, 0));
    soup.SetNamedTag(PString("k2"), KUID(1, 2, 0));  // the same as t1
    soup.SetNamedTag(PString("null"), NullKUID);
    soup.SetNamedTag(PString("int"), int32_t(5));
    SoupPtr sub;
    sub.SetNamedTag(PString("deep"), "<kuid2:5:6:7>");
    sub.SetNamedTag(PString("again"), KUID(3, 4, 0));
    SoupPtr subsub;
    subsub.SetNamedTag(PString("deeper"), KUID(8, 9, 0));
    sub.SetNamedSoup(PString("inner"), subsub);
    soup.SetNamedSoup(PString("sub"), sub);

    KUIDList list;
    AddUniqueKUID(list, KUID(3, 4, 0));  // already there: not added again
    // The list starts with 3:4. The walk adds 1:2 from t1, skips the repeats and the null KUID,
    // ignores the int, then goes into the sub-soups for 5:6:7 and 8:9. Tags are visited in stored
    // order, which fixes the expected result.
    CollectReferencedKUIDs(soup, list);
    EXPECT_EQ(ToVector(list), (std::vector<KUID>{KUID(3, 4, 0), KUID(1, 2, 0), KUID(5, 6, 7), KUID(8, 9, 0)}));

    KUIDList none;
    CollectReferencedKUIDs(SoupPtr(), none);
    EXPECT_EQ(none.Count(), 0);
}

// A second tag of a name already seen is read as the first.
TEST(KUIDCollection, DuplicateNamesReadTheFirstTag) {
    SoupPtr soup;
    AddRaw(soup, "k", kTagKUID, Hex("01000000 02000000"));
    AddRaw(soup, "k", kTagKUID, Hex("03000000 04000000"));
    KUIDList list;
    CollectReferencedKUIDs(soup, list);
    EXPECT_EQ(ToVector(list), std::vector<KUID>{KUID(1, 2, 0)});
}

// Whatever the types, a later tag of a name already seen adds nothing: a
// lookup by that name finds the first, which was collected already.
TEST(KUIDCollection, DuplicateNamesAddNothingWhateverTheirTypes) {
    SoupPtr inner;
    inner.SetNamedTag(PString("i"), KUID(9, 9, 0));
    struct Case {
        const char* what;
        void (*first)(SoupPtr& soup, SoupPtr& inner);
        std::vector<KUID> collected;
        // The two lists differ for two reasons: the direct collector converts, so an int 5 yields
        // KUID(-1, 5, 127), and it does not go into containers, so the nested 9:9 appears in the
        // other list alone.
        std::vector<KUID> direct;  // CollectSoupKUIDs: the first tag converted
    };
    const Case cases[] = {
        {"after a text that is no KUID", [](SoupPtr& s, SoupPtr&) { s.SetNamedTag(PString("n"), "hello"); }, {}, {}},
        {"after an untyped tag", [](SoupPtr& s, SoupPtr&) { AddRaw(s, "n", kTagNone, Bytes()); }, {}, {}},
        {"after an int", [](SoupPtr& s, SoupPtr&) { s.SetNamedTag(PString("n"), int32_t(5)); }, {},
         {KUID(-1, 5, 127)}},
        {"after a container", [](SoupPtr& s, SoupPtr& i) { s.SetNamedSoup(PString("n"), i); }, {KUID(9, 9, 0)}, {}},
        {"after a short KUID tag", [](SoupPtr& s, SoupPtr&) { AddRaw(s, "n", kTagKUID, Hex("01000000")); }, {}, {}},
    };
    for (const Case& c : cases) {
        SoupPtr soup;
        soup.EnsureSoup();
        c.first(soup, inner);
        // Each kind of tag that would add a KUID, under the same name.
        AddRaw(soup, "n", kTagKUID, Hex("01000000 02000000"));
        AddRaw(soup, "n", kTagText, TextBytes("<kuid:3:4>"));
        SoupPtr again;
        again.SetNamedTag(PString("deep"), KUID(5, 6, 0));
        // Added through the root because SetNamedSoup would replace the first "n", and the case
        // under test would be lost.
        soup.GetRoot()->AddTag(PString("n"), again.GetRootPtr());
        soup.SetNamedTag(PString("other"), KUID(7, 8, 0));  // another name still counts

        std::vector<KUID> expected = c.collected;
        expected.push_back(KUID(7, 8, 0));
        KUIDList list;
        CollectReferencedKUIDs(soup, list);
        EXPECT_EQ(ToVector(list), expected) << c.what;

        // The same through the view of a loaded binary soup.
        Memory memory;
        WriteBinarySoup(memory.stream, soup);
        // Writing leaves the position behind the last byte, so it is set back to the start before
        // the soup is read from the same buffer.
        memory.buffer.SetPosition(0);
        SoupPtr loaded;
        ASSERT_TRUE(ReadBinarySoup(loaded, memory.stream)) << c.what;
        KUIDList fromView;
        CollectReferencedKUIDs(loaded, fromView);
        EXPECT_EQ(ToVector(fromView), expected) << c.what << " (loaded)";

        std::vector<KUID> expectedDirect = c.direct;
        expectedDirect.push_back(KUID(7, 8, 0));
        KUIDList direct;
        CollectSoupKUIDs(soup, direct);
        EXPECT_EQ(ToVector(direct), expectedDirect) << c.what;
    }
}

// The walk by index gives what looking each tag up by name gave, in the same
// order, on soups with repeated names, nesting and many KUIDs (more than a
// list block holds), into a list that already holds some.
void CollectByName(const SoupPtr& soup, KUIDList& list) {
    for (int32_t i = 0; i < soup.CountTags(); ++i) {
        const PString name = soup.GetIndexedTagName(i);
        switch (soup.GetNamedTagType(name)) {
            case kTagText:
                AddUniqueKUID(list, KUID::Parse(soup.GetNamedTag(name).c_str(), true));
                break;
            case kTagKUID:
                AddUniqueKUID(list, soup.GetNamedTagAsKUID(name, NullKUID));
                break;
            case kTagContainer:
                CollectByName(soup.GetNamedSoup(name), list);
                break;
        }
    }
}

// The generator is passed by reference, so nested soups continue one sequence and the whole tree
// follows from the seed. Sizes shrink by a quarter: 160 tags at the top, 40 picks below and 10 at
// the deepest level.
void FillRandomly(SoupPtr& soup, std::mt19937& random, int tags, int depth) {
    soup.EnsureSoup();
    for (int i = 0; i < tags; ++i) {
        // Few names, so that many repeat; few KUIDs, so that many repeat too.
        const std::string name = "t" + std::to_string(random() % 200);
        const KUID kuid(int32_t(random() % 7), int32_t(random() % 300), int32_t(random() % 3));
        switch (random() % 6) {
            case 0: {
                uint8_t bytes[KUID::kSoupBytes];
                kuid.ToSoupBytes(bytes);
                AddRaw(soup, name.c_str(), kTagKUID, Bytes(bytes, bytes + sizeof bytes));
                break;
            }
            case 1: {
                const std::string text(kuid.ToTagString().View());
                AddRaw(soup, name.c_str(), kTagText, TextBytes(text.c_str()));
                break;
            }
            case 2:
                AddRaw(soup, name.c_str(), kTagText, TextBytes("not a KUID"));
                break;
            case 3:
                AddRaw(soup, name.c_str(), kTagInts, Hex("05000000"));
                break;
            // Takes two of the six outcomes, so about a third of the picks are containers. At
            // depth 2 these picks add nothing, which ends the recursion and leaves that soup with
            // fewer tags than were asked for.
            default:
                if (depth < 2) {
                    SoupPtr sub;
                    FillRandomly(sub, random, tags / 4, depth + 1);
                    // Goes through AddTag so that repeated names stay in the soup. SetNamedSoup
                    // would remove the duplicates this test needs.
                    soup.GetRoot()->AddTag(PString(name), sub.GetRootPtr());
                }
                break;
        }
    }
}

TEST(KUIDCollection, OneWalkCollectsWhatLookupsByNameCollected) {
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        std::mt19937 random(seed);
        SoupPtr soup;
        FillRandomly(soup, random, 160, 0);
        KUIDList byName, byWalk;
        // Both lists start with the same two KUIDs, which the random soup can also produce, so
        // entries that were there beforehand must be recognised as duplicates too.
        for (KUIDList* list : {&byName, &byWalk}) {
            list->PushBack(KUID(1, 1, 1));
            list->PushBack(KUID(2, 2, 2));
        }
        CollectByName(soup, byName);
        CollectReferencedKUIDs(soup, byWalk);
        // Checks that the generated soup is large enough to matter. With fewer KUIDs the
        // comparison could pass without the list growing past one block.
        EXPECT_GT(byName.Count(), 128) << seed;
        EXPECT_EQ(ToVector(byWalk), ToVector(byName)) << seed;
    }
}

TEST(KUIDCollection, SoupKUIDsTakeEveryDirectTagThatConverts) {
    SoupPtr soup;
    soup.SetNamedTag(PString("t1"), "<kuid:1:2>");
    soup.SetNamedTag(PString("t3"), "1:2");  // lenient: the same KUID
    soup.SetNamedTag(PString("t4"), "<kuid:5:6>");
    soup.SetNamedTag(PString("k"), KUID(3, 4, 0));
    soup.SetNamedTag(PString("word"), "hello");
    soup.SetNamedTag(PString("int"), int32_t(5));  // through text: the content id 5
    AddRaw(soup, "raw", kTagRaw, Hex("01000000 02000000"));
    SoupPtr sub;
    sub.SetNamedTag(PString("deep"), KUID(8, 9, 0));  // not a direct tag
    soup.SetNamedSoup(PString("sub"), sub);

    KUIDList list;
    // Tags are taken in stored order: 1:2, then 5:6, 3:4 and the int as -1:5. "hello" adds
    // nothing, raw data does not convert, and the nested 8:9 is not reached because this collector
    // stays at the top level.
    CollectSoupKUIDs(soup, list);
    EXPECT_EQ(ToVector(list), (std::vector<KUID>{KUID(1, 2, 0), KUID(5, 6, 0), KUID(3, 4, 0), KUID(-1, 5, 127)}));
}

TEST(KUIDCollection, MakeKUIDListSoupNumbersTheNonNullKUIDs) {
    KUIDList list;
    list.PushBack(KUID(1, 2, 0));
    list.PushBack(NullKUID);
    list.PushBack(KUID(3, 4, 5));
    SoupPtr soup = MakeKUIDListSoup(list);
    // The null KUID uses up no number, so 3:4:5 is stored as "1" although it is third in the list.
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(soup.GetNamedTagType(PString("0")), kTagKUID);
    EXPECT_EQ(soup.GetNamedTagAsKUID(PString("0"), NullKUID), KUID(1, 2, 0));
    EXPECT_EQ(soup.GetNamedTagAsKUID(PString("1"), NullKUID), KUID(3, 4, 5));

    KUIDList empty;
    SoupPtr none = MakeKUIDListSoup(empty);
    EXPECT_EQ(none.CountTags(), 0);
}

// The printconfig output: the text form's bytes and one newline.
TEST(SoupPtrPrint, WritesTheTextFormAndANewline) {
    SoupPtr soup;
    soup.SetNamedTag(PString("a"), int32_t(5));
    testing::internal::CaptureStdout();
    soup.Print();
    // An empty handle prints the newline alone, without the byte order mark that starts the text
    // form of a real soup.
    SoupPtr().Print();
    const std::string out = testing::internal::GetCapturedStdout();
    // The value starts at column 40: a one-letter name is followed by 39 spaces. The text form
    // ends its lines with CR LF, and Print then adds a single LF.
    EXPECT_EQ(out, "\xEF\xBB\xBF\r\na" + std::string(39, ' ') + "5\r\n\n" + "\n");
}

TEST(SoupPtrLog, WritesTheTextFormToTheLog) {
    // The process id in the name keeps test processes that run at the same time from writing to
    // one file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("korvex-souplog-" + std::to_string(os::GetProcessId()) + ".txt");
    // The whole file is compared below, so text left by an earlier run must go first. Removing a
    // file that does not exist is not an error.
    std::filesystem::remove(path);
    Ryn::Log::Init(Ryn::Options("-LogFile=" + path.string()));
    SoupPtr soup;
    soup.SetNamedTag(PString("name"), "x");
    soup.Log();
    // The log is shut down before the file is opened for reading, so that all of its text has been
    // written out.
    Ryn::Log::Shutdown();

    // Binary mode keeps the CR LF pairs as they are. Text mode on Windows would turn them into LF
    // and the comparison would fail.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    EXPECT_EQ(text.str(), "\xEF\xBB\xBF\r\nname" + std::string(36, ' ') + "\"x\"\r\n" + "\n");
}

}  // namespace
