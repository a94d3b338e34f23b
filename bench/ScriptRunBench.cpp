// Running scripts: the same small programs in GS and in Lua 5.4, side by
// side. Each iteration is one host step: GS through the machine, a context
// and CallScriptFunction (the test harness), Lua through lua_pcall on a
// state that loaded the program once. Every step stays under the run
// budget. A program that scans a text gets the same bytes in both, made
// once before the timing. Each of our rows runs Lua's step once after each
// of its own, outside its measured time; its "speed_vs_lua" is Lua's mean
// step over ours in those turns (0.5 or more: at least half Lua's speed).
// Means, not fastest steps: a collector's sweeps come in some steps only.
// The Lua rows are for information.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LuaPeer.h"
#include "PeerTiming.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "support/ScriptHarness.h"

namespace {

using GSRuntime::GSArgument;
using GSRuntime::GSWord;

// One host call: the function and its int argument, or the program's text.
struct HostCall {
    const char* gsSignature;
    const char* luaFunction;
    int32_t argument;
    bool takesText = false;
};

// 10,000 printable bytes, the same every run: ours read bytes signed and
// Lua's unsigned, so both sum alike only below 0x80.
const std::string& ScanText() {
    static const std::string text = [] {
        std::string t(10000, ' ');
        uint32_t x = 12345;
        for (char& c : t) {
            x = x * 1103515245u + 12345u;
            c = char(32 + (x >> 16) % 95);
        }
        return t;
    }();
    return text;
}

struct Program {
    const char* name;
    const char* gs;   // class Bench, and what it uses
    const char* lua;  // global functions
    bool floatResult;
    std::vector<HostCall> calls;  // a step sums their results
};

const std::vector<Program>& Programs() {
    static const std::vector<Program> programs = {
        {"Fib",
         "class Bench {\n"
         "  public int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
         "};\n",
         "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
         "Fib = fib\n",
         false,
         // Fib(27) alone overruns the budget.
         {{"$int@Bench::Fib(int)", "Fib", 26}, {"$int@Bench::Fib(int)", "Fib", 25}}},
        {"IntLoop",
         "class Bench {\n"
         "  public int Sum(int n) { int i; int s = 0; for (i = 0; i < n; i++) s = s + i; return s; }\n"
         "};\n",
         "function Sum(n) local s = 0 for i = 0, n - 1 do s = s + i end return s end\n",
         false,
         {{"$int@Bench::Sum(int)", "Sum", 500000}}},
        {"FloatLoop",
         "class Bench {\n"
         "  public float Sum(int n) { int i; float f = 0.0; for (i = 0; i < n; i++) f = f * 0.5 + 1.5; return f; }\n"
         "};\n",
         "function Sum(n) local f = 0.0 for i = 0, n - 1 do f = f * 0.5 + 1.5 end return f end\n",
         true,
         {{"$float@Bench::Sum(int)", "Sum", 300000}}},
        {"Calls",
         "class Counter {\n"
         "  public int total = 0;\n"
         "  public int Add(int v) { total = total + v; return total; }\n"
         "};\n"
         "class Bench {\n"
         "  public int Calls(int n) { Counter c = new Counter(); int i; int s = 0;\n"
         "    for (i = 0; i < n; i++) s = c.Add(i); return s; }\n"
         "};\n",
         "local Counter = {}\n"
         "Counter.__index = Counter\n"
         "function Counter:add(v) self.total = self.total + v return self.total end\n"
         "function Calls(n) local c = setmetatable({total = 0}, Counter) local s = 0\n"
         "  for i = 0, n - 1 do s = c:add(i) end return s end\n",
         false,
         {{"$int@Bench::Calls(int)", "Calls", 150000}}},
        {"Strings",
         "class Bench {\n"
         "  public int Join(int n) { string s = \"\"; int i; for (i = 0; i < n; i++) s = s + i + \",\"; return s.size(); }\n"
         "};\n",
         "function Join(n) local s = \"\" for i = 0, n - 1 do s = s .. i .. \",\" end return #s end\n",
         false,
         {{"$int@Bench::Join(int)", "Join", 4000}}},
        // Filled from empty by index: growth has to run ahead of the count.
        {"ArrayFill",
         "class Bench {\n"
         "  public int Fill(int n) { int[] a = new int[0]; int i; int s = 0;\n"
         "    for (i = 0; i < n; i++) a[i] = i;\n"
         "    for (i = 0; i < n; i++) s = s + a[i]; return s; }\n"
         "};\n",
         "function Fill(n) local a = {} local s = 0\n"
         "  for i = 1, n do a[i] = i - 1 end\n"
         "  for i = 1, n do s = s + a[i] end return s end\n",
         false,
         {{"$int@Bench::Fill(int)", "Fill", 100000}}},
        {"CharScan",
         "class Bench {\n"
         "  public int Scan(string s) { int i; int n = s.size(); int t = 0;\n"
         "    for (i = 0; i < n; i++) t = t + s[i]; return t; }\n"
         "};\n",
         "local byte = string.byte\n"
         "function Scan(s) local t = 0 for i = 1, #s do t = t + byte(s, i) end return t end\n",
         false,
         {{"$int@Bench::Scan(string)", "Scan", 0, true}}},
    };
    return programs;
}

// Where a Lua state keeps the text its calls take.
constexpr const char* kLuaTextKey = "bench.text";

// The program's state, holding the text its calls take.
lua_State* LuaLoad(const Program& program, std::string& error) {
    lua_State* L = OpenLua(program.lua, error);
    if (!L) return nullptr;
    lua_pushlstring(L, ScanText().data(), ScanText().size());
    lua_setfield(L, LUA_REGISTRYINDEX, kLuaTextKey);
    return L;
}

// A step's result as a number: ints wrap to 32 bits as ours do.
double LuaStep(lua_State* L, const Program& program, bool& ok) {
    double sum = 0;
    int64_t wrapped = 0;
    for (const HostCall& call : program.calls) {
        lua_getglobal(L, call.luaFunction);
        if (call.takesText) {
            lua_getfield(L, LUA_REGISTRYINDEX, kLuaTextKey);
        } else {
            lua_pushinteger(L, call.argument);
        }
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
            ok = false;
            lua_pop(L, 1);
            return 0;
        }
        if (program.floatResult) {
            sum += lua_tonumber(L, -1);
        } else {
            wrapped += lua_tointeger(L, -1);
        }
        lua_pop(L, 1);
    }
    return program.floatResult ? sum : double(int32_t(uint32_t(uint64_t(wrapped))));
}

