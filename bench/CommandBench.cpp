// Whole-process time of two korvexutil commands against a running daemon
// whose store holds 10,000 installed assets, beside the sqlite3 program
// opening the same index in the same run:
//   status <kuid>            vs  sqlite3 assets.tdx "<that KUID's row, by user and content>"
//   searchbycategory BD;RES  vs  sqlite3 assets.tdx "<the same selection in SQL>"
// Each iteration spawns the program, sends its output to the null device and
// waits for it to end: wall time, since the processes run outside this one.
//
// Two rows of what waits on the daemon, in installations of their own,
// beside sqlite3 making a fresh database of 12 rows (a program start that
// creates and fills a store):
//   first command: `version` with no daemon running, so that it starts one
//     and waits for it; the daemon is stopped after each run, untimed
//   repairdatabase of 12 assets, the daemon running
//
// The SQL selection is close to the command's but not identical: the command
// matches the category expression word by word on each asset's derived list
// (first alternative only, as the daemon does), the SQL looks for ";BD;" and
// ";RES;" inside ";<list>;". The derived lists here have no alternatives, so
// both select the same 1,000 assets in the same (user, content, version)
// order; the command prints KUID tags, sqlite3 prints "user|content|version".
//
// The status and search rows run their peer's process in turn after each of
// ours (bench::TimePeerInTurn), and report "vs_sqlite": our fastest process
// over the peer's fastest, the same statistic on both sides, the run least
// disturbed. The
// peers' own rows are information. The two waiting rows are set against the
// fresh database's row, which runs before them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerTiming.h"
#include "assetdb/QelIPC.h"
#include "os/Process.h"
#include "soup/KUID.h"

namespace {

using bench::Clock;
using bench::SeededKUID;

constexpr int kSeededAssets = 10000;
constexpr auto kProcessWait = std::chrono::milliseconds(10000);
constexpr int kStatusAsset = kSeededAssets / 2;
constexpr const char* kSearchList = "BD;RES";
constexpr int kRepairAssets = 12;
constexpr const char* kFreshSql =
    "create table assets(user int, content int, version int, name text, primary key(user, content, version));"
    " insert into assets values (5, 1, 1, 'a1'), (5, 2, 1, 'a2'), (5, 3, 1, 'a3'), (5, 4, 1, 'a4'),"
    " (5, 5, 1, 'a5'), (5, 6, 1, 'a6'), (5, 7, 1, 'a7'), (5, 8, 1, 'a8'), (5, 9, 1, 'a9'), (5, 10, 1, 'a10'),"
    " (5, 11, 1, 'a11'), (5, 12, 1, 'a12');"
    " select count(*) from assets";
constexpr const char* kSearchSql =
    "select user, content, version from assets where installed = 1"
    " and instr(';' || categories || ';', ';BD;') > 0"
    " and instr(';' || categories || ';', ';RES;') > 0"
    " order by user, content, version";

// The row status prints (state, categories, name), looked up by the KUID's
// user and content as the daemon looks it up.
std::string StatusSql() {
    const KUID kuid = SeededKUID(kStatusAsset);
    return "select user, content, version, installed, open, locally_modified, faulty, categories, name"
           " from assets where user = " + std::to_string(kuid.userId) +
           " and content = " + std::to_string(kuid.contentId);
}

int RunQuietly(const std::vector<std::string>& words, const std::string& folder) {
    return bench::RunQuietly(words, folder, kProcessWait);
}

int RunForOutput(const std::vector<std::string>& words, const std::string& folder, std::string* out) {
    return bench::RunForOutput(words, folder, kProcessWait, out);
}

size_t CountLines(const std::string& text) {
    size_t lines = 0;
    for (char c : text)
        if (c == '\n') ++lines;
    return lines;
}

// A temporary installation (both programs in "bin"), a store seeded with
// 10,000 installed assets, and a daemon started by one korvexutil run.
class CommandSetup {
public:
    static CommandSetup& Get() {
        static CommandSetup setup;
        return setup;
    }

    const std::string& Error() const { return error_; }
    const std::string& Root() const { return install_.Root(); }
    std::string Korvexutil() const { return install_.Korvexutil(); }
    std::string Index() const { return Root() + "/UserData/assets.tdx"; }
    const std::string& Sqlite() const { return sqlite_; }

