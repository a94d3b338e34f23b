// Category codes: the code-list grammar (tokens, containment, matching,
// merging) and the category tables with their lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "soup/AssetCategories.h"
#include "support/Bytes.h"

namespace {

// Runs the category code functions and the tables behind them against rows of inputs and expected
// text. The order follows how the pieces build on each other: cutting and appending single words,
// searching a list, matching an expression, merging codes, then the two lookups, and last the
// stored rows that the lookups return. Str turns a Ryn::String into a std::string, so a comparison
// with a plain literal compares characters and not addresses. Null text is an input of its own in
// many rows and prints as (null) when a row fails. The tests only read the tables, so they can run
// in any order.
std::string Str(const Ryn::String& s) { return s.Std(); }

// ---- Code lists ----

TEST(FirstCategoryToken, EndsAtTheFirstSeparator) {
    struct Case {
        const char* text;
        const char* token;
    };
    // The cut falls at whichever of ';' and '|' comes first. A leading separator is not skipped:
    // ";TR" gives an empty token, not TR. '#' is an ordinary character of the word.
    const Case cases[] = {
        {nullptr, ""}, {"", ""},      {"TR", "TR"},  {"TR;TV", "TR"},
        {"TR|CY", "TR"}, {";TR", ""}, {"|TR", ""},   {"#ELEC;X", "#ELEC"},
    };
    for (const Case& c : cases) EXPECT_EQ(Str(FirstCategoryToken(c.text)), c.token) << (c.text ? c.text : "(null)");
}

TEST(AppendCategoryToken, AppendsOneWordWithASeparator) {
    struct Case {
        const char* word;
        const char* before;
        const char* after;
    };
    // Only the first word of the input is taken, so "TV;LOC" onto "TR" gives "TR;TV" and LOC is
    // dropped. An empty list gets no separator in front, and an empty or null word adds nothing,
    // not even a ';'.
    const Case cases[] = {
        {"TR", "", "TR"},          {"TV", "TR", "TR;TV"},  {"TV;LOC", "TR", "TR;TV"}, {"CY|X", "TR", "TR;CY"},
        {";TV", "TR", "TR"},       {"|TV", "TR", "TR"},    {"", "TR", "TR"},          {nullptr, "TR", "TR"},
        {"#LOC", "TR;TV", "TR;TV;#LOC"},
    };
    for (const Case& c : cases) {
        // The function edits the list in place, so each row needs a fresh one.
        Ryn::String list(c.before);
        AppendCategoryToken(c.word, list);
        EXPECT_EQ(Str(list), c.after) << (c.word ? c.word : "(null)") << " onto " << c.before;
    }
}

// Shared by two tests that read the fields differently: the containment test looks for word inside
// list, while the matching test keeps the expression in list and the searched list in word.
struct ContainsCase {
    const char* list;
    const char* word;
    bool expected;
};

TEST(CategoryListContains, SearchesWholeWordsOfTheFirstAlternative) {
    // Each leading '-' flips the answer once: TV is in "TR;TV", so "-TV" is false, "--TV" true and
    // "---TV" false. A null list holds no words, which makes "-TR" true on it. An empty sought
    // word is never found.
    const ContainsCase cases[] = {
        {"TR;TV;LOC", "TV", true},
        {"TR;TV;LOC", "T", false},   // a prefix is not the word
        {"TRX", "TR", false},
        {"TR", "TRX", false},
        {"TR;TV|LOC", "LOC", false},  // only the first alternative counts
        {"|TR", "TR", false},
        {"TR;TV", "-LOC", true},
        {"TR;TV", "-TV", false},
        {"TR;TV", "--TV", true},
        {"TR;TV", "---TV", false},
        {"TR;;TV;", "TV", true},   // runs of ';' are one separator
        {"TR;TV", "TV;LOC", true},  // the word ends at ';'
        {"TR;TV", "TV|LOC", true},  // ... or at '|'
        {"tr;tv", "TR", false},     // case counts
        {"#TR;TV", "TR", false},    // '#' is part of the word
        {"#TR;TV", "#TR", true},
        {"?WA;TO", "?WA", true},
        {"TR", "", false},
        {"TR", ";TR", false},
        {"TR", "|TR", false},
        {"TR", nullptr, false},
        {nullptr, "TR", false},
        {nullptr, "-TR", true},
        {"", "TR", false},
    };
    for (const ContainsCase& c : cases)
        EXPECT_EQ(CategoryListContains(c.list, c.word), c.expected)
            << (c.list ? c.list : "(null)") << " / " << (c.word ? c.word : "(null)");
}

// A long run of '-' is counted, not recursed into: a deep recursion here
// would run out of stack.
TEST(CategoryListContains, LongRunsOfNegationsDoNotExhaustTheStack) {
    // The run has to stay an even number: then the first text means plain TR and the second, one
    // '-' longer, means not TR. An odd run would swap every expectation below.
    const size_t run = 4'000'000;
    std::string even = std::string(run, '-') + "TR";
    std::string odd = std::string(run + 1, '-') + "TR";
    EXPECT_TRUE(CategoryListContains("TR;TV", even.c_str()));
    EXPECT_FALSE(CategoryListContains("TR;TV", odd.c_str()));
    // The same two words on a list without TR give the opposite answers, so a function that
    // returned a constant for long input would fail here.
    EXPECT_FALSE(CategoryListContains("TV", even.c_str()));
    EXPECT_TRUE(CategoryListContains("TV", odd.c_str()));
    // Words of an expression are negated the same way: the odd run asks for a list without TR, and
    // "TV" is one.
    EXPECT_TRUE(CategoryListMatches(odd.c_str(), "TV"));
}

TEST(CategoryListMatches, AnyAlternativeWithAllItsWords) {
    // One alternative between '|' signs is enough, but all its ';' words must hold, in whatever
    // order the list has them. "ZZ|TR;TV|CY" against "TV;TR" fails on ZZ, then finds both TR and
    // TV. An empty alternative has no word that could fail, so "CY||X" matches "TR" after CY has
    // failed.
    const ContainsCase cases[] = {
        // {expression, list, matches}
        {"TR;LOC|CY", "CY;PAX", true},
        {"TR;LOC|CY", "TR;TV", false},
        {"TR;LOC|CY", "LOC;TR", true},
        {"TR;-LOC", "TR;TV", true},
        {"TR;-LOC", "TR;LOC", false},
        {"-TR", "TV", true},
        {"ZZ|TR;TV|CY", "TV;TR", true},
        {"TR;;TV", "TR;TV", true},
        {";TR;", "TR", true},
        {nullptr, "TR", true},
        {"", "TR", true},
        {nullptr, nullptr, true},
        {"|CY", "TR", true},   // an empty alternative before '|' matches
        {"CY||X", "TR", true},
        {"CY|", "TR", false},  // nothing after a final '|' is tested
        {"CY|", "CY", true},
        {"TR", "TR|CY", true},  // the list is searched in its first alternative only
        {"CY", "TR|CY", false},
        {"TR", nullptr, false},
        {"-TR", nullptr, true},
        {"TR", "", false},
    };
    for (const ContainsCase& c : cases)
        EXPECT_EQ(CategoryListMatches(c.list, c.word), c.expected)
            << (c.list ? c.list : "(null)") << " against " << (c.word ? c.word : "(null)");
}

TEST(MergeCategoryCodes, AppendsEachNewCodeMarked) {
    struct Case {
        const char* base;
        const char* codes;
        const char* merged;
    };
    // A code is looked up and added in its '#' form. Merging "LOC;;TR;#X" into "TR" adds #LOC,
    // skips the empty word, adds #TR although plain TR is there, and turns #X into ##X. LOC merged
    // into "TR;#LOC" adds nothing, and the second B of "B;B" finds the #B just added.
    const Case cases[] = {
        {"TR", "LOC;;TR;#X", "TR;#LOC;#TR;##X"},
        {"TR;#LOC", "LOC", "TR;#LOC"},
        {"TR;TV", "TR;TV", "TR;TV;#TR;#TV"},
        {"", "A", "#A"},
        {nullptr, "A;B", "#A;#B"},
        {"A", nullptr, "A"},
        {"A", "", "A"},
        {"A", ";;", "A"},
        {"A", "B;B", "A;#B"},
        // '|' separates like ';' (the scan used to stop on it for ever).
        {"TR", "LOC|CY", "TR;#LOC;#CY"},
        {"TR", "|", "TR"},
        {"TR", "LOC|", "TR;#LOC"},
        {"TR", "||LOC||;|CY", "TR;#LOC;#CY"},
    };
    for (const Case& c : cases) {
        // Old content in the output shows up in the result if the merge appends to it instead of
        // replacing it.
        Ryn::String out("stale");
        MergeCategoryCodes(out, c.base, c.codes);
        EXPECT_EQ(Str(out), c.merged) << (c.base ? c.base : "(null)") << " + " << (c.codes ? c.codes : "(null)");

        // Merging the same codes again changes nothing.
        Ryn::String again;
        // The first result becomes the base, so each code now finds its marked form: LOC and CY
        // add nothing to "TR;#LOC;#CY".
        MergeCategoryCodes(again, out.c_str(), c.codes);
        EXPECT_EQ(Str(again), c.merged) << "again: " << c.merged;
    }
}

TEST(MergeCategoryCodes, OutMayShareStorageWithItsInputs) {
    // Long enough that appending reallocates the text the inputs point into.
    Ryn::String list("TR;TV;LOC;ELEC;DIES;STEM;OTHR;FRT;TANK;FLAT");
    // Output, base and codes are one string here, so the merge must not read its inputs after the
    // output's text has been replaced or moved.
    MergeCategoryCodes(list, list.c_str(), list.c_str());
    // Ten plain codes, then the same ten marked once. If the merge read its own additions as
    // further input, #TR would come back as ##TR.
    EXPECT_EQ(Str(list),
              "TR;TV;LOC;ELEC;DIES;STEM;OTHR;FRT;TANK;FLAT;#TR;#TV;#LOC;#ELEC;#DIES;#STEM;#OTHR;#FRT;#TANK;#FLAT");
}

TEST(MergeCategoryCodes, MarksAKindAndTypeListOnItself) {
    Ryn::String categories = GetCategoryForKindAndType("traincar", "locomotive");
    Ryn::String merged;
    // Base and codes point at the same text, but the output is a separate string, unlike in the
    // test before.
    MergeCategoryCodes(merged, categories.c_str(), categories.c_str());
    EXPECT_EQ(Str(merged), "TR;TV;LOCO;#TR;#TV;#LOCO");
}

// ---- Lookups ----

TEST(GetCategoriesForCategoryClass, FirstRowOfTheClassForTheKind) {
    struct Case {
        const char* kind;
        const char* classCode;
        const char* categories;
    };
    // Kind and class code are compared without regard to case, and the code must match as a whole.
    // The kind chooses between rows with the same code: SP gives SY;SPLN for a track and RD;SPLN
    // for a spline. Where several rows fit, the earliest wins, so reordering the table changes
    // answers. No match, or a null code, gives an empty string.
    const Case cases[] = {
        {"traincar", "as", "TR;TV;TDR"},  // the first of the two AS rows
        {"TRAINCAR", "Aa", "TR;TV;LOC;ELEC"},
        {"", "BIN", "BD;IND;ACTV"},
        {nullptr, "BIN", "BD;IND;ACTV"},
        {"scenery", "FT", "FL;SCEN"},  // a row without kind fits every kind
        {"anything", "oh", "PP"},
        {"drivercharacter", "OHD", "DR"},
        {"scenery", "BR", "BD;RRD"},
        {"bridge", "TR", "TK;RLS"},
        {"track", "SP", "SY;SPLN"},
        {"spline", "SP", "RD;SPLN"},
        {"texture-group", "JO", "TX;NEV"},
        {"industry", "BI", ""},  // BI is a scenery row
        {"traincar", "XGT", "TR;TV;FRT;HOPP"},
        {"tintmill-skin", "zy", "TMS"},
        {"traincar", "ZZ", ""},
        {"traincar", "A", ""},  // no prefix matching
        {"traincar", "AAX", ""},
        {"traincar", "", ""},
        {"traincar", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(GetCategoriesForCategoryClass(c.kind, c.classCode)), c.categories)
            << (c.kind ? c.kind : "(null)") << " / " << (c.classCode ? c.classCode : "(null)");
}

TEST(GetCategoryForKindAndType, FirstRowOfTheKindWhoseTypeMatches) {
    struct Case {
        const char* kind;
        const char* type;
        const char* categories;
    };
    // The type is a word list tested against each row's expression. "tunnels;road" satisfies the
    // row "road;tunnels" and gives SPLN;TUN; "road" alone lacks tunnels and falls through to a
    // later bridge row. Row order matters: the library row for achievementvariable is the table's
    // last, and the open library row before it answers first with SLIB.
    const Case cases[] = {
        {"Bridge", "tunnels;road", "SPLN;TUN"},
        {"bridge", "road", "SPLN;BRG"},
        {"bridge", "canal", "SPLN;BRG"},  // the row for any type
        {"BRIDGE", "Tunnels;ROAD", "SPLN;TUN"},
        {"bridge", "roads;tunnelsx", "SPLN;BRG"},  // whole words only
        {"bridge", "bridges", "TK;BRG"},
        {"bridge", "rails", "TK"},
        {"library", "achievementvariable", "SLIB"},  // the row for any type comes first
        {"track", "", "SPLN"},
        {"track", nullptr, "SPLN"},
        {"track", "rails", "TK"},
        {"scenery", "trackside", "TO"},
        {"scenery", "house", "SY;SCEN"},
        {"mosignal", "", "TO;?WA"},
        {"environment", "", "?ENV"},
        {"traincar", "tender;locomotive", "TR;TV;TEND"},
        {"traincar", "Locomotive", "TR;TV;LOCO"},
        {"fixedtrack", "anything", "FIXD;SWT"},
        {"kni-render-plugin", "", "SLIB"},
        {"achievement-category", "x", "ACHC"},
        {"unknownkind", "", ""},
        {"", "road", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(GetCategoryForKindAndType(c.kind, c.type)), c.categories)
            << (c.kind ? c.kind : "(null)") << " / " << (c.type ? c.type : "(null)");
}

// ---- Tables ----

TEST(CategoryTables, HoldTheirRowsInOrder) {
    auto classes = CategoryClassTable();
    ASSERT_EQ(classes.size(), 162u);
    EXPECT_STREQ(classes.front().kind, "traincar");
    EXPECT_STREQ(classes.front().classCode, "AA");
    EXPECT_EQ(Str(classes.front().categories), "TR;TV;LOC;ELEC");
    EXPECT_STREQ(classes.back().kind, "tintmill-skin");
    EXPECT_STREQ(classes.back().classCode, "ZY");
    EXPECT_EQ(Str(classes.back().categories), "TMS");

    auto kindTypes = KindTypeCategoryTable();
    // Fatal on a wrong size because the checks below index fixed rows, and kindTypes[57] exists
    // only with at least 58 of them. A row inserted in the middle also shifts those indices.
    ASSERT_EQ(kindTypes.size(), 58u);
    EXPECT_STREQ(kindTypes[1].kind.c_str(), "bridge");
    EXPECT_STREQ(kindTypes[1].typeExpression.c_str(), "road;tunnels");
    // An empty expression is the kind that CategoryListMatches accepts for every list.
    EXPECT_TRUE(kindTypes[0].typeExpression.IsEmpty());
    EXPECT_STREQ(kindTypes[57].kind.c_str(), "library");
    EXPECT_STREQ(kindTypes[57].typeExpression.c_str(), "achievementvariable");
    EXPECT_EQ(Str(kindTypes[57].categories), "SLIB;ACHU");

    auto names = CategoryNameTable();
    ASSERT_EQ(names.size(), 35u);
    EXPECT_STREQ(names.front().categories, "TMT");
    EXPECT_STREQ(names.front().name.c_str(), "Tintmill Template");
    EXPECT_STREQ(names.back().categories, "FIXD");
    EXPECT_STREQ(names.back().name.c_str(), "Fixed Track");
    int flagged = 0;
    // Adding the flags counts the flagged rows as long as each flag is 0 or 1.
    for (const CategoryNameRow& row : names) flagged += row.flag;
    EXPECT_EQ(flagged, 4);  // TX;ENV, TK;BRG, TK;SPL, TK;TUN

    auto groups = CategoryGroupTable();
    ASSERT_EQ(groups.size(), 26u);
    EXPECT_STREQ(groups.front().categories, "TMT");
    EXPECT_STREQ(groups.front().group.c_str(), "tintmilltemplate");
    EXPECT_STREQ(groups[24].categories, "MS");
    // An empty expression matches every list, so a first-match search would have to meet this row
    // last; its place at the end is part of the check.
    EXPECT_STREQ(groups.back().categories, "");
    EXPECT_STREQ(groups.back().group.c_str(), "misc");
    EXPECT_EQ(groups.back().value, -1);
}

// Words of a stored list never hold '|', and kinds are stored lower-case:
// the merge and the kind-and-type lookup rely on both.
TEST(CategoryTables, ListsAreConjunctionsAndKindsLowerCase) {
    // CategoryListContains reads only up to the first '|', so codes stored behind one would never
    // be found.
    for (const CategoryClassRow& row : CategoryClassTable())
        EXPECT_EQ(row.categories.View().find('|'), std::string_view::npos) << row.classCode;
    for (const KindTypeCategoryRow& row : KindTypeCategoryTable()) {
        EXPECT_EQ(row.categories.View().find('|'), std::string_view::npos) << row.kind.c_str();
        // A kind equals its own lower-case form only if it holds no capitals.
        EXPECT_EQ(row.kind.Lower(), row.kind);
    }
}

// Returns the first row with exactly this name, or null. The result points at a table element, so
// it relies on RegionCodeTable giving access to lasting storage and not to a temporary copy.
const RegionCodeRow* FindRegion(const char* name) {
    for (const RegionCodeRow& row : RegionCodeTable())
        if (row.name.View() == name) return &row;
    return nullptr;
}

TEST(RegionCodeTable, CodesHoldTwoLettersAsSpacePaddedWords) {
    auto regions = RegionCodeTable();
    ASSERT_EQ(regions.size(), 264u);

    // AD is stored as the bytes 44 41 20 20.
    Bytes stored(4);
    // Copying the bytes shows the order in memory: D, A, then two spaces. On a little-endian
    // machine that is the number 0x20204144, with the first letter in the higher of the two letter
    // bytes, so comparing codes as numbers sorts them alphabetically.
    std::memcpy(stored.data(), &regions.front().code, 4);
    EXPECT_EQ(stored, Hex("44 41 20 20"));
    EXPECT_EQ(Str(regions.front().name), "Andorra");
    EXPECT_EQ(MakeRegionCode('0', '0'), 0x20203030);

    struct Case {
        const char* name;
        char first;
        char second;
    };
    // Names are unique keys here but codes are not: United Kingdom, Britain and GB all carry UK,
    // while Great Britain carries GB.
    const Case cases[] = {
        {"Azerbaidjan", 'A', 'Z'},       {"Great Britain", 'G', 'B'},  {"United Kingdom", 'U', 'K'},
        {"United States", 'U', 'S'},     {"USA Minor Outlying Is.", 'U', 'M'},
        {"Former Czechoslovakia", 'C', 'S'}, {"Former USSR", 'S', 'U'}, {"Zaire", 'Z', 'R'},
        {"Generic", '0', '0'},           {"Britain", 'U', 'K'},        {"GB", 'U', 'K'},
        {"RSA", 'R', 'U'},               {"ESP", 'E', 'S'},            {"THIRD_PARTY_CAN", 'C', 'A'},
    };
    for (const Case& c : cases) {
        const RegionCodeRow* row = FindRegion(c.name);
        // Fatal, since the next line reads through the pointer.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->code, MakeRegionCode(c.first, c.second)) << c.name;
    }
    // Row 243 ends the countries; from 244 on come extra names that follow no code order.
    EXPECT_EQ(Str(regions[243].name), "Zimbabwe");
    EXPECT_EQ(Str(regions[244].name), "Generic");
    EXPECT_EQ(Str(regions.back().name), "ESP");
}

TEST(RegionCodeTable, CountriesAreInCodeOrderExceptCDAfterCF) {
    auto regions = RegionCodeTable();
    ASSERT_GE(regions.size(), 244u);
    // Starts at 1 because each row is compared with the one before, and stops before row 244:
    // Generic has the code 0x20203030, smaller than any code of two letters.
    for (size_t i = 1; i < 244; ++i) {
        const int32_t before = regions[i - 1].code;
        const int32_t code = regions[i].code;
        // The step from CF to CD goes down, so it is exempt from the order check, but only
        // directly after CF.
        if (code == MakeRegionCode('C', 'D')) {
            EXPECT_EQ(before, MakeRegionCode('C', 'F'));
            continue;
        }
        // The row after CD must be exactly CG; merely being larger than CD would not show that the
        // order resumes where CF left off.
        if (before == MakeRegionCode('C', 'D')) {
            EXPECT_EQ(code, MakeRegionCode('C', 'G'));
            continue;
        }
        // Strictly less, so two countries with one code fail too. The top byte is a space, 0x20,
        // which keeps the signed values positive.
        EXPECT_LT(before, code) << Str(regions[i].name);
    }
}

}  // namespace
