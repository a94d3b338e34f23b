// Views over a loaded binary soup: record nodes, version-0 texts, the edit
// overlay seen by every view of a body, and random trees written, loaded,
// edited and written again against the same edits on an editable soup.
#include "soup/BinarySoupView.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "soup/BinarySoup.h"
#include "soup/SoupPtr.h"
#include "support/Bytes.h"

namespace {

Bytes Le32(uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The version matters in these tests: version 0 makes the view convert texts, version 1 leaves
// them as stored.
Bytes FileOf(const Bytes& body, int32_t version = 1) {
    return Concat({Hex("41 43 53 24"), Le32(uint32_t(version)), Hex("00 00 00 00"), Le32(uint32_t(body.size())), body});
}

Bytes Written(const SoupPtr& soup) {
    Memory out;
    WriteBinarySoup(out.stream, soup);
    return out.Written();
}

// A true result says that the header was accepted, not that there are tags: an empty or refused
// body gives true and a handle without a root. Tests that use GetRoot directly need a body with at
// least one sound record.
SoupPtr Load(const Bytes& file) {
    Memory in(file);
    SoupPtr soup;
    EXPECT_TRUE(ReadBinarySoup(soup, in.stream));
    return soup;
}

// Missing data and zero bytes both come out as an empty array.
Bytes DataOf(ACSChunk* node) {
    const uint8_t* data = node->GetData();
    return data ? Bytes(data, data + node->GetDataSize()) : Bytes();
}

// Reads through the indexes, so the result shows the order in which tags are enumerated: the
// records still visible, then the added tags.
std::vector<std::string> Names(const SoupPtr& soup) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < soup.CountTags(); ++i) names.emplace_back(soup.GetIndexedTagName(i).View());
    return names;
}

// Makes a node that is in no container yet; the caller adds it. The bytes are copied as they lie
// in memory, so the expected hex assumes a little-endian machine.
MPPtr<ACSChunk> IntNode(ACSChunk* container, int32_t value) {
    return container->CreateTag(kTagInts, ACSRawDataCore::CreateCopy(4, &value));
}

// a = 1, b = 2, c = 3
const Bytes kThreeInts = Hex("08 00 00 00 02 61 00 01 01 00 00 00"
                             "08 00 00 00 02 62 00 01 02 00 00 00"
                             "08 00 00 00 02 63 00 01 03 00 00 00");
// s { x = 1, y = 2 }, then z = 3
const Bytes kSubSoup = Hex("1C 00 00 00 02 73 00 00"
                           "08 00 00 00 02 78 00 01 01 00 00 00"
                           "08 00 00 00 02 79 00 01 02 00 00 00"
                           "08 00 00 00 02 7A 00 01 03 00 00 00");

// ---- Version-0 texts ----

struct LegacyTextCase {
    const char* what;
    const char* payload;
    const char* version0;  // the value's bytes in a version-0 file
};

class BinarySoupViewLegacyText : public testing::TestWithParam<LegacyTextCase> {};

TEST_P(BinarySoupViewLegacyText, Version0IsUtf8AndVersion1AsStored) {
    const LegacyTextCase& c = GetParam();
    const Bytes payload = Hex(c.payload);
    // The 4 counts the name length, "t", its NUL and the type.
    const Bytes body = Concat({Le32(uint32_t(4 + payload.size())), Hex("02 74 00 03"), payload});

    // The handle from Load is a temporary and is gone after this statement, so the node has to
    // keep the file it reads from alive.
    MPPtr<ACSChunk> old = Load(FileOf(body, 0)).GetRoot()->GetNamedTag("t");
    EXPECT_EQ(old->GetType(), kTagText) << c.what;
    EXPECT_EQ(DataOf(old.Get()), Hex(c.version0)) << c.what;

    MPPtr<ACSChunk> current = Load(FileOf(body, 1)).GetRoot()->GetNamedTag("t");
    EXPECT_EQ(current->GetType(), kTagText) << c.what;
    EXPECT_EQ(DataOf(current.Get()), payload) << c.what;
}

// The bytes are read as Windows-1252, where 80 is the euro sign, and come out as UTF-8. Conversion
// stops at the first NUL and adds one if the payload has none, so 61 E9 gives 61 C3 A9 00. An
// empty payload stays empty and gets no NUL.
const LegacyTextCase kLegacyTextCases[] = {
    {"e acute", "E9 00", "C3 A9 00"},
    {"within ascii", "63 61 66 E9 00", "63 61 66 C3 A9 00"},
    {"euro sign from the 0x80 row", "80 00", "E2 82 AC 00"},
    {"no NUL in the payload", "61 E9", "61 C3 A9 00"},
    {"ascii keeps its bytes", "61 62 00", "61 62 00"},
    {"high byte after the NUL is not text", "61 00 E9", "61 00"},
    {"empty payload", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, BinarySoupViewLegacyText, testing::ValuesIn(kLegacyTextCases));

TEST(BinarySoupView, SettingAVersion0TextReplacesIt) {
    SoupPtr soup = Load(FileOf(Hex("06 00 00 00 02 74 00 03 E9 00"
                                   "08 00 00 00 02 75 00 01 01 00 00 00"),
                               0));
    EXPECT_EQ(soup.GetNamedTag("t"), Ryn::PString("\xC3\xA9"));
    // Setting hides the record and appends a new tag, so "t" moves behind "u". The soup is written
    // as version 1, whose texts are not converted on loading.
    soup.SetNamedTag("t", "x");
    EXPECT_EQ(soup.GetNamedTag("t"), Ryn::PString("x"));
    EXPECT_EQ(soup.CountTags(), 2);
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"u", "t"}));
    EXPECT_EQ(Written(soup), FileOf(Hex("08 00 00 00 02 75 00 01 01 00 00 00"
                                        "06 00 00 00 02 74 00 03 78 00")));
    // This takes away the added tag, and the hidden record must not show through again.
    soup.RemoveNamedTag("t");
    EXPECT_FALSE(soup.HasNamedTag("t"));
}

