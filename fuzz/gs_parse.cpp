// libFuzzer target for the GS scanner and parser: any bytes as a source file
// scan and parse, or fail with a report, without touching memory they do not
// own; the tree of a clean parse dumps whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "script/compiler/CompileLog.h"
#include "script/compiler/Parser.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/SyntaxDump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GSCompiler::CompileLog log;
    GSCompiler::SourceUnit unit(nullptr, &log);
    unit.SetFileName("fuzz.gs");
    const int result = GSCompiler::ParseText(unit, std::string_view(reinterpret_cast<const char*>(data), size));
    if (result == GSCompiler::kParsed) {
        (void)GSCompiler::DumpSyntax(unit.topLevel);
    } else if (unit.ErrorCount() == 0 || log.Count() == 0) {
        std::abort();  // a failed parse always says why
    }
    return 0;
}
