// The script class libraries, end to end: every source of data/scripts
// compiles clean with the real korvexutil into the library the installation
// holds; each library declares exactly the natives the host binds by their
// signatures; and the installed set links in a script machine, with the
// classes the host looks up in the libraries it looks in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/RuntimeNatives.h"
#include "script/runtime/StrMathNatives.h"
#include "support/CommandRuns.h"
#include "support/ScriptLibraryReader.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// The host's natives by the library that declares them (gs.gsl, the
// runtime's own, is not listed).
const std::map<std::string, std::set<std::string>> kNatives = {
    {"kuid.gsl",
     {"$KUID@KUID::GetBaseKUID()",
      "$string@KUID::GetBaseString()",
      "$string@KUID::GetHTMLString()",
      "$string@KUID::GetLogString()",
      "$string@KUID::GetName()"}},
    {"Soup.gsl",
     {"$KUID@Soup::GetNamedTagAsKUID(string)",
      "$Soup@Soup::GetNamedSoup(string)",
      "$bool@Soup::IsLocked()",
      "$float@Soup::GetNamedTagAsFloat(string)",
      "$float@Soup::GetNamedTagAsFloat(string,float)",
      "$int@Soup::CountTags()",
      "$int@Soup::GetIndexForNamedTag(string)",
      "$int@Soup::GetNamedTagAsInt(string)",
      "$int@Soup::GetNamedTagAsInt(string,int)",
      "$string@Soup::GetIndexedTagName(int)",
      "$string@Soup::GetNamedTag(string)",
      "$void@Soup::AddUniqueNamedSoup(Soup)",
      "$void@Soup::Clear()",
      "$void@Soup::Copy(Soup)",
      "$void@Soup::Log()",
      "$void@Soup::RemoveNamedTag(string)",
      "$void@Soup::SetNamedSoup(string,Soup)",
      "$void@Soup::SetNamedTag(string,KUID)",
      "$void@Soup::SetNamedTag(string,float)",
      "$void@Soup::SetNamedTag(string,int)",
      "$void@Soup::SetNamedTag(string,string)"}},
    {"HTMLBuffer.gsl",
     {"$HTMLBuffer@HTMLBufferStatic::Construct()",
      "$bool@HTMLBuffer::IsEmpty()",
      "$string@HTMLBuffer::AsString()",
      "$void@HTMLBuffer::Clear()",
      "$void@HTMLBuffer::Escape(string)",
      "$void@HTMLBuffer::Print(string)"}},
    {"KUIDList.gsl",
     {"$KUID@KUIDList::GetIndexedKUID(int)",
      "$bool@KUIDList::HasKUID(KUID)",
      "$bool@KUIDList::IsLocked()",
      "$int@KUIDList::CountKUIDs()",
      "$void@KUIDList::AddKUID(KUID)",
      "$void@KUIDList::Clear()",
      "$void@KUIDList::Copy(KUIDList)",
      "$void@KUIDList::RemoveKUID(KUID)"}},
    {"StringTable.gsl",
     {"$string@StringTable::GetLanguage()",
      "$string@StringTable::GetString(string)",
      "$void@StringTable::ClearParams()",
      "$void@StringTable::SetParam(int,string)"}},
    {"asset.gsl",
     {"$Asset@Asset::FindAsset(string)",
      "$Asset@Asset::GetParent()",
      "$Image@Asset::LoadImage(string)",
      "$KUID@Asset::GetKUID()",
      "$KUID@Asset::LookupKUIDTable(string)",
      "$KUIDList@Asset::GetDependencyList()",
      "$Soup@Asset::GetConfigSoup()",
      "$StringTable@Asset::GetStringTable()",
      "$bool@Asset::GetIsFavorite()",
      "$bool@Asset::IsLocallyModified()",
      "$bool@Asset::SupportsKorvexBuildVersion(float)",
      "$string@Asset::GetCategoryEra()",
      "$string@Asset::GetCategoryRegion()",
      "$string@Asset::GetCreatorName()",
      "$string@Asset::GetInfoURL()",
      "$string@Asset::GetLocalisedDescription()",
      "$string@Asset::GetLocalisedName()",
      "$void@Asset::SetIsFavorite(bool)"}},
    {"OnlineAccess.gsl",
     {"$OnlineGroup@OnlineAccess::CreateGroup(int)",
      "$OnlineGroup@OnlineAccess::OpenGroup(string,int)",
      "$int@OnlineAccess::CollectMessage(string,Soup)",
      "$int@OnlineAccess::CollectOfflineMessage(Soup)",
      "$int@OnlineAccess::GetLocalData(string,Soup)",
      "$int@OnlineAccess::GetProfileData(string,Soup)",
      "$int@OnlineAccess::GetStatus()",
      "$int@OnlineAccess::PostMessage(string,Soup)",
      "$int@OnlineAccess::PostOfflineMessage(Soup)",
      "$int@OnlineAccess::SetLocalData(string,Soup)",
      "$int@OnlineAccess::SetProfileData(string,Soup)",
      "$string@OnlineAccess::GetUsername()",
      "$void@OnlineAccess::Connect()",
      "$void@OnlineAccess::Disconnect()"}},
    {"OnlineGroup.gsl",
     {"$int@OnlineGroup::CollectMessage(string,Soup)",
      "$int@OnlineGroup::CountUsers()",
      "$int@OnlineGroup::FindUser(string)",
      "$int@OnlineGroup::GetStatus()",
      "$int@OnlineGroup::GetUserStatus(int)",
      "$int@OnlineGroup::PostMessage(Soup)",
      "$string@OnlineGroup::GetIndexedUser(int)",
      "$string@OnlineGroup::GetOnlineGroupCookie()",
      "$void@OnlineGroup::AddUser(string)",
      "$void@OnlineGroup::Connect()",
      "$void@OnlineGroup::Disconnect()",
      "$void@OnlineGroup::RemoveUser(string)",
      "$void@OnlineGroup::SetModeFlags(int,int)",
      "$void@OnlineGroup::SetUserModeFlags(string,int,int)"}},
    {"Image.gsl",
     {"$Soup@Image::ExportImage()",
      "$int@Image::GetHeight()",
      "$int@Image::GetWidth()",
      "$int@Image::MeasureTextWidth(string)",
      "$void@Image::Clear(int,int)",
      "$void@Image::DrawCircle(int,int,int)",
      "$void@Image::DrawImage(int,int,Image)",
      "$void@Image::DrawImage(int,int,int,int,Image)",
      "$void@Image::DrawImage(int,int,int,int,Image,int,int,int,int)",
      "$void@Image::DrawLine(int,int,int,int)",
      "$void@Image::DrawPoint(int,int)",
      "$void@Image::DrawRect(int,int,int,int)",
      "$void@Image::DrawText(int,int,string)",
      "$void@Image::DrawTriangle(int,int,int,int,int,int)",
      "$void@Image::ImportImage(Soup)",
      "$void@Image::Resize(int,int,bool)",
      "$void@Image::SetFillColor(float,float,float,float)",
      "$void@Image::SetLineColor(float,float,float,float)",
      "$void@Image::SetTextFont(string,int)"}},
    {"Library.gsl",
     {"$Asset@KorvexScriptBase::FindAsset(KUID)",
      "$Asset[]@KorvexScriptBase::FindUpdatedAssets()",
      "$Asset[]@KorvexScriptBase::GetAssetList(string)",
      "$Asset[]@KorvexScriptBase::GetAssetList(string,string)",
      "$KUID[]@KorvexScriptBase::SearchAssets(string,bool)",
      "$Library@KorvexScriptBase::GetLibrary(KUID)",
      "$OnlineAccess@Library::GetOnlineAccess()",
      "$SecurityToken@Library::IssueSecurityToken(KUID,string[])",
      "$SecurityToken@Library::IssueSecurityToken(SecurityToken,KUID,string[])",
      "$SecurityToken@Library::MergeSecurityTokens(SecurityToken[])",
      "$Soup@KorvexScriptBase::KorvexSystemCall(string,Soup)",
      "$bool@KorvexScriptBase::OpenURL(string)",
      "$bool@Library::Validate(SecurityToken,KUID,string)",
      "$bool@Library::Validate(SecurityToken,Library,string)",
      "$float@KorvexScriptBase::GetSeconds()",
      "$string@Library::LibraryCallNative(string,string[],GSObject[])",
      "$void@KorvexScriptBase::Log(string)",
      "$void@Library::AddSystemMenuIcon(Asset,string,string)",
      "$void@Library::BlinkSystemMenuIcon(int)",
      "$void@Library::RemoveSystemMenuIcon()",
      "$void@Library::ShowSystemMenuIconMenu(Menu)"}},
    {"SecurityToken.gsl",
     {"$bool@SecurityToken::IsOwnerLocallyModified()"}},
    {"Constructors.gsl",
     {"$Image@ConstructorsBase::NewImage()",
      "$KUIDList@ConstructorsBase::NewKUIDList()",
      "$Soup@ConstructorsBase::NewSoup()"}},
    {"LinkedList.gsl",
     {"$void@LinkedList::AddInternal(LinkedData[],LinkedData,bool)",
      "$void@LinkedList::SortInternal(LinkedData[])"}},
    {"Korvex.gsl", {}},
    {"ScenarioStringTable.gsl", {}},
};

