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

#include "app/TextureConversion.h"
#include "assetdb/ContentPackage.h"
#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "mesh/CompressAsciiResource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "results/ResultsLog.h"
#include "support/Sanitizers.h"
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
        QelTextureConvertFileRPC::SetMemoryBudgetForTesting(kConversionMemoryBytes);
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
    // A run-length TGA of the size in the editing folder: runs of 128 pixels,
    // so a large picture makes a small file (8192 x 8192 in 2 MiB).
    void WriteLargeImage(const std::string& relative, int side) const {
        texbytes::WriteFile(Editing(relative), texbytes::TgaRle24(side, side, 128, [](int x, int y) {
                                return uint32_t(x / 128 * 40 + y) & 0xFFFFFF;
                            }));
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

// The most this process has held resident, from the kernel's count.
uint64_t PeakResidentBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

constexpr uint64_t kMiB = uint64_t(1) << 20;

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

// Four descriptors name one 8192 x 8192 image of a 2 MiB file (256 MiB
// decoded): each conversion waits for the budget, so they run one at a time,
// and the process never holds a gigabyte. (Each conversion alone took 2.7 GB
// before the budget and the banded compression.)
TEST_F(TextureConversionTest, ConversionsOfALargeImageShareTheBudgetAndStayBelowAGigabyte) {
    // The waits for room run under ThreadSanitizer in the smaller tests below;
    // this one is about the resident size, which its shadow memory hides.
    if (kThreadSanitized) GTEST_SKIP() << "ThreadSanitizer's shadow memory counts in the resident size";
    WriteLargeImage("big/img.tga", 8192);
    ASSERT_LT(fs::file_size(Editing("big/img.tga")), 3 * kMiB);
    for (int i = 0; i < 4; ++i) Write(Editing("big/t" + std::to_string(i) + ".texture.txt"), "Primary=img.tga\n");
    QelTextureConvertFileRPC::ResetPeakReservedBytes();
    QelTextureConvertFileRPC::ResetPeakLoadedJobs();
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "big", log_), kTextureConversionComplete);
    EXPECT_EQ(Entries(), std::vector<std::string>());
    // DXT1, 8192 x 8192 and its levels: 4 bits a pixel, a third more.
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(fs::file_size(Editing("big/t" + std::to_string(i) + ".texture")), 42 * kMiB) << i;
    EXPECT_EQ(QelTextureConvertFileRPC::GetPeakLoadedJobs(), 1);
    EXPECT_LE(QelTextureConvertFileRPC::GetPeakReservedBytes(), kConversionMemoryBytes);
    EXPECT_GE(QelTextureConvertFileRPC::GetPeakReservedBytes(), 512 * kMiB);
    EXPECT_EQ(QelTextureConvertFileRPC::GetReservedBytes(), 0u);
    // Under AddressSanitizer freed memory is held in quarantine: the resident
    // size says nothing about the conversions' own use there.
    if (!kSanitized) EXPECT_LT(PeakResidentBytes(), 1024 * kMiB);
}

// Conversions wait for room: with room for one 1024 x 1024 conversion at a
// time, six run one after another and all convert.
TEST_F(TextureConversionTest, AConversionWaitsUntilItsImageFits) {
    WriteLargeImage("wait/img.tga", 1024);
    for (int i = 0; i < 6; ++i) Write(Editing("wait/t" + std::to_string(i) + ".texture.txt"), "Primary=img.tga\n");
    QelTextureConvertFileRPC::SetMemoryBudgetForTesting(60 * kMiB);
    QelTextureConvertFileRPC::ResetPeakReservedBytes();
    QelTextureConvertFileRPC::ResetPeakLoadedJobs();
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "wait", log_), kTextureConversionComplete);
    EXPECT_EQ(Entries(), std::vector<std::string>());
    EXPECT_EQ(FilesEndingIn(".texture").size(), 6u);
    EXPECT_EQ(QelTextureConvertFileRPC::GetPeakLoadedJobs(), 1);
    EXPECT_GT(QelTextureConvertFileRPC::GetPeakReservedBytes(), 30 * kMiB);
    EXPECT_LE(QelTextureConvertFileRPC::GetPeakReservedBytes(), 60 * kMiB);
    EXPECT_EQ(QelTextureConvertFileRPC::GetReservedBytes(), 0u);
}

