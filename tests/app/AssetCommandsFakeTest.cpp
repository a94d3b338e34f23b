// edit against a scripted daemon that hands out a handle but no folder to
// edit in: the real korvexutil must fail in the asset's name, not print an
// empty folder and succeed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kAcquireAssetHandle = 30;

TEST(AssetCommandsFake, EditWithoutAFolderFailsInTheAssetsName) {
    FakeDaemon fake;
    const std::string program = fake.Root() + "/bin/korvexutil";
    fs::copy_file(testpaths::kKorvexutil, program, fs::copy_options::overwrite_existing);
    CopyProgramModules(fs::path(program).parent_path().string());
    std::vector<FakeDaemon::Request> seen;
    fake.Run([&seen](FakeDaemon& d) {
        if (!d.AcceptHandshake()) return;
        FakeDaemon::Request request;
        while (d.ReadRequest(request)) {
            seen.push_back(request);
            // A handle (3, 4) with an empty location; every other request
            // (an open for edit among them) gets an empty answer: no folder.
            Bytes body;
            if (request.code == kAcquireAssetHandle) body = Hex("03000000 04000000 00000000 00000000");
            if (!d.Write(ReplyFrame(request.transactionId, body))) break;
        }
        d.Close();
    });
    const RunResult r = RunProgram(program, {"edit", "<kuid:5:10>"}, fake.Root());
    ASSERT_TRUE(fake.Finish());

    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, "- <kuid:5:10> : Unable to open the asset for editing.\nOK (1 Errors, 0 Warnings)\n");
    bool acquired = false;
    for (const FakeDaemon::Request& request : seen)
        if (request.code == kAcquireAssetHandle) acquired = true;
    EXPECT_TRUE(acquired) << "the command failed before asking for the asset";
}

}  // namespace
