// A text form of a syntax tree, one S-expression per top-level declaration:
// "(= a (= b c))", "(class Foo (isclass Bar) (var int x))". It shows every
// field the parser sets, so tests and tools can compare trees as text.
#pragma once
#include <string>

#include "script/compiler/SyntaxNode.h"

namespace GSCompiler {

struct DumpOptions {
    bool lines = false;  // "@<line>" after each node
    bool flags = true;   // specifier and mark flags as "{0x...}"
};

// The node and the rest of its next chain. Iterative, so trees of any depth
// are dumped without exhausting the stack.
std::string DumpSyntax(const SyntaxNode* first, const DumpOptions& options = {});

}  // namespace GSCompiler
