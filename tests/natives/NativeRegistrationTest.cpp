// Registration of the native classes: the class lookups in their libraries
// by file name, natives added once, and a failed registration that reports
// failure until a later call finds what was missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "ryn/File.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNative.h"
#include "script/runtime/RuntimeNatives.h"
#include "script/runtime/StrMathNatives.h"

namespace fs = std::filesystem;
using GSRuntime::GSClass;
using GSRuntime::GSMachine;

namespace {

// The natives this library adds itself.
const char* const kOwnSignatures[] = {
    "$void@LinkedList::AddInternal(LinkedData[],LinkedData,bool)",
    "$void@LinkedList::SortInternal(LinkedData[])",
    "$Soup@ConstructorsBase::NewSoup()",
    "$KUIDList@ConstructorsBase::NewKUIDList()",
    "$Image@ConstructorsBase::NewImage()",
};

// Ties each record to its class and to the file expected to hold it. The file name cannot be
// derived from the class name: GameObject is in gs.gsl, KUID in kuid.gsl and ConstructorsBase in
// Constructors.gsl.
const struct RecordCase {
    ScriptClassRecord record;
    const char* className;
    const char* library;
} kRecords[] = {
    {ScriptClassRecord::GameObject, "GameObject", "gs.gsl"},
    {ScriptClassRecord::KUID, "KUID", "kuid.gsl"},
    {ScriptClassRecord::Soup, "Soup", "Soup.gsl"},
    {ScriptClassRecord::HTMLBuffer, "HTMLBuffer", "HTMLBuffer.gsl"},
    {ScriptClassRecord::KUIDList, "KUIDList", "KUIDList.gsl"},
    {ScriptClassRecord::StringTable, "StringTable", "StringTable.gsl"},
    {ScriptClassRecord::Asset, "Asset", "asset.gsl"},
    {ScriptClassRecord::OnlineAccess, "OnlineAccess", "OnlineAccess.gsl"},
    {ScriptClassRecord::OnlineGroup, "OnlineGroup", "OnlineGroup.gsl"},
    {ScriptClassRecord::Image, "Image", "Image.gsl"},
    {ScriptClassRecord::Library, "Library", "Library.gsl"},
    {ScriptClassRecord::SecurityToken, "SecurityToken", "SecurityToken.gsl"},
    {ScriptClassRecord::ConstructorsBase, "ConstructorsBase", "Constructors.gsl"},
};

// Walks the machine's whole list instead of looking the signature up, since a lookup gives one
// binding and would hide a second one with the same signature.
int CountNatives(GSMachine& machine, const char* signature) {
    int count = 0;
    for (auto* node = machine.Natives().Begin(); node != machine.Natives().End(); node = node->Next()) {
        if (static_cast<GSRuntime::GSNativeFunction*>(node)->Signature().View() == signature) ++count;
    }
    return count;
}

// Works with two folders: compiled_ holds every class library and is shared by the suite, while
// libraries_ starts empty for each test and is what the registration reads. A test makes a library
// missing by not copying it, and brings it back with Install.
class NativeRegistrationTest : public ::testing::Test {
protected:
    // The class libraries, compiled once by a harness of their own.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "korvex-natives-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs the string's
        // own writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        compiled_ = pattern;
        ScriptHarness compiler;
        std::vector<ScriptHarness::Source> sources = ClassLibrarySources();
        ASSERT_TRUE(compiler.Load(sources)) << compiler.error;
        // The harness lasts only as long as this function, so the compiled libraries are copied to
        // a folder the suite owns. Other files in the harness's folder are left out.
        for (const auto& entry : fs::directory_iterator(compiler.Folder())) {
            if (entry.path().extension() == ".gsl") fs::copy_file(entry.path(), fs::path(compiled_) / entry.path().filename());
        }
    }
    static void TearDownTestSuite() {
        // With an error code remove_all reports a failure without throwing, so a failed removal
        // does not fail the tests.
        std::error_code ec;
        fs::remove_all(compiled_, ec);
    }

