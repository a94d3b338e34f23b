// Request 2: filters evaluated against a small store, one case per kind of
// condition. Filters are written here byte by byte from the wire layout of
// the filter elements, so the test does not lean on the client's writer.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

#include "qeldaemon/StoreTestContext.h"

using namespace storetest;

namespace {

// The casts to uint32_t keep the shifts off a signed value, so a negative number gives its two's
// complement bytes: -3 becomes FD FF FF FF, and 1000 becomes E8 03 00 00.
Bytes Le32(int32_t v) {
    return {uint8_t(v), uint8_t(uint32_t(v) >> 8), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 24)};
}
// Low half first, so the eight bytes together are little-endian: 3600 gives 10 0E 00 00 00 00 00
// 00.
Bytes Le64(int64_t v) { return Concat({Le32(int32_t(v)), Le32(int32_t(uint64_t(v) >> 32))}); }

// Tags as they appear on the wire (little-endian four-character constants).
const Bytes kGroupTag = Hex("70 75 72 67");
const Bytes kStringTag = Hex("6E 72 74 73");
const Bytes kBoolTag = Hex("6C 6F 6F 62");
const Bytes kIntTag = Hex("65 74 6E 69");
const Bytes kTimeTag = Hex("65 6D 69 74");
const Bytes kAssetTag = Hex("74 73 73 61");

// Ten header bytes, then the children back to back with no lengths between them, so a reader finds
// the next child by parsing the one before. The count is taken from the list and cannot disagree
// with it; the case with a wrong count writes its group by hand.
Bytes Group(bool all, bool negate, std::initializer_list<Bytes> children) {
    Bytes out = Concat({kGroupTag, {uint8_t(all), uint8_t(negate)}, Le32(int32_t(children.size()))});
    for (const Bytes& child : children) out = Concat({out, child});
    return out;
}
Bytes All(std::initializer_list<Bytes> children) { return Group(true, false, children); }
// Negates the conjunction of its children: two children would mean "not both", not "neither". With
// no children it negates a group that matches everything, so it selects nothing.
Bytes Not(std::initializer_list<Bytes> children) { return Group(true, true, children); }
Bytes Flag(int32_t field) { return Concat({kBoolTag, Le32(field)}); }
// Field numbers are counted per tag: field 1 here is category-list, while Flag(1) is depotrix.
Bytes Str(int32_t field, const std::string& text, bool exact = false) {
    // uint32 length + 1, the text and its NUL; 0 alone for the empty text.
    Bytes body = text.empty() ? Le32(0) : Concat({Le32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")});
    return Concat({kStringTag, Le32(field), body, {uint8_t(exact)}});
}
// Each bound carries its own flag for whether it belongs to the range: Range(2, 1, 3, true, false)
// takes versions 1 and 2 but not 3.
Bytes Range(int32_t field, int32_t low, int32_t high, bool lowClosed, bool highClosed) {
    return Concat({kIntTag, Le32(field), Le32(low), Le32(high), {uint8_t(lowClosed), uint8_t(highClosed)}});
}
Bytes Times(int32_t field, int64_t low, int64_t high, bool lowClosed, bool highClosed) {
    return Concat({kTimeTag, Le32(field), Le64(low), Le64(high), {uint8_t(lowClosed), uint8_t(highClosed)}});
}
// The content id goes first although the KUID constructor takes the user first: A(5, 10, 1)
// becomes 0A 00 00 00 05 00 00 02.
Bytes KuidBytes(const KUID& k) { return Concat({Le32(k.contentId), Le32(int32_t(k.PackedWord()))}); }
Bytes Assets(int32_t field, std::initializer_list<KUID> kuids) {
    Bytes out = Concat({kAssetTag, Le32(field), Le32(int32_t(kuids.size()))});
    for (const KUID& k : kuids) out = Concat({out, KuidBytes(k)});
    return out;
}

// The store: A and B two versions of one scenery asset, C an engine that B
// makes obsolete and that was edited locally, D a draft never committed, E a
// newer version of C known only from the download service.
const KUID A(5, 10, 1), B(5, 10, 3), C(7, 2, 0), D(-3, 1234, 127), E(7, 2, 2);

class AssetRequestsFilterTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // A needs <kuid:5:9>, which is not installed here, and its config names a script; the
        // missing-dependency and script-source cases rest on these two tags.
        Install(SourceAsset("a", Config(A,
                                        "username \"Red Box\"\r\nkind scenery\r\ncategory-region DE\r\n"
                                        "category-era 1950s\r\nscript box.gs\r\nkuid-table\r\n{\r\n"
                                        "0 <kuid:5:9>\r\n}\r\n")));
        Install(SourceAsset("b", Config(B,
                                        "username \"Red Box Mk3\"\r\nkind scenery\r\nobsolete-table\r\n{\r\n"
                                        "0 <kuid:7:2>\r\n}\r\n")));
        Install(SourceAsset("c", Config(C,
                                        "username \"Blue Engine\"\r\nkind traincar\r\ncategory-class AA\r\n"
                                        "category-region US\r\ncategory-era 1960s\r\n")));
        // Edited and committed: locally modified.
        const Answer handle = Call(30, Payload().KUIDField(C).Byte(1));
        // The first eight bytes of the reply to 30 are the handle, passed on unread. The final 0
        // makes this commit count as a local modification.
        Call(34, Concat({Bytes(handle.reply.begin(), handle.reply.begin() + 8), Le32(0)}));
        Call(35, Payload().KUIDField(D).Byte(0).Text("Draft"));
        // Pairs the installed C with E on the service. E gets no files, so it shows up among all
        // assets but not among the local ones.
        Call(47, Payload().KUIDField(C).KUIDField(E));
        // Marks A as favourite, which stores rating 5 and puts it in the 4 to 5 range of the
        // local-rating case.
        Call(50, Payload().KUIDField(A).Byte(1));
        Call(54, Payload().KUIDField(A).Text("red;box"));
    }

    void Install(const fs::path& folder) {
        // The last byte of the reply is the success flag. A failed ASSERT leaves this helper only,
        // so SetUp carries on, but GoogleTest then skips the test body.
        ASSERT_EQ(Call(39, Payload().Text(folder.string()).Int(0)).reply.back(), 1);
    }

};

