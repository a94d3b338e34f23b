// The KUID and KUIDList natives through scripts: the texts of a KUID, one
// KUID object per value and context, and a list's changes, lock and range.
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelRequestCodes.h"
#include "core/CallbackQueue.h"
#include "natives/GSOKUID.h"
#include "natives/ScriptClassesFixture.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNative.h"
#include "soup/Stream.h"
#include "support/ScriptedSteps.h"

namespace {

// The three classes' natives in registration order, and each one binds.
TEST_F(ScriptClassesTest, TheClassesNativesAreRegisteredInOrderAndBind) {
    Load({});
    // The signature includes the parameter types, which is what tells overloads apart, such as the
    // four forms of SetNamedTag. Order matters as well: the lists are compared entry by entry.
    const std::vector<std::string> expected = {
        "$string@KUID::GetName()",
        "$string@KUID::GetHTMLString()",
        "$string@KUID::GetLogString()",
        "$string@KUID::GetBaseString()",
        "$KUID@KUID::GetBaseKUID()",
        "$int@Soup::CountTags()",
        "$string@Soup::GetNamedTag(string)",
        "$Soup@Soup::GetNamedSoup(string)",
        "$string@Soup::GetIndexedTagName(int)",
        "$int@Soup::GetIndexForNamedTag(string)",
        "$KUID@Soup::GetNamedTagAsKUID(string)",
        "$int@Soup::GetNamedTagAsInt(string)",
        "$int@Soup::GetNamedTagAsInt(string,int)",
        "$float@Soup::GetNamedTagAsFloat(string)",
        "$float@Soup::GetNamedTagAsFloat(string,float)",
        "$void@Soup::SetNamedTag(string,string)",
        "$void@Soup::SetNamedTag(string,float)",
        "$void@Soup::SetNamedTag(string,int)",
        "$void@Soup::SetNamedTag(string,KUID)",
        "$void@Soup::SetNamedSoup(string,Soup)",
        "$void@Soup::RemoveNamedTag(string)",
        "$void@Soup::Copy(Soup)",
        "$void@Soup::Clear()",
        "$bool@Soup::IsLocked()",
        "$void@Soup::AddUniqueNamedSoup(Soup)",
        "$void@Soup::Log()",
        "$int@KUIDList::CountKUIDs()",
        "$void@KUIDList::AddKUID(KUID)",
        "$void@KUIDList::RemoveKUID(KUID)",
        "$bool@KUIDList::HasKUID(KUID)",
        "$KUID@KUIDList::GetIndexedKUID(int)",
        "$void@KUIDList::Copy(KUIDList)",
        "$void@KUIDList::Clear()",
        "$bool@KUIDList::IsLocked()",
    };
    // The machine keeps the newest first.
    std::vector<std::string> registered;
    for (auto* node = harness_.Machine().Natives().Begin(); node != harness_.Machine().Natives().End();
         node = node->Next()) {
        const auto* native = static_cast<GSRuntime::GSNativeFunction*>(node);
        const std::string className = native->ClassName().c_str();
        // Natives of other classes are passed over, so they may be registered before, between or
        // after these.
        if (className == "KUID" || className == "Soup" || className == "KUIDList") {
            // Inserting at the front turns the newest-first walk back into registration order.
            registered.insert(registered.begin(), native->Signature().c_str());
        }
    }
    EXPECT_EQ(registered, expected);

    // Registration alone does not show that a script can call a native, so the second half starts
    // from the loaded classes and looks at what their functions are bound to.
    std::size_t bound = 0;
    for (const auto& [library, className] : {std::pair{"kuid.gsl", "KUID"}, std::pair{"Soup.gsl", "Soup"},
                                             std::pair{"KUIDList.gsl", "KUIDList"}}) {
        GSRuntime::GSLibrary* loaded = harness_.Machine().GetLibraryByName(library);
        GSRuntime::GSClass* cls = loaded ? loaded->FindClass(className) : nullptr;
        ASSERT_NE(cls, nullptr) << className;
        for (std::size_t i = 0; i < cls->functions.Count(); ++i) {
            // Functions without this flag have no native to look for.
            if (!(cls->functions[i].flags & GSRuntime::kFunctionNative)) continue;
            EXPECT_NE(cls->functions[i].native, nullptr) << cls->functions[i].name;
            ++bound;
        }
    }
    // Catches a native that is registered but not declared in its class, which the loop above
    // would not notice.
    EXPECT_EQ(bound, expected.size());
}

// Each host KUID's HTML, log and base texts and its base's HTML text.
TEST_F(ScriptClassesTest, AKUIDsTextsAndBase) {
    // The index is the KUID's place in lockedList. The last rows test the edge of the user ids:
    // -33554432 still has a base object, while 33554432 and -33554433, both just outside, give the
    // null KUID. GetBaseString prints the ids even then.
    const struct {
        int index;
        const char* texts;
    } kTexts[] = {
        {0, "<kuid2:123:456:7>|<kuid2:123:456:7>|<kuid:123:456>|<kuid:123:456>"},
        {1, "<kuid:123:456>|<kuid:123:456>|<kuid:123:456>|<kuid:123:456>"},
        // A negative user's base has version 127, which prints short.
        {2, "<kuid2:-5:1:3>|<kuid2:-5:1:3>|<kuid:-5:1>|<kuid:-5:1>"},
        {3, "<kuid:-5:1>|<kuid:-5:1>|<kuid:-5:1>|<kuid:-5:1>"},
        // Beyond the user ids a base can carry: the null KUID's object.
        {4, "<kuid2:33554432:1:2>|<kuid2:33554432:1:2>|<kuid:33554432:1>|<NULL>"},
        {5, "<kuid2:-33554432:1:2>|<kuid2:-33554432:1:2>|<kuid:-33554432:1>|<kuid:-33554432:1>"},
        {6, "<kuid2:-33554433:1:2>|<kuid2:-33554433:1:2>|<kuid:-33554433:1>|<NULL>"},
    };
    std::vector<ScriptCase> cases;
    std::vector<std::string> bodies;
    // The cases keep pointers into these strings. Reserving the full number first means push_back
    // never reallocates and moves them.
    bodies.reserve(std::size(kTexts));
    for (const auto& t : kTexts) {
        bodies.push_back("KUID k = lockedList.GetIndexedKUID(" + std::to_string(t.index) +
                         "); return k.GetHTMLString() + \"|\" + k.GetLogString() + \"|\" + k.GetBaseString() + "
                         "\"|\" + k.GetBaseKUID().GetHTMLString();");
        cases.push_back({"texts", bodies.back().c_str(), t.texts, ""});
    }
    // Entry 4 has no base that can be carried, so it leads to the null KUID. Scripts can go on
    // calling methods on that object, and its own base is the null KUID again.
    cases.push_back({"the null KUID's object is an object",
                     "KUID none = lockedList.GetIndexedKUID(4).GetBaseKUID(); if (none == null) return \"null\"; "
                     "return none.GetLogString() + none.GetBaseString() + none.GetBaseKUID().GetHTMLString();",
                     "<NULL><NULL><NULL>", ""});
    RunCases(cases);
}

TEST_F(ScriptClassesTest, OneKUIDObjectPerValueInAContext) {
    // Comparing two KUIDs in a script compares the objects, so equality holds only because each
    // request for a value gives the same object.
    RunCases({
        {"by index twice", "if (lockedList.GetIndexedKUID(0) == lockedList.GetIndexedKUID(0)) return \"same\"; "
         "return \"two\";", "same", ""},
        {"through a soup and a base",
         "KUID a = locked.GetNamedTagAsKUID(\"asset\"); if (a != lockedList.GetIndexedKUID(0)) return \"soup\"; "
         "if (a.GetBaseKUID() != lockedList.GetIndexedKUID(1)) return \"base\"; return \"same\";",
         "same", ""},
        {"other values are other objects",
         "if (lockedList.GetIndexedKUID(0) == lockedList.GetIndexedKUID(1)) return \"same\"; return \"two\";",
         "two", ""},
        {"the null KUID too",
         "if (lockedList.GetIndexedKUID(4).GetBaseKUID() == lockedList.GetIndexedKUID(6).GetBaseKUID()) "
         "return \"same\"; return \"two\";",
         "same", ""},
    });

    // Another context has its own object of the value; a released object
    // leaves the table, and the next request makes a new one.
    GSRuntime::GSContext other;
    const KUID value(7, 8, 9);
    // Every successful Get gives the caller a reference, also when the object already existed.
    // This test takes three on here, two on there and one on again, and the releases must match.
    GSOKUID* here = GSOKUID::Get(value, harness_.Context());
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(GSOKUID::Get(value, harness_.Context()), here);
    GSOKUID* there = GSOKUID::Get(value, &other);
    ASSERT_NE(there, nullptr);
    EXPECT_NE(there, here);
    EXPECT_EQ(there->Value(), value);
    EXPECT_EQ(GSOKUID::Get(value, &other), there);
    // Gives back both references, from the first Get and the repeated one, so that the object goes
    // away before the next request.
    for (int i = 0; i < 2; ++i) GSRuntime::Release(there->GetScriptReference());
    GSOKUID* again = GSOKUID::Get(value, &other);
    ASSERT_NE(again, nullptr);
    // The new object is recognised by its context and not by comparing it with there, which has
    // been released and whose address may be in use again.
    EXPECT_EQ(again->context, &other);
    // Releasing the other context's object must not have disturbed this context's entry for the
    // same value.
    EXPECT_EQ(GSOKUID::Get(value, harness_.Context()), here);
    GSRuntime::Release(again->GetScriptReference());
    for (int i = 0; i < 3; ++i) GSRuntime::Release(here->GetScriptReference());
}

// Goes at the start of a body and declares l, an empty unlocked list, and three KUIDs: a is
// <kuid2:123:456:7>, b is <kuid:123:456> and c is <kuid2:-5:1:3>. Since a and b differ only in
// version, they show whether the list keeps versions apart.
#define NEW_LIST "KUIDList l = ConstructorsBase.NewKUIDList(); KUID a = lockedList.GetIndexedKUID(0); " \
                 "KUID b = lockedList.GetIndexedKUID(1); KUID c = lockedList.GetIndexedKUID(2);"

TEST_F(ScriptClassesTest, AScriptsKUIDListAddsRemovesAndCopies) {
    // A second script that reads the list back through keptList, where the first one left it. It
    // gives the count, then the entries in order.
    const char* texts = "string r = keptList.CountKUIDs() + \":\"; int i; for (i = 0; i < keptList.CountKUIDs(); "
                        "i++) r = r + keptList.GetIndexedKUID(i).GetHTMLString(); return r;";
    // Adding a, b and a again leaves two entries, and removing a value that is no longer there
    // does nothing. Copy replaces what the list held, so the result is 7 entries and not 8, and it
    // does not take over the lock. Valid indices run from 0 to the count minus 1; anything else
    // stops the script.
    RunCases({
        {"new and empty", NEW_LIST " return l.CountKUIDs() + \",\" + l.IsLocked() + \",\" + l.HasKUID(a);",
         "0,false,false", ""},
        {"a value once; a version is another value",
         NEW_LIST " l.AddKUID(a); l.AddKUID(b); l.AddKUID(a); keptList = l; return l.HasKUID(a) + \",\" + "
         "l.HasKUID(c);",
         "true,false", "", texts, "2:<kuid2:123:456:7><kuid:123:456>"},
        {"remove keeps the order",
         NEW_LIST " l.AddKUID(a); l.AddKUID(b); l.AddKUID(c); l.RemoveKUID(a); l.RemoveKUID(a); keptList = l; "
         "return \"\";",
         "", "", texts, "2:<kuid:123:456><kuid2:-5:1:3>"},
        {"copy from a locked list", NEW_LIST " l.AddKUID(a); l.Copy(lockedList); keptList = l; return \"\" + "
         "l.IsLocked();",
         "false", "", "return keptList.CountKUIDs() + keptList.GetIndexedKUID(6).GetHTMLString();",
         "7<kuid2:-33554433:1:2>"},
        {"clear", NEW_LIST " l.AddKUID(a); l.Clear(); return \"\" + l.CountKUIDs() + l.HasKUID(a);", "0false", ""},
        {"index -1", NEW_LIST " l.AddKUID(a); l.GetIndexedKUID(-1); return \"\";", "",
         "KUIDList.GetIndexedKUID> index out of range"},
        {"index at the count", NEW_LIST " l.AddKUID(a); l.GetIndexedKUID(1); return \"\";", "",
         "KUIDList.GetIndexedKUID> index out of range"},
        {"index of an empty list", NEW_LIST " l.GetIndexedKUID(0); return \"\";", "",
         "KUIDList.GetIndexedKUID> index out of range"},
        {"a null KUID", NEW_LIST " l.AddKUID(null); return \"\";", "", "null object at parameter 1"},
        {"a null list", NEW_LIST " l.Copy(null); return \"\";", "", "null object at parameter 1"},
        {"a script's own KUID has no value", NEW_LIST " l.HasKUID(new KUID()); return \"\";", "",
         "incorrect parameter type at parameter 1"},
    });
}

// A copy of itself read the blocks it had just freed.
TEST_F(ScriptClassesTest, AKUIDListCopiedFromItselfIsUnchanged) {
    // Reads the second entry as well as the count, because a count could survive while the entries
    // behind it are lost.
    RunCases({
        {"itself", NEW_LIST " l.AddKUID(a); l.AddKUID(b); l.Copy(l); return l.CountKUIDs() + "
         "l.GetIndexedKUID(1).GetHTMLString();",
         "2<kuid:123:456>", ""},
    });
}

TEST_F(ScriptClassesTest, ALockedKUIDListRefusesEveryChangeWithItsText) {
    const char* unchanged = "return \"\" + lockedList.CountKUIDs() + lockedList.IsLocked();";
    // Adding, removing and copying share one text, and only Clear has its own.
    RunCases({
        {"add", NEW_LIST " lockedList.AddKUID(a); return \"\";", "", "KUIDList.Copy> list is locked"},
        {"remove", NEW_LIST " lockedList.RemoveKUID(a); return \"\";", "", "KUIDList.Copy> list is locked"},
        {"copy", NEW_LIST " lockedList.Copy(l); return \"\";", "", "KUIDList.Copy> list is locked"},
        {"clear", "lockedList.Clear(); return \"\";", "", "KUIDList.Clear> list is locked"},
        // The lock is tested before the parameter.
        {"lock before a null KUID", "lockedList.AddKUID(null); return \"\";", "", "KUIDList.Copy> list is locked",
         unchanged, "7true"},
    });
    // Confirms from the host's side, without going through a native, that none of the refused
    // calls altered the list.
    EXPECT_EQ(lockedList_->Entries().Count(), int(std::size(kHostKUIDs)));
}

// A KUID's name comes from the asset database.
class KUIDNameTest : public ScriptClassesFixture<ScriptedStepsTest> {
protected:
    void SetUp() override { SetMainThread(); }

