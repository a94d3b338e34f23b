// libFuzzer target for the GS scanner and parser: any bytes as a source file
// scan and parse, or fail with a report, without touching memory they do not
// own; and the program's parser gives the same tree, report and result as
// the parser generated from the grammar's reference form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "script/compiler/CompileLog.h"
#include "script/compiler/Parser.h"
#include "script/compiler/ReferenceGrammar.h"
#include "script/compiler/Scanner.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/SyntaxDump.h"

namespace {

std::string Parse(std::string_view text, bool reference) {
    GSCompiler::CompileLog log;
    GSCompiler::SourceUnit unit(nullptr, &log);
    unit.SetFileName("fuzz.gs");
    GSCompiler::yyFlexLexer scanner;
    if (!scanner.SwitchToText(text)) std::abort();
    GSCompiler::TreeBuilder builder(scanner, unit);
    const int result = reference ? GSCompiler::ParseWithReferenceGrammar(builder) : GSCompiler::ParseProgram(builder);
    // A failed parse always says why.
    if (result != GSCompiler::kParsed && (unit.ErrorCount() == 0 || log.Count() == 0)) std::abort();
    std::string out = std::to_string(result) + "/" + std::to_string(unit.ErrorCount()) + "\n";
    while (const char* message = log.Take()) out += std::string(message) + "\n";
    if (result == GSCompiler::kParsed) out += GSCompiler::DumpSyntax(unit.topLevel, {true, true});
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (Parse(text, false) != Parse(text, true)) std::abort();
    return 0;
}
