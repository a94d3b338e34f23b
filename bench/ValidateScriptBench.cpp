// Validating an asset's scripts: a generated asset (a 5,000-line script that
// includes three 1,000-line sources of its folder) through ValidateScript on
// a fresh spec each iteration, beside Lua 5.4 doing what a host of Lua
// programs would: the CRC-32 of the four sources (zlib) to know them
// unchanged, then loading their chunks dumped once at set-up (mode "b").
// "Warm" rows find the compiled-script cache filled; the "EmptyCache" row
// empties it before each iteration, so every source is compiled again. On
// our rows "time_over_lua" is our time an iteration over Lua's (2 or less:
// within twice Lua's time).
#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ScriptSources.h"
#include "assetdb/SpecCache.h"
#include "core/InstallPaths.h"
#include "natives/KorvexBaseSpec.h"
#include "results/ResultsLog.h"
#include "soup/SoupPtr.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kMainLines = 5000;
constexpr int kIncludeLines = 1000;
constexpr int kIncludes = 3;
const KUID kAssetKUID(5, 30, 0);
const char* const kAssetFolder = "kuid_5_30";

// The generator names its classes alike in every text: each GS file gets
// its own prefix so that the four live in one program. Lua's chunks each
// keep their classes in a local table and need none.
std::string Prefixed(const std::string& gs, const std::string& prefix) {
    static const std::regex names(
        "\\b(Signal|Track|Junction|Consist|Bogey|Tender|Platform|Siding|Trigger|Portal|Turntable|Crossing)([0-9]+)\\b");
    return std::regex_replace(gs, names, prefix + "$1$2");
}

struct SourceFile {
    std::string name;  // GS file name in the asset folder
    std::string gs;
    std::string lua;
};

struct Asset {
    std::vector<SourceFile> files;  // the primary script first
    std::string className;
    int gsLines = 0;
    int luaLines = 0;
};

Asset MakeAsset() {
    Asset asset;
    std::string includeLines;
    for (int i = 0; i < kIncludes; ++i) {
        const ScriptSources sources = MakeScriptSources(kIncludeLines);
        const std::string name = "part" + std::to_string(i + 1) + ".gs";
        includeLines += "include \"" + name + "\"\n";
        asset.files.push_back({name, Prefixed(sources.gs, "P" + std::to_string(i + 1)), sources.lua});
        asset.gsLines += sources.gsLines;
        asset.luaLines += sources.luaLines;
    }
    const ScriptSources main = MakeScriptSources(kMainLines);
    SourceFile primary{"rule.gs", includeLines + Prefixed(main.gs, "M"), main.lua};
    asset.gsLines += main.gsLines + kIncludes;
    asset.luaLines += main.luaLines;
    std::smatch first;
    if (std::regex_search(primary.gs, first, std::regex("\nclass (\\w+)"))) asset.className = first[1];
    asset.files.insert(asset.files.begin(), std::move(primary));
    return asset;
}

const Asset& TheAsset() {
    static const Asset asset = MakeAsset();
    return asset;
}

// The temporary installation: the asset in UserData/local, the compiled
// scripts in UserData/cache/libraries. The script machine keeps what it
// registered for the process's life, so the tree stays until exit.
class Installation {
public:
    bool Open(std::string& error) {
        if (ready_) return true;
        if (root_.empty()) {
            root_ = bench::MakeTempFolder("korvex-validate-bench");
            if (root_.empty()) {
                error = "no temporary folder";
                return false;
            }
            std::atexit([] {
                std::error_code ignored;
                fs::remove_all(Instance().root_, ignored);
            });
        }
        if (!InitInstallPaths(root_)) {
            error = "no installation in " + root_;
            return false;
        }
        InitContentFolders();
        const fs::path folder = fs::path(root_) / "UserData/local" / kAssetFolder;
        std::error_code failed;
        fs::create_directories(folder, failed);
        for (const SourceFile& file : TheAsset().files) {
            std::ofstream out(folder / file.name, std::ios::binary);
            out << file.gs;
            if (failed || !out) {
                error = "could not write " + (folder / file.name).string();
                return false;
            }
        }
        ready_ = true;
        return true;
    }

    void EmptyCache() {
        std::error_code ignored;
        fs::remove_all(CacheFolder(), ignored);
    }
    fs::path CacheFolder() const { return fs::path(root_) / "UserData/cache/libraries"; }
    std::size_t CacheFiles() const {
        std::error_code ignored;
        std::size_t count = 0;
        for (fs::directory_iterator it(CacheFolder(), ignored), end; !ignored && it != end; it.increment(ignored)) {
            ++count;
        }
        return count;
    }

    static Installation& Instance() {
        static Installation* installation = new Installation;
        return *installation;
    }

private:
    std::string root_;
    bool ready_ = false;
};

// Specs in a cache of the benchmark's own, which answers their
// configurations; each validation gets a fresh one, as a command does.
class Specs {
public:
    Specs() {
        config_.EnsureSoup();
        config_.SetNamedTag(Ryn::PString("kuid"), kAssetKUID);
        config_.SetNamedTag(Ryn::PString("kind"), "behavior");
        config_.SetNamedTag(Ryn::PString("korvex-build"), 3.3f);
        config_.SetNamedTag(Ryn::PString("script"), "rule.gs");
        config_.SetNamedTag(Ryn::PString("class"), TheAsset().className.c_str());
    }
    ~Specs() {
        Retire();
        cache_.Shutdown();
    }
    Specs(const Specs&) = delete;
    Specs& operator=(const Specs&) = delete;