// Reads in binary mode so that no line ending is translated and the results can be compared byte
// for byte. A path that cannot be opened yields an empty string instead of an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks at one folder level only and compares the whole extension, dot included, so ".gs" does not
// pick up "Soup.gsl". A folder that does not exist throws from the iterator.
std::vector<std::string> FileNames(const fs::path& folder, const std::string& extension) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting is what lets callers compare two listings
    // with a plain equality.
    std::sort(names.begin(), names.end());
    return names;
}

// Cuts at the last dot, so "Soup.gs" gives "Soup" and a name with several dots loses just its
// final extension. A name without a dot comes back whole.
std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

class ScriptClassLibraries : public CommandTreeTest {
protected:
    // A library the test-side reader accepts whole.
    Gsl::Library Library(const std::string& relative) const {
        const std::string bytes = ReadFile(Path(relative));
        const Gsl::Reading reading = Gsl::ReadLibrary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // These are EXPECT checks because gtest's ASSERT macros cannot be used in a function that
        // returns a value. A bad file therefore marks the test failed, and the caller carries on
        // with whatever was read.
        EXPECT_TRUE(reading.complete) << relative;
        EXPECT_TRUE(reading.violations.empty()) << relative << ": " << testing::PrintToString(reading.violations);
        return reading.library;
    }

