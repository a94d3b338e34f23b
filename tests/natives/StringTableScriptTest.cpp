// StringTable through scripts: the strings of an asset's configuration with
// the parameters put in, the interface text's scenario strings behind them,
// the index texts of SetParam, the language, and the spec the table holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assetdb/SpecCache.h"
#include "core/InstallPaths.h"
#include "natives/GSOStringTable.h"
#include "natives/HostObjectScripts.h"
#include "natives/KorvexBaseSpec.h"
#include "results/InterfaceText.h"
#include "support/TestPaths.h"

namespace {
namespace fs = std::filesystem;

// Spec() passes this id along with the text "kuid_5_30", so the two name the same asset and have
// to change together.
const KUID kAsset(5, 30, 0);

// The install folder lasts for the whole suite, while the spec cache and its specs are new for
// each test. Whatever a test writes to the interface text therefore stays for the tests after it
// unless it writes the plain text back.
class StringTableScripts : public HostObjectScripts<::testing::Test> {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test programs running at the same time out of each
        // other's folder.
        root_ = fs::temp_directory_path() / ("korvex-stringtable-" + std::to_string(getpid()));
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "data");
        WriteInterfaceText("");
        ASSERT_TRUE(InitInstallPaths(root_.string()));
        SetInterfaceLanguage(nullptr);
    }
    static void TearDownTestSuite() {
        // The text database is one instance for the whole program, so it is invalidated here along
        // with the folder it was read from.
        InterfaceTextDB::Instance().Invalidate();
        fs::remove_all(root_);
    }
    // The interface text: scenario strings, and the extra lines.
    static void WriteInterfaceText(const std::string& extra) {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the database is invalidated. The extra lines follow the closing brace and so become
        // top-level entries, not scenario strings.
        std::ofstream(root_ / "data" / "interfacetext.txt", std::ios::binary)
            << "scenario_text\n{\n  fromscenario \"Scenario $0\"\n  shared \"from the scenario\"\n}\n" << extra;
        InterfaceTextDB::Instance().Invalidate();
    }

    void SetUp() override {
        // Set before any test calls Spec(), because CreateSpec runs after this point; TearDown
        // clears it last.
        SetPlainSpecConstructor(&ConstructKorvexBaseSpec);
        cache_ = new SpecCache;
    }
    void TearDown() override {
        // The tables hold their specs: they go first.
        harness_.EndContext();
        // Each spec that Spec() made is released once, while the cache that created it still
        // exists.
        for (PlovendrikSpec*& spec : specs_) ReleaseAssetSpec(spec);
        delete cache_;
        SetPlainSpecConstructor(nullptr);
    }

    // A spec of the asset whose configuration holds the table, if given.
    PlovendrikSpec* Spec(SoupPtr table) {
        // A null table leaves the "string-table" entry out of the configuration altogether, which
        // is not the same as an empty table.
        SoupPtr config;
        config.EnsureSoup();
        config.SetNamedTag(Ryn::PString("kind"), "scenery");
        if (!table.IsNull()) config.SetNamedSoup(Ryn::PString("string-table"), table);
        PlovendrikSpec* spec =
            cache_->CreateSpec(Ryn::PString(), Ryn::String(), Ryn::String("kuid_5_30"), kAsset, config);
        // The fixture remembers the spec for TearDown, so tests use the pointer without releasing
        // it.
        specs_.push_back(spec);
        return spec;
    }
    // Each string exercises one rule of substitution. "shared" also exists in the interface text
    // with another value, so the result shows which source answered.
    static SoupPtr Table() {
        SoupPtr table;
        table.SetNamedTag(Ryn::PString("total"), "Total: $0 of $1, $$5");
        table.SetNamedTag(Ryn::PString("price"), "Costs 5$");
        table.SetNamedTag(Ryn::PString("other"), "a$xb $ c");
        table.SetNamedTag(Ryn::PString("unset"), "[$7]");
        table.SetNamedTag(Ryn::PString("first"), "[$0]");
        table.SetNamedTag(Ryn::PString("shared"), "from the table");
        return table;
    }

    static inline fs::path root_;
    SpecCache* cache_ = nullptr;
    std::vector<PlovendrikSpec*> specs_;
};

}  // namespace

