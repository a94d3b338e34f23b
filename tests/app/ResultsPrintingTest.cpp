// Printing a results log and the script log sink.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/ResultsPrinting.h"
#include "results/ResultsLog.h"
#include "ryn/Log.h"
#include "ryn/Options.h"

namespace {

KorvexPropertyPtr AssetId(const KUID& kuid) {
    KorvexPropertyPtr p;
    p.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
    return p;
}

std::string Printed(ResultsLog& log) {
    testing::internal::CaptureStdout();
    PrintResultsLog(log);
    // Text may still sit in the stdio buffer here; flushing while the capture is active gets it
    // into the captured string.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(PrintResultsLog, EmptyLogPrintsOnlyTheSummary) {
    ResultsLog log;
    EXPECT_EQ(Printed(log), "OK (0 Errors, 0 Warnings)\n");
}

TEST(PrintResultsLog, PrefixesContextsAndCounts) {
    ResultsLog log;
    // The first argument selects both prefix and tally: 3 gives "-" and an error, 2 gives "!" and
    // a warning, while 4, 1 and 9 add to neither count and 9 gets no prefix. Two 3s and one 2 make
    // the totals in the last line.
    log.AddMessage(3, KorvexPropertyPtr(), Ryn::String("Missing AssetID parameter."));
    log.AddMessage(3, AssetId(KUID(5, 10, 1)), Ryn::String("bad"));
    // This context prints in the short form, without the 127, whereas the KUID above keeps its
    // third number.
    log.AddMessage(2, AssetId(KUID(-3, 1234, 127)), Ryn::String("careful"));
    log.AddMessage(4, KorvexPropertyPtr(), Ryn::String("plain"));
    log.AddMessage(1, KorvexPropertyPtr(), Ryn::String("note"));
    log.AddMessage(9, KorvexPropertyPtr(), Ryn::String("odd"));
    EXPECT_EQ(Printed(log),
              "- <NULL> : Missing AssetID parameter.\n"
              "- <kuid2:5:10:1> : bad\n"
              "! <kuid:-3:1234> : careful\n"
              "+ <NULL> : plain\n"
              "; <NULL> : note\n"
              "<NULL> : odd\n"
              "OK (2 Errors, 1 Warnings)\n");
    EXPECT_TRUE(log.IsWritten());
}

TEST(ScriptLogSink, CutsLongTextsAtTheBuffer) {
    std::string path = (std::filesystem::temp_directory_path() / ("korvex-scriptlog-" + std::to_string(getpid()) + ".txt")).string();
    std::filesystem::remove(path);
    Ryn::Log::Init(Ryn::Options("-LogFile=" + path));
    ScriptLogSink("%s %d", "short", 5);
    // 20000 characters overrun the sink's buffer: 16383 survive, and the "ScriptLog> " prefix does
    // not count towards that limit.
    std::string big(20000, 'z');
    ScriptLogSink("%s", big.c_str());
    // The log is shut down before the file is read back, so that both lines are in it.
    Ryn::Log::Shutdown();

    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "ScriptLog> short 5");
    EXPECT_EQ(second, "ScriptLog> " + std::string(16383, 'z'));
    std::filesystem::remove(path);
}

}  // namespace