    // Ends the daemon as a user would, makes sure its process is gone and
    // removes the tree.
    void TearDown() { install_.TearDown(kProcessWait); }

private:
    CommandSetup() {
        if (!bench::FindProgram("sqlite3", &sqlite_)) {
            error_ = "sqlite3 is not installed (scripts/setup installs it)";
            return;
        }
        if (!install_.Create("korvex-bench-commands", KORVEXUTIL_PATH, QELDAEMON_PATH, &error_)) return;
        if (!Seed() || !install_.StartDaemon(kProcessWait, &error_)) return;
        Check();
    }

    // The assets go in through the daemon's own store before it runs: real
    // rows and real folders. One in ten is a residential building.
    bool Seed() {
        static const char* const kClasses[] = {"BH", "BC", "BI", "BR", "BS"};
        static const char* const kKinds[] = {"traincar", "mesh", "bogey", "track", "scenery"};
        return bench::SeedStore(Root(), kSeededAssets, [](int i, const KUID& kuid, std::ostream& config) {
            config << "kuid " << kuid.ToTagString().c_str() << "\r\nusername \"Bench asset " << i << "\"\r\n";
            if (i % 2 == 0) {
                config << "kind \"scenery\"\r\ncategory-class \"" << kClasses[(i / 2) % 5] << "\"\r\n";
            } else {
                config << "kind \"" << kKinds[(i / 2) % 5] << "\"\r\n";
            }
            config << "category-region \"AU\"\r\ncategory-era \"1980s\"\r\n";
        }, &error_);
    }

    // Both sides of each pair must answer what they are measured on.
    void Check() {
        std::string out;
        const std::string kuid = SeededKUID(kStatusAsset).ToTagString().c_str();
        const std::string name = "Bench asset " + std::to_string(kStatusAsset) + "\n";
        if (RunForOutput({Korvexutil(), "status", kuid}, Root(), &out) != 0 || CountLines(out) < 1 ||
            out.find(name) == std::string::npos) {
            error_ = "status did not answer the seeded asset: " + out;
            return;
        }
        out.clear();
        if (RunForOutput({sqlite_, Index(), StatusSql()}, Root(), &out) != 0 || CountLines(out) != 1 ||
            out.find(name) == std::string::npos) {
            error_ = "sqlite3 did not find the seeded asset: " + out;
            return;
        }
        out.clear();
        // The count line, one line per asset, the summary.
        if (RunForOutput({Korvexutil(), "searchbycategory", kSearchList}, Root(), &out) != 0 ||
            out.find("+ 1000 : assets matching the specified criteria\n") != 0 || CountLines(out) != 1002) {
            error_ = "searchbycategory did not find the 1,000 residential buildings: " + out.substr(0, 200);
            return;
        }
        out.clear();
        if (RunForOutput({sqlite_, Index(), kSearchSql}, Root(), &out) != 0 || CountLines(out) != 1000) {
            error_ = "sqlite3 did not select the 1,000 residential buildings";
            return;
        }
    }

    bench::ProgramInstallation install_;
    std::string sqlite_;
    std::string error_;
};

// Two small installations: one where no daemon runs between the first
// commands, one whose running daemon repairs 12 assets.
class WaitSetup {
public:
    static WaitSetup& Get() {
        static WaitSetup setup;
        return setup;
    }

    const std::string& Error() const { return error_; }
    const std::string& FirstRoot() const { return first_.Root(); }
    std::string FirstKorvexutil() const { return first_.Korvexutil(); }
    const std::string& RepairRoot() const { return repair_.Root(); }
    std::string RepairKorvexutil() const { return repair_.Korvexutil(); }
    const std::string& Sqlite() const { return sqlite_; }
    std::string FreshDatabase() const { return first_.Root() + "/fresh.db"; }

    // Ends the first installation's daemon as a user would and waits until
    // its process is gone; false when none was running.
    bool StopFirstDaemon() const {
        const int32_t owner = IPCLookAtDaemon(first_.Root() + "/UserData/assets.tdx").owner;
        if (owner <= 0 || !os::IsProcessAlive(owner)) return false;
        RunQuietly({FirstKorvexutil(), "closeqeldaemon"}, FirstRoot());
        bench::AwaitDaemonEnd(owner, kProcessWait);
        return true;
    }

