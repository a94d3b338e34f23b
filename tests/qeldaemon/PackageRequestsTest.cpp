// The content-package requests on a real store: the data soup of an asset
// (48) checked against bytes and checksums worked out by hand, and installs
// from package files (40) built here tag by tag, including damaged ones.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelAssetInfo.h"
#include "core/InstallPaths.h"
#include "os/DiskSpace.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/StoreTestContext.h"
#include "results/InterfaceText.h"
#include "soup/BinarySoup.h"
#include "soup/LZSS.h"
#include "support/RawPeer.h"
#include "support/TestPaths.h"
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

    // The warnings about the names passed over are in the installation's words.
    fs::create_directories(install_ / "data");
    fs::copy_file(fs::path(testpaths::kSourceDir) / "data" / "interfacetext.txt", install_ / "data" / "interfacetext.txt",
                  fs::copy_options::overwrite_existing);
    SetInterfaceLanguage(nullptr);
    InterfaceTextDB::Instance().Invalidate();

    const Answer answer = InstallFile(path);
    InterfaceTextDB::Instance().Invalidate();
    EXPECT_EQ(answer.reply, Hex("02 00 00 00  01"));
    ASSERT_EQ(answer.notes.size(), 4u);
    const char* const leftOut[] = {"..", ".hidden.txt"};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(answer.notes[i].severity, 2);
        EXPECT_EQ(answer.notes[i].text, "File '" + std::string(leftOut[i]) +
                                            "' of the package was left out: files of its name or kind are not installed");
        EXPECT_EQ(answer.notes[i].contextText, "<kuid2:5:10:1>");
    }
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(answer.notes[i].severity, 1);
        EXPECT_EQ(answer.notes[i].text, "Installed");
        EXPECT_EQ(answer.notes[i].contextText, i == 2 ? "<kuid2:5:10:1>" : "<kuid:5:20>");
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

// Entries are staged side by side; their notes still come in the package's
// order, and a broken entry among many installs nothing of itself.
TEST_F(PackageRequestsTest, ManyEntriesKeepTheirOrderWhateverFinishesFirst) {
    constexpr int kEntries = 48;
    auto Tag = [](const KUID& kuid) { return std::string(kuid.ToTagString().c_str()); };
    std::vector<SoupPtr> entries;
    std::vector<std::string> installed;
    for (int i = 0; i < kEntries; ++i) {
        const KUID kuid(5, 100 + i, 1);
        SoupPtr files;
        // Every third entry cannot be extracted; the others hold a stored
        // block of their own size.
        if (i % 3 == 1) {
            AddRaw(files, "short.pm", Hex("01 02 03"));
        } else {
            const int32_t size = 1 + (i * 37) % 200;
            AddRaw(files, "mesh.pm", Concat({Le32(size), Hex("00"), Bytes(size_t(size), uint8_t('a' + i % 26))}));
        }
        entries.push_back(Entry(kuid, "Many", files, "LZSS"));
        if (i % 3 != 1) installed.push_back(AssetFolderName(kuid));
    }
    const std::string path = SavePackage(entries);

    const Answer answer = InstallFile(path);
    const int32_t count = int32_t(installed.size());
    EXPECT_EQ(answer.reply, Concat({Le32(count), Hex("00")}));
    // The errors come as the entries do, then one "Installed" per entry installed.
    ASSERT_EQ(answer.notes.size(), size_t(kEntries / 3 + count));
    for (int i = 0; i < kEntries / 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answer.notes[i].text, "Failed to decompress data. Content package may be damaged");
        EXPECT_EQ(answer.notes[i].contextText, Tag(KUID(5, 100 + 3 * i + 1, 1)));
    }
    std::vector<std::string> noted;
    for (size_t i = kEntries / 3; i < answer.notes.size(); ++i) {
        EXPECT_EQ(answer.notes[i].text, "Installed");
        noted.push_back(answer.notes[i].contextText);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i)
        if (i % 3 != 1) expected.push_back(Tag(KUID(5, 100 + i, 1)));
    EXPECT_EQ(noted, expected);
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(LocalFolders(), installed);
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

// ---- 40: the bound on what an asset's files take ----

// A block of LZSS (level 9) holding `size` zero bytes, after the 4 bytes a
// package puts before every block (here the size, as the packer writes it).
Bytes ZerosPacked(size_t size) {
    const Bytes zeros(size, 0);
    std::vector<uint8_t> block(size / 4 + 64);
    Ryn::LZSSCompress lzss;
    const uint32_t n = lzss.CompressBlock(block.data(), uint32_t(block.size()), zeros.data(), uint32_t(size), 9);
    EXPECT_GT(n, 0u);
    Bytes packed = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    packed.insert(packed.end(), block.begin(), block.begin() + n);
    return packed;
}

// Files "z0.dat", "z1.dat", ... sharing one block of data.
SoupPtr SharedFiles(const Bytes& data, int count) {
    SoupPtr files;
    for (int i = 0; i < count; ++i) AddRaw(files, ("z" + std::to_string(i) + ".dat").c_str(), data);
    return files;
}

