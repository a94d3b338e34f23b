// Converting a content folder of 32 opaque 1024 x 1024 TGA descriptors into
// DXT1 textures with all mip levels: in process through
// ConvertTexturesInFolder, beside nvcompress (NVIDIA Texture Tools 2's own
// tool, "nvcompress -nocuda -bc1") run on the same images one by one.
// nvcompress compresses at normal quality with a box mip filter: for the
// ratio ours runs with those settings too (the benchmark-only override);
// the production settings (production quality, filter 3) are reported
// beside it. Ours runs with one worker, then on a queue whose workers were
// started beforehand (warm: the queue starts at most one per 5 s), and cold:
// a queue that has to start its workers while it converts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "mesh/CompressAsciiResource.h"
#include "mesh/ResourceDatabaseCache.h"
#include "app/TextureConversion.h"
#include "results/ResultsLog.h"
#include "ryn/Time.h"

namespace {

namespace fs = std::filesystem;

constexpr int kImages = 32;
constexpr int kSide = 1024;

// An opaque 24-bit TGA with detail in every block, different per image.
std::string Tga(int seed) {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = bytes[14] = char(kSide & 0xFF);
    bytes[13] = bytes[15] = char(kSide >> 8);
    bytes[16] = 24;
    bytes.reserve(bytes.size() + size_t(kSide) * kSide * 3);
    uint32_t state = 2463534242u + uint32_t(seed) * 7919u;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes += char((x + seed * 13) & 0xFF);
            bytes += char((y * 3 + (state & 15)) & 0xFF);
            bytes += char(((x ^ y) + (state >> 28)) & 0xFF);
        }
    return bytes;
}

// The installation and its folder of descriptors, made once.
struct Fixture {
    std::string root;
    std::string folder;  // "textures" inside "editing"
    std::vector<std::string> images;
    std::string nvcompress;
    bool ok = false;

    Fixture() {
        SetMainThread();
        root = bench::MakeTempFolder("Korvex-TextureBench");
        if (root.empty() || !InitInstallPaths(root)) return;
        folder = root + "/UserData/editing/textures";
        fs::create_directories(folder);
        for (int i = 0; i < kImages; ++i) {
            const std::string name = "t" + std::to_string(i);
            std::ofstream(folder + "/" + name + ".tga", std::ios::binary) << Tga(i);
            std::ofstream(folder + "/" + name + ".texture.txt") << "Primary=" << name << ".tga\n";
            images.push_back(folder + "/" + name + ".tga");
        }
        bench::FindProgram("nvcompress", &nvcompress);
        ok = true;
    }
    ~Fixture() {
        ResourceDatabaseCache::Flush();
        if (!root.empty()) fs::remove_all(root);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The worker count the warm queue reaches: one per core, at most.
int WarmWorkers() { return std::max(1, int(std::thread::hardware_concurrency())); }

// Starts queue workers until there are `wanted`, or two minutes have gone.
// The queue starts one when none is idle and none started or went idle in
// the last 5 s of its clock, which moves as the main thread pumps: so every
// worker is kept busy by a blocker until all are there.
void WarmQueue(int wanted) {
    struct Blocker : TCXCallbackBase {
        explicit Blocker(const std::atomic<bool>* release) : release_(release) {}
        int32_t Invoke(CallbackArgument) override {
            while (!release_->load()) Ryn::Time::Delay(5);
            return 0;
        }
        const std::atomic<bool>* release_;
    };
    std::atomic<bool> release{false};
    for (int i = 0; i < wanted; ++i)
        CallbackQueue::Post(kCallNoWait | kCallWorkerOnly, 0, nullptr, new Blocker(&release));
    const bench::Clock::time_point deadline = bench::Clock::now() + std::chrono::minutes(2);
    while (CallbackQueue::CountWorkers() < wanted && bench::Clock::now() < deadline) {
        PumpMainThread();
        CallbackQueue::EnsureWorker();
        Ryn::Time::Delay(100);
    }
    release.store(true);
    while (CallbackQueue::HasPendingWork()) Ryn::Time::Delay(10);
}

// `pumpFirst`: the main thread pumps before each conversion, as a host's
// loop does between calls.
void Convert(benchmark::State& state, bool peerSettings, bool pumpFirst = false) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no installation");
        return;
    }
    CompressAsciiResource::SetBenchPeerSettings(peerSettings);
    for (auto _ : state) {
        if (pumpFirst) PumpMainThread();
        ResultsLog log;
        if (ConvertTexturesInFolder(Ryn::PString("editing"), "textures", log) != kTextureConversionComplete) {
            state.SkipWithError("the conversion failed");
            break;
        }
    }
    CompressAsciiResource::SetBenchPeerSettings(false);
    state.counters["workers"] = CallbackQueue::CountWorkers();
    state.counters["images/s"] = benchmark::Counter(double(kImages) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// Ours, before any other benchmark warmed the queue. The walk's waits move
// the queue's clock, so more workers start as it goes: the one-worker
// figure is taken with the process held to one core
// (taskset -c N ... --benchmark_filter='Nvcompress|OneWorker'), which holds
// nvcompress to it too.
void BM_Ours_OneWorker_PeerSettings(benchmark::State& state) { Convert(state, true); }
void BM_Ours_OneWorker_Production(benchmark::State& state) { Convert(state, false); }

// Cold: a queue that starts its workers as it goes (one per 5 s of its
// clock, which the walk's waits move). Measured before the warm-up.
void BM_Ours_QueueCold_PeerSettings(benchmark::State& state) { Convert(state, true, true); }

void BM_Ours_QueueWarm_PeerSettings(benchmark::State& state) {
    Shared();  // this thread becomes the main thread first
    WarmQueue(WarmWorkers());
    Convert(state, true);
}
void BM_Ours_QueueWarm_Production(benchmark::State& state) {
    Shared();
    WarmQueue(WarmWorkers());
    Convert(state, false);
}

// The peer, one image after another, output to a file it writes each time.
void BM_Nvcompress(benchmark::State& state) {
    Fixture& f = Shared();
    if (f.nvcompress.empty()) {
        state.SkipWithError("nvcompress not found (libnvtt-bin; scripts/bench installs it)");
        return;
    }
    const std::string out = f.root + "/peer.dds";
    for (auto _ : state) {
        for (const std::string& image : f.images) {
            if (bench::RunQuietly({f.nvcompress, "-nocuda", "-bc1", image, out}, f.root, std::chrono::minutes(5)) !=
                0) {
                state.SkipWithError("nvcompress failed");
                return;
            }
        }
    }
    state.counters["images/s"] = benchmark::Counter(double(kImages) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// In this order: the one-worker and cold figures need a queue no earlier
// benchmark has warmed.
BENCHMARK(BM_Nvcompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Ours_OneWorker_PeerSettings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Ours_OneWorker_Production)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Ours_QueueCold_PeerSettings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Ours_QueueWarm_PeerSettings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Ours_QueueWarm_Production)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
