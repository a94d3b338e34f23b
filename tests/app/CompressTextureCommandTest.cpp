// compresstexture and the daemon's conversion on install, end to end: the
// real korvexutil converts a folder's texture descriptors; the real daemon
// has a command host convert an installed asset's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/InstallTree.h"
#include "support/SecondUser.h"
#include "support/TestPaths.h"
#include "support/TextureBytes.h"

namespace {

namespace fs = std::filesystem;

// A TGA of the size with the alpha function's value in every pixel;
// colours vary, so a compressor has work to do.
template <class Alpha>
std::string Tga(int width, int height, Alpha alpha) {
    std::vector<uint32_t> pixels = texbytes::Gradient(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t& pixel = pixels[size_t(y) * size_t(width) + size_t(x)];
            pixel = uint32_t(alpha(x, y)) << 24 | (pixel & 0xFFFFFFu);
        }
    const std::vector<uint8_t> bytes = texbytes::Tga32(width, height, pixels);
    return std::string(bytes.begin(), bytes.end());
}

std::string Opaque(int side) { return Tga(side, side, [](int, int) { return 255; }); }

uint32_t LE32At(const std::string& bytes, size_t offset) {
    return uint32_t(uint8_t(bytes[offset])) | uint32_t(uint8_t(bytes[offset + 1])) << 8 |
           uint32_t(uint8_t(bytes[offset + 2])) << 16 | uint32_t(uint8_t(bytes[offset + 3])) << 24;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The header and the body's fixed fields of a compiled texture, read by hand.
struct CompiledTexture {
    bool headerOk = false;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t flags = 0;
};

CompiledTexture ReadCompiled(const fs::path& path) {
    const std::string bytes = ReadBytes(path);
    CompiledTexture texture;
    if (bytes.size() < 36) return texture;
    texture.headerOk = bytes.compare(0, 4, "RIRF") == 0 && LE32At(bytes, 4) == bytes.size() - 8 &&
                       bytes.compare(8, 4, "\x4D\x4D\x54\x46") == 0 && LE32At(bytes, 12) == 1;
    texture.format = LE32At(bytes, 16);
    texture.width = LE32At(bytes, 20);
    texture.height = LE32At(bytes, 24);
    texture.flags = LE32At(bytes, 28);
    return texture;
}

// Every file below the folder, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

class CompressTexture : public CommandTreeTest {
protected:
    // A descriptor, its image and an old compiled texture beside it.
    void WriteTexture(const std::string& name, const std::string& image) {
        tree.WriteFile(kTexfix + name + ".texture.txt", "Primary=" + fs::path(name).filename().string() + ".tga\n");
        tree.WriteFile(kTexfix + name + ".tga", image);
        tree.WriteFile(kTexfix + name + ".texture", "old");
    }

    void WriteGoodTextures() {
        WriteTexture("wall", Opaque(256));
        WriteTexture("glass", Tga(256, 256, [](int x, int) { return x; }));
        WriteTexture("mask", Tga(256, 256, [](int x, int y) { return (x / 8 + y / 8) % 2 ? 255 : 0; }));
        WriteTexture("small", Opaque(32));
        WriteTexture("sub/deep", Opaque(256));
    }

    // Run where the user stands: beside the user-data folder.
    void ExpectConvert(const std::string& folder, int status, const std::string& out) {
        Expect({"compresstexture", folder}, status, out, Path("bin"));
    }

    const std::string kTexfix = "UserData/editing/texfix/";
};

// The compression library and the image libraries it brings are loaded only
// by a compression: the program's own start-up does not map them.
TEST(CompressTextureModule, OnlyTheModuleNeedsTheCompressionLibrary) {
    const RunResult program = RunProgram("/usr/bin/ldd", {testpaths::kKorvexutil}, "/");
    ASSERT_EQ(program.status, 0) << program.err;
    EXPECT_EQ(program.out.find("libnvtt"), std::string::npos) << program.out;
    const std::string module = (fs::path(testpaths::kKorvexutil).parent_path() / "libkorvextexturetools.so").string();
    const RunResult tools = RunProgram("/usr/bin/ldd", {module}, "/");
    ASSERT_EQ(tools.status, 0) << tools.err;
    EXPECT_NE(tools.out.find("libnvtt"), std::string::npos) << tools.out;
}

TEST_F(CompressTexture, ConvertsEveryDescriptorAndReportsTheOneThatFails) {
    WriteGoodTextures();
    tree.WriteFile(kTexfix + "bad.texture.txt", "Primary=nowhere.tga\n");
    tree.WriteFile(kTexfix + "bad.texture", "old");

    ExpectConvert("../UserData/editing/texfix", 255,
                  "- <NULL> : Unable to load the texture texfix/bad.texture.txt in editing\n" + Summary(1));

    struct Expected {
        const char* name;
        uint32_t format;
        uint32_t size;
        uint32_t flags;
    };
    const Expected expected[] = {
        {"wall", 10, 256, 0}, {"glass", 12, 256, 1}, {"mask", 10, 256, 1}, {"small", 3, 32, 0}, {"sub/deep", 10, 256, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const CompiledTexture texture = ReadCompiled(Path(kTexfix + e.name + ".texture"));
        EXPECT_TRUE(texture.headerOk);
        EXPECT_EQ(texture.format, e.format);
        EXPECT_EQ(texture.width, e.size);
        EXPECT_EQ(texture.height, e.size);
        EXPECT_EQ(texture.flags & 1, e.flags);
    }
    // The old output of the one that failed is gone; every descriptor has
    // its own name again.
    EXPECT_EQ(FilesBelow(Path(kTexfix)),
              (std::vector<std::string>{"bad.texture.txt", "glass.texture", "glass.texture.txt", "glass.tga",
                                        "mask.texture", "mask.texture.txt", "mask.tga", "small.texture",
                                        "small.texture.txt", "small.tga", "sub/deep.texture", "sub/deep.texture.txt",
                                        "sub/deep.tga", "wall.texture", "wall.texture.txt", "wall.tga"}));
}

// A descriptor that cannot be converted is named by its own name, as the
// user knows it, whatever is wrong with it; it keeps that name.
TEST_F(CompressTexture, ABadDescriptorIsNamedByItsOwnName) {
    struct Case {
        const char* what;
        const char* descriptor;
    };
    const Case cases[] = {
        {"missing image", "Primary=nowhere.tga\n"},
        {"unknown hint", "Primary=wall.tga\nHint=bogus\n"},
    };
    tree.WriteFile(kTexfix + "sub/wall.tga", Opaque(256));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.WriteFile(kTexfix + "sub/wall.texture.txt", c.descriptor);
        ExpectConvert("../UserData/editing/texfix", 255,
                      "- <NULL> : Unable to load the texture texfix/sub/wall.texture.txt in editing\n" + Summary(1));
        EXPECT_EQ(FilesBelow(Path(kTexfix)), (std::vector<std::string>{"sub/wall.texture.txt", "sub/wall.tga"}));
    }
}

TEST_F(CompressTexture, AFolderThatConvertsWholeSucceeds) {
    WriteGoodTextures();
    ExpectConvert("../UserData/editing/texfix", 0, kOk);
    EXPECT_EQ(ReadCompiled(Path(kTexfix + "wall.texture")).format, 10u);

    fs::create_directories(Path("UserData/editing/empty"));
    ExpectConvert("../UserData/editing/empty", 0, kOk);
}

// Without the texture-tools module beside the program a conversion fails as
// any failed conversion does: counted as an error, its old output gone.
TEST_F(CompressTexture, WithoutTheModuleNothingIsConverted) {
    fs::remove(tree.Bin() + "/libkorvextexturetools.so");
    WriteTexture("wall", Opaque(256));
    const RunResult run = RunProgram(tree.Korvexutil(), {"compresstexture", "../UserData/editing/texfix"}, Path("bin"));
    EXPECT_EQ(run.status, 255) << run.out << run.err;
    EXPECT_FALSE(fs::exists(Path(kTexfix + "wall.texture")));
    EXPECT_NE(run.out.find(Summary(1)), std::string::npos) << run.out;
}

TEST_F(CompressTexture, WrongArgumentsFailClearly) {
    Expect({"compresstexture"}, 255, "- <NULL> : Missing AssetID parameter.\n" + Summary(1));

    tree.WriteFile("outside/a.texture.txt", "Primary=a.tga\n");
    tree.WriteFile("outside/a.tga", Opaque(256));
    ExpectConvert("../outside", 255,
                  "- <NULL> : Unable to determine relative path for '" + Path("outside/a.texture.txt") + "'\n" +
                      Summary(1));
    EXPECT_FALSE(fs::exists(Path("outside/a.texture")));
    EXPECT_TRUE(fs::exists(Path("outside/a.texture.txt")));
}

// Runs the tree's korvexutil as the second user, without the asset
// database, from the folder; its output and exit status.
RunResult RunAsSecondUser(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
    RunResult result;
    int out[2];
    if (pipe(out) != 0) return result;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (!BecomeSecondUser() || chdir(folder.c_str()) != 0) _exit(120);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// A sub-folder the user may not search fails the walk; the rest of the
// tree still converts. Only another user can be kept out of a folder, and
// its daemon and the database's lock are then that user's: the installation
// is one of its own, whose daemon that user ends.
TEST(CompressTextureAsSecondUser, AFolderThatCannotBeSearchedFailsTheWalkButTheRestConverts) {
    SKIP_UNLESS_ROOT();
    AdoptOrphans();
    InstallTree tree;
    auto path = [&](const std::string& relative) { return tree.Root() + "/" + relative; };
    const std::string texfix = "UserData/editing/texfix/";
    for (const std::string name : {"wall", "sub/deep"}) {
        tree.WriteFile(texfix + name + ".texture.txt", "Primary=" + fs::path(name).filename().string() + ".tga\n");
        tree.WriteFile(texfix + name + ".tga", Opaque(256));
    }
    tree.WriteFile(texfix + "locked/hidden.texture.txt", "Primary=hidden.tga\n");
    // The second user may use the installation and write its user data.
    for (const std::string& folder : {tree.Root(), tree.Bin()})
        fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(path("UserData"), fs::perms::all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(path("UserData")))
        fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(path(texfix + "locked"), fs::perms::none);

    const RunResult r = RunAsSecondUser(tree.Korvexutil(), {"compresstexture", "../" + texfix}, tree.Bin());
    EXPECT_EQ(r.out, "- <NULL> : Unable to search path: '" + path(texfix + "locked") + "'\n" + Summary(1));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(ReadCompiled(path(texfix + "wall.texture")).format, 10u);
    EXPECT_EQ(ReadCompiled(path(texfix + "sub/deep.texture")).format, 10u);
    fs::permissions(path(texfix + "locked"), fs::perms::owner_all);

    EXPECT_EQ(RunAsSecondUser(tree.Korvexutil(), {"closeqeldaemon"}, tree.Bin()).status, 0);
    EXPECT_TRUE(tree.AwaitNoDaemon()) << "the daemon did not end";
    for (int pid : tree.RunningDaemons()) KillProcess(pid);
    EXPECT_TRUE(ReapChildren()) << "a child process did not end";
    RemoveDatabaseRecord(tree.DatabasePath());
}

// The checker's brick texture asset, installed from a folder that holds
// only its descriptor and image: the daemon's host compresses it on the way
// in, so the installed asset validates clean.
TEST_F(CompressTexture, AnInstalledTextureAssetIsConvertedAndValidates) {
    tree.WriteFile("fx/brick/config.txt",
                   "kuid <kuid:5:10>\nkind \"texture\"\nusername \"Brick\"\nkorvex-build 3.3\n"
                   "category-class \"JC\"\ntexture \"brick.texture\"\n");
    tree.WriteFile("fx/brick/brick.texture.txt", "Primary=brick.tga\n");
    tree.WriteFile("fx/brick/brick.tga", Opaque(256));
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:10> : Installed\n" + kOk);
    EXPECT_TRUE(ReadCompiled(Path("UserData/local/kuid_5_10/brick.texture")).headerOk);
    EXPECT_FALSE(fs::exists(Path("fx/brick/brick.texture"))) << "the user's folder was written to";
    Expect({"validate", "<kuid:5:10>"}, 0, kOk);
}

// Committing an edited asset converts its descriptors first; one that
// fails is reported, keeps the compiled texture it had, and the commit
// still goes through.
TEST_F(CompressTexture, ACommitConvertsAndAFailedConversionDoesNotStopIt) {
    tree.WriteFile("fx/brick/config.txt", "kuid <kuid:5:10>\nkind \"texture\"\nusername \"Brick\"\n");
    Expect({"installfrompath", "fx"}, 0, "; <kuid:5:10> : Installed\n" + kOk);
    Expect({"edit", "<kuid:5:10>"}, 0, "+ <kuid:5:10> : kuid_5_10/\n" + kOk);
    const std::string folder = "UserData/editing/kuid_5_10/";
    tree.WriteFile(folder + "brick.texture.txt", "Primary=brick.tga\n");
    tree.WriteFile(folder + "brick.tga", Opaque(256));
    tree.WriteFile(folder + "bad.texture.txt", "Primary=none.tga\n");
    tree.WriteFile(folder + "bad.texture", "compiled elsewhere");
    Expect({"commit", "<kuid:5:10>"}, 0,
           "- <kuid:5:10> : Unable to load the texture bad.texture.txt in editing\n"
           "; <kuid:5:10> : Committed\n" +
               Summary(1));
    EXPECT_EQ(ReadCompiled(Path("UserData/local/kuid_5_10/brick.texture")).format, 10u);
    EXPECT_TRUE(fs::exists(Path("UserData/local/kuid_5_10/bad.texture.txt")));
    EXPECT_EQ(ReadBytes(Path("UserData/local/kuid_5_10/bad.texture")), "compiled elsewhere");
}

}  // namespace
