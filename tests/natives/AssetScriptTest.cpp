// The Asset natives against the real daemon of a temporary installation:
// shared objects per asset and context, the resolution cache, the
// kuid-table, the database's answers, and images from the asset's folder.
#include <string>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelRequestCodes.h"
#include "assetdb/QelRequests.h"
#include "assetdb/SpecCache.h"
#include "core/CallbackQueue.h"
#include "natives/GSOAsset.h"
#include "natives/KorvexBaseSpec.h"
#include "natives/KorvexScriptContext.h"
#include "natives/ScriptClassesFixture.h"
#include "support/ClientInstall.h"

namespace {

// Runs the asset natives from small scripts and from C++ against a database that the fixture fills
// with four linked assets. The script tests hand a table of cases to RunCases, which turns each
// body into a function of one generated Runner class, calls it on a single asset object and
// compares the returned text or the raised error. The first two tests call GetOrCreate directly,
// to check object identity and to count the requests that reach the database. Cases of one table
// share the object and the installation, so what one case changes the next one sees.
const KUID kMain(5, 50, 0);
const KUID kLoco(5, 51, 0);
const KUID kTenderAsked(5, 52, 0);  // not installed: the database keeps version 2
const KUID kTender(5, 52, 2);
const KUID kPlain(5, 53, 0);

// An uncompressed 2 x 1 true-colour TGA.
std::string TinyTga() {
    // The TGA header is 18 bytes; the fields left at zero mean no image id, no colour map and an
    // origin of 0, 0.
    std::string bytes(18, '\0');
    bytes[2] = 2;   // true colour, uncompressed
    bytes[12] = 2;  // width
    bytes[14] = 1;  // height
    // Bits per pixel: 2 x 1 pixels of 3 bytes make the 6 bytes of pixel data below.
    bytes[16] = 24;
    // The length is given because the data starts with a zero byte; built from the bare literal,
    // the string would be empty. TGA stores blue, green, red, so the pixels are one red and one
    // green.
    bytes += std::string("\x00\x00\xff\x00\xff\x00", 6);
    return bytes;
}

// One script function and its expected outcome. The body may use the parameter a and must return a
// string on each path, even where it is expected to stop with an error.
struct AssetCase {
    const char* name;
    const char* body;    // of "string F(Asset a)"
    const char* result;  // when raised is empty
    const char* raised;  // the text the script stopped with; empty: none
};

// Joins a temporary installation with the script harness. A test loads a Runner through LoadRunner
// or RunCases and reaches assets through AssetOf; the objects live in the harness's context, which
// TearDown ends before the installation goes.
class AssetScript : public ScriptClassesFixture<ClientInstallTest> {
protected:
    void SetUp() override {
        SetMainThread();
        ClientInstallTest::SetUp();
        // A fatal failure in the base's SetUp only returns from that function, so it has to be
        // checked here before anything is installed.
        if (HasFatalFailure()) return;
        SetPlainSpecConstructor(&ConstructKorvexBaseSpec);
        // Applies to each context the harness makes, including the one made after a test calls
        // EndContext.
        harness_.SetContextMaker([] { return new KorvexScriptContext; });
        // The tests lean on these details: loco is both the parent and a table entry, the Tender
        // entry names no version while version 2 is installed, and the build is 2.9.
        Install("main",
                "kuid <kuid:5:50>\nusername \"Main\"\nkind \"scenery\"\ndescription \"The main asset\"\n"
                "info-url \"http://example.org/main\"\nkorvex-build 2.9\ncategory-region \"GB\"\n"
                "category-era \"1950s\"\nparent <kuid:5:51>\n"
                "kuid-table\n{\n  loco <kuid:5:51>\n  Tender <kuid:5:52>\n}\n"
                "string-table\n{\n  greeting \"Hello $0\"\n}\n",
                {{"pic.tga", TinyTga()}, {"sub/pic.tga", TinyTga()}});
        // Has no parent of its own, which ends the parent chain that starts at main.
        Install("loco", "kuid <kuid:5:51>\nusername \"Loco\"\nkind \"scenery\"\nkorvex-build 3.3\n");
        // Has no build number, for the case that asks such an asset about a version.
        Install("tender", "kuid <kuid2:5:52:2>\nusername \"Tender\"\nkind \"scenery\"\n");
        // Has no kuid-table, for the error text with an empty list of names.
        Install("plain", "kuid <kuid:5:53>\nusername \"Plain\"\nkind \"scenery\"\n");
        // A picture beside the assets' folders, for names that try to leave.
        tree.WriteFile("UserData/local/x.tga", TinyTga());
    }