    void TearDown() {
        StopFirstDaemon();
        first_.TearDown(kProcessWait);
        repair_.TearDown(kProcessWait);
    }

private:
    WaitSetup() {
        if (!bench::FindProgram("sqlite3", &sqlite_)) {
            error_ = "sqlite3 is not installed (scripts/setup installs it)";
            return;
        }
        // The first command of a user: the index is there, the daemon is not.
        if (!first_.Create("korvex-bench-first", KORVEXUTIL_PATH, QELDAEMON_PATH, &error_)) return;
        if (RunQuietly({FirstKorvexutil(), "version"}, FirstRoot()) != 0 || !StopFirstDaemon()) {
            error_ = "the first version did not start a daemon";
            return;
        }
        if (!repair_.Create("korvex-bench-repair", KORVEXUTIL_PATH, QELDAEMON_PATH, &error_)) return;
        if (!bench::SeedStore(RepairRoot(), kRepairAssets, [](int i, const KUID& kuid, std::ostream& config) {
                config << "kuid " << kuid.ToTagString().c_str() << "\r\nusername \"Repair asset " << i
                       << "\"\r\nkind \"mesh\"\r\n";
            }, &error_) || !repair_.StartDaemon(kProcessWait, &error_))
            return;
        std::string out;
        if (RunForOutput({RepairKorvexutil(), "repairdatabase"}, RepairRoot(), &out) != 0 ||
            out.find("Repaired " + std::to_string(kRepairAssets) + " assets") == std::string::npos) {
            error_ = "repairdatabase did not repair the seeded assets: " + out;
            return;
        }
        out.clear();
        std::filesystem::remove(FreshDatabase());
        if (RunForOutput({sqlite_, FreshDatabase(), kFreshSql}, FirstRoot(), &out) != 0 ||
            out != std::to_string(kRepairAssets) + "\n") {
            error_ = "sqlite3 did not fill a fresh database: " + out;
        }
    }

