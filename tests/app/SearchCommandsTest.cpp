// searchbycategory, authors, backupkeywords and importkeywords: the real
// korvexutil and qeldaemon in a temporary installation whose store is built
// from asset folders laid out before the daemon first starts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"

namespace {

const char kOk[] = "OK (0 Errors, 0 Warnings)\n";

std::string Config(const std::string& kuid, const std::string& kind, const std::string& name,
                   const std::string& extra = "") {
    return "kuid " + kuid + "\r\nkind \"" + kind + "\"\r\nusername \"" + name + "\"\r\n" + extra;
}

class SearchCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitNetwork(); }
    static void TearDownTestSuite() { ShutdownNetwork(); }

    void SetUp() override {
        // Installed assets of three authors with names, one without, one of
        // a user id below -2 and one of the fixed id -2.
        Local("kuid_101_1", Config("<kuid:101:1>", "scenery", "House", "category-class \"BH\"\r\n"));
        Local("kuid_102_2", Config("<kuid:102:2>", "scenery", "Mill", "category-class \"BI\"\r\n"));
        Local("kuid2_101_3_1", Config("<kuid2:101:3:1>", "scenery", "Tree"));
        Local("kuid_102_4", Config("<kuid:102:4>", "traincar", "Wagon", "category-class \"AH\"\r\n"));
        Local("kuid_-3_5", Config("<kuid:-3:5>", "consist", "Old Train"));
        Local("kuid_103_8", Config("<kuid:103:8>", "scenery", "Fence"));
        Local("kuid_-2_9", Config("<kuid:-2:9>", "scenery", "Shed"));
        // A building that was created but never committed: not local.
        tree.WriteFile("UserData/editing/kuid_101_6/config.txt",
                       Config("<kuid:101:6>", "scenery", "Shop", "category-class \"BC\"\r\n"));

        // The names go in through the client, which starts the daemon the
        // commands then share.
        InitInstallPaths(tree.Root());
        ASSERT_TRUE(QelClient::Start(StartupOptions()));
        SoupPtr names;
        names.SetNamedTag("101", "Alice");
        names.SetNamedTag("102", "BoB");
        ASSERT_TRUE(WriteNamedSoup("user-names", names));
        QelClient::Stop();
    }

    void TearDown() override { CloseTreeDaemon(tree); }

    void Local(const std::string& folder, const std::string& config) {
        tree.WriteFile("UserData/local/" + folder + "/config.txt", config);
    }

    void Expect(const std::vector<std::string>& args, int status, const std::string& out) {
        SCOPED_TRACE(args.empty() ? "" : args[0] + (args.size() > 1 ? " " + args[1] : ""));
        RunResult r = tree.Run(args);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_EQ(r.out, out);
    }

    InstallTree tree;
};

using Tags = std::vector<std::pair<std::string, std::string>>;

// The tags of a text-soup file in order, each value as text.
Tags ReadTags(const std::string& path) {
    SoupPtr soup;
    Tags tags;
    if (!soup.LoadFromFile(nullptr, path.c_str(), "txt")) return tags;
    for (int32_t i = 0; i < soup.CountTags(); ++i) {
        const Ryn::PString name = soup.GetIndexedTagName(i);
        tags.emplace_back(std::string(name.View()), std::string(soup.GetNamedTag(name).View()));
    }
    return tags;
}

std::string Found(const std::vector<std::string>& kuids) {
    std::string out = "+ " + std::to_string(kuids.size()) + " : assets matching the specified criteria\n";
    for (size_t i = 0; i < kuids.size(); ++i) out += "+ #" + std::to_string(i) + " : " + kuids[i] + "\n";
    return out + kOk;
}