    void TearDown() override {
        // Asset objects hold specs of the client's cache: they go first.
        harness_.EndContext();
        // Undoes the hook set in SetUp, so that it does not stay set for tests of other fixtures
        // in the same process.
        SetPlainSpecConstructor(nullptr);
        ClientInstallTest::TearDown();
    }

    // Writes a source folder and installs it as an asset, failing the test if no KUID comes back.
    // The ASSERT leaves only this helper; the caller goes on unless it checks HasFatalFailure.
    void Install(const std::string& name, const std::string& config,
                 const std::vector<std::pair<std::string, std::string>>& files = {}) {
        const std::string folder = tree.Root() + "/sources/" + name;
        WriteAssetFolder(folder, config, files);
        ASSERT_NE(InstallFromFolder(Ryn::String(folder), nullptr, 0, nullptr, nullptr), NullKUID) << name;
    }

    // Tests compare differences of this count, since installing and loading may already have made
    // requests.
    static uint32_t Resolves() { return QelClient::CountRequests(int32_t(QelRequest::ResolveKUIDLocal)); }

    // The Asset object of the KUID in the harness's context, its caller's
    // count given back: the object keeps its own until the context ends.
    GSOAsset* AssetOf(const KUID& kuid) {
        GSOAsset* asset = GSOAsset::GetOrCreate(harness_.Context(), kuid);
        // No object comes back for an unknown or null KUID, so there may be nothing to release.
        if (asset) GSRuntime::Release(asset->GetScriptReference());
        return asset;
    }

    // Loads the class libraries, registers the natives and builds the Runner. The order matters:
    // registration looks for the classes the libraries define, and the Runner's functions take an
    // Asset. An empty list gives a Runner without functions, enough for tests that work from C++.
    void LoadRunner(const std::vector<AssetCase>& cases) {
        std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
        for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
        ASSERT_TRUE(harness_.Load(libraries)) << harness_.error;
        // The last log line tells why registration failed; back() must not be called on an empty
        // log.
        ASSERT_TRUE(registration_.Register()) << (harness_.log.empty() ? "" : harness_.log.back());
        std::string runner = "include \"gs.gs\"\ninclude \"asset.gs\"\nclass Runner\n{\n";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // The index becomes the function's name: the first case is F0, the second F1. RunCases
            // builds the same names when it calls them.
            runner += "  public string F" + std::to_string(i) + "(Asset a) {\n" + cases[i].body + "\n  }\n";
        }
        runner += "};\n";
        ASSERT_TRUE(harness_.Load({{"runner.gs", runner}})) << harness_.error;
        runner_ = harness_.Make("Runner");
        ASSERT_NE(runner_, nullptr) << harness_.error;
    }

