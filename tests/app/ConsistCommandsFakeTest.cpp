// importconsists against a scripted daemon that fails a step after the
// consist was created: the real korvexutil must revert the new asset and
// file an error in its name. The real daemon cannot be made to fail there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// The test plays the daemon's side of importconsists: it answers the create request with a fixed
// handle, then makes either the opening or the commit of the new consist fail. Every request is
// recorded in arrival order while korvexutil runs. Afterwards the printed error, the order of the
// requests and the handle in the revert are checked against that record.
constexpr int32_t kCreateAsset = 35;
constexpr int32_t kCommitAsset = 34;
constexpr int32_t kRevertAsset = 33;

const char kList[] = "train-0\r\n{\r\n  name \"Express\"\r\n  list\r\n  {\r\n    car-0 <kuid:102:4>\r\n  }\r\n}\r\n";

// The handle (7, 9), <kuid:5:10>, the location "editing" and the folder.
Bytes CreateReply(const std::string& folder) {
    // The numbers are little-endian and the kuid's second number goes first: 0a, 05 is
    // <kuid:5:10>. The length 8 counts the closing zero of "editing".
    Bytes body = Hex("07000000 09000000  0a000000 05000000  08000000 65646974696e6700");
    // No folder is sent as a length of zero, which is the first case's failure.
    if (folder.empty()) return Concat({body, Hex("00000000")});
    Bytes text(folder.begin(), folder.end());
    return Concat({body, LE32(int32_t(folder.size())), text});
}

// Gives the first request with the code, or seen.size() if there was none, so callers must compare
// before they index.
size_t IndexOf(const std::vector<FakeDaemon::Request>& seen, int32_t code) {
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i].code == code) return i;
    return seen.size();
}

TEST(ConsistCommandsFake, AFailedStepRevertsTheNewConsist) {
    struct Case {
        const char* name;
        std::string folder;  // where the created consist is to be edited
        bool commitSent;
        std::string error;
    };
    const Case cases[] = {
        {"no folder to edit in", "", false, "Unable to open the new consist for edit."},
        {"commit refused", "kuid_5_10/", true, "Unable to commit the new consist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon fake;
        const std::string program = fake.Root() + "/bin/korvexutil";
        fs::copy_file(testpaths::kKorvexutil, program, fs::copy_options::overwrite_existing);
        CopyProgramModules(fs::path(program).parent_path().string());
        std::ofstream(fake.Root() + "/list.txt", std::ios::binary) << kList;
        // With an empty folder name this is the editing folder itself, and nothing is created in
        // it.
        const fs::path editing = fs::path(fake.Root()) / "UserData/editing" / c.folder;
        if (!c.folder.empty()) {
            fs::create_directories(editing);
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the program starts.
            std::ofstream(editing / "config.txt", std::ios::binary) << "kuid <kuid:5:10>\r\n";
        }

        std::vector<FakeDaemon::Request> seen;
        // The script fills seen by reference, so the record is read only after Finish.
        fake.Run([&seen, &c](FakeDaemon& d) {
            if (!d.AcceptHandshake()) return;
            FakeDaemon::Request request;
            while (d.ReadRequest(request)) {
                seen.push_back(request);
                // Requests other than create and commit get an empty body, but each still gets a
                // reply under its own transaction id.
                Bytes body;
                if (request.code == kCreateAsset) body = CreateReply(c.folder);
                if (request.code == kCommitAsset) body = Hex("00 00");  // not committed
                if (!d.Write(ReplyFrame(request.transactionId, body))) break;
            }
            d.Close();
        });
        const RunResult r = RunProgram(program, {"importconsists", "list.txt"}, fake.Root());
        ASSERT_TRUE(fake.Finish());

        EXPECT_EQ(r.status, 255) << r.err;
        // Just one error is counted: the revert that follows adds none.
        EXPECT_EQ(r.out, "- <kuid:5:10> : " + c.error + "\nOK (1 Errors, 0 Warnings)\n");
        const size_t create = IndexOf(seen, kCreateAsset);
        const size_t commit = IndexOf(seen, kCommitAsset);
        const size_t revert = IndexOf(seen, kRevertAsset);
        ASSERT_LT(create, seen.size());
        // Fatal, because seen[revert] is indexed below.
        ASSERT_LT(revert, seen.size()) << "the new consist was not reverted";
        EXPECT_GT(revert, create);
        // These are the numbers 7 and 9 that CreateReply handed out.
        EXPECT_EQ(seen[revert].payload, Hex("07000000 09000000")) << "another handle was reverted";
        if (c.commitSent) {
            ASSERT_LT(commit, seen.size());
            EXPECT_GT(revert, commit);
            // The filled configuration had been written before the commit.
            std::ifstream config(editing / "config.txt");
            const std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
            // The file started with only its kuid line, so the word must have been written by the
            // program.
            EXPECT_NE(text.find("consist"), std::string::npos) << text;
        } else {
            // An index equal to the size means that no commit was sent.
            EXPECT_EQ(commit, seen.size()) << "a consist that could not be opened was committed";
        }
    }
}

}  // namespace
