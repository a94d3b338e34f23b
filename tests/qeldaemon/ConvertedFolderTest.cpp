// What a texture conversion may leave in an asset's folder, and how a
// folder a dead host left is given its descriptors' names back.
#include "qeldaemon/ConvertedFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>

#include "support/ScratchFile.h"
#include "support/TextureBytes.h"

namespace {

namespace fs = std::filesystem;
using Files = std::set<std::string>;

// Files named by their paths, each holding its own path.
void WriteNamed(const fs::path& root, std::initializer_list<const char*> names) {
    for (const char* name : names) texbytes::WriteText(root / name, name);
}

TEST(ConvertedFolder, OnlyOutputsOfDescriptorsMayComeOrGo) {
    const Files before = {"a.texture.txt", "art/B.Texture.TXT", "art/B.Texture", "img.tga", "x.texture"};
    struct Case {
        const char* what;
        Files after;
        bool expected;
    };
    const Case cases[] = {
        {"unchanged", before, true},
        {"outputs made", {"a.texture.txt", "a.texture", "art/B.Texture.TXT", "art/B.Texture", "img.tga", "x.texture"},
         true},
        {"an old output gone", {"a.texture.txt", "art/B.Texture.TXT", "img.tga", "x.texture"}, false},
        {"a descriptor under its temporary name",
         {"a.convert-tex.txt", "art/B.Texture.TXT", "art/B.Texture", "img.tga", "x.texture"}, false},
        {"an image gone", {"a.texture.txt", "art/B.Texture.TXT", "art/B.Texture", "x.texture"}, false},
        {"a file without descriptor gone", {"a.texture.txt", "art/B.Texture.TXT", "art/B.Texture", "img.tga"}, false},
        {"a stray file", {"a.texture.txt", "art/B.Texture.TXT", "art/B.Texture", "img.tga", "x.texture", "tmp"},
         false},
        {"an output of no descriptor", {"a.texture.txt", "art/B.Texture.TXT", "img.tga", "x.texture", "img.texture"},
         false},
        {"an unfinished write of an output",
         {"a.texture.txt", "a.texture.7-1.writing", "art/B.Texture.TXT", "art/B.Texture", "img.tga", "x.texture"},
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(ConvertedAsExpected(before, c.after), c.expected) << c.what;
}

// Each descriptor left under its temporary name (its ending in any case) gets
// its own name back, and an unfinished write of a descriptor's output goes; a
// name taken meanwhile, and every other file, are left alone.
TEST(ConvertedFolder, DescriptorsGetTheirNamesBack) {
    const ScratchFolder scratch("Korvex-Converted");
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path root = scratch.Path();
    WriteNamed(root, {"a.texture.txt", "art/B.TEXTURE.TXT", "c.texture.txt", "img.tga"});
    const Files before = ListConvertedFolder(root.string());
    EXPECT_EQ(before, (Files{"a.texture.txt", "art/B.TEXTURE.TXT", "c.texture.txt", "img.tga"}));
    // Given with a separator at its end, or one step out and in again, the folder lists the same names.
    EXPECT_EQ(ListConvertedFolder(root.string() + "/"), before);
    EXPECT_EQ(ListConvertedFolder((root / "art" / "..").string()), before);
    fs::rename(root / "a.texture.txt", root / "a.convert-tex.txt");
    fs::rename(root / "art/B.TEXTURE.TXT", root / "art/B.convert-tex.txt");
    fs::rename(root / "c.texture.txt", root / "c.convert-tex.txt");
    texbytes::WriteText(root / "c.texture.txt", "taken meanwhile");
    texbytes::WriteText(root / "user.txt", "added meanwhile");
    fs::create_symlink(root / "img.tga", root / "link.convert-tex.txt");
    texbytes::WriteText(root / "a.texture.4321-2.writing", "half an output");
    for (const char* name : {"img.texture.4321-3.writing", "user.txt.4321-4.writing", "a.texture.writing"})
        texbytes::WriteText(root / name, "not an output's");

    RestoreDescriptorNames(root.string(), before);
    EXPECT_EQ(ListConvertedFolder(root.string()),
              (Files{"a.texture.txt", "a.texture.writing", "art/B.TEXTURE.TXT", "c.convert-tex.txt", "c.texture.txt",
                     "img.texture.4321-3.writing", "img.tga", "user.txt", "user.txt.4321-4.writing"}));
    std::ifstream in(root / "art/B.TEXTURE.TXT");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "art/B.TEXTURE.TXT");
    EXPECT_TRUE(fs::is_symlink(root / "link.convert-tex.txt"));
}

// The listing holds the tree's regular files at every depth; links, to
// files or folders, and other kinds of entry are left out, and a descriptor
// is told only when one of those files is one.
TEST(ConvertedFolder, TheListingHoldsRegularFilesOnlyAndFollowsNoLink) {
    const ScratchFolder scratch("Korvex-Listed");
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path root = scratch.Path();
    WriteNamed(root, {"tree/a.pm", "tree/art/deep/wall.texture.txt", "tree/art/img.tga", "outside/b.texture.txt"});
    fs::create_directories(root / "tree/empty");
    fs::create_symlink(root / "outside/b.texture.txt", root / "tree/linked.texture.txt");
    fs::create_symlink(root / "outside", root / "tree/art/linked-folder");
    ASSERT_EQ(mkfifo((root / "tree/pipe.texture.txt").c_str(), 0600), 0);

    bool holdsDescriptor = false;
    EXPECT_EQ(ListConvertedFolder((root / "tree").string(), &holdsDescriptor),
              (Files{"a.pm", "art/deep/wall.texture.txt", "art/img.tga"}));
    EXPECT_TRUE(holdsDescriptor);
    fs::remove(root / "tree/art/deep/wall.texture.txt");
    EXPECT_EQ(ListConvertedFolder((root / "tree").string(), &holdsDescriptor), (Files{"a.pm", "art/img.tga"}));
    EXPECT_FALSE(holdsDescriptor);
    EXPECT_EQ(ListConvertedFolder((root / "missing").string(), &holdsDescriptor), Files{});
}

}  // namespace