    void SetUp() override {
        // An empty name means the suite's folder was never made, and there would be nothing to
        // install from.
        ASSERT_FALSE(compiled_.empty());
        std::string pattern = (fs::temp_directory_path() / "korvex-libraries-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        libraries_ = pattern;
        // A new machine for each test starts without the class natives, so the counts of 0 and 1
        // below start from a known state.
        machine_ = std::make_unique<GSMachine>(std::initializer_list<GSMachine::Registration>{
            &GSRuntime::RegisterRuntimeNatives, &GSRuntime::RegisterMathNatives, &GSRuntime::RegisterStrNatives});
    }
    void TearDown() override {
        // The registration was built on a reference to the machine, so it has to go first.
        registration_.reset();
        machine_.reset();
        std::error_code ec;
        fs::remove_all(libraries_, ec);
    }

    // Puts the compiled library into the libraries folder.
    void Install(const char* fileName) const {
        fs::copy_file(fs::path(compiled_) / fileName, fs::path(libraries_) / fileName,
                      fs::copy_options::overwrite_existing);
    }
    // An empty name matches no file, so InstallAllBut("") installs everything.
    void InstallAllBut(const std::string& missing) const {
        for (const auto& entry : fs::directory_iterator(compiled_)) {
            const std::string name = entry.path().filename().string();
            if (name != missing) Install(name.c_str());
        }
    }
    // Made at the first use and then kept, so repeated calls in a test reach the same
    // registration. The retry tests depend on this: a new object each time would not show what a
    // failed call leaves behind.
    NativeRegistration& Registration() {
        if (!registration_) registration_ = std::make_unique<NativeRegistration>(*machine_, libraries_ + "/");
        return *registration_;
    }

    static inline std::string compiled_;
    CapturedLog log_;
    std::string libraries_;
    std::unique_ptr<GSMachine> machine_;
    // Declared after machine_, so it is also destroyed before it if the members go without
    // TearDown's resets.
    std::unique_ptr<NativeRegistration> registration_;
};

TEST_F(NativeRegistrationTest, FindsEveryClassInItsLibraryAndAddsNativesOnce) {
    InstallAllBut("");
    ASSERT_TRUE(Registration().Register());
    // The second call must succeed too, and the counts of 1 below show that it added no native
    // again.
    ASSERT_TRUE(Registration().Register());
    for (const RecordCase& c : kRecords) {
        SCOPED_TRACE(c.className);
        const GSClass* cls = GetScriptClassRecord(c.record);
        ASSERT_NE(cls, nullptr);
        EXPECT_STREQ(cls->name, c.className);
        // Compares the library pointers, so a class of the same name from another library would
        // not pass.
        EXPECT_EQ(cls->library, machine_->GetLibraryByName(c.library));
    }
    for (const char* signature : kOwnSignatures) EXPECT_EQ(CountNatives(*machine_, signature), 1) << signature;
    // The libraries that declare them linked against them.
    EXPECT_NE(machine_->GetLibraryByName("LinkedList.gsl"), nullptr);
    // Later classes' natives stay unbound; these classes' all bind.
    for (const std::string& line : log_.lines) {
        // Other lines in the log do not matter here; only unresolved links are searched for the
        // classes whose natives should all be bound.
        if (line.rfind("Could not resolve native link", 0) != 0) continue;
        for (const char* cls : {"@KUID::", "@KUIDList::", "@Soup::", "@ConstructorsBase::", "@LinkedList::",
                                "@StringTable::", "@HTMLBuffer::", "@HTMLBufferStatic::", "@SecurityToken::", "@Image::",
                                "@Library::", "@KorvexScriptBase::", "@Asset::"}) {
            EXPECT_EQ(line.find(cls), std::string::npos) << line;
        }
    }

    // The records are reached through a free function, not through the registration object, so
    // this checks that destroying the object also clears them.
    registration_.reset();
    EXPECT_EQ(GetScriptClassRecord(ScriptClassRecord::Soup), nullptr) << "records outlived their registration";
}

TEST_F(NativeRegistrationTest, WithoutGameObjectNothingIsRegistered) {
    // The libraries folder is still empty, so even GameObject cannot be found. The natives must
    // then not be added at all, unlike a failure at a later class, and the same object must
    // succeed once the files are there.
    ASSERT_FALSE(Registration().Register());
    for (const char* signature : kOwnSignatures) EXPECT_EQ(CountNatives(*machine_, signature), 0) << signature;
    EXPECT_FALSE(Registration().NativesAdded());

    InstallAllBut("");
    EXPECT_TRUE(Registration().Register());
    for (const char* signature : kOwnSignatures) EXPECT_EQ(CountNatives(*machine_, signature), 1) << signature;
}

// A class library missing at the first call: every call reports failure
// until it is back, then one succeeds; the natives were added once. Reported
// as success, a failed registration would let asset scripts compile and run
// against class records that were never found.
TEST_F(NativeRegistrationTest, FailedLookupsAreRetriedUntilTheyAllSucceed) {
    InstallAllBut("Soup.gsl");
    EXPECT_FALSE(Registration().Register());
    // A failed call keeps the records it did find. ConstructorsBase stays null although its own
    // library is installed; one of its natives, NewSoup, returns the missing Soup.
    EXPECT_NE(GetScriptClassRecord(ScriptClassRecord::KUID), nullptr);
    EXPECT_EQ(GetScriptClassRecord(ScriptClassRecord::Soup), nullptr);
    EXPECT_EQ(GetScriptClassRecord(ScriptClassRecord::ConstructorsBase), nullptr);
    EXPECT_FALSE(Registration().Register()) << "a second call reported the failed registration as success";

    Install("Soup.gsl");
    EXPECT_TRUE(Registration().Register());
    for (const RecordCase& c : kRecords) EXPECT_NE(GetScriptClassRecord(c.record), nullptr) << c.className;
    // The natives must not be added again by the retries: three calls to Register still leave one
    // binding for each signature.
    for (const char* signature : kOwnSignatures) EXPECT_EQ(CountNatives(*machine_, signature), 1) << signature;
}

TEST_F(NativeRegistrationTest, FindScriptClassByLibraryFileName) {
    InstallAllBut("");
    // Register is not called in this test, so the folder has to be made known to the machine here.
    machine_->AddLibraryFolder((libraries_ + "/").c_str());
    // The rows cover a plain match, a file name in other letter case, a class that is not in the
    // library named, a file that does not exist, and a library named differently from its class.
    const struct {
        const char* library;
        const char* className;
        bool found;
    } cases[] = {
        {"Soup.gsl", "Soup", true},
        {"SOUP.GSL", "Soup", true},
        {"Soup.gsl", "KUID", false},
        {"Missing.gsl", "Soup", false},
        {"Constructors.gsl", "ConstructorsBase", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + c.className);
        // Starting from a non-null value shows that a failed lookup sets the pointer to null. If
        // it left the pointer alone, the check after the call would fail. The value itself is only
        // a marker and must not be followed.
        GSClass* cls = reinterpret_cast<GSClass*>(&cls);  // not null before the call
        EXPECT_EQ(Registration().FindScriptClass(cls, c.library, c.className), c.found);
        EXPECT_EQ(cls != nullptr, c.found);
        if (cls) {
            EXPECT_STREQ(cls->name, c.className);
        }
    }
}

// The process's registration on the machine singleton, reaching the
// "libraries" folder through its substitution.
TEST_F(NativeRegistrationTest, ProcessRegistrationRetriesTheLibrariesFolder) {
    // RegisterAllNativeClasses takes no folder, so the substitution has to be in place before the
    // first call.
    Ryn::File::Subst("libraries", (libraries_ + "/").c_str());
    InstallAllBut("Constructors.gsl");
    EXPECT_FALSE(RegisterAllNativeClasses());
    // The second failure shows that the first one was not remembered as done; after the install,
    // the repeated success shows that a finished registration can be asked for again.
    EXPECT_FALSE(RegisterAllNativeClasses());
    Install("Constructors.gsl");
    EXPECT_TRUE(RegisterAllNativeClasses());
    EXPECT_TRUE(RegisterAllNativeClasses());
    for (const char* signature : kOwnSignatures) {
        // Counts on the singleton, since the process's registration does not use the fixture's
        // machine_.
        EXPECT_EQ(CountNatives(GSMachine::Instance(), signature), 1) << signature;
    }
    GSClass* cls = nullptr;
    EXPECT_TRUE(FindScriptClass(cls, "kuid.gsl", "KUID"));
    // The lookup by file name and the stored record must give the same class object, not two
    // loaded copies.
    EXPECT_EQ(cls, GetScriptClassRecord(ScriptClassRecord::KUID));
    Ryn::File::Subst("libraries");
}

}  // namespace
