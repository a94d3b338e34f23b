// Crash safety through the real daemon: a child process drives installs,
// edits that are committed or reverted, and deletes through its own client,
// while the test kills the daemon (SIGKILL) at random moments. The child's
// next request launches a new daemon; after each kill the child compares,
// through requests and on disk, the index with the folders and with what it
// did: every asset whole in its old or its new state, no staging folder left
// once the serving daemon has removed what its last reinstall replaced.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "os/Process.h"
#include "soup/SoupPtr.h"
#include "support/Children.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kAssets = 4;
constexpr int kFilesPerVersion = 4;
constexpr size_t kFileSize = 4096;
constexpr int kOperations = 300;
constexpr int kKills = 8;
// How long a killed daemon may take to end once its connection failed.
constexpr int kDaemonEndMs = 10000;

KUID AssetKUID(int index) { return KUID(5, 1 + index, 1); }
std::string FolderName(int index) { return "kuid2_5_" + std::to_string(1 + index) + "_1"; }

std::string FileContent(const std::string& generation, int file) {
    std::string content = generation + " file " + std::to_string(file) + "\n";
    content.resize(kFileSize, '.');
    return content;
}

// One whole version of an asset: every file and the config's name carry
// the generation.
void WriteVersion(const std::string& folder, int asset, const std::string& generation) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int f = 0; f < kFilesPerVersion; ++f) files.push_back({"part" + std::to_string(f) + ".pm", FileContent(generation, f)});
    WriteAssetFolder(folder,
                     "kuid " + std::string(AssetKUID(asset).ToTagString().View()) + "\r\nusername \"" + generation +
                         "\"\r\n",
                     files);
}

// The generation a folder holds whole; empty when it is cut or mixed.
std::string WholeGeneration(const std::string& folder) {
    SoupPtr config;
    if (!config.LoadFromFile(nullptr, (folder + "/config.txt").c_str(), nullptr)) return {};
    const std::string generation(config.GetNamedTag("username").View());
    if (generation.empty()) return {};
    for (int f = 0; f < kFilesPerVersion; ++f)
        if (ReadWholeFile(folder + "/part" + std::to_string(f) + ".pm") != FileContent(generation, f)) return {};
    return generation;
}

// ---- The child ----

// What the child knows of one asset. After a request lost with its daemon,
// the committed state may be the old or the new one, and whether the asset
// is open is unknown, until the next check looks.
struct AssetModel {
    std::string local;                // committed generation; empty when not installed
    bool open = false;
    std::set<std::string> allowed;    // committed states a check may find; empty: exactly `local`
    bool openKnown = true;
};

class Driver {
public:
    Driver(const std::string& root, unsigned seed, int progress, int control, int report)
        : root_(root), random_(seed), progress_(progress), control_(control), report_(report) {}

    int Run() {
        InitNetwork();
        InitInstallPaths(root_);
        // Start-up's options, but a request may launch a new daemon: that
        // is how the child comes back after each kill.
        OptionFlags options = StartupOptions();
        options.flags[OptionFlags::kRestartDaemon] = 1;
        if (!QelClient::Start(options)) return 2;
        for (int op = 0; op < kOperations; ++op) {
            if (Pending(control_)) Check();
            if (!Operate(op)) {
                // The request went down with its daemon: the test killed
                // it and asks for a check at once.
                if (!AwaitCheckRequest()) Error("a request failed while the daemon was not killed");
                Check();
            }
            const char done = 1;
            if (write(progress_, &done, 1) != 1) return 3;
        }
        close(progress_);
        Check();
        QelClient::ShutdownDaemon();
        QelClient::Stop();
        return 0;
    }

private:
    std::string UserData(const std::string& relative) const { return root_ + "/UserData/" + relative; }