    // Returns the bytes that write puts on a stream, so requests and replies are made with the
    // same stream calls and not spelled out by hand. The inner braces end the stream before the
    // buffer is read.
    template <class Write>
    static Bytes Written(Write write) {
        Ryn::DynamicBuffer buffer;
        {
            TBuffer stream(&buffer, false);
            write(stream);
        }
        return Bytes(buffer.Data(), buffer.Data() + buffer.DataLength());
    }
    // The name request for the KUID, and the record naming it (or not knowing it).
    static Step NameStep(const KUID& kuid, const char* name, bool known) {
        QelAssetInfo info;
        info.asset = kuid;
        info.name = name;
        info.valid = known;
        // A step is the request code, the bytes the request must carry, and the bytes sent back.
        // The request holds the KUID followed by the flag that asks for the name.
        return {int32_t(QelRequest::GetAssetInfo), Written([&](TStream& s) {
                    s.WriteKUID(kuid);
                    s.WriteInt32(kQelAssetInfoName);
                }),
                Written([&](TStream& s) { WriteQelAssetInfo(s, info); })};
    }
};

TEST_F(KUIDNameTest, GetNameAsksTheDatabaseForTheKUIDsName) {
    // The answers are set up before the scripts run, in the order in which the cases ask. The
    // second record carries the name "Old" but is marked as not valid, so GetName must not pass
    // that name on.
    Serve({NameStep(kHostKUIDs[0], "Loco", true), NameStep(kHostKUIDs[2], "Old", false)});
    RunCases({
        {"known", "return lockedList.GetIndexedKUID(0).GetName();", "Loco", ""},
        {"unknown", "return \"[\" + lockedList.GetIndexedKUID(2).GetName() + \"]\";", "[]", ""},
    });
    Done();
}

}  // namespace
