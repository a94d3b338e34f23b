// The display settings file against hand-written bytes of every version,
// the simulator's command line, starting the installation's programs (small
// scripts that record what they were given) and the idle priority, taken in
// a forked child only.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/LaunchUtilities.h"
#include "support/Bytes.h"
#include "support/Children.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;

// Little-endian words: the magic, then the version.
const char* const kMagicHex = "3E 6B 74 2B  BE C2 80 0A  F7 01 84 16  3C EE D1 01";

// Every field, so that a failed comparison shows which one differs.
std::string Fields(const DisplaySettings& s) {
    std::ostringstream text;
    // Floats print with the stream's default six significant digits, so a smaller difference would
    // not show in the text. The values these tests use, such as 0.25, 0.5 and 1.25, print exactly.
    text << "width " << s.width << ", colourBits " << s.colourBits << ", vsync " << s.vsyncMode << ", refresh "
         << s.refreshType << ", stencil " << s.stencil << ", openGL " << s.openGL << ", noHWTnL " << s.noHardwareTnL
         << ", groundPolyOffset " << s.groundPolyOffset << ", reserved " << s.reserved << ", offsetVertices "
         << s.offsetVertices << ", vertexOffset " << s.vertexOffset << ", height " << s.height << ", fullScreen "
         << s.fullScreen << ", ratio " << s.physicalScreenRatio << ", multiSample " << s.multiSample;
    return text.str();
}

// A file that cannot be opened gives empty Bytes, the same result as an empty file, because the
// iterator over a failed stream starts at its end.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating lets a short fixture follow a longer one at the same path without leftovers. The
// stream closes on return, so the bytes are in the file before the code under test opens it.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives each test a fresh installation folder under /tmp and removes it with all its contents
// afterwards, so no settings file or script passes from one test to the next.
class InstallFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/korvex-launch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Links in the temporary path are resolved here because the launch tests compare this
        // string with the folder that a started script prints with pwd.
        folder_ = fs::canonical(pattern).string();
        fs::create_directory(folder_ + "/bin");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Where the tests expect the settings file, built apart from the code under test so that a
    // change of its name or place there makes them fail.
    std::string SettingsPath() const { return folder_ + "/Korvex.cfg"; }

    std::string folder_;
};

using DisplaySettingsFileTest = InstallFolderTest;

// Non-default values in each field, for the versioned fixtures below:
// width 800, colour bits 16, vsync 1, refresh 3, stencil off, DirectX 9,
// no hardware T&L, ground polygon offset, reserved 7, offset vertices,
// vertex offset 0.25, height 600, windowed, ratio 1.25.
const char* const kChangedFront = "20 03 00 00  10 00 00 00  01 00 00 00  03 00 00 00"
                                  "00 00 00 00  00 00 00 00  01 00 00 00  01 00 00 00";
// The fixture is cut after the ground polygon offset because version 1 has one more word at that
// point. The front is eight words and the back six: 58 02 00 00 is 0x258, or 600, and 00 00 80 3E
// is the float 0x3E800000, or 0.25.
const char* const kChangedBack = "07 00 00 00  01 00 00 00  00 00 80 3E  58 02 00 00"
                                 "00 00 00 00  00 00 A0 3F";

// Must stay in step with the bytes of kChangedFront and kChangedBack. The multisample count is a
// parameter because it lies outside those bytes and its expected value depends on the file's
// version.
DisplaySettings ChangedSettings(int32_t multiSample) {
    DisplaySettings s;
    s.width = 800;
    s.colourBits = 16;
    s.vsyncMode = 1;
    s.refreshType = 3;
    s.stencil = false;
    s.openGL = false;
    s.noHardwareTnL = true;
    s.groundPolyOffset = true;
    s.reserved = 7;
    s.offsetVertices = true;
    s.vertexOffset = 0.25f;
    s.height = 600;
    s.fullScreen = false;
    s.physicalScreenRatio = 1.25f;
    s.multiSample = multiSample;
    return s;
}

}  // namespace

