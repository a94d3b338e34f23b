// The content-package requests on a real store: the data soup of an asset
// (48) checked against bytes and checksums worked out by hand, and installs
// from package files (40) built here tag by tag, including damaged ones.
#include <gtest/gtest.h>

#include <functional>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelAssetInfo.h"
#include "core/InstallPaths.h"
#include "qeldaemon/StoreTestContext.h"
#include "soup/BinarySoup.h"
#include "soup/LZSS.h"
#include "support/Waiting.h"

using namespace storetest;

namespace {

const KUID kBox(5, 10, 1);  // folder "kuid2_5_10_1"
const KUID kShed(5, 20, 0);  // folder "kuid_5_20"
const std::string kBoxFolder = "kuid2_5_10_1";
const std::string kShedFolder = "kuid_5_20";

constexpr int32_t kPlain = 0;
constexpr int32_t kPacked = 2;
constexpr int32_t kPackedWithChecksum = 3;

Bytes DataOf(const SoupPtr& soup, const char* name) {
    MPPtr<ACSRawDataCore> data = soup.GetNamedTagData(name);
    return data ? Bytes(data->Data(), data->Data() + data->Size()) : Bytes();
}

std::vector<std::string> TagNames(const SoupPtr& soup) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < soup.CountTags(); ++i) names.emplace_back(soup.GetIndexedTagName(i).View());
    return names;
}

void AddRaw(SoupPtr& soup, const char* name, const Bytes& bytes) {
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    root->AddTag(name, root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data())));
}

// An entry as a package carries it: config tags, "files", "compression".
SoupPtr Entry(const KUID& kuid, const char* name, SoupPtr& files, const char* compression = "") {
    SoupPtr entry;
    entry.SetNamedTag("kuid", kuid);
    entry.SetNamedTag("kind", "Scenery");
    entry.SetNamedTag("username", name);
    entry.SetNamedSoup("files", files);
    if (*compression) entry.SetNamedTag("compression", compression);
    return entry;
}

// A plain entry of one file "shed.pm".
SoupPtr ShedEntry(const char* content = "shed-mesh") {
    SoupPtr files;
    AddRaw(files, "shed.pm", TextBytes(content));
    return Entry(kShed, "Shed", files);
}

class PackageRequestsTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Entries are written through the content folder "local", which
        // must be this store's.
        InitInstallPaths(install_.string());
        RegisterPackageRequests(table_);
    }

    // <kuid2:5:10:1> "Red Box": box.pm, art/box.texture.txt, art/empty.txt.
    void InstallBox() {
        const fs::path source =
            SourceAsset("box", Config(kBox, "username \"Red Box\"\r\nkind scenery\r\n"),
                        {{"box.pm", "hello"}, {"art/box.texture.txt", "tex"}, {"art/empty.txt", ""}});
        ASSERT_EQ(Call(39, Payload().Text(source.string()).Int(0)).notes.size(), 1u);
    }

    // The reply of 48 as a soup; null for an empty reply.
    SoupPtr DataSoup(const KUID& kuid, int32_t option, std::vector<Note>* notes = nullptr) {
        const Answer answer = Call(48, Payload().KUIDField(kuid).Int(option));
        if (notes) *notes = answer.notes;
        if (answer.reply.empty()) return SoupPtr();
        Memory memory(answer.reply);
        SoupPtr soup;
        EXPECT_TRUE(ReadBinarySoup(soup, memory.stream));
        return soup;
    }

    // Saves a package of the entries; the path.
    std::string SavePackage(const std::vector<SoupPtr>& entries, const char* name = "pack.cdp") {
        ContentPackage package;
        for (SoupPtr entry : entries) EXPECT_EQ(std::string(package.AddContent(entry).View()), "");
        const std::string path = (temp_ / name).string();
        EXPECT_EQ(std::string(package.SaveToFile(path.c_str()).View()), "");
        return path;
    }

    Answer InstallFile(const std::string& path, int32_t mode = 2) {
        return Call(40, Payload().Text(path).Int(mode));
    }

    QelAssetInfo Info(const KUID& kuid) {
        Memory memory(Call(21, Payload().KUIDField(kuid).Int(-1)).reply);
        QelAssetInfo info;
        EXPECT_EQ(ReadQelAssetInfo(memory.stream, info), QelRead::Ok);
        return info;
    }

    // Nothing but committed asset folders in "local": no staging left behind.
    std::vector<std::string> LocalFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(userData_ / "local")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// ---- 48: the data soup ----

