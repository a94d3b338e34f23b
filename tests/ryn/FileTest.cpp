// The engine file: line reading as the batch runner relies on it, end of
// file once the last byte is read, and the static operations.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ryn/DynamicBuffer.h"
#include "ryn/File.h"
#include "ryn/Options.h"

namespace fs = std::filesystem;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("korvex-file-test-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Write(const std::string& name, const std::string& content) {
        std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path folder_;
};

TEST_F(FileTest, ReadLineKeepsLineEndsAndEofFollowsTheLastByte) {
    Ryn::File f;
    ASSERT_EQ(f.Open(Write("a.txt", "one\r\ntwo\n").c_str(), Ryn::File::kRead), 0);
    char buffer[16];
    EXPECT_FALSE(f.Eof());
    EXPECT_STREQ(f.ReadLine(buffer, sizeof buffer), "one\r\n");
    EXPECT_FALSE(f.Eof());
    EXPECT_STREQ(f.ReadLine(buffer, sizeof buffer), "two\n");
    EXPECT_TRUE(f.Eof());  // no extra empty line after a final line end
    EXPECT_STREQ(f.ReadLine(buffer, sizeof buffer), "");
}

TEST_F(FileTest, ReadLineStopsAtTheBuffer) {
    Ryn::File f;
    ASSERT_EQ(f.Open(Write("b.txt", "abcdefgh").c_str(), Ryn::File::kRead), 0);
    char buffer[4];
    EXPECT_STREQ(f.ReadLine(buffer, sizeof buffer), "abc");
    EXPECT_STREQ(f.ReadLine(buffer, sizeof buffer), "def");
    EXPECT_STREQ(f.ReadLine(buffer, sizeof buffer), "gh");
    EXPECT_TRUE(f.Eof());
}

TEST_F(FileTest, WriteModesAndStaticOperations) {
    std::string path = (folder_ / "sub" / "c.bin").string();
    EXPECT_EQ(Ryn::File::Md((folder_ / "sub").string().c_str()), 0);
    {
        Ryn::File f;
        ASSERT_EQ(f.Open(path.c_str(), Ryn::File::kWrite | Ryn::File::kCreate), 0);
        EXPECT_EQ(f.Write("hello", 5), 5u);
    }
    EXPECT_EQ(Ryn::File::Exists(path.c_str()), 0);
    Ryn::File f;
    ASSERT_EQ(f.Open((folder_ / "sub").string().c_str(), "c.bin", Ryn::File::kRead), 0);
    char data[8] = {};
    EXPECT_EQ(f.Read(data, 8), 5u);
    EXPECT_STREQ(data, "hello");
    f.Close();
    EXPECT_EQ(Ryn::File::Rename(path.c_str(), (folder_ / "d.bin").string().c_str()), 0);
    EXPECT_NE(Ryn::File::Exists(path.c_str()), 0);
    EXPECT_NE(f.Open(path.c_str(), Ryn::File::kRead), 0);
    EXPECT_EQ(Ryn::File::Prune((folder_ / "sub").string().c_str()), 0);
    EXPECT_NE(Ryn::File::Exists((folder_ / "sub").string().c_str()), 0);
}

// A link at a written name is never written through: a replacing write puts
// its new file there instead; a write in place is refused.
TEST_F(FileTest, WritesNeverFollowALinkAtTheName) {
    constexpr int kReplacing = Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace;
    struct Case {
        const char* what;
        int mode;
        bool opens;
    } cases[] = {
        {"replacing", kReplacing, true},
        {"replacing, also read", kReplacing | Ryn::File::kRead, true},
        {"created in place", Ryn::File::kWrite | Ryn::File::kCreate, false},
        {"written in place", Ryn::File::kWrite, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::string target = Write("target.txt", "target");
        const std::string name = (folder_ / "name.txt").string();
        fs::create_symlink(target, name);
        Ryn::File f;
        ASSERT_EQ(f.Open(name.c_str(), c.mode) == 0, c.opens);
        if (c.opens) {
            EXPECT_EQ(f.Write("new", 3), 3u);
            EXPECT_EQ(f.Close(), 0);
            EXPECT_FALSE(fs::is_symlink(name));
            std::ifstream in(name);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
        } else {
            EXPECT_TRUE(fs::is_symlink(name));
        }
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "target");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
    }
}

