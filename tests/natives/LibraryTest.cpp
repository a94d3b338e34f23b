// Library objects in a KorvexScriptContext, against the real daemon of one
// temporary installation for the whole program: the script machine is the
// process's, and it keeps the class libraries it loaded from that tree. The
// library assets share one script, differing in the plug-in they name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "assetdb/SpecCache.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "natives/GSOKUID.h"
#include "natives/GSOLibrary.h"
#include "natives/GSOLibrarySpec.h"
#include "natives/KorvexScriptContext.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"
#include "os/Process.h"
#include "ryn/Alloc.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSString.h"
#include "support/Bytes.h"
#include "support/ClientInstall.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/LibrarySuite.h"

namespace {

namespace fs = std::filesystem;
using GSRuntime::GSArgument;
using GSRuntime::GSWord;

// The tests steer this script through a few fields. inits counts runs of Init, so 1 means the
// Library was initialised once. Init also ties the "Interface"/"ClickSystemButton" message to
// OnClick, which counts clicks. GetProperties has three outcomes by colour: "none" gives null, an
// empty colour gives a soup with no tag, and "red" gives a soup holding colour=red, which
// SetProperties reads back under the same tag name. The methods are called from the tests by full
// signature, so a changed name or parameter here must be changed there too.
const char* const kLibraryScript = R"GS(include "Library.gs"
include "Constructors.gs"

class TestLib isclass Library
{
  public int inits;
  public string colour;

  public int clicks;

  public void Init(Asset self)
  {
    inherited(self);
    inits = inits + 1;
    AddHandler(me, "Interface", "ClickSystemButton", "OnClick");
  }
  public int Inits(void) { return inits; }
  public void OnClick(Message m) { clicks = clicks + 1; }
  public int Clicks(void) { return clicks; }
  public string Colour(void) { return colour; }
  public void Paint(string c) { colour = c; }
  public void SetProperties(Soup p) { colour = p.GetNamedTag("colour"); }
  public Soup GetProperties(void)
  {
    if (colour == "none") return null;
    Soup s = ConstructorsBase.NewSoup();
    if (colour != "") s.SetNamedTag("colour", colour);
    return s;
  }

  public string CallEcho(void) { string[] a = new string[2]; a[0] = "x"; return LibraryCallNative("Echo", a, null); }
  public bool CallGivesNull(void) { return LibraryCallNative("Echo", null, null) == null; }
  public string Online(void) { if (GetOnlineAccess() == null) return "none"; return "went on"; }
  public Library Find(KUID k) { return KorvexScriptBase.GetLibrary(k); }
  public string Listed(void)
  {
    Asset[] cars = KorvexScriptBase.GetAssetList("TrainCar");
    string text = "" + cars.size();
    int i;
    for (i = 0; i < cars.size(); i++) text = text + " " + cars[i].GetKUID().GetHTMLString();
    Asset found = KorvexScriptBase.FindAsset(cars[0].GetKUID());
    if (found == cars[0]) text = text + " same";
    return text;
  }

  public SecurityToken Issue(KUID k)
  {
    string[] r = new string[2]; r[0] = "read"; r[1] = "write";
    return IssueSecurityToken(k, r);
  }
  public SecurityToken Reissue(SecurityToken t, KUID k)
  {
    string[] r = new string[1]; r[0] = "read";
    return IssueSecurityToken(t, k, r);
  }
  public bool ByLibrary(SecurityToken t, Library issuer, string right) { return Validate(t, issuer, right); }
  public bool ByKUID(SecurityToken t, KUID issuer, string right) { return Validate(t, issuer, right); }
};
)GS";

