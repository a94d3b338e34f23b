// Content packages: adding entries and the tables they produce, the file-data
// checksum against hand-worked values, loading with validation (one package
// written by hand in hex), the installed configuration, and extracting files
// into a content folder of a temporary installation tree.
#include "assetdb/ContentPackage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "results/ResultsLog.h"
#include "ryn/File.h"
#include "soup/LZSS.h"
#include "support/Bytes.h"
#include "support/InstallTree.h"

// Makes gtest print a KUID in a failed comparison as, for example, (200, 3, 1). It stands outside
// the anonymous namespace because gtest finds it by argument-dependent lookup, in the namespace of
// KUID.
static void PrintTo(const KUID& k, std::ostream* os) {
    *os << "(" << k.userId << ", " << k.contentId << ", " << k.version << ")";
}

namespace {

namespace fs = std::filesystem;
using Ryn::PString;

constexpr KUID kA{100, 1, 0};
constexpr KUID kB{100, 2, 0};
// The one package KUID here with a version other than 0. It is written in the longer form,
// <kuid2:200:3:1>, where kA is written <kuid:100:1>; the expected messages and names rely on that.
constexpr KUID kC{200, 3, 1};
constexpr KUID kD{200, 4, 0};
constexpr KUID kE{300, 5, 0};
// The KUID that CollectAssetReferences must add for a traincar with an engine and no interior of
// its own. It is compared as a whole, so the negative user id and the version count too.
constexpr KUID kDefaultInterior{-10, 172, 127};

// The smallest entry a package accepts: AddContent refuses one without a KUID. Tests add their
// further tags to what this returns.
SoupPtr Entry(const KUID& kuid) {
    SoupPtr entry;
    entry.SetNamedTag(PString("kuid"), kuid);
    return entry;
}

// A new sub-soup of the parent under the name.
SoupPtr Sub(SoupPtr& parent, const char* name) {
    SoupPtr sub;
    // The sub-soup is attached while still empty, and callers fill the returned handle afterwards.
    // This works because the parent and the handle share one soup.
    parent.SetNamedSoup(PString(name), sub);
    return sub;
}

// A raw-data tag, as the daemon's data soups carry file contents.
void AddData(SoupPtr& soup, const char* name, const Bytes& bytes) {
    // A new SoupPtr may have no soup yet, and the tag below is added to its root chunk directly.
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    MPPtr<ACSRawDataCore> core = ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data());
    // AddTag appends without looking for the name, so a second tag of the same name can stand
    // beside the first. The installed-configuration tests use this to build entries with two
    // "files" or two ".cache" tags.
    root->AddTag(PString(name), root->CreateTag(kTagRaw, core));
}

// A KUID list soup from its values, named "0", "1", ...
SoupPtr Table(std::initializer_list<KUID> kuids) {
    SoupPtr table;
    // Ensures that an empty list still gives a soup, a table without tags, and not an unset
    // pointer.
    table.EnsureSoup();
    int n = 0;
    for (const KUID& k : kuids) table.SetNamedTag(PString(std::to_string(n++)), k);
    return table;
}

void SetTable(SoupPtr& entry, const char* name, std::initializer_list<KUID> kuids) {
    SoupPtr table = Table(kuids);
    entry.SetNamedSoup(PString(name), table);
}

// The values of a KUID table in tag order.
std::vector<KUID> Values(const SoupPtr& table) {
    // A tag that holds no KUID comes out as NullKUID and keeps its place, so it shows up in a
    // comparison instead of vanishing from the list.
    std::vector<KUID> out;
    for (int32_t i = 0; i < table.CountTags(); ++i)
        out.push_back(table.GetNamedTagAsKUID(table.GetIndexedTagName(i), NullKUID));
    return out;
}

std::vector<KUID> TableOf(const SoupPtr& soup, const char* name) { return Values(soup.GetNamedSoup(PString(name))); }

std::vector<std::string> Names(const SoupPtr& soup) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < soup.CountTags(); ++i) names.emplace_back(soup.GetIndexedTagName(i).c_str());
    return names;
}

std::vector<KUID> ToVector(KUIDList& list) {
    std::vector<KUID> out;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) out.push_back(*it.Get());
    return out;
}

// Copies the characters, so the result stays valid after a temporary PString, such as a returned
// error text, is gone.
std::string Text(const PString& s) { return std::string(s.View()); }

// ---- Checksum ----

struct ChecksumCase {
    // fill adds the files to a fresh entry; it is a plain function pointer, so the lambdas cannot
    // capture. dsid is the expected text, "size:sum", where the size counts only the bytes that
    // were summed and the sum is printed as a signed number.
    const char* what;
    void (*fill)(SoupPtr& entry);
    const char* dsid;
};

// For each little-endian word, t is the previous s plus the word, and s becomes (t << 1) | (t >>
// 30). With the words 1 and 2: t = 0 + 1 and s = 2, then t = 2 + 2 and s = 8. The sums of the
// files are added up, which with the 8 bytes read gives "8:8".
const ChecksumCase kChecksumCases[] = {
    // First word: t = 1, s = 2; second word: t = 4, s = 8.
    {"two words", [](SoupPtr& e) { SoupPtr f = Sub(e, "files"); AddData(f, "a.txt", Hex("01 00 00 00 02 00 00 00")); },
     "8:8"},
    {"bytes after the last whole word are left out",
     [](SoupPtr& e) { SoupPtr f = Sub(e, "files"); AddData(f, "a.txt", Hex("01 00 00 00 02 00 00 00 FF FF FF")); },
     "8:8"},
    // t = 0xC0000000: (t << 1) | (t >> 30) = 0x80000003; a rotation would give 0x80000001.
    {"the top two bits come back as the low two",
     [](SoupPtr& e) { SoupPtr f = Sub(e, "files"); AddData(f, "a.txt", Hex("00 00 00 C0 00")); }, "4:-2147483645"},
    {"a file summing to 0 counts 1", [](SoupPtr& e) { SoupPtr f = Sub(e, "files"); AddData(f, "a.txt", Hex("00 00 00 00 00")); },
     "4:1"},
    {"only data of 4 bytes or less",
     [](SoupPtr& e) {
         // Data of 4 bytes or less is left out, even the one whole word in a.txt. That is why the
         // other one-word cases carry a fifth byte. The sum of 0 is then raised to 1, unlike in an
         // entry with no file data at all, which stays at "0:0".
         SoupPtr f = Sub(e, "files");
         AddData(f, "a.txt", Hex("01 02 03 04"));
         AddData(f, "b.txt", Hex("05"));
         AddData(f, "c.txt", Bytes{});
     },
     "0:1"},
    // 0xFFFFFFFF + 0xFFFFFFFF + 2 wraps to 0 across the files.
    {"a total that wraps to 0 becomes 1",
     [](SoupPtr& e) {
         // The word is 0x7FFFFFFF: shifted left it gives 0xFFFFFFFE, and its top two bits add 1,
         // so s = 0xFFFFFFFF. The third file gives 2. Three words of 4 bytes make the size 12.
         SoupPtr f = Sub(e, "files");
         AddData(f, "a.txt", Hex("FF FF FF 7F 00"));
         AddData(f, "b.txt", Hex("FF FF FF 7F 00"));
         AddData(f, "c.txt", Hex("01 00 00 00 00"));
     },
     "12:1"},
    {"folders depth first, other tag types nothing",
     [](SoupPtr& e) {
         // The note is long enough to count if it were file data. A size of 12 shows that only the
         // two raw-data tags were read, the one in the inner folder included.
         SoupPtr f = Sub(e, "files");
         f.SetNamedTag(PString("note"), "abcdefgh");
         SoupPtr inner = Sub(f, "inner");
         AddData(inner, "a.txt", Hex("01 00 00 00 02 00 00 00"));
         AddData(f, "b.txt", Hex("03 00 00 00 01"));
     },
     // inner: size 8, s = 8; b: size 4, s = 6.
     "12:14"},
    {"empty files", [](SoupPtr& e) { Sub(e, "files"); }, "0:0"},
    {"no files", [](SoupPtr&) {}, "0:0"},
};

