// The Lua 5.4 side of the benchmarks measured beside Lua.
#pragma once
#include <lua.hpp>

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
