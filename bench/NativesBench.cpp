// Soup natives from a script: GetNamedTagAsInt and SetNamedTag(string,int)
// on a soup of 32 tags, read and written back in turn, beside Lua 5.4 doing
// t[string.lower(k)] reads and writes of a table on the same keys (our
// natives lower-case the name on each call too). An iteration is one host
// call of kRounds passes over the keys; both count two accesses a key. Our
// row makes Lua's call once after each of its own, outside its measured
// time; its "speed_vs_lua" is Lua's mean call over ours in those turns (0.67
// or more: at most 1.5 times Lua's). Lua's row is for information.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "LuaPeer.h"
#include "PeerTiming.h"
#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "script/runtime/GSStack.h"
#include "support/ScriptHarness.h"

namespace {

constexpr int kTags = 32;
constexpr int kRounds = 200;
constexpr int64_t kAccessesPerCall = int64_t(2) * kTags * kRounds;

// Keys in mixed case, so that lower-casing them is real work on both sides.
const char* const kGS =
    "include \"gs.gs\"\n"
    "include \"Soup.gs\"\n"
    "include \"Constructors.gs\"\n"
    "class Bench {\n"
    "  public Soup soup;\n"
    "  public string[] keys;\n"
    "  public void Init() {\n"
    "    int i;\n"
    "    soup = ConstructorsBase.NewSoup();\n"
    "    keys = new string[32];\n"
    "    for (i = 0; i < 32; i++) { keys[i] = \"SpeedTag\" + i; soup.SetNamedTag(keys[i], i); }\n"
    "  }\n"
    "  public int Run(int rounds) {\n"
    "    int r; int i; int sum = 0;\n"
    "    for (r = 0; r < rounds; r++) {\n"
    "      for (i = 0; i < 32; i++) {\n"
    "        string k = keys[i];\n"
    "        int v = soup.GetNamedTagAsInt(k);\n"
    "        sum = sum + v;\n"
    "        soup.SetNamedTag(k, v + 1);\n"
    "      }\n"
    "    }\n"
    "    return sum;\n"
    "  }\n"
    "};\n";

const char* const kLua =
    "local lower = string.lower\n"
    "local keys, t = {}, {}\n"
    "for i = 0, 31 do keys[i + 1] = \"SpeedTag\" .. i; t[lower(keys[i + 1])] = i end\n"
    "function Run(rounds)\n"
    "  local sum = 0\n"
    "  for r = 1, rounds do\n"
    "    for i = 1, 32 do\n"
    "      local k = keys[i]\n"
    "      local v = t[lower(k)]\n"
    "      sum = sum + v\n"
    "      t[lower(k)] = v + 1\n"
    "    end\n"
    "  end\n"
    "  return sum\n"
    "end\n";

// One call's sum, wrapped to 32 bits as ours is; false when the call failed.
bool LuaCall(lua_State* L, int32_t& sum) {
    lua_getglobal(L, "Run");
    lua_pushinteger(L, kRounds);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        lua_pop(L, 1);
        return false;
    }
    sum = int32_t(uint32_t(uint64_t(lua_tointeger(L, -1))));
    lua_pop(L, 1);
    return true;
}

void SetAccessRate(benchmark::State& state) {
    state.counters["accesses/s"] =
        benchmark::Counter(double(kAccessesPerCall), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LuaTable(benchmark::State& state) {
    std::string error;
    lua_State* L = OpenLua(kLua, error);
    if (!L) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double seconds = TimeLuaSteps(state, L, "a Lua call failed", [](lua_State* L) {
        int32_t sum = 0;
        const bool ok = LuaCall(L, sum);
        benchmark::DoNotOptimize(sum);
        return ok;
    });
    if (seconds > 0) SetAccessRate(state);
}

void BM_GSSoup(benchmark::State& state) {
    ScriptHarness h;
    // The class libraries first: registration adds the natives before the
    // program links against them.
    std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
    for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
    if (!h.Load(libraries)) {
        state.SkipWithError(("the class libraries did not load: " + h.error).c_str());
        return;
    }
    NativeRegistration registration(h.Machine(), h.Folder());
    if (!registration.Register()) {
        state.SkipWithError("the native classes did not register");
        return;
    }
    GSRuntime::GSObject* bench = nullptr;
    if (!h.Load({{"bench.gs", kGS}}) || !(bench = h.Make("Bench")) || !h.Call(bench, "$void@Bench::Init()")) {
        state.SkipWithError(("the GS program did not start: " + h.error).c_str());
        return;
    }
    // A first call against Lua's first, each on a fresh soup and table.
    std::string error;
    lua_State* L = OpenLua(kLua, error);
    int32_t expected = 0;
    const bool luaOk = L && LuaCall(L, expected);
    if (L) lua_close(L);
    GSRuntime::GSWord word = 0;
    const auto call = [&] {
        return h.Call(bench, "$int@Bench::Run(int)", &word, {GSRuntime::GSArgument::Int(kRounds)});
    };
    if (!luaOk || !call() || GSRuntime::WordInt(word) != expected) {
        std::string why = "the GS call failed or differs from Lua's result";
        for (const std::string& line : h.log) why += "; " + line;
        state.SkipWithError(why.c_str());
        return;
    }
    L = OpenLua(kLua, error);
    if (!L) {
        state.SkipWithError(error.c_str());
        return;
    }
    bool ok = true;
    bench::SummedRuns ours, lua;
    for (auto _ : state) {
        ours.Time([&] { ok = call(); });
        int32_t sum = 0;
        if (ok) bench::TimePeerInTurn(state, lua, [&] { ok = LuaCall(L, sum); });
        if (!ok) {
            state.SkipWithError("a GS or Lua call failed");
            break;
        }
        benchmark::DoNotOptimize(word);
        benchmark::DoNotOptimize(sum);
    }
    lua_close(L);
    if (!ok || state.iterations() == 0) return;
    SetAccessRate(state);
    // Both make the same accesses a call.
    if (ours.Any() && lua.Any()) state.counters["speed_vs_lua"] = lua.MeanSeconds() / ours.MeanSeconds();
}

// Lua's row first: its own time, for information.
const int g_registered = [] {
    benchmark::RegisterBenchmark("Natives/Lua54/TableGetSet", BM_LuaTable)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Natives/GS/SoupGetSet", BM_GSSoup)->UseRealTime()->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace
