// Shared by the symbol and check tests: sources written to a temporary
// folder and run through the driver's per-file step in-process, with the
// log, the error count and the annotated tree kept for the test.
#pragma once
#include <string>

#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/SyntaxDump.h"
#include "script/compiler/SourceFixtures.h"

class CheckFixture : public TempFolder {
protected:
    struct Checked {
        int errors = -1;
        std::string log;   // every message with a line feed after it
        std::string tree;  // the main file's tree after the checks
    };

    // Compiles the main file `name` of the folder (the temporary one unless
    // given) as a unit's main file is compiled before code generation.
    Checked Check(const std::string& name, GSCompiler::DumpOptions options = {false, false},
                  const std::string& folder = {}) {
        GSCompiler::SearchPathList::Clear();
        GSCompiler::SearchPathList::Add(GSCompiler::SearchPath{folder.empty() ? root_ : folder, Ryn::PString()});
        context_.Reset();
        GSCompiler::CompileLog log;
        GSCompiler::SourceUnit unit(&context_, &log);
        Checked checked;
        checked.errors = GSCompiler::CompileSourceFile(context_, name.c_str(), unit, true);
        while (const char* message = log.Take()) checked.log.append(message).append("\n");
        checked.tree = GSCompiler::DumpSyntax(unit.topLevel, options);
        return checked;
    }

    Checked CheckText(const std::string& text, const std::string& name = "x.gs") {
        Write(name, text);
        return Check(name);
    }

    GSCompiler::GSCompilerContext context_;
};
