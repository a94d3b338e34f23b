// Generated script sources for the script benchmarks: a GS source and a Lua
// source holding the same classes, functions and statements, about line for
// line, so the two front ends can be timed on the same work.
#pragma once
#include <string>

struct ScriptSources {
    std::string gs;
    std::string lua;
    int gsLines = 0;
    int luaLines = 0;
    int functions = 0;
    // Statements of the GS text that have a counterpart in the Lua text (a
    // switch's breaks have none: its Lua form is an if-chain).
    int statements = 0;
};

// Deterministic: the same target gives the same texts. Classes are added
// until the GS text has at least `targetLines` lines. The GS text is a valid
// program with no undeclared names or type faults (classes declared before
// use, calls only to functions defined earlier in the same text); the Lua
// text is a chunk that returns its table of classes.
ScriptSources MakeScriptSources(int targetLines);