// ---- Edits through views ----

TEST(BinarySoupView, RemoveThenSetAgainAppendsAfterTheRecords) {
    SoupPtr soup = Load(FileOf(kThreeInts));
    soup.RemoveNamedTag("b");
    EXPECT_EQ(soup.CountTags(), 2);
    EXPECT_FALSE(soup.HasNamedTag("b"));
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "c"}));

    // The record "b" stays hidden and the new value becomes an added tag, so the name changes its
    // place from second to last.
    soup.SetNamedTag("b", 5);
    EXPECT_EQ(soup.CountTags(), 3);
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(soup.GetNamedTagAsInt("b", 0), 5);
    EXPECT_EQ(Written(soup), FileOf(Hex("08 00 00 00 02 61 00 01 01 00 00 00"
                                        "08 00 00 00 02 63 00 01 03 00 00 00"
                                        "08 00 00 00 02 62 00 01 05 00 00 00")));
}

TEST(BinarySoupView, SettingAnAddedTagAgainMovesItToTheEnd) {
    SoupPtr soup = Load(FileOf(kThreeInts));
    soup.SetNamedTag("x", 1);
    soup.SetNamedTag("y", 2);
    // An added tag is replaced in the same way as a record: the old one goes and the new one is
    // appended, which puts "x" behind "y".
    soup.SetNamedTag("x", 3);
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b", "c", "y", "x"}));
    EXPECT_EQ(soup.GetNamedTagAsInt("x", 0), 3);
    soup.RemoveNamedTag("y");
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b", "c", "x"}));
}

TEST(BinarySoupView, EveryViewOfABodySeesAnEdit) {
    SoupPtr root = Load(FileOf(kSubSoup));
    SoupPtr first = root.GetNamedSoup("s");
    SoupPtr second = root.GetNamedSoup("s");
    // Each lookup makes a view object of its own, so an edit can reach the other one only if it is
    // kept with the body and not with the view.
    ASSERT_NE(first.GetRoot(), second.GetRoot());
    EXPECT_EQ(second.CountTags(), 2);  // counted before the edit

    // The second view has already counted its tags; a count it had kept from then would now be out
    // of date.
    first.RemoveNamedTag("x");
    EXPECT_EQ(second.CountTags(), 1);
    EXPECT_FALSE(second.HasNamedTag("x"));
    EXPECT_EQ(Names(second), (std::vector<std::string>{"y"}));

    first.SetNamedTag("w", 7);
    EXPECT_EQ(second.CountTags(), 2);
    EXPECT_EQ(second.GetNamedTagAsInt("w", 0), 7);
    EXPECT_EQ(Names(root.GetNamedSoup("s")), (std::vector<std::string>{"y", "w"}));

    // Edits of a body stay in it: the root still shows s and z.
    EXPECT_EQ(Names(root), (std::vector<std::string>{"s", "z"}));
    // The size of "s" is still 1C: the 12 bytes of "x" went and the 12 bytes of "w" came. It is
    // worked out from the edited contents, which the root's own record knows nothing of.
    EXPECT_EQ(Written(root), FileOf(Hex("1C 00 00 00 02 73 00 00"
                                        "08 00 00 00 02 79 00 01 02 00 00 00"
                                        "08 00 00 00 02 77 00 01 07 00 00 00"
                                        "08 00 00 00 02 7A 00 01 03 00 00 00")));
}

TEST(BinarySoupView, CountOfAViewFollowsEditsOfTheSameBodyThroughAnother) {
    SoupPtr root = Load(FileOf(kThreeInts));
    // Asking the file for its root gives a second way to the same body, without going through a
    // parent container.
    SoupPtr other = SoupPtr::FromChunk(dynamic_cast<TDBBinarySoup*>(root.GetRoot())->GetFile()->GetRoot());
    EXPECT_EQ(root.CountTags(), 3);
    other.RemoveNamedTag("a");
    EXPECT_EQ(root.CountTags(), 2);
    EXPECT_EQ(root.GetIndexedTagName(0), Ryn::PString("b"));
    other.SetNamedTag("a", 9);
    EXPECT_EQ(root.CountTags(), 3);
    // "a" was the first record. Added again, it comes after "b" and "c".
    EXPECT_EQ(root.GetIndexedTagName(2), Ryn::PString("a"));
}

