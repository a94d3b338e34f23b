// The "KorvexScriptBase" context natives in a KorvexScriptContext of the
// script harness: the asset queries' filters as a scripted daemon receives
// them, and the natives that need no daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assetdb/QelFilter.h"
#include "assetdb/QelRequestCodes.h"
#include "natives/KorvexScriptContext.h"
#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "natives/ScriptClassesFixture.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "soup/AssetCategories.h"
#include "support/DaemonProcesses.h"
#include "support/ScriptedSteps.h"

namespace {

using GSRuntime::GSWord;

// The filter a request carried, one element a word: "local", "!obsolete",
// "category-list=TR"; "<unreadable>" when it is no group.
std::string Describe(const QelFilterElement& element) {
    // Groups are tested first and walked recursively. The children's texts are joined with commas
    // and no brackets, so a nested group reads as one flat list. A negated group gets a single "!"
    // in front of its joined text, so one holding just "obsolete" reads "!obsolete".
    if (const auto* group = dynamic_cast<const QelFilterElementGroup*>(&element)) {
        std::string text;
        for (int i = 0; i < group->ChildCount(); ++i) {
            if (!text.empty()) text += ",";
            text += Describe(*group->Child(i));
        }
        return group->IsNegated() ? "!" + text : text;
    }
    if (dynamic_cast<const QelFilterElementString*>(&element)) {
        return std::string(element.FieldName().View()) + "=" + std::string(element.ValueText().View());
    }
    // An element that is neither a group nor a string gives its field name alone, without a value,
    // such as "local".
    return std::string(element.FieldName().View());
}

// Parses the payload from its start as one filter element. A null result becomes text rather than
// a crash, so a bad request shows up as a plain mismatch in the comparison.
std::string DescribeRequest(const FakeDaemon::Request& request) {
    Memory memory(request.payload);
    QelFilterElementPtr filter = ReadFilterElement(memory.stream);
    return filter ? Describe(*filter) : "<unreadable>";
}

class ScriptContextTest : public ScriptedStepsTest {
protected:
    // The maker is set before a test calls Load, so the harness can build its context as the type
    // whose natives are tested here.
    ScriptContextTest() {
        harness_.SetContextMaker([] { return new KorvexScriptContext; });
    }

    // Loads a Runner whose function i has the body bodies[i] and returns a string.
    void Load(const std::vector<std::string>& bodies) {
        std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
        for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
        ASSERT_TRUE(harness_.Load(libraries)) << harness_.error;
        ASSERT_TRUE(registration_.Register()) << (harness_.log.empty() ? "" : harness_.log.back());
        std::string runner = "include \"Library.gs\"\ninclude \"Constructors.gs\"\nclass Runner\n{\n";
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            // The index becomes the function's name: bodies[2] turns into F2, which Run(2) calls
            // as "$string@Runner::F2()". The order of the bodies is therefore the numbering the
            // tests use.
            runner += "  public string F" + std::to_string(i) + "(void) {\n" + bodies[i] + "\n  }\n";
        }
        runner += "};\n";
        ASSERT_TRUE(harness_.Load({{"runner.gs", runner}})) << harness_.error;
        runner_ = harness_.Make("Runner");
        ASSERT_NE(runner_, nullptr) << harness_.error;
        // Messages from loading are dropped, so a test can compare the whole log with what its own
        // runs wrote.
        harness_.log.clear();
    }

    // Function i's text; the code it ended with in *code.
    std::string Run(std::size_t i, int* code = nullptr) {
        int ended = 0;
        const std::string text =
            harness_.RunForText(runner_, ("$string@Runner::F" + std::to_string(i) + "()").c_str(), &ended);
        // The code is collected in a local first, so callers that need just the text may leave the
        // pointer null.
        if (code) *code = ended;
        return text;
    }

    // Ends the daemon's script and the client, without Done's payload check.
    void Finish() {
        EXPECT_TRUE(SendKeepAlive());
        QelClient::Stop();
        ASSERT_TRUE(daemon_.Finish());
    }

    ScriptHarness harness_;
    // Declared after harness_ because it is built from that member's machine and folder; members
    // are initialised in the order they are declared.
    NativeRegistration registration_{harness_.Machine(), harness_.Folder()};
    GSRuntime::GSObject* runner_ = nullptr;
};

// A kind without a category finds nothing without asking the database.
TEST_F(ScriptContextTest, AKindWithoutACategoryIsNotQueried) {
    // Guards the premise: if this kind had a category, the zero below would no longer show that
    // the query was skipped.
    ASSERT_TRUE(GetCategoryForKindAndType("nosuchkind", "").IsEmpty());
    Load({"Asset[] found = KorvexScriptBase.GetAssetList(\"NoSuchKind\"); return \"\" + found.size();"});
    Serve({});  // any request fails the daemon's script
    EXPECT_EQ(Run(0), "0");
    // The script asked for "NoSuchKind" and the warning names 'nosuchkind', so the lower-cased
    // kind is what gets reported.
    EXPECT_EQ(harness_.log, std::vector<std::string>{"World.GetAssetList> warning: found zero assets of type "
                                                     "'nosuchkind'"});
    Done();
}