    // A handle names an asset only to the daemon that gave it: once the
    // daemon changed, the next request reaches a new one that refuses it.
    int32_t Daemon() const { return RecordOwner(UserData("assets.tdx")); }
    // Whether the daemon that had a refused request is gone. A requester
    // reading its own reply can see the connection fail before the client's
    // reader says it is no longer connected, and before the killed daemon is
    // seen to end; so a refusal the model does not expect waits for that
    // end, which a daemon that did refuse does not reach within the bound.
    bool Replaced(int32_t daemon, bool refusalExpected) const {
        if (!QelClient::IsConnected() || Daemon() != daemon || !os::IsProcessAlive(daemon)) return true;
        return !refusalExpected && os::AwaitProcessEnd(daemon, kDaemonEndMs);
    }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(report_, text.data(), text.size()) != ssize_t(text.size())) _exit(4);
    }
    void Error(const std::string& text) { Send("ERR " + text); }

    static bool Pending(int fd, int ms = 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, ms) != 1) return false;
        char byte = 0;
        return read(fd, &byte, 1) == 1;
    }
    bool AwaitCheckRequest() { return Pending(control_, 5000); }

    // A lost request: the committed state is the old or the new one. False,
    // for Operate to answer.
    static bool Lost(AssetModel& asset, const std::string& newState) {
        if (asset.allowed.empty()) asset.allowed.insert(asset.local);
        asset.allowed.insert(newState);
        asset.openKnown = false;
        return false;
    }

    // One operation on a random asset; false when a request was lost.
    bool Operate(int op) {
        const int index = int(random_() % kAssets);
        AssetModel& asset = assets_[index];
        const KUID kuid = AssetKUID(index);
        const std::string generation = "a" + std::to_string(index) + " g" + std::to_string(op);
        const bool known = !asset.local.empty() || asset.open;
        switch (random_() % 4) {
            case 0: {  // install (39)
                const int32_t daemon = Daemon();
                const std::string source = root_ + "/sources/" + std::to_string(op);
                WriteVersion(source, index, generation);
                const bool installed = InstallFromFolder(Ryn::String(source), nullptr, 0, nullptr, nullptr) == kuid;
                fs::remove_all(source);
                if (installed) {
                    asset.local = generation;
                    return true;
                }
                if (Replaced(daemon, asset.open)) return Lost(asset, generation);
                if (!asset.open) Error("install of " + generation + " refused");
                return true;
            }
            case 1:
            case 2: {  // open (30 mode 1, or 30 mode 0 and 32), write, commit (34) or revert (33)
                const int32_t daemon = Daemon();
                QelAcquiredHandle handle;
                bool opened = false;
                if (random_() % 2) {
                    handle = QelRequestAcquireAssetHandle(kuid, 1, nullptr);
                    opened = handle.handle.IsSet() && handle.location.name.View() == "editing";
                } else {
                    handle = QelRequestAcquireAssetHandle(kuid, 0, nullptr);
                    opened = handle.handle.IsSet() && QelRequestOpenAssetForEdit(handle.handle).name.View() == "editing";
                }
                if (!opened) {
                    if (Replaced(daemon, !known)) return Lost(asset, asset.local);
                    if (known) Error("open of " + std::string(kuid.ToTagString().View()) + " refused");
                    return true;
                }
                asset.open = true;
                const bool commit = random_() % 2 == 0;
                WriteVersion(UserData("editing/" + FolderName(index)), index, generation);
                const bool done = commit ? QelRequestCommitAsset(handle.handle, 0, nullptr, nullptr)
                                         : QelRequestRevertAsset(handle.handle, nullptr);
                if (!done) {
                    if (Replaced(daemon, false)) return Lost(asset, commit ? generation : asset.local);
                    Error(std::string(commit ? "commit" : "revert") + " of " + generation + " refused");
                    return true;
                }
                asset.open = false;
                if (commit) asset.local = generation;
                QelRequestReleaseAssetHandle(handle.handle);
                return true;
            }
            default: {  // delete (36)
                const int32_t daemon = Daemon();
                if (DeleteAsset(kuid, false, nullptr)) {
                    asset.local.clear();
                    asset.open = false;
                    return true;
                }
                if (Replaced(daemon, !known)) return Lost(asset, "");
                if (known) Error("delete of " + std::string(kuid.ToTagString().View()) + " refused");
                return true;
            }
        }
    }

    // Index, folders and the model agree; the model then takes what was found.
    void Check() {
        // The first request after a kill may still meet the dead connection;
        // the one after it launches a new daemon.
        KUIDList listed;
        if (!QueryAssets(nullptr, listed) && !QueryAssets(nullptr, listed)) {
            Error("no daemon answers the check");
            Send("END");
            return;
        }
        std::set<std::string> indexed;
        for (auto it = listed.Begin(); !it.IsEnd(); it.Next()) indexed.insert(std::string(it.Get()->ToTagString().View()));

        std::set<std::string> onDisk;
        std::vector<std::string> staging;
        for (const char* folder : {"local", "editing", "trash"}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(UserData(folder))) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(".staging-", 0) == 0) staging.push_back(std::string(folder) + "/" + name);
                if (std::string(folder) == "trash") continue;
                for (int i = 0; i < kAssets; ++i)
                    if (name == FolderName(i)) onDisk.insert(std::string(AssetKUID(i).ToTagString().View()));
            }
        }
        // A reinstall answers before the folder it replaced is gone: the
        // serving daemon's sweeper removes it under a staging name after
        // the reply. Any other staging folder was left by a daemon that
        // died, and the open that reconciled the store should have dropped it.
        const auto gone = [&](const std::string& relative) { return !fs::exists(UserData(relative)); };
        WaitUntil([&] { return std::all_of(staging.begin(), staging.end(), gone); });
        for (const std::string& relative : staging)
            if (!gone(relative)) Error("staging folder left: " + relative);
        if (indexed != onDisk) Error("the index lists " + std::to_string(indexed.size()) + " assets, the folders " +
                                     std::to_string(onDisk.size()));

        for (int i = 0; i < kAssets; ++i) CheckAsset(i);
        Send("END");
    }

    void CheckAsset(int index) {
        AssetModel& asset = assets_[index];
        const KUID kuid = AssetKUID(index);
        const std::string tag(kuid.ToTagString().View());
        const std::string local = UserData("local/" + FolderName(index));
        const std::string editing = UserData("editing/" + FolderName(index));
        const bool installed = fs::is_directory(local);
        const bool open = fs::is_directory(editing);

        QelAssetInfo info;
        GetAssetInfo(kuid, info, kQelAssetInfoAll);
        if (info.valid != (installed || open)) Error(tag + ": known to the index " + std::to_string(info.valid));
        if (info.IsInstalled() != installed) Error(tag + ": installed in the index, not on disk, or the reverse");
        if (info.IsOpenForEdit() != open) Error(tag + ": open in the index, not on disk, or the reverse");
        const QelAssetLocation location = GetAssetLocation(kuid, false);
        const std::string expectedName = open ? "editing" : installed ? "local" : "";
        if (location.name.View() != expectedName) Error(tag + ": location " + std::string(location.name.View()));

        std::string committed;
        if (installed) {
            committed = WholeGeneration(local);
            if (committed.empty()) Error(tag + ": the committed files are not one whole version");
            if (info.name.Std() != committed) Error(tag + ": the index describes \"" + info.name.Std() + "\", the files \"" + committed + "\"");
        }
        if (open && WholeGeneration(editing).empty()) Error(tag + ": the editing copy is not one whole version");

        const bool allowed = asset.allowed.empty() ? committed == asset.local : asset.allowed.count(committed) != 0;
        if (!allowed) Error(tag + ": committed \"" + committed + "\", expected \"" + asset.local + "\" or a lost change");
        if (asset.openKnown && open != asset.open) Error(tag + ": open " + std::to_string(open) + " unexpectedly");
        asset = AssetModel{committed, open, {}, true};
    }

    std::string root_;
    std::mt19937 random_;
    int progress_;
    int control_;
    int report_;
    AssetModel assets_[kAssets];
};

