// Soups saved and loaded by file name: the kind chosen by the extension, the
// folder names, a save that never leaves a damaged or half-written file, and
// the load that recovers from the ".tmp" sibling.
#include "soup/SoupFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/InstallPaths.h"
#include "soup/BinarySoup.h"
#include "soup/SoupPtr.h"
#include "soup/TextSoup.h"
#include "support/Bytes.h"
#include "support/PipeRelease.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends and the byte-order mark as stored. A file that cannot be opened
// gives an empty string, so a test that cares about existence has to check it separately.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the code under test opens it.
    std::ofstream(path, std::ios::binary) << content;
}

// A file that exists but that no one can open, not even root: a socket.
void MakeUnopenable(const fs::path& path) {
    fs::create_directories(path.parent_path());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its NUL must both fit in sun_path, or the strcpy below would overrun it. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor does not remove the socket's name: the file made by bind stays, and
    // opening it fails.
    close(fd);
}

// A directory iterator has no fixed order, so the names are sorted to compare with a literal list.
// Comparing whole listings also catches leftovers under names the test did not foresee.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The expected bytes come from the same writer on a memory stream. Tests that compare with them
// check that the file holds all of the output, not that the format itself is right.
std::string TextOf(const SoupPtr& soup) {
    Memory out;
    WriteTextSoup(soup, out.stream);
    Bytes bytes = out.Written();
    return std::string(bytes.begin(), bytes.end());
}

std::string BinaryOf(const SoupPtr& soup) {
    Memory out;
    WriteBinarySoup(out.stream, soup);
    Bytes bytes = out.Written();
    return std::string(bytes.begin(), bytes.end());
}

// One string and one integer, so a round trip covers both sorts of value. The "kind" tag also
// marks which soup a handle holds after a load.
SoupPtr MakeSoup(const char* kind) {
    SoupPtr soup;
    soup.SetNamedTag("kind", kind);
    soup.SetNamedTag("count", int32_t(12));
    return soup;
}

std::string KindOf(const SoupPtr& soup) { return std::string(soup.GetNamedTag("kind").View()); }

// Each test gets an installation root of its own under the temporary folder. The folder name
// "data" resolves directly below it, "local" and "settings" below its UserData.
class SoupFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "Korvex-Soup-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Links in the system's temporary path are resolved here, so the links a load meets below
        // root_ are the ones a test made.
        root_ = fs::canonical(pattern);
        plain_ = root_ / "plain";
        fs::create_directories(plain_);
        ASSERT_TRUE(InitInstallPaths(root_.string()));
        InitContentFolders();
        userData_ = root_ / "UserData";
    }
    void TearDown() override {
        ShutdownContentFolders();
        // remove_all deletes links themselves and does not follow them, so a link to /dev/zero or
        // to another folder does no harm here.
        fs::remove_all(root_);
    }
    // Gives an absolute path outside UserData, for calls whose folder name is null or empty.
    std::string Plain(const std::string& name) const { return (plain_ / name).string(); }

    fs::path root_, plain_, userData_;
};

TEST_F(SoupFileTest, SaveChoosesTheKindByExtension) {
    enum Kind { kNone, kText, kBinary };
    struct Case {
        const char* name;
        // A non-empty value here decides over the extension in the name, with or without its dot
        // and in either case. "h.txt" with "dat" is therefore refused although the name alone
        // would do, while an empty value falls back to the name, as for "i.txt".
        const char* extension;
        Kind kind;
    };
    // In the last row the only dot belongs to the folder, so "config" counts as having no
    // extension and the save is refused.
    const Case cases[] = {
        {"a.TXT", nullptr, kText},   {"b.chump", nullptr, kBinary}, {"c.CDP", nullptr, kBinary},
        {"d.Cdp2", nullptr, kBinary}, {"e.dat", nullptr, kNone},     {"noext", nullptr, kNone},
        {"f.dat", "txt", kText},     {"g.dat", ".CHUMP", kBinary},  {"h.txt", "dat", kNone},
        {"i.txt", "", kText},        {"dir.chump/config", nullptr, kNone},
    };
    const SoupPtr soup = MakeSoup("scenery");
    for (const Case& c : cases) {
        EXPECT_EQ(soup.SaveToFile(nullptr, Plain(c.name).c_str(), c.extension), c.kind != kNone) << c.name;
        if (c.kind == kNone) {
            // A refused kind must be noticed before anything is created, so not even an empty file
            // may appear.
            EXPECT_FALSE(fs::exists(Plain(c.name))) << c.name;
            continue;
        }
        std::string written = ReadFile(Plain(c.name));
        EXPECT_EQ(written, c.kind == kText ? TextOf(soup) : BinaryOf(soup)) << c.name;
        // The text form opens with its byte-order mark and a line end, the binary one with "ACS$".
        EXPECT_EQ(written.substr(0, c.kind == kText ? 5 : 4), c.kind == kText ? "\xEF\xBB\xBF\r\n" : "ACS$") << c.name;
    }
    EXPECT_FALSE(fs::exists(plain_ / "dir.chump"));
}