    // The result points into the library's own class list, so the caller must keep that library
    // alive and unchanged while using it. Class names are resolved through the library's text
    // lookup; the first match wins, and no match gives null.
    const Gsl::Class* FindClass(const Gsl::Library& library, const std::string& name) const {
        for (const Gsl::Class& c : library.classes)
            if (library.Text(c.name) == name) return &c;
        return nullptr;
    }
};

// Works in two stages: first the installed file names must match those derived from the source
// folder, then each installed source is compared with its original, compiled into a separate
// folder and its output compared with the installed library. Adding a script therefore requires
// both its source and its library in the installation.
TEST_F(ScriptClassLibraries, EverySourceCompilesCleanIntoTheInstalledLibrary) {
    const fs::path sources = fs::path(testpaths::kSourceDir) / "data" / "scripts";
    const std::vector<std::string> names = FileNames(sources, ".gs");
    // With no sources the loop below would check nothing and the test would pass, so an empty list
    // ends it here.
    ASSERT_FALSE(names.empty());
    // The installation holds each source and its library, nothing else.
    EXPECT_EQ(FileNames(Path("scripts"), ".gs"), names);
    std::vector<std::string> libraries;
    for (const std::string& name : names) libraries.push_back(Stem(name) + ".gsl");
    // The longer extension can change the order, so the sorted source names are not enough: "a.gs"
    // sorts before "a.gsa.gs", but "a.gsl" sorts after "a.gsa.gsl".
    std::sort(libraries.begin(), libraries.end());
    EXPECT_EQ(FileNames(Path("libraries"), ".gsl"), libraries);

    // The compile commands below write here through "../fresh/", which is relative to the scripts
    // folder; the installed libraries stay untouched for the comparison.
    fs::create_directories(Path("fresh"));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Checked before compiling, so that a differing library further down can be told apart
        // from a differing source.
        EXPECT_EQ(ReadFile(Path("scripts/" + name)), ReadFile(sources / name));
        Expect({"compile", "-p../fresh/", name}, 0, kOk, Path("scripts"));
        const std::string library = Stem(name) + ".gsl";
        // Called for the checks it makes on the new file; the returned library is not needed.
        Library("fresh/" + library);
        // The comparison is byte for byte, so the compiler has to give the same output for the
        // same source every time. Any change to its output format also means renewing the
        // installed libraries.
        EXPECT_EQ(ReadFile(Path("fresh/" + library)), ReadFile(Path("libraries/" + library)));
    }
}

