// Whole-process time of two korvexutil commands against a running daemon
// whose store holds 10,000 installed assets, beside the sqlite3 program
// opening the same index in the same run:
//   status <kuid>            vs  sqlite3 assets.tdx "select count(*) from assets"
//   searchbycategory BD;RES  vs  sqlite3 assets.tdx "<the same selection in SQL>"
// Each iteration spawns the program, sends its output to the null device and
// waits for it to end: wall time, since the processes run outside this one.
//
// The SQL selection is close to the command's but not identical: the command
// matches the category expression word by word on each asset's derived list
// (first alternative only, as the daemon does), the SQL looks for ";BD;" and
// ";RES;" inside ";<list>;". The derived lists here have no alternatives, so
// both select the same 1,000 assets in the same (user, content, version)
// order; the command prints KUID tags, sqlite3 prints "user|content|version".
//
// The peer of each pair runs first; ours then reports "vs_sqlite", its mean
// time over the peer's fastest repetition.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerTiming.h"
#include "soup/KUID.h"

namespace {

using bench::Clock;
using bench::SeededKUID;

constexpr int kSeededAssets = 10000;
constexpr auto kProcessWait = std::chrono::milliseconds(10000);
constexpr const char* kSearchList = "BD;RES";
constexpr const char* kSearchSql =
    "select user, content, version from assets where installed = 1"
    " and instr(';' || categories || ';', ';BD;') > 0"
    " and instr(';' || categories || ';', ';RES;') > 0"
    " order by user, content, version";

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
        const std::string kuid = SeededKUID(kSeededAssets / 2).ToTagString().c_str();
        if (RunForOutput({Korvexutil(), "status", kuid}, Root(), &out) != 0 || out.find("Bench asset") == std::string::npos) {
            error_ = "status did not answer the seeded asset: " + out;
            return;
        }
        out.clear();
        if (RunForOutput({sqlite_, Index(), "select count(*) from assets"}, Root(), &out) != 0 ||
            out != std::to_string(kSeededAssets) + "\n") {
            error_ = "sqlite3 did not count the seeded assets: " + out;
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

bool g_setupUsed = false;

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

// Mean seconds per process of the peer's fastest repetition, per pair: with
// repetitions, each of ours is measured against the least disturbed peer run.
bench::FastestRun g_sqliteCount;
bench::FastestRun g_sqliteSearch;

// Spawns and waits for the program once per iteration; the mean wall time
// per process, or 0 when one failed.
double TimeProcesses(benchmark::State& state, const std::vector<std::string>& words, const std::string& folder) {
    const auto begin = Clock::now();
    for (auto _ : state) {
        if (RunQuietly(words, folder) != 0) {
            state.SkipWithError(("a run failed: " + words[0]).c_str());
            return 0;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return state.iterations() > 0 ? seconds / double(state.iterations()) : 0;
}

void ReportRatio(benchmark::State& state, double ours, const bench::FastestRun& peer) {
    if (ours > 0 && peer.Any() && peer.Seconds() > 0) state.counters["vs_sqlite"] = ours / peer.Seconds();
}

void KeepPeerTime(bench::FastestRun& peer, double seconds) {
    if (seconds > 0) peer.Add(seconds);
}

void BM_SqliteCount(benchmark::State& state) {
    CommandSetup* setup = Ready(state);
    if (!setup) return;
    KeepPeerTime(g_sqliteCount,
                 TimeProcesses(state, {setup->Sqlite(), setup->Index(), "select count(*) from assets"}, setup->Root()));
}
BENCHMARK(BM_SqliteCount)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_KorvexutilStatus(benchmark::State& state) {
    CommandSetup* setup = Ready(state);
    if (!setup) return;
    const std::string kuid = SeededKUID(kSeededAssets / 2).ToTagString().c_str();
    const double ours = TimeProcesses(state, {setup->Korvexutil(), "status", kuid}, setup->Root());
    ReportRatio(state, ours, g_sqliteCount);
}
BENCHMARK(BM_KorvexutilStatus)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_SqliteSearch(benchmark::State& state) {
    CommandSetup* setup = Ready(state);
    if (!setup) return;
    KeepPeerTime(g_sqliteSearch, TimeProcesses(state, {setup->Sqlite(), setup->Index(), kSearchSql}, setup->Root()));
}
BENCHMARK(BM_SqliteSearch)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_KorvexutilSearchByCategory(benchmark::State& state) {
    CommandSetup* setup = Ready(state);
    if (!setup) return;
    const double ours = TimeProcesses(state, {setup->Korvexutil(), "searchbycategory", kSearchList}, setup->Root());
    ReportRatio(state, ours, g_sqliteSearch);
}
BENCHMARK(BM_KorvexutilSearchByCategory)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (g_setupUsed) CommandSetup::Get().TearDown();
    benchmark::Shutdown();
    return 0;
}
