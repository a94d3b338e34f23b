// LogPrintf lines in the engine log, and FatalError's log line, standard
// error text and exit code.
#include "core/Diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/Process.h"
#include "ryn/Log.h"
#include "ryn/Options.h"

namespace {

// Logging from another static initialiser must find the client, whichever
// initialiser runs first: the line goes through the "Korvex" client, which
// LogPrintf sets to level 2.
int LevelAfterLoggingBeforeMain() {
    Ryn::LogClient* client = Ryn::Log::GetClient("Korvex");
    // The level starts at 0, so the 2 expected later can only have been set by the LogPrintf call
    // on the next line.
    client->SetLevel(0);
    LogPrintf("StaticInit> %d", 1);
    return client->GetLevel();
}
// A namespace-scope initialiser runs before main, and the result is kept here because other tests
// change the client's level before or after the one that checks it.
const int g_levelAfterLoggingBeforeMain = LevelAfterLoggingBeforeMain();

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty or missing file inserts no characters and only sets the stream's fail bit, so the
    // function then returns "".
    text << in.rdbuf();
    return text.str();
}

class LogFileTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("korvex-log-" + std::to_string(os::GetProcessId()) + "-" + info->name() + ".txt");
        std::filesystem::remove(path_);
    }
    void TearDown() override {
        Ryn::Log::Shutdown();
        std::filesystem::remove(path_);
    }
    // Kept out of SetUp because the level test logs without opening a file.
    void StartLog() { Ryn::Log::Init(Ryn::Options("-LogFile=" + path_.string())); }

    std::filesystem::path path_;
};

TEST(LogPrintf, WritesThroughTheClientDuringStaticInitialisation) { EXPECT_EQ(g_levelAfterLoggingBeforeMain, 2); }

TEST_F(LogFileTest, WritesOneFormattedLine) {
    StartLog();
    LogPrintf("InterfaceTextDB::GetString> Tag '%s' not found in '%s'", "$main_x", "lang.chump");
    LogPrintf("CommandHostCallback> unsupported commandID=%d", 7);
    // The log is shut down before the file is read; TearDown then calls Shutdown a second time.
    Ryn::Log::Shutdown();
    EXPECT_EQ(ReadFile(path_),
              "InterfaceTextDB::GetString> Tag '$main_x' not found in 'lang.chump'\n"
              "CommandHostCallback> unsupported commandID=7\n");
}

TEST_F(LogFileTest, FormattedTextIsNotFormattedAgain) {
    StartLog();
    // The percent signs arrive as an argument. A second formatting pass would look for values for
    // %d and %s that were never passed.
    LogPrintf("%s", "Progress> 50%d %s done");
    Ryn::Log::Shutdown();
    EXPECT_EQ(ReadFile(path_), "Progress> 50%d %s done\n");
}

TEST_F(LogFileTest, LongTextStaysWhole) {
    StartLog();
    const std::string longText(3000, 'x');
    LogPrintf("Long> %s", longText.c_str());
    Ryn::Log::Shutdown();
    EXPECT_EQ(ReadFile(path_), "Long> " + longText + "\n");
}

TEST_F(LogFileTest, SetsTheKorvexClientLevel) {
    Ryn::LogClient* client = Ryn::Log::GetClient("Korvex");
    client->SetLevel(0);
    LogPrintf("Level> %d", 2);
    EXPECT_EQ(client->GetLevel(), 2);
}

// Named after the test program, not the process: a death-test child that
// re-runs the program must reach the same file.
std::filesystem::path FatalLogPath() {
    std::string program;
    if (!os::GetProgramPath(&program)) program = "korvex-diagnostics-test";
    return program + "-fatal.log";
}

TEST(FatalError, LogsWritesStandardErrorAndExitsWithOne) {
    const std::filesystem::path logPath = FatalLogPath();
    // Clears what an earlier run left. A child that re-runs the program also passes here, but
    // before it writes its line, so the parent still finds that line.
    std::filesystem::remove(logPath);
    // The block runs in a child process, so the log is opened there and the parent sees only the
    // exit code, standard error and the file. The pattern is a regular expression, hence the
    // escaped parentheses.
    EXPECT_EXIT(
        {
            Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath.string()));
            FatalError("DataManager> unable to open '%s' (%d)", "TETData/kind.txt", 2);
        },
        testing::ExitedWithCode(1), "^DataManager> unable to open 'TETData/kind.txt' \\(2\\)\n$");
    EXPECT_EQ(ReadFile(logPath), "DataManager> unable to open 'TETData/kind.txt' (2)\n");
    std::filesystem::remove(logPath);
}

TEST(FatalError, PrintsTextLiterallyOnce) {
    // The anchors at both ends make the pattern cover all of standard error, so a second copy of
    // the text would not match.
    EXPECT_EXIT(FatalError("%s", "Oops> 100%s"), testing::ExitedWithCode(1), "^Oops> 100%s\n$");
}

}  // namespace