// The library assets: content id, plug-in ("" none).
struct LibraryAsset {
    // Middle number of the KUID, also used for the user name and the source folder: 60 gives
    // <kuid:5:60>, "Lib60" and sources/lib60.
    int32_t content;
    const char* plugin;
};
// SetUpTestSuite installs one asset per row, and the plug-in test looks its Libraries up by these
// ids, so a row renumbered here must be renumbered in that test's table too.
const LibraryAsset kLibraries[] = {
    {60, "echo"},         {61, ""},           {62, "array_result"}, {63, "no_entry"},
    {64, "null_entry"},   {65, "string_entry"}, {66, "invented_entry"}, {67, "sub/echo"},
    {68, "released_entry"},
};
KUID LibraryKUID(int32_t content) { return KUID(5, content, 0); }
const KUID kEcho = LibraryKUID(60);
const KUID kPlain = LibraryKUID(61);
// This id and kBroken are written out again as text in the configs of SetUpTestSuite; the install
// asserts there fail if the two forms part.
const KUID kNotALibrary(5, 70, 0);
const KUID kBroken(5, 71, 0);

// The test plug-ins, built beside the test programs.
fs::path BuiltPlugins() {
    // An EXPECT is used because gtest's ASSERT macros return without a value and so do not compile
    // in a function that returns a path.
    std::string program;
    EXPECT_TRUE(os::GetProgramPath(&program));
    return fs::path(program).parent_path() / "kni-plugins";
}

// The installation, the daemon and the installed assets are set up once for the suite, while the
// context is deleted after each test. Libraries made in one test therefore do not reach the next,
// but a test that changed the installed assets would be seen by the tests after it.
class LibraryTest : public LibrarySuite {
protected:
    static void SetUpTestSuite() {
        StartTree();
        // A fatal assertion inside StartTree returns from StartTree alone, so the failure has to
        // be asked for here before tree_ is used. The check after StartDaemon is there for the
        // same reason.
        if (HasFatalFailure()) return;
        const fs::path plugins = fs::path(tree_->Root()) / "bin/plugins";
        fs::create_directories(plugins / "sub");
        for (const fs::directory_entry& e : fs::directory_iterator(BuiltPlugins())) {
            // copy_file without options throws if the target exists or the source is not a regular
            // file, so the built plug-in folder must hold plain files and no subfolders.
            fs::copy_file(e.path(), plugins / e.path().filename());
        }
        // Were "sub/echo" taken as a path, it would find a plug-in.
        fs::copy_file(plugins / "echo.so", plugins / "sub/echo.so");

        StartDaemon();
        if (HasFatalFailure()) return;
        for (const LibraryAsset& asset : kLibraries) {
            const KUID kuid = LibraryKUID(asset.content);
            // The user name matters beyond the install: the plug-in test expects it in the script
            // log, as in "on object 'Lib61'".
            std::string config = "kuid " + std::string(kuid.ToTagString().View()) + "\r\nusername \"Lib" +
                                 std::to_string(asset.content) +
                                 "\"\r\nkind library\r\nkorvex-build 3.3\r\nscript \"lib.gs\"\r\nclass \"TestLib\"\r\n";
            // For an empty name the tag is left out altogether, so asset 61 has no plugin line
            // rather than an empty one.
            if (*asset.plugin) config += "plugin \"" + std::string(asset.plugin) + "\"\r\n";
            const std::string folder = tree_->Root() + "/sources/lib" + std::to_string(asset.content);
            WriteAssetFolder(folder, config, {{"lib.gs", kLibraryScript}});
            // Comparing the returned KUID checks both that the install worked and that the asset
            // went in under the id the tests ask for. The first mismatch ends the suite's setup.
            ASSERT_EQ(InstallFromFolder(Ryn::String(folder), nullptr, 0, nullptr, nullptr), kuid);
        }
        // A library whose script names a class its library lacks.
        const std::string broken = tree_->Root() + "/sources/broken";
        // The install itself must succeed, as the assert below demands. The missing class is meant
        // to show later, when a context tries to attach the script to a new Library.
        WriteAssetFolder(broken,
                         "kuid <kuid:5:71>\r\nusername Broken\r\nkind library\r\nkorvex-build 3.3\r\n"
                         "script \"lib.gs\"\r\nclass \"NoSuchClass\"\r\n",
                         {{"lib.gs", kLibraryScript}});
        ASSERT_EQ(InstallFromFolder(Ryn::String(broken), nullptr, 0, nullptr, nullptr), kBroken);
        const std::string other = tree_->Root() + "/sources/car";
        // This is the one asset of kind traincar that the setup installs.
        // AssetListsAndLookupsGiveTheContextsAssets expects a count of 1, so a second traincar
        // added here would change its result.
        WriteAssetFolder(other, "kuid <kuid:5:70>\r\nusername Car\r\nkind traincar\r\n");
        ASSERT_EQ(InstallFromFolder(Ryn::String(other), nullptr, 0, nullptr, nullptr), kNotALibrary);
        ASSERT_TRUE(RegisterAllNativeClasses());
        CaptureScriptErrors();
    }