TEST(BinarySoupView, AddingTheSameNodeTwiceAddsItOnce) {
    SoupPtr soup = Load(FileOf(kThreeInts));
    ACSChunk* view = soup.GetRoot();
    MPPtr<ACSChunk> node = IntNode(view, 4);
    view->AddTag("n", node);
    // The node is already in the container, so the call does nothing: the name "m" is not taken on
    // and the tag keeps "n".
    view->AddTag("m", node);
    EXPECT_EQ(view->CountTags(), 4);
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"a", "b", "c", "n"}));
    // The node itself is what is looked for, so no name is needed. Adding a null node, below,
    // changes nothing either.
    view->RemoveTag(node.Get());
    EXPECT_EQ(view->CountTags(), 3);
    view->AddTag("m", nullptr);
    EXPECT_EQ(view->CountTags(), 3);
}

TEST(BinarySoupView, AnyNodeOfARecordRemovesIt) {
    // A nested container, an aligned raw record, an unknown type, a version-0 text.
    const Bytes body = Hex("0C 00 00 00 02 63 00 00 04 00 00 00 02 78 00 05"
                           "0E 00 00 00 02 72 00 0C 00 00 00 00 00 00 00 00 AA BB"
                           "07 00 00 00 02 75 00 07 AB CD EF"
                           "06 00 00 00 02 74 00 03 E9 00");
    // Under version 0 the text is converted and its bytes no longer lie in the file. The aligned
    // value starts after its padding and the unknown type shows no bytes. The data pointer alone
    // therefore couldn't tell which record a node belongs to.
    for (int32_t version : {0, 1}) {
        SoupPtr soup = Load(FileOf(body, version));
        ACSChunk* view = soup.GetRoot();
        ASSERT_EQ(view->CountTags(), 4);
        for (const char* name : {"c", "r", "u", "t"}) {
            MPPtr<ACSChunk> first = view->GetNamedTag(name);
            MPPtr<ACSChunk> second = view->GetNamedTag(name);
            EXPECT_NE(first, second) << "every lookup makes a new node";
            // The second node is given back while the first is still held: either of them stands
            // for the record, though they are different objects.
            view->RemoveTag(second.Get());
            EXPECT_TRUE(NoTag::Is(view->GetNamedTag(name).Get())) << name << " version " << version;
            view->RemoveTag(first.Get());  // already hidden: nothing
        }
        EXPECT_EQ(view->CountTags(), 0);
        // With all its records hidden the soup writes as the header alone, just like one without
        // tags.
        EXPECT_EQ(Written(soup), FileOf(Bytes()));
    }
}

TEST(BinarySoupView, TwoAddedTagsOfOneNameKeepTheirOwnValues) {
    SoupPtr soup = Load(FileOf(Hex("08 00 00 00 02 61 00 01 01 00 00 00")));
    ACSChunk* view = soup.GetRoot();
    MPPtr<ACSChunk> first = IntNode(view, 2);
    MPPtr<ACSChunk> second = IntNode(view, 3);
    view->AddTag("n", first);
    view->AddTag("n", second);
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    // Index 0 is the record "a" and 1 and 2 are the added tags. Enumeration must go by position
    // here, because a lookup by name gives the first "n" both times.
    ASSERT_TRUE(view->GetTagAt(2, name, node));
    EXPECT_EQ(name, Ryn::PString("n"));
    EXPECT_EQ(node, second);
    EXPECT_EQ(view->GetNamedTag("n"), first);
    EXPECT_EQ(Written(soup), FileOf(Hex("08 00 00 00 02 61 00 01 01 00 00 00"
                                        "08 00 00 00 02 6E 00 01 02 00 00 00"
                                        "08 00 00 00 02 6E 00 01 03 00 00 00")));
}

TEST(BinarySoupView, RemovingANodeOfAnotherBodyOrFileDoesNothing) {
    const Bytes file = FileOf(kSubSoup);
    SoupPtr soup = Load(file);
    SoupPtr twin = Load(file);
    ACSChunk* view = soup.GetRoot();

    // The twin's records have the same offsets and bytes, so a node has to be matched by its file
    // as well as by its place in it.
    view->RemoveTag(twin.GetRoot()->GetNamedTag("z").Get());                  // same bytes, other file
    view->RemoveTag(soup.GetNamedSoup("s").GetRoot()->GetNamedTag("x").Get());  // a record of another body
    view->RemoveTag(soup.GetRoot());                                           // the view itself
    view->RemoveTag(IntNode(view, 1).Get());                                   // never added
    view->RemoveTag(NoTag::Get().Get());
    view->RemoveTag(nullptr);
    EXPECT_EQ(Names(soup), (std::vector<std::string>{"s", "z"}));
    EXPECT_EQ(soup.GetNamedSoup("s").CountTags(), 2);
    // None of the calls may leave an edit behind, so the file comes out byte for byte.
    EXPECT_EQ(Written(soup), file);
}