// Compares the two sets of signatures in both directions. The loop runs over the installed files,
// so a new library needs a row in kNatives even when it declares no natives, as Korvex.gsl has
// with its empty set.
TEST_F(ScriptClassLibraries, EachLibraryDeclaresTheNativesTheHostBinds) {
    for (const std::string& name : FileNames(Path("libraries"), ".gsl")) {
        if (name == "gs.gsl") continue;
        SCOPED_TRACE(name);
        const auto expected = kNatives.find(name);
        // This has to stop the test, because the iterator is dereferenced below.
        ASSERT_NE(expected, kNatives.end()) << "a library the host does not know";
        const Gsl::Library library = Library("libraries/" + name);
        // Collects the full signatures of the functions that have flag bit 0x02 set, across all
        // classes of the library. A std::set keeps them in the same order as the expected ones,
        // which set_difference depends on.
        std::set<std::string> declared;
        for (const Gsl::Class& c : library.classes)
            for (const Gsl::Function& f : c.functions)
                if (f.flags & 0x02) declared.insert(library.Text(f.name));
        std::vector<std::string> missing, extra;
        // A signature includes the return and parameter types, so altering a type shows up on both
        // sides. If a library declared GetNamedTag(int) in place of GetNamedTag(string), the
        // string form would be reported as missing and the int form as extra.
        std::set_difference(expected->second.begin(), expected->second.end(), declared.begin(), declared.end(),
                            std::back_inserter(missing));
        std::set_difference(declared.begin(), declared.end(), expected->second.begin(), expected->second.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(missing.empty()) << "missing: " << testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty()) << "not the host's: " << testing::PrintToString(extra);
    }
}

