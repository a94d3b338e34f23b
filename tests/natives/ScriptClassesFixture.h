// Runs script cases against the KUID, KUIDList and Soup natives: the class
// libraries are compiled and registered on the harness's machine first (so
// that their natives link), then a Runner class with one function per case.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/GSOKUIDList.h"
#include "natives/GSOSoup.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"
#include "natives/NativeSources.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

// The text of a run's string result, "<null>" for null; the result is
// given back.
inline std::string TextOf(GSRuntime::GSWord result) {
    const GSRuntime::GSString* string = GSRuntime::GSString::Of(GSRuntime::WordReference(result));
    std::string text = string ? std::string(string->Text().View()) : "<null>";
    GSRuntime::Release(GSRuntime::WordReference(result));
    return text;
}

// The text a script stopped with: the log's first line without the place
// it names.
inline std::string RaisedText(const std::vector<std::string>& log) {
    return log.empty() ? std::string() : log[0].substr(0, log[0].find(" (file "));
}

// A run ended as it should: stopped with the raised text when one is given,
// else done with the expected result text.
inline void ExpectScriptOutcome(int code, GSRuntime::GSWord result, const std::vector<std::string>& log,
                                const std::string& raised, const std::string& expected) {
    if (!raised.empty()) {
        EXPECT_EQ(code, GSRuntime::ER_Exception) << GSRuntime::ExecuteResultName(code);
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(RaisedText(log), raised);
    } else {
        EXPECT_EQ(code, GSRuntime::ER_Done) << GSRuntime::ExecuteResultName(code) << " " << (log.empty() ? "" : log.front());
        EXPECT_EQ(TextOf(result), expected);
    }
}

// One case: the body of "string F(Soup locked, KUIDList lockedList)" on the
// Runner, whose members "Soup kept" and "KUIDList keptList" outlive it; the
// text it returns or the text it stops with; then, when given, the body of
// "string G(Soup locked, KUIDList lockedList)", run next, and its text.
struct ScriptCase {
    const char* name;
    const char* body;
    const char* result;  // when raised is empty
    const char* raised;  // the text the script stopped with; empty: none
    const char* check = nullptr;
    const char* checked = nullptr;
};

// Base: the gtest fixture beneath, ::testing::Test or one that adds a
// fake daemon.
template <class Base>
class ScriptClassesFixture : public Base {
protected:
    // The host's locked Soup: name "Loco", kind "traincar", count 3,
    // asset <kuid2:123:456:7>, and sub-soup "sub" holding x 1.
    static SoupPtr HostSoup() {
        SoupPtr soup;
        soup.SetNamedTag(Ryn::PString("name"), "Loco");
        soup.SetNamedTag(Ryn::PString("kind"), "traincar");
        soup.SetNamedTag(Ryn::PString("count"), int32_t(3));
        soup.SetNamedTag(Ryn::PString("asset"), KUID(123, 456, 7));
        SoupPtr sub;
        sub.SetNamedTag(Ryn::PString("x"), int32_t(1));
        soup.SetNamedSoup(Ryn::PString("sub"), sub);
        return soup;
    }

    // The host's locked KUIDList, in this order.
    static constexpr KUID kHostKUIDs[] = {
        {123, 456, 7}, {123, 456, 0}, {-5, 1, 3}, {-5, 1, 127}, {33554432, 1, 2}, {-33554432, 1, 2}, {-33554433, 1, 2},
    };

    void Load(const std::vector<ScriptCase>& cases) {
        // The class libraries first, with only gs.gs loaded: registration
        // adds the natives before anything links against them.
        std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
        for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
        ASSERT_TRUE(harness_.Load(libraries)) << harness_.error;
        ASSERT_TRUE(registration_.Register()) << (harness_.log.empty() ? "" : harness_.log.back());

        std::string runner =
            "include \"gs.gs\"\ninclude \"probe.gs\"\ninclude \"Constructors.gs\"\n"
            "class Runner\n{\n  public Soup kept;\n  public KUIDList keptList;\n";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            runner += "  public string F" + std::to_string(i) + "(Soup locked, KUIDList lockedList) {\n" +
                      cases[i].body + "\n  }\n";
            if (cases[i].check) {
                runner += "  public string G" + std::to_string(i) + "(Soup locked, KUIDList lockedList) {\n" + cases[i].check + "\n  }\n";
            }
        }
        runner += "};\n";
        ASSERT_TRUE(harness_.Load({{"runner.gs", runner}})) << harness_.error;
        runner_ = harness_.Make("Runner");
        ASSERT_NE(runner_, nullptr) << harness_.error;
        locked_ = GSOSoup::Create(harness_.Context(), HostSoup());
        ASSERT_NE(locked_, nullptr);
        KUIDList entries;
        for (const KUID& kuid : kHostKUIDs) entries.PushBack(kuid);
        lockedList_ = GSOKUIDList::Create(harness_.Context(), entries);
        ASSERT_NE(lockedList_, nullptr);
        harness_.log.clear();
    }

    // Runs the Runner's function with the locked soup and list.
    int RunWithLocked(const std::string& signature, GSRuntime::GSWord* result) {
        return harness_.Run(runner_, signature.c_str(), result,
                            {GSRuntime::GSArgument::Reference(locked_->GetScriptReference()),
                             GSRuntime::GSArgument::Reference(lockedList_->GetScriptReference())});
    }

    // Loads the cases and runs each, F then G, checking what they give.
    void RunCases(const std::vector<ScriptCase>& cases) {
        Load(cases);
        if (::testing::Test::HasFatalFailure()) return;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ScriptCase& c = cases[i];
            SCOPED_TRACE(c.name);
            harness_.log.clear();
            const std::string f = "$string@Runner::F" + std::to_string(i) + "(Soup,KUIDList)";
            GSRuntime::GSWord result = 0;
            const int code = RunWithLocked(f, &result);
            ExpectScriptOutcome(code, result, harness_.log, c.raised, c.result);
            if (!c.check) continue;
            const std::string g = "$string@Runner::G" + std::to_string(i) + "(Soup,KUIDList)";
            ASSERT_EQ(RunWithLocked(g, &result), GSRuntime::ER_Done)
                << (harness_.log.empty() ? "" : harness_.log.back());
            EXPECT_EQ(TextOf(result), c.checked);
        }
    }

    ScriptHarness harness_;
    NativeRegistration registration_{harness_.Machine(), harness_.Folder()};
    GSRuntime::GSObject* runner_ = nullptr;
    GSOSoup* locked_ = nullptr;
    GSOKUIDList* lockedList_ = nullptr;
};

using ScriptClassesTest = ScriptClassesFixture<::testing::Test>;