// ---- The test ----

// Reads one line from the report pipe; empty after the bound.
std::string ReadLine(int fd, std::string& pending, int ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) != 1) return {};
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return {};
        pending.append(buffer, size_t(got));
    }
}

// The lines of one check up to "END"; false when the child stopped reporting.
bool ReadCheck(int fd, std::string& pending, std::vector<std::string>* errors) {
    for (;;) {
        const std::string line = ReadLine(fd, pending);
        if (line.empty()) return false;
        if (line == "END") return true;
        errors->push_back(line);
    }
}

// Waits for `count` finished operations; false when the child stops reporting.
bool AwaitOperations(int fd, int count) {
    for (int seen = 0; seen < count;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20000) != 1) return false;
        char buffer[64];
        const ssize_t got = read(fd, buffer, size_t(std::min(count - seen, int(sizeof buffer))));
        if (got <= 0) return false;
        seen += int(got);
    }
    return true;
}

// What the test leaves, however it ends: the child first (it would launch
// new daemons), then the daemons, the pipes and the database's record.
struct Cleanup {
    const InstallTree& tree;
    std::string databasePath;
    pid_t child = -1;
    std::vector<int> fds;
    ~Cleanup() {
        if (child > 0) KillProcess(child);
        for (int pid : tree.RunningDaemons()) KillProcess(pid);
        ReapChildren();
        for (int fd : fds) close(fd);
        RemoveDatabaseRecord(databasePath);
    }
};

