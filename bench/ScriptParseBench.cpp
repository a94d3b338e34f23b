// The script front end beside Lua 5.4's, from memory: our scanner and parser
// over a generated GS source of about 100,000 lines, and Lua's load of a
// generated Lua source with the same functions and statements (parse and
// compile to a prototype, nothing run: what luac -p does). Bytes per second
// and "lines/s" on both; "speed_vs_lua" on ours is our lines/s over Lua's
// (1 or more: at least Lua's speed).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <string>

#include "ScriptRates.h"
#include "ScriptSources.h"
#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTargetLines = 100000;

const ScriptSources& Sources() {
    static const ScriptSources sources = MakeScriptSources(kTargetLines);
    return sources;
}

// Lines per second of the last Lua run, for the ratio on ours.
double g_luaLinesPerSecond = 0;

void BM_LuaLoad(benchmark::State& state) {
    const ScriptSources& sources = Sources();
    lua_State* L = luaL_newstate();
    if (!L) {
        state.SkipWithError("Lua could not make a state");
        return;
    }
    const auto begin = Clock::now();
    for (auto _ : state) {
        if (luaL_loadbufferx(L, sources.lua.data(), sources.lua.size(), "=generated.lua", "t") != LUA_OK) {
            state.SkipWithError((std::string("Lua did not load the source: ") + lua_tostring(L, -1)).c_str());
            break;
        }
        lua_pop(L, 1);
    }
    if (!state.error_occurred()) g_luaLinesPerSecond = ReportLines(state, sources.lua.size(), sources.luaLines, begin);
    lua_close(L);
}
BENCHMARK(BM_LuaLoad)->Name("ScriptParse/Lua54Load")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GSParse(benchmark::State& state) {
    const ScriptSources& sources = Sources();
    const auto begin = Clock::now();
    for (auto _ : state) {
        if (GSCompiler::ParseSourceText("generated.gs", sources.gs.data(), sources.gs.size(), nullptr) != 0) {
            // Once more with a log, for the messages.
            GSCompiler::CompileLog log;
            GSCompiler::ParseSourceText("generated.gs", sources.gs.data(), sources.gs.size(), &log);
            std::string messages = "the GS source did not parse:";
            while (const char* message = log.Take()) messages += std::string(" ") + message;
            state.SkipWithError(messages.c_str());
            break;
        }
    }
    if (state.error_occurred()) return;
    const double rate = ReportLines(state, sources.gs.size(), sources.gsLines, begin);
    if (rate > 0 && g_luaLinesPerSecond > 0) state.counters["speed_vs_lua"] = rate / g_luaLinesPerSecond;
}
BENCHMARK(BM_GSParse)->Name("ScriptParse/GSParse")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
