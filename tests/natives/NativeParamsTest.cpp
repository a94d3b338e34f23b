// The parameter fetchers through scripts: what each accepts, and the text a
// refusal stops the script with, the handler having done nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/NativeBindings.h"
#include "natives/NativeObject.h"
#include "natives/NativeParams.h"
#include "natives/NativeSources.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSThread.h"

namespace {

using namespace GSRuntime;

// What the handlers fetched. They add an entry only after a fetch has succeeded, so an empty list
// means that the parameter was refused.
std::vector<std::string> g_seen;

// The C++ class the object fetcher is asked for. A script object of class Holder with no
// NativeHolder behind it is refused as an incorrect type.
class NativeHolder final : public GSONativeObject {};

// This fetcher takes no index and no flag for empty text: both null and "" are refused, and the
// message names parameter 1.
void Text(GSContext*, GSStack* stack) {
    Ryn::String text;
    if (FetchTextParam(stack, text)) g_seen.push_back("text " + text.Std());
}
// The quotes make an accepted empty name visible as "name ''", distinct from a refusal, which
// leaves no entry. With allowEmpty set, a null string is accepted too and arrives as an empty
// name.
void NameAt(GSStack* stack, int32_t i, bool allowEmpty) {
    Ryn::PString name;
    if (FetchStringParam(stack, i, name, allowEmpty)) g_seen.push_back("name '" + std::string(name.View()) + "'");
}
void Name(GSContext*, GSStack* stack) { NameAt(stack, 1, false); }
void NameOrEmpty(GSContext*, GSStack* stack) { NameAt(stack, 1, true); }
void SecondName(GSContext*, GSStack* stack) { NameAt(stack, 2, false); }
// The type of the pointer decides what is accepted, here an array. Null is refused as for other
// objects, so list can be used once the fetch returns true.
void List(GSContext*, GSStack* stack) {
    GSArray* list = nullptr;
    if (FetchObjectParam(stack, 1, list)) g_seen.push_back("list " + std::to_string(list->GetCount()));
}
// With allowNull a fetch can succeed and still leave holder null. The entry "null" records that
// case; a refusal records nothing at all.
void ObjectAt(GSStack* stack, int32_t i, bool allowNull) {
    NativeHolder* holder = nullptr;
    if (FetchObjectParam(stack, i, holder, allowNull)) g_seen.push_back(holder ? "holder" : "null");
}
void Object(GSContext*, GSStack* stack) { ObjectAt(stack, 1, false); }
void ObjectOrNull(GSContext*, GSStack* stack) { ObjectAt(stack, 1, true); }
void SecondObject(GSContext*, GSStack* stack) { ObjectAt(stack, 2, false); }

// Each signature pairs with a handler that reads the matching position, counted from 1:
// SecondName(int,string) reads its string at parameter 2, which lets the cases check the number in
// the message.
void RegisterFetch(GSMachine& machine) {
    AddStaticNative(machine, "Fetch", "$void@Fetch::Text(string)", &Text);
    AddStaticNative(machine, "Fetch", "$void@Fetch::Name(string)", &Name);
    AddStaticNative(machine, "Fetch", "$void@Fetch::NameOrEmpty(string)", &NameOrEmpty);
    AddStaticNative(machine, "Fetch", "$void@Fetch::SecondName(int,string)", &SecondName);
    AddStaticNative(machine, "Fetch", "$void@Fetch::List(Holder[])", &List);
    AddStaticNative(machine, "Fetch", "$void@Fetch::Object(Holder)", &Object);
    AddStaticNative(machine, "Fetch", "$void@Fetch::ObjectOrNull(Holder)", &ObjectOrNull);
    AddStaticNative(machine, "Fetch", "$void@Fetch::SecondObject(int,Holder)", &SecondObject);
}

// One statement per case, run as Runner.F<i>(h) where h is a native holder,
// o a script's own Holder (no native behind it) and list an array of two.
// A refusal stops the script before "int 1".
const struct FetchCase {
    // The row's index also names the method that holds the statement: row 0 becomes Runner.F0, row
    // 1 Runner.F1. The test finds the method by the same index, so rows can be added without any
    // other change.
    const char* statement;
    const char* seen;     // what the native traced; empty: nothing
    const char* raised;   // the text the script stopped with; empty: none
} kCases[] = {
    {"Fetch.Text(\"abc\");", "text abc", ""},
    {"Fetch.Text(null);", "", "null string at parameter 1"},
    {"Fetch.Text(\"\");", "", "empty string at parameter 1"},
    {"Fetch.Name(\"Soup\");", "name 'Soup'", ""},
    {"Fetch.Name(null);", "", "null string at parameter 1"},
    {"Fetch.Name(\"\");", "", "empty string at parameter 1"},
    {"Fetch.NameOrEmpty(null);", "name ''", ""},
    {"Fetch.NameOrEmpty(\"\");", "name ''", ""},
    {"Fetch.SecondName(0, \"\");", "", "empty string at parameter 2"},
    {"Fetch.SecondName(0, null);", "", "null string at parameter 2"},
    {"Fetch.List(list);", "list 2", ""},
    {"Fetch.List(null);", "", "null object at parameter 1"},
    {"Fetch.Object(h);", "holder", ""},
    {"Fetch.Object(null);", "", "null object at parameter 1"},
    {"Fetch.Object(o);", "", "incorrect parameter type at parameter 1"},
    {"Fetch.ObjectOrNull(null);", "null", ""},
    {"Fetch.ObjectOrNull(o);", "", "incorrect parameter type at parameter 1"},
    {"Fetch.SecondObject(0, null);", "", "null object at parameter 2"},
    {"Fetch.SecondObject(0, o);", "", "incorrect parameter type at parameter 2"},
};

class NativeParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The natives go into the machine before the load, so that they are present when the
        // script's declarations need them.
        RegisterFetch(harness_.Machine());
        // The declarations go in the runner's own library: the harness loads
        // the first source, compiled after those it includes.
        std::string runner = "include \"gs.gs\"\ninclude \"probe.gs\"\n" + NativeSource("Fetch.gs").second +
                             "class Runner\n{\n";
        // Builds one method per case. For row 0 it takes h, makes o and list, runs
        // Fetch.Text("abc"); and then calls Probe.Int(1), which leaves a trace only if the
        // statement did not stop the script.
        for (std::size_t i = 0; i < std::size(kCases); ++i) {
            runner += "  public void F" + std::to_string(i) +
                      "(Holder h) { Holder o = new Holder(); Holder[] list = new Holder[2]; " +
                      kCases[i].statement + " Probe.Int(1); }\n";
        }
        runner += "};\n";
        ASSERT_TRUE(harness_.Load({{"runner.gs", runner}})) << harness_.error;
        runner_ = harness_.Make("Runner");
        ASSERT_NE(runner_, nullptr) << harness_.error;
        // Gives a C++ object the script class Holder, so it can be passed as h. The o made by the
        // script has the same script class but no NativeHolder, and that difference is what the
        // type refusals test.
        holder_ = new NativeHolder;
        ASSERT_TRUE(holder_->SetScriptClass(harness_.Class("Holder"), harness_.Context()));
        g_seen.clear();
    }

    ScriptHarness harness_;
    GSObject* runner_ = nullptr;
    NativeHolder* holder_ = nullptr;
};

