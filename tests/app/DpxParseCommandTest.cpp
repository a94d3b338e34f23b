// dpxparse end to end: the real korvexutil against the real qeldaemon in a
// temporary installation. A package's assets are installed, committed and
// reported, each written beside the package as a package and a picture of
// its own; a failed install reverts what the run installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/CommandSupport.h"
#include "assetdb/ContentPackage.h"
#include "support/CommandRuns.h"
#include "support/DepotPackages.h"
#include "support/InstallTree.h"

namespace {

namespace fs = std::filesystem;

// The summary as one line of the printout, without its line end.
std::string SummaryLine(int errors) {
    std::string line = Summary(errors);
    line.pop_back();
    return line;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void AddRaw(SoupPtr& soup, const char* name, const std::string& bytes) {
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    root->AddTag(name, root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data())));
}

SoupPtr ListOf(std::initializer_list<KUID> kuids) {
    KUIDList list;
    for (const KUID& kuid : kuids) list.PushBack(kuid);
    return MakeKUIDListSoup(list);
}

// An asset entry with plain (uncompressed) files and its checksum set.
SoupPtr Entry(const KUID& kuid, const char* name, const std::vector<std::pair<const char*, std::string>>& files) {
    SoupPtr entry;
    entry.EnsureSoup();
    entry.SetNamedTag("kuid", kuid);
    entry.SetNamedTag("kind", "scenery");
    entry.SetNamedTag("username", name);
    SoupPtr folder;
    folder.EnsureSoup();
    for (const auto& [file, content] : files) AddRaw(folder, file, content);
    entry.SetNamedSoup("files", folder);
    return entry;
}

void Seal(SoupPtr& entry) { ContentPackage::UpdateChecksum(entry); }

const KUID kShed(5, 10, 1);  // "kuid2 5 10 1"
const KUID kHut(5, 12, 0);   // "kuid 5 12"

class DpxParse : public CommandTreeTest {
protected:
    // <kuid2:5:10:1> "Shed", with every field the report shows; a package
    // picture, but none of its own.
    SoupPtr ShedEntry(const char* name = "Shed") {
        SoupPtr entry = Entry(kShed, name, {{"shed.pm", "shed mesh"}});
        entry.SetNamedTag("description", "Wooden\r\nshed \\ small");
        entry.SetNamedTag("korvex-build", 3.7f);
        entry.SetNamedTag("category-region", "DE");
        entry.SetNamedTag("category-era", "1950s");
        entry.SetNamedTag("category-class", "A\r\nB");
        entry.SetNamedTag("alias", KUID(5, 3, 0));
        SoupPtr needs = ListOf({KUID(5, 11, 0)});
        entry.SetNamedSoup("kuid-table", needs);
        SoupPtr replaces = ListOf({KUID(5, 9, 0)});
        entry.SetNamedSoup("obsolete-table", replaces);
        Seal(entry);
        return entry;
    }

    // <kuid:5:12> "Hut" with a picture of its own.
    SoupPtr HutEntry() {
        SoupPtr entry = Entry(kHut, "Hut", {{"hut.pm", "hut mesh"}, {"thumbnail.jpg", "hut picture"}});
        Seal(entry);
        return entry;
    }

    void Save(ContentPackage& package, const std::string& relative) {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        ASSERT_EQ(std::string(package.SaveToFile(Path(relative).c_str()).View()), "");
    }

    void WriteEntries(const std::string& relative, std::vector<SoupPtr> entries, const std::string& thumbnail = "") {
        SoupPtr soup;
        soup.EnsureSoup();
        ContentPackage package(soup);
        for (SoupPtr& entry : entries) ASSERT_EQ(std::string(package.AddContent(entry).View()), "");
        if (!thumbnail.empty()) AddRaw(package, "thumbnail", thumbnail);
        Save(package, relative);
    }

    void ExpectLines(const std::vector<std::string>& args, int status, const std::vector<std::string>& lines,
                     const std::string& folder = "") {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const RunResult r = tree.Run(args, folder);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_EQ(Lines(r.out), lines) << r.out;
    }

    bool Exists(const std::string& relative) const { return fs::exists(Path(relative)); }
};

// Each asset is validated after its commit. The Shed declares build 3.7,
// newer than this checker knows: one error. An asset without a build counts
// as 1.3 and is upgraded before the check; a bare scenery passes.
std::string NewerBuild(const std::string& kuid) { return "- " + kuid + " : This asset needs a newer build"; }

