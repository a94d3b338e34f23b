// The console line writer on standard output and on the parent's FIFO
// (UTF-16LE), the text tables, long formatted lines, and the folder and
// log-file-name helpers.
#include "core/ConsoleOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Bytes.h"
#include "support/ScratchFile.h"

namespace fs = std::filesystem;

namespace {

// Writes one byte rather than leaving the file empty, so a test can read the file back and see
// that its content was kept.
void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything written to file descriptor 1 while it lives.
class StdoutCapture {
public:
    // The flush comes first so that text still buffered in stdio reaches the old target instead of
    // the file. A duplicate of descriptor 1 is kept for Restore, and after dup2 descriptor 1 holds
    // the file open by itself, so fd can be closed.
    explicit StdoutCapture(const ScratchFolder& folder) : path_(folder / "stdout.txt") {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { Restore(); }
    // Ends the capture before reading, because Restore flushes buffered text into the file.
    // Whatever is written after this call goes to the original standard output again.
    std::string Take() {
        Restore();
        return ReadFile(path_);
    }

private:
    void Restore() {
        // A saved_ of -1 means the capture is already over, which makes the destructor harmless
        // after Take.
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }

    std::string path_;
    int saved_ = -1;
};

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The FIFO a parent creates for this process, named independently of the code
// under test: the name is the contract with the parent.
std::string OwnPipePath() { return "/tmp/korvex-" + std::to_string(getpid()) + "cout"; }

// A parent's end of the FIFO: created, opened for reading, drained by a thread
// until the writer closes it.
class ParentPipe {
public:
    ParentPipe() : path_(OwnPipePath()) {
        // Removes a leftover of the same name, since mkfifo fails on an existing path. Both early
        // returns leave fd_ at -1, which Ok reports as failure.
        unlink(path_.c_str());
        if (mkfifo(path_.c_str(), 0600) != 0) return;
        // A blocking open for reading would wait here for a writer that does not exist yet. The
        // flag is cleared afterwards so that read in the thread waits for data instead of failing
        // with EAGAIN.
        fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ < 0) return;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~ParentPipe() {
        // The thread reads from fd_, so it has to be joined before the descriptor is closed.
        StopReading();
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    bool Ok() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    // received_ belongs to the thread from here until the join. The loop ends when read returns 0,
    // which happens once the last writer has closed the FIFO.
    void StartReading() {
        reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd_, buffer, sizeof buffer)) > 0) received_.append(buffer, static_cast<size_t>(n));
        });
    }
    // Ends the child's side (the writer goes back to standard output) and
    // gives what arrived.
    std::string Finish() {
        // The order matters: with the name gone, RedirectStdOutToPipe finds no FIFO and lets go of
        // the one it held. That gives the reader its end of file; joining earlier would wait
        // forever.
        unlink(path_.c_str());
        RedirectStdOutToPipe();
        StopReading();
        return received_;
    }
    void CloseReadEnd() {
        close(fd_);
        // Keeps the destructor from closing the descriptor a second time.
        fd_ = -1;
    }

private:
    void StopReading() {
        // The check covers a thread that was never started and one that Finish has already joined.
        if (reader_.joinable()) reader_.join();
    }

    std::string path_;
    int fd_ = -1;
    std::thread reader_;
    std::string received_;
};

// ---- The writer on standard output ----

TEST(WriteConsoleLine, WithoutPipeWritesTheBytesAndALineFeed) {
    ScratchFolder folder;
    StdoutCapture capture(folder);
    WriteConsoleLine("abc");
    WriteConsoleLine("\x93q\x94");  // 8-bit text goes out unchanged
    ConsolePrintfW(L"caf%lc", static_cast<wint_t>(0xE9));
    ConsolePrintf("n=%d %s", 7, "ok");
    // The wide line ends in 3F because U+00E9 has no place in the 8-bit table and becomes a
    // question mark, while the narrow 93 and 94 pass through untouched.
    EXPECT_EQ(ToBytes(capture.Take()), Hex("61 62 63 0A  93 71 94 0A  63 61 66 3F 0A  6E 3D 37 20 6F 6B 0A"));
}

