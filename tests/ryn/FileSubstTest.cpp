// Folder names for the engine file: substitutions, the program's resolver,
// names that would leave their folder, and a close that reports lost writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ryn/File.h"
#include "ryn/Log.h"
#include "ryn/Options.h"

namespace fs = std::filesystem;

namespace {

// Tests how a folder name and a file name become a path, and what closing reports after a failed
// write. An absolute folder is used as it is; other names go to the substitutions first and then
// to the resolver, if one is set. Both are static state that outlives a test, so each test has to
// leave none behind. This string hands the fixture's root to the resolver, which is a plain
// function and cannot capture it.
std::string g_resolvedRoot;
// An empty result means there is no such folder. Other names are joined to the root unchecked, so
// a climbing name is for File to refuse.
std::string ResolveUnderRoot(const char* name) {
    if (std::string(name) == "unknown") return {};
    return g_resolvedRoot + "/" + name;
}

class FileSubstTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("korvex-subst-test-" + std::to_string(getpid()));
        fs::create_directories(root_ / "Scripts");
        fs::create_directories(root_ / "data");
        Write("Scripts/a.gs", "script");
        Write("data/text.txt", "text");
        // Lies beside "data", not in it, so "../secret.txt" from there would reach a file that
        // exists.
        Write("secret.txt", "outside");
        g_resolvedRoot = root_.string();
    }
    // Drops only "scripts" and the resolver. Tests that substitute "data" remove it themselves,
    // and use no ASSERT in between that could return early and leave it set.
    void TearDown() override {
        Ryn::File::Subst("scripts");
        Ryn::File::SetFolderResolver(nullptr);
        fs::remove_all(root_);
    }
    void Write(const std::string& relative, const std::string& content) {
        std::ofstream(root_ / relative, std::ios::binary) << content;
    }
    std::string ReadWhole(Ryn::File& file) {
        char buffer[64] = {};
        // Reads at most 63 bytes, enough for the short contents used here; the string's length
        // comes from the count read.
        uint32_t n = file.Read(buffer, sizeof buffer - 1);
        return std::string(buffer, n);
    }
    fs::path root_;
};

TEST_F(FileSubstTest, SubstitutionNamesAFolderUntilRemoved) {
    Ryn::File file;
    // With neither a substitution nor a resolver, a bare name leads to no folder.
    EXPECT_NE(file.Open("scripts", "a.gs", Ryn::File::kRead), 0);
    EXPECT_NE(Ryn::File::Exists("scripts", "a.gs"), 0);

    Ryn::File::Subst("scripts", (root_ / "Scripts/").c_str());
    ASSERT_EQ(file.Open("scripts", "a.gs", Ryn::File::kRead), 0);
    EXPECT_EQ(ReadWhole(file), "script");
    EXPECT_EQ(Ryn::File::Exists("scripts", "a.gs"), 0);
    EXPECT_NE(Ryn::File::Exists("scripts", "b.gs"), 0);
    // Names are exact: another case is another name.
    EXPECT_NE(Ryn::File::Exists("Scripts", "a.gs"), 0);

    Ryn::File::Subst("scripts", nullptr);
    EXPECT_NE(Ryn::File::Exists("scripts", "a.gs"), 0);
    // Set again so that the empty string has something to remove; otherwise the check after it
    // would pass on the null removal alone.
    Ryn::File::Subst("scripts", (root_ / "Scripts").c_str());
    Ryn::File::Subst("scripts", "");
    EXPECT_NE(Ryn::File::Exists("scripts", "a.gs"), 0);
}

TEST_F(FileSubstTest, ResolverAnswersForNamesWithoutSubstitution) {
    Ryn::File::SetFolderResolver(&ResolveUnderRoot);
    Ryn::File file;
    ASSERT_EQ(file.Open("data", "text.txt", Ryn::File::kRead), 0);
    EXPECT_EQ(ReadWhole(file), "text");
    EXPECT_EQ(Ryn::File::Exists("data", "text.txt"), 0);
    EXPECT_NE(Ryn::File::Exists("unknown", "text.txt"), 0);
    EXPECT_EQ(Ryn::File::ResolveFolder("data"), root_.string() + "/data");

    // A substitution wins over the resolver.
    Ryn::File::Subst("data", (root_ / "Scripts").c_str());
    // "a.gs" exists only in Scripts and "text.txt" only in data, so this pair shows which folder
    // answered.
    EXPECT_EQ(Ryn::File::Exists("data", "a.gs"), 0);
    EXPECT_NE(Ryn::File::Exists("data", "text.txt"), 0);
    Ryn::File::Subst("data");
    // The substitution only hid the resolver's answer; once removed, "data" leads to the real
    // folder again.
    EXPECT_EQ(Ryn::File::Exists("data", "text.txt"), 0);
}