TEST_F(DisplaySettingsFileTest, WritesTheDefaultsAsVersionThree) {
    // A longer file already there is replaced whole.
    WriteBytes(SettingsPath(), Bytes(120, 0xAA));
    ASSERT_TRUE(WriteDisplaySettings(folder_, DisplaySettings{}));
    // The magic takes 16 bytes, the version 4 and the fifteen fields 60, which makes 80, so none
    // of the 120 old bytes may remain. Among the fields, 00 04 00 00 is the width 1024 and 00 00
    // 00 3F the vertex offset 0.5.
    const Bytes expected = Concat({Hex(kMagicHex), Hex("03 00 00 00"
                                                       "00 04 00 00  20 00 00 00  00 00 00 00  00 00 00 00"
                                                       "01 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00"
                                                       "00 00 00 00  00 00 00 00  00 00 00 3F  00 03 00 00"
                                                       "01 00 00 00  00 00 00 00  04 00 00 00")});
    EXPECT_EQ(ReadBytes(SettingsPath()), expected);
}

// The count 2 differs from the default 4, so a count that was lost on writing or replaced on
// reading would show. The folder is given with a slash for the write and without one for the read,
// and both must reach the same file.
TEST_F(DisplaySettingsFileTest, WrittenSettingsReadBack) {
    // The trailing slash must not change the file's path.
    ASSERT_TRUE(WriteDisplaySettings(folder_ + "/", ChangedSettings(2)));
    EXPECT_EQ(ReadBytes(SettingsPath()).size(), 80u);
    DisplaySettings read;
    ASSERT_TRUE(ReadDisplaySettings(folder_, read));
    EXPECT_EQ(Fields(read), Fields(ChangedSettings(2)));
}

TEST_F(DisplaySettingsFileTest, ReadsEachVersion) {
    struct Case {
        const char* what;
        Bytes file;
        DisplaySettings expected;
    };
    // Expected where no field can be taken from the file: an unread version, a magic with nothing
    // after it, or no bytes at all.
    const DisplaySettings defaults;
    // This file stops two bytes into the vsync word. The whole words before it count, 00 05 00 00
    // as 1280 and 10 00 00 00 as 16, and the cut word leaves vsync at its default.
    DisplaySettings shortFile;
    shortFile.width = 1280;
    shortFile.colourBits = 16;
    // Six bytes hold one whole word, 80 07 00 00 or 1920. The two bytes left over are not a word,
    // so the colour bits keep their default.
    DisplaySettings tiny;
    tiny.width = 1920;
    // With the magic not matched, its four words are read as the first four fields. The last, 3D
    // EE D1 01, becomes the refresh type 0x01D1EE3D; no value is checked for range, and the fields
    // after it keep their defaults.
    DisplaySettings almostMagic;
    almostMagic.width = 0x2B746B3E;
    almostMagic.colourBits = 0x0A80C2BE;
    almostMagic.vsyncMode = 0x168401F7;
    almostMagic.refreshType = 0x01D1EE3D;

    // The fixtures of versions 1 to 4 mostly end in a count of 8, which is neither the default 4
    // nor the 16 that the target holds beforehand. The result therefore tells a count that was
    // kept (8) from one that was replaced (4).
    const Case cases[] = {
        // No magic: the fields from byte 0, and no multisample count even
        // when a word follows.
        {"version 0", Concat({Hex(kChangedFront), Hex(kChangedBack), Hex("02 00 00 00")}), ChangedSettings(4)},
        // A further word after the ground polygon offset is skipped; the
        // count is read and replaced by 4.
        {"version 1",
         Concat({Hex(kMagicHex), Hex("01 00 00 00"), Hex(kChangedFront), Hex("63 00 00 00"), Hex(kChangedBack),
                 Hex("08 00 00 00")}),
         ChangedSettings(4)},
        {"version 2",
         Concat({Hex(kMagicHex), Hex("02 00 00 00"), Hex(kChangedFront), Hex(kChangedBack), Hex("08 00 00 00")}),
         ChangedSettings(4)},
        {"version 3",
         Concat({Hex(kMagicHex), Hex("03 00 00 00"), Hex(kChangedFront), Hex(kChangedBack), Hex("08 00 00 00")}),
         ChangedSettings(8)},
        {"version 3, multisampling off",
         Concat({Hex(kMagicHex), Hex("03 00 00 00"), Hex(kChangedFront), Hex(kChangedBack), Hex("00 00 00 00")}),
         ChangedSettings(0)},
        {"version 4 is not read",
         Concat({Hex(kMagicHex), Hex("04 00 00 00"), Hex(kChangedFront), Hex(kChangedBack), Hex("08 00 00 00")}),
         defaults},
        {"negative version is not read",
         Concat({Hex(kMagicHex), Hex("FF FF FF FF"), Hex(kChangedFront), Hex(kChangedBack), Hex("08 00 00 00")}),
         defaults},
        {"magic without a version", Hex(kMagicHex), defaults},
        {"short version 3 file", Concat({Hex(kMagicHex), Hex("03 00 00 00  00 05 00 00  10 00 00 00  01 00")}),
         shortFile},
        {"shorter than the magic", Hex("80 07 00 00  38 04"), tiny},
        // One bit off in the magic: an old file that happens to begin alike.
        {"magic that differs", Concat({Hex("3E 6B 74 2B  BE C2 80 0A  F7 01 84 16  3D EE D1 01")}), almostMagic},
        {"empty file", Bytes{}, defaults},
    };
    for (const Case& c : cases) {
        WriteBytes(SettingsPath(), c.file);
        DisplaySettings read = ChangedSettings(16);  // whatever it held is replaced
        // True is expected even for the empty file and the unread versions: the result says that a
        // file was there to read, not that its fields were used. A missing file gives false in the
        // next test.
        EXPECT_TRUE(ReadDisplaySettings(folder_, read)) << c.what;
        EXPECT_EQ(Fields(read), Fields(c.expected)) << c.what;
    }
}

