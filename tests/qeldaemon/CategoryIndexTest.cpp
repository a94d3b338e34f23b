// The category-code table and the narrowed search: a narrowed search answers
// exactly what evaluating the filter over every asset answers, for a table of
// filters, after every kind of change, for rows written by another program
// and for an index made before the table existed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>

#include "assetdb/QelFilter.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/AssetIndex.h"
#include "qeldaemon/CategoryIndex.h"
#include "qeldaemon/FilterEval.h"
#include "qeldaemon/StoreTestContext.h"

using namespace storetest;

namespace {

// Filter elements in their wire layout (little-endian tags and fields).
Bytes Le32(int32_t v) {
    // The value goes through uint32_t before each shift, so a negative field shifts in zero bits
    // and the byte order holds for it too. 258 becomes 02 01 00 00.
    return {uint8_t(v), uint8_t(uint32_t(v) >> 8), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 24)};
}
// A child is the complete bytes of another element, so groups nest by plain concatenation. The
// child count goes before the children and comes from the list itself. A group without children is
// ten bytes: four of tag, two flags, four of count.
Bytes Group(bool all, bool negate, std::initializer_list<Bytes> children) {
    Bytes out = Concat({Hex("70 75 72 67"), {uint8_t(all), uint8_t(negate)}, Le32(int32_t(children.size()))});
    for (const Bytes& child : children) out = Concat({out, child});
    return out;
}
Bytes All(std::initializer_list<Bytes> children) { return Group(true, false, children); }
Bytes Any(std::initializer_list<Bytes> children) { return Group(false, false, children); }
// Both flags are set, so this negates "all children hold". With two children it matches an asset
// that fails either one.
Bytes Not(std::initializer_list<Bytes> children) { return Group(true, true, children); }
Bytes Flag(int32_t field) { return Concat({Hex("6C 6F 6F 62"), Le32(field)}); }
// The length counts the closing zero: "RES" is written as length 4, then the three letters and 00.
// Empty text is length 0 with no closing zero. One more zero byte ends the element in both cases.
Bytes Str(int32_t field, const std::string& text) {
    Bytes body = text.empty() ? Le32(0) : Concat({Le32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")});
    return Concat({Hex("6E 72 74 73"), Le32(field), body, Hex("00")});
}
Bytes Categories(const std::string& expression) { return Str(kQelStringCategoryList, expression); }
Bytes LocalFlag() { return Flag(kQelBoolLocal); }

// EXPECT is used because an ASSERT cannot return from a function with a result. After a failed
// read the caller still gets the null pointer.
QelFilterElementPtr ReadFilter(const Bytes& bytes) {
    Memory memory(bytes);
    QelFilterElementPtr filter = ReadFilterElement(memory.stream);
    EXPECT_NE(filter, nullptr);
    return filter;
}

// Codes keep the order of the list and a repeated one is kept once. Reading stops at the first
// '|', so "TR;TV|CY" gives TR and TV, and "|BD" gives nothing. Case is kept, and a leading '-' or
// '#' stays part of the code.
TEST(HeldCategoryCodes, AreTheWordsOfTheFirstAlternative) {
    const struct {
        const char* list;
        std::vector<std::string> codes;
    } cases[] = {
        {"BD;RES", {"BD", "RES"}},
        {"TR;TV|CY", {"TR", "TV"}},
        {";;BD;;RES;", {"BD", "RES"}},
        {"BD;BD", {"BD"}},
        {"|BD", {}},
        {"", {}},
        {"-RES;#X", {"-RES", "#X"}},
        {"bd", {"bd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(HeldCategoryCodes(c.list), c.codes);
    }
    EXPECT_TRUE(HeldCategoryCodes(nullptr).empty());
}

// An index file of our own, rows put straight into it.
class CategoryIndexTest : public ::testing::Test {
protected:
    // mkdtemp writes the real name over the X characters, so it needs the writable buffer, and
    // folder_ may be set only afterwards.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qeldaemon-codes-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ASSERT_TRUE(Reopen());
    }
    // The index is closed before its file is removed. With the error code, a failed removal does
    // not throw out of the teardown.
    void TearDown() override {
        index_.Close();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // A test that reopens must close the index first. The error text is dropped; only success or
    // failure is reported.
    bool Reopen() {
        std::string error;
        return index_.Open(Path(), &error);
    }
    std::string Path() const { return (folder_ / "assets.tdx").string(); }

    // A row that is not installed is put as open, so the two states are always opposite here.
    // Putting a KUID again replaces its row. A failed ASSERT leaves only this helper, and the test
    // goes on.
    void Put(const KUID& kuid, const std::string& categories, bool installed = true, const std::string& region = "",
             const std::string& era = "") {
        AssetRow row;
        row.kuid = kuid;
        row.installed = installed;
        row.open = !installed;
        row.fields.name = "asset";
        row.fields.categories = categories;
        row.fields.region = region;
        row.fields.era = era;
        row.fields.author = kuid.userId;
        ASSERT_TRUE(index_.PutAsset(row));
    }

    // Statements run by another program on the same file.
    void Foreign(const char* sql) {
        // A separate plain SQLite connection: none of AssetIndex's own code runs for these
        // statements, only what the database file itself carries, such as its triggers.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Narrowing only chooses which rows are loaded; the whole filter is still evaluated over them.
    // A needless candidate is harmless, while a missing one changes the answer.
    std::vector<KUID> Narrowed(const QelFilterElement* filter) {
        FilterSnapshot snapshot;
        EXPECT_TRUE(ReadSearchSnapshot(index_, filter, &snapshot));
        return EvaluateFilter(filter, snapshot);
    }
    // Uses the same evaluator as Narrowed, so a difference between the two can come only from the
    // rows that were loaded.
    std::vector<KUID> FullScan(const QelFilterElement* filter) {
        FilterSnapshot snapshot;
        EXPECT_TRUE(index_.ListAssetsForSearch(&snapshot.assets));
        EXPECT_TRUE(index_.ListKnown(&snapshot.known));
        return EvaluateFilter(filter, snapshot);
    }
    // The search a user runs with "searchbycategory": equal to the full scan.
    std::vector<KUID> Search(const std::string& expression) {
        QelFilterElementPtr filter = ReadFilter(All({Categories(expression), LocalFlag()}));
        std::vector<KUID> found = Narrowed(filter.get());
        EXPECT_EQ(found, FullScan(filter.get()));
        return found;
    }

    // Starts at -1 so that a count that was never written cannot pass for zero.
    int64_t Count(const std::string& code) {
        int64_t count = -1;
        EXPECT_TRUE(index_.CountAssetsWithCode(code, &count));
        return count;
    }

    fs::path folder_;
    AssetIndex index_;
};

// kKnownHeld is version 1 of kHouse's user and content numbers. It is a row of its own, and a
// search must list both.
const KUID kHouse(1, 1, 0), kShop(1, 2, 0), kCar(2, 1, 0), kTram(2, 2, 0), kBare(3, 1, 0), kDraft(3, 2, 0),
    kLower(4, 1, 0), kDashed(4, 2, 0), kMarked(4, 3, 0), kKnown(5, 1, 0), kKnownHeld(1, 1, 1);

TEST_F(CategoryIndexTest, NarrowedSearchAnswersAsTheFullScan) {
    Put(kHouse, "BD;RES", true, "AU", "1980s");
    Put(kShop, "BD;COM", true, "DE", "1980s");
    // CY stands after the '|', so this row holds only TR and TV. A search for CY must find kTram
    // and not this one.
    Put(kCar, "TR;TV|CY", true, "AU", "1950s");
    Put(kTram, "CY;PAX", true, "DE", "");
    Put(kBare, "");
    Put(kDraft, "BD;RES", false, "AU", "1980s");
    Put(kLower, "bd;res;#X");
    // "-RES" in an asset's own list is a code of that spelling, not RES. The row holds BD but does
    // not answer "BD;RES".
    Put(kDashed, "-RES;BD");
    Put(kKnownHeld, "BD;RES");
    // One KUID is only in the known list, the other is both known and a row, so the two kinds of
    // snapshot are compared for either case.
    ASSERT_TRUE(index_.PutKnown(kKnown, 100));
    ASSERT_TRUE(index_.PutKnown(kKnownHeld, -1));

    // An "all" group narrows when one child gives a bound, so LocalFlag is enough beside a negated
    // group. An "any" group needs a bound that covers each branch: two codes do, two installed
    // branches do, a code beside installed does not. "RES|-CY" cannot narrow, because its second
    // alternative matches rows that hold no particular code. Filters that ask about other assets
    // read all rows even beside a code.
    const struct {
        const char* what;
        Bytes filter;
        bool narrows;
    } cases[] = {
        {"codes, installed", All({Categories("BD;RES"), LocalFlag()}), true},
        {"codes of every state (-a)", All({Categories("RES")}), true},
        {"a negated word", All({Categories("BD;-RES")}), true},
        {"only a negated word", All({Categories("-RES")}), false},
        {"a doubled '-' tests the word", All({Categories("--RES")}), true},
        {"a tripled '-' negates", All({Categories("---RES")}), false},
        {"alternatives", All({Categories("RES|CY")}), true},
        {"an alternative of negated words only", All({Categories("RES|-CY")}), false},
        {"an empty first alternative", All({Categories("|RES")}), false},
        {"a trailing '|'", All({Categories("RES|")}), true},
        {"runs of ';'", All({Categories(";;RES;;BD;")}), true},
        {"the empty list", All({Categories("")}), false},
        {"lower case is another code", All({Categories("res"), LocalFlag()}), true},
        {"a code no asset holds", All({Categories("#Y")}), true},
        {"a marked code", All({Categories("#X")}), true},
        {"a code in a second alternative of the list", All({Categories("CY")}), true},
        {"region and era beside codes", All({Categories("BD"), Str(kQelStringRegionList, "AU")}), true},
        {"era, installed", All({Str(kQelStringEraList, "1980s"), LocalFlag()}), true},
        {"region alone", All({Str(kQelStringRegionList, "DE")}), false},
        {"locally-available", All({Flag(kQelBoolLocallyAvailable)}), true},
        {"any of two codes", Any({Categories("RES"), Categories("PAX")}), true},
        {"any of a code and installed", Any({Categories("RES"), LocalFlag()}), false},
        {"any of two installed", Any({LocalFlag(), All({LocalFlag(), Categories("CY")})}), true},
        {"any of nothing", Any({}), true},
        {"nested groups", All({All({All({Categories("BD;RES")})}), LocalFlag()}), true},
        {"a negated group", Not({Categories("RES")}), false},
        {"a negated group beside installed", All({Not({Categories("RES")}), LocalFlag()}), true},
        {"on the download service", All({Categories("RES"), Flag(kQelBoolDepotrix)}), true},
        {"obsolete asks about other assets", All({Categories("RES"), Flag(kQelBoolObsolete)}), false},
        {"up-to-date asks about other assets", All({Categories("RES"), Flag(kQelBoolUpToDate), LocalFlag()}), false},
        {"missing dependencies", All({LocalFlag(), Flag(kQelBoolHasMissingDependencies)}), false},
        {"the empty group", All({}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QelFilterElementPtr filter = ReadFilter(c.filter);
        ASSERT_NE(filter, nullptr);
        // Checked separately because equal answers alone would also pass if no filter were ever
        // narrowed.
        EXPECT_EQ(NarrowSearch(filter.get()).narrowed, c.narrows);
        EXPECT_EQ(Narrowed(filter.get()), FullScan(filter.get()));
    }
    EXPECT_EQ(Narrowed(nullptr), FullScan(nullptr));
    // Fixed answers catch a mistake that both ways of searching share. kDraft is not installed,
    // kLower has its codes in lower case and kDashed holds "-RES", so none of them is listed.
    EXPECT_EQ(Search("BD;RES"), (std::vector<KUID>{kHouse, kKnownHeld}));
    EXPECT_EQ(Search("RES|CY"), (std::vector<KUID>{kHouse, kKnownHeld, kTram}));
}

TEST_F(CategoryIndexTest, CountsStopAtTheirLimitAndCommonCodesStillAnswerAsTheFullScan) {
    // 300 buildings, 70 residential: the rarest code shows only past the first bounds.
    for (int i = 0; i < 300; ++i) Put(KUID(7, i + 1, 0), i < 70 ? "BD;RES" : "BD;COM");
    // A negative limit counts everything; otherwise the result is the smaller of the limit and
    // 300. A count equal to its limit therefore means "at least this many".
    const struct {
        int64_t limit;
        int64_t count;
    } cases[] = {{-1, 300}, {0, 0}, {64, 64}, {300, 300}, {1000, 300}};
    for (const auto& c : cases) {
        int64_t count = -1;
        EXPECT_TRUE(index_.CountAssetsWithCode("BD", &count, c.limit));
        EXPECT_EQ(count, c.count) << "limit " << c.limit;
    }
    // BD is on all 300 rows, RES on the first 70 and COM on the other 230. The order of the words
    // must not matter, and COM with RES is empty although each has holders.
    EXPECT_EQ(Search("BD;RES").size(), 70u);
    EXPECT_EQ(Search("COM;BD").size(), 230u);
    EXPECT_TRUE(Search("COM;RES").empty());
}

TEST_F(CategoryIndexTest, ChangedAndDeletedRowsAreSearchedFresh) {
    Put(kHouse, "BD;RES");
    EXPECT_EQ(Search("RES"), std::vector<KUID>{kHouse});
    Put(kHouse, "BD;COM");
    EXPECT_TRUE(Search("RES").empty());
    EXPECT_EQ(Search("COM"), std::vector<KUID>{kHouse});
    // The row's own codes, no mark left: the search read only what holds the code.
    EXPECT_EQ(Count("COM"), 1);
    // A leftover RES code would not show in Search, since the filter is evaluated on the current
    // list and drops the row. Only the count reveals it.
    EXPECT_EQ(Count("RES"), 0);
    EXPECT_EQ(Count(""), 0);
    ASSERT_TRUE(index_.DeleteAsset(kHouse));
    EXPECT_TRUE(Search("COM").empty());
    EXPECT_EQ(Count("COM"), 0);
}

TEST_F(CategoryIndexTest, RowsAnotherProgramWroteAreFoundAndCodedAtTheNextOpen) {
    Put(kHouse, "BD;RES");
    // Written without codes: the triggers mark the rows, and a search takes them as candidates.
    Foreign("INSERT INTO assets(user, content, version, folder, installed, categories) "
            "VALUES(4, 3, 0, 'kuid_4_3', 1, 'BD;RES')");
    // The stored codes of kHouse still come from "BD;RES", so a lookup of COM by code alone would
    // miss it. The filter then reads the new list, which is why RES no longer finds it.
    Foreign("UPDATE assets SET categories = 'BD;COM' WHERE user = 1 AND content = 1");
    EXPECT_EQ(Search("RES"), std::vector<KUID>{kMarked});
    EXPECT_EQ(Search("COM"), std::vector<KUID>{kHouse});
    Foreign("DELETE FROM assets WHERE user = 4");
    EXPECT_TRUE(Search("RES").empty());

    // The same row again, this time with no search before the close, so the next open has to give
    // it its codes.
    Foreign("INSERT INTO assets(user, content, version, folder, installed, categories) "
            "VALUES(4, 3, 0, 'kuid_4_3', 1, 'BD;RES')");
    index_.Close();
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(Count(""), 0);
    // The one holder is kMarked. A count of 2 would mean that kHouse kept its RES code from before
    // the foreign update.
    EXPECT_EQ(Count("RES"), 1);
    EXPECT_EQ(Search("BD;RES"), std::vector<KUID>{kMarked});
}

TEST_F(CategoryIndexTest, AnIndexMadeWithoutTheTableGetsItAtOpen) {
    Put(kHouse, "BD;RES");
    Put(kShop, "BD;COM");
    Put(kCar, "TR;TV|CY");
    // Closed before the table is dropped, so that the next Open meets a file without it and has to
    // build the codes from the rows.
    index_.Close();
    // What the previous build left: the same tables without the codes.
    Foreign("DROP TRIGGER asset_codes_on_insert; DROP TRIGGER asset_codes_on_update;"
            "DROP TRIGGER asset_codes_on_delete; DROP TABLE asset_codes;");
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(Count("BD"), 2);
    EXPECT_EQ(Count(""), 0);
    EXPECT_EQ(Search("BD;RES"), std::vector<KUID>{kHouse});
    EXPECT_EQ(Search("TV"), std::vector<KUID>{kCar});
    // Rows written after the table was added must be coded as well: kShop moves from COM to RES
    // and joins kHouse.
    Put(kShop, "BD;RES");
    EXPECT_EQ(Search("BD;RES"), (std::vector<KUID>{kHouse, kShop}));
}

// Through the store's requests: every way an asset changes shows in the next search.
class CategorySearchStoreTest : public StoreFixture {
protected:
    std::vector<KUID> Installed(const std::string& expression) {
        return Query(All({Categories(expression), LocalFlag()}));
    }
    // Without the local flag the query also matches assets that are not installed.
    std::vector<KUID> InAnyState(const std::string& expression) { return Query(All({Categories(expression)})); }

    // The config names only a class; the searched words come from it. The test below expects
    // BD;RES for BH, BD;COM for BC and BD;IND;NACT for BI.
    static std::string Scenery(const KUID& kuid, const char* categoryClass) {
        return Config(kuid,
                      std::string("username \"House\"\r\nkind scenery\r\ncategory-class ") + categoryClass + "\r\n");
    }
};

const KUID kAsset(5, 10, 0);

TEST_F(CategorySearchStoreTest, InstallCommitCategoryEditAndDeleteAreSearchedFresh) {
    ASSERT_EQ(Call(39, Payload().Text(SourceAsset("house", Scenery(kAsset, "BH")).string()).Int(0)).reply.back(), 1);
    EXPECT_EQ(Installed("BD;RES"), std::vector<KUID>{kAsset});

    // A reinstall with another class replaces the codes.
    ASSERT_EQ(Call(39, Payload().Text(SourceAsset("shop", Scenery(kAsset, "BC")).string()).Int(0)).reply.back(), 1);
    EXPECT_TRUE(Installed("RES").empty());
    EXPECT_EQ(Installed("BD;COM"), std::vector<KUID>{kAsset});

    // Opened for edit: still installed with the committed categories.
    const Answer handle = Call(30, Payload().KUIDField(kAsset).Byte(1));
    // The first eight bytes of the reply to the open request are the handle, which the commit
    // request must send back in front of its own field.
    const Bytes handleBytes(handle.reply.begin(), handle.reply.begin() + 8);
    // Only the copy being edited changes here. The index must go on answering with COM until the
    // commit.
    WriteFile(Editing(AssetFolderName(kAsset)) / "config.txt", Scenery(kAsset, "BI"));
    EXPECT_EQ(Installed("COM"), std::vector<KUID>{kAsset});

    // The commit changes the category list.
    ASSERT_EQ(Call(34, Concat({handleBytes, Le32(0)})).reply, Hex("01 00"));
    EXPECT_TRUE(Installed("COM").empty());
    EXPECT_EQ(Installed("BD;IND;NACT"), std::vector<KUID>{kAsset});

    ASSERT_EQ(Call(36, Payload().KUIDField(kAsset).Byte(1)).reply, Hex("01"));
    EXPECT_TRUE(Installed("IND").empty());
    // The search without the local flag shows that the row is gone, not merely no longer
    // installed.
    EXPECT_TRUE(InAnyState("IND").empty());
}

}  // namespace