double GSStep(ScriptHarness& h, GSRuntime::GSObject* object, GSRuntime::GSReference text, const Program& program,
              bool& ok) {
    double sum = 0;
    uint32_t wrapped = 0;
    for (const HostCall& call : program.calls) {
        GSWord word = 0;
        const GSArgument argument = call.takesText ? GSArgument::Reference(text) : GSArgument::Int(call.argument);
        if (!h.Call(object, call.gsSignature, &word, {argument})) {
            ok = false;
            return 0;
        }
        if (program.floatResult) {
            sum += GSRuntime::WordFloat(word);
        } else {
            wrapped += uint32_t(GSRuntime::WordInt(word));
        }
    }
    return program.floatResult ? sum : double(int32_t(wrapped));
}

// What a step of the program gives in Lua, for checking ours.
double LuaExpected(const Program& program, bool& ok) {
    std::string error;
    lua_State* L = LuaLoad(program, error);
    if (!L) return ok = false, 0;
    const double value = LuaStep(L, program, ok);
    lua_close(L);
    return value;
}

bool Same(const Program& program, double ours, double lua) {
    // Our floats are 32 bits, Lua's 64.
    return program.floatResult ? std::fabs(ours - lua) <= 1e-4 * std::fabs(lua) + 1e-6 : ours == lua;
}

