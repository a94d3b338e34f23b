// Whole-process time of `korvexutil installcdp` of a content package holding
// 1,000 small assets, beside `tar -xzf` of a gzip tar made of the same asset
// folders, in the same run. Each asset is a config, a 1 KiB mesh and a small
// texture file in a sub-folder.
//
// The package is written by `korvexutil createcdp` from a store seeded with
// the assets (files packed with LZSS, checksums set), the tars by `tar -cf`
// and `tar -czf` of the store's asset folders. Each iteration spawns the
// program and waits for it to end: wall time of that run alone.
//
// Two pairs: installing into a store without the assets (deleted, untimed,
// before each run) beside tar into an empty folder; and installing again
// over the installed assets, which replaces their folders, beside tar over
// the files it extracted before. The peer of each pair is the compressed
// tar, which like the package has to be unpacked and checked (gzip's CRC),
// and runs first; ours then reports "vs_tar", its mean time over the peer's
// (the targets are at most 2 and 3). The uncompressed tar runs too, for
// information: it only copies bytes out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "assetdb/ContentPackage.h"
#include "core/InstallPaths.h"
#include "qeldaemon/AssetFolders.h"
#include "soup/KUID.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::SeededKUID;

constexpr int kAssets = 1000;
constexpr auto kProcessWait = std::chrono::seconds(60);

int RunQuietly(const std::vector<std::string>& words, const std::string& folder) {
    return bench::RunQuietly(words, folder, kProcessWait);
}

// A kilobyte of mesh-like text that differs per asset.
std::string MeshText(int index) {
    std::string text;
    for (int line = 0; text.size() < 1024; ++line)
        text += "vertex " + std::to_string(index) + " " + std::to_string(line * 7 % 113) + " 0.25 1.5\n";
    text.resize(1024);
    return text;
}

// A temporary installation (both programs in "bin") whose store holds the
// assets, the package and the tar made of them, and a running daemon.
class PackageSetup {
public:
    static PackageSetup& Get() {
        static PackageSetup setup;
        return setup;
    }

    const std::string& Error() const { return error_; }
    const std::string& Root() const { return install_.Root(); }
    std::string Korvexutil() const { return install_.Korvexutil(); }
    std::string Package() const { return Root() + "/assets.cdp"; }
    std::string Tar() const { return Root() + "/assets.tar"; }
    std::string GzipTar() const { return Root() + "/assets.tar.gz"; }
    std::string TarOut() const { return Root() + "/tar-out"; }
    const std::string& TarProgram() const { return tar_; }

    // An empty folder for tar to extract into.
    bool EmptyTarOut() const {
        std::error_code ec;
        fs::remove_all(TarOut(), ec);
        return fs::create_directories(TarOut(), ec) && !ec;
    }

    // The package's assets deleted through the daemon, and the trash they
    // went to emptied, so that the store is as before the first install.
    bool DeleteAssets() const {
        if (RunQuietly({Korvexutil(), "dpxdeleteall"}, Root()) != 0) return false;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(GetUserDataFolder() + "/trash", ec)) fs::remove_all(entry, ec);
        return !ec && fs::is_empty(GetUserDataFolder() + "/local", ec);
    }

    void TearDown() { install_.TearDown(kProcessWait); }

private:
    PackageSetup() {
        if (!bench::FindProgram("tar", &tar_)) {
            error_ = "tar is not installed";
            return;
        }
        if (!install_.Create("korvex-bench-packages", KORVEXUTIL_PATH, QELDAEMON_PATH, &error_)) return;
        if (!Seed() || !install_.StartDaemon(kProcessWait, &error_) || !MakePackage()) return;
        MakeTar();
    }

    // Installed through the daemon's own store before it runs; the files
    // beside each config are added to the installed folders.
    bool Seed() {
        const bool seeded = bench::SeedStore(Root(), kAssets, [](int i, const KUID& kuid, std::ostream& config) {
            config << "kuid " << kuid.ToTagString().c_str() << "\r\nusername \"Packed asset " << i
                   << "\"\r\nkind \"scenery\"\r\ncategory-region \"AU\"\r\n";
        }, &error_);
        if (!seeded) return false;
        for (int i = 0; i < kAssets; ++i) {
            const fs::path folder = fs::path(GetUserDataFolder()) / "local" / AssetFolderName(SeededKUID(i));
            std::error_code ec;
            fs::create_directories(folder / "art", ec);
            std::ofstream(folder / "mesh.pm", std::ios::binary) << MeshText(i);
            std::ofstream(folder / "art" / "mesh.texture.txt", std::ios::binary)
                << "Primary=mesh.tga\r\nTile=st\r\nAsset " << i << "\r\n";
            if (ec || !fs::exists(folder / "art" / "mesh.texture.txt")) {
                error_ = "cannot write the files of asset " + std::to_string(i);
                return false;
            }
        }
        return true;
    }

    bool MakePackage() {
        std::vector<std::string> words = {Korvexutil(), "createcdp", Package()};
        for (int i = 0; i < kAssets; ++i) words.push_back(SeededKUID(i).ToTagString().c_str());
        if (RunQuietly(words, Root()) != 0) {
            error_ = "createcdp failed";
            return false;
        }
        ContentPackage package;
        const Ryn::PString loaded = package.LoadFromFile(Package().c_str());
        if (!loaded.IsEmpty() || package.CountAssets() != kAssets) {
            error_ = "the package does not hold the 1,000 assets";
            return false;
        }
        std::error_code ec;
        std::fprintf(stderr, "package of %d assets: %ju bytes\n", kAssets, uintmax_t(fs::file_size(Package(), ec)));
        return true;
    }

    // The same asset folders as they lie in the store, plain and compressed.
    void MakeTar() {
        const std::string local = GetUserDataFolder() + "/local";
        if (RunQuietly({tar_, "-cf", Tar(), "-C", local, "."}, Root()) != 0 ||
            RunQuietly({tar_, "-czf", GzipTar(), "-C", local, "."}, Root()) != 0) {
            error_ = "tar -cf or tar -czf failed";
            return;
        }
        std::error_code ec;
        std::fprintf(stderr, "tar of the same folders: %ju bytes, gzip tar: %ju bytes\n",
                     uintmax_t(fs::file_size(Tar(), ec)), uintmax_t(fs::file_size(GzipTar(), ec)));
    }

    bench::ProgramInstallation install_;
    std::string tar_;
    std::string error_;
};