// An image whose conversion could never fit the budget is refused before it
// is decoded, naming the descriptor and the image; its descriptor keeps its
// name and its old output goes, as for any failed conversion, while the
// other descriptor converts.
TEST_F(TextureConversionTest, AnImageThatCanNeverFitIsRefusedNamingDescriptorAndImage) {
    WriteLargeImage("refuse/Wall.tga", 2048);
    Write(Editing("refuse/wall.texture.txt"), "Primary=Wall.tga\n");
    Write(Editing("refuse/wall.texture"), "old");
    WriteTexture("refuse/small");
    QelTextureConvertFileRPC::SetMemoryBudgetForTesting(64 * kMiB);
    QelTextureConvertFileRPC::ResetPeakLoadedJobs();
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "refuse", log_), kTextureConversionFailed);
    EXPECT_EQ(Entries(), std::vector<std::string>{"3 The image 'Wall.tga' of 'refuse/wall.texture.txt' needs more "
                                                  "memory than a conversion may take"});
    EXPECT_EQ(FilesEndingIn(".texture"), std::vector<std::string>{"refuse/small.texture"});
    EXPECT_EQ(FilesEndingIn(".texture.txt"),
              (std::vector<std::string>{"refuse/small.texture.txt", "refuse/wall.texture.txt"}));
    EXPECT_EQ(FilesEndingIn(".convert-tex.txt"), std::vector<std::string>());
    EXPECT_EQ(QelTextureConvertFileRPC::GetReservedBytes(), 0u);
}

// With an asset's bounds, the files already there and every output count:
// an output past the size, or one that would leave too little free space, is
// not written and the bound's error follows its write failure; once a bound
// is reached no later output is written. An output that replaces an old one
// counts only by what it adds.
TEST_F(TextureConversionTest, OutputsCountAgainstTheAssetsBounds) {
    WriteTexture("bounds/a");
    for (const char* name : {"b", "c"}) Write(Editing(std::string("bounds/") + name + ".texture.txt"), "Primary=a.tga\n");
    ASSERT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "bounds", log_), kTextureConversionComplete);
    const uint64_t output = fs::file_size(Editing("bounds/a.texture"));
    // What the folder holds besides the outputs.
    uint64_t present = 0;
    for (const auto& entry : fs::directory_iterator(Editing("bounds")))
        if (entry.path().extension() != ".texture") present += entry.file_size();
    const auto removeOutputs = [&] {
        for (const char* name : {"a", "b", "c"}) fs::remove(Editing(std::string("bounds/") + name + ".texture"));
    };

    const auto freeSpace = [](uint64_t bytes) {
        return [bytes](const std::string&, uint64_t* free) {
            *free = bytes;
            return true;
        };
    };
    constexpr uint64_t kMinFree = 100 * kMiB;
    struct Case {
        const char* what;
        ExtractionLimits limits;
        std::string error;
        size_t written;
    };
    const ExtractionLimits size{present + output + output / 2, kMinFree, freeSpace(1024 * kMiB)};
    const ExtractionLimits disk{1024 * kMiB, kMinFree, freeSpace(kMinFree + output + output / 2)};
    const ExtractionLimits unknown{1024 * kMiB, kMinFree, [](const std::string&, uint64_t*) { return false; }};
    const Case cases[] = {
        {"size", size, std::string(size.SizeError().View()), 1},
        {"free space", disk, std::string(disk.FreeSpaceError().View()), 1},
        {"unknown free space", unknown, "Unable to tell the free space on the disk", 0},
    };
    for (const Case& c : cases) {
        removeOutputs();
        ResultsLog log;
        EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "bounds", log, c.limits), kTextureConversionFailed)
            << c.what;
        EXPECT_EQ(FilesEndingIn(".texture").size(), c.written) << c.what;
        std::vector<std::string> entries = Entries(log);
        ASSERT_EQ(entries.size(), 2 * (3 - c.written)) << c.what;
        for (size_t i = 0; i < entries.size(); i += 2) {
            // Named by its path in the asset, the folder converted.
            const std::vector<std::string> refused{"3 Unable to write output file 'a.texture'",
                                                   "3 Unable to write output file 'b.texture'",
                                                   "3 Unable to write output file 'c.texture'"};
            EXPECT_NE(std::find(refused.begin(), refused.end(), entries[i]), refused.end())
                << c.what << ": " << entries[i];
            EXPECT_EQ(entries[i + 1], "3 " + c.error) << c.what;
        }
        EXPECT_EQ(FilesEndingIn(".texture.txt").size(), 3u) << c.what;
        EXPECT_EQ(FilesEndingIn(".convert-tex.txt"), std::vector<std::string>()) << c.what;
    }

    // Old outputs count as present: three of them fill the size but for a
    // little, and their replacements, as large, still fit.
    removeOutputs();
    ASSERT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "bounds", log_), kTextureConversionComplete);
    const ExtractionLimits replacing{present + 3 * output + output / 2, kMinFree, freeSpace(1024 * kMiB)};
    ResultsLog log;
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "bounds", log, replacing), kTextureConversionComplete);
    EXPECT_EQ(Entries(log), std::vector<std::string>());
    // A fourth output is one more than the size holds.
    Write(Editing("bounds/d.texture.txt"), "Primary=a.tga\n");
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), "bounds", log, replacing), kTextureConversionFailed);
    EXPECT_EQ(FilesEndingIn(".texture").size(), 3u);
    EXPECT_FALSE(fs::exists(Editing("bounds/d.texture")));
}