    static void TearDownTestSuite() { EndSuite(); }

    void SetUp() override { StartTest(); }
    void TearDown() override { delete context_; }

    // Turns a returned string into text and uses up the reference, so the word must not be used
    // afterwards. The text is copied out before the release because the release may free the
    // string. A null reference gives "<null>", which keeps it apart from an empty string.
    static std::string Text(GSWord result) {
        const GSRuntime::GSString* string = GSRuntime::GSString::Of(GSRuntime::WordReference(result));
        std::string text = string ? std::string(string->Text().View()) : "<null>";
        GSRuntime::Release(GSRuntime::WordReference(result));
        return text;
    }
    // The native object a returned reference belongs to; the reference is released.
    static GSRuntime::GSObjectReference* Owner(GSWord result) {
        // The owner is looked up before the release, while the reference is still held. The caller
        // gets a plain pointer with no hold on the object, which is enough for the comparison of
        // identity it is used for.
        GSRuntime::GSObjectReference* owner = NativeOwner(GSRuntime::WordReference(result));
        GSRuntime::Release(GSRuntime::WordReference(result));
        return owner;
    }
    // A KUID argument; the object lives until the context ends.
    GSArgument KUIDArgument(const KUID& kuid) {
        GSOKUID* object = GSOKUID::Get(kuid, context_);
        held_.push_back(object->GetScriptReference());
        return GSArgument::Reference(object->GetScriptReference());
    }
};


TEST_F(LibraryTest, AskedTwiceTheContextGivesOneLibraryInitialisedOnce) {
    GSOLibrary* library = context_->GetScriptLibrary(kEcho);
    ASSERT_NE(library, nullptr) << testing::PrintToString(EngineLog());
    EXPECT_EQ(context_->GetScriptLibrary(kEcho), library);
    // Two asks came before this call, so a second run of Init would have shown 2 here.
    EXPECT_EQ(GSRuntime::WordInt(Call(library, "$int@TestLib::Inits()")), 1);
    EXPECT_TRUE(library->IsInitialised());
    EXPECT_EQ(context_->GetWorldList().At(0), library);
    EXPECT_EQ(library->GetKUID(), kEcho);
    // The script's own way to it.
    EXPECT_EQ(Owner(Call(library, "$Library@TestLib::Find(KUID)", {KUIDArgument(kEcho)})), library);

    // Another context has a Library of its own.
    KorvexScriptContext other;
    GSOLibrary* another = other.GetScriptLibrary(kEcho);
    ASSERT_NE(another, nullptr);
    // Both come from the same asset and share a KUID, so the pointers are what tells them apart.
    EXPECT_NE(another, library);
}

TEST_F(LibraryTest, ALockedListMakesNoLibraryButFindsAMadeOne) {
    GSOLibrary* made = context_->GetScriptLibrary(kEcho);
    ASSERT_NE(made, nullptr);
    context_->SetListLock(1);
    // kPlain has not been asked for before, so giving it would mean adding to the locked list.
    // kEcho, asked for below under the same lock, is already there and needs no change to the
    // list.
    EXPECT_EQ(context_->GetScriptLibrary(kPlain), nullptr);
    EXPECT_TRUE(Logged("KorvexScriptContext::GetScriptLibrary> attempted while list is locked"))
        << testing::PrintToString(EngineLog());
    EXPECT_EQ(context_->GetWorldList().Count(), 2);  // one item: slots go in pairs
    EXPECT_EQ(context_->GetScriptLibrary(kEcho), made);
    context_->SetListLock(0);
    // The refusal under the lock must leave nothing behind: the same ask works once the lock is
    // back at 0.
    EXPECT_NE(context_->GetScriptLibrary(kPlain), nullptr);
}