TEST(WriteConsoleLine, LongLinesAreWrittenWholeUpTo65535Characters) {
    struct Case {
        size_t length;
        size_t written;
    };
    // The limit counts characters without the line feed: 70000 is cut to 65535 and the line feed
    // still follows, giving 65536 bytes.
    const Case cases[] = {{4095, 4095}, {4096, 4096}, {5000, 5000}, {65535, 65535}, {70000, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ScratchFolder folder;
        StdoutCapture capture(folder);
        ConsolePrintf("%s", std::string(c.length, 'n').c_str());
        ConsolePrintfW(L"%ls", std::wstring(c.length, L'w').c_str());
        EXPECT_EQ(capture.Take(), std::string(c.written, 'n') + "\n" + std::string(c.written, 'w') + "\n");
    }
}

TEST(WriteConsoleLine, FormattedTextEndsAtItsFirstNul) {
    ScratchFolder folder;
    StdoutCapture capture(folder);
    // The %c puts a NUL after "ab", so "de" is dropped, yet the line feed is still added.
    ConsolePrintf("ab%cde", 0);
    ConsolePrintfW(L"xy%lcz", static_cast<wint_t>(0));
    EXPECT_EQ(capture.Take(), "ab\nxy\n");
}

// ---- The writer on the parent's FIFO ----

TEST(ConsolePipe, LinesArriveAsUtf16LittleEndianAndStandardOutputStaysAlone) {
    ScratchFolder folder;
    ParentPipe parent;
    ASSERT_TRUE(parent.Ok());
    StdoutCapture capture(folder);
    RedirectStdOutToPipe();
    parent.StartReading();  // after the writer opened: before, the FIFO reads as ended
    WriteConsoleLine("abc");
    WriteConsoleLine("\x93");
    WriteConsoleLine("\x80\xAB");
    ConsolePrintfW(L"x%lcy", static_cast<wint_t>(0xE9));
    const std::string received = parent.Finish();
    EXPECT_EQ(capture.Take(), "");
    // Narrow text is widened byte by byte: 0x93 becomes U+201C, sent as 1C 20, and 0x80 becomes
    // U+20AC, sent as AC 20. Wide text goes through the 8-bit table first, so U+00E9 arrives as 3F
    // 00.
    EXPECT_EQ(ToBytes(received), Hex("61 00 62 00 63 00 0A 00"
                                     "1C 20 0A 00"
                                     "AC 20 AB 00 0A 00"
                                     "78 00 3F 00 79 00 0A 00"));
}

TEST(ConsolePipe, LongLineIsWrittenWhole) {
    // 65535 characters plus the line feed make 131072 bytes, more than a Linux pipe holds by
    // default, so the line only gets through while the thread drains it.
    for (size_t length : {size_t(5000), size_t(65535)}) {
        SCOPED_TRACE(length);
        ParentPipe parent;
        ASSERT_TRUE(parent.Ok());
        RedirectStdOutToPipe();
        parent.StartReading();
        ConsolePrintf("%s", std::string(length, 'a').c_str());
        const std::string received = parent.Finish();
        ASSERT_EQ(received.size(), (length + 1) * 2);
        std::string expected;
        // The explicit length of 2 keeps the zero byte; built from the literal alone, the string
        // would end at it.
        for (size_t i = 0; i < length; ++i) expected += std::string("a\0", 2);
        expected += std::string("\n\0", 2);
        EXPECT_EQ(received, expected);
    }
}

TEST(ConsolePipe, WithoutAReaderStartUpGoesOnAndLinesGoToStandardOutput) {
    ScratchFolder folder;
    const std::string path = OwnPipePath();
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader, and here none will come.
    RedirectStdOutToPipe();  // must not block
    StdoutCapture capture(folder);
    WriteConsoleLine("abc");
    EXPECT_EQ(capture.Take(), "abc\n");
    unlink(path.c_str());
}

TEST(ConsolePipe, ARegularFileOfThatNameIsNotWrittenTo) {
    ScratchFolder folder;
    const std::string path = OwnPipePath();
    unlink(path.c_str());
    Touch(path);
    RedirectStdOutToPipe();
    StdoutCapture capture(folder);
    WriteConsoleLine("abc");
    EXPECT_EQ(capture.Take(), "abc\n");
    // The single byte from Touch shows that the file was neither truncated nor appended to.
    EXPECT_EQ(ReadFile(path), "x");
    unlink(path.c_str());
    RedirectStdOutToPipe();
}

TEST(ConsolePipe, AReaderThatWentAwayDoesNotEndTheProcess) {
    ParentPipe parent;
    ASSERT_TRUE(parent.Ok());
    RedirectStdOutToPipe();
    // With the only read end closed, a write to the FIFO raises SIGPIPE, whose default action ends
    // the process.
    parent.CloseReadEnd();
    WriteConsoleLine("lost");
    sigset_t pending;
    sigpending(&pending);
    // A signal that was merely blocked during the write would still be pending here and would
    // strike once unblocked.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    parent.Finish();
}

// ---- Text tables ----

TEST(AnsiToWideText, MapsByteByByte) {
    struct Case {
        unsigned char byte;
        char16_t unit;
    };
    const Case cases[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x85, 0x2026}, {0x91, 0x2018}, {0x92, 0x2019},
        {0x93, 0x201C}, {0x94, 0x201D}, {0x96, 0x2013}, {0xAB, 0x00AB}, {0xB0, 0x00B0}, {0xBB, 0x00BB},
        // Bytes the typographic table leaves open: Windows-1252.
        {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x97, 0x2014}, {0x9F, 0x0178}, {0xA0, 0x00A0},
        {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        // Building the string from a count and a character keeps the 0x00 case as one byte, so it
        // must yield one unit too.
        const std::u16string units = AnsiToWideText(std::string(1, static_cast<char>(c.byte)));
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0], c.unit);
    }
    EXPECT_EQ(AnsiToWideText("a\x93z"), std::u16string(u"a\u201Cz"));
}

