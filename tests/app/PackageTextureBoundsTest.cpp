// Installing a package whose texture descriptors name a large image, end to
// end: the real korvexutil installs through the real qeldaemon, whose command
// host converts the staged asset. The conversion stays within its memory
// budget and within the asset's bounds, and a host that dies mid-conversion
// leaves nothing installed and nothing stranded.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "support/Children.h"
#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/InstallTree.h"
#include "support/Sanitizers.h"
#include "support/TextureBytes.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t(1) << 20;
const KUID kAsset(5, 20, 0);
constexpr int kInstallSeconds = 600;

void AddFile(SoupPtr& files, const std::string& name, const std::vector<uint8_t>& bytes) {
    files.EnsureSoup();
    ACSChunk* root = files.GetRoot();
    root->AddTag(name.c_str(),
                 root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(uint32_t(bytes.size()), bytes.data())));
}

// A scenery asset whose `descriptors` descriptors all name one run-length
// TGA of side x side pixels (a small file of a large picture); with side 0
// the image is missing.
SoupPtr TextureEntry(const KUID& kuid, int side, int descriptors) {
    SoupPtr files;
    files.EnsureSoup();
    if (side > 0)
        AddFile(files, "img.tga", texbytes::TgaRle24(side, side, 128, [](int x, int y) {
                    return uint32_t(x / 128 * 40 + y) & 0xFFFFFF;
                }));
    const std::string descriptor = "Primary=img.tga\n";
    const std::vector<uint8_t> bytes(descriptor.begin(), descriptor.end());
    for (int i = 0; i < descriptors; ++i) AddFile(files, "t" + std::to_string(i) + ".texture.txt", bytes);
    SoupPtr entry;
    entry.SetNamedTag("kuid", kuid);
    entry.SetNamedTag("kind", "scenery");
    entry.SetNamedTag("username", "Big Texture");
    entry.SetNamedSoup("files", files);
    return entry;
}

void WritePackage(const std::string& path, const std::vector<SoupPtr>& entries) {
    ContentPackage package;
    for (SoupPtr entry : entries) ASSERT_EQ(std::string(package.AddContent(entry).View()), "");
    ASSERT_EQ(std::string(package.SaveToFile(path.c_str()).View()), "");
}

// A package of one such asset.
void WriteTexturePackage(const std::string& path, int side, int descriptors) {
    WritePackage(path, {TextureEntry(kAsset, side, descriptors)});
}

// Every file below the folder whose name holds the text.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(text) != std::string::npos) found.push_back(it->path().string());
    return found;
}