TEST_F(NativeParamsTest, FetchersAcceptOrStopTheScriptWithTheirText) {
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const FetchCase& c = kCases[i];
        SCOPED_TRACE(c.statement);
        // The harness and the list serve all cases in turn, so what the previous case left is
        // cleared before the exact comparisons below.
        g_seen.clear();
        harness_.trace.clear();
        harness_.log.clear();
        const std::string signature = "$void@Runner::F" + std::to_string(i) + "(Holder)";
        // The parameter is a script reference, so the holder is passed by its reference and not by
        // its C++ pointer.
        const int code = harness_.Run(runner_, signature.c_str(), nullptr,
                                      {GSArgument::Reference(holder_->GetScriptReference())});
        const bool raises = *c.raised != '\0';
        EXPECT_EQ(code, raises ? ER_Exception : ER_Done) << ExecuteResultName(code);
        // Compares the whole list: exactly one entry when something should be seen, and none after
        // a refusal. This catches a handler that goes on after a failed fetch.
        EXPECT_EQ(g_seen, *c.seen ? std::vector<std::string>{c.seen} : std::vector<std::string>{});
        if (raises) {
            // The raise, then the thread's own report of how it ended.
            ASSERT_GE(harness_.log.size(), 2u);
            // The complete line is compared, for example "null string at parameter 1 (file
            // runner.gs)".
            EXPECT_EQ(harness_.log[0], std::string(c.raised) + " (file runner.gs)");
            // Only the start of the report is fixed; rfind with position 0 matches nowhere but at
            // the beginning of the line.
            EXPECT_EQ(harness_.log[1].rfind("Thread Exception: ER_Exception", 0), 0u) << harness_.log[1];
            // An empty trace shows that Probe.Int(1) was never reached, so the refusal stopped the
            // script and not just the native.
            EXPECT_TRUE(harness_.trace.empty());
        } else {
            EXPECT_TRUE(harness_.log.empty());
            EXPECT_EQ(harness_.trace, std::vector<std::string>{"int 1"});
        }
    }
}

}  // namespace