// Takes each case through all three functions: the computed value, the text that UpdateChecksum
// stores under "dsid", and VerifyChecksum, which must accept that stored text.
TEST(ContentPackageChecksum, HandWorkedValues) {
    for (const ChecksumCase& c : kChecksumCases) {
        SoupPtr entry = Entry(kA);
        c.fill(entry);
        EXPECT_EQ(Text(ContentPackage::ComputeChecksum(entry).ToText()), c.dsid) << c.what;
        ContentPackage::UpdateChecksum(entry);
        EXPECT_EQ(Text(entry.GetNamedTag(PString("dsid"))), c.dsid) << c.what;
        EXPECT_TRUE(ContentPackage::VerifyChecksum(entry)) << c.what;
    }
}

TEST(ContentPackageChecksum, VerifyFailsForChangedDataOrAnotherText) {
    SoupPtr entry = Entry(kA);
    SoupPtr files = Sub(entry, "files");
    AddData(files, "a.txt", Hex("01 00 00 00 02 00 00 00"));
    ContentPackage::UpdateChecksum(entry);
    ASSERT_TRUE(ContentPackage::VerifyChecksum(entry));

    // The new file adds one word of 1, so s = 2 and the value moves from "8:8" to "12:10". The
    // stored "dsid" still says "8:8".
    AddData(files, "b.txt", Hex("01 00 00 00 01"));
    EXPECT_FALSE(ContentPackage::VerifyChecksum(entry));

    SoupPtr noDsid = Entry(kA);
    EXPECT_FALSE(ContentPackage::VerifyChecksum(noDsid)) << "0:0 is not the absent text";
    // The entry's own value is "0:0". The leading space must be enough to fail, so the texts are
    // compared as they stand and not as numbers.
    noDsid.SetNamedTag(PString("dsid"), " 0:0");
    EXPECT_FALSE(ContentPackage::VerifyChecksum(noDsid));
}

// ---- Adding entries and the tables ----

TEST(ContentPackageAdd, RefusesEntriesWithoutKUIDOrAlreadyPresent) {
    // AddContent reports failure by its text: empty means added. A refused entry must leave the
    // number of assets as it was.
    ContentPackage package;
    SoupPtr noKUID;
    noKUID.SetNamedTag(PString("username"), "x");
    EXPECT_EQ(Text(package.AddContent(noKUID)), "Unable to add content as it doesnt not contain a valid KUID");
    EXPECT_EQ(package.CountAssets(), 0);

    SoupPtr entry = Entry(kC);
    EXPECT_TRUE(package.AddContent(entry).IsEmpty());
    // A separate soup with the same KUID, so the refusal depends on the KUID and not on being
    // handed the same object twice.
    SoupPtr again = Entry(kC);
    EXPECT_EQ(Text(package.AddContent(again)),
              "Unable to add content as an item with KUID <kuid2:200:3:1> is already present");
    EXPECT_EQ(package.CountAssets(), 1);
    EXPECT_EQ(package.FindAsset(kC), 0);
    // FindAsset gives the index of the asset, or -1 for a KUID that the package does not hold.
    EXPECT_EQ(package.FindAsset(kD), -1);
}

// The tag is set after the entry was added and still appears in the package. A caller that goes on
// changing an added entry therefore changes the package's content too.
TEST(ContentPackageAdd, EntryIsSharedNotCopied) {
    ContentPackage package;
    SoupPtr entry = Entry(kA);
    ASSERT_TRUE(package.AddContent(entry).IsEmpty());
    entry.SetNamedTag(PString("username"), "later");
    EXPECT_EQ(Text(package.GetAsset(0).GetNamedTag(PString("username"))), "later");
    EXPECT_EQ(Names(package.GetNamedSoup(PString("assets"))), std::vector<std::string>{"<kuid:100:1>"});
}

TEST(ContentPackageTables, TwoAssetsWhereOneRefersToTheOther) {
    ContentPackage package;
    SoupPtr a = Entry(kA);
    a.SetNamedTag(PString("kind"), "scenery");
    a.SetNamedTag(PString("mesh-asset"), kB);  // the other package member
    // A reference may also be a text in strict KUID form. This one equals kC, which the second
    // asset names by a real KUID tag, so the table must recognise both as the same.
    a.SetNamedTag(PString("texture-asset"), "<kuid2:200:3:1>");
    SoupPtr b = Entry(kB);
    b.SetNamedTag(PString("bogey"), kD);
    b.SetNamedTag(PString("also"), kC);  // referred to by both, listed once
    ASSERT_TRUE(package.AddContent(a).IsEmpty());
    ASSERT_TRUE(package.AddContent(b).IsEmpty());

    EXPECT_EQ(Names(package), (std::vector<std::string>{"compression", "assets", "contents-table", "kuid-table",
                                                        "obsolete-table", "kind", "package-version"}));
    EXPECT_EQ(TableOf(package, "contents-table"), (std::vector<KUID>{kA, kB}));
    // kuid-table holds what the assets refer to less what the package contains. While only the
    // first asset is in, kB is still an outside reference; once the second is added it must be
    // gone.
    EXPECT_EQ(TableOf(package, "kuid-table"), (std::vector<KUID>{kC, kD}));
    EXPECT_TRUE(TableOf(package, "obsolete-table").empty());
    EXPECT_EQ(Text(package.GetNamedTag(PString("kind"))), "archive");
    EXPECT_EQ(package.GetNamedTagAsInt(PString("package-version"), 0), 1);
    EXPECT_EQ(package.GetNamedTagType(PString("kind")), kTagText);
}