bool g_setupUsed = false;

PackageSetup* Ready(benchmark::State& state) {
    g_setupUsed = true;
    PackageSetup& setup = PackageSetup::Get();
    if (!setup.Error().empty()) {
        state.SkipWithError(setup.Error().c_str());
        for (auto _ : state) {
        }
        return nullptr;
    }
    return &setup;
}

// One timed run of the program per iteration, after an untimed `prepare`:
// manual time, so that the preparation is not counted. The mean wall time
// per run, or 0 when one failed.
double TimeRuns(benchmark::State& state, const std::vector<std::string>& words, const std::function<bool()>& prepare) {
    double total = 0;
    for (auto _ : state) {
        if (!prepare()) {
            state.SkipWithError("the preparation of a run failed");
            return 0;
        }
        const auto begin = Clock::now();
        const int status = RunQuietly(words, PackageSetup::Get().Root());
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        if (status != 0) {
            state.SkipWithError(("a run failed: " + words[0] + " " + words[1]).c_str());
            return 0;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    return state.iterations() > 0 ? total / double(state.iterations()) : 0;
}

bool Nothing() { return true; }

// The peer's mean per pair: into an empty folder, and over its own earlier output.
double g_tarFresh = 0;
double g_tarOver = 0;

void ReportRatio(benchmark::State& state, double ours, double peer) {
    if (ours > 0 && peer > 0) state.counters["vs_tar"] = ours / peer;
}

// Uncompressed, into an empty folder: information only.
void BM_TarExtract(benchmark::State& state) {
    PackageSetup* setup = Ready(state);
    if (!setup) return;
    TimeRuns(state, {setup->TarProgram(), "-xf", setup->Tar(), "-C", setup->TarOut()},
             [setup] { return setup->EmptyTarOut(); });
}
BENCHMARK(BM_TarExtract)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The peer: compressed, into an empty folder.
void BM_TarGzipExtract(benchmark::State& state) {
    PackageSetup* setup = Ready(state);
    if (!setup) return;
    g_tarFresh = TimeRuns(state, {setup->TarProgram(), "-xzf", setup->GzipTar(), "-C", setup->TarOut()},
                          [setup] { return setup->EmptyTarOut(); });
}
BENCHMARK(BM_TarGzipExtract)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Into a store that holds none of the package's assets (deleted untimed).
void BM_KorvexutilInstallCDP(benchmark::State& state) {
    PackageSetup* setup = Ready(state);
    if (!setup) return;
    const double ours = TimeRuns(state, {setup->Korvexutil(), "installcdp", setup->Package()},
                                 [setup] { return setup->DeleteAssets(); });
    ReportRatio(state, ours, g_tarFresh);
}
BENCHMARK(BM_KorvexutilInstallCDP)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Uncompressed, over the files of the previous run: information only.
void BM_TarExtractOver(benchmark::State& state) {
    PackageSetup* setup = Ready(state);
    if (!setup) return;
    TimeRuns(state, {setup->TarProgram(), "-xf", setup->Tar(), "-C", setup->TarOut()}, Nothing);
}
BENCHMARK(BM_TarExtractOver)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The peer: compressed, over the files of the previous run.
void BM_TarGzipExtractOver(benchmark::State& state) {
    PackageSetup* setup = Ready(state);
    if (!setup) return;
    g_tarOver = TimeRuns(state, {setup->TarProgram(), "-xzf", setup->GzipTar(), "-C", setup->TarOut()}, Nothing);
}
BENCHMARK(BM_TarGzipExtractOver)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Over the installed assets, which the install replaces.
void BM_KorvexutilReinstallCDP(benchmark::State& state) {
    PackageSetup* setup = Ready(state);
    if (!setup) return;
    const double ours = TimeRuns(state, {setup->Korvexutil(), "installcdp", setup->Package()}, Nothing);
    ReportRatio(state, ours, g_tarOver);
}
BENCHMARK(BM_KorvexutilReinstallCDP)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (g_setupUsed) PackageSetup::Get().TearDown();
    benchmark::Shutdown();
    return 0;
}
