// The GS compiler's driver: the command line, compiling a source into a
// script library in a folder or at a path, and the pipeline of one unit
// (load, scan and parse each file, its includes first, then check).
#pragma once
#include <cstddef>
#include <vector>

#include "script/compiler/CompileLog.h"
#include "script/compiler/CompilerContext.h"
#include "script/compiler/SourceLoader.h"

namespace GSCompiler {

class SourceUnit;

// The most a compile may hold in the compiler's containers: the source text
// being parsed, the trees, texts and symbols of all its files, the code, the
// library image and the messages. A compile that needs more fails with
// "'<file>' needs more memory to compile than the <n> MiB allowed.".
inline constexpr std::size_t kCompileMemoryBudget = std::size_t(384) << 20;
// The limit of the compiles that follow (kCompileMemoryBudget until set).
void SetCompileMemoryBudget(std::size_t bytes);
std::size_t CompileMemoryBudget();
// The most the last compile held against its budget.
std::size_t LastCompileMemoryPeak();

// The compiler's own command line (argv[1] is the empty command word): the
// number of compile errors, 1 for usage, 0 after "-d".
int CompilerMain(int argc, char** argv);

// Compiles the source into "<folder>/<name>.gsl" (the source's folder when
// no output folder is given). The error count, or 1 when no library can be
// built or written.
int CompileScriptToFolder(const char* sourcePath, const char* outputFolder,
                          const std::vector<SearchPath>& includeFolders, CompileLog& log);

// The in-process compile: the search-path list as the caller left it; no
// output path compiles and checks without writing. 0 on success.
int CompileScript(CompileLog* log, const char* sourcePath, const char* outputPath);

// The error count of the whole unit (all files), or 1 when code generation failed.
int CompileUnit(const char* sourceName, GSCompilerContext& context, CompileLog* log);

// The error count of this file and its includes.
int CompileSourceFile(GSCompilerContext& context, const char* fileName, SourceUnit& unit, bool isMain);

// Scans and parses a text alone, as a file of that name would be: the error
// count (0 when it parsed). For tools and measurements.
int ParseSourceText(const char* fileName, const char* text, std::size_t length, CompileLog* log);

}  // namespace GSCompiler