// The list natives read an item's members by their place: after the first
// member, the key (a string), a 32-bit value and an object.
TEST_F(ScriptClassLibraries, LinkedDataHoldsKeyValueAndItemAfterItsFirstMember) {
    const Gsl::Library library = Library("libraries/LinkedList.gsl");
    const Gsl::Class* linkedData = FindClass(library, "LinkedData");
    ASSERT_NE(linkedData, nullptr);
    // With no ancestors, nothing inherited can come into the layout, and the members listed here
    // are the complete set.
    EXPECT_TRUE(linkedData->ancestors.empty());
    std::vector<Gsl::Member> members = linkedData->members;
    // The fixed indices 0 to 3 used below rely on this count, so a different one ends the test.
    ASSERT_EQ(members.size(), 4u);
    // Place is decided by slot number, not by the order in which the library file lists the
    // members, so the copy is sorted before it is indexed.
    std::sort(members.begin(), members.end(), [](const Gsl::Member& a, const Gsl::Member& b) { return a.slot < b.slot; });
    EXPECT_EQ(members[1].type, 4);  // string
    EXPECT_EQ(members[2].type, 2);  // int
    EXPECT_EQ(members[3].type, 5);  // object
    // The slots must follow one another without a gap, counted from the first member wherever that
    // one lies: if it had slot 7, the others would need 8, 9 and 10.
    for (size_t i = 1; i < members.size(); ++i) EXPECT_EQ(members[i].slot, members[0].slot + int32_t(i));
}

// The log callback has no parameter for a context, so its destination has to be a global. It
// points to a vector owned by the test and is null while nothing is being captured.
std::vector<std::string>* g_log = nullptr;

// Formats one message into a fixed buffer and appends it to the current list. vsnprintf ends the
// text within the 1024 bytes, so a longer message is cut to 1023 characters.
void KeepLog(const char* format, ...) {
    if (!g_log) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_log->push_back(line);
}

// Ties the capture to a scope, so it also ends when an ASSERT leaves the test early. Both the list
// and the callback are global, so captures must not overlap: the end of an inner one would switch
// off the outer one too. The vector passed in must outlive the object.
class LogCapture {
public:
    explicit LogCapture(std::vector<std::string>& lines) {
        // The list is set before the callback is installed, so that the first message already has
        // somewhere to go; the destructor undoes the two in reverse.
        g_log = &lines;
        GSRuntime::SetLogFunction(&KeepLog);
    }
    ~LogCapture() {
        GSRuntime::SetLogFunction(nullptr);
        g_log = nullptr;
    }
};