TEST(QelDaemonCrash, DaemonKilledAtRandomMomentsLeavesEveryAssetWhole) {
    AdoptOrphans();
    InstallTree tree;
    const std::string root = tree.Root();
    const std::string databasePath = root + "/UserData/assets.tdx";
    Cleanup cleanup{tree, databasePath, -1, {}};
    int progress[2], control[2], report[2];
    ASSERT_EQ(pipe(progress), 0);
    ASSERT_EQ(pipe(control), 0);
    ASSERT_EQ(pipe(report), 0);
    cleanup.fds = {progress[0], control[1], report[0]};

    // This process starts no client: the child opens its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(progress[0]);
        close(control[1]);
        close(report[0]);
        _exit(Driver(root, 20240611u, progress[1], control[0], report[1]).Run());
    }
    cleanup.child = child;
    close(progress[1]);
    close(control[0]);
    close(report[1]);

    std::mt19937 random(7);
    std::string pending;
    pid_t daemon = 0;
    int kills = 0;
    for (; kills < kKills; ++kills) {
        SCOPED_TRACE("kill " + std::to_string(kills));
        // A few whole operations, then a random moment in a later one.
        if (!AwaitOperations(progress[0], 3 + int(random() % 25))) break;
        daemon = WaitForNewOwner(databasePath, daemon);
        ASSERT_GT(daemon, 0) << "no daemon runs";
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        ASSERT_TRUE(KillProcess(daemon));
        const char check = 'c';
        ASSERT_EQ(write(control[1], &check, 1), 1);
        std::vector<std::string> errors;
        ASSERT_TRUE(ReadCheck(report[0], pending, &errors)) << "the child did not check";
        for (const std::string& error : errors) ADD_FAILURE() << error;
    }
    EXPECT_EQ(kills, kKills) << "the child stopped before every kill";

    // The rest of the operations, a last check, and the child's request 270.
    EXPECT_FALSE(AwaitOperations(progress[0], kOperations + 1)) << "more operations than the child makes";
    std::vector<std::string> errors;
    EXPECT_TRUE(ReadCheck(report[0], pending, &errors));
    for (const std::string& error : errors) ADD_FAILURE() << error;
    EXPECT_EQ(WaitChild(child, 30s), 0);
    cleanup.child = -1;
    // The last daemon, adopted by this process, ends after request 270.
    EXPECT_TRUE(ReapChildren());
    EXPECT_EQ(RecordOwner(databasePath), -1);
    EXPECT_TRUE(tree.RunningDaemons().empty());
}

}  // namespace