TEST_F(LibraryTest, OnlyLibraryAssetsGiveLibraries) {
    EXPECT_EQ(context_->GetScriptLibrary(kNotALibrary), nullptr);
    EXPECT_TRUE(Logged("KorvexScriptContext::GetScriptLibrary> unable to find Library <kuid:5:70>"));
    // No asset 99 is installed, so this covers an unknown KUID, where the one above covers a known
    // asset of the wrong kind. Both end in the same message.
    EXPECT_EQ(context_->GetScriptLibrary(KUID(5, 99, 0)), nullptr);
    EXPECT_TRUE(Logged("KorvexScriptContext::GetScriptLibrary> unable to find Library <kuid:5:99>"));
    EXPECT_EQ(context_->GetScriptLibrary(NullKUID), nullptr);
    // After three refused asks the first slot is still empty, so none of them left a half-made
    // item in the list.
    EXPECT_EQ(context_->GetWorldList().At(0), nullptr);
}

// A Library whose script cannot be attached is taken out of the list again
// and not given; the next ask tries afresh.
TEST_F(LibraryTest, AScriptFailureGivesNoLibraryAndLeavesNoItem) {
    // The slot is looked at after each ask, since an item left by the first failure could be found
    // and handed out by the second.
    for (int ask = 0; ask < 2; ++ask) {
        EXPECT_EQ(context_->GetScriptLibrary(kBroken), nullptr);
        EXPECT_EQ(context_->GetWorldList().At(0), nullptr);
    }
    int failures = 0;
    for (const std::string& line : EngineLog()) {
        if (line.find("KorvexScriptContext::GetScriptLibrary> script failure on Library <kuid:5:71>") !=
            std::string::npos)
            ++failures;
    }
    // The log is not cleared between the two asks. A count of 2 shows that the second ask really
    // tried the script again; a remembered failure would have logged once.
    EXPECT_EQ(failures, 2) << testing::PrintToString(EngineLog());
    // A good Library takes the freed place.
    GSOLibrary* library = context_->GetScriptLibrary(kPlain);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(context_->GetWorldList().At(0), library);
}

