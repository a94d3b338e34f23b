// The installation's folder layout in temporary installation trees: the
// folders and their case, content-folder names, the location of absolute
// paths, the file operations by content folder, the temporary names, and
// the fatal start-up failures.
#include "core/InstallPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ryn/File.h"
#include "support/PipeRelease.h"

namespace fs = std::filesystem;

namespace {

// Mixed case on purpose: nothing may lower-case it.
std::string MakeTree() {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and
    // afterwards holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "Korvex-Install-XXXXXX").string();
    // The function returns a value, so a fatal ASSERT cannot be used here; the failure is recorded
    // and the function goes on.
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp";
    // The tests compare whole path strings, so links in the temporary folder's own path are
    // resolved once here.
    return fs::canonical(pattern).string();
}

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before the caller's next step. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> TemporaryFilesIn(const fs::path& folder) {
    std::vector<std::string> found;
    // Looks at direct entries only. Searching backwards from position 0 can match only at the
    // start of the name, which makes it a prefix test.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("temp-", 0) == 0) found.push_back(entry.path().string());
    return found;
}

class InstallPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = MakeTree();
        userData_ = root_ + "/UserData";
        // Sets the folders only. Tests that need the content folders and their databases call
        // InitContentFolders themselves, after any hooks are in place.
        ASSERT_TRUE(InitInstallPaths(root_));
    }
    void TearDown() override {
        // Runs while the hooks are still set, so databases opened through them can be given back
        // through them. The tree goes last, once nothing is registered on it.
        ShutdownContentFolders();
        SetResourceDatabaseHooks(nullptr, nullptr);
        fs::remove_all(root_);
    }
    std::string root_;
    std::string userData_;
};

TEST_F(InstallPathsTest, FoldersKeepTheirCaseAndAreNormalised) {
    EXPECT_EQ(GetInstallFolder(), root_);
    EXPECT_EQ(GetUserDataFolder(), userData_);
    EXPECT_TRUE(fs::is_directory(userData_));
    // The write test leaves nothing behind.
    EXPECT_TRUE(TemporaryFilesIn(userData_).empty());

    EXPECT_EQ(GetBuiltinFolder(), root_ + "/builtin");
    EXPECT_EQ(GetPluginsFolder(), root_ + "/bin/plugins");
    EXPECT_EQ(GetDaemonExecutablePath(), root_ + "/bin/qeldaemon");
    EXPECT_EQ(GetAssetDatabasePath(), userData_ + "/assets.tdx");
    EXPECT_EQ(GetCacheFolder(), userData_ + "/cache");

    // A path given with backslashes, steps and a trailing separator.
    std::string messy = root_ + "/bin/..\\./";
    // With the backslash read as a separator, the path is root_/bin/.././ and so ".." takes back
    // "bin", "." drops out and the last separator goes, leaving root_. It is also a second
    // start-up over a UserData folder that already exists.
    ASSERT_TRUE(InitInstallPaths(messy));
    EXPECT_EQ(GetInstallFolder(), root_);
    EXPECT_EQ(GetUserDataFolder(), userData_);
}