TEST_F(PackageRequestsTest, DataSoupHoldsTheConfigAndTheFolderTree) {
    InstallBox();
    std::vector<Note> notes;
    const SoupPtr entry = DataSoup(kBox, kPlain, &notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(TagNames(entry), (std::vector<std::string>{"kuid", "username", "kind", "files"}));
    EXPECT_EQ(entry.GetNamedTagType("kuid"), kTagKUID);
    EXPECT_EQ(entry.GetNamedTagAsKUID("kuid", NullKUID), kBox);
    EXPECT_STREQ(entry.GetNamedTag("username").c_str(), "Red Box");

    // Folders and files in name order; the config file is not among them.
    const SoupPtr files = entry.GetNamedSoup("files");
    EXPECT_EQ(TagNames(files), (std::vector<std::string>{"art", "box.pm"}));
    EXPECT_EQ(files.GetNamedTagType("art"), kTagContainer);
    EXPECT_EQ(files.GetNamedTagType("box.pm"), kTagRaw);
    EXPECT_EQ(DataOf(files, "box.pm"), TextBytes("hello"));
    const SoupPtr art = files.GetNamedSoup("art");
    EXPECT_EQ(TagNames(art), (std::vector<std::string>{"box.texture.txt", "empty.txt"}));
    EXPECT_EQ(DataOf(art, "box.texture.txt"), TextBytes("tex"));
    EXPECT_EQ(art.GetNamedTagType("empty.txt"), kTagRaw);
    EXPECT_EQ(DataOf(art, "empty.txt"), Bytes());
}

TEST_F(PackageRequestsTest, PackedDataIsTheSizeThenOneLZSSBlockAndTheChecksumCoversIt) {
    InstallBox();
    const SoupPtr entry = DataSoup(kBox, kPackedWithChecksum);
    EXPECT_EQ(TagNames(entry), (std::vector<std::string>{"kuid", "username", "kind", "files", "compression", "dsid"}));
    EXPECT_STREQ(entry.GetNamedTag("compression").c_str(), "LZSS");

    // Inputs of 6 bytes or less take the stored block: header 00, the bytes.
    const SoupPtr files = entry.GetNamedSoup("files");
    const SoupPtr art = files.GetNamedSoup("art");
    EXPECT_EQ(DataOf(files, "box.pm"), Hex("05 00 00 00  00  68 65 6C 6C 6F"));
    EXPECT_EQ(DataOf(art, "box.texture.txt"), Hex("03 00 00 00  00  74 65 78"));
    EXPECT_EQ(DataOf(art, "empty.txt"), Hex("00 00 00 00  00"));

    // Depth first: art/box.texture.txt {0xF0CB0E0D, 8}, art/empty.txt (one
    // zero word: sum 0 made 1) {1, 4}, box.pm {0xD8CAD015, 8}; the sums add
    // up to 0xC9956E23, printed signed.
    EXPECT_STREQ(entry.GetNamedTag("dsid").c_str(), "20:-912934877");
    EXPECT_TRUE(ContentPackage::VerifyChecksum(entry));

    // Option 1 alone: the checksum of the plain bytes, nothing packed.
    const SoupPtr plain = DataSoup(kBox, 1);
    EXPECT_FALSE(plain.HasNamedTag("compression"));
    EXPECT_EQ(DataOf(plain.GetNamedSoup("files"), "box.pm"), TextBytes("hello"));
    EXPECT_STREQ(plain.GetNamedTag("dsid").c_str(), ContentPackage::ComputeChecksum(plain).ToText().c_str());
}

TEST_F(PackageRequestsTest, ALargerFileIsCompressedAndItsBlockGivesTheFileBack) {
    const std::string text(1000, 'a');
    const fs::path source = SourceAsset("long", Config(kShed), {{"long.txt", text}});
    ASSERT_EQ(Call(39, Payload().Text(source.string()).Int(0)).notes.size(), 1u);

    const Bytes data = DataOf(DataSoup(kShed, kPacked).GetNamedSoup("files"), "long.txt");
    ASSERT_GT(data.size(), 5u);
    EXPECT_LT(data.size(), 100u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), Hex("E8 03 00 00"));
    // Level 5, and the class-1 window (4096) covers 1,000 bytes.
    EXPECT_EQ(data[4], 0x15);
    Bytes out(text.size() + 16);
    Ryn::LZSSCompress lzss;
    const int64_t n = lzss.DecompressBlock(out.data(), uint32_t(out.size()), data.data() + 4, uint32_t(data.size() - 4));
    ASSERT_EQ(n, int64_t(text.size()));
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), text);
}

