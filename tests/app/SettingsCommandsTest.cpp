// setlanguage, registeraccount, dpxdeleteall and listbuilds, end to end: the
// real korvexutil against the real qeldaemon in a temporary installation,
// output compared line by line. The test process reads and seeds what the
// daemon keeps through the client library. A fake daemon stands in where the
// real one cannot fail a request on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "soup/KUIDList.h"
#include "soup/SoupPtr.h"
#include "support/CommandRuns.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

std::string Error(const std::string& text) { return "- <NULL> : " + text + "\n" + Summary(1); }

// The command's own error, then the reason: the daemon left a request unanswered.
std::string ErrorWithoutDaemon(const std::string& text) {
    return "- <NULL> : " + text + "\n- <NULL> : The asset database stopped answering.\n" + Summary(2);
}

std::string Str(const Ryn::PString& text) { return std::string(text.View()); }
std::string Str(const Ryn::String& text) { return std::string(text.c_str()); }

class SettingsCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        AdoptOrphans();
        InitNetwork();
    }
    static void TearDownTestSuite() { ShutdownNetwork(); }

    ~SettingsCommands() override {
        Disconnect();
        EXPECT_TRUE(tree.CloseDaemon()) << "the daemon did not end";
        RemoveDatabaseRecord(tree.DatabasePath());
    }

    void Expect(const std::vector<std::string>& args, int status, const std::string& out,
                const std::string& folder = "") {
        ExpectCommand(tree, args, status, out, folder);
    }

    // The test process as a second client of the tree's daemon (started by
    // a command first, so the daemon is the tree's own).
    void Connect() {
        if (QelClient::IsEnabled()) return;
        ASSERT_EQ(tree.Run({"version"}).status, 0);
        InitInstallPaths(tree.Root());
        ASSERT_TRUE(QelClient::Start(StartupOptions()));
    }
    void Disconnect() {
        if (QelClient::IsEnabled()) QelClient::Stop();
    }

    SoupPtr ReadInternet() {
        SoupPtr soup;
        EXPECT_TRUE(ReadNamedSoup("internet", soup));
        return soup;
    }

    // The stored soup's tags as "name=value" lines, sorted: a replaced tag
    // may move.
    std::string InternetTags() {
        SoupPtr soup = ReadInternet();
        std::vector<std::string> lines;
        for (int32_t i = 0; i < soup.CountTags(); ++i) {
            Ryn::PString name = soup.GetIndexedTagName(i);
            lines.push_back(Str(name) + "=" + Str(soup.GetNamedTag(name)) + "\n");
        }
        std::sort(lines.begin(), lines.end());
        std::string tags;
        for (const std::string& line : lines) tags += line;
        return tags;
    }

    void SeedInternet() {
        Connect();
        SoupPtr internet;
        internet.SetNamedTag("username", "alice");
        internet.SetNamedTag("server", "depot.invalid");
        internet.SetNamedTag("remember", int32_t(1));
        ASSERT_TRUE(WriteNamedSoup("internet", internet));
    }

    KUID Install(const std::string& name, const KUID& kuid) {
        const std::string folder = tree.Root() + "/sources/" + name;
        WriteAssetFolder(folder, "kuid " + std::string(kuid.ToTagString().View()) + "\nkind \"scenery\"\n");
        return InstallFromFolder(Ryn::String(folder), nullptr, 0, nullptr, nullptr);
    }

    std::vector<KUID> LocalAssets() {
        const QelFilterElementBool local(kQelBoolLocal);
        KUIDList list;
        EXPECT_TRUE(QueryAssets(&local, list));
        std::vector<KUID> kuids;
        for (int i = 0; i < list.Count(); ++i) kuids.push_back(*list.At(i));
        return kuids;
    }

    InstallTree tree;
};

// ---- setlanguage ----

TEST_F(SettingsCommands, SetLanguageRejectsMissingAndUnknownCodes) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"setlanguage"}, "Missing input langauge id parameter."},
        {{"setlanguage", ""}, "Missing input langauge id parameter."},
        {{"setlanguage", "SE"}, "Unknown language code."},
        {{"setlanguage", "F"}, "Unknown language code."},
        {{"setlanguage", "FRA"}, "Unknown language code."},
        {{"setlanguage", "en"}, "Unknown language code."},
    };
    for (const Case& c : cases) Expect(c.args, 255, Error(c.message));
    Connect();
    EXPECT_EQ(Str(GetSettingText("internet", "language")), "") << "a rejected code was stored";
}