// A removed KUID's place is taken by the last one, so the table does not keep the order in which
// it was gathered. The expected lists are compared in order and pin this down.
TEST(ContentPackageTables, ObsoleteTableDropsTheAssetItselfByFillingFromTheEnd) {
    ContentPackage package;
    SoupPtr entry = Entry(kA);
    SetTable(entry, "obsolete-table", {kB, kA, kC, kD});
    entry.SetNamedTag(PString("obsoletes-kuid"), kE);
    ASSERT_TRUE(package.AddContent(entry).IsEmpty());
    // Gathered B A C D E; A's place takes the last entry, E.
    EXPECT_EQ(TableOf(package, "obsolete-table"), (std::vector<KUID>{kB, kE, kC, kD}));
    // The obsolete table is no reference; "obsoletes-kuid" is a KUID tag like any other.
    EXPECT_EQ(TableOf(package, "kuid-table"), std::vector<KUID>{kE});

    // This entry changes both tables: its KUID is no longer obsolete or an outside reference, and
    // the KUID it names is a new outside reference.
    SoupPtr second = Entry(kE);
    second.SetNamedTag(PString("obsoletes-kuid"), kB);  // already gathered: not again
    ASSERT_TRUE(package.AddContent(second).IsEmpty());
    // B E C D; E's own entry removes E, whose place takes D.
    EXPECT_EQ(TableOf(package, "obsolete-table"), (std::vector<KUID>{kB, kD, kC}));
    // E is in the package now; B is the second entry's "obsoletes-kuid".
    EXPECT_EQ(TableOf(package, "kuid-table"), std::vector<KUID>{kB});
}

// The list keeps what it already holds and gains only what is new: kB from a direct tag, then kE
// from a text two soups deep. kC is there already, kD is dropped because the entry obsoletes it,
// and the description is no reference.
TEST(ContentPackageReferences, CollectsWhatTheAssetNeedsLessItselfAndWhatItObsoletes) {
    SoupPtr entry = Entry(kA);
    entry.SetNamedTag(PString("alias"), kB);
    entry.SetNamedTag(PString("description"), "see kuid 1 2");  // not a strict KUID text
    SetTable(entry, "kuid-table", {kC});
    SetTable(entry, "obsolete-table", {kD});
    entry.SetNamedTag(PString("enginespec"), kD);  // obsolete, so not needed
    SoupPtr nested = Sub(entry, "mesh-table");
    SoupPtr part = Sub(nested, "default");
    part.SetNamedTag(PString("texture"), "<kuid:300:5>");

    // The caller passes a list that may already be filled, as when the references of several
    // assets are gathered into one.
    KUIDList list;
    list.PushBack(kC);  // already there: not appended again
    CollectAssetReferences(kA, entry, list);
    EXPECT_EQ(ToVector(list), (std::vector<KUID>{kC, kB, kE}));
}

// Three conditions must hold together: the kind is traincar in either case, engine is not 0, and
// there is no interior tag. Each of the other rows breaks exactly one of them.
TEST(ContentPackageReferences, TraincarEngineWithoutInteriorNeedsTheDefaultOne) {
    struct Case {
        const char* kind;
        int engine;
        bool interior;
        bool needsDefault;
    } cases[] = {
        {"TrainCar", 1, false, true},
        {"traincar", 0, false, false},
        {"traincar", 1, true, false},
        {"engine", 1, false, false},
    };
    for (const Case& c : cases) {
        SoupPtr entry = Entry(kA);
        entry.SetNamedTag(PString("kind"), c.kind);
        entry.SetNamedTag(PString("engine"), int32_t(c.engine));
        if (c.interior) entry.SetNamedTag(PString("interior"), kB);
        KUIDList list;
        CollectAssetReferences(kA, entry, list);
        // Find gives an end iterator for a KUID that is not in the list, so the negation reads as
        // "the default interior was added".
        EXPECT_EQ(!list.Find(kDefaultInterior).IsEnd(), c.needsDefault) << c.kind << " " << c.engine;
    }
}

// ---- Saving and loading ----