// The target is reset to the defaults even when the answer is false, so a caller that ignores the
// result still holds usable settings and not its earlier values.
TEST_F(DisplaySettingsFileTest, MissingFileOrFolderGivesTheDefaults) {
    for (const std::string& folder : {folder_, folder_ + "/missing", std::string()}) {
        DisplaySettings read = ChangedSettings(16);
        EXPECT_FALSE(ReadDisplaySettings(folder, read)) << folder;
        EXPECT_EQ(Fields(read), Fields(DisplaySettings{})) << folder;
    }
}

TEST_F(DisplaySettingsFileTest, WriteFailuresAreReported) {
    // Writing does not create a missing installation folder; it fails instead.
    EXPECT_FALSE(WriteDisplaySettings(folder_ + "/missing", DisplaySettings{}));
    EXPECT_FALSE(WriteDisplaySettings("", DisplaySettings{}));
    // A link at the name is never written through, not even to a device.
    fs::create_symlink("/dev/full", SettingsPath());
    EXPECT_FALSE(WriteDisplaySettings(folder_, DisplaySettings{}));
}

// The extra text comes first and unchanged, and each option brings its own leading space. That is
// why the expected strings for an empty extra text begin with a space.
TEST(SimulatorArgumentsTest, DefaultsFollowTheExtraText) {
    EXPECT_EQ(BuildSimulatorArguments("-route=7", DisplaySettings{}),
              "-route=7 -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL");
}