    // Runs each case on the asset's object (null for the null KUID).
    void RunCases(const KUID& kuid, const std::vector<AssetCase>& cases) {
        LoadRunner(cases);
        // The ASSERTs in LoadRunner return only from LoadRunner; without this check the cases
        // would run on a null Runner.
        if (HasFatalFailure()) return;
        GSOAsset* asset = AssetOf(kuid);
        // Only the null KUID may come without an object; otherwise a failed lookup would pass null
        // to each script.
        ASSERT_TRUE(asset != nullptr || kuid == NullKUID);
        // Borrowed, not counted: the object's own count keeps it valid until the context ends,
        // which is after the last case.
        const GSRuntime::GSReference reference = asset ? asset->GetScriptReference() : nullptr;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const AssetCase& c = cases[i];
            SCOPED_TRACE(c.name);
            // The outcome is judged by the log too, so lines of an earlier case must not remain.
            harness_.log.clear();
            GSRuntime::GSWord result = 0;
            // The full signature is return type, class, function and parameter types, for example
            // $string@Runner::F2(Asset).
            const std::string f = "$string@Runner::F" + std::to_string(i) + "(Asset)";
            const int code = harness_.Run(runner_, f.c_str(), &result, {GSRuntime::GSArgument::Reference(reference)});
            ExpectScriptOutcome(code, result, harness_.log, c.raised, c.result);
        }
    }
};

TEST_F(AssetScript, OneObjectPerAssetAndContext) {
    LoadRunner({});
    GSOAsset* first = AssetOf(kMain);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetAssetKUID(), kMain);
    EXPECT_EQ(AssetOf(kMain), first);
    EXPECT_NE(AssetOf(kLoco), first);

    // Another context has its own; it leaves the list when that context ends.
    GSOAsset* other = nullptr;
    {
        KorvexScriptContext context;
        other = GSOAsset::GetOrCreate(&context, kMain);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, first);
        EXPECT_EQ(GSOAsset::GetOrCreate(&context, kMain), other);
        // Two releases for the two GetOrCreate calls above, each of which gave its caller a count.
        // The context still holds the object until the block ends.
        GSRuntime::Release(other->GetScriptReference());
        GSRuntime::Release(other->GetScriptReference());
    }
    // The end of the other context must not remove or replace this context's object for the same
    // asset.
    EXPECT_EQ(AssetOf(kMain), first);

    // The harness's context ends and takes its objects: a new one makes anew.
    harness_.EndContext();
    // Not compared with first: that object is gone, and the new one may be given the same address.
    GSOAsset* again = AssetOf(kMain);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(AssetOf(kMain), again);
}

TEST_F(AssetScript, AnotherVersionIsResolvedOnceAndAnUnknownStaysNull) {
    LoadRunner({});
    // Taken after LoadRunner, so that only the lookups below are counted.
    const uint32_t before = Resolves();
    GSOAsset* tender = AssetOf(kTenderAsked);
    ASSERT_NE(tender, nullptr);
    EXPECT_EQ(tender->GetAssetKUID(), kTender);
    // Version 0 was asked and version 2 found, at the cost of one request.
    EXPECT_EQ(Resolves(), before + 1);
    // The resolved version itself, and the asked one again: the same object,
    // and the database is not asked again.
    EXPECT_EQ(AssetOf(kTender), tender);
    // Both KUIDs, 5:52:0 and 5:52:2, must lead to one object; otherwise scripts comparing assets
    // would see two.
    EXPECT_EQ(AssetOf(kTenderAsked), tender);
    EXPECT_EQ(Resolves(), before + 1);
    // Not even after the object is gone.
    harness_.EndContext();
    GSOAsset* later = AssetOf(kTenderAsked);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->GetAssetKUID(), kTender);
    // A new object was made, yet the count stands still: the cached resolution outlives the
    // context.
    EXPECT_EQ(Resolves(), before + 1);

    const KUID unknown(5, 99, 0);
    EXPECT_EQ(AssetOf(unknown), nullptr);
    // The first miss costs a request. The second is answered from the cache, so a failed lookup is
    // remembered as well.
    EXPECT_EQ(Resolves(), before + 2);
    EXPECT_EQ(AssetOf(unknown), nullptr);
    EXPECT_EQ(Resolves(), before + 2);
    EXPECT_EQ(AssetOf(NullKUID), nullptr);
    // The null KUID is answered without asking the database.
    EXPECT_EQ(Resolves(), before + 2);
}