TEST(BinarySoupView, EditsOfANestedBodyAreWritten) {
    SoupPtr root = Load(FileOf(kSubSoup));
    SoupPtr s = root.GetNamedSoup("s");
    // Setting "x" again puts it behind "y", and "n" follows it.
    s.SetNamedTag("x", 5);
    SoupPtr added;
    added.SetNamedTag("q", 1);
    s.SetNamedSoup("n", added);
    added.SetNamedTag("r", 2);  // shared, so the later edit shows too
    // "n" holds two int records, 4 + 24 = 1C. "s" holds two ints and the 32 bytes of "n", 4 + 24 +
    // 32 = 3C. Sizes are thus worked out from the inside, over records, added tags and the
    // editable soup hung below them.
    EXPECT_EQ(Written(root), FileOf(Hex("3C 00 00 00 02 73 00 00"
                                        "08 00 00 00 02 79 00 01 02 00 00 00"
                                        "08 00 00 00 02 78 00 01 05 00 00 00"
                                        "1C 00 00 00 02 6E 00 00"
                                        "08 00 00 00 02 71 00 01 01 00 00 00"
                                        "08 00 00 00 02 72 00 01 02 00 00 00"
                                        "08 00 00 00 02 7A 00 01 03 00 00 00")));
}

TEST(BinarySoupView, OutOfRangeIndexes) {
    SoupPtr soup = Load(FileOf(kThreeInts));
    soup.SetNamedTag("d", 4);
    // Three records and one added tag make 0 to 3 the valid indexes. The extreme values would show
    // an index calculation that overflows.
    for (int32_t index : {4, 5, -1, INT_MIN, INT_MAX}) {
        // The name starts out filled so that the test can tell whether a failed call clears it.
        // The node comes back as NoTag, not null.
        Ryn::PString name("junk");
        MPPtr<ACSChunk> node;
        EXPECT_FALSE(soup.GetRoot()->GetTagAt(index, name, node)) << index;
        EXPECT_TRUE(name.IsEmpty()) << index;
        EXPECT_TRUE(NoTag::Is(node.Get())) << index;
    }
}

TEST(BinarySoupView, EmptyNames) {
    // A record without name bytes (N = 0) and one whose name is only its NUL (N = 1).
    SoupPtr soup = Load(FileOf(Hex("06 00 00 00 00 01 07 00 00 00"
                                   "07 00 00 00 01 00 01 08 00 00 00")));
    ACSChunk* view = soup.GetRoot();
    // A lookup by the empty name does not find the records without a name; they can be reached by
    // index.
    EXPECT_TRUE(NoTag::Is(view->GetNamedTag(Ryn::PString()).Get()));
    Ryn::PString name("junk");
    MPPtr<ACSChunk> node;
    ASSERT_TRUE(view->GetTagAt(1, name, node));
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_EQ(DataOf(node.Get()), Hex("08 00 00 00"));

    // An added tag with the empty name is found by name but not enumerated.
    MPPtr<ACSChunk> added = IntNode(view, 9);
    view->AddTag(Ryn::PString(), added);
    EXPECT_EQ(view->GetNamedTag(Ryn::PString()), added);
    EXPECT_EQ(view->CountTags(), 3);
    // The tag is counted although GetTagAt refuses its index. A loop up to CountTags therefore has
    // to check the result of GetTagAt, as Enumerate does below.
    EXPECT_FALSE(view->GetTagAt(2, name, node));
}

TEST(BinarySoupView, RecordsAreFoundBeforeAddedTagsAndNamesCompareToTheirNul) {
    // The name bytes "a", NUL, "b", NUL read as the name a.
    SoupPtr soup = Load(FileOf(Hex("0A 00 00 00 04 61 00 62 00 01 01 00 00 00")));
    ACSChunk* view = soup.GetRoot();
    // The length byte says 4, but the name ends at its first NUL. The length still decides where
    // the type byte lies, so the value is read from the right place.
    EXPECT_EQ(soup.GetNamedTagAsInt("a", 0), 1);
    EXPECT_TRUE(NoTag::Is(view->GetNamedTag("ab").Get()));
    EXPECT_EQ(soup.GetIndexedTagName(0), Ryn::PString("a"));
    // AddTag does not replace a tag of the same name. The record goes on answering for "a" until
    // it is removed, and RemoveNamedTag takes away just the first match, which lets the added 2
    // show.
    view->AddTag("a", IntNode(view, 2));
    EXPECT_EQ(soup.GetNamedTagAsInt("a", 0), 1);
    soup.RemoveNamedTag("a");
    EXPECT_EQ(soup.GetNamedTagAsInt("a", 0), 2);
}

TEST(BinarySoupView, CreatesEditableNodes) {
    SoupPtr soup = Load(FileOf(kThreeInts));
    // A loaded root makes ordinary editable nodes, not views of the file, so what is added to it
    // can itself be changed.
    MPPtr<ACSChunk> container = soup.GetRoot()->CreateTag(kTagContainer, nullptr);
    EXPECT_NE(dynamic_cast<TDBContainerTag*>(container.Get()), nullptr);
    MPPtr<ACSChunk> value = IntNode(soup.GetRoot(), 3);
    EXPECT_NE(dynamic_cast<TDBDataTag*>(value.Get()), nullptr);
    EXPECT_EQ(DataOf(value.Get()), Hex("03 00 00 00"));
}

