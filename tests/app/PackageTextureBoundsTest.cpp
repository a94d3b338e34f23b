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

// A package of one scenery asset whose `descriptors` descriptors all name
// one run-length TGA of side x side pixels (a small file of a large picture).
void WriteTexturePackage(const std::string& path, int side, int descriptors) {
    SoupPtr files;
    AddFile(files, "img.tga", texbytes::TgaRle24(side, side, 128, [](int x, int y) {
                return uint32_t(x / 128 * 40 + y) & 0xFFFFFF;
            }));
    const std::string descriptor = "Primary=img.tga\n";
    for (int i = 0; i < descriptors; ++i)
        AddFile(files, "t" + std::to_string(i) + ".texture.txt", std::vector<uint8_t>(descriptor.begin(), descriptor.end()));
    SoupPtr entry;
    entry.SetNamedTag("kuid", kAsset);
    entry.SetNamedTag("kind", "scenery");
    entry.SetNamedTag("username", "Big Texture");
    entry.SetNamedSoup("files", files);
    ContentPackage package;
    ASSERT_EQ(std::string(package.AddContent(entry).View()), "");
    ASSERT_EQ(std::string(package.SaveToFile(path.c_str()).View()), "");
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