void BM_Lua(benchmark::State& state, const Program& program) {
    std::string error;
    lua_State* L = LuaLoad(program, error);
    if (!L) {
        state.SkipWithError(error.c_str());
        return;
    }
    TimeLuaSteps(state, L, "a Lua step failed", [&program](lua_State* L) {
        bool ok = true;
        benchmark::DoNotOptimize(LuaStep(L, program, ok));
        return ok;
    });
}

void BM_GS(benchmark::State& state, const Program& program) {
    ScriptHarness h;
    if (!h.Load({{"bench.gs", program.gs}})) {
        state.SkipWithError(("the GS program did not load: " + h.error).c_str());
        return;
    }
    GSRuntime::GSObject* object = h.Make("Bench");
    if (!object) {
        state.SkipWithError("no Bench object");
        return;
    }
    // Held until the end; the context's sweep would take it too.
    GSRuntime::GSString* text = GSRuntime::GSString::Make(h.Context(), std::string_view(ScanText()));
    if (!text) {
        state.SkipWithError("no room for the text");
        return;
    }
    const GSRuntime::GSReference textReference = text->GetScriptReference();
    bool ok = true;
    const double expected = LuaExpected(program, ok);
    const double first = ok ? GSStep(h, object, textReference, program, ok) : 0;
    if (!ok || !Same(program, first, expected)) {
        std::string why = "the GS step failed or differs from Lua's result";
        for (const std::string& line : h.log) why += "; " + line;
        state.SkipWithError(why.c_str());
        GSRuntime::Release(textReference);
        return;
    }
    std::string error;
    lua_State* L = LuaLoad(program, error);
    if (!L) {
        state.SkipWithError(error.c_str());
        GSRuntime::Release(textReference);
        return;
    }
    bench::SummedRuns ours, lua;
    for (auto _ : state) {
        ours.Time([&] { benchmark::DoNotOptimize(GSStep(h, object, textReference, program, ok)); });
        if (ok) bench::TimePeerInTurn(state, lua, [&] { benchmark::DoNotOptimize(LuaStep(L, program, ok)); });
        if (!ok) {
            state.SkipWithError("a GS or Lua step failed");
            break;
        }
    }
    lua_close(L);
    GSRuntime::Release(textReference);
    if (ok && ours.Any() && lua.Any()) state.counters["speed_vs_lua"] = lua.MeanSeconds() / ours.MeanSeconds();
}

// Messages: two players exchange a ball, one message per pump step, an
// iteration being kExchanges of them. Ours: game objects whose threads wait
// for the ball and post it back, the harness's Step as the pump. Lua's: two
// coroutines resumed in turn, each handing the other a four-field message.
constexpr int kExchanges = 1000;

const char* const kMessagesGS =
    "include \"gs.gs\"\n"
    "class Player isclass GameObject {\n"
    "  public Player other;\n"
    "  public int hits;\n"
    "  public void Pair(Player o) { other = o; }\n"
    "  public void Serve() { PostMessage(other, \"Ball\", \"Serve\", 0.0); }\n"
    "  public int Hits() { return hits; }\n"
    "  public thread void Rally() {\n"
    "    Message m;\n"
    "    while (true) {\n"
    "      wait() { on \"Ball\", \"\", m: { hits++; PostMessage(other, \"Ball\", \"Hit\", 0.0); } }\n"
    "    }\n"
    "  }\n"
    "};\n";

const char* const kMessagesLua =
    "local function player()\n"
    "  return coroutine.create(function(m)\n"
    "    while true do\n"
    "      m = coroutine.yield({major = \"Ball\", minor = \"Hit\", src = m.dst, dst = m.src})\n"
    "    end\n"
    "  end)\n"
    "end\n"
    "local a, b = player(), player()\n"
    "local turn, other = a, b\n"
    "local ball = {major = \"Ball\", minor = \"Serve\", src = b, dst = a}\n"
    "function Rally(n)\n"
    "  for i = 1, n do\n"
    "    local ok, m = coroutine.resume(turn, ball)\n"
    "    if not ok or m.src ~= turn then error(\"lost the ball\") end\n"
    "    ball = m\n"
    "    turn, other = other, turn\n"
    "  end\n"
    "  return n\n"
    "end\n";