TEST_F(AssetScript, TheKUIDTableGivesKUIDsAndAssetsOrNamesWhatItHolds) {
    // Both natives raise this text under the name FindKUID. The asked name and the listed ones
    // appear in lower case, though the config writes Tender and one case asks for Coal, and a
    // space follows each listed name.
    const char* missing = "Asset.FindKUID> unable to find 'coal' in kuid-table\nAvailable kuids are: \"loco\" \"tender\" ";
    // The entry for tender holds 5:52 without a version, yet the asset found reports version 2.
    // Comparing two FindAsset results checks that the same object is shared, not merely an equal
    // one.
    RunCases(kMain, {
        {"a KUID", "return a.LookupKUIDTable(\"LOCO\").GetHTMLString();", "<kuid:5:51>", ""},
        {"the asset of the entry, shared",
         "Asset l = a.FindAsset(\"loco\"); if (l != a.FindAsset(\"Loco\")) return \"two\"; "
         "return l.GetKUID().GetHTMLString();",
         "<kuid:5:51>", ""},
        {"an entry resolved to the installed version", "return a.FindAsset(\"tender\").GetKUID().GetHTMLString();",
         "<kuid2:5:52:2>", ""},
        {"FindAsset: a missing name", "a.FindAsset(\"coal\"); return \"\";", "", missing},
        {"LookupKUIDTable: the same text", "a.LookupKUIDTable(\"Coal\"); return \"\";", "", missing},
        {"an empty name", "a.FindAsset(\"\"); return \"\";", "", "empty string at parameter 1"},
    });
}

TEST_F(AssetScript, AnAssetWithoutATableNamesNone) {
    // With no names to list, the text ends right after the colon and its space.
    RunCases(kPlain, {
        {"no table", "a.FindAsset(\"coal\"); return \"\";", "",
         "Asset.FindKUID> unable to find 'coal' in kuid-table\nAvailable kuids are: "},
    });
}

TEST_F(AssetScript, TheDatabaseAnswersAboutTheAsset) {
    // For the extreme versions, big becomes 1000000 to the fifth power, 1e30, far beyond an
    // integer's range; its cube, 1e90, is beyond a 32-bit float as well. Both must count as newer
    // than build 2.9, and -big as older. The parent case needs loco to have no parent.
    RunCases(kMain, {
        {"texts",
         "return a.GetLocalisedName() + \"|\" + a.GetLocalisedDescription() + \"|\" + a.GetInfoURL() + \"|\" + "
         "a.GetCategoryRegion() + \"|\" + a.GetCategoryEra();",
         "Main|The main asset|http://example.org/main|GB|1950s", ""},
        {"KUID", "return a.GetKUID().GetHTMLString();", "<kuid:5:50>", ""},
        {"parent, shared with the table's asset",
         "if (a.GetParent() != a.FindAsset(\"loco\")) return \"other\"; return a.GetParent().GetLocalisedName();",
         "Loco", ""},
        {"no parent", "if (a.GetParent().GetParent() == null) return \"null\"; return \"parent\";", "null", ""},
        {"string table over the asset's own strings",
         "StringTable t = a.GetStringTable(); t.SetParam(0, \"you\"); return t.GetString(\"Greeting\");",
         "Hello you", ""},
        {"installed as it came", "return \"\" + a.IsLocallyModified();", "false", ""},
        {"dependencies, locked",
         "KUIDList l = a.GetDependencyList(); return l.IsLocked() + \",\" + l.HasKUID(a.LookupKUIDTable(\"loco\"));",
         "true,true", ""},
        {"build 2.9 supports 2.9, not 3.0",
         "return a.SupportsKorvexBuildVersion(2.9) + \",\" + a.SupportsKorvexBuildVersion(3.0) + \",\" + "
         "a.SupportsKorvexBuildVersion(1.0);",
         "true,false,true", ""},
        {"extreme versions",
         "float big = 1000000.0; big = big * big * big * big * big; "
         "return a.SupportsKorvexBuildVersion(big) + \",\" + a.SupportsKorvexBuildVersion(-big) + \",\" + "
         "a.SupportsKorvexBuildVersion(big * big * big);",
         "false,true,false", ""},
        {"without a build number", "return \"\" + a.FindAsset(\"tender\").SupportsKorvexBuildVersion(2.9);",
         "false", ""},
    });
}

