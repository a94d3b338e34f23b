// docs/first-asset.md, run as written: each "sh" block of the page runs in
// bash from a folder "work" of a fresh installation, and its output (standard
// output and errors, in order) must be the "text" block that follows it, or
// nothing when none follows. The walk goes on after a step that differs, so
// one run shows every step that no longer holds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/InstallTree.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

struct Step {
    int line;  // of the "sh" fence in the page
    std::string commands;
    std::string output;
};

// The page's steps, in order.
std::vector<Step> ReadSteps(const std::string& page) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    // The block's lines after the fence at `i`, up to its closing fence; `i`
    // ends on the closing fence.
    auto Block = [&](size_t& i) {
        std::string text;
        for (++i; i < lines.size() && lines[i] != "```"; ++i) text += lines[i] + "\n";
        return text;
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```sh") continue;
        Step step{static_cast<int>(i + 1), Block(i), ""};
        size_t next = i + 1;
        while (next < lines.size() && lines[next].empty()) ++next;
        if (next < lines.size() && lines[next] == "```text") {
            i = next;
            step.output = Block(i);
        }
        steps.push_back(step);
    }
    return steps;
}

class FirstAssetDoc : public CommandTreeTest {};

TEST_F(FirstAssetDoc, TheWalkPrintsWhatThePageShows) {
    std::ifstream in(fs::path(testpaths::kSourceDir) / "docs/first-asset.md");
    ASSERT_TRUE(in) << "docs/first-asset.md cannot be read";
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<Step> steps = ReadSteps(page);
    ASSERT_GE(steps.size(), 10u) << "the page's steps were not found";

    // Listings sort as the page shows them whatever the test's locale.
    setenv("LC_ALL", "C", 1);
    const std::string work = Path("work");
    fs::create_directories(work);
    for (const Step& step : steps) {
        SCOPED_TRACE("docs/first-asset.md:" + std::to_string(step.line) + "\n" + step.commands);
        // One stream, as a terminal shows them; a failing command ends the step.
        RunResult r = RunProgram("/bin/bash", {"-e", "-c", "exec 2>&1\n" + step.commands}, work);
        std::string out = r.out;
        // The installation's own place is the one thing that varies.
        for (size_t at; (at = out.find(tree.Root())) != std::string::npos;)
            out.replace(at, tree.Root().size(), "<installation>");
        EXPECT_EQ(r.status, 0) << out;
        EXPECT_EQ(out, step.output);
    }
}

}  // namespace
