// The semantic pass over a parsed file: declares its classes, functions and
// variables, resolves every name, types every expression, folds constant
// expressions, and reports each rule violation as a compile message. Code
// generation reads the annotated tree.
//
// What the checks leave in the tree besides types (typeCode, typeClassName):
// - marks in flags (CheckMark below); an identifier of a variable carries its
//   frame slot (Local) or its member slot seen from the current class; a "."
//   on a variable its member slot seen from the object's class;
// - a constant expression, a define and a "." on a define become constant
//   nodes (kind Constant, no children);
// - a resolved call: value.text = the function's link name, slot = its
//   virtual-table slot seen from the class it is called on, the function's
//   specifiers in flags (final too when that class is static or final), its
//   return type; arguments that need a conversion are wrapped in cast nodes;
// - a function definition or prototype: value.text = link name, slot = its
//   slot in its class; a declarator: its member or frame slot and its type;
// - value.controller of a case, default, on, break or continue: the
//   statement that controls it (the switch, wait or loop); nextLabel of a
//   switch or wait: the first of its cases and default or of its on
//   statements, in source order, and nextLabel of each of those the next one. The default stays a
//   Default node, apart from the case values;
// - a void function body that does not end in a return gets one appended.
#pragma once
#include <cstdint>

#include "script/compiler/SyntaxNode.h"

namespace GSCompiler {

class GSClassSymbol;
class GSFunctionSymbol;
class SourceUnit;

namespace CheckMark {
enum : uint32_t {
    StaticClass = 0x4,             // an identifier naming a class
    SwitchHasDefault = 0x400000,
    Method = 0x20000000,           // the member name of a call through "."
    LValue = 0x40000000,
    Local = 0x80000000,            // an identifier of a parameter or local
};
}

// The explicit stack of the walk holds fewer entries than this.
inline constexpr int kCheckStackEntries = 128;

struct CheckState {
    bool abort = false;
    bool declarationsOnly = false;  // an include: declarations only
    bool skipChildren = false;
    GSFunctionSymbol* function = nullptr;
    GSClassSymbol* cls = nullptr;
};

// Walks the node list and everything below it, running the entry and exit
// checks. False when the walk stopped early (an abort or too deep nesting).
bool CheckNode(CheckState& state, SyntaxNode* first, SourceUnit& unit);

// The whole file in the unit (its context's current library set): the error
// count. An include gets only its declarations processed.
int CheckSourceFile(SourceUnit& unit, bool isInclude);

}  // namespace GSCompiler