// One Lua step: kExchanges of the ball.
bool LuaRally(lua_State* L) {
    lua_getglobal(L, "Rally");
    lua_pushinteger(L, kExchanges);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) return false;
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return true;
}

void BM_LuaMessages(benchmark::State& state) {
    std::string error;
    lua_State* L = OpenLua(kMessagesLua, error);
    if (!L) {
        state.SkipWithError(error.c_str());
        return;
    }
    TimeLuaSteps(state, L, "a Lua step failed", LuaRally);
}

void BM_GSMessages(benchmark::State& state) {
    ScriptHarness h;
    if (!h.Load({{"bench.gs", kMessagesGS}})) {
        state.SkipWithError(("the GS program did not load: " + h.error).c_str());
        return;
    }
    GSRuntime::GSRouter* router = h.Context() ? h.Context()->GetRouter() : nullptr;
    GSRuntime::GSGameObject players[2];
    for (GSRuntime::GSGameObject& player : players) {
        if (!router || !player.SetScriptClass(h.Class("Player"), h.Context()) || !router->AddNode(&player)) {
            state.SkipWithError("no player in the router");
            return;
        }
    }
    const auto hits = [&] {
        int32_t total = 0;
        for (GSRuntime::GSGameObject& player : players) {
            GSWord word = 0;
            if (h.Call(&player, "$int@Player::Hits()", &word)) total += GSRuntime::WordInt(word);
        }
        return total;
    };
    const auto pair = [&](GSRuntime::GSGameObject& player, GSRuntime::GSGameObject& other) {
        return h.Call(&player, "$void@Player::Pair(Player)", nullptr, {GSArgument::Reference(other.reference)});
    };
    bool ok = pair(players[0], players[1]) && pair(players[1], players[0]) &&
              h.Call(&players[0], "$void@Player::Rally()") && h.Call(&players[1], "$void@Player::Rally()");
    // The threads reach their waits at the first step; the serve follows.
    ok = ok && h.Step(0.1f) && h.Call(&players[0], "$void@Player::Serve()");
    for (int i = 0; ok && i < kExchanges; ++i) ok = h.Step(0.1f);
    if (!ok || hits() != kExchanges) {
        std::string why = "the rally did not go one exchange a step";
        for (const std::string& line : h.log) why += "; " + line;
        state.SkipWithError(why.c_str());
        return;
    }
    std::string error;
    lua_State* L = OpenLua(kMessagesLua, error);
    if (!L) {
        state.SkipWithError(error.c_str());
        return;
    }
    bench::SummedRuns ours, lua;
    for (auto _ : state) {
        ours.Time([&] {
            for (int i = 0; i < kExchanges; ++i) ok = h.Step(0.1f) && ok;
        });
        if (ok) bench::TimePeerInTurn(state, lua, [&] { ok = LuaRally(L); });
        if (!ok) {
            state.SkipWithError("a GS or Lua step failed");
            break;
        }
    }
    lua_close(L);
    if (!ok || state.iterations() == 0) return;
    if (hits() != kExchanges * int32_t(state.iterations() + 1)) {
        state.SkipWithError("the rally lost the ball");
        return;
    }
    if (ours.Any() && lua.Any()) state.counters["speed_vs_lua"] = lua.MeanSeconds() / ours.MeanSeconds();
}

// Lua's rows first: their own times, for information.
const int g_registered = [] {
    for (const Program& program : Programs()) {
        benchmark::RegisterBenchmark((std::string("ScriptRun/Lua54/") + program.name).c_str(),
                                     [&program](benchmark::State& state) { BM_Lua(state, program); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("ScriptRun/GS/") + program.name).c_str(),
                                     [&program](benchmark::State& state) { BM_GS(state, program); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ScriptRun/Lua54/Messages", BM_LuaMessages)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ScriptRun/GS/Messages", BM_GSMessages)->UseRealTime()->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