struct FilterCase {
    const char* what;
    Bytes filter;
    std::vector<KUID> expected;  // in the reply's order
};

TEST_F(AssetRequestsFilterTest, EachKindOfConditionSelectsItsAssets) {
    // An hour ahead, so that times stamped during the test fall below the upper bound.
    const int64_t later = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
    // The open and closed bounds are told apart by assets lying exactly on them: (5, 7] on the
    // author drops A and B, whose user is 5, and keeps C and E, whose user is 7.
    const FilterCase cases[] = {
        {"no filter: every asset", Hex("00 00 00 00"), {A, B, C, E, D}},
        {"empty group: every asset", All({}), {A, B, C, E, D}},
        {"negated empty group: none", Not({}), {}},
        {"a bare element as the root", Flag(0), {A, B, C}},
        {"local", All({Flag(0)}), {A, B, C}},
        {"locally-available", All({Flag(3)}), {A, B, C}},
        {"depotrix", All({Flag(1)}), {C, E}},
        {"location-unknown", All({Flag(2)}), {}},
        {"up-to-date", All({Flag(4)}), {B, E, D}},
        {"obsolete: a newer version installed, or in another's obsolete-table", All({Flag(5)}), {A, C}},
        {"locally-modified", All({Flag(6)}), {C}},
        {"valid-name", All({Flag(7)}), {A, B, C, D}},
        {"open-for-edit", All({Flag(8)}), {D}},
        {"in-archive", All({Flag(9)}), {}},
        {"locally-enabled", All({Flag(10)}), {A, B, C, E, D}},
        {"has-missing-dependencies", All({Flag(11)}), {A}},
        {"has-faulty-dependencies", All({Flag(12)}), {}},
        {"faulty", All({Flag(13)}), {}},
        {"from-tintmill", All({Flag(14)}), {}},
        {"builtin", All({Flag(15)}), {}},
        {"listing-privilege", All({Flag(16)}), {A, B, C, E, D}},
        {"warnings", All({Flag(17)}), {}},
        {"has-script-source", All({Flag(18)}), {A}},
        {"an unknown bool field", All({Flag(40)}), {}},
        {"local and not obsolete", All({Flag(0), Not({Flag(5)})}), {B}},
        {"any of: combine 0", Group(false, false, {Flag(8), Flag(18)}), {A, D}},
        {"asset-name: substring in any case", All({Str(0, "BOX")}), {A, B}},
        {"asset-name: exact", All({Str(0, "red box", true)}), {A}},
        {"category-list", All({Str(1, "SY")}), {A, B}},
        {"category-list: all words", All({Str(1, "TR;LOC")}), {C}},
        {"category-list: a negated word", All({Str(1, "TR;-ELEC")}), {}},
        {"category-list: alternatives", All({Str(1, "SCEN|LOC")}), {A, B, C}},
        {"category-list: empty matches", All({Str(1, "")}), {A, B, C, E, D}},
        {"era-list", All({Str(2, "1960s")}), {C}},
        {"keyword-list", All({Str(3, "red")}), {A}},
        {"region-list", All({Str(4, "DE")}), {A}},
        {"author, closed", All({Range(1, 5, 5, true, true)}), {A, B}},
        {"author, open below", All({Range(1, 5, 7, false, true)}), {C, E}},
        {"version, half open", All({Range(2, 1, 3, true, false)}), {A, E}},
        {"local-rating", All({Range(0, 4, 5, true, true)}), {A}},
        {"installation-timestamp", All({Times(0, 1, later, true, true)}), {A, B, C}},
        {"modification-timestamp", All({Times(1, 0, later, false, false)}), {A, B, C, D}},
        {"asset-id", All({Assets(0, {E, A, KUID(9, 9, 0)})}), {A, E}},
        {"profile-map", All({Assets(1, {A})}), {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares vectors, so the order of the reply counts as well as its members.
        EXPECT_EQ(Query(c.filter), c.expected);
    }
}

TEST_F(AssetRequestsFilterTest, ReplyListsTheKUIDsInUnsignedOrder) {
    // The group holding "local" as the client writes it.
    const Bytes local = Hex("70 75 72 67  01  00  01 00 00 00  6C 6F 6F 62  00 00 00 00");
    // A count, then eight bytes per KUID. The user is compared before the content id, which is why
    // content 2 of user 7 follows content 10 of user 5. The second word of B is 3 << 25 | 5, or
    // 0x06000005.
    EXPECT_EQ(Call(2, local).reply, Hex("03 00 00 00"
                                        "0A 00 00 00  05 00 00 02"    // <kuid2:5:10:1>
                                        "0A 00 00 00  05 00 00 06"    // <kuid2:5:10:3>
                                        "02 00 00 00  07 00 00 00")); // <kuid:7:2>
    // User -3 sorts after every registered user.
    EXPECT_EQ(Call(2, All({Flag(8)})).reply, Hex("01 00 00 00  D2 04 00 00  FD FF FF FF"));
}

TEST_F(AssetRequestsFilterTest, AnUnreadableFilterMatchesNothing) {
    // Four zero bytes alone are a valid "no filter" that selects everything, so a filter that
    // cannot be read must not be taken for that.
    const FilterCase cases[] = {
        {"an unknown tag", Hex("78 78 78 78  00 00 00 00"), {}},
        {"a group announcing two children, holding one and a tag 0",
         Concat({kGroupTag, Hex("01 00  02 00 00 00"), Flag(0), Hex("00 00 00 00")}), {}},
        {"an asset set announcing more KUIDs than there are", Concat({kAssetTag, Le32(0), Le32(1000)}), {}},
        {"an empty payload", {}, {}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(2, c.filter).reply, Hex("00 00 00 00"));
    }
    // Groups nested deeper than the reader's cap.
    Bytes deep = All({Flag(0)});
    // With the group it starts from this makes 71 levels. The bytes are well formed, and at a
    // shallower depth the same filter selects the three local assets, so the depth alone causes
    // the refusal.
    for (int i = 0; i < 70; ++i) deep = All({deep});
    EXPECT_EQ(Call(2, deep).reply, Hex("00 00 00 00"));
}

}  // namespace
