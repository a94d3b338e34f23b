// The folder conversion in process: the walk over a content folder, the
// jobs it starts and what they leave behind, without a daemon (acceleration
// then counts as disabled).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "mesh/ResourceDatabaseCache.h"
#include "mesh/TextureConversion.h"
#include "results/ResultsLog.h"
#include "support/TextureBytes.h"

namespace {

namespace fs = std::filesystem;

class TextureConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMainThread();
        std::string pattern = (fs::temp_directory_path() / "Korvex-Convert-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/UserData/editing");
        ASSERT_TRUE(InitInstallPaths(root_));
    }
    void TearDown() override {
        ResourceDatabaseCache::Flush();
        fs::remove_all(root_);
    }

    std::string Editing(const std::string& relative) const { return root_ + "/UserData/editing/" + relative; }
    void Write(const std::string& path, const std::string& text) const { texbytes::WriteText(path, text); }
    // A descriptor of an opaque 256 x 256 image in the editing folder.
    void WriteTexture(const std::string& relative) const {
        const std::string name = fs::path(relative).filename().string();
        Write(Editing(relative + ".texture.txt"), "Primary=" + name + ".tga\n");
        texbytes::WriteFile(Editing(relative + ".tga"), texbytes::Tga32(256, 256, texbytes::Gradient(256, 256)));
    }

    // "<severity> <text>" per entry.
    std::vector<std::string> Entries() { return Entries(log_); }
    static std::vector<std::string> Entries(ResultsLog& log) {
        std::vector<std::string> lines;
        log.Lock();
        for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next())
            lines.push_back(std::to_string(it.Get()->severity) + " " + it.Get()->text.Std());
        log.Unlock();
        return lines;
    }

    // Every file below the editing folder that has the extension.
    std::vector<std::string> FilesEndingIn(const std::string& ending) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root_ + "/UserData/editing")) {
            const std::string path = entry.path().string();
            if (path.size() >= ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0)
                found.push_back(fs::relative(entry.path(), root_ + "/UserData/editing").generic_string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string root_;
    ResultsLog log_;
};

TEST_F(TextureConversionTest, AFolderWithoutDescriptorsConvertsWithoutAMessage) {
    Write(Editing("plain/readme.txt"), "nothing here");
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "plain", log_), kTextureConversionComplete);
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString(), Editing("plain"), log_), kTextureConversionComplete);
    EXPECT_EQ(Entries(), std::vector<std::string>());
}

// The folder's name is a prefix of its sibling's: only the folder itself is
// walked, and the sibling's descriptor, whose image is missing, is never
// touched.
TEST_F(TextureConversionTest, TheWalkStaysInTheFolderItWasGiven) {
    WriteTexture("tex/wall");
    Write(Editing("tex2/broken.texture.txt"), "Primary=missing.tga\n");
    Write(Editing("tex2/broken.texture"), "old");
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "tex", log_), kTextureConversionComplete);
    EXPECT_EQ(Entries(), std::vector<std::string>());
    EXPECT_EQ(FilesEndingIn(".texture"), (std::vector<std::string>{"tex/wall.texture", "tex2/broken.texture"}));
    // A trailing separator names the same folder.
    fs::remove(Editing("tex/wall.texture"));
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "tex/", log_), kTextureConversionComplete);
    EXPECT_EQ(FilesEndingIn(".texture"), (std::vector<std::string>{"tex/wall.texture", "tex2/broken.texture"}));
}

// Links are never followed: a linked folder is not walked and a linked
// descriptor not converted, so nothing is read or written through them.
TEST_F(TextureConversionTest, LinksAreNotFollowed) {
    WriteTexture("outside/far");
    WriteTexture("linked/near");
    fs::create_directory_symlink(Editing("outside"), Editing("linked/folder"));
    fs::create_symlink(Editing("outside/far.texture.txt"), Editing("linked/link.texture.txt"));
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "linked", log_), kTextureConversionComplete);
    EXPECT_EQ(Entries(), std::vector<std::string>());
    EXPECT_EQ(FilesEndingIn(".texture"), std::vector<std::string>{"linked/near.texture"});
    EXPECT_TRUE(fs::is_symlink(Editing("linked/link.texture.txt")));
}

// The folder given is a link, or lies below one, to a folder outside: it is
// not searched by either road, so nothing there is deleted or renamed.
TEST_F(TextureConversionTest, AGivenFolderBehindALinkIsNotSearched) {
    const std::string outside = root_ + "/elsewhere";
    Write(outside + "/sub/a.texture.txt", "Primary=a.tga\n");
    texbytes::WriteFile(outside + "/sub/a.tga", texbytes::Tga32(256, 256, texbytes::Gradient(256, 256)));
    Write(outside + "/sub/a.texture", "old");
    fs::create_directory_symlink(outside + "/sub", Editing("lnk"));
    fs::create_directory_symlink(outside, Editing("up"));
    struct Case {
        const char* folderName;
        std::string folder;
    };
    const Case cases[] = {
        {"", Editing("lnk")},
        {"editing", "lnk/"},
        {"", Editing("up/sub")},
        {"editing", "up/sub"},
    };
    for (const Case& c : cases) {
        ResultsLog log;
        EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString(c.folderName), c.folder, log), kTextureConversionFailed)
            << c.folder;
        EXPECT_EQ(Entries(log), std::vector<std::string>{"3 Unable to search path: '" + c.folder + "'"});
        std::ifstream in(outside + "/sub/a.texture");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old") << c.folder;
        EXPECT_TRUE(fs::exists(outside + "/sub/a.texture.txt")) << c.folder;
        EXPECT_FALSE(fs::exists(outside + "/sub/a.convert-tex.txt")) << c.folder;
    }
}