TEST(InstallPathNormalising, Cases) {
    struct Case {
        const char* in;
        const char* out;
    };
    // No test creates these folders; the expected results follow from the text. In
    // "/Opt/./A/../Korvex" the "." drops out and ".." removes "A". At the root ".." has nothing to
    // remove, and an empty path stays empty instead of becoming "/".
    const Case cases[] = {
        {"/Opt/Korvex/", "/Opt/Korvex"},  {"\\Opt\\Korvex", "/Opt/Korvex"},  {"/Opt/./A/../Korvex", "/Opt/Korvex"},
        {"/Opt//Korvex///", "/Opt/Korvex"}, {"/", "/"},                     {"/..", "/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeInstallPath(c.in), c.out) << c.in;
}

// The folder text of messages, one trailing '/' whatever the folder ended in.
TEST(ContentLocationTexts, Cases) {
    struct Case {
        const char* name;
        const char* folder;
        const char* out;
    };
    // Trailing separators of either kind are stripped before the single '/' is added, but inner
    // ones are kept: "a\b\" loses its last backslash and keeps the first. An empty folder gives
    // "local/", without a doubled slash.
    const Case cases[] = {
        {"editing", "kuid_5_10", "editing/kuid_5_10/"}, {"editing", "kuid_5_10/", "editing/kuid_5_10/"},
        {"local", "kuid_5_11//", "local/kuid_5_11/"},   {"local", "a\\b\\", "local/a\\b/"},
        {"local", "", "local/"},
    };
    for (const Case& c : cases) EXPECT_EQ(ContentLocationText(c.name, c.folder), c.out) << c.folder;
}

TEST_F(InstallPathsTest, ContentFolderNamesAreExact) {
    // These six names lie under user data. Any other name, such as "Local" with a capital below,
    // is taken as a path under the installation folder.
    for (const char* name : {"local", "original", "editing", "cache", "trash", "settings"})
        EXPECT_EQ(GetContentFolderPath(name), userData_ + "/" + name) << name;
    EXPECT_EQ(GetContentFolderPath("Local"), root_ + "/Local");
    EXPECT_EQ(GetContentFolderPath("data"), root_ + "/data");
    EXPECT_EQ(GetContentFolderPath("builtin/Pack"), root_ + "/builtin/Pack");
}

TEST_F(InstallPathsTest, InsideTestComparesWholeFolderNames) {
    // The old text shows whether the call writes its output: a refused path must clear it, not
    // leave the previous answer.
    std::string relative = "stale";
    EXPECT_TRUE(MakeRelativeIfInside(userData_, userData_ + "/local/a.txt", &relative));
    EXPECT_EQ(relative, "local/a.txt");
    // The folder itself counts as inside, with an empty relative path, so callers must look at the
    // result and not at the text.
    EXPECT_TRUE(MakeRelativeIfInside(userData_, userData_ + "/", &relative));
    EXPECT_EQ(relative, "");
    // "UserData2" begins with the same characters as "UserData", but the match ends in the middle
    // of a name, so it is a different folder.
    EXPECT_FALSE(MakeRelativeIfInside(userData_, root_ + "/UserData2/a.txt", &relative));
    EXPECT_EQ(relative, "");
    EXPECT_FALSE(MakeRelativeIfInside(userData_, root_ + "/userdata/a.txt", &relative));  // case counts
    EXPECT_FALSE(MakeRelativeIfInside("", userData_, &relative));
    EXPECT_FALSE(MakeRelativeIfInside(userData_, "", &relative));
    // Steps are resolved before comparing: bin/../UserData/x becomes UserData/x, which leaves "x".
    // The last check below is the reverse case, where a path that starts with the user-data text
    // leads out to root_/data/a.
    EXPECT_TRUE(MakeRelativeIfInside(userData_, root_ + "/bin/../UserData/x", &relative));
    EXPECT_EQ(relative, "x");

    EXPECT_TRUE(IsInsideUserData(userData_ + "/a"));
    EXPECT_FALSE(IsInsideUserData(root_ + "/UserData2"));
    EXPECT_FALSE(IsInsideUserData(userData_ + "/../data/a"));
}

TEST_F(InstallPathsTest, ResolveContentLocation) {
    struct Case {
        std::string path;
        bool result;
        const char* folder;
        const char* rest;
    };
    // Under user data the first name is the content folder and is matched in any case, so "Local"
    // comes back as "local". Under the installation, "builtin" takes the next name with it, giving
    // "builtin/Pack", while "base" and "data" stand alone.
    const Case cases[] = {
        {userData_ + "/Local/Asset/config.txt", true, "local", "Asset/config.txt"},
        {userData_ + "/editing/a.txt", true, "editing", "a.txt"},
        // A content folder itself has no inner path.
        {userData_ + "/editing", false, "", ""},
        {userData_ + "/editing/", false, "", ""},
        {root_ + "/builtin/Pack", false, "", ""},
        {root_ + "/data", false, "", ""},
        // Only the content folders resolve: a file directly in the user-data
        // folder or in another folder there belongs to none.
        {userData_ + "/foo/a.texture.txt", false, "", ""},
        {userData_ + "/a.texture.txt", false, "", ""},
        {userData_ + "/assets.tdx", false, "", ""},
        {userData_, false, "", ""},
        {root_ + "/UserData2/local/a.txt", false, "", ""},
        {root_ + "/builtin/Pack/sub/a.txt", true, "builtin/Pack", "sub/a.txt"},
        {root_ + "/base/x/y.im", true, "base", "x/y.im"},
        {root_ + "/data/strings.txt", true, "data", "strings.txt"},
        {root_ + "/bin/korvexutil", false, "", ""},
        {"/elsewhere/a.txt", false, "", ""},
    };
    for (const Case& c : cases) {
        Ryn::PString folder;
        // The call rewrites its path argument to the part inside the folder, so each row works on
        // a copy. On failure both the folder and the path come back empty.
        std::string path = c.path;
        EXPECT_EQ(ResolveContentLocation(folder, path), c.result) << c.path;
        EXPECT_STREQ(folder.c_str(), c.folder) << c.path;
        EXPECT_EQ(path, c.rest) << c.path;
    }

    // A folder that is already given is left as it is, and so is the path, even one that lies
    // outside the installation.
    Ryn::PString given("local");
    std::string path = "/elsewhere/a.txt";
    EXPECT_TRUE(ResolveContentLocation(given, path));
    EXPECT_EQ(given, Ryn::PString("local"));
    EXPECT_EQ(path, "/elsewhere/a.txt");
}

TEST_F(InstallPathsTest, OperationsWithoutFolderNeedAnAbsolutePath) {
    EXPECT_TRUE(ContentFileExists("", "relative/missing.txt"));
    EXPECT_FALSE(MakeContentDirectory("", "relative/dir"));
    EXPECT_FALSE(RenameContentFile("", "relative/a", "relative/b"));
    // Both ends of a rename need an absolute path; a valid source does not make up for a relative
    // target.
    EXPECT_FALSE(RenameContentFile("", userData_ + "/a", "relative/b"));
    EXPECT_FALSE(fs::exists("relative"));

    EXPECT_FALSE(ContentFileExists("", userData_ + "/missing.txt"));
    // A drive-letter path counts as absolute: it gets the same false as the missing file above,
    // where a relative name gets true.
    EXPECT_FALSE(ContentFileExists("", "C:\\Korvex\\missing.txt"));
    // Missing parents are created as well: neither "made" nor "deep" exists before this call.
    EXPECT_TRUE(MakeContentDirectory("", userData_ + "/made/deep"));
    EXPECT_TRUE(fs::is_directory(userData_ + "/made/deep"));
    WriteFile(userData_ + "/made/a.txt", "a");
    EXPECT_TRUE(ContentFileExists("", userData_ + "/made/a.txt"));
    EXPECT_TRUE(RenameContentFile("", userData_ + "/made/a.txt", userData_ + "/made/b.txt"));
    EXPECT_EQ(ReadFile(userData_ + "/made/b.txt"), "a");
}

TEST_F(InstallPathsTest, OperationsInAFolderStayInside) {
    InitContentFolders();
    WriteFile(userData_ + "/local/Asset/config.txt", "config");
    EXPECT_TRUE(ContentFileExists("local", "Asset\\config.txt"));
    EXPECT_TRUE(ContentFileExists("local", "Asset/config.txt"));
    EXPECT_FALSE(ContentFileExists("local", "Asset/none.txt"));
    EXPECT_TRUE(MakeContentDirectory("local", "New\\Dir"));
    EXPECT_TRUE(fs::is_directory(userData_ + "/local/New/Dir"));
    EXPECT_TRUE(RenameContentFile("local", "Asset/config.txt", "New/config.txt"));
    EXPECT_EQ(ReadFile(userData_ + "/local/New/config.txt"), "config");

    WriteFile(userData_ + "/secret.txt", "secret");
    // Seen from local, "New/../../secret.txt" enters New, returns to local and then reaches
    // UserData. The last entry is absolute and is refused because a folder is named, although the
    // file does lie in user data.
    const std::string escaping[] = {"../secret.txt", "..\\secret.txt", "New/../../secret.txt", userData_ + "/secret.txt"};
    for (const std::string& path : escaping) {
        EXPECT_FALSE(ContentFileExists("local", path)) << path;
        EXPECT_FALSE(MakeContentDirectory("local", path + "-dir")) << path;
        EXPECT_FALSE(RenameContentFile("local", path, "moved.txt")) << path;
        // New/config.txt exists, so this refusal can only come from the target. The copy below
        // uses the same source for the same reason.
        EXPECT_FALSE(RenameContentFile("local", "New/config.txt", path)) << path;
        EXPECT_FALSE(CopyContentFile("local", path, "local", "copy.txt")) << path;
        EXPECT_FALSE(CopyContentFile("local", "New/config.txt", "local", path)) << path;
        EXPECT_FALSE(DeleteContentPath("local", path)) << path;
    }
    // A false result alone does not show that nothing happened, so the files are checked too: the
    // outside file is unchanged, no target appeared and the valid source is still in place.
    EXPECT_EQ(ReadFile(userData_ + "/secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(userData_ + "/secret.txt-dir"));
    EXPECT_FALSE(fs::exists(userData_ + "/local/moved.txt"));
    EXPECT_FALSE(fs::exists(userData_ + "/local/copy.txt"));
    EXPECT_EQ(ReadFile(userData_ + "/local/New/config.txt"), "config");
}

TEST_F(InstallPathsTest, DeleteOnlyInsideUserData) {
    WriteFile(root_ + "/data/strings.txt", "keep");
    EXPECT_FALSE(DeleteContentPath("", root_ + "/data/strings.txt"));
    // This path starts with the user-data folder's text but resolves to root_/data/strings.txt, so
    // the test has to be made on the resolved path.
    EXPECT_FALSE(DeleteContentPath("", userData_ + "/../data/strings.txt"));
    EXPECT_FALSE(DeleteContentPath("", root_ + "/UserData2"));
    EXPECT_FALSE(DeleteContentPath("", "relative.txt"));
    EXPECT_FALSE(DeleteContentPath("", ""));
    // An empty path would mean the whole content folder, so it is refused even when the folder is
    // named.
    EXPECT_FALSE(DeleteContentPath("local", ""));
    EXPECT_EQ(ReadFile(root_ + "/data/strings.txt"), "keep");

    WriteFile(userData_ + "/trash/Asset/a.txt", "a");
    WriteFile(userData_ + "/trash/b.txt", "b");
    // A folder is deleted together with its contents; it still holds a.txt at this point.
    EXPECT_TRUE(DeleteContentPath("", userData_ + "/trash/Asset"));
    EXPECT_FALSE(fs::exists(userData_ + "/trash/Asset"));
    EXPECT_TRUE(DeleteContentPath("trash", "b.txt"));
    EXPECT_FALSE(fs::exists(userData_ + "/trash/b.txt"));
    WriteFile(root_ + "/data/old/c.txt", "c");
    // The user-data limit applies to absolute paths given without a folder. With a named folder
    // the path is taken inside that folder, here root_/data, which lies outside user data.
    EXPECT_TRUE(DeleteContentPath("data", "old"));
    EXPECT_FALSE(fs::exists(root_ + "/data/old"));
}

TEST_F(InstallPathsTest, CopyIsTrueOnlyWhenEverythingWasCopied) {
    InitContentFolders();
    WriteFile(userData_ + "/local/empty.txt", "");
    // Copying zero bytes of an empty source is a complete copy, so it must not be mistaken for a
    // failed read.
    EXPECT_TRUE(CopyContentFile("local", "empty.txt", "editing", "copy.txt"));
    ASSERT_TRUE(fs::exists(userData_ + "/editing/copy.txt"));
    EXPECT_EQ(fs::file_size(userData_ + "/editing/copy.txt"), 0u);

    std::string content(100000, '\0');
    // The multiple of 7 alone would repeat every 256 bytes. The second term shifts each block by
    // one, so byte 0 is 0 and byte 256 is 1, and a lost or swapped block shows up in the
    // comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 256);
    WriteFile(userData_ + "/local/big.bin", content);
    EXPECT_TRUE(CopyContentFile("local", "big.bin", "", userData_ + "/editing/big.bin"));
    EXPECT_EQ(ReadFile(userData_ + "/editing/big.bin"), content);

    // A source that will not open leaves an existing target alone.
    WriteFile(userData_ + "/editing/kept.txt", "kept");
    EXPECT_FALSE(CopyContentFile("local", "missing.txt", "editing", "kept.txt"));
    EXPECT_EQ(ReadFile(userData_ + "/editing/kept.txt"), "kept");
    // A target that cannot be created.
    EXPECT_FALSE(CopyContentFile("local", "big.bin", "editing", "kept.txt/below.bin"));
    // A target that takes nothing: every byte is lost on the way.
    EXPECT_FALSE(CopyContentFile("local", "big.bin", "", "/dev/full"));
    // Three bytes can sit in a buffer until the file is flushed or closed, so the error may first
    // appear there; the large copy above meets it while still writing.
    WriteFile(userData_ + "/local/small.txt", "abc");
    EXPECT_FALSE(CopyContentFile("local", "small.txt", "", "/dev/full"));
}

// The source of a copy lies in content: a link at its name, a pipe, a
// device or a folder fails at once, and the target is left alone.
TEST_F(InstallPathsTest, CopyReadsOnlyARegularSourceAndNeverWaits) {
    InitContentFolders();
    WriteFile(root_ + "/outside.jpg", "outside");
    WriteFile(userData_ + "/editing/kept.jpg", "kept");
    fs::create_directories(userData_ + "/local/Asset/folder.jpg");
    fs::create_symlink(root_ + "/outside.jpg", userData_ + "/local/Asset/link.jpg");
    // Reading this device never reaches an end, so a copy that followed the link would not finish.
    fs::create_symlink("/dev/zero", userData_ + "/local/Asset/zero.jpg");
    const std::string pipe = userData_ + "/local/Asset/pipe.jpg";
    // Opening a pipe for reading normally blocks until a writer opens it, and none does here. The
    // path is therefore passed to the helper that runs the copy below.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const char* source : {"Asset/link.jpg", "Asset/zero.jpg", "Asset/pipe.jpg", "Asset/folder.jpg"}) {
        SCOPED_TRACE(source);
        // Starts as true so that the false checked below must have come from the copy itself.
        bool copied = true;
        ASSERT_TRUE(EndsWithoutWaitingOnPipes([&] { copied = CopyContentFile("local", source, "editing", "kept.jpg"); },
                                              {pipe}))
            << "the copy waited on a pipe";
        EXPECT_FALSE(copied);
        EXPECT_EQ(ReadFile(userData_ + "/editing/kept.jpg"), "kept");
    }
}

TEST_F(InstallPathsTest, TemporaryFileNames) {
    // The folder is literal text inside a pattern, so each special character first gets a
    // backslash, turning "." into "\.". The name is eight digits or lower-case letters followed by
    // a decimal number, which is captured for the comparison below.
    const std::regex form(std::regex_replace(userData_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          R"(/temp-[0-9a-z]{8}([0-9]+)\.tmp)");
    std::string first, second;
    ASSERT_TRUE(CreateTemporaryFilePath(&first, ""));
    ASSERT_TRUE(CreateTemporaryFilePath(&second, ""));
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, form)) << first;
    ASSERT_TRUE(std::regex_match(second, b, form)) << second;
    // The number goes up by one per call, which keeps names apart within the process even if the
    // eight characters were to repeat.
    EXPECT_EQ(std::stoul(b[1].str()), std::stoul(a[1].str()) + 1);
    // Only a name is handed out; creating the file is left to the caller.
    EXPECT_FALSE(fs::exists(first));

    // The user-data folder is made when it is missing.
    fs::remove_all(userData_);
    ASSERT_TRUE(CreateTemporaryFilePath(&first, ""));
    EXPECT_TRUE(fs::is_directory(userData_));
}

// The hooks are plain functions without a context argument, so they record into one global object,
// which the test resets before use. The slots only lend distinct addresses as database handles and
// are never read as databases.
struct HookCalls {
    std::vector<std::pair<std::string, std::string>> opened;
    std::vector<KorvexResourceDatabase*> released;
    char slots[8];
};
HookCalls g_hooks;

KorvexResourceDatabase* RecordOpen(const Ryn::PString& name, const char* folder) {
    g_hooks.opened.emplace_back(name.c_str(), folder);
    // "settings" is the one that cannot be opened.
    if (name == Ryn::PString("settings")) return nullptr;
    // The call was recorded just above, so the first database gets slot 1 and slot 0 stays unused.
    // Seven folders are opened, which keeps the index within the eight slots.
    return reinterpret_cast<KorvexResourceDatabase*>(&g_hooks.slots[g_hooks.opened.size()]);
}
void RecordRelease(KorvexResourceDatabase* database) { g_hooks.released.push_back(database); }

TEST_F(InstallPathsTest, ContentFoldersOpenTheirDatabasesAndSubstitutions) {
    g_hooks = HookCalls{};
    // Set before InitContentFolders, because the databases are opened during that call.
    SetResourceDatabaseHooks(&RecordOpen, &RecordRelease);
    WriteFile(root_ + "/scripts/a.gs", "a");
    WriteFile(root_ + "/libraries/b.gs", "b");
    WriteFile(root_ + "/data/strings.txt", "s");
    InitContentFolders();

    for (const char* folder : {"cache", "trash", "cache/bookmarks", "cache/libraries", "cache/sessions", "cache/water",
                               "local", "original", "editing", "settings"})
        EXPECT_TRUE(fs::is_directory(userData_ + "/" + folder)) << folder;

    // The order matters, since the vectors are compared element by element. Only "data" is opened
    // from the installation folder. "settings" is listed although its open fails, because the hook
    // records the call before it returns null.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"data", root_},         {"local", userData_},   {"original", userData_}, {"trash", userData_},
        {"editing", userData_}, {"cache", userData_}, {"settings", userData_}};
    EXPECT_EQ(g_hooks.opened, expected);

    // Exists answers 0 for a file that is found, so the later checks for a missing file expect a
    // non-zero value.
    EXPECT_EQ(Ryn::File::Exists("scripts", "a.gs"), 0);
    EXPECT_EQ(Ryn::File::Exists("libraries", "b.gs"), 0);
    // Other names resolve as content folders do.
    EXPECT_EQ(Ryn::File::Exists("data", "strings.txt"), 0);
    EXPECT_EQ(Ryn::File::ResolveFolder("local"), userData_ + "/local");

    ShutdownContentFolders();
    // Each database that opened is given back once.
    ASSERT_EQ(g_hooks.released.size(), 6u);
    // "settings" failed as the seventh and last open, so the six successes hold slots 1 to 6
    // without a gap, and they are released in the order they were opened.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(g_hooks.released[i], reinterpret_cast<KorvexResourceDatabase*>(&g_hooks.slots[i + 1]));
    // Without the content-folder resolver only a substitution could answer.
    Ryn::File::SetFolderResolver(nullptr);
    EXPECT_NE(Ryn::File::Exists("scripts", "a.gs"), 0);
    EXPECT_NE(Ryn::File::Exists("libraries", "b.gs"), 0);
    // A repeated shutdown has nothing left to give back, so the count stays at six. TearDown
    // relies on this when it shuts down again.
    ShutdownContentFolders();
    EXPECT_EQ(g_hooks.released.size(), 6u);
}

TEST(InstallPathsStartUp, MovesOldContentIntoUserData) {
    // Built without the fixture, whose SetUp would run the start-up before the old content could
    // be put in place.
    std::string root = MakeTree();
    WriteFile(root + "/local/Asset/config.txt", "local");
    WriteFile(root + "/original/o.txt", "original");
    WriteFile(root + "/screenshots/s.png", "shot");
    WriteFile(root + "/assets.tdx", "old database");
    WriteFile(root + "/settings/s.txt", "old settings");
    // Already in user data: stays, and the old one is not moved over it.
    WriteFile(root + "/UserData/settings/s.txt", "new settings");
    WriteFile(root + "/UserData/assets.tdx", "new database");

    ASSERT_TRUE(InitInstallPaths(root));
    EXPECT_EQ(ReadFile(root + "/UserData/local/Asset/config.txt"), "local");
    EXPECT_EQ(ReadFile(root + "/UserData/original/o.txt"), "original");
    EXPECT_EQ(ReadFile(root + "/UserData/screenshots/s.png"), "shot");
    // The old folders must be gone: the content is moved, not copied.
    EXPECT_FALSE(fs::exists(root + "/local"));
    EXPECT_FALSE(fs::exists(root + "/original"));
    EXPECT_FALSE(fs::exists(root + "/screenshots"));
    EXPECT_EQ(ReadFile(root + "/UserData/assets.tdx"), "new database");
    EXPECT_EQ(ReadFile(root + "/assets.tdx"), "old database");
    EXPECT_EQ(ReadFile(root + "/UserData/settings/s.txt"), "new settings");
    EXPECT_EQ(ReadFile(root + "/settings/s.txt"), "old settings");
    fs::remove_all(root);
}

TEST(InstallPathsStartUpDeathTest, EmptyInstallPathIsFatal) {
    EXPECT_EXIT(InitInstallPaths(""), ::testing::ExitedWithCode(1),
                "^Unable to determine application installation path\\.\n$");
}

TEST(InstallPathsStartUpDeathTest, UnwritableUserDataIsFatal) {
    std::string root = MakeTree();
    // A plain file at the folder's name blocks it for any user, whereas permission bits would not
    // stop a test run as root.
    WriteFile(root + "/UserData", "a file where the folder belongs");
    EXPECT_EXIT(InitInstallPaths(root), ::testing::ExitedWithCode(1),
                "^Unable to acquire write access to UserData folder\\.\n$");
    fs::remove_all(root);
}

// Run in a fresh copy of the program, so that nothing has set the folders.
TEST(InstallPathsStartUpDeathTest, BeforeStartUpEverythingIsEmpty) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto check = [] {
        bool calledHook = false;
        // The hook has to convert to a plain function pointer, so its lambda cannot capture. The
        // static pointer gives it a way to reach the local flag.
        static bool* called = &calledHook;
        SetResourceDatabaseHooks(
            [](const Ryn::PString&, const char*) -> KorvexResourceDatabase* {
                *called = true;
                return nullptr;
            },
            nullptr);
        // With no installation folder set, this must return without opening a database, which
        // calledHook shows.
        InitContentFolders();
        Ryn::PString folder("stale");
        std::string path = "/somewhere/UserData/local/a";
        // Order matters in this chain: ResolveContentLocation has to run before folder and path
        // are tested, because it is the call that empties both.
        bool ok = GetInstallFolder().empty() && GetUserDataFolder().empty() && GetContentFolderPath("local").empty() &&
                  GetContentFolderPath("data").empty() && GetBuiltinFolder().empty() &&
                  GetDaemonExecutablePath().empty() && GetAssetDatabasePath().empty() && !calledHook &&
                  !IsInsideUserData("/somewhere/UserData/local/a") && !ResolveContentLocation(folder, path) &&
                  folder.IsEmpty() && path.empty() && Ryn::File::ResolveFolder("data").empty();
        // The check runs in the child process, so the exit code is what carries its result back to
        // the parent.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
