// The real korvexutil in a temporary installation tree: help, version
// queries, echo, unknown words and batch files, with exact output and status;
// what the program maps at start and what it needs of its font module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/InstallTree.h"
#include "support/TestPaths.h"

namespace {

std::string ReadData(const std::string& name) {
    std::ifstream in(std::string(testpaths::kTestData) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char kOk[] = "OK (0 Errors, 0 Warnings)\n";
const char kInvalid[] =
    "- <NULL> : Invalid argument, please check the help for the list of valid argument\n"
    "\n"
    "OK (1 Errors, 0 Warnings)\n";

class CommandLine : public ::testing::Test {
protected:
    InstallTree tree;
};

TEST_F(CommandLine, NoArgumentPrintsHelpAndFails) {
    RunResult r = tree.Run({});
    EXPECT_EQ(r.out, ReadData("help_output.txt"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
}

TEST_F(CommandLine, HelpInAnyCasePrintsHelp) {
    for (const char* word : {"help", "HELP", "Help"}) {
        RunResult r = tree.Run({word});
        EXPECT_EQ(r.out, ReadData("help_output.txt")) << word;
        EXPECT_EQ(r.status, 0) << word;
    }
}

// The render kernel starts alike with and without "norender", and silently.
TEST_F(CommandLine, VersionInAnyCaseWithOrWithoutRendering) {
    const std::vector<std::vector<std::string>> lines = {
        {"version"}, {"VERSION"}, {"Version"}, {"version", "norender"}};
    for (const auto& line : lines) {
        RunResult r = tree.Run(line);
        EXPECT_EQ(r.out, std::string("Build 43434\n") + kOk) << line[0] << " " << line.size();
        EXPECT_EQ(r.err, "") << line[0] << " " << line.size();
        EXPECT_EQ(r.status, 0) << line[0] << " " << line.size();
    }
}

TEST_F(CommandLine, VersionQueriesAnswerThroughTheStatus) {
    struct Case {
        const char* word;
        int status;  // the queried number's low 8 bits
    };
    const Case cases[] = {
        {"installedversion", 330 & 0xFF},      {"installedbuildnumber", 43434 & 0xFF},
        {"installedversionlo", 74},            {"installedversionhi", 1},
        {"installedbuildnumberlo", 170},       {"installedbuildnumberhi", 169},
        {"InstalledBuildNumberHI", 169},
    };
    for (const Case& c : cases) {
        RunResult r = tree.Run({c.word});
        EXPECT_EQ(r.out, kOk) << c.word;
        EXPECT_EQ(r.status, c.status) << c.word;
    }
}

TEST_F(CommandLine, EchoKeepsTheCaseOfItsArguments) {
    RunResult r = tree.Run({"echo", "a", "B"});
    EXPECT_EQ(r.out, std::string("a B \n") + kOk);
    EXPECT_EQ(r.status, 0);
}

TEST_F(CommandLine, UnknownWordsFail) {
    // An option word is no command word; registeraccount needs two arguments;
    // a trailing blank makes another word.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"frobnicate"}, {"norender"}, {"registeraccount", "bob"}, {"version "}, {""}}) {
        RunResult r = tree.Run(args);
        EXPECT_EQ(r.out, kInvalid) << args[0];
        EXPECT_EQ(r.status, 255) << args[0];
    }
}

TEST_F(CommandLine, OptionWordsStayOnTheLine) {
    RunResult r = tree.Run({"echo", "x", "NoRender", "-rynlog", "-noqelclient"});
    EXPECT_NE(r.out.find("x NoRender -rynlog -noqelclient \n"), std::string::npos) << r.out;
    // -rynlog puts the engine log on standard output (the interface text
    // finds no compiled file here); without it the log goes nowhere.
    EXPECT_NE(r.out.find("InterfaceTextDB> failed to load compiled interfacetext file\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    RunResult quiet = tree.Run({"echo", "x"});
    EXPECT_EQ(quiet.out, std::string("x \n") + kOk);
}

TEST_F(CommandLine, MissingBatchFile) {
    RunResult r = tree.Run({"@missing.txt"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "-The file \"missing.txt\" does not exist, please specify a valid filename\n");
    EXPECT_EQ(r.status, 255);
}

TEST_F(CommandLine, BatchRunsEachLineWithItsOwnPrintout) {
    tree.WriteFile("work/list.txt",
                   "echo \"a  b\" c\n"
                   "\n"
                   "version\r\n"
                   "nosuch\n"
                   "echo last");
    // The batch file is found from the folder the user stood in.
    RunResult r = tree.Run({"@list.txt"}, tree.Root() + "/work");
    EXPECT_EQ(r.out, std::string("a  b c \n") + kOk + "\n" +    //
                         "Build 43434\n" + kOk + "\n" +          //
                         kInvalid + "\n" +                       //
                         "last \n" + kOk + "\n");
    EXPECT_EQ(r.status, 255);
}

TEST_F(CommandLine, BatchOfSucceedingLinesSucceeds) {
    tree.WriteFile("ok.txt", "echo one\nversion\n");
    RunResult r = tree.Run({"@" + tree.Root() + "/ok.txt"});
    EXPECT_EQ(r.out, std::string("one \n") + kOk + "\n" + "Build 43434\n" + kOk + "\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(CommandLine, EmptyBatchFileRunsOneEmptyCommandLine) {
    tree.WriteFile("empty.txt", "");
    RunResult r = tree.Run({"@empty.txt"});
    EXPECT_EQ(r.out, std::string(kInvalid) + "\n");
    EXPECT_EQ(r.status, 255);
}

TEST_F(CommandLine, OverlongBatchLineIsAnErrorNotTwoCommands) {
    std::string longWord(600, 'x');
    std::string exact(511 - 5, 'y');  // "echo " + 506 = 511 characters: fits
    tree.WriteFile("long.txt", "echo " + longWord + "\r\necho " + exact + "\necho after\n");
    RunResult r = tree.Run({"@long.txt"});
    EXPECT_EQ(r.out,
              "- <NULL> : The batch line is longer than 511 characters and was not run.\n"
              "OK (1 Errors, 0 Warnings)\n\n" +
                  exact + " \n" + kOk + "\n" + "after \n" + kOk + "\n");
    EXPECT_EQ(r.status, 255);
}

// FreeType and fontconfig, and the image, compression and XML libraries
// they bring, are loaded only with the font module: start-up maps none.
TEST(FontModule, OnlyTheModuleNeedsTheFontLibraries) {
    const char* const kFontLibraries[] = {"libfreetype", "libfontconfig", "libpng", "libbrotli", "libexpat"};
    const RunResult program = RunProgram("/usr/bin/ldd", {testpaths::kKorvexutil}, "/");
    ASSERT_EQ(program.status, 0) << program.err;
    for (const char* library : kFontLibraries) EXPECT_EQ(program.out.find(library), std::string::npos) << program.out;
    const std::string module =
        (std::filesystem::path(testpaths::kKorvexutil).parent_path() / "libkorvexfonts.so").string();
    const RunResult fonts = RunProgram("/usr/bin/ldd", {module}, "/");
    ASSERT_EQ(fonts.status, 0) << fonts.err;
    EXPECT_NE(fonts.out.find("libfreetype"), std::string::npos) << fonts.out;
    EXPECT_NE(fonts.out.find("libfontconfig"), std::string::npos) << fonts.out;
}

// Commands that draw no text answer alike with and without the font module:
// start-up, the daemon's requests and the printout never need it.
TEST_F(CommandLine, CommandsThatDrawNoTextRunWithoutTheFontModule) {
    const std::vector<std::vector<std::string>> lines = {
        {"help"},   {"version"},           {"echo", "a", "B"}, {"installedversion"},      {"listbuilds"},
        {"authors"}, {"searchbycategory", "BD"}, {"status", "<kuid:1:2>"}, {"setlanguage", "SE"}, {"frobnicate"},
    };
    std::vector<RunResult> withModule;
    for (const auto& line : lines) withModule.push_back(tree.Run(line));
    ASSERT_TRUE(std::filesystem::remove(tree.Bin() + "/libkorvexfonts.so"));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i][0]);
        const RunResult without = tree.Run(lines[i]);
        EXPECT_EQ(without.status, withModule[i].status);
        EXPECT_EQ(without.out, withModule[i].out);
        EXPECT_EQ(without.err, withModule[i].err);
    }
    EXPECT_EQ(withModule[1].out, std::string("Build 43434\n") + kOk);
}

}  // namespace