// A replacing write changes the name only when it closes cleanly: discarded
// or dropped unclosed, it leaves nothing behind.
TEST_F(FileTest, AReplacingWriteThatDoesNotFinishLeavesTheOldFile) {
    constexpr int kReplacing = Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace;
    const std::string path = Write("old.txt", "old");
    auto contents = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        Ryn::File f;
        ASSERT_EQ(f.Open(path.c_str(), kReplacing), 0);
        EXPECT_EQ(f.Write("new", 3), 3u);
        EXPECT_EQ(contents(), "old");
        f.Discard();
        EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_EQ(contents(), "old");
    {
        Ryn::File f;
        ASSERT_EQ(f.Open(path.c_str(), kReplacing), 0);
        EXPECT_EQ(f.Write("new", 3), 3u);
    }
    EXPECT_EQ(contents(), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);

    // A folder has the name: it is no file to replace.
    const std::string folder = (folder_ / "folder").string();
    fs::create_directories(folder + "/inside");
    Ryn::File f;
    EXPECT_NE(f.Open(folder.c_str(), kReplacing), 0);
    EXPECT_TRUE(fs::is_directory(folder + "/inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);

    ASSERT_EQ(f.Open(path.c_str(), kReplacing), 0);
    EXPECT_EQ(f.Write("new", 3), 3u);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(contents(), "new");
}

// The sibling an unfinished replacing write holds names the file it
// replaces; no other name does.
TEST_F(FileTest, AReplacingWritesSiblingNamesTheFileItReplaces) {
    const std::string path = (folder_ / "wall.texture").string();
    Ryn::File f;
    ASSERT_EQ(f.Open(path.c_str(), Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(Ryn::File::ReplacedBySibling(names[0]), path);
    f.Discard();

    const struct {
        const char* path;
        const char* replaced;
    } cases[] = {
        {"a/wall.texture.12-3.writing", "a/wall.texture"},
        {"wall.12-3.writing", "wall"},
        {"wall.texture.writing", ""},
        {"wall.texture.12.writing", ""},
        {"wall.texture.12-.writing", ""},
        {"wall.texture.x-3.writing", ""},
        {"wall.texture.12-3.writing.txt", ""},
        {".12-3.writing", ""},
        {"a/.12-3.writing", ""},
        {".writing", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Ryn::File::ReplacedBySibling(c.path), c.replaced) << c.path;
}

// A read of a regular file only: a link, a folder or a pipe at the name fails
// at once (a pipe without a writer would otherwise hold the open forever).
TEST_F(FileTest, ARegularOnlyReadRefusesLinksFoldersAndPipes) {
    const std::string plain = Write("plain.txt", "line\n");
    const std::string link = (folder_ / "link.txt").string();
    fs::create_symlink(plain, link);
    const std::string pipe = (folder_ / "pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(folder_ / "folder");
    constexpr int kMode = Ryn::File::kRead | Ryn::File::kRegularOnly;
    for (const std::string& refused : {link, pipe, (folder_ / "folder").string(), (folder_ / "none").string()}) {
        Ryn::File f;
        EXPECT_NE(f.Open(refused.c_str(), kMode), 0) << refused;
        EXPECT_FALSE(f.IsOpen());
    }
    Ryn::File f;
    ASSERT_EQ(f.Open(plain.c_str(), kMode), 0);
    char buffer[16];
    EXPECT_STREQ(f.ReadLine(buffer, sizeof buffer), "line\n");
    EXPECT_TRUE(f.Eof());
    Ryn::File followed;
    EXPECT_EQ(followed.Open(link.c_str(), Ryn::File::kRead), 0);  // a plain read still follows
}

// The user's own files may be links; what one leads to must still be a
// regular file, and a pipe fails at once either way.
TEST_F(FileTest, ARegularOnlyReadMayFollowALinkToARegularFile) {
    const std::string plain = Write("plain.txt", "line\n");
    const std::string pipe = (folder_ / "pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(folder_ / "folder");
    fs::create_symlink(plain, folder_ / "to-plain");
    fs::create_symlink(pipe, folder_ / "to-pipe");
    fs::create_symlink(folder_ / "folder", folder_ / "to-folder");
    fs::create_symlink("/dev/zero", folder_ / "to-device");
    constexpr int kMode = Ryn::File::kRead | Ryn::File::kRegularOnly | Ryn::File::kLinkFollowed;
    const std::pair<const char*, bool> cases[] = {
        {"plain.txt", true}, {"to-plain", true},    {"pipe", false},      {"to-pipe", false},
        {"to-folder", false}, {"to-device", false}, {"nowhere", false},
    };
    for (const auto& [name, opens] : cases) {
        Ryn::File f;
        EXPECT_EQ(f.Open((folder_ / name).c_str(), kMode) == 0, opens) << name;
        EXPECT_EQ(f.IsOpen(), opens) << name;
    }
}

// Names from content are opened below their folder and never leave it: no
// absolute name, no "..", no link on the way or at the end, and nothing but
// a regular file; a pipe fails at once. The folder itself is the caller's.
TEST_F(FileTest, OpenInsideReadsOnlyRegularFilesBelowTheFolder) {
    fs::create_directories(folder_ / "asset/sub");
    Write("asset/plain.txt", "plain\n");
    Write("asset/sub/deep.txt", "deep\n");
    Write("outside.txt", "outside\n");
    fs::create_directories(folder_ / "asset/folder");
    fs::create_symlink(folder_ / "outside.txt", folder_ / "asset/link.txt");
    fs::create_directory_symlink(folder_, folder_ / "asset/up");
    fs::create_symlink("/dev/zero", folder_ / "asset/zero");
    fs::create_directory_symlink(folder_ / "asset", folder_ / "linked-asset");
    ASSERT_EQ(mkfifo((folder_ / "asset/pipe").c_str(), 0600), 0);
    const std::string asset = (folder_ / "asset").string();
    const std::string absolute = (folder_ / "outside.txt").string();
    const std::pair<std::string, const char*> cases[] = {
        {"plain.txt", "plain\n"},
        {"sub/deep.txt", "deep\n"},
        {"sub\\deep.txt", "deep\n"},
        {"./sub//deep.txt", "deep\n"},
        {absolute, nullptr},
        {"\\outside.txt", nullptr},
        {"c:\\outside.txt", nullptr},
        {"../outside.txt", nullptr},
        {"sub/../plain.txt", nullptr},
        {"link.txt", nullptr},
        {"up/outside.txt", nullptr},
        {"zero", nullptr},
        {"pipe", nullptr},
        {"folder", nullptr},
        {"sub/", nullptr},
        {"", nullptr},
        {"missing.txt", nullptr},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Ryn::File f;
        const int opened = f.OpenInside(asset.c_str(), name.c_str());
        EXPECT_EQ(opened == 0, text != nullptr);
        EXPECT_EQ(f.IsOpen(), text != nullptr);
        if (!text) continue;
        char buffer[16];
        EXPECT_STREQ(f.ReadLine(buffer, sizeof buffer), text);
    }
    Ryn::File throughLinkedFolder;
    EXPECT_EQ(throughLinkedFolder.OpenInside((folder_ / "linked-asset").c_str(), "plain.txt"), 0);
}

// A whole file is read from its start, and only up to the bound given: a
// larger file is refused before anything is read.
TEST_F(FileTest, ReadAllReadsTheWholeFileWithinItsBound) {
    const std::string path = Write("five.bin", std::string("ab\0de", 5));
    const std::vector<uint8_t> five = {'a', 'b', 0, 'd', 'e'};
    std::vector<uint8_t> bytes = {1};
    Ryn::File closed;
    EXPECT_FALSE(closed.ReadAll(100, bytes));
    EXPECT_TRUE(bytes.empty());
    Ryn::File f;
    ASSERT_EQ(f.Open(path.c_str(), Ryn::File::kRead | Ryn::File::kRegularOnly), 0);
    bytes = {1};
    EXPECT_FALSE(f.ReadAll(4, bytes));
    EXPECT_TRUE(bytes.empty());
    ASSERT_EQ(f.Seek(2, 0), 0);  // read from the start wherever it stands
    EXPECT_TRUE(f.ReadAll(5, bytes));
    EXPECT_EQ(bytes, five);
    Ryn::File empty;
    ASSERT_EQ(empty.Open(Write("empty.bin", "").c_str(), Ryn::File::kRead), 0);
    EXPECT_TRUE(empty.ReadAll(0, bytes));
    EXPECT_TRUE(bytes.empty());
}

// A pipe (or a device) at the name is written in place: replacing it would
// take it away from whoever reads it.
TEST_F(FileTest, AReplacingWriteToAPipeWritesIntoIt) {
    const std::string pipe = (folder_ / "pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Ryn::File f;
    ASSERT_EQ(f.Open(pipe.c_str(), Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace), 0);
    EXPECT_EQ(f.Write("abc", 3), 3u);
    EXPECT_EQ(f.Close(), 0);
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_STREQ(got, "abc");
    close(reader);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST(DynamicBuffer, GrowsZeroFilledAndReadsWhatIsThere) {
    Ryn::DynamicBuffer b(0, 8);
    b.SetPosition(4);
    EXPECT_EQ(b.Write("ab", 2), 2u);
    EXPECT_EQ(b.DataLength(), 6u);
    EXPECT_GE(b.SizeLimit(), 8u);
    b.SetPosition(0);
    char out[10];
    EXPECT_EQ(b.Read(out, 10), 6u);
    EXPECT_EQ(std::string(out, 6), std::string("\0\0\0\0ab", 6));
    EXPECT_EQ(b.Read(out, 1), 0u);
    b.AddLength(100);
    EXPECT_GE(b.SizeLimit(), 108u);
    b.Clean();
    EXPECT_EQ(b.DataLength(), 0u);
}

TEST(Options, WordsAndValues) {
    Ryn::Options o("-render=OpenGL -hidewindow  -LogFile=/dev/null ");
    o.ProcessRaw("-NullRender");
    EXPECT_TRUE(o.Has("-nullrender"));
    EXPECT_TRUE(o.Has("-HideWindow"));
    EXPECT_EQ(o.Get("-logfile"), "/dev/null");
    EXPECT_EQ(o.Get("-render"), "OpenGL");
    EXPECT_FALSE(o.Has("-LogStdOut"));
    EXPECT_EQ(o.Words().size(), 4u);
}

}  // namespace