// What LibraryCallNative gives for each plug-in a library asset names: only
// a plug-in whose entry point hands back a live library object is used.
TEST_F(LibraryTest, LibraryCallNativeReachesOnlyAnAcceptedPlugin) {
    // The two kinds of empty-handed result differ. Asset 62 has an accepted plug-in whose answer
    // is not a string, so the script gets null, shown as "<null>". Where no plug-in was accepted
    // the script gets an empty string and a line is logged. For asset 60 the text that comes back
    // is the function name "Echo", not the "x" that CallEcho puts in its array.
    const struct {
        int32_t content;
        const char* what;
        bool hasPlugin;
        const char* result;
    } cases[] = {
        {60, "echo: its string back", true, "Echo"},
        {62, "a non-string result", true, "<null>"},
        {61, "no plug-in named", false, ""},
        {63, "no entry point", false, ""},
        {64, "entry point gives 0", false, ""},
        {65, "entry point gives a string", false, ""},
        {66, "entry point gives an invented handle", false, ""},
        {68, "entry point gives a released library", false, ""},
        {67, "a name with '/'", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before the Library is made, so for an accepted plug-in the check below covers
        // the making of the Library as well as the call.
        g_scriptLog.clear();
        GSOLibrary* library = context_->GetScriptLibrary(LibraryKUID(c.content));
        ASSERT_NE(library, nullptr);
        // Plugin() is 0 when the asset names no plug-in or the one it names was refused; the
        // script failure is not involved, since the Library itself is given in all these cases.
        EXPECT_EQ(library->Plugin() != 0, c.hasPlugin);
        EXPECT_EQ(Text(Call(library, "$string@TestLib::CallEcho()")), c.result);
        if (c.hasPlugin) {
            EXPECT_TRUE(g_scriptLog.empty()) << testing::PrintToString(g_scriptLog);
        } else {
            // (The interface itself may have logged the handle it refused.)
            ASSERT_FALSE(g_scriptLog.empty());
            // The last line is compared, not the first, because refusing a handle may have logged
            // something earlier. For asset 61 the line ends in "on object 'Lib61'".
            EXPECT_EQ(g_scriptLog.back(), "Library.LibraryCall> unknown function 'Echo' was called on object 'Lib" +
                                              std::to_string(c.content) + "'");
        }
    }
    // Without arguments the echo is the same; the array plug-in's gives null.
    EXPECT_FALSE(GSRuntime::WordInt(Call(context_->GetScriptLibrary(kEcho), "$bool@TestLib::CallGivesNull()")));
    // The second argument here is null in place of the array CallEcho builds, so the pair also
    // covers a call with no argument array.
    EXPECT_TRUE(GSRuntime::WordInt(Call(context_->GetScriptLibrary(LibraryKUID(62)), "$bool@TestLib::CallGivesNull()")));
}

// The context's asset queries against the database: Asset objects, one per
// asset in the context.
TEST_F(LibraryTest, AssetListsAndLookupsGiveTheContextsAssets) {
    GSOLibrary* library = context_->GetScriptLibrary(kPlain);
    ASSERT_NE(library, nullptr);
    // Listed writes the count, then the tag of each asset, then " same" if FindAsset gives the
    // very object that stood first in the list. With the one installed traincar that makes "1
    // <kuid:5:70> same"; a second object for the same asset would lose the last word.
    EXPECT_EQ(Text(Call(library, "$string@TestLib::Listed()")), "1 <kuid:5:70> same") << testing::PrintToString(g_scriptLog);
}

TEST_F(LibraryTest, GetOnlineAccessGivesAnObject) {
    GSOLibrary* library = context_->GetScriptLibrary(kPlain);
    ASSERT_NE(library, nullptr);
    // Online returns "none" for a null object, so "went on" shows that the script got one and
    // carried on past the test.
    EXPECT_EQ(Text(Call(library, "$string@TestLib::Online()")), "went on");
    EXPECT_TRUE(g_scriptLog.empty()) << testing::PrintToString(g_scriptLog);
}

// The properties a Library's script gives are saved as its world-list
// record and handed to the Library a new context makes from that record.
TEST_F(LibraryTest, PropertiesRoundTripThroughAFormatBRecord) {
    GSOLibrary* painted = context_->GetScriptLibrary(kEcho);
    ASSERT_NE(painted, nullptr);
    // Paint sets the field GetProperties reads, so the save below should carry colour=red for this
    // Library.
    Call(painted, "$void@TestLib::Paint(string)", {TextArgument("red")});
    GSOLibrary* plain = context_->GetScriptLibrary(kPlain);  // its script gives an empty soup
    ASSERT_NE(plain, nullptr);
    Memory saved;
    context_->GetWorldList().SaveMatching(saved.stream, 0, 0);
    const Bytes bytes = saved.Written();
    // The four characters stand in the stream low byte first: 'gslb' is 67 73 6c 62, written as 62
    // 6c 73 67.
    const Bytes key = Hex("62 6c 73 67");  // 'gslb'
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), key.begin(), key.end()), bytes.end());

    KorvexScriptContext restored;
    Memory load(bytes);
    restored.GetWorldList().LoadFormatB(load.stream, true, 0);
    // The cast gives null both for an empty slot and for an item of another type, so the assert
    // below covers either failure.
    auto* loaded = dynamic_cast<GSOLibrary*>(restored.GetWorldList().At(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetKUID(), kEcho);
    // Loading makes the object without starting its script. The properties wait until
    // GetScriptLibrary, just below, finds this same object and initialises it; then the colour is
    // "red" and Init has run once.
    EXPECT_FALSE(loaded->IsInitialised());
    EXPECT_EQ(restored.GetScriptLibrary(kEcho), loaded);
    EXPECT_EQ(Text(Call(loaded, "$string@TestLib::Colour()")), "red");
    EXPECT_EQ(GSRuntime::WordInt(Call(loaded, "$int@TestLib::Inits()")), 1);
    GSOLibrary* loadedPlain = restored.GetScriptLibrary(kPlain);
    ASSERT_NE(loadedPlain, nullptr);
    // Slots go in pairs, so the second Library stands at index 2, not 1.
    EXPECT_EQ(restored.GetWorldList().At(2), loadedPlain);
    EXPECT_EQ(Text(Call(loadedPlain, "$string@TestLib::Colour()")), "<null>");  // never set

    // Loaded into a Library already running, the properties arrive at once.
    Call(painted, "$void@TestLib::Paint(string)", {TextArgument("blue")});
    Memory again;
    context_->GetWorldList().SaveMatching(again.stream, 0, 0);
    Memory reload(again.Written());
    // No GetScriptLibrary call follows this load. The Library at index 0 must stay the same object
    // and already show "blue", where the first load left the properties waiting for
    // initialisation.
    restored.GetWorldList().LoadFormatB(reload.stream, false, 0);
    EXPECT_EQ(restored.GetWorldList().At(0), loaded);
    EXPECT_EQ(Text(Call(loaded, "$string@TestLib::Colour()")), "blue");

    // A script that gives no soup saves nothing, and says so.
    Call(painted, "$void@TestLib::Paint(string)", {TextArgument("none")});
    Memory refused;
    context_->GetWorldList().SaveMatching(refused.stream, 0, 0);
    EXPECT_TRUE(Logged("GSOLibrary::GetProperties> could not retrieve properties for <kuid:5:60>"));
}