class ContentPackageFiles : public ::testing::Test {
protected:
    // One installation tree serves the whole suite. InitInstallPaths sets the paths that
    // GetUserDataFolder and the extraction then use without being passed a tree, so it has to run
    // before the first test.
    static void SetUpTestSuite() {
        tree_ = new InstallTree;
        ASSERT_TRUE(InitInstallPaths(tree_->Root()));
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    // The tree is shared, so local and scratch are emptied before each test. Otherwise a file left
    // by an earlier test could satisfy or spoil a later check.
    void SetUp() override {
        local_ = fs::path(GetUserDataFolder()) / "local";
        fs::remove_all(local_);
        fs::create_directories(local_);
        scratch_ = fs::path(tree_->Root()) / "scratch";
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    std::string Scratch(const std::string& name) const { return (scratch_ / name).string(); }

    static void WriteBytes(const std::string& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A file that cannot be opened gives nullopt and an empty file gives empty Bytes. The
    // extraction tests depend on the difference, since a failed extraction can leave an empty file
    // behind.
    static std::optional<Bytes> ReadBytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every file below local, relative to it.
    std::set<std::string> LocalFiles() const {
        // Lists regular files only. An empty folder does not appear, so tests that care about
        // folders ask fs::exists as well.
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(local_))
            if (e.is_regular_file()) files.insert(fs::relative(e.path(), local_).string());
        return files;
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. It is static
    // because gtest makes a new fixture object for each test.
    static InstallTree* tree_;
    fs::path local_, scratch_;
};

InstallTree* ContentPackageFiles::tree_ = nullptr;

// Header "ACS$", version 1, 0, body length 0x83; then assets {<kuid:1:2> {kuid
// <kuid:1:2>}}, contents-table {0 <kuid:1:2>}, kind "Archive", package-version 1.
const char* const kHandWrittenPackage =
    "41 43 53 24 01 00 00 00 00 00 00 00 83 00 00 00"
    "2D 00 00 00 07 61 73 73 65 74 73 00 00"
    "  20 00 00 00 0B 3C 6B 75 69 64 3A 31 3A 32 3E 00 00"
    "    0F 00 00 00 05 6B 75 69 64 00 0D 01 00 00 00 02 00 00 00"
    "21 00 00 00 0F 63 6F 6E 74 65 6E 74 73 2D 74 61 62 6C 65 00 00"
    "  0C 00 00 00 02 30 00 0D 01 00 00 00 02 00 00 00"
    "0F 00 00 00 05 6B 69 6E 64 00 03 41 72 63 68 69 76 65 00"
    "16 00 00 00 10 70 61 63 6B 61 67 65 2D 76 65 72 73 69 6F 6E 00 01 01 00 00 00";

TEST_F(ContentPackageFiles, LoadsAHandWrittenPackage) {
    const std::string path = Scratch("hand.cdp");
    // The package is not made by the code under test, so an error made alike in saving and loading
    // would still show. Its lengths add up by hand: each tag's length leaves out its own 4 bytes,
    // so the four top-level tags take 49 + 37 + 19 + 26 = 131 bytes, the 0x83 of the header.
    WriteBytes(path, Hex(kHandWrittenPackage));
    ContentPackage package;
    EXPECT_TRUE(package.LoadFromFile(path.c_str()).IsEmpty());
    ASSERT_EQ(package.CountAssets(), 1);
    EXPECT_EQ(ContentPackage::GetEntryKUID(package.GetAsset(0)), (KUID{1, 2, 0}));
    EXPECT_EQ(package.FindAsset(KUID{1, 2, 0}), 0);
}

// Rows with two faults fix the order of the checks by the message that wins: a wrong kind hides
// both other faults, and a wrong table count hides a newer version.
TEST_F(ContentPackageFiles, LoadValidatesKindTablesAndVersionInThatOrder) {
    struct Case {
        const char* what;
        const char* kind;
        int version;        // 0: no tag
        bool tableMatches;  // contents-table counts the assets
        const char* error;
    } cases[] = {
        {"upper case kind", "ARCHIVE", 1, true, ""},
        {"another kind", "traincar", 1, true, "Content could not be read, as the file is not a valid CDP"},
        {"no kind", nullptr, 1, true, "Content could not be read, as the file is not a valid CDP"},
        {"kind before version", "scenery", 2, false, "Content could not be read, as the file is not a valid CDP"},
        {"table count", "archive", 1, false, "Content could not be read, as the CDP file is damaged"},
        {"table count before version", "archive", 2, false, "Content could not be read, as the CDP file is damaged"},
        {"newer version", "Archive", 2, true, "This content requires a newer Korvex version"},
        {"no version", "archive", 0, true, "This content requires a newer Korvex version"},
    };
    for (const Case& c : cases) {
        // The soup is put together and saved directly, not through ContentPackage, whose
        // AddContent would write a matching kind, table and version.
        SoupPtr soup;
        SoupPtr assets = Sub(soup, "assets");
        SoupPtr entry = Entry(kA);
        assets.SetNamedSoup(kA.ToTagString(), entry);
        SetTable(soup, "contents-table", {kA});
        // Two KUIDs in the table against one asset: the counts differ, which is the damage that
        // the loader must notice.
        if (!c.tableMatches) SetTable(soup, "contents-table", {kA, kB});
        if (c.kind) soup.SetNamedTag(PString("kind"), c.kind);
        if (c.version) soup.SetNamedTag(PString("package-version"), int32_t(c.version));
        const std::string path = Scratch("case.cdp");
        ASSERT_TRUE(soup.SaveToFile(nullptr, path.c_str(), nullptr));

        ContentPackage package;
        EXPECT_EQ(Text(package.LoadFromFile(path.c_str())), c.error) << c.what;
        // A refused package must hold no tags at all, so a caller that ignores the error text
        // finds nothing to install.
        if (*c.error) {
            EXPECT_EQ(package.CountTags(), 0) << c.what << ": a refused package is left empty";
        } else {
            EXPECT_EQ(package.CountAssets(), 1) << c.what;
        }
    }
}

TEST_F(ContentPackageFiles, AFileThatCannotBeReadLeavesNoEarlierPackageBehind) {
    ContentPackage package;
    SoupPtr entry = Entry(kA);
    ASSERT_TRUE(package.AddContent(entry).IsEmpty());
    const std::string path = Scratch("saved.cdp");
    ASSERT_TRUE(package.SaveToFile(path.c_str()).IsEmpty());
    // The first load has to succeed, so that the failing one below has a package to throw away.
    ASSERT_TRUE(package.LoadFromFile(path.c_str()).IsEmpty());
    ASSERT_EQ(package.CountAssets(), 1);

    // A missing file gives the same message as a file of the wrong kind; the text does not tell
    // the two apart.
    EXPECT_EQ(Text(package.LoadFromFile(Scratch("missing.cdp").c_str())),
              "Content could not be read, as the file is not a valid CDP");
    EXPECT_EQ(package.CountTags(), 0);
}

TEST_F(ContentPackageFiles, SaveNeedsASoupExtension) {
    ContentPackage package;
    SoupPtr entry = Entry(kA);
    ASSERT_TRUE(package.AddContent(entry).IsEmpty());
    EXPECT_EQ(Text(package.SaveToFile(Scratch("a.dat").c_str())),
              "Unable to write archive file. Needs to be .cdp file extension");
    // The name is refused before anything is written, so not even an empty file may be left.
    EXPECT_FALSE(fs::exists(Scratch("a.dat")));

    EXPECT_TRUE(package.SaveToFile(Scratch("a.cdp").c_str()).IsEmpty());
    const std::optional<Bytes> bytes = ReadBytes(Scratch("a.cdp"));
    // The size is checked before the first four bytes are taken; a shorter file would make begin()
    // + 4 run past the end.
    ASSERT_TRUE(bytes && bytes->size() >= 4);
    EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 4), Hex("41 43 53 24")) << "a binary soup";
}

TEST_F(ContentPackageFiles, StreamsCarryThePackage) {
    ContentPackage package;
    SoupPtr entry = Entry(kA);
    ASSERT_TRUE(package.AddContent(entry).IsEmpty());
    Memory memory;
    EXPECT_TRUE(package.WriteToStream(memory.stream));
    // Writing leaves the position at the end of the data, so without the rewind the read would
    // find nothing.
    memory.stream.Rewind();
    ContentPackage read;
    EXPECT_TRUE(read.ReadFromStream(memory.stream));
    EXPECT_EQ(read.FindAsset(kA), 0);
    EXPECT_EQ(TableOf(read, "contents-table"), std::vector<KUID>{kA});
}

// ---- The installed configuration ----

TEST(ContentPackageInstallConfig, DropsPackagingAndLowersTheKind) {
    SoupPtr entry = Entry(kA);
    entry.SetNamedTag(PString("kind"), "TrainCar");
    Sub(entry, "files");
    entry.SetNamedTag(PString("dsid"), "0:0");
    entry.SetNamedTag(PString("compression"), "LZSS");
    // A KUID tag that is removed with the packaging. The empty kuid-table below shows that
    // references are gathered from what remains.
    entry.SetNamedTag(PString("folder-icon"), kB);
    entry.SetNamedTag(PString("username"), "car");
    AddData(entry, "files", TextBytes("a second one"));  // crafted: every one goes

    bool modified = false;
    SoupPtr config = MakeInstallConfig(entry, &modified);
    EXPECT_TRUE(modified);
    // The names are compared in order. In the entry the kind comes before the username; in the
    // result the lowered kind stands after it, followed by the new table.
    EXPECT_EQ(Names(config), (std::vector<std::string>{"kuid", "username", "kind", "kuid-table"}));
    EXPECT_EQ(Text(config.GetNamedTag(PString("kind"))), "traincar");
    EXPECT_TRUE(TableOf(config, "kuid-table").empty()) << "the folder icon is no reference";
    EXPECT_EQ(Text(entry.GetNamedTag(PString("kind"))), "TrainCar") << "the entry is not changed";
    EXPECT_TRUE(entry.HasNamedTag(PString("files")));
}

// A change is a removed tag or a kuid-table that gains a reference. A table that already holds
// every reference leaves the flag false, and so does an entry without references, although its
// result has an empty table.
TEST(ContentPackageInstallConfig, FlagTellsWhatChanged) {
    struct Case {
        const char* what;
        void (*fill)(SoupPtr& entry);
        bool modified;
        std::vector<std::string> tableNames;
        std::vector<KUID> table;
    };
    const Case cases[] = {
        {"nothing to change", [](SoupPtr& e) { e.SetNamedTag(PString("kind"), "scenery"); }, false, {}, {}},
        {".cache is removed",
         [](SoupPtr& e) {
             SoupPtr cache = Sub(e, ".cache");
             cache.SetNamedTag(PString("k"), kE);  // gone with it: no reference
             AddData(e, ".cache", TextBytes("again"));
         },
         true, {}, {}},
        {"references become the table",
         [](SoupPtr& e) {
             e.SetNamedTag(PString("alias"), kB);
             e.SetNamedTag(PString("bogey"), kC);
         },
         true, {"0", "1"}, {kB, kC}},
        {"a table holding every reference",
         [](SoupPtr& e) {
             // The alias is already in the table, so nothing is appended and the single name "0"
             // stays.
             e.SetNamedTag(PString("alias"), kB);
             SetTable(e, "kuid-table", {kB});
         },
         false, {"0"}, {kB}},
        {"merged, numbered on from the largest decimal name",
         [](SoupPtr& e) {
             // Only names made of digits alone count for the numbering. "99x" is passed over, the
             // largest is 12, and the new reference gets "13".
             SoupPtr table = Sub(e, "kuid-table");
             table.SetNamedTag(PString("3"), kB);
             table.SetNamedTag(PString("12"), kC);
             table.SetNamedTag(PString("99x"), kD);
             e.SetNamedTag(PString("alias"), kE);
         },
         true, {"3", "12", "99x", "13"}, {kB, kC, kD, kE}},
        {"no decimal name: numbered from 0",
         [](SoupPtr& e) {
             // "first" is no number, so the numbering starts at 0, and the existing name is kept.
             SoupPtr table = Sub(e, "kuid-table");
             table.SetNamedTag(PString("first"), kB);
             e.SetNamedTag(PString("alias"), kE);
         },
         true, {"first", "0"}, {kB, kE}},
    };
    for (const Case& c : cases) {
        SoupPtr entry = Entry(kA);
        c.fill(entry);
        // Starts as the opposite of the expected value, so a function that never wrote the flag
        // would fail in each row.
        bool modified = !c.modified;
        SoupPtr config = MakeInstallConfig(entry, &modified);
        EXPECT_EQ(modified, c.modified) << c.what;
        EXPECT_FALSE(config.HasNamedTag(PString(".cache"))) << c.what;
        const SoupPtr table = config.GetNamedSoup(PString("kuid-table"));
        EXPECT_EQ(Names(table), c.tableNames) << c.what;
        EXPECT_EQ(Values(table), c.table) << c.what;
    }
}

// ---- Names and paths ----

TEST(ContentPackageNames, ValidContentFileNames) {
    // Some characters are refused only in certain places: '~' passes at the end or in the middle
    // but not in front, and a space passes inside but not at either end. Slashes, ':', '*',
    // control characters and bytes from 0x80 up are refused wherever the cases put them.
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"mesh.pm", true},          {"a b$&'()+,-._~.txt", true}, {"x~", true},       {nullptr, false},
        {"", false},                {".hidden", false},           {"~tmp", false},    {" lead", false},
        {"trail ", false},          {"caf\xE9.txt", false},       {"a/b", false},     {"a\\b", false},
        {"a:b", false},             {"a*b", false},               {"tab\t", false},   {"\x80", false},
    };
    // Streaming a null char pointer is undefined, so the failure message puts in a text of its own
    // for that case.
    for (const Case& c : cases) EXPECT_EQ(IsValidContentFileName(c.name), c.valid) << (c.name ? c.name : "(null)");
}