// ---- Random trees ----

using Rng = std::mt19937;

// n must not be zero. The plain remainder of mt19937 gives the same numbers with every standard
// library, which std::uniform_int_distribution doesn't promise, so a seed from a failure message
// builds the same tree anywhere.
uint32_t Below(Rng& rng, uint32_t n) { return uint32_t(rng() % n); }

std::string RandomBytes(Rng& rng, size_t length) {
    std::string s(length, ' ');
    // Gives 1 to 255. A NUL would end a name or text early, and it would compare as a shorter one.
    for (char& c : s) c = char(1 + Below(rng, 255));  // anything but NUL
    return s;
}

// A name not yet used in the soup; names of up to 254 characters fit the format.
Ryn::PString FreshName(const SoupPtr& soup, Rng& rng) {
    for (;;) {
        // One name in twenty has 200 to 254 characters, the others 1 to 12. With its NUL the
        // longest gives 255, the most the length byte can hold.
        size_t length = Below(rng, 20) == 0 ? 200 + Below(rng, 55) : 1 + Below(rng, 12);
        // Half the names are a single letter, so names already taken are common and the loop draws
        // again. How many numbers it uses up therefore depends on the names the soup holds, which
        // EditBoth has to allow for.
        std::string text = Below(rng, 2) ? RandomBytes(rng, length) : std::string(1, char('a' + Below(rng, 26)));
        Ryn::PString name(text);
        bool used = false;
        for (int32_t i = 0; i < soup.CountTags() && !used; ++i) used = soup.GetIndexedTagName(i) == name;
        if (!used) return name;
    }
}

// Adds without looking for an older tag of that name, so callers that replace one remove it first.
void AddBytes(SoupPtr& soup, const Ryn::PString& name, int32_t type, const std::string& bytes) {
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    root->AddTag(name, root->CreateTag(type, ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data())));
}

// Declared ahead because SetRandomTag and FillRandom call each other. The depth falls by one with
// each container, which ends the recursion.
void FillRandom(SoupPtr& soup, Rng& rng, int depth);

// One tag of a random type, set the way a program would set it.
void SetRandomTag(SoupPtr& soup, const Ryn::PString& name, Rng& rng, int depth) {
    // With depth left the draw goes up to 11, and 11 falls to the default case, a container. At
    // depth 0 it stops at 10, so no container is made.
    switch (Below(rng, depth > 0 ? 12 : 11)) {
        case 0: soup.SetNamedTag(name, int32_t(rng())); break;
        case 1: soup.SetNamedTag(name, float(Below(rng, 1000)) / 8.0f); break;
        case 2: soup.SetNamedTag(name, std::string_view(RandomBytes(rng, Below(rng, 40)))); break;
        case 3: soup.SetNamedTag(name, ""); break;
        case 4: {
            // User numbers run from -8388608 to 8388607, so both signs occur. User and content are
            // drawn in statements of their own because C++ does not fix the order in which
            // arguments are evaluated.
            const int32_t user = int32_t(Below(rng, 1 << 24)) - (1 << 23);
            const int32_t content = int32_t(rng());
            soup.SetNamedTag(name, KUID(user, content, int32_t(Below(rng, 128))));
            break;
        }
        case 5: soup.SetNamedUntypedTag(name); break;
        case 6: soup.SetNamedTag(name, std::vector<float>(1 + Below(rng, 4), 0.5f)); break;
        // Sizes of 0, 4, 8 and 12 bytes: whole ints, including a value with none.
        case 7: soup.RemoveNamedTag(name); AddBytes(soup, name, kTagInts, RandomBytes(rng, 4 * Below(rng, 4))); break;
        case 8: soup.RemoveNamedTag(name); AddBytes(soup, name, kTagRaw, RandomBytes(rng, Below(rng, 64))); break;
        case 9: soup.RemoveNamedTag(name); AddBytes(soup, name, kTagText5, RandomBytes(rng, Below(rng, 8)) + '\0'); break;
        // Not valid UTF-8. Soups are written as version 1, so the byte E9 must come back unchanged
        // and not converted.
        case 10: soup.SetNamedTag(name, std::string_view("caf\xE9")); break;
        default: {
            SoupPtr sub;
            sub.EnsureSoup();
            FillRandom(sub, rng, depth - 1);
            soup.SetNamedSoup(name, sub);
        }
    }
}

void FillRandom(SoupPtr& soup, Rng& rng, int depth) {
    soup.EnsureSoup();
    const uint32_t count = Below(rng, 8);
    for (uint32_t i = 0; i < count; ++i) SetRandomTag(soup, FreshName(soup, rng), rng, depth);
    // One soup in ten ends with a tag without a name. AddBytes puts it in because setting by name
    // is no way to reach it later.
    if (Below(rng, 10) == 0) AddBytes(soup, Ryn::PString(), kTagInts, "\x01\x02\x03\x04");
}