// This is not the inverse of AnsiToWideText: 0x80 widens to U+20AC, but U+20AC comes back as a
// question mark. Only the typographic units listed here survive above 127.
TEST(WideToAnsiText, KeepsPrintableAsciiAndTheTypographicUnits) {
    struct Case {
        wchar_t unit;
        char byte;
    };
    const Case cases[] = {
        {9, '\t'},         {10, '\n'},        {13, '\r'},        {32, ' '},         {'A', 'A'},
        {127, '\x7F'},     {0x2026, '\x85'},  {0x2018, '\x91'},  {0x2019, '\x92'},  {0x201C, '\x93'},
        {0x201D, '\x94'},  {0x2013, '\x96'},  {0x00AB, '\xAB'},  {0x00B0, '\xB0'},  {0x00BB, '\xBB'},
        {1, '?'},          {8, '?'},          {11, '?'},         {31, '?'},         {128, '?'},
        {0x00E9, '?'},     {0x20AC, '?'},     {0x2014, '?'},     {0xFFFD, '?'},     {0x1F600, '?'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.unit));
        EXPECT_EQ(WideToAnsiText(std::wstring(1, c.unit)), std::string(1, c.byte));
    }
}

// ---- Folders and log file names ----

TEST(MakeDirectory, CreatesMissingParentsInOrder) {
    ScratchFolder folder;
    EXPECT_TRUE(MakeDirectory(folder / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
    EXPECT_TRUE(MakeDirectory(folder / "a/b/c"));  // already there
    // Backslashes count as separators, and a trailing one adds no further folder.
    EXPECT_TRUE(MakeDirectory(folder.Path() + "\\x\\y\\"));
    EXPECT_TRUE(fs::is_directory(folder / "x/y"));
    EXPECT_FALSE(MakeDirectory(""));
}

TEST(MakeDirectory, AnExistingFileFailsWithEexistAndNoMessage) {
    ScratchFolder folder;
    Touch(folder / "file");
    StdoutCapture capture(folder);
    // Cleared so that the value checked below can only come from this call. It is read before
    // Take, whose own system calls could change it.
    errno = 0;
    EXPECT_FALSE(MakeDirectory(folder / "file"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(capture.Take(), "");
}

TEST(MakeDirectory, AFolderThatCannotBeMadeIsReported) {
    ScratchFolder folder;
    Touch(folder / "file");
    StdoutCapture capture(folder);
    errno = 0;
    // The parent exists but is a regular file, so creating the folder fails with ENOTDIR. Unlike
    // the EEXIST case, this one prints a line.
    EXPECT_FALSE(MakeDirectory(folder / "file/sub"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(capture.Take(), "MakeDirectory> CreateDirectoryW returned err " + std::to_string(ENOTDIR) + "\n");
}

TEST(MakeLogFilePath, TakesTheFirstFreeNumberedName) {
    struct Case {
        const char* subfolder;  // below the temporary folder
        const char* name;
        std::vector<const char*> existing;
        const char* expected;
    };
    // The plain name is tried first, then numbers from 2 upwards, so a gap is filled: with
    // report.dmp and report_3.dmp present, report_2.dmp is taken. The number goes before the last
    // dot of the file name, and a name without a dot gains one at the end. The dot in the folder
    // v1.2 does not count.
    const Case cases[] = {
        {"", "report.dmp", {}, "report.dmp"},
        {"", "report.dmp", {"report.dmp"}, "report_2.dmp"},
        {"", "report.dmp", {"report.dmp", "report_2.dmp"}, "report_3.dmp"},
        {"", "report.dmp", {"report.dmp", "report_3.dmp"}, "report_2.dmp"},
        {"", "report", {"report"}, "report_2."},
        {"", "a.b.c", {"a.b.c"}, "a.b_2.c"},
        {"v1.2", "report", {"v1.2/report"}, "v1.2/report_2."},
        {"logs\\crash", "Korvex-43434.dmp", {}, "logs/crash/Korvex-43434.dmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subfolder) + " " + c.name);
        ScratchFolder folder;
        std::string subfolder = folder.Path();
        if (*c.subfolder) subfolder += std::string("/") + c.subfolder;
        // Touch cannot create parent folders, so this one is made beforehand. The logs/crash
        // folder is left out on purpose: MakeLogFilePath has to create it, as the last check of
        // the loop confirms.
        fs::create_directories(folder / "v1.2");
        for (const char* name : c.existing) Touch(folder / name);
        std::string path;
        ASSERT_TRUE(MakeLogFilePath(subfolder.c_str(), c.name, &path));
        EXPECT_EQ(path, folder / c.expected);
        EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    }
}

TEST(MakeLogFilePath, WithoutSubfolderNamesAFileInTheWorkingFolder) {
    // The process id makes it unlikely that such a file already exists, which would lead to a
    // numbered name.
    const std::string name = "korvex-no-such-file-" + std::to_string(getpid()) + ".dmp";
    std::string path;
    ASSERT_TRUE(MakeLogFilePath(nullptr, name.c_str(), &path));
    EXPECT_EQ(path, name);
}

TEST(MakeLogFilePath, APathTooLongIsRefusedNotCut) {
    ScratchFolder folder;
    // The name alone already has kMaxLogFilePath characters, so the folder in front of it pushes
    // the path over the limit. On refusal the output string keeps its old value.
    const std::string name(kMaxLogFilePath, 'n');
    std::string path = "unchanged";
    EXPECT_FALSE(MakeLogFilePath(folder.Path().c_str(), name.c_str(), &path));
    EXPECT_EQ(path, "unchanged");

    // Number 1 stands for the plain name: "report.dmp" takes 10 characters plus the NUL, 11 of the
    // 12 bytes.
    char small[12];
    EXPECT_TRUE(FormatLogFileCandidate("report.dmp", 1, small, sizeof small));
    EXPECT_STREQ(small, "report.dmp");
    EXPECT_FALSE(FormatLogFileCandidate("report.dmp", 2, small, sizeof small));  // "report_2.dmp" needs 13
    // A size of zero leaves no room even for the terminating NUL.
    EXPECT_FALSE(FormatLogFileCandidate("r", 1, small, 0));
}

}  // namespace