TEST_F(PackageRequestsTest, DataSoupOnlyForAnInstalledAsset) {
    // Unknown, and created but never committed: an empty reply, no note.
    std::vector<Note> notes;
    EXPECT_TRUE(DataSoup(kBox, kPackedWithChecksum, &notes).IsNull());
    EXPECT_TRUE(notes.empty());
    ASSERT_FALSE(Call(35, Payload().KUIDField(kShed).Byte(0).Text("")).reply.empty());
    EXPECT_TRUE(DataSoup(kShed, kPackedWithChecksum, &notes).IsNull());
    EXPECT_TRUE(notes.empty());
}

// Reading is bounded: a tree nested too deep is refused with a reason; links
// never bring files from elsewhere into the package.
TEST_F(PackageRequestsTest, DataSoupReadsWithinBoundsAndLeavesLinksOut) {
    InstallBox();
    WriteFile(temp_ / "secret.txt", "secret");
    fs::create_symlink(temp_ / "secret.txt", Local(kBoxFolder) / "link.txt");
    fs::create_directory_symlink(temp_, Local(kBoxFolder) / "outside");
    EXPECT_EQ(TagNames(DataSoup(kBox, kPlain).GetNamedSoup("files")), (std::vector<std::string>{"art", "box.pm"}));

    fs::path deep = Local(kBoxFolder);
    for (int i = 0; i < 33; ++i) deep /= "d";
    fs::create_directories(deep);
    std::vector<Note> notes;
    EXPECT_TRUE(DataSoup(kBox, kPackedWithChecksum, &notes).IsNull());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].severity, 3);
    EXPECT_EQ(notes[0].text, "Unable to package the asset: folders nested more than 32 deep");
    EXPECT_EQ(notes[0].contextText, "<kuid2:5:10:1>");
}

// ---- 40: install from a package file ----

TEST_F(PackageRequestsTest, InstallsEveryEntry) {
    // The box packed (stored blocks written by hand) with a checksum and a
    // sub-folder; the shed plain, without a checksum.
    SoupPtr art;
    AddRaw(art, "box.texture.txt", Hex("03 00 00 00  00  74 65 78"));
    AddRaw(art, "empty.txt", Hex("00 00 00 00  00"));
    SoupPtr files;
    files.SetNamedSoup("art", art);
    AddRaw(files, "box.pm", Hex("05 00 00 00  00  68 65 6C 6C 6F"));
    // Names that could hide or escape are never written.
    AddRaw(files, "..", TextBytes("x"));
    AddRaw(files, ".hidden.txt", TextBytes("x"));
    SoupPtr box = Entry(kBox, "Red Box", files, "LZSS");
    ContentPackage::UpdateChecksum(box);
    const std::string path = SavePackage({box, ShedEntry()});

    const Answer answer = InstallFile(path);
    EXPECT_EQ(answer.reply, Hex("02 00 00 00  01"));
    ASSERT_EQ(answer.notes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(answer.notes[i].severity, 1);
        EXPECT_EQ(answer.notes[i].text, "Installed");
        EXPECT_EQ(answer.notes[i].contextText, i == 0 ? "<kuid2:5:10:1>" : "<kuid:5:20>");
    }
    EXPECT_EQ(LocalFolders(), (std::vector<std::string>{kBoxFolder, kShedFolder}));

    // Mode 2: "config.chump", the installable config (kind lower-cased, no
    // file data, no packaging tags).
    std::vector<std::string> tree = Tree(Local(kBoxFolder));
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0], "art/box.texture.txt=tex");
    EXPECT_EQ(tree[1], "art/empty.txt=");
    EXPECT_EQ(tree[2], "box.pm=hello");
    EXPECT_EQ(tree[3].rfind("config.chump=", 0), 0u);
    SoupPtr config;
    ASSERT_TRUE(config.LoadFromFile(nullptr, (Local(kBoxFolder) / "config.chump").c_str(), nullptr));
    EXPECT_STREQ(config.GetNamedTag("kind").c_str(), "scenery");
    EXPECT_EQ(config.GetNamedTagAsKUID("kuid", NullKUID), kBox);
    for (const char* gone : {"files", "compression", "dsid"}) EXPECT_FALSE(config.HasNamedTag(gone)) << gone;

    // A right checksum makes the files a verified package's; none leaves
    // the asset marked as changed here.
    const QelAssetInfo boxInfo = Info(kBox);
    EXPECT_TRUE(boxInfo.IsInstalled());
    EXPECT_FALSE(boxInfo.IsLocallyModified());
    EXPECT_EQ(boxInfo.name, "Red Box");
    EXPECT_TRUE(Info(kShed).IsLocallyModified());
    EXPECT_FALSE(Info(kShed).stateA & kQelAssetStateAFromDownload);
}