// The same seed gives an equal tree that shares nothing with the first. The tests use this to get
// two independent copies.
SoupPtr RandomSoup(uint32_t seed) {
    Rng rng(seed);
    SoupPtr soup;
    FillRandom(soup, rng, 4);
    return soup;
}

// Whether a tag of the given type can show this type in a loaded view: its
// own, or the text type a type-5 tag reads back as.
bool IsTypeAsLoaded(int32_t type, int32_t loaded) { return loaded == type || (type == kTagText5 && loaded == kTagText); }

// The loaded view shows what the editable soup held, tag by tag.
void ExpectSameTree(ACSChunk* expected, ACSChunk* actual, const std::string& path) {
    // An ASSERT leaves just the call it stands in. After a mismatch in a sub-soup the callers go
    // on with their next tags, so one fault can bring several messages.
    ASSERT_EQ(actual->CountTags(), expected->CountTags()) << path;
    for (int32_t i = 0; i < expected->CountTags(); ++i) {
        Ryn::PString name, actualName;
        MPPtr<ACSChunk> node, actualNode;
        ASSERT_TRUE(expected->GetTagAt(i, name, node));
        ASSERT_TRUE(actual->GetTagAt(i, actualName, actualNode)) << path << "/" << i;
        ASSERT_EQ(actualName, name) << path << "/" << i;
        ASSERT_TRUE(IsTypeAsLoaded(node->GetType(), actualNode->GetType())) << path << "/" << name.c_str();
        if (node->GetType() == kTagContainer) {
            ExpectSameTree(node.Get(), actualNode.Get(), path + "/" + name.c_str());
        } else {
            ASSERT_EQ(DataOf(actualNode.Get()), DataOf(node.Get())) << path << "/" << name.c_str();
        }
        // Records without a name can't be looked up, so they are compared by index alone. Other
        // names are unique within a soup, so the lookup must lead to the tag of the same index.
        if (!name.IsEmpty()) {
            MPPtr<ACSChunk> byName = actual->GetNamedTag(name);
            ASSERT_EQ(byName->GetType(), actualNode->GetType()) << path << "/" << name.c_str();
        }
    }
}

TEST(BinarySoupViewRandom, WrittenLoadedAndWrittenAgainIsTheSame) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SoupPtr tree = RandomSoup(seed);
        const Bytes written = Written(tree);
        SoupPtr loaded = Load(written);
        // A tree without tags is written as the header alone and loads without a root; NoTag then
        // stands in as a container of zero tags.
        ExpectSameTree(tree.GetRoot(), loaded.GetRoot() ? loaded.GetRoot() : NoTag::Get().Get(), "seed " + std::to_string(seed));
        ASSERT_EQ(Written(loaded), written) << "seed " << seed;
    }
}

// Applies one random edit to both soups, which hold the same tags.
void EditBoth(SoupPtr& editable, SoupPtr& view, Rng& rng) {
    // Go down into a random sub-soup now and then.
    while (editable.CountTags() > 0 && Below(rng, 3) == 0) {
        const int32_t index = int32_t(Below(rng, uint32_t(editable.CountTags())));
        // A tag that is no container gives a null handle, which ends the way down. Both sides must
        // agree on that, since the same index has to mean the same tag in the two soups.
        SoupPtr e = editable.GetIndexedSoup(index);
        SoupPtr v = view.GetIndexedSoup(index);
        ASSERT_EQ(e.IsNull(), v.IsNull());
        if (e.IsNull()) break;
        editable = e;
        view = v;
    }
    ASSERT_EQ(view.CountTags(), editable.CountTags());
    const int32_t count = editable.CountTags();
    // 0 removes a tag, 1 replaces one and 2 adds one. In a soup without tags the edit is an
    // addition whatever was drawn.
    const uint32_t action = Below(rng, 3);
    if (action < 2 && count > 0) {
        const int32_t index = int32_t(Below(rng, uint32_t(count)));
        const Ryn::PString name = editable.GetIndexedTagName(index);
        ASSERT_EQ(view.GetIndexedTagName(index), name);
        if (name.IsEmpty()) return;  // the handle's edits go by name
        if (action == 0) {
            editable.RemoveNamedTag(name);
            view.RemoveNamedTag(name);
            return;
        }
        // Setting a tag uses up random numbers, so each soup gets its own generator from one seed.
        // With a shared one the second soup would receive a different value.
        const uint32_t seed = rng();
        Rng a(seed), b(seed);
        SetRandomTag(editable, name, a, 2);
        SetRandomTag(view, name, b, 2);
        return;
    }
    const uint32_t seed = rng();
    Rng a(seed), b(seed);
    const Ryn::PString name = FreshName(editable, a);
    // The generators stay in step only if both soups hold the same names, because each name
    // already taken costs further draws. This comparison also catches soups that have drifted
    // apart.
    ASSERT_EQ(FreshName(view, b), name);
    SetRandomTag(editable, name, a, 2);
    SetRandomTag(view, name, b, 2);
}