// The notes on the Shed entry after its status line and validation.
std::vector<std::string> ShedNotes(const std::string& name) {
    const std::string at = "; <kuid2:5:10:1> : ";
    return {at + "Name: " + name,
            at + "Description: Wooden\\nshed \\\\ small",
            at + "Korvex-build: 3.7",
            at + "Dependencies: <kuid:5:3>, <kuid:5:11>",
            at + "Obsoletes: <kuid:5:9>",
            at + "kind: scenery",
            at + "alias-kuid: <kuid:5:3>",
            at + "category-region: DE",
            at + "category-era: 1950s",
            at + "category-class: A\\nB"};
}

// The notes on an asset that carries no more than a scenery's name.
std::vector<std::string> BareNotes(const std::string& kuidTag, const std::string& name) {
    const std::string at = "; " + kuidTag + " : ";
    return {at + "Name: " + name,     at + "Description: ",      at + "Korvex-build: 1.3",
            at + "Dependencies: ",    at + "Obsoletes: ",        at + "kind: scenery",
            at + "alias-kuid: <NULL>", at + "category-region: ", at + "category-era: ",
            at + "category-class: "};
}

template <typename T>
void Append(std::vector<T>& to, const std::vector<T>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

// Each asset is installed, committed and reported under its KUID, and
// written beside the package (the path is the user's, its case kept): its
// package, and its own picture or else the package's.
TEST_F(DpxParse, InstallsReportsAndWritesEachAssetBesideThePackage) {
    WriteEntries("In/Pkg.CDP", {ShedEntry(), HutEntry()}, "package picture");
    std::vector<std::string> expected = {
        "+ <kuid2:5:10:1> : eIadLMf : SY;SCEN : Shed",
        "+ <kuid:5:12> : eIadLmf : SY;SCEN : Hut",
        "+ <kuid2:5:10:1> : Installed <kuid2:5:10:1>",
        "+ <kuid:5:12> : Installed <kuid:5:12>",
        "; <kuid2:5:10:1> : Committed",
        "; <kuid:5:12> : Committed",
        NewerBuild("<kuid2:5:10:1>"),
    };
    Append(expected, ShedNotes("Shed"));
    Append(expected, BareNotes("<kuid:5:12>", "Hut"));
    expected.push_back(SummaryLine(1));
    fs::create_directories(Path("work"));
    ExpectLines({"dpxparse", "../In/Pkg.CDP"}, 0, expected, Path("work"));

    EXPECT_EQ(ReadAll(Path("UserData/local/kuid2_5_10_1/shed.pm")), "shed mesh");
    EXPECT_EQ(ReadAll(Path("In/kuid2 5 10 1.jpg")), "package picture");
    EXPECT_EQ(ReadAll(Path("In/kuid 5 12.jpg")), "hut picture");

    // Each asset's package holds it alone, with the checksum of its files.
    for (const char* name : {"In/kuid2 5 10 1.cdp", "In/kuid 5 12.cdp"}) {
        SCOPED_TRACE(name);
        ContentPackage package;
        ASSERT_EQ(std::string(package.LoadFromFile(Path(name).c_str()).View()), "");
        ASSERT_EQ(package.CountAssets(), 1);
        EXPECT_FALSE(package.HasNamedTag("compression"));
        const SoupPtr entry = package.GetAsset(0);
        EXPECT_FALSE(entry.GetNamedTag("dsid").IsEmpty());
        EXPECT_STREQ(entry.GetNamedTag("dsid").c_str(), ContentPackage::ComputeChecksum(entry).ToText().c_str());
    }
    ContentPackage shed;
    ASSERT_EQ(std::string(shed.LoadFromFile(Path("In/kuid2 5 10 1.cdp").c_str()).View()), "");
    EXPECT_EQ(ContentPackage::GetEntryKUID(shed.GetAsset(0)), kShed);
    EXPECT_TRUE(shed.GetAsset(0).GetNamedSoup("files").HasNamedTag("shed.pm"));
}

// What dpxparse writes beside the package replaces a link at the name and
// never writes through it: the link's target keeps its bytes. The Shed's
// picture comes from the package, the Hut's from its own files.
TEST_F(DpxParse, ALinkBesideThePackageIsReplacedNotWrittenThrough) {
    WriteEntries("In/Pkg.cdp", {ShedEntry(), HutEntry()}, "package picture");
    tree.WriteFile("elsewhere/keep.bin", "keep");
    const std::vector<std::string> names = {"In/kuid2 5 10 1.jpg", "In/kuid2 5 10 1.cdp", "In/kuid 5 12.jpg"};
    for (const std::string& name : names) fs::create_symlink(Path("elsewhere/keep.bin"), Path(name));

    const RunResult r = tree.Run({"dpxparse", "In/Pkg.cdp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadAll(Path("elsewhere/keep.bin")), "keep");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::is_symlink(Path(name)));
        EXPECT_TRUE(fs::is_regular_file(Path(name)));
    }
    EXPECT_EQ(ReadAll(Path("In/kuid2 5 10 1.jpg")), "package picture");
    EXPECT_EQ(ReadAll(Path("In/kuid 5 12.jpg")), "hut picture");
    ContentPackage shed;
    EXPECT_EQ(std::string(shed.LoadFromFile(Path("In/kuid2 5 10 1.cdp").c_str()).View()), "");
    // Nothing but the written files is left beside them.
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(Path("In"))) listed.push_back(entry.path().filename());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Pkg.cdp", "kuid 5 12.cdp", "kuid 5 12.jpg", "kuid2 5 10 1.cdp",
                                                "kuid2 5 10 1.jpg"}));
}