TEST_F(SettingsCommands, SetLanguageStoresTheCodeLowerCased) {
    const std::pair<std::string, std::string> cases[] = {
        {"FR", "fr"}, {"us", "us"}, {"Hu", "hu"}, {"CN", "cn"},
    };
    Connect();
    for (const auto& [code, stored] : cases) {
        Expect({"setlanguage", code}, 0, kOk);
        EXPECT_EQ(Str(GetSettingText("internet", "language")), stored) << code;
    }
    // The language is a setting of its own, not a tag of the account soup.
    EXPECT_EQ(InternetTags(), "");
}

// A setting the daemon never received is not reported as stored.
TEST_F(SettingsCommands, SetLanguageWithoutADaemonFails) {
    tree.WriteFile("lines.txt", "closeqeldaemon\nsetlanguage FR\n");
    Expect({"@lines.txt"}, 255, kOk + "\n" + ErrorWithoutDaemon("Unable to write internet settings.") + "\n");
}

// ---- registeraccount ----

TEST_F(SettingsCommands, RegisterAccountKeepsTheOtherInternetTags) {
    SeedInternet();
    Expect({"registeraccount", "Bob", "Pa ss"}, 0, kOk);
    EXPECT_EQ(InternetTags(), "password=Pa ss\nremember=1\nserver=depot.invalid\nusername=Bob\n");
    EXPECT_EQ(ReadInternet().GetNamedTagAsInt("remember", 0), 1) << "the tag kept its type";

    // A second registration replaces the two values and nothing else.
    Expect({"registeraccount", "carol", "pw2"}, 0, kOk);
    EXPECT_EQ(InternetTags(), "password=pw2\nremember=1\nserver=depot.invalid\nusername=carol\n");
}

TEST_F(SettingsCommands, RegisterAccountWithoutStoredSettingsWritesOnlyTheAccount) {
    Expect({"registeraccount", "bob", "pw"}, 0, kOk);
    Connect();
    EXPECT_EQ(InternetTags(), "password=pw\nusername=bob\n");
}

TEST_F(SettingsCommands, RegisterAccountNeedsAUserNameAndAPassword) {
    Expect({"registeraccount", "bob"}, 255,
           Error("Invalid argument, please check the help for the list of valid argument\n"));
    Expect({"registeraccount"}, 255,
           Error("Invalid argument, please check the help for the list of valid argument\n"));
}

// A read that failed must not be mistaken for "no settings yet": writing
// then would drop every stored tag. Here the daemon has gone away, so the
// read fails; the stored soup is unchanged afterwards.
TEST_F(SettingsCommands, RegisterAccountWhoseReadFailsWritesNothing) {
    SeedInternet();
    Disconnect();
    tree.WriteFile("lines.txt", "closeqeldaemon\nregisteraccount bob pw\n");
    Expect({"@lines.txt"}, 255, kOk + "\n" + ErrorWithoutDaemon("Unable to read internet settings.") + "\n");
    Connect();
    EXPECT_EQ(InternetTags(), "remember=1\nserver=depot.invalid\nusername=alice\n");
}

// ---- dpxdeleteall ----

TEST_F(SettingsCommands, DpxDeleteAllLeavesNoLocalAsset) {
    Connect();
    ASSERT_EQ(Install("one", KUID(5, 10, 0)), KUID(5, 10, 0));
    ASSERT_EQ(Install("two", KUID(5, 11, 2)), KUID(5, 11, 2));
    ASSERT_EQ(Install("three", KUID(77, 20, 0)), KUID(77, 20, 0));
    // One of them open for edit: its editing copy goes too.
    QelAcquiredHandle open = QelRequestAcquireAssetHandle(KUID(5, 11, 2), 1, nullptr);
    ASSERT_TRUE(open.handle.IsSet());
    ASSERT_TRUE(QelRequestReleaseAssetHandle(open.handle));
    ASSERT_EQ(LocalAssets().size(), 3u);

    Expect({"dpxdeleteall"}, 0, kOk);
    EXPECT_TRUE(LocalAssets().empty());
    for (const char* folder : {"local", "editing"}) {
        const fs::path path = fs::path(tree.Root()) / "UserData" / folder;
        if (!fs::exists(path)) continue;
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(path)) left.push_back(entry.path().string());
        EXPECT_TRUE(left.empty()) << folder << " still holds " << (left.empty() ? "" : left[0]);
    }

    // Nothing left to delete is no error.
    Expect({"dpxdeleteall"}, 0, kOk);
}