// At the real bound: a package of under 2 MB whose entry would write 130 MiB
// installs nothing of that asset (its staging is removed) with an error
// naming it; the other entry installs.
TEST_F(PackageRequestsTest, AnAssetWhoseFilesPassTheBoundInstallsNothingOfIt) {
    uint64_t free = 0;
    if (!os::FreeBytesForCaller(temp_.string(), &free) || free < (uint64_t(512) << 20))
        GTEST_SKIP() << "the test writes 128 MiB and needs 100 MiB more free on " << temp_;
    SoupPtr files = SharedFiles(ZerosPacked(1u << 20), 130);
    const std::string path = SavePackage({Entry(kBox, "Bomb", files, "LZSS"), ShedEntry()});
    EXPECT_LT(fs::file_size(path), uint64_t(2) << 20);

    const Answer answer = InstallFile(path);
    EXPECT_EQ(answer.reply, Hex("01 00 00 00  00"));
    ASSERT_EQ(answer.notes.size(), 2u);
    EXPECT_EQ(answer.notes[0].severity, 3);
    EXPECT_EQ(answer.notes[0].text, "The asset's files exceed 128 MiB");
    EXPECT_EQ(answer.notes[0].contextText, "<kuid2:5:10:1>");
    EXPECT_EQ(answer.notes[1].text, "Installed");
    EXPECT_EQ(answer.notes[1].contextText, "<kuid:5:20>");
    EXPECT_EQ(LocalFolders(), std::vector<std::string>{kShedFolder});
    EXPECT_FALSE(Info(kBox).valid);
}

// With bounds made small, every way of passing them: bytes counted as they
// are written, whatever the package says of them, and the free space the
// store's disk must keep.
TEST_F(PackageRequestsTest, TheBoundsOfAnAssetAreCountedAsItsFilesAreWritten) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    const char* const kTooLarge = "The asset's files exceed 3 MiB";
    const char* const kNoRoom = "The asset's files would leave less than 100 MiB free on the disk";
    const Bytes oneMiB = ZerosPacked(kMiB);
    Bytes claimsOneByte = ZerosPacked(4 * kMiB);
    claimsOneByte[0] = 1;
    claimsOneByte[1] = claimsOneByte[2] = claimsOneByte[3] = 0;
    struct Case {
        const char* what;
        SoupPtr files;
        const char* compression;
        std::optional<uint64_t> free;  // none: the disk's free space cannot be told
        const char* error;             // "" when the asset installs
    };
    auto packed = [&](int count, const Bytes& last) {
        SoupPtr files = SharedFiles(oneMiB, count);
        if (!last.empty()) AddRaw(files, "last.dat", last);
        return files;
    };
    const uint64_t plenty = uint64_t(1) << 40;
    const Case cases[] = {
        {"exactly the bound", packed(3, {}), "LZSS", plenty, ""},
        {"a byte past it", packed(3, Hex("01 00 00 00  00 41")), "LZSS", plenty, kTooLarge},
        {"one file past it, which claims a byte", packed(0, claimsOneByte), "LZSS", plenty, kTooLarge},
        {"plain data past it", SharedFiles(Bytes(kMiB + 1, 'p'), 3), "", plenty, kTooLarge},
        {"leaving the minimum free", packed(3, {}), "LZSS", 103 * kMiB, ""},
        {"leaving less", packed(3, {}), "LZSS", 103 * kMiB - 1, kNoRoom},
        {"no free space at all", packed(1, {}), "LZSS", 0, kNoRoom},
        {"free space unknown", packed(1, {}), "LZSS", std::nullopt, "Unable to tell the free space on the disk"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KUID kuid(5, 100 + n, 1);
        ++n;
        // The case's free space on the asset's own staging folder; the
        // shed's install is asked about its own.
        const std::string folderName = AssetFolderName(kuid);
        std::vector<std::string> asked;
        store_.SetExtractionLimits({3 * kMiB, 100 * kMiB, [&](const std::string& folder, uint64_t* bytes) {
                                        const std::string name = fs::path(folder).filename().string();
                                        if (name.size() < folderName.size() ||
                                            name.compare(name.size() - folderName.size(), folderName.size(),
                                                         folderName) != 0) {
                                            *bytes = plenty;
                                            return true;
                                        }
                                        asked.push_back(folder);
                                        if (!c.free) return false;
                                        *bytes = *c.free;
                                        return true;
                                    }});
        SoupPtr files = c.files;
        const std::string path = SavePackage({Entry(kuid, "Asset", files, c.compression), ShedEntry()},
                                             ("bound-" + std::to_string(n) + ".cdp").c_str());
        const Answer answer = InstallFile(path);
        const bool installs = *c.error == 0;
        EXPECT_EQ(answer.reply, installs ? Hex("02 00 00 00  01") : Hex("01 00 00 00  00"));
        ASSERT_EQ(answer.notes.size(), 2u);
        EXPECT_EQ(answer.notes[0].text, installs ? "Installed" : c.error);
        EXPECT_EQ(answer.notes[0].contextText, std::string(kuid.ToTagString().View()));
        EXPECT_EQ(answer.notes[1].text, "Installed");
        EXPECT_EQ(Info(kuid).valid, installs);
        EXPECT_EQ(fs::exists(Local(AssetFolderName(kuid))), installs);
        // The space is asked about the asset's staging folder, which is gone.
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(fs::path(asked[0]).parent_path(), userData_ / "local");
        EXPECT_EQ(fs::path(asked[0]).filename().string().rfind(".staging-", 0), 0u) << asked[0];
        EXPECT_FALSE(fs::exists(asked[0]));
    }
}

