// The whole script compiler beside Lua 5.4's, on generated sources of the
// same functions and statements (about 100,000 GS lines): our compile from
// the source file through the checks and code generation to the library
// image in memory, against Lua's load and dump of the compiled chunk to
// memory (what luac does), and against Lua's load alone. "lines/s" on all;
// on ours "speed_vs_lua_dump" and "speed_vs_lua_load", our lines/s over
// Lua's (1 or more: at least Lua's speed).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ScriptRates.h"
#include "ScriptSources.h"
#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/CompilerContext.h"
#include "script/compiler/LibraryWriter.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kTargetLines = 100000;

const ScriptSources& Sources() {
    static const ScriptSources sources = MakeScriptSources(kTargetLines);
    return sources;
}

// Lines per second of the last runs of the two Lua benchmarks.
double g_luaDumpLinesPerSecond = 0;
double g_luaLoadLinesPerSecond = 0;

int AppendChunk(lua_State*, const void* bytes, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// Lua's load, and with `dump` its compiled chunk written out to memory.
void LuaCompile(benchmark::State& state, bool dump) {
    const ScriptSources& sources = Sources();
    lua_State* L = luaL_newstate();
    if (!L) {
        state.SkipWithError("Lua could not make a state");
        return;
    }
    std::string chunk;
    const auto begin = Clock::now();
    for (auto _ : state) {
        if (luaL_loadbufferx(L, sources.lua.data(), sources.lua.size(), "=generated.lua", "t") != LUA_OK) {
            state.SkipWithError((std::string("Lua did not load the source: ") + lua_tostring(L, -1)).c_str());
            break;
        }
        if (dump) {
            chunk.clear();
            if (lua_dump(L, AppendChunk, &chunk, 0) != 0 || chunk.empty()) {
                state.SkipWithError("Lua did not dump the chunk");
                break;
            }
        }
        lua_pop(L, 1);
    }
    if (!state.error_occurred()) {
        const double rate = ReportLines(state, sources.lua.size(), sources.luaLines, begin);
        (dump ? g_luaDumpLinesPerSecond : g_luaLoadLinesPerSecond) = rate;
    }
    lua_close(L);
}

void BM_LuaLoadDump(benchmark::State& state) { LuaCompile(state, true); }
BENCHMARK(BM_LuaLoadDump)->Name("ScriptCompile/Lua54LoadDump")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LuaLoad(benchmark::State& state) { LuaCompile(state, false); }
BENCHMARK(BM_LuaLoad)->Name("ScriptCompile/Lua54Load")->UseRealTime()->Unit(benchmark::kMillisecond);

// The generated source as a file in a folder of its own, for the loader.
class SourceFolder {
public:
    explicit SourceFolder(const std::string& text)
        : folder_(fs::temp_directory_path() / ("bench-gs-compile-" + std::to_string(std::random_device()()))) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "generated.gs", std::ios::binary) << text;
    }
    ~SourceFolder() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string Path() const { return folder_.string(); }

private:
    fs::path folder_;
};

void BM_GSCompile(benchmark::State& state) {
    const ScriptSources& sources = Sources();
    const SourceFolder folder(sources.gs);
    GSCompiler::SearchPathList::Clear();
    GSCompiler::SearchPathList::Add(GSCompiler::SearchPath{folder.Path(), Ryn::PString()});
    size_t imageBytes = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        GSCompiler::CompileLog log;
        GSCompiler::GSCompilerContext context;
        Utils::ByteStream image;
        image.Init(1024);
        const bool compiled = GSCompiler::CompileUnit("generated.gs", context, &log) == 0 &&
                              GSCompiler::WriteLibrary(image, context, &log, "generated.gs");
        if (!compiled) {
            std::string messages = "the GS source did not compile:";
            while (const char* message = log.Take()) messages += std::string(" ") + message;
            state.SkipWithError(messages.c_str());
            break;
        }
        imageBytes = image.Length();
        benchmark::DoNotOptimize(image.Data());
    }
    GSCompiler::SearchPathList::Clear();
    if (state.error_occurred()) return;
    const double rate = ReportLines(state, sources.gs.size(), sources.gsLines, begin);
    state.counters["image_bytes"] = double(imageBytes);
    if (rate > 0 && g_luaDumpLinesPerSecond > 0) state.counters["speed_vs_lua_dump"] = rate / g_luaDumpLinesPerSecond;
    if (rate > 0 && g_luaLoadLinesPerSecond > 0) state.counters["speed_vs_lua_load"] = rate / g_luaLoadLinesPerSecond;
}
BENCHMARK(BM_GSCompile)->Name("ScriptCompile/GSCompileToImage")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