// Each case changes the defaults and compares the whole line, so an option that appears, vanishes
// or moves without reason fails too, not just a wrong value.
TEST(SimulatorArgumentsTest, EachOption) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; one with a
        // capture would not convert.
        void (*change)(DisplaySettings&);
        const char* expected;  // after the extra text ""
    };
    const Case cases[] = {
        {"size and colour bits",
         [](DisplaySettings& s) {
             s.width = 1920;
             s.height = 1080;
             s.colourBits = 16;
         },
         " -Width=1920 -Height=1080 -ColorBits=16 -fullscreen -multiSample=4 -Render=OpenGL"},
        {"windowed", [](DisplaySettings& s) { s.fullScreen = false; },
         " -Width=1024 -Height=768 -ColorBits=32 -windowed -multiSample=4 -Render=OpenGL"},
        {"ratio", [](DisplaySettings& s) { s.physicalScreenRatio = 1.6f; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -PhysicalScreenRatio=1.600000 -multiSample=4"
         " -Render=OpenGL"},
        {"negative ratio", [](DisplaySettings& s) { s.physicalScreenRatio = -1.25f; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -PhysicalScreenRatio=-1.250000 -multiSample=4"
         " -Render=OpenGL"},
        {"ratio too small to count", [](DisplaySettings& s) { s.physicalScreenRatio = 0.005f; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL"},
        {"no multisampling", [](DisplaySettings& s) { s.multiSample = 0; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -Render=OpenGL"},
        {"negative multisampling", [](DisplaySettings& s) { s.multiSample = -2; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -Render=OpenGL"},
        {"DirectX9", [](DisplaySettings& s) { s.openGL = false; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=DirectX9"},
        {"no stencil", [](DisplaySettings& s) { s.stencil = false; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL -DisableStencil"},
        {"nohwtnl", [](DisplaySettings& s) { s.noHardwareTnL = true; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL -nohwtnl"},
        {"groundpolyoffset", [](DisplaySettings& s) { s.groundPolyOffset = true; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL -groundpolyoffset"},
        {"vsync 1", [](DisplaySettings& s) { s.vsyncMode = 1; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL -Vsync"},
        {"vsync 2", [](DisplaySettings& s) { s.vsyncMode = 2; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL -Vsync=2"},
        {"vsync 3 unknown", [](DisplaySettings& s) { s.vsyncMode = 3; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL"},
        {"offset vertices", [](DisplaySettings& s) { s.offsetVertices = true; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL -offsetvertices=0.5"},
        {"offset without offset vertices", [](DisplaySettings& s) { s.vertexOffset = 2.0f; },
         " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL"},
        {"all at once",
         [](DisplaySettings& s) {
             // With all options present, this case fixes their order, which the single cases
             // cannot show: the frequency, for instance, stands between the vsync and the vertex
             // offset. It also shows two number formats, six decimals for the ratio (1.250000) and
             // one for the offset (2.0).
             s.fullScreen = false;
             s.physicalScreenRatio = 1.25f;
             s.multiSample = 2;
             s.openGL = false;
             s.stencil = false;
             s.noHardwareTnL = true;
             s.groundPolyOffset = true;
             s.vsyncMode = 2;
             s.refreshType = 7;
             s.offsetVertices = true;
             s.vertexOffset = 2.0f;
         },
         " -Width=1024 -Height=768 -ColorBits=32 -windowed -PhysicalScreenRatio=1.250000 -multiSample=2"
         " -Render=DirectX9 -DisableStencil -nohwtnl -groundpolyoffset -Vsync=2 -Frequency=100"
         " -offsetvertices=2.0"},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case keep one case's change out of the next.
        DisplaySettings settings;
        c.change(settings);
        EXPECT_EQ(BuildSimulatorArguments("", settings), c.expected) << c.what;
    }
}

TEST(SimulatorArgumentsTest, EachRefreshType) {
    const char* const base = " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL";
    // Types 1 to 7 select a frequency from a table, so type 4 adds -Frequency=75. Values on either
    // side of that range, here -1, 0 and 8, add no option and are not an error.
    const std::pair<int32_t, const char*> cases[] = {
        {0, ""}, {1, " -Frequency=60"}, {2, " -Frequency=70"}, {3, " -Frequency=72"}, {4, " -Frequency=75"},
        {5, " -Frequency=80"}, {6, " -Frequency=85"}, {7, " -Frequency=100"}, {8, ""}, {-1, ""},
    };
    for (const auto& [type, frequency] : cases) {
        DisplaySettings settings;
        settings.refreshType = type;
        EXPECT_EQ(BuildSimulatorArguments("", settings), std::string(base) + frequency) << type;
    }
}

namespace {

// An installation whose programs are scripts that record their working
// folder and arguments, one a line. The test process adopts what it starts
// (the launch leaves no parent behind) and reaps it.
class LaunchTest : public InstallFolderTest {
protected:
    void SetUp() override {
        InstallFolderTest::SetUp();
        // As a subreaper, this process becomes the parent of descendants whose own parent has
        // exited. Without it they would pass to another process, and the waitpid calls in TearDown
        // could not see them.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        // The inner loop reaps the children that have ended. After it, 0 means that some still
        // run, so the wait goes on, and -1 with ECHILD means that none are left. This comes before
        // the folder is removed because a running script may still write into it.
        WaitUntil([] {
            int status = 0;
            while (waitpid(-1, &status, WNOHANG) > 0) {
            }
            return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
        });
        InstallFolderTest::TearDown();
    }

    void PlaceRecorder(const std::string& name) {
        const std::string record = folder_ + "/record";
        const std::string path = folder_ + "/bin/" + name;
        // The script writes to a temporary name and then renames it, so Recorded never finds a
        // half-written record. The unnamed stream closes at the end of this statement; Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << record
                            << ".tmp' && mv '" << record << ".tmp' '" << record << "'\n";
        // Sets the execute permission, which a file made by ofstream lacks and without which the
        // launch fails.
        fs::permissions(path, fs::perms::owner_all);
    }

    // The recorded lines, once the script has written them; empty when it did not.
    std::vector<std::string> Recorded() {
        const std::string record = folder_ + "/record";
        if (!WaitUntil([&] { return fs::exists(record); })) return {};
        std::ifstream in(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Removing the record makes the next call wait for the next launch; otherwise it would
        // return these lines again.
        fs::remove(record);
        return lines;
    }
};

}  // namespace

TEST_F(LaunchTest, SimulatorGetsTheOptionsAndTheInstallFolder) {
    PlaceRecorder("korvex");
    const std::vector<std::string> display = {"-Width=1024", "-Height=768",    "-ColorBits=32",
                                              "-fullscreen", "-multiSample=4", "-Render=OpenGL"};

    // No file: the defaults. A quoted extra word stays one argument.
    ASSERT_TRUE(LaunchSimulator(folder_, "-route \"Long Valley\"", nullptr));
    // The first recorded line is the script's working folder and the rest are its arguments in
    // order, so this checks both at once.
    std::vector<std::string> expected = {folder_, "-route", "Long Valley"};
    expected.insert(expected.end(), display.begin(), display.end());
    EXPECT_EQ(Recorded(), expected);

    // The file's settings.
    DisplaySettings stored;
    stored.width = 800;
    stored.fullScreen = false;
    ASSERT_TRUE(WriteDisplaySettings(folder_, stored));
    // The slash at the end of the folder must not show up in the working folder that the script
    // records.
    ASSERT_TRUE(LaunchSimulator(folder_ + "/", "", nullptr));
    EXPECT_EQ(Recorded(), (std::vector<std::string>{folder_, "-Width=800", "-Height=768", "-ColorBits=32",
                                                    "-windowed", "-multiSample=4", "-Render=OpenGL"}));

    // Given settings win over the file.
    DisplaySettings given;
    given.vsyncMode = 1;
    // The stored file still says 800 and windowed, yet the expected line has 1024 and -fullscreen:
    // given settings replace the file's as a whole and are not merged with them field by field.
    ASSERT_TRUE(LaunchSimulator(folder_, "", &given));
    expected = {folder_};
    expected.insert(expected.end(), display.begin(), display.end());
    expected.push_back("-Vsync");
    EXPECT_EQ(Recorded(), expected);
}

TEST_F(LaunchTest, CargodeskStartsWithoutArguments) {
    PlaceRecorder("Cargodesk");
    ASSERT_TRUE(LaunchCargodesk(folder_));
    // One line means the working folder alone, with no argument after it.
    EXPECT_EQ(Recorded(), std::vector<std::string>{folder_});
}

TEST_F(LaunchTest, ProgramsThatCannotStartAnswerFalse) {
    // At this point bin/ exists but is empty, so the failure comes from the missing programs and
    // must reach the caller as false.
    EXPECT_FALSE(LaunchSimulator(folder_, "", nullptr));
    EXPECT_FALSE(LaunchCargodesk(folder_));
    EXPECT_FALSE(LaunchSimulator("", "", nullptr));
    EXPECT_FALSE(LaunchCargodesk(""));
    std::ofstream(folder_ + "/bin/korvex") << "#!/bin/sh\n";  // not executable
    EXPECT_FALSE(LaunchSimulator(folder_, "", nullptr));
}

TEST(IdlePriorityTest, LowersEveryThreadOfTheProcess) {
    // The child does the lowering because an unprivileged process usually cannot raise its
    // priority again, which would slow the tests that follow. The value kept here shows at the end
    // that this process was left as it was.
    const int own = getpriority(PRIO_PROCESS, 0);
    if (own == 19) GTEST_SKIP() << "this test already runs at the lowest priority";

    // Codes: 0 all lowered, 1 failure reported, 2 calling thread, 3 an
    // earlier thread, 4 a later thread kept its priority.
    const pid_t child = StartChild([] {
        std::atomic<pid_t> earlierId{0};
        std::atomic<bool> done{false};
        // On Linux the nice value belongs to a thread, so this one publishes its kernel thread id
        // for getpriority. It stays alive until done is set, since the id of an ended thread could
        // no longer be looked up.
        std::thread earlier([&] {
            earlierId = pid_t(syscall(SYS_gettid));
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (earlierId == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int code = 0;
        // The first check that fails decides the code, so a reported failure hides the thread
        // checks after it.
        if (!SetIdlePriority()) code = 1;
        else if (getpriority(PRIO_PROCESS, 0) != 19) code = 2;
        else if (getpriority(PRIO_PROCESS, id_t(earlierId.load())) != 19) code = 3;
        int later = 0;
        // A new thread takes over the nice value of the thread that creates it, so one started
        // after the call must be at 19 as well. The join makes later readable without a lock.
        std::thread([&] { later = getpriority(PRIO_PROCESS, 0); }).join();
        if (code == 0 && later != 19) code = 4;
        // Must come before the join, as the earlier thread loops until it sees this flag.
        done = true;
        earlier.join();
        return code;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
}
