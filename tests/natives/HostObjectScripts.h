// Runs script cases against native objects the host makes and hands in
// (a StringTable, a buffer, tokens): the class libraries are registered on
// the harness's machine, then a Runner whose functions "string F<i>(...)"
// hold the cases' bodies and take the host's objects as parameters.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "natives/ScriptClassesFixture.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

template <class Base>
class HostObjectScripts : public Base {
protected:
    // parameters as the script declares them: "StringTable t, HTMLBuffer b".
    void Load(const std::string& parameters, const std::vector<ScriptCase>& cases) {
        std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
        for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
        ASSERT_TRUE(harness_.Load(libraries)) << harness_.error;
        ASSERT_TRUE(registration_.Register()) << (harness_.log.empty() ? "" : harness_.log.back());

        types_.clear();
        for (std::size_t at = 0; at < parameters.size();) {
            const std::size_t end = std::min(parameters.find(',', at), parameters.size());
            const std::string one = parameters.substr(at, end - at);
            const std::size_t first = one.find_first_not_of(' ');
            types_ += (types_.empty() ? "" : ",") + one.substr(first, one.find(' ', first) - first);
            at = end + 1;
        }
        std::string runner =
            "include \"gs.gs\"\ninclude \"Constructors.gs\"\ninclude \"StringTable.gs\"\n"
            "include \"HTMLBuffer.gs\"\ninclude \"SecurityToken.gs\"\nclass Runner\n{\n";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            runner += "  public string F" + std::to_string(i) + "(" + parameters + ") {\n" + cases[i].body + "\n  }\n";
        }
        runner += "};\n";
        ASSERT_TRUE(harness_.Load({{"runner.gs", runner}})) << harness_.error;
        runner_ = harness_.Make("Runner");
        ASSERT_NE(runner_, nullptr) << harness_.error;
        harness_.log.clear();
    }

    // Runs each case with the arguments, as the loaded case from on, checking
    // its text or the text it stopped with.
    void RunCases(const std::vector<ScriptCase>& cases, std::initializer_list<GSRuntime::GSArgument> arguments,
                  std::size_t from = 0) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ScriptCase& c = cases[i];
            SCOPED_TRACE(c.name);
            harness_.log.clear();
            GSRuntime::GSWord result = 0;
            const std::string f = "$string@Runner::F" + std::to_string(from + i) + "(" + types_ + ")";
            const int code = harness_.Run(runner_, f.c_str(), &result, arguments);
            ExpectScriptOutcome(code, result, harness_.log, c.raised, c.result);
        }
    }

    static GSRuntime::GSArgument Arg(GSRuntime::GSObject* object) {
        return GSRuntime::GSArgument::Reference(object ? object->GetScriptReference() : nullptr);
    }

    ScriptHarness harness_;
    NativeRegistration registration_{harness_.Machine(), harness_.Folder()};
    GSRuntime::GSObject* runner_ = nullptr;
    std::string types_;
};