// Two entries of one asset: both are installed, the later one last, and
// the asset is committed and reported once.
TEST_F(DpxParse, AnAssetTwiceInThePackageIsReportedOnce) {
    SoupPtr soup;
    soup.EnsureSoup();
    ContentPackage package(soup);
    SoupPtr first = ShedEntry();
    ASSERT_EQ(std::string(package.AddContent(first).View()), "");
    // The package code refuses a second entry of an asset: set it in by hand.
    SoupPtr assets = package.GetNamedSoup("assets");
    SoupPtr later = ShedEntry("Shed, later");
    assets.SetNamedSoup("later", later);
    SoupPtr contents = package.GetNamedSoup("contents-table");
    contents.SetNamedTag("1", kShed);
    Save(package, "pkg.cdp");

    std::vector<std::string> expected = {
        "+ <kuid2:5:10:1> : eIadLMf : SY;SCEN : Shed, later",
        "+ <kuid2:5:10:1> : Installed <kuid2:5:10:1>",
        "+ <kuid2:5:10:1> : Installed <kuid2:5:10:1>",
        "; <kuid2:5:10:1> : Committed",
        NewerBuild("<kuid2:5:10:1>"),
    };
    Append(expected, ShedNotes("Shed, later"));
    expected.push_back(SummaryLine(1));
    ExpectLines({"dpxparse", "pkg.cdp"}, 0, expected);
    EXPECT_FALSE(Exists("UserData/editing/kuid2_5_10_1"));
}

// An asset open for editing before the run is refused and keeps its edits;
// what the run did install is reverted, and nothing is reported.
TEST_F(DpxParse, AnAssetOpenForEditingKeepsItsEditsAndTheRunIsUndone) {
    tree.WriteFile("fx/shed/config.txt", "kuid <kuid2:5:10:1>\nkind \"scenery\"\nusername \"Mine\"\n");
    ExpectLines({"installfrompath", "fx"}, 0, {"; <kuid2:5:10:1> : Installed", SummaryLine(0)});
    ExpectLines({"edit", "<kuid2:5:10:1>"}, 0, {"+ <kuid2:5:10:1> : kuid2_5_10_1/", SummaryLine(0)});
    tree.WriteFile("UserData/editing/kuid2_5_10_1/mine.txt", "my edits");

    WriteEntries("pkg.cdp", {HutEntry(), ShedEntry()});
    ExpectLines({"dpxparse", "pkg.cdp"}, 255,
                {"+ <kuid:5:12> : Installed <kuid:5:12>",
                 "- <kuid2:5:10:1> : <kuid2:5:10:1> is open for editing: commit or revert it before installing over it",
                 "- <NULL> : Aborted processing", SummaryLine(2)});

    EXPECT_EQ(ReadAll(Path("UserData/editing/kuid2_5_10_1/mine.txt")), "my edits");
    ExpectLines({"status", "<kuid2:5:10:1>"}, 0, {"+ <kuid2:5:10:1> : EIadlmf : SY;SCEN : Mine", SummaryLine(0)});
    ExpectLines({"status", "<kuid:5:12>"}, 255, {"- <kuid:5:12> : Unknown AssetID.", SummaryLine(1)});
    EXPECT_FALSE(Exists("UserData/editing/kuid_5_12"));
    EXPECT_FALSE(Exists("kuid 5 12.cdp"));
    EXPECT_FALSE(Exists("kuid2 5 10 1.cdp"));
}

