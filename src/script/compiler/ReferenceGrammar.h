// The parser generated from the grammar's reference form (Grammar.y), for
// tests and fuzzing to compare the program's parser with. Not linked into
// the program.
#pragma once
#include "script/compiler/Parser.h"

namespace GSCompiler {

// As ParseProgram, by the tables of the LALR(1) grammar.
int ParseWithReferenceGrammar(TreeBuilder& builder);

}  // namespace GSCompiler
