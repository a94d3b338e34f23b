// createcdp and installcdp end to end: the real korvexutil against the real
// qeldaemon in a temporary installation, output compared line by line and
// the packages read back.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "soup/LZSS.h"
#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/InstallTree.h"

namespace {

namespace fs = std::filesystem;

const std::string kInstalled = "; <kuid:5:10> : Installed\n";
// The shed's descriptor names an image it lacks: each install's conversion
// says so, naming the descriptor by its path in the asset, and the install
// goes on.
const std::string kShedInstalled =
    "- <kuid:5:10> : Unable to load the texture art/shed.texture.txt in local\n" + kInstalled + Summary(1);
const std::string kShedStatus = "+ <kuid:5:10> : eIadlmf : SY;SCEN : Shed\n";

class PackageCommands : public CommandTreeTest {
protected:
    // <kuid:5:10> "Shed" with a mesh, a texture in a sub-folder and an empty file.
    void InstallShed() {
        tree.WriteFile("fx/shed/config.txt", "kuid <kuid:5:10>\nkind \"scenery\"\nusername \"Shed\"\n");
        tree.WriteFile("fx/shed/shed.pm", std::string(300, 'm') + "end");
        tree.WriteFile("fx/shed/art/shed.texture.txt", "Primary=shed.tga\n");
        tree.WriteFile("fx/shed/empty.txt", "");
        Expect({"installfrompath", "fx"}, 0, kShedInstalled);
    }

    ContentPackage Load(const std::string& relative) {
        ContentPackage package;
        EXPECT_EQ(std::string(package.LoadFromFile(Path(relative).c_str()).View()), "") << relative;
        return package;
    }
};

// A PNG of the size, 8-bit RGBA, every pixel the colour; its image data in
// one stored deflate block, so at most 16383 pixels.
std::string Png(int width, int height, uint32_t rgba) {
    static const std::array<uint32_t, 256> kCrcTable = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(v >> shift));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&](const char* type, const std::string& data) {
        be32(png, uint32_t(data.size()));
        const std::string typed = type + data;
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char b : typed) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
        png += typed;
        be32(png, crc ^ 0xFFFFFFFFu);
    };
    std::string header;
    be32(header, uint32_t(width));
    be32(header, uint32_t(height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filter set 0, no interlace
    chunk("IHDR", header);
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) be32(raw, rgba);
    }
    std::string zlib("\x78\x01\x01", 3);  // one final stored block
    zlib.push_back(char(raw.size()));
    zlib.push_back(char(raw.size() >> 8));
    zlib.push_back(char(~raw.size()));
    zlib.push_back(char(~raw.size() >> 8));
    zlib += raw;
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    be32(zlib, b << 16 | a);
    chunk("IDAT", zlib);
    chunk("IEND", "");
    return png;
}

// Every file below a folder as "relative path=content", sorted.
std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::string content(size_t(entry.file_size()), '\0');
        FILE* f = std::fopen(entry.path().c_str(), "rb");
        if (f) {
            content.resize(std::fread(content.data(), 1, content.size(), f));
            std::fclose(f);
        }
        out.push_back(fs::relative(entry.path(), folder).generic_string() + "=" + content);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A package written, the asset deleted, the package installed: the asset is
// back with its files, as a verified package's (not locally modified).
TEST_F(PackageCommands, CreateDeleteInstallRoundTrip) {
    InstallShed();
    const std::vector<std::string> before = Files(Path("UserData/local/kuid_5_10"));
    Expect({"createcdp", "out.cdp", "<kuid:5:10>"}, 0, kOk);

    ContentPackage package = Load("out.cdp");
    ASSERT_EQ(package.CountAssets(), 1);
    const SoupPtr entry = package.GetAsset(0);
    EXPECT_EQ(ContentPackage::GetEntryKUID(entry), KUID(5, 10, 0));
    EXPECT_STREQ(entry.GetNamedTag("compression").c_str(), "LZSS");
    EXPECT_FALSE(entry.GetNamedTag("dsid").IsEmpty());
    EXPECT_STREQ(entry.GetNamedTag("dsid").c_str(), ContentPackage::ComputeChecksum(entry).ToText().c_str());
    // The empty file travels as an empty LZSS block behind its size.
    MPPtr<ACSRawDataCore> empty = entry.GetNamedSoup("files").GetNamedTagData("empty.txt");
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty->Data()), empty->Size()), std::string(5, '\0'));

    Expect({"delete", "<kuid:5:10>"}, 0, kOk);
    Expect({"status", "<kuid:5:10>"}, 255, "- <kuid:5:10> : Unknown AssetID.\n" + Summary(1));
    Expect({"installcdp", "out.cdp"}, 0, kShedInstalled);
    Expect({"status", "<kuid:5:10>"}, 0, kShedStatus + kOk);

    std::vector<std::string> after = Files(Path("UserData/local/kuid_5_10"));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (before[i].rfind("config.txt=", 0) == 0) {
            EXPECT_EQ(after[i].rfind("config.chump=", 0), 0u);  // the config is installed in binary form
            continue;
        }
        EXPECT_EQ(after[i], before[i]);
    }
}