// Parameters go in where "$digit" stands, once: an inserted "$0" stays.
// The object keeps its parameters from one case to the next.
TEST_F(StringTableScripts, ParametersAreSubstitutedOnceAndKept) {
    // One table object runs these rows in order, so they cannot be rearranged freely. The first
    // row sets $0 to "3" and $1 to "$0"; "Total: $0 of $1, $$5" then gives "3", a literal "$0",
    // and "$5" from the doubled sign. Later rows still expect that "3" until the null value
    // empties it.
    const std::vector<ScriptCase> cases{
        {"inserted text is not scanned again",
         "t.SetParam(0, \"3\"); t.SetParam(1, \"$0\"); return t.GetString(\"total\");", "Total: 3 of $0, $5", ""},
        {"names in any case", "return t.GetString(\"TOTAL\");", "Total: 3 of $0, $5", ""},
        {"a last dollar sign stays", "return t.GetString(\"price\");", "Costs 5$", ""},
        {"a dollar sign before another byte stays", "return t.GetString(\"other\");", "a$xb $ c", ""},
        {"an unset parameter inserts nothing", "return t.GetString(\"unset\");", "[]", ""},
        {"the table before the scenario text", "return t.GetString(\"shared\");", "from the table", ""},
        {"the scenario text behind the table", "return t.GetString(\"fromscenario\");", "Scenario 3", ""},
        {"empty and missing names", "return \"[\" + t.GetString(\"\") + t.GetString(\"none\") + \"]\";", "[]", ""},
        {"index 10", "t.SetParam(10, \"x\"); return \"\";", "", "StringTable.SetParam> index (10) out of range (0..9)"},
        {"index -1", "t.SetParam(-1, \"x\"); return \"\";", "", "StringTable.SetParam> index (-1) out of range (0..9)"},
        {"a refused index changed nothing", "return t.GetString(\"first\");", "[3]", ""},
        {"the last index", "t.SetParam(9, \"nine\"); return t.GetString(\"first\");", "[3]", ""},
        {"a null value empties", "t.SetParam(0, null); return t.GetString(\"first\");", "[]", ""},
        {"ClearParams empties all",
         "t.SetParam(0, \"a\"); t.ClearParams(); return t.GetString(\"first\") + t.GetString(\"total\");",
         "[]Total:  of , $5", ""},
    };
    Load("StringTable t", cases);
    // A fatal failure inside Load only returns from Load, so the test has to stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    GSOStringTable* table = GSOStringTable::Create(harness_.Context(), Spec(Table()));
    ASSERT_NE(table, nullptr);
    RunCases(cases, {Arg(table)});
}

TEST_F(StringTableScripts, WithoutATableOnlyTheScenarioTextAnswers) {
    // Parameters work without a table too: $0 set to "7" reaches the scenario string. "shared" now
    // comes from the scenario text, as nothing stands in front of it.
    const std::vector<ScriptCase> cases{
        {"scenario", "t.SetParam(0, \"7\"); return t.GetString(\"fromscenario\") + \",\" + t.GetString(\"shared\");",
         "Scenario 7,from the scenario", ""},
        {"missing", "return \"[\" + t.GetString(\"total\") + \"]\";", "[]", ""},
    };
    Load("StringTable t", cases);
    ASSERT_FALSE(HasFatalFailure());
    GSOStringTable* table = GSOStringTable::Create(harness_.Context(), Spec(SoupPtr()));
    ASSERT_NE(table, nullptr);
    RunCases(cases, {Arg(table)});
}

// A missing "$main_language" reads as "", so the language is "english",
// not the id itself; a present one is given as it is.
TEST_F(StringTableScripts, GetLanguageOfTheInterfaceText) {
    // The script is loaded once from this row. The two runs below leave the script text empty and
    // bring only their own name and expected result.
    const std::vector<ScriptCase> cases{{"language", "return t.GetLanguage();", "", ""}};
    Load("StringTable t", cases);
    ASSERT_FALSE(HasFatalFailure());
    GSOStringTable* table = GSOStringTable::Create(harness_.Context(), Spec(SoupPtr()));
    ASSERT_NE(table, nullptr);
    RunCases({{"missing", "", "english", ""}}, {Arg(table)});
    // The same table object answers differently after the file changes, so the language is looked
    // up at the call and not kept from creation.
    WriteInterfaceText("$main_language \"deutsch\"\n");
    RunCases({{"present", "", "deutsch", ""}}, {Arg(table)});
    // Puts the plain text back, since the file is shared by the suite.
    WriteInterfaceText("");
}

// The table holds its spec while it lives and gives it back at its end.
TEST_F(StringTableScripts, TheTableHoldsItsSpecUntilItEnds) {
    Load("StringTable t", {});
    ASSERT_FALSE(HasFatalFailure());
    PlovendrikSpec* spec = Spec(Table());
    // The count is compared with this starting value, so the test does not depend on how many
    // references the cache itself keeps.
    const int32_t before = spec->GetReferenceCount();
    GSOStringTable* table = GSOStringTable::Create(harness_.Context(), spec);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(spec->GetReferenceCount(), before + 1);
    // The count is read right after this release, so the table has to give its spec back at once
    // and not at the end of the context.
    GSRuntime::Release(table->GetScriptReference());
    EXPECT_EQ(spec->GetReferenceCount(), before);
}

TEST(SubstituteStringParams, Table) {
    std::array<Ryn::PString, GSOStringTable::kParams> params;
    params[0] = Ryn::PString("3");
    params[1] = Ryn::PString("$0");
    // An inserted "$$" must not shrink to "$": "$9$0" gives "$$" followed by "3".
    params[9] = Ryn::PString("$$");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Total: $0 of $1, $$5", "Total: 3 of $0, $5"},
        {"$", "$"},
        {"$$", "$"},
        {"$$$", "$$"},
        {"$9$0", "$$3"},
        {"$a$", "$a$"},
        {"", ""},
    };
    // In "$$$" the first two signs make one "$" and the third, with nothing after it, stays,
    // giving "$$".
    for (const auto& c : cases) EXPECT_EQ(SubstituteStringParams(c.text, params), c.expected) << c.text;
}