// Mode bit 1 chooses the config file; bit 2 marks the asset as from the
// download service (installfromdpx passes 6).
TEST_F(PackageRequestsTest, ModeChoosesTheConfigFileAndTheDownloadMark) {
    const std::string path = SavePackage({ShedEntry()});
    EXPECT_EQ(InstallFile(path, 0).reply, Hex("01 00 00 00  01"));
    EXPECT_TRUE(fs::exists(Local(kShedFolder) / "config.txt"));
    EXPECT_FALSE(fs::exists(Local(kShedFolder) / "config.chump"));
    EXPECT_FALSE(Info(kShed).stateA & kQelAssetStateAFromDownload);

    // A reinstall replaces the folder whole; the replaced one is removed
    // after the reply.
    EXPECT_EQ(InstallFile(path, 6).reply, Hex("01 00 00 00  01"));
    EXPECT_TRUE(fs::exists(Local(kShedFolder) / "config.chump"));
    EXPECT_FALSE(fs::exists(Local(kShedFolder) / "config.txt"));
    EXPECT_TRUE(Info(kShed).stateA & kQelAssetStateAFromDownload);
    EXPECT_TRUE(WaitUntil([&] { return LocalFolders() == std::vector<std::string>{kShedFolder}; }));
}

TEST_F(PackageRequestsTest, AnAssetOpenForEditIsRefusedAndItsEditsKept) {
    InstallBox();
    ASSERT_EQ(Call(30, Payload().KUIDField(kBox).Byte(1)).notes.size(), 0u);
    WriteFile(Editing(kBoxFolder) / "box.pm", "edited");
    SoupPtr files;
    AddRaw(files, "box.pm", TextBytes("from the package"));
    const std::string path = SavePackage({Entry(kBox, "Red Box", files), ShedEntry()});

    const Answer answer = InstallFile(path);
    EXPECT_EQ(answer.reply, Hex("01 00 00 00  00"));
    ASSERT_EQ(answer.notes.size(), 2u);
    EXPECT_EQ(answer.notes[0].severity, 3);
    EXPECT_EQ(answer.notes[0].text, "The asset is open for edit; commit or revert it first");
    EXPECT_EQ(answer.notes[0].contextText, "<kuid2:5:10:1>");
    EXPECT_EQ(answer.notes[1].text, "Installed");
    EXPECT_EQ(answer.notes[1].contextText, "<kuid:5:20>");
    EXPECT_EQ(ReadFile(Editing(kBoxFolder) / "box.pm"), "edited");
    EXPECT_EQ(ReadFile(Local(kBoxFolder) / "box.pm"), "hello");
    EXPECT_EQ(LocalFolders(), (std::vector<std::string>{kBoxFolder, kShedFolder}));
}

