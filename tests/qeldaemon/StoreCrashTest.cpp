// Crash safety of the store: a child process installs, commits, reverts and
// deletes assets in a loop on a shared store and is killed (SIGKILL) at a
// random moment; after each kill the store is opened again and the index and
// the folders must agree, every committed asset must be whole in one state
// and no staging folder may be left.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "results/ResultsLog.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/StoreTestContext.h"

using namespace storetest;

namespace {

constexpr int kAssets = 4;
constexpr int kFilesPerAsset = 5;
constexpr size_t kFileSize = 8192;

std::string FileContent(const std::string& generation, int file) {
    std::string content = generation + " file " + std::to_string(file) + "\n";
    content.resize(kFileSize, 'x');
    return content;
}

// One whole version of an asset: a config naming the generation and files
// that all carry it.
void WriteVersion(const fs::path& folder, const KUID& kuid, const std::string& generation) {
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerAsset; ++f) WriteFile(folder / ("f" + std::to_string(f) + ".pm"), FileContent(generation, f));
    WriteFile(folder / "config.txt", Config(kuid, "username \"" + generation + "\"\r\n"));
}

// The generation a committed folder holds whole; empty when it is mixed or cut.
std::string WholeGeneration(const fs::path& folder) {
    SoupPtr config;
    if (!config.LoadFromFile(nullptr, (folder / "config.txt").c_str(), nullptr)) return {};
    const std::string generation = config.GetNamedTag("username").c_str();
    for (int f = 0; f < kFilesPerAsset; ++f)
        if (ReadFile(folder / ("f" + std::to_string(f) + ".pm")) != FileContent(generation, f)) return {};
    return generation;
}

// The child: changes in a loop, one byte on the pipe after each.
int RunChanges(const fs::path& install, const fs::path& userData, const fs::path& source, unsigned seed, int out) {
    Store store;
    if (!store.Open(install.string(), userData.string(), (userData / "assets.tdx").string())) return 2;
    std::mt19937 random(seed);
    for (int i = 0;; ++i) {
        const KUID kuid(5, 1 + int32_t(random() % kAssets), 0);
        const std::string generation = "gen " + std::to_string(seed) + "." + std::to_string(i);
        const fs::path editing = userData / "editing" / AssetFolderName(kuid);
        ResultsLog log;
        AssetLocation location;
        KUID installed;
        switch (random() % 4) {
            case 0:
                WriteVersion(source, kuid, generation);
                store.InstallFromFolder(source.string(), log, &installed);
                break;
            case 1:
                // The editing copy is written whole before every commit.
                if (store.OpenAssetForEdit(kuid, log, &location)) {
                    WriteVersion(editing, kuid, generation);
                    store.CommitAsset(kuid, 0, log);
                }
                break;
            case 2:
                if (store.OpenAssetForEdit(kuid, log, &location)) {
                    WriteVersion(editing, kuid, generation);
                    store.RevertAsset(kuid, log);
                }
                break;
            default:
                store.DeleteAsset(kuid, log);
                break;
        }
        const char done = 1;
        if (write(out, &done, 1) != 1) return 3;
    }
}

class StoreCrashTest : public StoreFixture {
protected:
    // Waits for `count` finished changes; false when the child stops reporting.
    static bool AwaitChanges(int in, int count, int* total) {
        for (int seen = 0; seen < count;) {
            pollfd ready{in, POLLIN, 0};
            if (poll(&ready, 1, 10000) != 1) return false;
            char buffer[64];
            const ssize_t got = read(in, buffer, sizeof buffer);
            if (got <= 0) return false;
            seen += int(got);
            *total += int(got);
        }
        return true;
    }

    static void Drain(int in, int* total) {
        char buffer[256];
        ssize_t got;
        while ((got = read(in, buffer, sizeof buffer)) > 0) *total += int(got);
    }

    int PendingMoves() {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM pending", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            n = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
        return n;
    }

    void ExpectAgreement() {
        for (const char* folder : {"local", "editing", "trash"})
            for (const auto& entry : fs::directory_iterator(userData_ / folder))
                EXPECT_NE(entry.path().filename().string().rfind(".staging-", 0), 0u) << entry.path();

        const std::vector<KUID> assets = store_.QueryAssets(nullptr);
        for (const KUID& kuid : assets) {
            const std::string name = AssetFolderName(kuid);
            SCOPED_TRACE(name);
            AssetRow row;
            ASSERT_TRUE(store_.FindAsset(kuid, &row));
            EXPECT_EQ(row.installed, fs::is_directory(Local(name)));
            EXPECT_EQ(row.open, fs::is_directory(Editing(name)));
            if (!row.installed) continue;
            const std::string generation = WholeGeneration(Local(name));
            EXPECT_FALSE(generation.empty()) << "a committed asset is not whole";
            EXPECT_EQ(row.fields.name, generation) << "the index describes another version";
        }
        for (const char* folder : {"local", "editing"}) {
            for (const auto& entry : fs::directory_iterator(userData_ / folder)) {
                KUID kuid;
                ASSERT_TRUE(ParseAssetFolderName(entry.path().filename().string(), &kuid)) << entry.path();
                EXPECT_NE(std::find(assets.begin(), assets.end(), kuid), assets.end()) << "no row for " << entry.path();
            }
        }
    }
};

TEST_F(StoreCrashTest, KilledAtAnyMomentTheStoreReopensWhole) {
    constexpr int kRounds = 40;
    std::mt19937 random(20240611);
    int total = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        store_.Close();  // the child opens its own: no connection crosses the fork
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const fs::path source = temp_ / ("source-" + std::to_string(round));
        const unsigned seed = unsigned(round + 1);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            _exit(RunChanges(install_, userData_, source, seed, pipeEnds[1]));
        }
        close(pipeEnds[1]);

        // Kill after a few whole changes, at a random point in a later one.
        const bool running = AwaitChanges(pipeEnds[0], 3 + int(random() % 12), &total);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        Drain(pipeEnds[0], &total);
        close(pipeEnds[0]);
        ASSERT_TRUE(running) << "the child stopped changing the store (exit status " << status << ")";

        ASSERT_TRUE(OpenStore());
        EXPECT_EQ(PendingMoves(), 0);
        ExpectAgreement();
        if (HasFailure()) break;
    }
}

}  // namespace