// Files cannot be read out of an archive here: its name stands for no
// folder, even one the resolver knows, and each lookup is logged once.
TEST_F(FileSubstTest, AnArchiveSubstitutionNamesNoFolder) {
    // The resolver could find data/text.txt, so the failures below show that an archive
    // substitution stops the lookup instead of falling through.
    Ryn::File::SetFolderResolver(&ResolveUnderRoot);
    const std::string archive = (root_ / "data.ja").string();
    Write("data.ja", "packed");
    const std::string logPath = (root_ / "engine.log").string();
    Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath));

    Ryn::File::Subst("data", archive.c_str(), false);
    EXPECT_TRUE(Ryn::File::HasSubst("data"));
    EXPECT_EQ(Ryn::File::ResolveFolder("data"), "");
    EXPECT_EQ(Ryn::File::Resolve("data", "text.txt"), "");
    Ryn::File file;
    EXPECT_NE(file.Open("data", "text.txt", Ryn::File::kRead), 0);
    EXPECT_NE(Ryn::File::Exists("data", "../secret.txt"), 0);  // refused before the archive is asked
    // The log is shut down before it is read back, and before TearDown removes the folder it lies
    // in.
    Ryn::Log::Shutdown();

    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string line = "File::Resolve> 'text.txt' cannot be read from the archive '" + archive +
                             "': archives are not read";
    // One line comes from Resolve and one from Open. ResolveFolder has no file name to report, and
    // the "../" name is refused earlier, so neither adds a line.
    EXPECT_EQ(lines, std::vector<std::string>({line, line}));

    Ryn::File::Subst("data", nullptr, false);
    EXPECT_EQ(Ryn::File::Exists("data", "text.txt"), 0);
}

TEST_F(FileSubstTest, AbsoluteFolderIsAPathAndEmptyFolderTakesTheNameAsPath) {
    Ryn::File file;
    ASSERT_EQ(file.Open(root_.c_str(), "data/text.txt", Ryn::File::kRead), 0);
    EXPECT_EQ(ReadWhole(file), "text");
    std::string whole = (root_ / "secret.txt").string();
    // Without a folder the name is the whole path and may be absolute; below a folder the same
    // name is refused.
    EXPECT_EQ(Ryn::File::Exists("", whole.c_str()), 0);
    EXPECT_EQ(Ryn::File::Exists(nullptr, whole.c_str()), 0);
    ASSERT_EQ(file.Open(nullptr, whole.c_str(), Ryn::File::kRead), 0);
    EXPECT_EQ(ReadWhole(file), "outside");
}

TEST_F(FileSubstTest, NamesBelowAFolderNeverLeaveIt) {
    Ryn::File::SetFolderResolver(&ResolveUnderRoot);
    std::string outside = (root_ / "secret.txt").string();
    // Backslashes count as separators and a drive prefix as absolute, even where the system allows
    // both in plain names. "x/../../secret.txt" goes down one level and up two, ending beside
    // "data".
    const char* escaping[] = {"../secret.txt", "..\\secret.txt", "x/../../secret.txt", "..", outside.c_str(),
                              "\\secret.txt",  "C:\\secret.txt", "C:/secret.txt"};
    for (const char* name : escaping) {
        // Checked apart from opening, since a name like "C:/secret.txt" would fail to open merely
        // for not existing.
        EXPECT_FALSE(Ryn::File::StaysInside(name)) << name;
        EXPECT_NE(Ryn::File::Exists("data", name), 0) << name;
        Ryn::File file;
        EXPECT_NE(file.Open("data", name, Ryn::File::kRead), 0) << name;
        EXPECT_NE(file.Open(root_.c_str(), name, Ryn::File::kRead), 0) << name;
        EXPECT_FALSE(file.IsOpen());
    }
    // Only a whole part equal to ".." climbs; dots inside a longer part, as in "a..b" or "..x",
    // are ordinary. The empty name stays at the folder itself.
    for (const char* name : {"text.txt", "./text.txt", "a..b", "..x/y", "sub/..z", ""})
        EXPECT_TRUE(Ryn::File::StaysInside(name)) << name;

    // A folder name that climbs is no folder.
    EXPECT_EQ(Ryn::File::ResolveFolder("../data"), "");
    // Joined by the resolver this would be the root, where secret.txt does exist, so only refusing
    // the folder name makes it fail.
    EXPECT_NE(Ryn::File::Exists("data/..", "secret.txt"), 0);
    // Writing is refused as well: nothing appears outside.
    Ryn::File file;
    EXPECT_NE(file.Open("data", "../made.txt", Ryn::File::kWrite | Ryn::File::kCreate), 0);
    EXPECT_FALSE(fs::exists(root_ / "made.txt"));
}

TEST_F(FileSubstTest, CloseReportsBytesThatCouldNotBeWritten) {
    Ryn::File file;
    std::string path = (root_ / "fine.bin").string();
    ASSERT_EQ(file.Open(path.c_str(), Ryn::File::kWrite | Ryn::File::kCreate), 0);
    EXPECT_EQ(file.Write("abc", 3), 3u);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Close(), 0);  // nothing open any more

    // The device is always full: the buffered bytes fail when they are flushed.
    ASSERT_EQ(file.Open("/dev/full", Ryn::File::kWrite), 0);
    // Write reports all three bytes because they are only buffered so far; a full count does not
    // mean they reached the device.
    EXPECT_EQ(file.Write("abc", 3), 3u);
    // The errno value comes back once: the file is let go even on failure, and closing with
    // nothing open returns 0, so callers must check this first result.
    EXPECT_EQ(file.Close(), ENOSPC);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileSubstTest, IsFolderTellsFoldersFromFiles) {
    EXPECT_TRUE(Ryn::File::IsFolder(root_.c_str()));
    EXPECT_FALSE(Ryn::File::IsFolder((root_ / "secret.txt").c_str()));
    EXPECT_FALSE(Ryn::File::IsFolder((root_ / "missing").c_str()));
    // An empty path is no folder; it does not stand for the current one.
    EXPECT_FALSE(Ryn::File::IsFolder(""));
}

}  // namespace