TEST_F(SearchCommands, SearchByCategoryListsTheMatchingAssets) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        // Local buildings only: the created shop is left out.
        {{"searchbycategory", "bd"}, 0, Found({"<kuid:101:1>", "<kuid:102:2>"})},
        {{"searchbycategory", "BD;RES"}, 0, Found({"<kuid:101:1>"})},
        {{"searchbycategory", "bd;-res"}, 0, Found({"<kuid:102:2>"})},
        // Negative user ids sort after all others.
        {{"searchbycategory", "scen|cn"}, 0,
         Found({"<kuid2:101:3:1>", "<kuid:103:8>", "<kuid:-3:5>", "<kuid:-2:9>"})},
        {{"searchbycategory", "tr;loc"}, 0, Found({"<kuid:102:4>"})},
        // "-a" drops the local condition.
        {{"searchbycategory", "-A", "bd"}, 0, Found({"<kuid:101:1>", "<kuid:101:6>", "<kuid:102:2>"})},
        // No list at all: every local asset.
        {{"searchbycategory"}, 0,
         Found({"<kuid:101:1>", "<kuid2:101:3:1>", "<kuid:102:2>", "<kuid:102:4>", "<kuid:103:8>", "<kuid:-3:5>",
                "<kuid:-2:9>"})},
        {{"searchbycategory", "xx"}, 255,
         "- <NULL> : No installed asset matches the category list 'XX'.\nOK (1 Errors, 0 Warnings)\n"},
        {{"searchbycategory", "bd;cn"}, 255,
         "- <NULL> : No installed asset matches the category list 'BD;CN'.\nOK (1 Errors, 0 Warnings)\n"},
        {{"searchbycategory", "-a", "xx"}, 255,
         "- <NULL> : No asset matches the category list 'XX'.\nOK (1 Errors, 0 Warnings)\n"},
        {{"searchbycategory", "-a"}, 255, "- <NULL> : Missing category parameter.\nOK (1 Errors, 0 Warnings)\n"},
        {{"searchbycategory", "-a", ""}, 255, "- <NULL> : Missing category parameter.\nOK (1 Errors, 0 Warnings)\n"},
    };
    for (const Case& c : cases) Expect(c.args, c.status, c.out);
}

// Each name once, sorted; the fixed names of ids 0, -2 and below -2; an
// author without a name is left out.
TEST_F(SearchCommands, AuthorsPrintsEachNamedAuthorOnce) {
    Expect({"authors"}, 0, std::string("Zelpo\nalice\nbob\nunknown\n") + kOk);
}

// The keyword files are text soups: one tag per asset, named by its KUID.
TEST_F(SearchCommands, KeywordsAreBackedUpAndImported) {
    const std::vector<std::string> kuids = {"<kuid:101:1>", "<kuid2:101:3:1>", "<kuid:101:6>", "<kuid:102:2>",
                                            "<kuid:102:4>", "<kuid:103:8>",    "<kuid:-3:5>",  "<kuid:-2:9>"};
    Tags before;
    for (const std::string& kuid : kuids) before.emplace_back(kuid, "");
    Expect({"backupkeywords"}, 0, kOk);
    EXPECT_EQ(ReadTags(tree.Bin() + "/KeywordsBackup.dat"), before);

    // Short and long tag forms; a name that is no KUID changes nothing.
    tree.WriteFile("KeywordsDump.dat",
                   "<kuid:101:1> \"red;brick\"\r\n<kuid2:101:3:1> \"green\"\r\nnot-a-kuid \"x\"\r\n");
    Expect({"importkeywords"}, 0, kOk);
    Expect({"backupkeywords", "Mine.DAT"}, 0, kOk);
    Tags after = before;
    after[0].second = "red;brick";
    after[1].second = "green";
    EXPECT_EQ(ReadTags(tree.Bin() + "/mine.dat"), after);
    EXPECT_EQ(ReadTags(tree.Bin() + "/KeywordsBackup.dat"), before);
}

TEST_F(SearchCommands, KeywordFileErrors) {
    // No dump to import.
    Expect({"importkeywords"}, 255,
           "- <NULL> : Unable to read the keyword file '" + tree.Root() + "/KeywordsDump.dat'.\n" +
               "OK (1 Errors, 0 Warnings)\n");
    // A backup that cannot be written.
    Expect({"backupkeywords", "missing/backup.dat"}, 255,
           "- <NULL> : Unable to write the keyword backup '" + tree.Bin() + "/missing/backup.dat'.\n" +
               "OK (1 Errors, 0 Warnings)\n");
}

}  // namespace