TEST(BinarySoupViewRandom, EditsThroughViewsWriteLikeTheSameEditsOnAnEditableSoup) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SoupPtr editable = RandomSoup(seed);
        SoupPtr view = Load(Written(RandomSoup(seed)));
        // A tree without tags loads as a null handle. The loop edits copies of the handle, and a
        // copy of a null one would make a soup of its own that this handle never sees.
        view.EnsureSoup();
        Rng rng(seed * 7919u);
        for (int edit = 0; edit < 25; ++edit) {
            // EditBoth moves its handles down into sub-soups. Given copies, it leaves these two at
            // the root for the next edit and for the comparison, while the edits still reach the
            // shared tree.
            SoupPtr e = editable, v = view;
            EditBoth(e, v, rng);
            // A failed ASSERT in EditBoth returns from that function alone, so the test has to
            // stop itself here.
            if (testing::Test::HasFatalFailure()) FAIL() << "seed " << seed << " edit " << edit;
        }
        const Bytes expected = Written(editable);
        ASSERT_EQ(Written(view), expected) << "seed " << seed;
        // Equal bytes don't show that the view's indexes and lookups are right after the edits, so
        // the trees are compared tag by tag as well.
        ExpectSameTree(editable.GetRoot(), view.GetRoot(), "seed " + std::to_string(seed));
        // What was written from the edited view loads as the edited soup.
        ASSERT_EQ(Written(Load(expected)), expected) << "seed " << seed;
    }
}

// ---- Enumeration and the walk over records ----

// Each tag as "name:type:bytes in hex", a container as "name{", its tags, "}".
struct WalkEvents {
    std::vector<std::string> events;

    static std::string HexOf(const uint8_t* data, uint32_t size) {
        std::string hex;
        // Room for two digits and the NUL.
        char byte[4];
        for (uint32_t i = 0; i < size; ++i) {
            std::snprintf(byte, sizeof byte, "%02X", data[i]);
            hex += byte;
        }
        return hex;
    }
    void Enter(std::string_view name) { events.push_back(std::string(name) + "{"); }
    void Leave() { events.emplace_back("}"); }
    void Value(std::string_view name, int32_t type, const uint8_t* data, uint32_t size) {
        events.push_back(std::string(name) + ":" + std::to_string(type) + ":" + HexOf(data, size));
    }
};

// WalkSoupTags reports to the sink without handing out nodes. Collecting the same strings as
// Enumerate makes the two ways of reading comparable with a plain equality.
std::vector<std::string> Walked(ACSChunk* container) {
    WalkEvents sink;
    WalkSoupTags(container, sink);
    return sink.events;
}

// The same events read through CountTags and GetTagAt, node by node.
void Enumerate(ACSChunk* container, WalkEvents& sink) {
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < container->CountTags(); ++i) {
        // An added tag with the empty name is counted but not given out, so a refused index means
        // passing over it and not stopping.
        if (!container->GetTagAt(i, name, node)) continue;
        if (node->GetType() == kTagContainer) {
            sink.Enter(name.View());
            Enumerate(node.Get(), sink);
            sink.Leave();
            continue;
        }
        sink.Value(name.View(), node->GetType(), node->GetData(), node->GetDataSize());
    }
}

std::vector<std::string> Enumerated(ACSChunk* container) {
    WalkEvents sink;
    Enumerate(container, sink);
    return sink.events;
}

TEST(BinarySoupViewWalk, ReadsEveryKindOfRecordAsItsNodeReadsAndSkipsEdits) {
    // A version-0 file: t, a text with a high byte (converted); r, type 12;
    // u, an unknown type 9 with bytes; a record without a name; s { x = 1 }.
    const Bytes body = Hex("07 00 00 00 02 74 00 03 E9 00 00"                // t at offset 0
                           "0B 00 00 00 02 72 00 0C AA BB CC DD EE FF 01"    // r at 11, payload at 19
                           "07 00 00 00 02 75 00 09 01 02 03"                // u
                           "06 00 00 00 00 01 05 00 00 00"                   // no name: int 5
                           "10 00 00 00 02 73 00 00 08 00 00 00 02 78 00 01 01 00 00 00");
    SoupPtr soup = Load(FileOf(body, 0));
    ACSChunk* view = soup.GetRoot();
    ASSERT_NE(view, nullptr);
    // r's payload at offset 19 needs 13 bytes of padding, more than its 7:
    // it reads as an empty raw value.
    const std::vector<std::string> expected = {"t:4:C3A900", "r:2:", "u:0:", ":6:05000000", "s{", "x:6:01000000", "}"};
    // The numbers are tag types, not the file's record types: record 3 shows as 4, 12 as 2, 9 as 0
    // and 1 as 6. The text ends at its first NUL, and the three bytes of "u" are gone.
    EXPECT_EQ(Enumerated(view), expected);
    EXPECT_EQ(Walked(view), expected);

    // A removed record is passed over; added tags follow the records, one
    // with the empty name is not enumerated.
    soup.RemoveNamedTag("u");
    view->AddTag(Ryn::PString(), IntNode(view, 7));
    view->AddTag("w", IntNode(view, 8));
    const std::vector<std::string> edited = {"t:4:C3A900", "r:2:", ":6:05000000", "s{", "x:6:01000000", "}",
                                             "w:6:08000000"};
    EXPECT_EQ(Enumerated(view), edited);
    // The walk passes over the hidden "u" and the added tag without a name, and still carries on
    // to "w".
    EXPECT_EQ(Walked(view), edited);
}

