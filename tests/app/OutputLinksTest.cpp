// The files commands write beside the user's files, end to end: a link at
// the written name is replaced by the new file (or, for a file that is added
// to in place, refused), and the file it points to keeps its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/InstallTree.h"

namespace {

namespace fs = std::filesystem;

const char kClass[] = "class A { public int n; };\n";
const char kKept[] = "keep these bytes";

struct WriterCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // written below the root first
    std::vector<std::string> before;                          // a command that prepares, from the root
    std::vector<std::string> args;
    const char* folder;  // where the command runs, below the root
    const char* name;    // the written name, below the root
    bool replaced;       // false: written in place, the link is refused and stays
};

const WriterCase kWriters[] = {
    {"createcdp's package",
     {{"fx/shed/config.txt", "kuid <kuid:5:10>\nkind \"scenery\"\nusername \"Shed\"\n"}},
     {"installfrompath", "fx"},
     {"createcdp", "out.cdp", "<kuid:5:10>"},
     "work",
     "work/out.cdp",
     true},
    {"listbuilds' listing", {}, {}, {"listbuilds", "builds.txt"}, "work", "work/builds.txt", true},
    {"backupkeywords' backup", {}, {}, {"backupkeywords", "keys.dat"}, "work", "bin/keys.dat", true},
    {"encrypt's packed source", {{"work/x.gs", kClass}}, {}, {"encrypt", "x.gs"}, "work", "work/x.gse", true},
    {"compile's library", {{"work/x.gs", kClass}}, {}, {"compile", "x.gs"}, "work", "work/x.gsl", true},
    // A source with an error, so that the log has a line to add.
    {"compile's build log", {{"work/bad.gs", "class A {\n"}}, {}, {"compile", "-bbuild.log", "bad.gs"}, "work",
     "work/build.log", false},
};

class OutputLinks : public CommandTreeTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(OutputLinks, ALinkAtTheNameIsNeverWrittenThrough) {
    const WriterCase& c = GetParam();
    fs::create_directories(Path("work"));
    for (const auto& [name, content] : c.files) tree.WriteFile(name, content);
    if (!c.before.empty()) {
        ASSERT_EQ(tree.Run(c.before).status, 0);
    }
    tree.WriteFile("elsewhere/kept.txt", kKept);
    fs::create_symlink(Path("elsewhere/kept.txt"), Path(c.name));

    const RunResult r = tree.Run(c.args, Path(c.folder));
    EXPECT_EQ(ReadWholeFile(Path("elsewhere/kept.txt")), kKept) << r.out;
    if (c.replaced) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(fs::is_symlink(Path(c.name)));
        EXPECT_TRUE(fs::is_regular_file(Path(c.name)));
        EXPECT_NE(ReadWholeFile(Path(c.name)), "");
    } else {
        EXPECT_TRUE(fs::is_symlink(Path(c.name)));
    }
    // Nothing is left of the writing beside the name.
    const fs::path folder = fs::path(Path(c.name)).parent_path();
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        EXPECT_EQ(name.find(fs::path(c.name).filename().string() + "."), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, OutputLinks, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