// Each query's filter, element by element, in the order sent.
TEST_F(ScriptContextTest, AssetQueriesSendTheirFilters) {
    const std::string category(GetCategoryForKindAndType("traincar", "").c_str());
    // With an empty category, the expected "category-list=" would match a filter that carries no
    // category at all.
    ASSERT_FALSE(category.empty());
    Ryn::String withCodes;
    // The expected codes are merged in upper case although the script passes "ab", so the test
    // also covers the change of case.
    MergeCategoryCodes(withCodes, category.c_str(), "AB");
    Load({
        "return \"\" + KorvexScriptBase.GetAssetList(\"TrainCar\").size();",
        "return \"\" + KorvexScriptBase.GetAssetList(\"traincar\", \"ab\").size();",
        "return \"\" + KorvexScriptBase.SearchAssets(\"ab;cd\", true).size();",
        "return \"\" + KorvexScriptBase.SearchAssets(\"ab;cd\", false).size();",
        "return \"\" + KorvexScriptBase.FindUpdatedAssets().size();",
    });
    const Bytes none = LE32(0);  // an empty list of KUIDs
    // One step for each of the five queries, each answered with the empty list, so every size()
    // below is 0.
    Serve({{2, {}, none}, {2, {}, none}, {2, {}, none}, {2, {}, none}, {2, {}, none}});
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(Run(i), "0") << i;
    Finish();
    // The texts are compared whole, so both the elements and their order count. The differences
    // matter: "!faulty" is sent by the plain kind query but not by the one with codes, and the
    // second argument of SearchAssets decides whether the three "local" elements are present.
    const std::vector<std::string> expected = {
        "local,locally-available,locally-enabled,listing-privilege,!obsolete,!faulty,category-list=" + category,
        "local,locally-available,locally-enabled,listing-privilege,!obsolete,category-list=" +
            std::string(withCodes.c_str()),
        "local,locally-available,locally-enabled,listing-privilege,!obsolete,category-list=AB;CD",
        // Not restricted to what is here.
        "listing-privilege,!obsolete,category-list=AB;CD",
        "local,!obsolete,!up-to-date",
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Each run sends one request, so seen_[i] belongs to function i.
        EXPECT_EQ(seen_[i].code, 2);
        EXPECT_EQ(DescribeRequest(seen_[i]), expected[i]);
    }
    // Both lists warn when they come back empty.
    EXPECT_EQ(harness_.log, (std::vector<std::string>{
                                "World.GetAssetList> warning: found zero assets of type 'traincar'",
                                "World.GetAssetList> warning: found zero assets of type 'traincar'",
                            }));
}

// Function 0 runs with a log file open, functions 1 and 2 stop with an exception, and the last
// three return normally. "0,true" from the first means the returned soup has no tags and is
// locked, although the soup passed in held one.
TEST_F(ScriptContextTest, SystemCallGivesALockedEmptySoupAndLogsTheOneGiven) {
    Load({
        "Soup s = ConstructorsBase.NewSoup(); s.SetNamedTag(\"speed\", 12);"
        " Soup r = KorvexScriptBase.KorvexSystemCall(\"Horn\", s);"
        " if (r == null) return \"null\"; return r.CountTags() + \",\" + r.IsLocked();",
        "KorvexScriptBase.KorvexSystemCall(\"\", ConstructorsBase.NewSoup()); return \"\";",
        "KorvexScriptBase.KorvexSystemCall(\"Horn\", null); return \"\";",
        "return \"\" + KorvexScriptBase.OpenURL(\"https://example.invalid/\");",
        "KorvexScriptBase.Log(\"to the log\"); KorvexScriptBase.Log(\"\"); return \"\";",
        "if (KorvexScriptBase.GetSeconds() >= 0.0) return \"clock\"; return \"\";",
    });
    const std::string logPath = harness_.Folder() + "/engine.log";
    Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath));
    EXPECT_EQ(Run(0), "0,true");
    // The log is shut down before the file is read back, so the entries are complete on disk.
    Ryn::Log::Shutdown();
    const std::string logged = ReadWholeFile(logPath);
    // The tag's name and value are looked for separately, which leaves the layout of the logged
    // soup free.
    EXPECT_NE(logged.find("speed"), std::string::npos) << logged;
    EXPECT_NE(logged.find("12"), std::string::npos) << logged;

    for (const auto& [i, raised] : {std::pair{1, "empty string at parameter 1"}, {2, "null object at parameter 2"}}) {
        // RaisedText reads the first line of the log, so a message left from the turn before would
        // be taken for this one's.
        harness_.log.clear();
        int code = 0;
        Run(i, &code);
        EXPECT_EQ(code, GSRuntime::ER_Exception);
        EXPECT_EQ(RaisedText(harness_.log), raised);
    }

    EXPECT_EQ(Run(3), "false");
    harness_.log.clear();
    EXPECT_EQ(Run(4), "");
    // An empty text still makes an entry of its own, hence two entries and not one.
    EXPECT_EQ(harness_.log, (std::vector<std::string>{"to the log", ""}));
    EXPECT_EQ(Run(5), "clock");
}

}  // namespace