TEST(BinarySoupViewWalk, RandomTreesWalkAsTheyEnumerate) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SoupPtr tree = RandomSoup(seed);
        ASSERT_EQ(Walked(tree.GetRoot()), Enumerated(tree.GetRoot())) << "seed " << seed;
        SoupPtr loaded = Load(Written(tree));
        // An empty tree loads without a root, so there is nothing to walk or edit.
        if (!loaded.GetRoot()) continue;
        ASSERT_EQ(Walked(loaded.GetRoot()), Enumerated(loaded.GetRoot())) << "seed " << seed;
        // Edited through views: hidden records, added tags, edited sub-soups.
        SoupPtr editable = RandomSoup(seed);
        Rng rng(seed * 31u);
        for (int edit = 0; edit < 10; ++edit) {
            // Copies again, so that "loaded" stays at the root and the whole edited tree is walked
            // below.
            SoupPtr e = editable, v = loaded;
            EditBoth(e, v, rng);
            if (testing::Test::HasFatalFailure()) FAIL() << "seed " << seed << " edit " << edit;
        }
        ASSERT_EQ(Walked(loaded.GetRoot()), Enumerated(loaded.GetRoot())) << "seed " << seed;
    }
}

TEST(BinarySoupViewWalk, IndexesReadInAnyOrderBeforeAndAfterAnEdit) {
    SoupPtr tree;
    tree.EnsureSoup();
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("n" + std::to_string(i));
        tree.SetNamedTag(Ryn::PString(names.back()), int32_t(i));
    }
    SoupPtr soup = Load(Written(tree));
    ACSChunk* view = soup.GetRoot();
    // Takes names by reference, so once "n3" is erased from the list the same function checks the
    // shifted indexes. The value is compared with the number in the name, not with the index:
    // index 3 must then give "n4" and 4.
    const auto expectOrder = [&](const std::vector<int32_t>& order) {
        for (int32_t i : order) {
            Ryn::PString name;
            MPPtr<ACSChunk> node;
            ASSERT_TRUE(view->GetTagAt(i, name, node)) << i;
            EXPECT_EQ(name, Ryn::PString(names[size_t(i)])) << i;
            EXPECT_EQ(DataOf(node.Get()), Le32(uint32_t(std::stoi(names[size_t(i)].substr(1)))));
        }
    };
    // Forward, back from the end, the same index twice, and jumps both ways. A lookup that goes on
    // from where the last one stopped would fail here if it handled one of these wrongly.
    const std::vector<std::vector<int32_t>> orders = {
        {0, 1, 2, 3}, {39, 38, 0, 39}, {5, 5, 6, 2, 30, 31, 1}, {17, 3, 29, 0, 38, 12, 12, 13},
    };
    for (const auto& order : orders) expectOrder(order);
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    EXPECT_FALSE(view->GetTagAt(40, name, node));
    // An index past the end must not spoil the lookup that follows it.
    EXPECT_TRUE(view->GetTagAt(39, name, node));

    // An edit through another view of the body is seen at once.
    SoupPtr other = Load(Written(tree));
    SoupPtr again = SoupPtr::FromChunk(soup.GetRootPtr());
    again.RemoveNamedTag("n3");
    names.erase(names.begin() + 3);
    EXPECT_EQ(view->CountTags(), 39);
    // The indexes on both sides of the removed tag are read again, so a position remembered from
    // before the edit would give the wrong name.
    for (const auto& order : {std::vector<int32_t>{0, 3, 38, 2, 10}, std::vector<int32_t>{38, 37, 3, 4}}) expectOrder(order);
    EXPECT_FALSE(view->GetTagAt(39, name, node));
    EXPECT_EQ(other.CountTags(), 40);  // another load of the file is another file
}

TEST(BinarySoupViewWalk, NamesAreTheInternedOnesHoweverManyTheFileHas) {
    SoupPtr tree;
    tree.EnsureSoup();
    const int32_t count = 20000;  // more than the file's own table keeps
    for (int32_t i = 0; i < count; ++i) {
        // The names differ by construction, so the tags can be added directly, with no replacing
        // by name.
        tree.GetRoot()->AddTag(Ryn::PString("name-" + std::to_string(i)), IntNode(tree.GetRoot(), i));
    }
    SoupPtr soup = Load(Written(tree));
    // The second pass asks again for names that were read once before, early ones as well as those
    // beyond what the table keeps, and must get equal names for both.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < count; ++i) {
            ASSERT_EQ(soup.GetIndexedTagName(i), Ryn::PString("name-" + std::to_string(i))) << i;
        }
    }
}

}  // namespace