TEST(ContentPackageNames, SafeRelativePaths) {
    // Both slashes separate. A part that consists only of dots is refused, "..." included, while
    // "a..b" and ".x" are ordinary names. A slash at the end and an empty path pass; a slash in
    // front or a doubled one does not.
    struct Case {
        const char* path;
        bool safe;
    } cases[] = {
        {"a", true},        {"a/b", true},      {"a\\b\\c", true},  {"a/", true},     {"a..b/c", true},
        {".x/y", true},     {"", true},         {"/a", false},      {"\\a", false},   {"a//b", false},
        {"a/../b", false},  {"../a", false},    {"./a", false},     {"a/.../b", false}, {"a\\..\\b", false},
        {"a/..", false},    {"..", false},      {"a\\.", false},    {"a/../", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

TEST(ContentPackageNames, PackableExtensions) {
    for (const char* ext : {"txt", "bmp", "tga", "chump", "pm", "im", "kin", "wav", "jpg", "jpeg", "gnd",
                            "ref", "tso", "obs", "trk", "texture", "bmk", "dat", "gs", "gse", "html", "htm",
                            "evt", "lm", "mp3", "lst", "pfx", "tfx", "avi", "wmv", "lyr", "trc", "srt"}) {
        EXPECT_TRUE(IsPackableFileExtension((std::string("a/b.") + ext).c_str())) << ext;
    }
    // The extension is what follows the last dot of the last part: "texture" has no dot, "a.txt/b"
    // has its dot in the folder's name, and "x.txt.bak" counts as bak.
    for (const char* path : {"x.exe", "x.dll", "x", "x.", "texture", "a.txt/b", "x.so", "x.cdp", "x.txt.bak"})
        EXPECT_FALSE(IsPackableFileExtension(path)) << path;
    EXPECT_TRUE(IsPackableFileExtension("Mesh.PM"));
}

// ---- Extraction ----

// The bytes a packer stores for a compressed file: 4 bytes of its own, then the block.
Bytes Packed(const Bytes& block) { return Concat({Hex("DE AD BE EF"), block}); }

// Data that does not compress can grow, so the buffer has twice the input's size and 64 bytes
// more, which also gives an empty input some room. Only the n bytes that were produced are
// returned.
Bytes Compressed(const Bytes& input, int level) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[input.size() * 2 + 64]);
    Ryn::LZSSCompress lzss;
    const uint32_t n =
        lzss.CompressBlock(out.get(), uint32_t(input.size() * 2 + 64), input.data(), uint32_t(input.size()), level);
    return Bytes(out.get(), out.get() + n);
}

// Compressible, with matches reaching across the whole window.
Bytes Sample(size_t size) {
    // Each 5000 bytes are 2500 pseudo-random ones followed by a copy of them. The copies begin at
    // i = 2500, so i - 2500 is never below 0. The seed is fixed, so the same size gives the same
    // bytes each time, and a test can build its expected data anew.
    Bytes bytes(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        // Takes the top byte of x because the low bits of such a generator repeat after short
        // periods, which would make the random half compressible too.
        bytes[i] = (i % 5000 < 2500) ? uint8_t(x >> 24) : bytes[i - 2500];
    }
    return bytes;
}

MPPtr<ACSRawDataCore> Data(const Bytes& bytes) {
    return ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data());
}