// A click reaches the script only from the menu the pipe joins the Library to.
TEST_F(LibraryTest, SystemMenuClickBecomesTheScriptsMessage) {
    GSOLibrary* library = context_->GetScriptLibrary(kPlain);
    ASSERT_NE(library, nullptr);
    // The two recipients serve as identities: a message carries its sender's address, and the
    // Library compares that with the menu at the end of its pipe.
    NuMessageRecipient menu, stranger;
    const auto clicks = [&] { return GSRuntime::WordInt(Call(library, "$int@TestLib::Clicks()")); };
    library->ReceiveMessage(NuMessageData(Ryn::PString("click"), reinterpret_cast<uintptr_t>(&menu)));
    EXPECT_EQ(clicks(), 0);  // no menu attached yet
    library->AttachPipe(library->SystemMenuPipe(), &menu, nullptr);
    library->ReceiveMessage(NuMessageData(Ryn::PString("click"), reinterpret_cast<uintptr_t>(&menu)));
    EXPECT_EQ(clicks(), 1);
    // This one has the right name but the wrong sender, and the next has the right sender but the
    // wrong name. The count staying at 1 shows that both conditions are needed.
    library->ReceiveMessage(NuMessageData(Ryn::PString("click"), reinterpret_cast<uintptr_t>(&stranger)));
    library->ReceiveMessage(NuMessageData(Ryn::PString("tap"), reinterpret_cast<uintptr_t>(&menu)));
    EXPECT_EQ(clicks(), 1);
}