// The most a process has held resident, from the kernel's count; 0 when it is gone.
uint64_t PeakResidentBytes(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

class PackageTextureBounds : public CommandTreeTest {
protected:
    RunResult Install(const std::string& package) {
        return RunProgram(tree.Korvexutil(), {"installcdp", package}, tree.Root(), kInstallSeconds);
    }
    bool Installed() { return fs::exists(Path("UserData/local/kuid_5_20")); }
    // Nothing of a conversion or a staging is left in the content folder.
    void ExpectNothingStranded() {
        EXPECT_EQ(FilesNamed(Path("UserData/local"), ".staging-"), std::vector<std::string>());
        EXPECT_EQ(FilesNamed(Path("UserData/local"), "convert-tex"), std::vector<std::string>());
    }
    // The tree's one command host, still running, never held a gigabyte.
    void ExpectTheHostBelowAGigabyte() {
        const std::vector<int> hosts = tree.RunningCommandHosts();
        ASSERT_EQ(hosts.size(), 1u);
        const uint64_t peak = PeakResidentBytes(hosts[0]);
        EXPECT_GT(peak, 0u);
        std::printf("the host's peak resident size: %llu MiB\n", static_cast<unsigned long long>(peak / kMiB));
        // Under AddressSanitizer freed memory is held in quarantine.
        if (!kSanitized) EXPECT_LT(peak, 1024 * kMiB);
    }
};

// 60 descriptors name one 2048 x 2048 image in a package of 134 KB: each
// output (2.7 MB) counts against the asset's 128 MiB, so the asset is refused
// with the extraction's error instead of installing as 160 MiB that no
// package could hold.
TEST_F(PackageTextureBounds, OutputsPastTheAssetsBoundRefuseTheAsset) {
    WriteTexturePackage(Path("many.cdp"), 2048, 60);
    ASSERT_LT(fs::file_size(Path("many.cdp")), 200 * 1024u);
    const RunResult r = Install("many.cdp");
    EXPECT_NE(r.out.find("- <kuid:5:20> : The asset's files exceed 128 MiB\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Installed"), std::string::npos) << r.out;
    EXPECT_FALSE(Installed());
    ExpectNothingStranded();
}

// Two descriptors name one 8192 x 8192 image (256 MiB decoded) of a 2 MiB
// package: the host converts them one after the other within its budget and
// never holds a gigabyte; the asset installs with both outputs. (Before the
// budget each conversion took the host to 2.7 GB, both at once.)
TEST_F(PackageTextureBounds, ALargeImageConvertsWithinTheHostsMemory) {
    WriteTexturePackage(Path("big.cdp"), 8192, 2);
    ASSERT_LT(fs::file_size(Path("big.cdp")), 3 * kMiB);
    const RunResult r = Install("big.cdp");
    EXPECT_EQ(r.out, "; <kuid:5:20> : Installed\n" + kOk);
    ASSERT_TRUE(Installed());
    for (const char* output : {"t0.texture", "t1.texture"})
        EXPECT_GT(fs::file_size(Path(std::string("UserData/local/kuid_5_20/") + output)), 42 * kMiB) << output;
    ExpectNothingStranded();
    ExpectTheHostBelowAGigabyte();
}

// Four descriptors name one 8192 x 8192 image of a 2 MiB package: the host
// converts them one after another within its budget, never holding a
// gigabyte, until the outputs (43 MiB each) pass the asset's 128 MiB; the
// asset is then refused with the extraction's error, and nothing of it or of
// its conversion stays.
TEST_F(PackageTextureBounds, FourDescriptorsOfALargeImageFailCleanlyWithinTheHostsMemory) {
    // Its memory is the point, and ThreadSanitizer's shadow memory counts in it.
    if (kThreadSanitized) GTEST_SKIP() << "ThreadSanitizer's shadow memory counts in the resident size";
    WriteTexturePackage(Path("big.cdp"), 8192, 4);
    ASSERT_LT(fs::file_size(Path("big.cdp")), 3 * kMiB);
    const RunResult r = Install("big.cdp");
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("- <kuid:5:20> : The asset's files exceed 128 MiB\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Installed"), std::string::npos) << r.out;
    EXPECT_FALSE(Installed());
    ExpectNothingStranded();
    ExpectTheHostBelowAGigabyte();
}

// Assets convert side by side in the hosts while the next are staged: one
// refused past its bound between assets whose images are missing and one
// without a descriptor. Each asset's fate is its own, and the notes come in
// the package's order, the slow refusal's before those of the asset after it.
TEST_F(PackageTextureBounds, EachAssetOfAPackageConvertsOnItsOwnAndItsNotesKeepTheirPlace) {
    WritePackage(Path("four.cdp"), {TextureEntry(KUID(5, 21, 0), 0, 1), TextureEntry(KUID(5, 22, 0), 2048, 60),
                                    TextureEntry(KUID(5, 23, 0), 0, 2), TextureEntry(KUID(5, 24, 0), 0, 0)});
    const RunResult r = Install("four.cdp");
    EXPECT_NE(r.out.find("- <kuid:5:22> : The asset's files exceed 128 MiB\n"), std::string::npos) << r.out;
    // The asset each note names, in the order given, up to the installs.
    std::string named;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line) && line.find(" : Installed") == std::string::npos;)
        if (line.rfind("<kuid:5:2", 2) == 2 && line.size() > 11 && (named.empty() || named.back() != line[11]))
            named += line[11];
    EXPECT_EQ(named, "123") << r.out;
    EXPECT_NE(r.out.find("; <kuid:5:21> : Installed\n; <kuid:5:23> : Installed\n; <kuid:5:24> : Installed\nOK ("),
              std::string::npos)
        << r.out;
    for (const char* file : {"kuid_5_21/t0.texture.txt", "kuid_5_23/t0.texture.txt", "kuid_5_23/t1.texture.txt",
                             "kuid_5_24"})
        EXPECT_TRUE(fs::exists(Path(std::string("UserData/local/") + file))) << file;
    EXPECT_FALSE(fs::exists(Path("UserData/local/kuid_5_22")));
    ExpectNothingStranded();
}

