// Splitting batch lines into arguments.
#include <gtest/gtest.h>

#include "app/BatchRunner.h"

namespace {

struct SplitCase {
    const char* line;
    std::vector<std::string> args;  // after the program's path
    bool skipped;
};

class SplitBatch : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitBatch, GivesTheArguments) {
    const SplitCase& c = GetParam();
    BatchLine line = SplitBatchLine(c.line, "/opt/k/bin/korvexutil");
    ASSERT_EQ(line.args.size(), kBatchArgMax);
    EXPECT_EQ(line.args[0], "/opt/k/bin/korvexutil");
    std::vector<std::string> got(line.args.begin() + 1, line.args.begin() + line.argc);
    EXPECT_EQ(got, c.args);
    EXPECT_EQ(IsSkippedBatchLine(line), c.skipped);
    for (size_t i = static_cast<size_t>(line.argc); i < kBatchArgMax; ++i) ASSERT_EQ(line.args[i], "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitBatch,
    ::testing::Values(
        SplitCase{"edit <kuid:1:2>\n", {"edit", "<kuid:1:2>"}, false},
        SplitCase{"\"edit\" \"<kuid:1:2>\"\r\n", {"edit", "<kuid:1:2>"}, false},
        SplitCase{"a  b", {"a", "", "b"}, false},                  // n blanks: n-1 empty arguments
        SplitCase{"  a", {"", "a"}, false},                        // a leading blank is kept as the separator
        SplitCase{"echo \"x y\"z w", {"echo", "x y", "w"}, false},  // text after a closing quote is dropped
        SplitCase{"pre\"quoted\" x", {"quoted", "x"}, false},       // text before an opening quote is dropped
        SplitCase{"echo \"open", {"echo"}, false},                  // an unclosed quote drops the rest
        SplitCase{"\"open", {}, false},                             // no argument: the program's path is last
        SplitCase{"\n", {"\n"}, true},                              // only a line end
        SplitCase{"\r\n", {"\r"}, true},
        SplitCase{"", {""}, false},                                 // end of file: one empty command word
        SplitCase{"a\rb c", {"a"}, false}));  // the line ends at its first CR

TEST(SplitBatch, ArgumentArrayNeverOverflows) {
    std::string blanks(600, ' ');
    BatchLine line = SplitBatchLine("x" + blanks, "p");
    EXPECT_EQ(line.argc, static_cast<int>(kBatchArgMax));
    EXPECT_EQ(line.args.size(), kBatchArgMax);
}

}  // namespace