// Paths are taken from the folder the user stands in, their case kept.
TEST_F(PackageCommands, PathsAreTheUsersAndKeepTheirCase) {
    InstallShed();
    fs::create_directories(Path("work"));
    Expect({"createcdp", "Sub/../Pack.CDP", "5:10"}, 0, kOk, Path("work"));
    ASSERT_TRUE(fs::exists(Path("work/Pack.CDP")));
    Expect({"delete", "<kuid:5:10>"}, 0, kOk);
    Expect({"installcdp", "Pack.CDP"}, 0, kShedInstalled, Path("work"));
    Expect({"status", "<kuid:5:10>"}, 0, kShedStatus + kOk);
}

struct ArgumentCase {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    const char* unwritten;  // a package path that must not exist afterwards
};

TEST_F(PackageCommands, ArgumentsAndTheirMessages) {
    InstallShed();
    const ArgumentCase cases[] = {
        {"no output path", {"createcdp"}, "- <NULL> : Missing output path parameter.\n", nullptr},
        {"not a package name", {"createcdp", "out.txt", "<kuid:5:10>"},
         "- <NULL> : The output filename must have a .cdp extension.\n", "out.txt"},
        {"no extension", {"createcdp", "cdp", "<kuid:5:10>"},
         "- <NULL> : The output filename must have a .cdp extension.\n", "cdp"},
        {"a bad KUID after a good one: nothing written", {"createcdp", "bad.cdp", "<kuid:5:10>", "shed", "<kuid:5:11>"},
         "- <NULL> : Invalid AssetID.\n", "bad.cdp"},
        {"an asset that is not installed", {"createcdp", "missing.cdp", "<kuid:5:10>", "<kuid:5:11>"},
         "- <kuid:5:11> : Asset is not local.\n", "missing.cdp"},
        {"no package path", {"installcdp"}, "- <NULL> : Missing input filepath parameter.\n", nullptr},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.what);
        Expect(c.args, 255, c.out + Summary(1));
        if (c.unwritten) {
            EXPECT_FALSE(fs::exists(Path(c.unwritten)));
        }
    }
}

// A KUID written leniently is taken; the same asset named twice goes in once;
// no KUID at all makes an empty package that reads back as a package (kind,
// version and tables set) and installs nothing.
TEST_F(PackageCommands, LenientTwiceAndNone) {
    InstallShed();
    Expect({"createcdp", "twice.cdp", "5:10", "<KUID:5:10>"}, 0, kOk);
    ContentPackage twice = Load("twice.cdp");
    ASSERT_EQ(twice.CountAssets(), 1);
    EXPECT_EQ(ContentPackage::GetEntryKUID(twice.GetAsset(0)), KUID(5, 10, 0));

    Expect({"createcdp", "none.cdp"}, 0, kOk);
    EXPECT_EQ(Load("none.cdp").CountAssets(), 0);
    Expect({"installcdp", "none.cdp"}, 255, "- <NULL> : The package holds no assets\n" + Summary(1));
}