// A descriptor directly in the user-data folder, or in a folder there that is
// no content folder, names no content folder: nothing is converted, renamed
// or deleted, not even files of those names in the installation folder.
TEST_F(TextureConversionTest, UserDataOutsideTheContentFoldersIsNoContentFolder) {
    Write(root_ + "/UserData/foo/a.texture.txt", "Primary=a.tga\n");
    texbytes::WriteFile(root_ + "/UserData/foo/a.tga", texbytes::Tga32(256, 256, texbytes::Gradient(256, 256)));
    Write(root_ + "/foo/a.texture", "installed");
    Write(root_ + "/foo/a.texture.txt", "installed descriptor");
    Write(root_ + "/UserData/b.texture.txt", "Primary=b.tga\n");
    struct Case {
        std::string folder;
        std::string descriptor;
    };
    const Case cases[] = {
        {root_ + "/UserData/foo", root_ + "/UserData/foo/a.texture.txt"},
        {root_ + "/UserData/b.texture.txt", root_ + "/UserData/b.texture.txt"},
    };
    for (const Case& c : cases) {
        ResultsLog log;
        if (fs::is_directory(c.folder)) {
            EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString(), c.folder, log), kTextureConversionFailed);
        } else {
            QelTextureConvertFileRPC job;
            QelTextureConvertFileRPC::Start(Ryn::PString(), &job, c.folder, &log);
            job.Wait();
            EXPECT_FALSE(job.Succeeded());
        }
        EXPECT_EQ(Entries(log),
                  std::vector<std::string>{"3 Unable to determine relative path for '" + c.descriptor + "'"});
    }
    auto contents = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(contents(root_ + "/foo/a.texture"), "installed");
    EXPECT_EQ(contents(root_ + "/foo/a.texture.txt"), "installed descriptor");
    EXPECT_FALSE(fs::exists(root_ + "/foo/a.convert-tex.txt"));
    EXPECT_TRUE(fs::exists(root_ + "/UserData/foo/a.texture.txt"));
    EXPECT_FALSE(fs::exists(root_ + "/UserData/foo/a.convert-tex.txt"));
    EXPECT_FALSE(fs::exists(root_ + "/UserData/foo/a.texture"));
    EXPECT_TRUE(fs::exists(root_ + "/UserData/b.texture.txt"));
}

// A descriptor outside every content folder: the message, result 0, and the
// job loads nothing (no database is opened for it).
TEST_F(TextureConversionTest, ADescriptorOutsideTheContentFoldersIsReportedAndLoadsNothing) {
    const std::string outside = root_ + "/outside";
    Write(outside + "/a.texture.txt", "Primary=a.tga\n");
    texbytes::WriteFile(outside + "/a.tga", texbytes::Tga32(256, 256, texbytes::Gradient(256, 256)));
    ResourceDatabaseCache::Flush();
    const int32_t open = ResourceDatabaseCache::CountOpen();
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString(), outside, log_), kTextureConversionFailed);
    EXPECT_EQ(Entries(), std::vector<std::string>{"3 Unable to determine relative path for '" + outside +
                                                  "/a.texture.txt'"});
    EXPECT_EQ(ResourceDatabaseCache::CountOpen(), open);
    EXPECT_FALSE(fs::exists(outside + "/a.texture"));
}

TEST_F(TextureConversionTest, AFolderThatCannotBeSearchedFails) {
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "none", log_), kTextureConversionFailed);
    EXPECT_EQ(Entries(), std::vector<std::string>{"3 Unable to search path: 'none'"});
}

// Each descriptor has its own name again after its job, whether or not it
// converted; the old output of every descriptor is gone first.
TEST_F(TextureConversionTest, DescriptorsKeepTheirNamesAndOldOutputsGo) {
    WriteTexture("set/good");
    Write(Editing("set/good.texture"), "old");
    Write(Editing("set/bad.texture.txt"), "Primary=missing.tga\n");
    Write(Editing("set/bad.texture"), "old");
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "set", log_), kTextureConversionFailed);
    EXPECT_EQ(Entries(), std::vector<std::string>{"3 $qeltexture_load_error"});
    EXPECT_EQ(FilesEndingIn(".texture.txt"), (std::vector<std::string>{"set/bad.texture.txt", "set/good.texture.txt"}));
    EXPECT_EQ(FilesEndingIn(".texture"), std::vector<std::string>{"set/good.texture"});
    EXPECT_EQ(FilesEndingIn(".convert-tex.txt"), std::vector<std::string>());
}