// ---- listbuilds ----

TEST_F(SettingsCommands, ListBuildsWritesTheBuildsIntoTheNamedFile) {
    const std::string user = tree.Root() + "/Work Folder";
    fs::create_directories(user);
    // Relative to where the user stands, with the case kept.
    Expect({"listbuilds", "Builds.TXT"}, 0, kOk, user);
    EXPECT_EQ(ReadWholeFile(user + "/Builds.TXT"), "43434\n");
    EXPECT_FALSE(fs::exists(tree.Root() + "/bin/Builds.TXT"));
    EXPECT_FALSE(fs::exists(user + "/builds.txt"));

    // An absolute path, and an existing file is overwritten.
    tree.WriteFile("out/list.txt", "older and longer text\n");
    Expect({"listbuilds", tree.Root() + "/out/list.txt"}, 0, kOk, user);
    EXPECT_EQ(ReadWholeFile(tree.Root() + "/out/list.txt"), "43434\n");
}

TEST_F(SettingsCommands, ListBuildsErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"listbuilds"}, "Missing path parameter."},
        {{"listbuilds", ""}, "Missing path parameter."},
        {{"listbuilds", "no/such/folder/builds.txt"}, "Failed to open output file."},
        {{"listbuilds", "."}, "Failed to open output file."},
        // Opens, but the line never reaches it.
        {{"listbuilds", "/dev/full"}, "Failed to write output file."},
    };
    for (const Case& c : cases) Expect(c.args, 255, Error(c.message));
}

// ---- Against a fake daemon: a write that fails ----

// Runs the program of a fake daemon's tree; the fake answers every request
// with an empty reply until the request `failing` comes, then drops the
// connection. The codes seen go out.
RunResult RunAgainstFake(FakeDaemon& fake, const std::vector<std::string>& args, int32_t failing,
                         std::vector<FakeDaemon::Request>& seen) {
    const std::string program = fake.Root() + "/bin/korvexutil";
    fs::copy_file(testpaths::kKorvexutil, program, fs::copy_options::overwrite_existing);
    CopyProgramModules(fs::path(program).parent_path().string());
    fake.Run([&seen, failing](FakeDaemon& d) {
        if (!d.AcceptHandshake()) return;
        FakeDaemon::Request request;
        while (d.ReadRequest(request)) {
            seen.push_back(request);
            if (request.code == failing) break;
            if (!d.Write(ReplyFrame(request.transactionId, {}))) break;
        }
        d.Close();
    });
    RunResult r = RunProgram(program, args, fake.Root());
    EXPECT_TRUE(fake.Finish());
    return r;
}

bool Holds(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(SettingsCommandsFake, RegisterAccountWhoseWriteFailsReportsIt) {
    FakeDaemon fake;
    std::vector<FakeDaemon::Request> seen;
    RunResult r = RunAgainstFake(fake, {"registeraccount", "bob", "pw"}, 101, seen);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, ErrorWithoutDaemon("Unable to write internet settings."));
    // The empty read (no soup) was followed by the write of the account.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].code, 100);
    EXPECT_EQ(seen.back().code, 101);
    EXPECT_TRUE(Holds(seen.back().payload, "internet"));
    EXPECT_TRUE(Holds(seen.back().payload, "bob"));
    EXPECT_TRUE(Holds(seen.back().payload, "pw"));
}

TEST(SettingsCommandsFake, RegisterAccountWhoseReadFailsSendsNoWrite) {
    FakeDaemon fake;
    std::vector<FakeDaemon::Request> seen;
    RunResult r = RunAgainstFake(fake, {"registeraccount", "bob", "pw"}, 100, seen);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, ErrorWithoutDaemon("Unable to read internet settings."));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().code, 100);
    EXPECT_EQ(fake.AcceptCount(), 1) << "the client came back to write";
}

}  // namespace