TEST_F(ContentPackageFiles, ExtractFileByCompression) {
    const char* const kDamaged = "Failed to decompress data. Content package may be damaged";
    const char* const kUnknown = "Unknown compression type encountered. Content package may be damaged";
    // error is the exact text, empty for success. A written value of Bytes{} means that the file
    // exists with no content, which is also what failed cases leave behind, so a caller cannot
    // judge success by the file being there.
    struct Case {
        const char* what;
        const char* compression;
        Bytes data;
        const char* error;
        std::optional<Bytes> written;  // the file's bytes afterwards
    };
    // A compressed file is a 4-byte prefix and then a block, and a block that starts with 00 is
    // stored as it is: 00 61 62 63 gives "abc". Data with nothing after the prefix is damaged, and
    // this is checked first, so 3 bytes under an unknown compression name also count as damaged.
    const Case cases[] = {
        {"plain", "", TextBytes("hello"), "", TextBytes("hello")},
        {"plain empty", "", Bytes{}, "", Bytes{}},
        {"stored block", "LZSS", Packed(Hex("00 61 62 63")), "", TextBytes("abc")},
        {"stored block of nothing", "LZSS", Packed(Hex("00")), "", Bytes{}},
        {"compressed block", "LZSS", Packed(Compressed(Sample(3000), 5)), "", Sample(3000)},
        {"3 bytes", "LZSS", Hex("01 02 03"), kDamaged, Bytes{}},
        {"the prefix alone", "LZSS", Hex("01 02 03 04"), kDamaged, Bytes{}},
        {"size checked before the name", "ZIP", Hex("01 02 03"), kDamaged, Bytes{}},
        {"unknown compression", "ZIP", Packed(Hex("00 61")), kUnknown, Bytes{}},
        {"names are exact", "lzss", Packed(Hex("00 61")), kUnknown, Bytes{}},
        // Level 5, class 1: a flag word announcing a match before any byte was written.
        {"damaged block", "LZSS", Packed(Hex("15 01 00 00 00 01 00")), kDamaged, Bytes{}},
    };
    for (const Case& c : cases) {
        const Ryn::PString error =
            ContentPackage::ExtractFile(Data(c.data), PString("local"), "out.txt", PString(c.compression));
        EXPECT_EQ(Text(error), c.error) << c.what;
        EXPECT_EQ(ReadBytes(local_ / "out.txt"), c.written) << c.what;
    }
}

TEST_F(ContentPackageFiles, ExtractFileDecompressesBeyondItsHistoryStraightToDisk) {
    // Far more than the 3000 bytes of the case above, so the output cannot be held as one piece in
    // the decompressor's history and must be written out in parts, with each part in the right
    // order.
    const Bytes original = Sample(200000);
    for (int level : {3, 6, 9}) {
        EXPECT_TRUE(ContentPackage::ExtractFile(Data(Packed(Compressed(original, level))), PString("local"), "big.pm",
                                                PString("LZSS"))
                        .IsEmpty())
            << level;
        EXPECT_EQ(ReadBytes(local_ / "big.pm"), original) << level;
    }
}

TEST_F(ContentPackageFiles, ExtractFileStaysInsideTheFolderAndReportsFailedWrites) {
    // The name would lead from local up into the user data folder. The same text is reported as
    // for a failed write, and no file may appear there.
    EXPECT_EQ(Text(ContentPackage::ExtractFile(Data(TextBytes("x")), PString("local"), "../escape.txt", PString())),
              "Unable to write content files to disk");
    EXPECT_FALSE(fs::exists(fs::path(GetUserDataFolder()) / "escape.txt"));

    // A device that refuses every write: the data never reached the disk.
    Ryn::File::Subst("devices", "/dev");
    // "full" is the device /dev/full, which can be opened but fails each write for lack of space.
    // Plain and compressed data are both tried, because either could lose the write error on its
    // own way to the disk.
    EXPECT_EQ(Text(ContentPackage::ExtractFile(Data(TextBytes("abc")), PString("devices"), "full", PString())),
              "Unable to write content files to disk");
    EXPECT_EQ(Text(ContentPackage::ExtractFile(Data(Packed(Compressed(Sample(3000), 5))), PString("devices"), "full",
                                               PString("LZSS"))),
              "Unable to write content files to disk");
    // Takes the mapping back, so that "devices" does not lead to /dev in the tests that follow.
    Ryn::File::Subst("devices");
}