// Of two jobs, the one whose output cannot be written (a folder holds its
// name) fails with its own message; the other converts and adds nothing.
TEST_F(TextureConversionTest, AnOutputThatCannotBeWrittenFailsOnlyItsJob) {
    WriteTexture("pair/good");
    WriteTexture("pair/blocked");
    fs::create_directories(Editing("pair/blocked.texture/keep"));
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "pair", log_), kTextureConversionFailed);
    EXPECT_EQ(Entries(), std::vector<std::string>{"3 Unable to write output file 'pair/blocked.texture'"});
    EXPECT_TRUE(fs::is_regular_file(Editing("pair/good.texture")));
    EXPECT_TRUE(fs::is_directory(Editing("pair/blocked.texture/keep")));
    EXPECT_EQ(FilesEndingIn(".texture.txt"),
              (std::vector<std::string>{"pair/blocked.texture.txt", "pair/good.texture.txt"}));
}

// A descriptor whose temporary name is taken is not moved over that file.
TEST_F(TextureConversionTest, ATakenTemporaryNameIsNotOverwritten) {
    WriteTexture("taken/wall");
    Write(Editing("taken/wall.convert-tex.txt"), "the user's own");
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "taken", log_), kTextureConversionFailed);
    EXPECT_EQ(Entries(), std::vector<std::string>{"3 Unable to rename file 'taken/wall.texture.txt' in subst 'editing'"});
    std::ifstream in(Editing("taken/wall.convert-tex.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own");
    EXPECT_TRUE(fs::exists(Editing("taken/wall.texture.txt")));
}

// The descriptor cannot go back to its own name (a folder took it while it
// was converted): the job says so and fails.
TEST_F(TextureConversionTest, AFailedMoveBackFailsTheJob) {
    WriteTexture("back/wall");
    QelTextureConvertFileRPC job;
    QelTextureConvertFileRPC::Start(Ryn::PString("editing"), &job, "back/wall.texture.txt", &log_);
    // Only the preparation has run: its steps wait for this thread to pump.
    ASSERT_TRUE(fs::exists(Editing("back/wall.convert-tex.txt")));
    fs::create_directory(Editing("back/wall.texture.txt"));
    fs::create_directory(Editing("back/wall.texture.txt/keep"));
    job.Wait();
    EXPECT_FALSE(job.Succeeded());
    EXPECT_EQ(Entries(),
              std::vector<std::string>{"3 Unable to rename file 'back/wall.convert-tex.txt' in subst 'editing'"});
}

// Whatever the save throws, a standard exception or any other, becomes the
// job's failure with its message; the descriptor goes back to its name.
TEST_F(TextureConversionTest, AnExceptionFromTheSaveFailsOnlyTheJob) {
    const struct {
        const char* what;
        std::function<void()> thrower;
        const char* text;
    } cases[] = {
        {"standard", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"other", [] { throw 42; }, "unknown exception"},
    };
    WriteTexture("throw/wall");
    for (const auto& c : cases) {
        ResultsLog log;
        QelTextureConvertFileRPC job;
        job.SetBeforeSaveForTesting(c.thrower);
        QelTextureConvertFileRPC::Start(Ryn::PString("editing"), &job, "throw/wall.texture.txt", &log);
        job.Wait();
        EXPECT_FALSE(job.Succeeded()) << c.what;
        EXPECT_EQ(Entries(log), std::vector<std::string>{std::string("3 Exception '") + c.text +
                                                         "' thrown while processing 'throw/wall.texture'"})
            << c.what;
        EXPECT_EQ(FilesEndingIn(".texture.txt"), std::vector<std::string>{"throw/wall.texture.txt"}) << c.what;
        EXPECT_EQ(FilesEndingIn(".convert-tex.txt"), std::vector<std::string>()) << c.what;
        EXPECT_EQ(FilesEndingIn(".texture"), std::vector<std::string>()) << c.what;
    }
}

// Many descriptors: the walk never lets every job hold its image at once,
// only a few per worker.
TEST_F(TextureConversionTest, OnlyAFewJobsHoldTheirImagesAtOnce) {
    for (int i = 0; i < 24; ++i) WriteTexture("many/t" + std::to_string(i));
    QelTextureConvertFileRPC::ResetPeakLoadedJobs();
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "many", log_), kTextureConversionComplete);
    EXPECT_EQ(Entries(), std::vector<std::string>());
    EXPECT_EQ(FilesEndingIn(".texture").size(), 24u);
    const int32_t peak = QelTextureConvertFileRPC::GetPeakLoadedJobs();
    EXPECT_GE(peak, 1);
    EXPECT_LE(peak, std::max(2, 2 * CallbackQueue::CountWorkers()));
}

}  // namespace