TEST_F(ScriptClassLibraries, InstalledLibrariesLinkWithTheClassesWhereTheHostLooks) {
    std::vector<std::string> log;
    // Declared before the machine and therefore destroyed after it, so the callback and its list
    // remain valid for anything logged during loading or while the machine is torn down.
    LogCapture capture(log);
    GSRuntime::GSMachine machine(
        {&GSRuntime::RegisterRuntimeNatives, &GSRuntime::RegisterMathNatives, &GSRuntime::RegisterStrNatives});
    ASSERT_TRUE(machine.AddLibraryFolder(Path("libraries").c_str()));
    // Finds a class in one particular library, so a class that has moved to another file fails
    // even though it still exists. A failure is recorded without stopping the test, and null is
    // returned, which callers must check before using the result. The captured log is added to the
    // message when the library itself is not found.
    const auto findClass = [&](const char* file, const char* name) -> GSRuntime::GSClass* {
        GSRuntime::GSLibrary* library = machine.GetLibraryByName(file);
        EXPECT_NE(library, nullptr) << file << " did not link: " << testing::PrintToString(log);
        GSRuntime::GSClass* found = library ? library->FindClass(name) : nullptr;
        EXPECT_NE(found, nullptr) << name << " is not in " << file;
        return found;
    };

    // The registration's lookups, and the classes of the natives that are
    // not looked up.
    const std::vector<std::pair<const char*, const char*>> lookups = {
        {"gs.gsl", "GameObject"},           {"kuid.gsl", "KUID"},
        {"Soup.gsl", "Soup"},               {"HTMLBuffer.gsl", "HTMLBuffer"},
        {"KUIDList.gsl", "KUIDList"},       {"StringTable.gsl", "StringTable"},
        {"asset.gsl", "Asset"},             {"OnlineAccess.gsl", "OnlineAccess"},
        {"OnlineGroup.gsl", "OnlineGroup"}, {"Image.gsl", "Image"},
        {"Library.gsl", "Library"},         {"SecurityToken.gsl", "SecurityToken"},
        {"Constructors.gsl", "ConstructorsBase"}, {"HTMLBuffer.gsl", "HTMLBufferStatic"},
        {"LinkedList.gsl", "LinkedList"},   {"LinkedList.gsl", "LinkedData"},
        {"Library.gsl", "KorvexScriptBase"}, {"ScenarioStringTable.gsl", "ScenarioStringTable"},
    };
    // The returned classes are dropped, as the checks inside findClass are the point. A file
    // appears more than once in the table when several of its classes are needed, such as
    // LinkedList and LinkedData.
    for (const auto& [file, name] : lookups) findClass(file, name);

    // What each class is, as the script check of an asset's kind asks it, and
    // as the host calls scriptable objects and game objects.
    struct Kind {
        const char* file;
        const char* name;
        // The names from the asked list for which IsA must be true; for the rest of that list it
        // must be false. A name entered here but absent from asked would never be tested.
        std::set<std::string> is;
    };
    // Every kind is put to all six names, so the table also pins down what a class is not: Library
    // must be a KorvexGameObject but not a Trackside, and KUID and Soup, with empty sets, must not
    // even be a GameObject.
    const std::vector<std::string> asked = {"Vehicle", "Signal", "Trackside", "KorvexGameObject", "PropertyObject",
                                            "GameObject"};
    const std::vector<Kind> kinds = {
        {"Korvex.gsl", "Vehicle", {"Vehicle", "Trackside", "KorvexGameObject", "PropertyObject", "GameObject"}},
        {"Korvex.gsl", "Signal", {"Signal", "Trackside", "KorvexGameObject", "PropertyObject", "GameObject"}},
        {"Korvex.gsl", "Trackside", {"Trackside", "KorvexGameObject", "PropertyObject", "GameObject"}},
        {"Korvex.gsl", "KorvexGameObject", {"KorvexGameObject", "PropertyObject", "GameObject"}},
        {"Korvex.gsl", "PropertyObject", {"PropertyObject", "GameObject"}},
        {"Library.gsl", "Library", {"KorvexGameObject", "PropertyObject", "GameObject"}},
        {"OnlineAccess.gsl", "OnlineAccess", {"GameObject"}},
        {"OnlineGroup.gsl", "OnlineGroup", {"GameObject"}},
        {"kuid.gsl", "KUID", {}},
        {"Soup.gsl", "Soup", {}},
    };
    for (const Kind& kind : kinds) {
        GSRuntime::GSClass* cls = findClass(kind.file, kind.name);
        // findClass has already recorded the failure; skipping avoids a null dereference and still
        // lets the remaining kinds be checked.
        if (!cls) continue;
        for (const std::string& name : asked)
            EXPECT_EQ(cls->IsA(name.c_str()), kind.is.count(name) == 1) << kind.name << " IsA " << name;
    }

    // The script functions the host calls on a scriptable object.
    for (const char* name : {"Vehicle", "Signal", "Trackside", "KorvexGameObject"}) {
        // The signatures name the class that declares the function, not the one being searched.
        // Vehicle, for example, has to find Init under KorvexGameObject and the two property
        // functions under PropertyObject, so this also covers lookup through inheritance.
        GSRuntime::GSClass* cls = findClass("Korvex.gsl", name);
        if (!cls) continue;
        for (const char* signature : {"$void@KorvexGameObject::Init(Asset)", "$void@PropertyObject::SetProperties(Soup)",
                                      "$Soup@PropertyObject::GetProperties()"}) {
            // FindFunction requires these outputs, but their values are not checked; a non-null
            // result is all that counts here.
            int32_t offset = 0, slot = 0, index = 0;
            EXPECT_NE(cls->FindFunction(signature, &offset, &slot, &index), nullptr) << name << " lacks " << signature;
        }
    }
}

}  // namespace
