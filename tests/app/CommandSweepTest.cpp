// Every command word of the dispatcher, end to end: the real korvexutil and
// qeldaemon in a temporary installation run each word with no argument, with
// bad arguments and with a good one. Each run must end with the command's
// exit status, print no interface-text id, and a failure must print a line
// that names its cause. The words come from the dispatcher's own table, so a
// word added there without a row here fails.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Dispatcher.h"
#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/DepotPackages.h"
#include "support/InstallTree.h"
#include "support/TestPaths.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;

// One command line and what it must give. A case with a cause is a failure:
// some line of its output, the summary aside, must match the cause.
struct Case {
    std::vector<std::string> args;  // after the command word
    int status;
    const char* cause = nullptr;
};

class Sweep;

struct Row {
    const char* word;
    Case none;
    std::vector<Case> bad;
    // Absent (status -1) for the words that take no argument: their run
    // without one is the good run, and a word given to them is ignored.
    Case good{{}, -1};
    // What the good run needs besides the installed shed.
    std::function<void(Sweep&)> prepare = nullptr;
};

constexpr const char* kShed = "<kuid:5:10>";
constexpr const char* kUnknownAsset = "(Unknown|Invalid) AssetID\\.";
constexpr const char* kNoSuchFile = "No such file or directory";

const char kConsistList[] =
    "train-0\r\n{\r\n  name \"Express\"\r\n  list\r\n  {\r\n    car-0 <kuid:5:10>\r\n  }\r\n}\r\n";
const char kScript[] = "class Counter\n{\n  public int Twice(int n) { return n * 2; }\n};\n";

// An uncompressed true-colour TGA of 4 by 4 grey pixels.
std::string Tga() {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = 4;
    bytes[14] = 4;
    bytes[16] = 24;
    bytes.append(4 * 4 * 3, char(0x80));
    return bytes;
}

class Sweep : public CommandTreeTest {
public:
    using CommandTreeTest::Path;

    void SetUp() override {
        tree.WriteFile("fx/shed/config.txt", "kuid <kuid:5:10>\nkind \"scenery\"\nusername \"Shed\"\n");
        Expect({"installfrompath", "fx"}, 0, "; <kuid:5:10> : Installed\n" + kOk);
        fs::create_directories(Path("empty"));
    }

    void Packed() {
        Expect({"createcdp", "pack.cdp", kShed}, 0, kOk);
        Expect({"delete", kShed}, 0, kOk);
    }
    void Edited() { Expect({"edit", kShed}, 0, "+ <kuid:5:10> : kuid_5_10/\n" + kOk); }
    void Write(const std::string& relative, const std::string& text) { tree.WriteFile(relative, text); }

    // The problems of one run; empty when it gave what the case asks.
    std::vector<std::string> Check(const std::string& word, const Case& c) {
        std::vector<std::string> args{word};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = tree.Run(args);
        return Problems(r, c);
    }