// An entry whose files cannot be written installs nothing of itself; the
// others still install.
TEST_F(PackageRequestsTest, AnEntryThatFailsToExtractInstallsNothing) {
    SoupPtr files;
    AddRaw(files, "good.pm", Hex("01 00 00 00  00  41"));
    AddRaw(files, "short.pm", Hex("01 02 03"));  // too short to hold a block
    const std::string path = SavePackage({Entry(kBox, "Broken", files, "LZSS"), ShedEntry()});

    const Answer answer = InstallFile(path);
    EXPECT_EQ(answer.reply, Hex("01 00 00 00  00"));
    ASSERT_EQ(answer.notes.size(), 2u);
    EXPECT_EQ(answer.notes[0].text, "Failed to decompress data. Content package may be damaged");
    EXPECT_EQ(answer.notes[0].contextText, "<kuid2:5:10:1>");
    EXPECT_EQ(answer.notes[1].text, "Installed");
    EXPECT_EQ(LocalFolders(), std::vector<std::string>{kShedFolder});
    EXPECT_FALSE(Info(kBox).valid);
}

struct DamagedPackage {
    const char* what;
    std::function<void(ContentPackage&)> damage;  // null: no package file at all
    std::string note;
};

TEST_F(PackageRequestsTest, DamagedPackagesInstallNothing) {
    const DamagedPackage cases[] = {
        {"another kind", [](ContentPackage& p) { p.SetNamedTag("kind", "bundle"); },
         "Content could not be read, as the file is not a valid CDP"},
        {"tables that disagree", [](ContentPackage& p) { p.GetNamedSoup("contents-table").RemoveNamedTag("0"); },
         "Content could not be read, as the CDP file is damaged"},
        {"a newer package version", [](ContentPackage& p) { p.SetNamedTag("package-version", 2); },
         "This content requires a newer Korvex version"},
        {"no assets", [](ContentPackage& p) { p.Clear(); p.RebuildTables(); }, "The package holds no assets"},
        {"no file", nullptr, "Content could not be read, as the file is not a valid CDP"},
    };
    int n = 0;
    for (const DamagedPackage& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (temp_ / ("damaged-" + std::to_string(n++) + ".cdp")).string();
        if (c.damage) {
            ContentPackage package;
            SoupPtr entry = ShedEntry();
            package.AddContent(entry);
            c.damage(package);
            ASSERT_EQ(std::string(package.SaveToFile(path.c_str()).View()), "");
        }
        const Answer answer = InstallFile(path);
        EXPECT_EQ(answer.reply, Hex("00 00 00 00  00"));
        ASSERT_EQ(answer.notes.size(), 1u);
        EXPECT_EQ(answer.notes[0].severity, 3);
        EXPECT_EQ(answer.notes[0].text, c.note);
        EXPECT_EQ(answer.notes[0].contextName, "");
    }
    EXPECT_TRUE(LocalFolders().empty());
}

TEST_F(PackageRequestsTest, InstallWantsAnAbsolutePath) {
    const Answer relative = InstallFile("pack.cdp");
    EXPECT_EQ(relative.reply, Hex("00 00 00 00  00"));
    ASSERT_EQ(relative.notes.size(), 1u);
    EXPECT_EQ(relative.notes[0].text, "Not an absolute path: pack.cdp");
    // What a path too long for the wire becomes.
    const Answer empty = InstallFile("");
    EXPECT_EQ(empty.reply, Hex("00 00 00 00  00"));
    ASSERT_EQ(empty.notes.size(), 1u);
    EXPECT_EQ(empty.notes[0].text, "No package to install from");
}

// What 48 gives, packaged, deleted and installed again: the same files, and
// the checksum marks them as a verified package's.
TEST_F(PackageRequestsTest, DataSoupPackageRoundTrip) {
    InstallBox();
    const std::vector<std::string> before = Tree(Local(kBoxFolder));
    const std::string path = SavePackage({DataSoup(kBox, kPackedWithChecksum)});
    ASSERT_EQ(Call(36, Payload().KUIDField(kBox).Byte(1)).reply, Hex("01"));
    ASSERT_FALSE(fs::exists(Local(kBoxFolder)));

    EXPECT_EQ(InstallFile(path).reply, Hex("01 00 00 00  01"));
    std::vector<std::string> after = Tree(Local(kBoxFolder));
    // The config comes back in binary form; the files as they were.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (before[i].rfind("config.txt=", 0) == 0) continue;
        EXPECT_EQ(after[i], before[i]);
    }
    EXPECT_TRUE(fs::exists(Local(kBoxFolder) / "config.chump"));
    EXPECT_FALSE(Info(kBox).IsLocallyModified());
    EXPECT_EQ(Info(kBox).name, "Red Box");
}

}  // namespace