// The record of 21 is kept between changes; a package landing in the depot,
// or the depot setting naming another folder, must show in the next one.
TEST_F(PackageRequestsTest, TheRecordFollowsWhatTheDepotHolds) {
    const fs::path depot = install_ / "depot";
    EXPECT_FALSE(Info(kShed).valid);  // no depot folder yet
    fs::create_directories(depot);
    EXPECT_FALSE(Info(kShed).valid);  // an empty one
    fs::rename(SavePackage({ShedEntry()}), depot / "shed.cdp");
    QelAssetInfo info = Info(kShed);
    EXPECT_TRUE(info.valid);
    EXPECT_TRUE(info.stateA & kQelAssetStateAOnDownload);
    EXPECT_FALSE(info.IsInstalled());

    const KUID barn(5, 21, 0);
    EXPECT_FALSE(Info(barn).valid);
    const fs::path elsewhere = temp_ / "elsewhere";
    fs::create_directories(elsewhere);
    SoupPtr files;
    AddRaw(files, "barn.pm", TextBytes("barn-mesh"));
    fs::rename(SavePackage({Entry(barn, "Barn", files)}, "barn.cdp"), elsewhere / "barn.cdp");
    EXPECT_FALSE(Info(barn).valid);  // not the depot folder
    Call(103, Payload().Name("dpx").Name("folder").Name(elsewhere.string()));
    EXPECT_TRUE(Info(barn).valid);
    EXPECT_TRUE(Info(kShed).valid);  // what was seen before stays known
}

// The depot folder is watched with the path to it; whatever changes which
// folder the path names, or what it holds, shows in the next record.
TEST_F(PackageRequestsTest, TheRecordFollowsEveryChangeOfTheDepotPath) {
    const fs::path depot = temp_ / "dpx" / "depot";
    Call(103, Payload().Name("dpx").Name("folder").Name(depot.string()));
    auto package = [&](const KUID& kuid, const char* name) {
        SoupPtr files;
        AddRaw(files, "a.pm", TextBytes(name));
        return SavePackage({Entry(kuid, name, files)}, (std::string(name) + ".cdp").c_str());
    };
    const KUID barn(5, 21, 0), cow(5, 22, 0), dog(5, 23, 0), pig(5, 24, 0);

    EXPECT_FALSE(Info(kShed).valid);  // neither the folder nor its parent is there
    fs::create_directories(depot);
    fs::rename(package(kShed, "shed"), depot / "shed.cdp");
    EXPECT_TRUE(Info(kShed).valid);

    // Another folder takes the depot's place.
    EXPECT_FALSE(Info(barn).valid);
    fs::create_directories(temp_ / "fresh");
    fs::rename(package(barn, "barn"), temp_ / "fresh" / "barn.cdp");
    fs::rename(depot, temp_ / "dpx" / "before");
    fs::rename(temp_ / "fresh", depot);
    EXPECT_TRUE(Info(barn).valid);

    // The parent moves away and a new one with a depot comes in its place.
    EXPECT_FALSE(Info(cow).valid);
    fs::rename(temp_ / "dpx", temp_ / "older");
    fs::create_directories(depot);
    fs::rename(package(cow, "cow"), depot / "cow.cdp");
    EXPECT_TRUE(Info(cow).valid);

    // A package moved in from beside the folder.
    EXPECT_FALSE(Info(dog).valid);
    fs::rename(package(dog, "dog"), temp_ / "dpx" / "dog.cdp");
    EXPECT_FALSE(Info(dog).valid);  // beside the depot, not in it
    fs::rename(temp_ / "dpx" / "dog.cdp", depot / "dog.cdp");
    EXPECT_TRUE(Info(dog).valid);

    // Through a link the folder's time stamp is compared instead (set ahead
    // here, since a change within its granularity would not move it).
    fs::create_directory_symlink(temp_ / "dpx", temp_ / "link");
    Call(103, Payload().Name("dpx").Name("folder").Name((temp_ / "link" / "depot").string()));
    EXPECT_FALSE(Info(pig).valid);
    fs::rename(package(pig, "pig"), depot / "pig.cdp");
    fs::last_write_time(depot, fs::last_write_time(depot) + std::chrono::seconds(2));
    EXPECT_TRUE(Info(pig).valid);
}

}  // namespace