// A package that cannot be written: the writer's text on the error stream,
// and the real cause, the path and the system's reason, in the log. Nothing
// is left where the package was to go.
TEST_F(PackageCommands, AnUnwritablePackageIsReportedWithItsCause) {
    InstallShed();
    fs::create_directories(Path("folder.cdp"));
    tree.WriteFile("file", "a file, not a folder\n");
    struct Case {
        const char* path;
        const char* reason;
    };
    const Case cases[] = {
        {"nowhere/out.cdp", "No such file or directory"},
        {"folder.cdp", "Is a directory"},
        {"file/out.cdp", "Not a directory"},
    };
    const auto listing = [this] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(tree.Root())) names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RunResult r = tree.Run({"createcdp", c.path, "<kuid:5:10>"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "- <NULL> : Unable to write " + Path(c.path) + ": " + c.reason + "\n" + Summary(1));
        EXPECT_EQ(r.err, "Unable to write archive file. Needs to be .cdp file extension\n");
    }
    EXPECT_FALSE(fs::exists(Path("nowhere")));
    EXPECT_TRUE(fs::is_empty(Path("folder.cdp")));
    EXPECT_EQ(listing(), before);
}

// A package file that will not open: the daemon's line, then the path and
// the system's reason.
TEST_F(PackageCommands, AnUnreadablePackageIsReportedWithItsCause) {
    fs::create_directories(Path("folder.cdp"));
    const std::string notValid = "- <NULL> : Content could not be read, as the file is not a valid CDP\n";
    struct Case {
        const char* path;
        const char* reason;
    };
    const Case cases[] = {
        {"nowhere.cdp", "No such file or directory"},
        {"nowhere/in.cdp", "No such file or directory"},
        {"folder.cdp", "Is a directory"},
    };
    for (const Case& c : cases)
        Expect({"installcdp", c.path}, 255,
               notValid + "- <NULL> : Unable to read " + Path(c.path) + ": " + c.reason + "\n" + Summary(2));
}

struct DamagedCase {
    const char* what;
    std::function<void(ContentPackage&)> damage;
    std::string out;
};