    bench::ProgramInstallation first_;
    bench::ProgramInstallation repair_;
    std::string sqlite_;
    std::string error_;
};

bool g_setupUsed = false;
bool g_waitSetupUsed = false;

CommandSetup* Ready(benchmark::State& state) {
    g_setupUsed = true;
    CommandSetup& setup = CommandSetup::Get();
    if (!setup.Error().empty()) {
        state.SkipWithError(setup.Error().c_str());
        for (auto _ : state) {
        }
        return nullptr;
    }
    return &setup;
}

WaitSetup* ReadyWaits(benchmark::State& state) {
    g_waitSetupUsed = true;
    WaitSetup& setup = WaitSetup::Get();
    if (!setup.Error().empty()) {
        state.SkipWithError(setup.Error().c_str());
        for (auto _ : state) {
        }
        return nullptr;
    }
    return &setup;
}

// The peer's fastest fresh database, over all its repetitions.
bench::FastestRun g_sqliteFresh;

// A program's words and the folder it runs in.
struct Process {
    std::vector<std::string> words;
    std::string folder;
};

// Spawns and waits for the program once per iteration; its fastest process
// in `fastest`. With a `peer`, the peer's process runs in turn after each of
// ours; its fastest in `peerFastest`. False when one failed.
bool TimeProcesses(benchmark::State& state, const Process& ours, bench::FastestRun* fastest,
                   const Process* peer = nullptr, bench::FastestRun* peerFastest = nullptr) {
    for (auto _ : state) {
        const Process* failed = nullptr;
        fastest->Time([&] { failed = RunQuietly(ours.words, ours.folder) == 0 ? nullptr : &ours; });
        if (!failed && peer) {
            bench::TimePeerInTurn(state, *peerFastest,
                                  [&] { failed = RunQuietly(peer->words, peer->folder) == 0 ? nullptr : peer; });
        }
        if (failed) {
            state.SkipWithError(("a run failed: " + failed->words[0]).c_str());
            return false;
        }
    }
    return fastest->Any() && (!peer || peerFastest->Any());
}

// Ours per process against the peer's, fastest on both sides.
void ReportRatio(benchmark::State& state, const bench::FastestRun& ours, const bench::FastestRun& peer) {
    if (ours.Any() && peer.Any() && peer.Seconds() > 0) state.counters["vs_sqlite"] = ours.Seconds() / peer.Seconds();
}

// Ours, with the peer in turn; "vs_sqlite" from the two.
void TimeAgainstPeer(benchmark::State& state, const Process& ours, const Process& peer) {
    bench::FastestRun oursFastest;
    bench::FastestRun peerFastest;
    if (TimeProcesses(state, ours, &oursFastest, &peer, &peerFastest)) ReportRatio(state, oursFastest, peerFastest);
}

// The peers alone, for information.
void BM_SqliteStatus(benchmark::State& state) {
    CommandSetup* setup = Ready(state);
    if (!setup) return;
    bench::FastestRun fastest;
    TimeProcesses(state, {{setup->Sqlite(), setup->Index(), StatusSql()}, setup->Root()}, &fastest);
}
BENCHMARK(BM_SqliteStatus)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_KorvexutilStatus(benchmark::State& state) {
    CommandSetup* setup = Ready(state);
    if (!setup) return;
    const std::string kuid = SeededKUID(kStatusAsset).ToTagString().c_str();
    TimeAgainstPeer(state, {{setup->Korvexutil(), "status", kuid}, setup->Root()},
                    {{setup->Sqlite(), setup->Index(), StatusSql()}, setup->Root()});
}
BENCHMARK(BM_KorvexutilStatus)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_SqliteSearch(benchmark::State& state) {
    CommandSetup* setup = Ready(state);
    if (!setup) return;
    bench::FastestRun fastest;
    TimeProcesses(state, {{setup->Sqlite(), setup->Index(), kSearchSql}, setup->Root()}, &fastest);
}
BENCHMARK(BM_SqliteSearch)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_KorvexutilSearchByCategory(benchmark::State& state) {
    CommandSetup* setup = Ready(state);
    if (!setup) return;
    TimeAgainstPeer(state, {{setup->Korvexutil(), "searchbycategory", kSearchList}, setup->Root()},
                    {{setup->Sqlite(), setup->Index(), kSearchSql}, setup->Root()});
}
BENCHMARK(BM_KorvexutilSearchByCategory)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// A fresh database each time: the file goes before the run, untimed.
void BM_SqliteFreshDatabase(benchmark::State& state) {
    WaitSetup* setup = ReadyWaits(state);
    if (!setup) return;
    for (auto _ : state) {
        std::filesystem::remove(setup->FreshDatabase());
        const auto began = Clock::now();
        const int status = RunQuietly({setup->Sqlite(), setup->FreshDatabase(), kFreshSql}, setup->FirstRoot());
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        state.SetIterationTime(seconds);
        if (status != 0) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
        g_sqliteFresh.Add(seconds);
    }
}
BENCHMARK(BM_SqliteFreshDatabase)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// The whole first command: start-up, launching the daemon, waiting for it,
// the command. The daemon's stop after it is not timed.
void BM_KorvexutilFirstCommand(benchmark::State& state) {
    WaitSetup* setup = ReadyWaits(state);
    if (!setup) return;
    bench::FastestRun ours;
    for (auto _ : state) {
        const auto began = Clock::now();
        const int status = RunQuietly({setup->FirstKorvexutil(), "version"}, setup->FirstRoot());
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        state.SetIterationTime(seconds);
        if (status != 0 || !setup->StopFirstDaemon()) {
            state.SkipWithError("the first command did not start a daemon");
            return;
        }
        ours.Add(seconds);
    }
    ReportRatio(state, ours, g_sqliteFresh);
}
BENCHMARK(BM_KorvexutilFirstCommand)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_KorvexutilRepairDatabase(benchmark::State& state) {
    WaitSetup* setup = ReadyWaits(state);
    if (!setup) return;
    bench::FastestRun ours;
    if (TimeProcesses(state, {{setup->RepairKorvexutil(), "repairdatabase"}, setup->RepairRoot()}, &ours))
        ReportRatio(state, ours, g_sqliteFresh);
}
BENCHMARK(BM_KorvexutilRepairDatabase)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (g_setupUsed) CommandSetup::Get().TearDown();
    if (g_waitSetupUsed) WaitSetup::Get().TearDown();
    benchmark::Shutdown();
    return 0;
}