// In an asset's folder an output stays until its replacement is written:
// one whose descriptor's image is missing, or whose write fails, is kept as
// it came, one that converts is replaced. Messages name the files by their
// path in the asset, not in the content folder.
TEST_F(TextureConversionTest, InAnAssetAnOutputStaysUntilReplacedAndMessagesNameTheAssetsPaths) {
    const std::string asset = ".staging-1-kuid_5_10/";
    Write(Editing(asset + "art/wood.texture.txt"), "Primary=wood.png\n");
    Write(Editing(asset + "art/wood.texture"), "shipped");
    WriteTexture(asset + "good");
    Write(Editing(asset + "good.texture"), "old");
    // A folder takes the output's name: not the write, but its rename over the name fails.
    WriteTexture(asset + "sub/blocked");
    fs::create_directories(Editing(asset + "sub/blocked.texture/keep"));
    WriteLargeImage(asset + "sub/big.tga", 2048);
    Write(Editing(asset + "sub/big.texture.txt"), "Primary=big.tga\n");
    Write(Editing(asset + "sub/big.texture"), "shipped big");
    QelTextureConvertFileRPC::SetMemoryBudgetForTesting(64 * kMiB);

    const ExtractionLimits roomy{1024 * kMiB, 0, [](const std::string&, uint64_t* free) {
                                     *free = 1024 * kMiB;
                                     return true;
                                 }};
    EXPECT_EQ(ConvertTexturesInFolder(Ryn::PString("editing"), asset, log_, roomy), kTextureConversionFailed);
    std::vector<std::string> entries = Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "3 $qeltexture_load_error",
                           "3 The image 'big.tga' of 'sub/big.texture.txt' needs more memory than a conversion "
                           "may take",
                           "3 Unable to write output file 'sub/blocked.texture'",
                       }));
    auto contents = [&](const std::string& relative) {
        std::ifstream in(Editing(asset + relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(contents("art/wood.texture"), "shipped");
    EXPECT_EQ(contents("sub/big.texture"), "shipped big");
    EXPECT_EQ(contents("good.texture").compare(0, 4, "RIRF"), 0);
    EXPECT_TRUE(fs::is_directory(Editing(asset + "sub/blocked.texture/keep")));
    EXPECT_EQ(FilesEndingIn(".texture.txt"),
              (std::vector<std::string>{asset + "art/wood.texture.txt", asset + "good.texture.txt",
                                        asset + "sub/big.texture.txt", asset + "sub/blocked.texture.txt"}));
    EXPECT_EQ(FilesEndingIn(".convert-tex.txt"), std::vector<std::string>());
}

}  // namespace
