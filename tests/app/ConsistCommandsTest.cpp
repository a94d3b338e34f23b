// importconsists: the real korvexutil and qeldaemon in a temporary
// installation holding one installed consist and the cars the lists name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/InstallTree.h"

namespace {

const char kOk[] = "OK (0 Errors, 0 Warnings)\n";

class ConsistCommands : public ::testing::Test {
protected:
    void SetUp() override {
        tree.WriteFile("UserData/local/kuid_-3_5/config.txt",
                       "kuid <kuid:-3:5>\r\nkind \"consist\"\r\nusername \"Old Train\"\r\n");
        tree.WriteFile("UserData/local/kuid_102_4/config.txt",
                       "kuid <kuid:102:4>\r\nkind \"traincar\"\r\nusername \"Wagon\"\r\n");
    }

    void TearDown() override { CloseTreeDaemon(tree); }

    std::string LocalConfig(const std::string& folder) const {
        return ReadWholeFile(tree.Root() + "/UserData/local/" + folder + "/config.txt");
    }

    InstallTree tree;
};

// A text-soup line: the name padded to column 40, then the value.
std::string Tag(int indent, const std::string& name, const std::string& value) {
    std::string line = std::string(indent, ' ') + name;
    return line + std::string(40 - line.size(), ' ') + value;
}

std::string Car(const std::string& name, const std::string& kuid, int num, int dir) {
    return "  " + name + "\r\n  {\r\n" + Tag(4, "car-kuid", kuid) + "\r\n" + Tag(4, "car-num", std::to_string(num)) +
           "\r\n" + Tag(4, "car-dir", std::to_string(dir)) + "\r\n  }";
}

// A text-soup file: the byte-order mark and an empty first line.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text = "\xEF\xBB\xBF\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Trains 0, 1 and 3: the scan stops at the gap. Cars repeat and include a
// negative user id, which sorts last in the KUID table.
const char kList[] =
    "train-0\r\n{\r\n  name \"Express\"\r\n  list\r\n  {\r\n"
    "    car-0 <kuid:-5:7>\r\n    num-0 12\r\n    dir-0 1\r\n"
    "    car-1 <kuid:102:4>\r\n"
    "    car-2 <kuid:-5:7>\r\n    num-2 3\r\n"
    "    car-3 <kuid:101:11>\r\n"
    "    car-4 \"no kuid\"\r\n  }\r\n}\r\n"
    "train-1\r\n{\r\n  name \"Goods\"\r\n  list\r\n  {\r\n    car-0 <kuid:101:11>\r\n  }\r\n}\r\n"
    "train-3\r\n{\r\n  name \"Never\"\r\n  list\r\n  {\r\n    car-0 <kuid:102:4>\r\n  }\r\n}\r\n";

TEST_F(ConsistCommands, ImportCreatesOneConsistPerNewTrainOnce) {
    // The path keeps its case and is taken from where the user stood.
    tree.WriteFile("work/Lists/Trains.txt", kList);
    RunResult first = tree.Run({"importconsists", "Lists/Trains.txt"}, tree.Root() + "/work");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, std::string("; <kuid:-2:1001> : Committed\n; <kuid:-2:1002> : Committed\n") +
                             "OK (0 Errors, 0 Warnings)\n");

    const std::string listed = std::string("+ 3 : assets matching the specified criteria\n") +
                               "+ #0 : <kuid:-3:5>\n+ #1 : <kuid:-2:1001>\n+ #2 : <kuid:-2:1002>\n" + kOk;
    RunResult consists = tree.Run({"searchbycategory", "cn"});
    EXPECT_EQ(consists.out, listed);

    EXPECT_EQ(LocalConfig("kuid_-2_1001"),
              Lines({Tag(0, "kuid", "<kuid:-2:1001>"), Tag(0, "kind", "\"consist\""), Tag(0, "username", "\"Express\""),
                     Tag(0, "korvex-build", "3.1"), "", "consist-list", "{", Car("car-0", "<kuid:-5:7>", 12, 1), "  ",
                     Car("car-1", "<kuid:102:4>", 0, 0), "  ", Car("car-2", "<kuid:-5:7>", 3, 0), "  ",
                     Car("car-3", "<kuid:101:11>", 0, 0), "  ", Car("car-4", "<NULL>", 0, 0), "}", "", "kuid-table",
                     "{", Tag(2, "0", "<kuid:101:11>"), Tag(2, "1", "<kuid:102:4>"), Tag(2, "2", "<kuid:-5:7>"),
                     "}"}));
    EXPECT_EQ(LocalConfig("kuid_-2_1002"),
              Lines({Tag(0, "kuid", "<kuid:-2:1002>"), Tag(0, "kind", "\"consist\""), Tag(0, "username", "\"Goods\""),
                     Tag(0, "korvex-build", "3.1"), "", "consist-list", "{", Car("car-0", "<kuid:101:11>", 0, 0), "}",
                     "", "kuid-table", "{", Tag(2, "0", "<kuid:101:11>"), "}"}));

    RunResult second = tree.Run({"importconsists", "Lists/Trains.txt"}, tree.Root() + "/work");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, kOk);
    EXPECT_EQ(tree.Run({"searchbycategory", "cn"}).out, listed);
}

// A train named like an installed consist (in any case) and a train
// without its car list are skipped.
TEST_F(ConsistCommands, ExistingAndIncompleteTrainsAreSkipped) {
    tree.WriteFile("list.txt",
                   "train-0\r\n{\r\n  name \"OLD TRAIN\"\r\n  list\r\n  {\r\n    car-0 <kuid:102:4>\r\n  }\r\n}\r\n"
                   "train-1\r\n{\r\n  name \"No cars\"\r\n}\r\n");
    RunResult r = tree.Run({"importconsists", "list.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kOk);
    RunResult consists = tree.Run({"searchbycategory", "-a", "cn"});
    EXPECT_EQ(consists.out, std::string("+ 1 : assets matching the specified criteria\n+ #0 : <kuid:-3:5>\n") + kOk);
}

// Errors, and the working folder afterwards: a later command of the same
// batch still writes its file beside the program.
TEST_F(ConsistCommands, ArgumentErrorsLeaveTheWorkingFolderAlone) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"importconsists"}, "- <NULL> : Missing input path parameter.\nOK (1 Errors, 0 Warnings)\n"},
        {{"importconsists", "absent.txt"}, "- <NULL> : Invalid input path.\nOK (1 Errors, 0 Warnings)\n"},
        // A file that is no soup by its extension.
        {{"importconsists", "list.lst"}, "- <NULL> : Invalid input path.\nOK (1 Errors, 0 Warnings)\n"},
    };
    tree.WriteFile("list.lst", kList);
    for (const Case& c : cases) {
        RunResult r = tree.Run(c.args);
        EXPECT_EQ(r.status, 255) << c.args.size();
        EXPECT_EQ(r.out, c.out) << c.args.size();
    }

    tree.WriteFile("batch.txt", "importconsists absent.txt\nbackupkeywords after.dat\n");
    RunResult batch = tree.Run({"@batch.txt"});
    EXPECT_EQ(ReadWholeFile(tree.Root() + "/after.dat"), "");
    EXPECT_NE(ReadWholeFile(tree.Bin() + "/after.dat"), "") << batch.out;
}

}  // namespace