TEST_F(SoupFileTest, SaveReplacesTheFileAndLeavesNothingElse) {
    // The old content is far longer than the new, so a save that overwrote without truncating
    // would leave a tail of 'o' behind.
    std::string old(20000, 'o');
    WriteFile(plain_ / "config.txt", old);
    const SoupPtr soup = MakeSoup("new");
    // An empty folder name acts like a null one: the path stands by itself.
    ASSERT_TRUE(soup.SaveToFile("", Plain("config.txt").c_str(), nullptr));
    EXPECT_EQ(ReadFile(plain_ / "config.txt"), TextOf(soup));
    EXPECT_EQ(Listing(plain_), std::vector<std::string>{"config.txt"});
}

// In place: the same bytes at the name, no sibling made on the way, and a
// link at the name neither written through nor replaced.
TEST_F(SoupFileTest, SaveInPlaceWritesAtTheNameAndNotThroughALink) {
    const SoupPtr soup = MakeSoup("staged");
    // This call returns 0 for success and an error number otherwise, the reverse of SaveToFile's
    // bool when used as a condition.
    ASSERT_EQ(SaveSoupFileInPlace(soup, nullptr, Plain("config.chump").c_str(), nullptr), 0);
    ASSERT_EQ(SaveSoupFileInPlace(soup, nullptr, Plain("config.txt").c_str(), nullptr), 0);
    EXPECT_EQ(ReadFile(plain_ / "config.chump"), BinaryOf(soup));
    EXPECT_EQ(ReadFile(plain_ / "config.txt"), TextOf(soup));
    EXPECT_EQ(Listing(plain_), (std::vector<std::string>{"config.chump", "config.txt"}));

    WriteFile(plain_ / "target.txt", "kept");
    fs::create_symlink(plain_ / "target.txt", plain_ / "linked.txt");
    // Any error will do here; what matters is that the target keeps its text and the link stays a
    // link.
    EXPECT_NE(SaveSoupFileInPlace(soup, nullptr, Plain("linked.txt").c_str(), nullptr), 0);
    EXPECT_EQ(ReadFile(plain_ / "target.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(plain_ / "linked.txt"));
    // An unknown extension is an error of the arguments, and gets EINVAL.
    EXPECT_EQ(SaveSoupFileInPlace(soup, nullptr, Plain("config.dat").c_str(), nullptr), EINVAL);
}

TEST_F(SoupFileTest, LoadChoosesTheKindByExtension) {
    WriteFile(plain_ / "config.chump", "kind \"scenery\"\r\n");
    WriteFile(plain_ / "soup.dat", "kind \"bridge\"\r\n");

    SoupPtr handle = MakeSoup("before");
    // True means here that the file was read, not that it held a soup. The old tags are gone even
    // though the content gave none, so a caller cannot take true as proof of content.
    EXPECT_TRUE(handle.LoadFromFile(nullptr, Plain("config.chump").c_str(), nullptr));
    EXPECT_EQ(handle.CountTags(), 0);  // text is no binary soup

    // The load above emptied the handle, so it is filled again to show that the failing loads
    // below leave it alone.
    handle = MakeSoup("before");
    EXPECT_FALSE(handle.LoadFromFile(nullptr, Plain("missing.txt").c_str(), nullptr));
    EXPECT_EQ(KindOf(handle), "before");
    EXPECT_FALSE(handle.LoadFromFile(nullptr, Plain("soup.dat").c_str(), nullptr));
    EXPECT_EQ(KindOf(handle), "before");

    EXPECT_TRUE(handle.LoadFromFile("", Plain("soup.dat").c_str(), "txt"));
    EXPECT_EQ(KindOf(handle), "bridge");
    // The "count" tag from MakeSoup is gone: a load replaces the contents and does not merge into
    // them.
    EXPECT_EQ(handle.CountTags(), 1);
}

TEST_F(SoupFileTest, RoundTripsInBothKinds) {
    const SoupPtr soup = MakeSoup("scenery");
    for (const char* name : {"r.txt", "r.chump", "r.cdp"}) {
        ASSERT_TRUE(soup.SaveToFile(nullptr, Plain(name).c_str(), nullptr)) << name;
        // A fresh handle in each round makes sure that the values come from the file and not from
        // an earlier pass.
        SoupPtr loaded;
        ASSERT_TRUE(loaded.LoadFromFile(nullptr, Plain(name).c_str(), nullptr)) << name;
        EXPECT_EQ(KindOf(loaded), "scenery") << name;
        EXPECT_EQ(loaded.GetNamedTagAsInt("count", 0), 12) << name;
    }
}

TEST_F(SoupFileTest, FolderNamesAndPathsThatStayInside) {
    const SoupPtr soup = MakeSoup("local");
    fs::create_directories(userData_ / "local/Asset");
    ASSERT_TRUE(soup.SaveToFile("local", "Asset/config.txt", nullptr));
    EXPECT_EQ(ReadFile(userData_ / "local/Asset/config.txt"), TextOf(soup));
    SoupPtr loaded;
    ASSERT_TRUE(loaded.LoadFromFile("local", "Asset/config.txt", nullptr));
    EXPECT_EQ(KindOf(loaded), "local");

    // "data" lies beside UserData and not in it, unlike "local" above.
    WriteFile(root_ / "data/strings-US.txt", "kind \"data\"\r\n");
    ASSERT_TRUE(loaded.LoadFromFile("data", "strings-US.txt", nullptr));
    EXPECT_EQ(KindOf(loaded), "data");

    // This file really exists where "../outside.txt" points, so the failed load below is due to
    // the path and not to a missing file.
    WriteFile(userData_ / "outside.txt", "kind \"outside\"\r\n");
    EXPECT_FALSE(soup.SaveToFile("local", "../escape.txt", nullptr));
    // An absolute path is refused under a folder name too. It names the same place that
    // "../escape.txt" would reach, so one check afterwards covers both saves.
    EXPECT_FALSE(soup.SaveToFile("local", (userData_ / "escape.txt").c_str(), nullptr));
    EXPECT_FALSE(fs::exists(userData_ / "escape.txt"));
    EXPECT_FALSE(loaded.LoadFromFile("local", "../outside.txt", nullptr));
    // The handle still holds what the last successful load put there.
    EXPECT_EQ(KindOf(loaded), "data");
}

TEST_F(SoupFileTest, SaveThatCannotCreateItsFileFails) {
    // A plain file in the place of a folder stops the save even for root, which permission bits
    // would not.
    WriteFile(plain_ / "file", "a file, not a folder");
    EXPECT_FALSE(MakeSoup("x").SaveToFile(nullptr, Plain("file/config.txt").c_str(), nullptr));
    EXPECT_EQ(Listing(plain_), std::vector<std::string>{"file"});
}

// The process may write no file beyond a few bytes, as on a full disk: a save
// must then fail, keep the old file and leave no half-written one behind.
TEST_F(SoupFileTest, FailedWritesKeepTheOldFile) {
    // These 12 bytes are written before the limit of 16 is set, so the old files are whole when
    // the saves start.
    const std::string old = "kind \"old\"\r\n";
    WriteFile(plain_ / "small.txt", old);
    WriteFile(plain_ / "large.chump", old);
    SoupPtr large = MakeSoup("large");
    large.SetNamedTag("body", std::string(50000, 'b'));

    // Runs in the child process of EXPECT_EXIT, since neither the lowered hard limit nor the
    // ignored signal may reach the tests that follow.
    auto saveUnderLimit = [&] {
        // By default this signal ends a process that writes past the limit. Once it is ignored,
        // the write returns an error that the save has to handle.
        signal(SIGXFSZ, SIG_IGN);
        // The smaller soup already exceeds 16 bytes: its opening mark and line end take 5, and
        // "kind", "small", "count" and "12" another 16, before any quotes or spaces.
        rlimit limit{16, 16};
        // Status 2 keeps a failed setup apart from status 1, a save that behaved wrongly.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
        // Small enough to sit in the file's buffer until it is closed.
        bool small = MakeSoup("small").SaveToFile(nullptr, Plain("small.txt").c_str(), nullptr);
        // Large enough to fail while it is being written.
        bool big = large.SaveToFile(nullptr, Plain("large.chump").c_str(), nullptr);
        // The limit applies to writing only, so the child can still read both files back in full.
        bool kept = ReadFile(plain_ / "small.txt") == old && ReadFile(plain_ / "large.chump") == old;
        bool clean = Listing(plain_) == std::vector<std::string>{"large.chump", "small.txt"};
        std::exit(!small && !big && kept && clean ? 0 : 1);
    };
    // Expectations recorded in the child would be lost with it, so the exit status carries the
    // whole verdict.
    EXPECT_EXIT(saveUnderLimit(), ::testing::ExitedWithCode(0), "");
}

// One row gives the state of both files before a load, then the result, the handle's kind and the
// state of both files after it.
struct RecoveryCase {
    enum State { kAbsent, kGood, kUnopenable };
    State main;
    State temporary;
    bool result;
    const char* loaded;     // the kind read, or the untouched handle's
    State mainAfter;        // kGood: holds "main"; kUnopenable: still the socket
    // True only where the main file was absent and its good sibling was renamed to it, so the main
    // name now holds the text "temp".
    bool mainHoldsTemporary;
    State temporaryAfter;
};

// The parameter picks how the file is named: true for a folder name with a relative path, false
// for a full path with a null folder.
class SoupRecoveryTest : public SoupFileTest, public ::testing::WithParamInterface<bool> {
protected:
    // An absent state creates nothing. The kind written into a good file tells afterwards which of
    // the two was read, or which one now sits at a name.
    void Place(const fs::path& path, RecoveryCase::State state, const char* kind) {
        if (state == RecoveryCase::kGood) WriteFile(path, std::string("kind \"") + kind + "\"\r\n");
        if (state == RecoveryCase::kUnopenable) MakeUnopenable(path);
    }
};

TEST_P(SoupRecoveryTest, LoadsTheFileOrItsTemporarySibling) {
    using S = RecoveryCase;
    // The rows cover all nine pairs of states. A main file that loads makes the sibling obsolete,
    // and it is deleted even when it is a socket. A missing main file is replaced by renaming the
    // sibling. A main file that exists but cannot be opened stays, so the sibling is read and left
    // where it is.
    const RecoveryCase cases[] = {
        {S::kGood, S::kGood, true, "main", S::kGood, false, S::kAbsent},
        {S::kGood, S::kAbsent, true, "main", S::kGood, false, S::kAbsent},
        {S::kAbsent, S::kGood, true, "temp", S::kGood, true, S::kAbsent},
        {S::kAbsent, S::kAbsent, false, "before", S::kAbsent, false, S::kAbsent},
        {S::kGood, S::kUnopenable, true, "main", S::kGood, false, S::kAbsent},
        // Nothing that could not be opened is deleted or replaced.
        {S::kUnopenable, S::kGood, true, "temp", S::kUnopenable, false, S::kGood},
        {S::kUnopenable, S::kAbsent, false, "before", S::kUnopenable, false, S::kAbsent},
        {S::kAbsent, S::kUnopenable, false, "before", S::kAbsent, false, S::kUnopenable},
        {S::kUnopenable, S::kUnopenable, false, "before", S::kUnopenable, false, S::kUnopenable},
    };
    const bool byFolder = GetParam();
    const fs::path folder = userData_ / "settings/store";
    int index = 0;
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(index++);
        // Files left by the row before would turn an absent state into another one, so each row
        // starts with an empty folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Recovery reads text whatever the file is called.
        Place(folder / "config.chump", c.main, "main");
        // The sibling's name comes from replacing the extension, not from adding to it:
        // "config.chump" pairs with "config.tmp".
        Place(folder / "config.tmp", c.temporary, "temp");

        SoupPtr handle = MakeSoup("before");
        // The path comes first and the folder second, the other way round from LoadFromFile.
        bool result = byFolder ? LoadSoupWithRecovery("store/config.chump", "settings", handle)
                               : LoadSoupWithRecovery((folder / "config.chump").c_str(), nullptr, handle);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(KindOf(handle), c.loaded);

        const fs::path main = folder / "config.chump", temporary = folder / "config.tmp";
        // A socket counts as existing, so this check alone cannot tell a good file from an
        // unopenable one; the checks below look at the content or the file type.
        EXPECT_EQ(fs::exists(main), c.mainAfter != S::kAbsent);
        if (c.mainAfter == S::kGood) {
            EXPECT_EQ(ReadFile(main), c.mainHoldsTemporary ? "kind \"temp\"\r\n" : "kind \"main\"\r\n");
        }
        if (c.mainAfter == S::kUnopenable) {
            // Still being a socket proves that the sibling was not renamed over it.
            EXPECT_TRUE(fs::is_socket(main));
        }
        EXPECT_EQ(fs::exists(temporary), c.temporaryAfter != S::kAbsent);
        if (c.temporaryAfter == S::kUnopenable) {
            EXPECT_TRUE(fs::is_socket(temporary));
        }
        if (c.temporaryAfter == S::kGood) {
            EXPECT_EQ(ReadFile(temporary), "kind \"temp\"\r\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByFolderAndByPath, SoupRecoveryTest, ::testing::Bool());

TEST_F(SoupFileTest, RecoverySiblingReplacesTheExtensionOrIsAdded) {
    fs::create_directories(userData_ / "local");
    // Neither main file exists in this test, so both loads have to go through the sibling.
    WriteFile(userData_ / "local/keywords.tmp", "kind \"a\"\r\n");
    WriteFile(userData_ / "local/noext.tmp", "kind \"b\"\r\n");
    SoupPtr handle;
    ASSERT_TRUE(LoadSoupWithRecovery("keywords", "local", handle));
    EXPECT_EQ(KindOf(handle), "a");
    // "keywords" had no extension: its sibling "keywords.tmp" is renamed to it.
    EXPECT_EQ(ReadFile(userData_ / "local/keywords"), "kind \"a\"\r\n");
    ASSERT_TRUE(LoadSoupWithRecovery("noext.txt", "local", handle));
    EXPECT_EQ(KindOf(handle), "b");
    EXPECT_TRUE(fs::exists(userData_ / "local/noext.txt"));
    // The sibling is moved, not copied; one left behind could be mistaken for a newer save at a
    // later load.
    EXPECT_FALSE(fs::exists(userData_ / "local/noext.tmp"));
}

}  // namespace

namespace {

// A soup in content opens only as a regular file, at once: a link (to a file
// outside, or on a folder below the named folder), a pipe, a device or a
// folder fails as an unreadable file does, and leaves the handle as it was.
// Each load runs beside a watchdog, so a reader that waits on a pipe fails
// the test instead of hanging it.
TEST_F(SoupFileTest, OnlyARegularFileLoadsAndNothingWaits) {
    const fs::path local = userData_ / "local";
    WriteFile(root_ / "outside/config.txt", "kind \"outside\"\r\n");
    // This also creates the "Asset" folder, which the links and the pipe below need.
    WriteFile(local / "Asset/config.txt", "kind \"asset\"\r\n");
    fs::create_directories(local / "Asset/folder.txt");
    fs::create_symlink(root_ / "outside/config.txt", local / "Asset/link.txt");
    // This device never reports an end of file, so a reader that followed the link would not
    // finish.
    fs::create_symlink("/dev/zero", local / "Asset/zero.txt");
    // Opening a pipe for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(mkfifo((local / "Asset/pipe.txt").c_str(), 0600), 0);
    fs::create_directory_symlink(root_ / "outside", local / "Linked");
    const std::vector<std::string> pipes = {(local / "Asset/pipe.txt").string()};

    struct Case {
        const char* folder;
        std::string path;
        const char* kind;  // what loads; null when nothing does
    };
    // A backslash separates folders as a slash does. Under a folder name no part of the path below
    // it may be a link, nor may the path climb out or be absolute. With a null folder only the
    // last part is held to this: "Linked/config.txt" fails under "local", yet its full path loads
    // the outside file.
    const Case cases[] = {
        {"local", "Asset/config.txt", "asset"},
        {"local", "Asset\\config.txt", "asset"},
        {nullptr, (local / "Asset/config.txt").string(), "asset"},
        {"local", "Asset/link.txt", nullptr},
        {"local", "Linked/config.txt", nullptr},
        {"local", "Asset/pipe.txt", nullptr},
        {"local", "Asset/zero.txt", nullptr},
        {"local", "Asset/folder.txt", nullptr},
        {"local", "../outside/config.txt", nullptr},
        {"local", "Asset/../../outside/config.txt", nullptr},
        {"local", (root_ / "outside/config.txt").string(), nullptr},
        {nullptr, (local / "Asset/link.txt").string(), nullptr},
        {nullptr, (local / "Asset/pipe.txt").string(), nullptr},
        {nullptr, (local / "Asset/zero.txt").string(), nullptr},
        {nullptr, (local / "Asset/folder.txt").string(), nullptr},
        // The folders of a path of its own are the user's or the installation's.
        {nullptr, (local / "Linked/config.txt").string(), "outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder ? c.folder : "(path)") + " " + c.path);
        // The extension passed here overrides the ".txt" in each name, so both readers meet every
        // kind of file.
        for (const char* extension : {"txt", "chump"}) {
            SoupPtr handle = MakeSoup("before");
            bool loaded = false;
            // The result is captured by reference, and ASSERT ends the test if the load had to
            // wait, before a value it may not have set is used.
            ASSERT_TRUE(EndsWithoutWaitingOnPipes([&] { loaded = handle.LoadFromFile(c.folder, c.path.c_str(), extension); },
                                                  pipes))
                << "the load waited on a pipe";
            EXPECT_EQ(loaded, c.kind != nullptr) << extension;
            if (!c.kind) {
                EXPECT_EQ(KindOf(handle), "before") << extension;
            } else if (std::strcmp(extension, "txt") == 0) {
                // Checked for text only: the files hold text, which the binary reader accepts as a
                // file but turns into a soup without tags.
                EXPECT_EQ(KindOf(handle), c.kind);
            }
        }
    }
}

// An unreadable config is kept and its sibling read instead, as for a file
// that cannot be opened.
TEST_F(SoupFileTest, RecoveryPassesOverAPipeOrALinkWithoutWaiting) {
    const fs::path folder = userData_ / "settings/store";
    // A load that followed the link would show the kind "outside" instead of "temp".
    WriteFile(root_ / "outside.txt", "kind \"outside\"\r\n");
    for (const char* main : {"pipe", "link"}) {
        SCOPED_TRACE(main);
        // The pipe from the first round has to go, or creating the link at the same name would
        // fail.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (std::strcmp(main, "pipe") == 0)
            ASSERT_EQ(mkfifo((folder / "config.txt").c_str(), 0600), 0);
        else
            fs::create_symlink(root_ / "outside.txt", folder / "config.txt");
        WriteFile(folder / "config.tmp", "kind \"temp\"\r\n");
        SoupPtr handle = MakeSoup("before");
        bool result = false;
        ASSERT_TRUE(EndsWithoutWaitingOnPipes(
            [&] { result = LoadSoupWithRecovery("store/config.txt", "settings", handle); },
            {(folder / "config.txt").string()}));
        EXPECT_TRUE(result);
        // The sibling's kind shows that the main file was passed over, not read to an empty soup.
        EXPECT_EQ(KindOf(handle), "temp");
        EXPECT_TRUE(fs::is_symlink(folder / "config.txt") || fs::is_fifo(folder / "config.txt"));
        // The sibling stays under its own name, because renaming it would have replaced the pipe
        // or link that still holds the main one.
        EXPECT_TRUE(fs::exists(folder / "config.tmp"));
    }
}

}  // namespace