// More assets than are converted at once, with and without descriptors:
// the threads that wait on the hosts are taken again and again, every asset
// installs, and the notes still come in the package's order.
TEST_F(PackageTextureBounds, MoreAssetsThanConvertAtOnceKeepTheirNotesInOrder) {
    const int kDescriptors[] = {1, 0, 2, 1, 1, 0, 0, 1, 2, 1};
    std::vector<SoupPtr> entries;
    std::string withDescriptors;
    std::string installed;
    for (int i = 0; i < int(std::size(kDescriptors)); ++i) {
        entries.push_back(TextureEntry(KUID(5, 30 + i, 0), 0, kDescriptors[i]));
        if (kDescriptors[i] > 0) withDescriptors += char('0' + i);
        installed += "; <kuid:5:3" + std::to_string(i) + "> : Installed\n";
    }
    WritePackage(Path("ten.cdp"), entries);
    const RunResult r = Install("ten.cdp");
    std::string named;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line) && line.find(" : Installed") == std::string::npos;)
        if (line.rfind("<kuid:5:3", 2) == 2 && line.size() > 11 && (named.empty() || named.back() != line[11]))
            named += line[11];
    EXPECT_EQ(named, withDescriptors) << r.out;
    EXPECT_NE(r.out.find(installed + "OK ("), std::string::npos) << r.out;
    for (int i = 0; i < int(std::size(kDescriptors)); ++i)
        for (int d = 0; d < kDescriptors[i]; ++d)
            EXPECT_TRUE(fs::exists(Path("UserData/local/kuid_5_3" + std::to_string(i) + "/t" + std::to_string(d) +
                                        ".texture.txt")));
    ExpectNothingStranded();
}

// The host dies while it converts (a descriptor then carries its temporary
// name in the staged copy): the asset is not installed, an error names it, and
// neither the staging nor a temporary name is left behind.
TEST_F(PackageTextureBounds, AHostThatDiesMidConversionLeavesNothingInstalled) {
    WriteTexturePackage(Path("big.cdp"), 8192, 2);
    const std::string log = Path("install.log");
    const int install =
        StartProgramLogging({tree.Korvexutil(), "installcdp", Path("big.cdp")}, log);
    ASSERT_GT(install, 0);
    ASSERT_TRUE(WaitUntil([&] { return !FilesNamed(Path("UserData/local"), ".convert-tex.txt").empty(); },
                          std::chrono::seconds(kInstallSeconds)));
    const std::vector<int> hosts = tree.RunningCommandHosts();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(kill(hosts[0], SIGKILL), 0);
    EXPECT_NE(WaitChild(install, std::chrono::seconds(kInstallSeconds)), -1);
    std::ifstream in(log);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("- <kuid:5:20> : Command host failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("- <kuid:5:20> : The asset's textures could not be converted: it is not installed\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Installed"), std::string::npos) << out;
    EXPECT_FALSE(Installed());
    ExpectNothingStranded();
}

// The host dies while it converts an asset being committed: the commit goes
// on as after any failed conversion, and the user's folder has its
// descriptors under their own names again, none under a temporary one.
TEST_F(PackageTextureBounds, AHostThatDiesMidCommitLeavesTheDescriptorsTheirNames) {
    tree.WriteFile("fx/big/config.txt", "kuid <kuid:5:20>\nkind \"scenery\"\nusername \"Big Texture\"\n");
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:20> : Installed\n" + kOk);
    Expect({"edit", "<kuid:5:20>"}, 0, "+ <kuid:5:20> : kuid_5_20/\n" + kOk);
    const std::string folder = "UserData/editing/kuid_5_20/";
    texbytes::WriteFile(Path(folder + "img.tga"), texbytes::TgaRle24(8192, 8192, 128, [](int x, int y) {
                            return uint32_t(x / 128 * 40 + y) & 0xFFFFFF;
                        }));
    for (const char* name : {"t0.texture.txt", "t1.texture.txt"}) tree.WriteFile(folder + name, "Primary=img.tga\n");
    const std::string log = Path("commit.log");
    const int commit = StartProgramLogging({tree.Korvexutil(), "commit", "<kuid:5:20>"}, log);
    ASSERT_GT(commit, 0);
    ASSERT_TRUE(WaitUntil([&] { return !FilesNamed(Path(folder), ".convert-tex.txt").empty(); },
                          std::chrono::seconds(kInstallSeconds)));
    const std::vector<int> hosts = tree.RunningCommandHosts();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(kill(hosts[0], SIGKILL), 0);
    EXPECT_NE(WaitChild(commit, std::chrono::seconds(kInstallSeconds)), -1);
    std::ifstream in(log);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("- <kuid:5:20> : Command host failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("; <kuid:5:20> : Committed\n"), std::string::npos) << out;
    for (const char* name : {"t0.texture.txt", "t1.texture.txt"})
        EXPECT_TRUE(fs::exists(Path(std::string("UserData/local/kuid_5_20/") + name))) << name;
    EXPECT_EQ(FilesNamed(Path("UserData"), "convert-tex"), std::vector<std::string>());
}

}  // namespace
