// The Lua 5.4 side of the benchmarks measured beside Lua.
#pragma once
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <chrono>
#include <string>

// A state with the standard libraries that ran text; null with why in error.
inline lua_State* OpenLua(const char* text, std::string& error) {
    lua_State* L = luaL_newstate();
    if (!L) {
        error = "Lua could not make a state";
        return nullptr;
    }
    luaL_openlibs(L);
    if (luaL_dostring(L, text) != LUA_OK) {
        error = std::string("Lua did not load the program: ") + lua_tostring(L, -1);
        lua_close(L);
        return nullptr;
    }
    return L;
}

// Runs step(L) once per iteration and closes L; the seconds an iteration,
// or 0 when a step failed (the row is skipped with why) or none ran.
template <class Step>
double TimeLuaSteps(benchmark::State& state, lua_State* L, const char* failure, Step step) {
    bool ok = true;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!step(L)) {
            ok = false;
            state.SkipWithError(failure);
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    lua_close(L);
    return ok && state.iterations() > 0 ? seconds / double(state.iterations()) : 0;
}