TEST_F(ContentPackageFiles, ExtractFilesSkipsHiddenOddAndForeignNames) {
    SoupPtr files;
    files.EnsureSoup();
    AddData(files, "good.txt", TextBytes("good"));
    AddData(files, "empty.txt", Bytes{});
    AddData(files, ".hidden.txt", TextBytes("x"));
    AddData(files, "~tmp.txt", TextBytes("x"));
    AddData(files, "caf\xE9.txt", TextBytes("x"));
    AddData(files, "x.exe", TextBytes("MZ"));
    // The a.txt inside would be fine by itself. The folder's name alone must keep the whole branch
    // out, and the folder must not be created either.
    for (const char* folder : {".hidden", "~tmp", "trail ", "caf\xE9"}) {
        SoupPtr skipped = Sub(files, folder);
        AddData(skipped, "a.txt", TextBytes("x"));
    }
    SoupPtr sub = Sub(files, "sub");
    AddData(sub, "inner.pm", TextBytes("inner"));
    AddData(sub, "wood.png", TextBytes("png"));
    SoupPtr deeper = Sub(sub, "deeper");
    AddData(deeper, "map.gnd", TextBytes("gnd"));
    // Added last, after the sub-folder, so it also comes last in the expected list.
    AddData(files, "\x1B[2J.txt", TextBytes("x"));

    std::vector<std::string> skipped;
    // The null pointer means that no budget applies. Skipped files are no error: the returned text
    // stays empty and the names come back only through the list.
    EXPECT_TRUE(ExtractFiles(files, PString("local"), "asset", PString(), nullptr, &skipped).IsEmpty());
    EXPECT_EQ(LocalFiles(), (std::set<std::string>{"asset/good.txt", "asset/empty.txt", "asset/sub/inner.pm",
                                                   "asset/sub/deeper/map.gnd"}));
    EXPECT_EQ(ReadBytes(local_ / "asset/sub/inner.pm"), TextBytes("inner"));
    for (const char* folder : {".hidden", "~tmp", "trail ", "caf\xE9"})
        EXPECT_FALSE(fs::exists(local_ / "asset" / folder)) << folder;

    // What was passed over, below the asset's folder, in the soup's order: a
    // skipped folder once, a terminal's escape byte shown as '?'. Listing
    // without writing names the same.
    const std::vector<std::string> expected{".hidden.txt", "~tmp.txt", "caf?.txt",     "x.exe",
                                            ".hidden",     "~tmp",     "trail ",       "caf?",
                                            "sub/wood.png", "?[2J.txt"};
    EXPECT_EQ(skipped, expected);
    // The listing that writes nothing must agree with the extraction name for name, so that it can
    // tell in advance what an install would leave out.
    EXPECT_EQ(ListSkippedFiles(files), expected);
}

// One warning per file, under the asset, in the installation's words.
TEST_F(ContentPackageFiles, SkippedFilesAreWarnedAboutOneByOne) {
    InterfaceTextDB::Instance().Invalidate();
    ResultsLog log;
    WarnSkippedFiles(kA, {"wood.png", "art/bench.imtxt"}, kFileNotCarriedMessage, log);
    WarnSkippedFiles(kA, {"wood.png"}, kFileLeftOutMessage, log);
    // An empty list must add nothing, not even a line for the asset; the log ends with three
    // warnings from four names' worth of calls only because this one is silent.
    WarnSkippedFiles(kB, {}, kFileLeftOutMessage, log);
    std::vector<std::string> entries;
    // The entries are copied into strings while the log is locked, and the comparison runs after
    // the unlock, on the copies.
    log.Lock();
    for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next())
        entries.push_back(std::to_string(it.Get()->severity) + " " + it.Get()->context.GetText().c_str() + " " +
                          it.Get()->text.c_str());
    log.Unlock();
    EXPECT_EQ(entries,
              (std::vector<std::string>{
                  "2 <kuid:100:1> File 'wood.png' is not carried by a package: an install leaves out files of its name "
                  "or kind",
                  "2 <kuid:100:1> File 'art/bench.imtxt' is not carried by a package: an install leaves out files of "
                  "its name or kind",
                  "2 <kuid:100:1> File 'wood.png' of the package was left out: files of its name or kind are not "
                  "installed",
              }));
    EXPECT_EQ(log.GetWarnings(), 3);
}

TEST_F(ContentPackageFiles, ExtractFilesRefusesPathsThatClimbOut) {
    SoupPtr files;
    SoupPtr b = Sub(files, "b");
    AddData(b, "x.txt", TextBytes("x"));
    // Below "a/..", the folder "b" would be "a/../b".
    EXPECT_TRUE(ExtractFiles(files, PString("local"), "a/..", PString()).IsEmpty());
    // A file directly in "a/.." does bring an error, whereas the folder b above was passed over
    // silently. Since "a/.." resolves to local itself, a leak would show as local/b or
    // local/y.txt, which the checks below look for.
    AddData(files, "y.txt", TextBytes("y"));
    EXPECT_EQ(Text(ExtractFiles(files, PString("local"), "a/..", PString())), "Unable to write content files to disk");
    EXPECT_TRUE(LocalFiles().empty());
    EXPECT_FALSE(fs::exists(local_ / "b"));
    EXPECT_FALSE(fs::exists(local_ / "y.txt"));
}

// Each failing file replaces the error of the one before: broken.pm is damaged, note.txt has the
// wrong data type, and short.txt is damaged again. The good files between and after them must
// still be written, so an error text does not mean that nothing was extracted.
TEST_F(ContentPackageFiles, ExtractFilesGoesOnAfterAnErrorAndReportsTheLast) {
    SoupPtr files;
    AddData(files, "broken.pm", Packed(Hex("15 01 00 00 00 01 00")));
    AddData(files, "mesh.pm", Packed(Compressed(Sample(4000), 9)));
    files.SetNamedTag(PString("note.txt"), "text is no file");
    AddData(files, "short.txt", Hex("01 02"));
    AddData(files, "later.txt", Packed(Hex("00 6F 6B")));

    EXPECT_EQ(Text(ExtractFiles(files, PString("local"), "", PString("LZSS"))),
              "Failed to decompress data. Content package may be damaged");
    EXPECT_EQ(ReadBytes(local_ / "mesh.pm"), Sample(4000));
    EXPECT_EQ(ReadBytes(local_ / "later.txt"), TextBytes("ok"));

    // With short.txt gone, note.txt is the last to fail, and its message is now the one returned.
    files.RemoveNamedTag(PString("short.txt"));
    EXPECT_EQ(Text(ExtractFiles(files, PString("local"), "", PString("LZSS"))),
              "Unknown data type encountered. Content package may be damaged");
}

// ---- The extraction budget ----

constexpr uint64_t kMiB = uint64_t(1) << 20;

// A free-space query that answers from a list (the last answer repeats) and
// counts the looks.
struct FreeSpaceScript {
    // One answer for each look, in order; nullopt stands for a query that fails. The list must not
    // be empty, since the last index is taken as size() - 1.
    std::vector<std::optional<uint64_t>> answers;
    int looks = 0;
    ExtractionLimits::FreeSpaceQuery Query() {
        // The function keeps a pointer to this object and counts in it, so the script has to
        // outlive the budget that is given the query.
        return [this](const std::string&, uint64_t* bytes) {
            // With two answers the looks read index 0, then 1, then 1 again.
            const std::optional<uint64_t> answer = answers[std::min<size_t>(size_t(looks), answers.size() - 1)];
            ++looks;
            if (answer) *bytes = *answer;
            return answer.has_value();
        };
    }
};