TEST_F(AssetScript, TheConfigurationIsALockedSoup) {
    // The last case reads the tag through a fresh GetConfigSoup call, to show that the refused
    // write changed nothing.
    RunCases(kMain, {
        {"read", "Soup s = a.GetConfigSoup(); return s.IsLocked() + \",\" + s.GetNamedTag(\"username\");",
         "true,Main", ""},
        {"refused", "a.GetConfigSoup().SetNamedTag(\"username\", \"x\"); return \"\";", "",
         "Soup.SetNamedTag> parent soup is locked"},
        {"unchanged", "return a.GetConfigSoup().GetNamedTag(\"username\");", "Main", ""},
    });
}

TEST_F(AssetScript, SetIsFavoriteIsReadBackFromTheDatabase) {
    // The order matters: the cases share one asset, so the first must run before the flag is set,
    // and the last needs it set to prove that clearing works.
    RunCases(kMain, {
        {"not yet", "return \"\" + a.GetIsFavorite();", "false", ""},
        {"set", "a.SetIsFavorite(true); return \"\" + a.GetIsFavorite();", "true", ""},
        {"cleared", "a.SetIsFavorite(false); return \"\" + a.GetIsFavorite();", "false", ""},
    });
}

TEST_F(AssetScript, LoadImageReadsOnlyInsideTheAssetsFolder) {
    // The refused names point at pictures that exist where they can: x.tga lies beside the asset
    // folders and sub/../pic.tga leads back to a real file, so null comes from the form of the
    // name and not from a missing file. Four backslashes here are two in the script's source and
    // one in the name. An empty name raises an error, while a refused or missing one gives null.
    RunCases(kMain, {
        {"a file of the folder", "if (a.LoadImage(\"pic.tga\") == null) return \"null\"; return \"image\";", "image",
         ""},
        {"names are lower-cased", "if (a.LoadImage(\"PIC.TGA\") == null) return \"null\"; return \"image\";",
         "image", ""},
        {"a sub-folder", "if (a.LoadImage(\"sub/pic.tga\") == null) return \"null\"; return \"image\";", "image",
         ""},
        {"backslash separates", "if (a.LoadImage(\"sub\\\\pic.tga\") == null) return \"null\"; return \"image\";",
         "image", ""},
        {"up and out", "if (a.LoadImage(\"../x.tga\") == null) return \"null\"; return \"image\";", "null", ""},
        {"up and back in", "if (a.LoadImage(\"sub/../pic.tga\") == null) return \"null\"; return \"image\";",
         "null", ""},
        {"up through a backslash", "if (a.LoadImage(\"..\\\\x.tga\") == null) return \"null\"; return \"image\";",
         "null", ""},
        {"absolute", "if (a.LoadImage(\"/pic.tga\") == null) return \"null\"; return \"image\";", "null", ""},
        {"absolute with a backslash", "if (a.LoadImage(\"\\\\pic.tga\") == null) return \"null\"; return \"image\";",
         "null", ""},
        {"a drive", "if (a.LoadImage(\"c:\\\\pic.tga\") == null) return \"null\"; return \"image\";", "null", ""},
        {"missing", "if (a.LoadImage(\"none.tga\") == null) return \"null\"; return \"image\";", "null", ""},
        {"empty", "a.LoadImage(\"\"); return \"\";", "", "empty string at parameter 1"},
    });
}

}  // namespace