TEST_F(DpxParse, MissingAndUnreadablePackages) {
    tree.WriteFile("text.cdp", "not a package\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"no path", {"dpxparse"}, "- <NULL> : Missing CDP filepath."},
        {"no such file", {"dpxparse", "none.cdp"}, "- <NULL> : Unable to read the content package " + Path("none.cdp")},
        {"not a package", {"dpxparse", "text.cdp"}, "- <NULL> : Unable to read the content package " + Path("text.cdp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectLines(c.args, 255, {c.error, SummaryLine(1)});
    }
}

// The package of one asset is written only when the asset's data came: an
// asset the daemon cannot package is an error, not a file that is no package.
TEST_F(DpxParse, AnAssetThatCannotBePackagedIsAnError) {
    SoupPtr deep = Entry(kHut, "Hut", {});
    SoupPtr files = deep.GetNamedSoup("files");
    SoupPtr folder = files;
    for (int i = 0; i < 33; ++i) {
        SoupPtr inner;
        inner.EnsureSoup();
        folder.SetNamedSoup("d", inner);
        folder = inner;
    }
    AddRaw(folder, "deep.txt", "deep");
    Seal(deep);
    WriteEntries("pkg.cdp", {deep});

    const RunResult r = tree.Run({"dpxparse", "pkg.cdp"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "- <kuid:5:12> : Unable to package the asset: folders nested more than 32 deep"),
              lines.end())
        << r.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "- <kuid:5:12> : Unable to write asset to CDP: Unable to add content as it doesnt not "
                        "contain a valid KUID"),
              lines.end())
        << r.out;
    EXPECT_FALSE(Exists("kuid 5 12.cdp"));
    EXPECT_TRUE(Exists("UserData/local/kuid_5_12/d"));
}

// An asset known to the daemon only from the download service installs
// from a package like any other.
TEST_F(DpxParse, AnAssetAlsoInTheDepotInstalls) {
    WritePackage(Path("depot/shed.cdp"), {{kShed, "Shed", {}}});
    ExpectLines({"status", "<kuid2:5:10:1>"}, 0, {"+ <kuid2:5:10:1> : eiaDlmf :  : ", SummaryLine(0)});

    WritePackage(Path("pkg.cdp"), {{kShed, "Shed", {}}});
    std::vector<std::string> expected = {
        "+ <kuid2:5:10:1> : eIaDLmf : SY;SCEN : Shed",
        "+ <kuid2:5:10:1> : Installed <kuid2:5:10:1>",
        "; <kuid2:5:10:1> : Committed",
    };
    Append(expected, BareNotes("<kuid2:5:10:1>", "Shed"));
    expected.push_back(SummaryLine(0));
    ExpectLines({"dpxparse", "pkg.cdp"}, 0, expected);
    // The passed validation is kept: not faulty ("f").
    ExpectLines({"status", "<kuid2:5:10:1>"}, 0, {"+ <kuid2:5:10:1> : eIaDLmf : SY;SCEN : Shed", SummaryLine(0)});
    EXPECT_TRUE(Exists("kuid2 5 10 1.cdp"));
    EXPECT_FALSE(Exists("kuid2 5 10 1.jpg"));  // no picture anywhere
}

struct EscapeCase {
    const char* text;
    const char* escaped;
};

TEST(EscapeLineBreaks, BreaksBecomeBackslashNAndBackslashesDouble) {
    const EscapeCase cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"A\r\nB", "A\\nB"},
        {"A\n\rB", "A\\nB"},
        {"A\rB", "A\\nB"},
        {"A\nB", "A\\nB"},
        {"A\r\rB", "A\\n\\nB"},
        {"A\n\nB", "A\\n\\nB"},
        {"A\r\n\r\nB", "A\\n\\nB"},
        {"A\r\n\nB", "A\\n\\nB"},
        {"end\r", "end\\n"},
        {"\n", "\\n"},
        {"a\\b", "a\\\\b"},
        {"a\\nb", "a\\\\nb"},
        {"\\\r\n", "\\\\\\n"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EscapeLineBreaks(c.text), c.escaped);
    }
}