TEST(ExtractionBudget, CountsWhatIsTakenAgainstTheBoundAndTheFreeSpace) {
    struct Take {
        // Take may grant less than was wanted, down to 0. looks is the running total of queries,
        // so a row whose number does not rise was answered without asking the disk.
        uint64_t wanted;
        uint64_t granted;
        int looks;  // after the take
    };
    struct Case {
        const char* what;
        uint64_t maxBytes;
        std::vector<std::optional<uint64_t>> free;
        std::vector<Take> takes;
        const char* error;
    };
    const uint64_t plenty = uint64_t(1) << 40;
    // The minimum is 5 MiB throughout. With 5 MiB + 3 bytes free there are 3 to give: 2, then 1 of
    // the next 2. Under a bound of 10, a take of 4 leaves 6 of the next 7. Three takes of 3 MiB
    // pass the 8 MiB mark, but only the take after them looks again. Once a limit is hit or the
    // query fails, later takes get 0 without another look.
    const Case cases[] = {
        {"nothing taken: no look", 10, {plenty}, {{0, 0, 0}}, ""},
        {"up to the bound", 10, {plenty}, {{4, 4, 1}, {6, 6, 1}}, ""},
        {"past the bound: what fits, then nothing", 10, {plenty}, {{4, 4, 1}, {7, 6, 1}, {1, 0, 1}},
         "The asset's files exceed 10 bytes"},
        {"in MiB when it is whole ones", 2 * kMiB, {plenty}, {{2 * kMiB + 1, 2 * kMiB, 1}},
         "The asset's files exceed 2 MiB"},
        {"the free space above the minimum", 100 * kMiB, {5 * kMiB + 3}, {{2, 2, 1}, {2, 1, 1}},
         "The asset's files would leave less than 5 MiB free on the disk"},
        {"a disk below the minimum", 100 * kMiB, {kMiB}, {{1, 0, 1}},
         "The asset's files would leave less than 5 MiB free on the disk"},
        {"free space unknown", 100 * kMiB, {std::nullopt}, {{1, 0, 1}, {1, 0, 1}},
         "Unable to tell the free space on the disk"},
        // Looked at again after 8 MiB: the disk filled meanwhile.
        {"looked at again every 8 MiB", 100 * kMiB, {plenty, 5 * kMiB + kMiB},
         {{8 * kMiB, 8 * kMiB, 1}, {kMiB, kMiB, 2}, {1, 0, 2}},
         "The asset's files would leave less than 5 MiB free on the disk"},
        // The first take after 8 MiB looks again.
        {"takes between looks", 100 * kMiB, {plenty},
         {{3 * kMiB, 3 * kMiB, 1}, {3 * kMiB, 3 * kMiB, 1}, {3 * kMiB, 3 * kMiB, 1}, {1, 1, 2}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeSpaceScript script{c.free};
        // The folder's name is only handed to the query, which ignores it here, so it need not
        // exist.
        ExtractionBudget budget({c.maxBytes, 5 * kMiB, script.Query()}, "/anywhere");
        uint64_t total = 0;
        for (const Take& take : c.takes) {
            EXPECT_EQ(budget.Take(take.wanted), take.granted) << take.wanted;
            EXPECT_EQ(script.looks, take.looks) << take.wanted;
            total += take.granted;
        }
        // Written must equal the sum of what was granted, not of what was wanted.
        EXPECT_EQ(budget.Written(), total);
        EXPECT_EQ(Text(budget.Error()), c.error);
        EXPECT_EQ(budget.Exceeded(), *c.error != 0);
    }
}

TEST(ExtractionBudget, AnInstallsLimitsAreTheSharedOnes) {
    const ExtractionLimits limits = ExtractionLimits::ForInstall();
    EXPECT_EQ(limits.maxBytes, 128 * kMiB);
    EXPECT_EQ(limits.minFreeBytes, 100 * kMiB);
    uint64_t free = 0;
    // Calling an empty std::function throws, so its presence is checked before it is used.
    ASSERT_TRUE(limits.freeSpace);
    EXPECT_TRUE(limits.freeSpace(fs::temp_directory_path().string(), &free));
    // The real query must say that it failed instead of reporting some number; the budget turns
    // that into its own error.
    EXPECT_FALSE(limits.freeSpace("/no/such/folder", &free));
}

// The bound spans the asset's files in all, counted as they are written:
// decompressed bytes, whatever the block's prefix claims, and plain bytes.
// Past it the extraction stops with the bound's error (a later damaged file
// does not replace it) and writes nothing more.
TEST_F(ContentPackageFiles, ExtractFilesStopsAtTheBudget) {
    // Three files of this size make 120,000 bytes against a bound of 100,000. Two fit whole, and
    // the third is cut after 20,000.
    const Bytes sample = Sample(40000);
    SoupPtr files;
    AddData(files, "a.pm", Packed(Compressed(sample, 9)));  // 40,000 bytes from a few thousand
    SoupPtr sub = Sub(files, "sub");
    AddData(sub, "b.pm", Packed(Compressed(sample, 5)));  // 80,000 in all
    AddData(files, "c.pm", Packed(Compressed(sample, 3)));
    AddData(files, "broken.pm", Packed(Hex("15 01 00 00 00 01 00")));

    FreeSpaceScript plenty{{uint64_t(1) << 40}};
    ExtractionBudget budget({100000, 0, plenty.Query()}, local_.string());
    EXPECT_EQ(Text(ExtractFiles(files, PString("local"), "asset", PString("LZSS"), &budget)),
              "The asset's files exceed 100000 bytes");
    EXPECT_EQ(budget.Written(), 100000u);
    EXPECT_EQ(ReadBytes(local_ / "asset/a.pm"), sample);
    EXPECT_EQ(ReadBytes(local_ / "asset/sub/b.pm"), sample);
    const std::optional<Bytes> cut = ReadBytes(local_ / "asset/c.pm");
    ASSERT_TRUE(cut);
    // Decompressed data is written as far as the budget goes, so the file that hits the bound
    // stays on the disk as a correct but shortened beginning.
    EXPECT_EQ(*cut, Bytes(sample.begin(), sample.begin() + 20000));
    // This file comes after the bound was hit and is not even created, so its damage cannot
    // replace the budget's error.
    EXPECT_FALSE(fs::exists(local_ / "asset/broken.pm"));

    // Plain data is counted before it is written.
    SoupPtr plain;
    AddData(plain, "a.txt", Bytes(60, 'a'));
    AddData(plain, "b.txt", Bytes(60, 'b'));
    // The first 60 bytes fit and leave 40, too few for the second file.
    ExtractionBudget small({100, 0, plenty.Query()}, local_.string());
    EXPECT_EQ(Text(ExtractFiles(plain, PString("local"), "plain", PString(), &small)),
              "The asset's files exceed 100 bytes");
    EXPECT_EQ(ReadBytes(local_ / "plain/a.txt"), Bytes(60, 'a'));
    // Unlike the decompressed c.pm, plain data that does not fit whole is not written in part: the
    // file is there but empty, although 40 bytes were still left.
    EXPECT_EQ(ReadBytes(local_ / "plain/b.txt"), Bytes());
}

}  // namespace