// Tokens through the Library natives: the issuer is the Library object.
TEST_F(LibraryTest, TokensIssuedValidatedAndARefusedReissue) {
    GSOLibrary* issuer = context_->GetScriptLibrary(kEcho);
    GSOLibrary* grantee = context_->GetScriptLibrary(kPlain);
    GSOLibrary* stranger = context_->GetScriptLibrary(LibraryKUID(62));
    ASSERT_TRUE(issuer && grantee && stranger);
    // Issue grants "read" and "write" to kPlain, which is why "admin" fails below. The returned
    // word holds a reference that is lent to the later calls through tokenArgument, so it is
    // released at the end of the test.
    const GSWord token = Call(issuer, "$SecurityToken@TestLib::Issue(KUID)", {KUIDArgument(kPlain)});
    ASSERT_NE(token, 0);
    const GSArgument tokenArgument = GSArgument::Reference(GSRuntime::WordReference(token));
    // The call is made on the grantee's script, the one the token was issued to; the Library
    // passed as from is the issuer it claims.
    const auto byLibrary = [&](GSOLibrary* from, const char* right) {
        return GSRuntime::WordInt(Call(grantee, "$bool@TestLib::ByLibrary(SecurityToken,Library,string)",
                                       {tokenArgument, GSArgument::Reference(from->reference),
                                        TextArgument(right)})) != 0;
    };
    EXPECT_TRUE(byLibrary(issuer, "read"));
    EXPECT_TRUE(byLibrary(issuer, "write"));
    EXPECT_FALSE(byLibrary(issuer, "admin"));
    EXPECT_FALSE(byLibrary(stranger, "read"));
    const auto byKUID = [&](const KUID& from, const char* right) {
        return GSRuntime::WordInt(Call(grantee, "$bool@TestLib::ByKUID(SecurityToken,KUID,string)",
                                       {tokenArgument, KUIDArgument(from), TextArgument(right)})) != 0;
    };
    EXPECT_TRUE(byKUID(kEcho, "read"));
    EXPECT_FALSE(byKUID(LibraryKUID(62), "read"));
    EXPECT_FALSE(byKUID(kNotALibrary, "read"));
    // The token names the issuing Library, not its asset: the same asset's
    // Library in another context granted nothing.
    KorvexScriptContext other;
    GSOLibrary* twin = other.GetScriptLibrary(kEcho);
    ASSERT_NE(twin, nullptr);
    EXPECT_FALSE(byLibrary(twin, "read"));

    // A Library made where a deleted one lay is another issuer.
    GSOLibrary* doomed = context_->GetScriptLibrary(LibraryKUID(64));
    // The plug-in of asset 64 is refused, but that does not stop the Library from being made, and
    // an issuer needs no plug-in.
    ASSERT_NE(doomed, nullptr);
    const GSWord doomedToken = Call(doomed, "$SecurityToken@TestLib::Issue(KUID)", {KUIDArgument(kPlain)});
    // The item is taken out of the list before it is deleted, so that the list does not keep a
    // pointer to freed memory. With the slot empty, the next GetScriptLibrary makes a new object
    // instead of finding the old one.
    context_->GetWorldList().RemoveItem(doomed);
    Ryn::Alloc::Delete(doomed);
    GSOLibrary* successor = context_->GetScriptLibrary(LibraryKUID(64));
    ASSERT_NE(successor, nullptr);
    // Written out because byLibrary is bound to the first token, and this check needs the one
    // issued by the deleted Library.
    const bool successorGranted =
        GSRuntime::WordInt(Call(grantee, "$bool@TestLib::ByLibrary(SecurityToken,Library,string)",
                                {GSArgument::Reference(GSRuntime::WordReference(doomedToken)),
                                 GSArgument::Reference(successor->reference), TextArgument("read")})) != 0;
    // The allocator may hand the successor the same address, so a token that knew its issuer by
    // address alone would pass here. The message tells which of the two cases a failing run met.
    EXPECT_FALSE(successorGranted) << (successor == doomed ? "at the same address" : "elsewhere");
    GSRuntime::Release(GSRuntime::WordReference(doomedToken));

    // The stranger did not issue the token, so it gets a null reference, which is the word 0. The
    // log names the Library that asked, 62, not the issuer.
    const GSWord refused =
        Call(stranger, "$SecurityToken@TestLib::Reissue(SecurityToken,KUID)", {tokenArgument, KUIDArgument(kPlain)});
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(Logged("GSOSecurityToken::ReIssueToken> Unauthorised attempt made to re-issue security token "
                       "(<kuid:5:62>)"))
        << testing::PrintToString(EngineLog());
    // The same call from the true issuer succeeds, which shows that the refusal above was about
    // who asked. It asks for "read", a right the first token already has.
    const GSWord reissued =
        Call(issuer, "$SecurityToken@TestLib::Reissue(SecurityToken,KUID)", {tokenArgument, KUIDArgument(kPlain)});
    EXPECT_NE(reissued, 0);
    GSRuntime::Release(GSRuntime::WordReference(reissued));
    GSRuntime::Release(GSRuntime::WordReference(token));
}

}  // namespace