    static std::vector<std::string> Problems(const RunResult& r, const Case& c) {
        std::vector<std::string> problems;
        if (r.status != c.status)
            problems.push_back("exit " + std::to_string(r.status) + ", not " + std::to_string(c.status));
        const std::string output = r.out + r.err;
        if (std::regex_search(output, std::regex(R"(\$[A-Za-z_(])")))
            problems.push_back("an interface-text id was printed");
        if (c.cause) {
            const std::regex cause(c.cause);
            bool named = false;
            std::istringstream lines(output);
            for (std::string line; std::getline(lines, line);)
                named = named || (line.rfind("OK (", 0) != 0 && std::regex_search(line, cause));
            if (!named) problems.push_back(std::string("no line names the cause /") + c.cause + "/");
        }
        if (!problems.empty()) problems.back() += "; the output:\n" + output;
        return problems;
    }
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"version", {{}, 0}, {{{"extra"}, 0}}},
        {"installedversionlo", {{}, 74}, {{{"extra"}, 74}}},
        {"installedversionhi", {{}, 1}, {{{"extra"}, 1}}},
        {"installedbuildnumberlo", {{}, 170}, {{{"extra"}, 170}}},
        {"installedbuildnumberhi", {{}, 169}, {{{"extra"}, 169}}},
        {"echo", {{}, 0}, {{{"-x"}, 0}}, {{"A", "b"}, 0}},
        // 330 and 43434 as an exit status: their low byte.
        {"installedversion", {{}, 74}, {{{"extra"}, 74}}},
        {"installedbuildnumber", {{}, 170}, {{{"extra"}, 170}}},
        {"setlanguage",
         {{}, 255, "Missing input langauge id parameter\\."},
         {{{"SE"}, 255, "Unknown language code\\."}},
         {{"FR"}, 0}},
        {"registeraccount",
         {{}, 255, "Invalid argument"},
         {{{"alone"}, 255, "Invalid argument"}},
         {{"driver", "secret"}, 0}},
        {"closeqeldaemon", {{}, 0}, {{{"extra"}, 0}}},
        {"installcdp",
         {{}, 255, "Missing input filepath parameter\\."},
         {{{"nowhere.cdp"}, 255, kNoSuchFile}},
         {{"pack.cdp"}, 0},
         [](Sweep& s) { s.Packed(); }},
        {"installfrompath",
         {{}, 255, "Missing input path parameter\\."},
         {{{"nowhere"}, 255, "Invalid input path\\."},
          {{"empty"}, 255, "^- "}},
         {{"fx"}, 0}},
        {"installfromdpx",
         {{}, 255, "Missing AssetID parameter\\."},
         {{{"garbage"}, 255, "Missing AssetID parameter\\."},
          {{"<kuid:999:12345>"}, 0, kUnknownAsset}},
         {{"<kuid:5:30>"}, 0},
         [](Sweep& s) { WritePackage(s.Path("depot/bench.cdp"), {{KUID(5, 30, 0), "Bench", {}}}); }},
        {"importconsists",
         {{}, 255, "Missing input path parameter\\."},
         {{{"nowhere.txt"}, 255, "Invalid input path\\."}},
         {{"trains.txt"}, 0},
         [](Sweep& s) { s.Write("trains.txt", kConsistList); }},
        {"edit", {{}, 255, "Missing AssetID parameter\\."}, {{{"garbage"}, 255, "Unknown AssetID\\."}}, {{kShed}, 0}},
        {"printconfig",
         {{}, 255, "Missing AssetID parameter\\."},
         {{{"<kuid:5:99>"}, 255, "Asset is not local\\."}},
         {{kShed}, 0}},
        {"compile",
         {{}, 255, "Invalid file path\\."},
         {{{"nowhere.gs"}, 255, "Could not read file .*nowhere\\.gs"}},
         {{"counter.gs"}, 0},
         [](Sweep& s) { s.Write("counter.gs", kScript); }},
        {"qelcommandhost", {{}, 0}, {}},
        {"encrypt",
         {{}, 255, "Invalid file path\\."},
         {{{"notes.txt"}, 255, "Invalid file path\\."}},
         {{"counter.gs"}, 0},
         [](Sweep& s) { s.Write("counter.gs", kScript); }},
        {"listbuilds",
         {{}, 255, "Missing path parameter\\."},
         {{{"nowhere/builds.txt"}, 255, "Failed to open output file\\."}},
         {{"builds.txt"}, 0}},
        {"commit",
         {{}, 255, "Missing AssetID parameter\\."},
         {{{"garbage"}, 255, kUnknownAsset},
          {{"<kuid:5:99>"}, 255, kUnknownAsset}},
         {{kShed}, 0},
         [](Sweep& s) { s.Edited(); }},
        {"revert",
         {{}, 255, "Missing AssetID parameter\\."},
         {{{"garbage"}, 255, kUnknownAsset},
          {{"<kuid:5:99>"}, 255, kUnknownAsset}},
         {{kShed}, 0},
         [](Sweep& s) { s.Edited(); }},
        {"delete",
         {{}, 255, "Missing AssetID parameter\\."},
         {{{"garbage"}, 255, kUnknownAsset},
          {{"<kuid:5:99>"}, 255, kUnknownAsset}},
         {{kShed}, 0}},
        {"generatekuid", {{}, 0}, {{{"extra"}, 0}}},
        // Any argument but "extended" or "patcher" is the normal repair.
        {"repairdatabase", {{}, 0}, {{{"garbage"}, 0}}, {{"extended"}, 0}},
        {"compresstexture",
         {{}, 255, "Missing AssetID parameter\\."},
         {{{"nowhere"}, 255, "Unable to search path.*nowhere"}},
         {{"UserData/editing/kuid_5_10"}, 0},
         [](Sweep& s) {
             s.Edited();
             s.Write("UserData/editing/kuid_5_10/wood.texture.txt", "Primary=wood.tga\n");
             s.Write("UserData/editing/kuid_5_10/wood.tga", Tga());
         }},
        {"authors", {{}, 0}, {{{"extra"}, 0}}},
        {"searchbycategory",
         {{}, 0},
         {{{"-a"}, 255, "Missing category parameter\\."},
          {{"ZZZZ"}, 255, "No installed asset matches the category list 'ZZZZ'"}},
         {{"SCEN"}, 0}},
        {"status", {{}, 255, "Missing AssetID parameter\\."}, {{{"garbage"}, 255, "Unknown AssetID\\."}}, {{kShed}, 0}},
        {"validate",
         {{}, 255, "Missing AssetID parameter\\."},
         {{{"garbage"}, 255, kUnknownAsset},
          {{"<kuid:5:99>"}, 255, kUnknownAsset}},
         {{kShed}, 0}},
        {"createcdp",
         {{}, 255, "Missing output path parameter\\."},
         {{{"notes.txt", kShed}, 255, "The output filename must have a \\.cdp extension\\."},
          {{"pack.cdp", "garbage"}, 255, "Invalid AssetID\\."},
          {{"pack.cdp", "<kuid:5:99>"}, 255, "<kuid:5:99> : Asset is not local\\."},
          {{"nowhere/pack.cdp", kShed}, 255, kNoSuchFile}},
         {{"pack.cdp", kShed}, 0}},
        {"dpxparse",
         {{}, 255, "Missing CDP filepath\\."},
         {{{"nowhere.cdp"}, 255, "Unable to read the content package .*nowhere\\.cdp"}},
         {{"pack.cdp"}, 0},
         [](Sweep& s) { s.Packed(); }},
        {"dpxdeleteall", {{}, 0}, {{{"extra"}, 0}}},
        {"backupkeywords",
         {{}, 0},
         {{{"nowhere/keywords.dat"}, 255, "Unable to write the keyword backup .*/bin/nowhere/keywords\\.dat"}},
         {{"keywords.dat"}, 0}},
        // The keywords come from KeywordsDump.dat in the installation folder.
        {"importkeywords",
         {{}, 255, "Unable to read the keyword file .*/KeywordsDump\\.dat"},
         {},
         {{}, 0},
         [](Sweep& s) { s.Write("KeywordsDump.dat", "<kuid:5:10> \"hut,shed\"\n"); }},
    };
    return rows;
}