TEST_F(PackageCommands, DamagedPackagesAreRefused) {
    InstallShed();
    Expect({"createcdp", "good.cdp", "<kuid:5:10>"}, 0, kOk);
    Expect({"delete", "<kuid:5:10>"}, 0, kOk);
    const DamagedCase cases[] = {
        {"another kind", [](ContentPackage& p) { p.SetNamedTag("kind", "folder"); },
         "- <NULL> : Content could not be read, as the file is not a valid CDP\n"},
        {"tables that disagree", [](ContentPackage& p) { p.GetNamedSoup("contents-table").RemoveNamedTag("0"); },
         "- <NULL> : Content could not be read, as the CDP file is damaged\n"},
        {"a newer package version", [](ContentPackage& p) { p.SetNamedTag("package-version", 2); },
         "- <NULL> : This content requires a newer Korvex version\n"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ContentPackage package = Load("good.cdp");
        c.damage(package);
        ASSERT_EQ(std::string(package.SaveToFile(Path("damaged.cdp").c_str()).View()), "");
        Expect({"installcdp", "damaged.cdp"}, 255, c.out + Summary(1));
    }
    Expect({"installcdp", "nowhere.cdp"}, 255,
           "- <NULL> : Content could not be read, as the file is not a valid CDP\n- <NULL> : Unable to read " +
               Path("nowhere.cdp") + ": No such file or directory\n" + Summary(2));
    Expect({"status", "<kuid:5:10>"}, 255, "- <kuid:5:10> : Unknown AssetID.\n" + Summary(1));
}

// An asset whose data cannot be read is an error in its name, and no
// package is written without it.
TEST_F(PackageCommands, AnAssetWhoseDataDoesNotComeIsAnError) {
    InstallShed();
    std::string deep = "UserData/local/kuid_5_10";
    for (int i = 0; i < 33; ++i) deep += "/d";
    fs::create_directories(Path(deep));
    Expect({"createcdp", "deep.cdp", "<kuid:5:10>"}, 255,
           "- <kuid:5:10> : Unable to package the asset: folders nested more than 32 deep\n"
           "- <kuid:5:10> : Unable to read the asset's data.\n" +
               Summary(2));
    EXPECT_FALSE(fs::exists(Path("deep.cdp")));
}

// The edits of an asset open for edit are never overwritten by a package.
TEST_F(PackageCommands, InstallRefusesAnAssetOpenForEdit) {
    InstallShed();
    Expect({"createcdp", "out.cdp", "<kuid:5:10>"}, 0, kOk);
    Expect({"edit", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : kuid_5_10/\n" + kOk);
    Expect({"installcdp", "out.cdp"}, 255,
           "- <kuid:5:10> : The asset is open for edit; commit or revert it first\n" + Summary(1));
    Expect({"status", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : EIadlmf : SY;SCEN : Shed\n" + kOk);
}

// A package of under 2 MB whose first asset would write 130 MiB: that asset
// stops at the bound with an error in its name and nothing of it stays; the
// other asset installs.
TEST_F(PackageCommands, InstallStopsAnAssetWhoseFilesPassTheBound) {
    const std::vector<uint8_t> zeros(size_t(1) << 20, 0);
    std::vector<uint8_t> block(zeros.size() / 4);
    Ryn::LZSSCompress lzss;
    const uint32_t n = lzss.CompressBlock(block.data(), uint32_t(block.size()), zeros.data(), uint32_t(zeros.size()), 9);
    ASSERT_GT(n, 0u);
    std::vector<uint8_t> packed = {0x00, 0x00, 0x10, 0x00};  // the size, as the packer writes it
    packed.insert(packed.end(), block.begin(), block.begin() + n);
    SoupPtr files;
    files.EnsureSoup();
    for (int i = 0; i < 130; ++i) {
        ACSChunk* root = files.GetRoot();
        root->AddTag(Ryn::PString("z" + std::to_string(i) + ".dat"),
                     root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(uint32_t(packed.size()), packed.data())));
    }
    SoupPtr large;
    large.SetNamedTag("kuid", KUID(5, 11, 0));
    large.SetNamedTag("kind", "scenery");
    large.SetNamedSoup("files", files);
    large.SetNamedTag("compression", "LZSS");
    SoupPtr small;
    small.SetNamedTag("kuid", KUID(5, 12, 0));
    small.SetNamedTag("kind", "scenery");
    ContentPackage package;
    ASSERT_EQ(std::string(package.AddContent(large).View()), "");
    ASSERT_EQ(std::string(package.AddContent(small).View()), "");
    ASSERT_EQ(std::string(package.SaveToFile(Path("large.cdp").c_str()).View()), "");
    EXPECT_LT(fs::file_size(Path("large.cdp")), uint64_t(2) << 20);

    Expect({"installcdp", "large.cdp"}, 0,
           "- <kuid:5:11> : The asset's files exceed 128 MiB\n; <kuid:5:12> : Installed\n" + Summary(1));
    Expect({"status", "<kuid:5:11>"}, 255, "- <kuid:5:11> : Unknown AssetID.\n" + Summary(1));
    std::vector<std::string> local;
    for (const auto& entry : fs::directory_iterator(Path("UserData/local")))
        local.push_back(entry.path().filename().string());
    EXPECT_EQ(local, std::vector<std::string>{"kuid_5_12"});
}

// A hand-made asset moved to a second installation: the package carries
// every file, but an install writes only the kinds packages install. What
// createcdp warns about is exactly what the install there leaves out, and
// what an install from the package inside this installation leaves out too.
TEST_F(PackageCommands, FilesAnInstallLeavesOutAreNamedWhenPackedAndWhenInstalled) {
    tree.WriteFile("fx/bench/config.txt", "kuid <kuid:5:30>\nkind \"scenery\"\nusername \"Bench\"\n");
    tree.WriteFile("fx/bench/bench.im", "mesh");
    tree.WriteFile("fx/bench/bench.imtxt", "mesh text");
    tree.WriteFile("fx/bench/wood.png", "png");
    tree.WriteFile("fx/bench/art/wood.tga", "tga");
    tree.WriteFile("fx/bench/art/notes.doc", "doc");
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:30> : Installed\n" + kOk);

    const std::vector<std::string> leftOut{"art/notes.doc", "bench.imtxt", "wood.png"};
    std::string packed;
    std::string installed;
    for (const std::string& file : leftOut) {
        packed += "! <kuid:5:30> : File '" + file +
                  "' is not carried by a package: an install leaves out files of its name or kind\n";
        installed += "! <kuid:5:30> : File '" + file +
                     "' of the package was left out: files of its name or kind are not installed\n";
    }
    const std::string warnings = "OK (0 Errors, " + std::to_string(leftOut.size()) + " Warnings)\n";
    Expect({"createcdp", "bench.cdp", "<kuid:5:30>"}, 0, packed + warnings);

    InstallTree second;
    fs::copy_file(Path("bench.cdp"), second.Root() + "/bench.cdp");
    ExpectCommand(second, {"installcdp", "bench.cdp"}, 0, installed + "; <kuid:5:30> : Installed\n" + warnings);
    EXPECT_EQ(Files(second.Root() + "/UserData/local/kuid_5_30").size(), 3u);
    EXPECT_TRUE(fs::exists(second.Root() + "/UserData/local/kuid_5_30/bench.im"));
    EXPECT_TRUE(fs::exists(second.Root() + "/UserData/local/kuid_5_30/art/wood.tga"));
    EXPECT_TRUE(fs::exists(second.Root() + "/UserData/local/kuid_5_30/config.chump"));
    CloseTreeDaemon(second);

    // dpxparse installs the entry through the client, not the daemon.
    Expect({"delete", "<kuid:5:30>"}, 0, kOk);
    RunResult r = tree.Run({"dpxparse", "bench.cdp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(installed + "+ <kuid:5:30> : Installed <kuid:5:30>\n"), std::string::npos) << r.out;
}

// A hand-made asset's texture converted here, moved to a second installation
// by a package whose install leaves the image out (a PNG, a kind no install
// writes): the install there cannot convert the descriptor again, says so by
// the descriptor's path in the asset, and keeps the compiled texture as it
// came. Nothing of the staging is left.
TEST_F(PackageCommands, AnInstallKeepsACompiledTextureWhoseImageThePackageLacks) {
    tree.WriteFile("fx/wood/config.txt", "kuid <kuid:5:31>\nkind \"scenery\"\nusername \"Wood\"\n");
    tree.WriteFile("fx/wood/art/wood.texture.txt", "Primary=wood.png\n");
    tree.WriteFile("fx/wood/art/wood.png", Png(64, 64, 0x8040C0FF));
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:31> : Installed\n" + kOk);
    const std::string local = "UserData/local/kuid_5_31/";
    ASSERT_TRUE(fs::exists(Path(local + "art/wood.texture")));
    Expect({"createcdp", "wood.cdp", "<kuid:5:31>"}, 0,
           "! <kuid:5:31> : File 'art/wood.png' is not carried by a package: an install leaves out files of its "
           "name or kind\nOK (0 Errors, 1 Warnings)\n");

    InstallTree second;
    fs::copy_file(Path("wood.cdp"), second.Root() + "/wood.cdp");
    ExpectCommand(second, {"installcdp", "wood.cdp"}, 0,
                  "! <kuid:5:31> : File 'art/wood.png' of the package was left out: files of its name or kind are "
                  "not installed\n"
                  "- <kuid:5:31> : Unable to load the texture art/wood.texture.txt in local\n"
                  "; <kuid:5:31> : Installed\n"
                  "OK (1 Errors, 1 Warnings)\n");
    CloseTreeDaemon(second);
    // Each file's content by its path.
    auto contents = [](const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const std::string& file : Files(folder)) {
            const size_t eq = file.find('=');
            files[file.substr(0, eq)] = file.substr(eq + 1);
        }
        return files;
    };
    std::map<std::string, std::string> here = contents(Path(local));
    std::map<std::string, std::string> there = contents(second.Root() + "/" + local);
    EXPECT_EQ(here["art/wood.texture"].rfind("RIRF", 0), 0u);
    // The descriptor and the compiled texture byte for byte, besides the config.
    EXPECT_EQ(here.erase("art/wood.png"), 1u);
    EXPECT_EQ(here.erase("config.txt") + here.erase("config.chump"), 1u);
    EXPECT_EQ(there.erase("config.chump"), 1u);
    EXPECT_TRUE(here == there) << "the asset's files changed on the way";
    for (const auto& entry : fs::recursive_directory_iterator(second.Root() + "/UserData/local")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".staging-"), std::string::npos) << entry.path();
        EXPECT_EQ(name.find("convert-tex"), std::string::npos) << entry.path();
    }
}

}  // namespace