    KorvexBaseSpec* Fresh() {
        Retire();
        cache_.SetDefaultFactory(&factory_);
        spec_ = static_cast<KorvexBaseSpec*>(
            cache_.CreateSpec(Ryn::PString("local"), Ryn::String(), Ryn::String(kAssetFolder), kAssetKUID, config_));
        cache_.SetDefaultFactory(nullptr);
        return spec_;
    }

private:
    void Retire() {
        if (!spec_) return;
        PlovendrikSpec* old = spec_;
        spec_ = nullptr;
        cache_.RetireSpec(old);
        ReleaseAssetSpec(old);
        cache_.Shutdown();
    }

    SoupPtr config_;
    SpecCache cache_;
    QelScript_KorvexBaseSpecFactory factory_;
    KorvexBaseSpec* spec_ = nullptr;
};

std::string FirstError(ResultsLog& log) {
    std::string text = "ValidateScript failed";
    log.Lock();
    if (auto it = log.GetEntries().Begin(); !it.IsEnd()) text += ": " + it.Get()->text.Std();
    log.Unlock();
    return text;
}

// Seconds an iteration of the fastest Lua run of the process. The first
// measured run is often several times slower than those after it (its time
// goes in the allocator), so ours are held to Lua's best: run with
// repetitions.
double g_luaSeconds = 0;

int AppendChunk(lua_State*, const void* bytes, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// The chunks of the asset's Lua sources, dumped; empty when Lua failed.
std::vector<std::string> DumpedChunks() {
    std::vector<std::string> chunks;
    lua_State* L = luaL_newstate();
    if (!L) return chunks;
    for (const SourceFile& file : TheAsset().files) {
        const std::string chunkName = "=" + file.name;
        std::string chunk;
        if (luaL_loadbufferx(L, file.lua.data(), file.lua.size(), chunkName.c_str(), "t") != LUA_OK ||
            lua_dump(L, AppendChunk, &chunk, 0) != 0 || chunk.empty()) {
            lua_close(L);
            return {};
        }
        lua_pop(L, 1);
        chunks.push_back(std::move(chunk));
    }
    lua_close(L);
    return chunks;
}

void BM_Lua(benchmark::State& state) {
    const Asset& asset = TheAsset();
    const std::vector<std::string> chunks = DumpedChunks();
    lua_State* L = chunks.empty() ? nullptr : luaL_newstate();
    if (!L) {
        state.SkipWithError("Lua did not load, dump or make a state");
        return;
    }
    bool ok = true;
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (const SourceFile& file : asset.files) {
            benchmark::DoNotOptimize(
                crc32(0L, reinterpret_cast<const Bytef*>(file.lua.data()), uInt(file.lua.size())));
        }
        for (std::size_t i = 0; i < chunks.size() && ok; ++i) {
            ok = luaL_loadbufferx(L, chunks[i].data(), chunks[i].size(), asset.files[i].name.c_str(), "b") == LUA_OK;
            lua_pop(L, 1);
        }
        if (!ok) {
            state.SkipWithError("Lua did not load a dumped chunk");
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (ok && state.iterations() > 0) {
        const double perIteration = seconds / double(state.iterations());
        if (g_luaSeconds == 0 || perIteration < g_luaSeconds) g_luaSeconds = perIteration;
    }
    state.counters["lines"] = asset.luaLines;
    lua_close(L);
}

void BM_GS(benchmark::State& state, bool emptyCache) {
    std::string error;
    Installation& installation = Installation::Instance();
    if (!installation.Open(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Specs specs;
    // The first run fills the cache and shows the asset validates.
    {
        ResultsLog log;
        if (!specs.Fresh()->ValidateScript(log)) {
            state.SkipWithError(FirstError(log).c_str());
            return;
        }
        if (installation.CacheFiles() != TheAsset().files.size()) {
            state.SkipWithError("the cache does not hold one library per source");
            return;
        }
    }
    double seconds = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (emptyCache) installation.EmptyCache();
        KorvexBaseSpec* spec = specs.Fresh();
        ResultsLog log;
        state.ResumeTiming();
        const auto begin = Clock::now();
        ok = spec->ValidateScript(log);
        seconds += std::chrono::duration<double>(Clock::now() - begin).count();
        if (!ok) {
            state.SkipWithError(FirstError(log).c_str());
            break;
        }
    }
    if (!ok || state.iterations() == 0) return;
    if (installation.CacheFiles() != TheAsset().files.size()) {
        state.SkipWithError("the cache lost a library");
        return;
    }
    state.counters["lines"] = TheAsset().gsLines;
    if (g_luaSeconds > 0) state.counters["time_over_lua"] = (seconds / double(state.iterations())) / g_luaSeconds;
}

// Lua's row runs first, so that ours can compare.
const int g_registered = [] {
    benchmark::RegisterBenchmark("ValidateScript/Lua54/CrcLoadDumped", BM_Lua)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ValidateScript/GS/Warm", [](benchmark::State& state) { BM_GS(state, false); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ValidateScript/GS/EmptyCache", [](benchmark::State& state) { BM_GS(state, true); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