std::string Words(const Case& c) {
    std::string words;
    for (const std::string& a : c.args) words += (words.empty() ? "" : " ") + a;
    return words;
}

class CommandSweep : public Sweep, public ::testing::WithParamInterface<std::string> {};

// qelcommandhost serves the daemon until it ends; it registers, then the
// daemon is closed under it.
RunResult RunCommandHost(const InstallTree& tree) {
    RunResult r;
    const std::string logPath = tree.Root() + "/host.log";
    const int pid = StartProgramLogging({tree.Korvexutil(), "qelcommandhost", "-rynlog"}, logPath);
    if (pid <= 0) return r;
    if (!WaitUntil([&] { return ReadWholeFile(logPath).find("QelCommandHost\n") != std::string::npos; },
                   std::chrono::seconds(30))) {
        KillProcess(pid);
        return r;
    }
    EXPECT_TRUE(tree.CloseDaemon());
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = ReadWholeFile(logPath);
    return r;
}

TEST_P(CommandSweep, ExitStatusAndCause) {
    const std::string word = GetParam();
    const Row* row = nullptr;
    for (const Row& r : Rows())
        if (word == r.word) row = &r;
    ASSERT_NE(row, nullptr) << "the dispatcher's word \"" << word << "\" has no row in the sweep";

    auto Judge = [&](const char* what, const Case& c, const std::vector<std::string>& problems) {
        SCOPED_TRACE(std::string(what) + ": " + word);
        for (const std::string& p : problems) ADD_FAILURE() << p << " (" << Words(c) << ")";
    };

    if (word == "qelcommandhost") {
        Judge("no argument", row->none, Problems(RunCommandHost(tree), row->none));
        return;
    }
    Judge("no argument", row->none, Check(word, row->none));
    for (const Case& c : row->bad) Judge("bad argument", c, Check(word, c));
    if (row->good.status >= 0) {
        if (row->prepare) row->prepare(*this);
        if (HasFailure()) return;
        Judge("good argument", row->good, Check(word, row->good));
    }
}

INSTANTIATE_TEST_SUITE_P(Dispatcher, CommandSweep, ::testing::ValuesIn(CommandWords()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The sweep and the table agree: no row for a word the dispatcher lacks,
// and the table was read at all.
TEST(CommandSweepTable, RowsAreTheDispatchersWords) {
    const std::vector<std::string> words = CommandWords();
    const std::set<std::string> known(words.begin(), words.end());
    for (const Row& row : Rows()) EXPECT_TRUE(known.count(row.word)) << row.word << " is no dispatcher word";
}

}  // namespace
