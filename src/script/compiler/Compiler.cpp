#include "script/compiler/Compiler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "os/FileOpen.h"
#include "ryn/String.h"
#include "script/compiler/Checks.h"
#include "script/compiler/CodeGen.h"
#include "script/compiler/Documentation.h"
#include "script/compiler/LibraryWriter.h"
#include "script/compiler/Parser.h"
#include "script/compiler/SourceUnit.h"
#include "script/compiler/SyntaxNode.h"
#include "script/utils/MemoryBudget.h"

namespace GSCompiler {

namespace {

constexpr double kCompilerVersion = 1.02;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path up to and including its last separator; empty for a bare name.
std::string DelName(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1])) return std::string(path.substr(0, i));
    }
    return {};
}

std::string Lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

void PrintUsage(const char* programPath) {
    const std::string program(FileNameOf(programPath ? programPath : ""));
    std::printf("ZELPO GS Compiler V%4.2f\n\n", kCompilerVersion);
    std::printf("%s returns number of compile errors\n", program.c_str());
    std::printf("%s <option> <option>..\n", program.c_str());
    std::printf("where <option> is one of the following\n\n");
    std::printf("<-d> print documentation, u might wanna pipe it to a text document =)\n");
    std::printf("<-s> silent\n");
    std::printf("<-bfilename> dump the build info (compile log) to file\n");
    std::printf("<-ppathname> output path\n");
    std::printf("<-ofilename> output library filename\n");
    std::printf("<filename> input source file\n");
    std::printf("<-ipathname> additional include path\n");
}

// The name without its extension: "x" of "x.gs" and of "x.gse".
std::string WithoutExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::size_t g_compileMemoryBudget = kCompileMemoryBudget;
std::size_t g_lastCompileMemoryPeak = 0;

bool BudgetExceeded() {
    const Utils::MemoryBudget* budget = Utils::MemoryBudget::Current();
    return budget && budget->Exceeded();
}

// Builds the library image of a compiled unit and, with a path, puts it there
// whole. A unit that fails without a path fails the same way with one: the
// image is always built. 0, or 1 after logging why not (a compile past its
// memory budget says so afterwards).
int WriteUnitLibrary(GSCompilerContext& context, const char* sourceName, const std::string* path, CompileLog* log,
                     const std::string& internalError, const std::string& unwritable) {
    Utils::ByteStream image;
    image.Init(kLibraryImageStep);
    const bool written = WriteLibrary(image, context, log, sourceName);
    // A container refused by the budget may have lost a part of the image.
    if (BudgetExceeded()) return 1;
    if (!written) {
        if (log) log->Add(internalError.c_str());
        return 1;
    }
    if (path && !WriteLibraryFile(image.Data(), image.Length(), *path)) {
        if (log) log->Add(unwritable.c_str());
        return 1;
    }
    return 0;
}

// Writes every message once, oldest first, to the build log and unless
// silent to the standard output.
void DrainLog(CompileLog& log, const char* buildLogPath, bool silent) {
    // Added to in place: a link at its name is refused, never written through.
    std::FILE* buildLog = buildLogPath ? os::OpenForWriting(buildLogPath, os::WriteOpen::kAppend, true) : nullptr;
    while (const char* message = log.Take()) {
        if (buildLog) std::fprintf(buildLog, "%s\n", message);
        if (!silent) std::printf("%s\n", message);
    }
    if (buildLog) std::fclose(buildLog);
}

}  // namespace

int CompilerMain(int argc, char** argv) {
    CompileLog log;
    std::vector<SearchPath> includeFolders;
    const char* input = nullptr;
    const char* buildLogPath = nullptr;
    const char* outputPath = nullptr;
    bool silent = false;

    for (int i = 2; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '-') {
            input = argument;
            continue;
        }
        switch (argument[1]) {
        case 'b': buildLogPath = argument + 2; break;
        case 'd':
            std::fwrite(DocumentationText(), 1, DocumentationLength(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return 0;
        case 'i': includeFolders.push_back(SearchPath{argument + 2, Ryn::PString(), false}); break;
        case 'p': outputPath = argument + 2; break;
        case 's': silent = true; break;
        default: break;  // other options are accepted and ignored
        }
    }

    int result;
    if (input && *input) {
        result = CompileScriptToFolder(input, outputPath, includeFolders, log);
    } else {
        PrintUsage(argc > 0 ? argv[0] : nullptr);
        result = 1;
    }
    DrainLog(log, buildLogPath, silent);
    std::fflush(stdout);
    return result;
}

namespace {

// Compiles the unit and writes its library within one memory budget. Past
// the budget nothing is written and the result is at least 1.
int CompileWithinBudget(const char* sourceName, const std::string* path, CompileLog* log,
                        const std::string& internalError, const std::string& unwritable) {
    Utils::MemoryBudget budget(g_compileMemoryBudget);
    int result;
    {
        Utils::MemoryBudget::Scope scope(budget);
        GSCompilerContext context;
        result = CompileUnit(sourceName, context, log);
        if (result == 0 && !budget.Exceeded())
            result = WriteUnitLibrary(context, sourceName, path, log, internalError, unwritable);
    }
    g_lastCompileMemoryPeak = budget.Peak();
    if (!budget.Exceeded()) return result;
    // The log took its messages from the budget too: this one comes after it.
    if (log) {
        Ryn::AnsiString message;
        message.Setf("'%s' needs more memory to compile than the %zu MiB allowed.", sourceName,
                     budget.Limit() >> 20);
        log->Add(message.c_str());
    }
    return result > 0 ? result : 1;
}

}  // namespace

void SetCompileMemoryBudget(std::size_t bytes) { g_compileMemoryBudget = bytes; }
std::size_t CompileMemoryBudget() { return g_compileMemoryBudget; }
std::size_t LastCompileMemoryPeak() { return g_lastCompileMemoryPeak; }

int CompileScriptToFolder(const char* sourcePath, const char* outputFolder,
                          const std::vector<SearchPath>& includeFolders, CompileLog& log) {
    SearchPathList::Clear();
    // The source's folder is the user's own, as the command line's are.
    SearchPathList::Add(SearchPath{DelName(sourcePath), Ryn::PString(), false});
    for (const SearchPath& entry : includeFolders) SearchPathList::Add(entry);

    const std::string fileName(FileNameOf(sourcePath));
    // An output path names a folder only when it ends with a separator.
    const std::string folder = DelName(outputFolder ? outputFolder : sourcePath);
    const std::string path = folder + WithoutExtension(fileName) + ".gsl";
    return CompileWithinBudget(fileName.c_str(), &path, &log, "Internal Compiler Error.\n",
                               "Unable to open output file.\n");
}

int CompileScript(CompileLog* log, const char* sourcePath, const char* outputPath) {
    if (!sourcePath) return 0;
    const std::string path(outputPath ? outputPath : "");
    return CompileWithinBudget(sourcePath, outputPath ? &path : nullptr, log,
                               "Internal Compiler Error on '" + std::string(sourcePath) + "'.\n",
                               "Unable to open output file: '" + path + "'.\n");
}

int CompileUnit(const char* sourceName, GSCompilerContext& context, CompileLog* log) {
    // A packed source is compiled under its plain name; the loader falls
    // back to the packed file.
    const std::string name = PlainSourceName(sourceName ? sourceName : "");

    context.Reset();
    SourceUnit unit(&context, log);
    const int errors = CompileSourceFile(context, name.c_str(), unit, true);
    if (errors != 0) return errors;
    if (!GenerateCode(context, unit)) {
        unit.Add("\nInternal Code Generation Error...");
        return 1;
    }
    return 0;
}

int CompileSourceFile(GSCompilerContext& context, const char* fileName, SourceUnit& unit, bool isMain) {
    const std::string lowerName = Lowered(FileNameOf(fileName));
    if (LoadSourceFile(fileName, unit) != 0) return 1;

    GSDependentSymbol* library = context.NewDependency(lowerName.c_str(), unit.ids);
    if (!library || !context.AddDependency(library)) {
        context.FreeSymbol(library);
        unit.Print("Internal Compiler Error.");
        return 1;
    }

    int includeErrors = 0;
    for (const SyntaxNode* node = unit.topLevel; node; node = node->next) {
        if (node->nodeClass != NodeClass::Declaration || node->kind != DeclarationKind::Include) continue;
        const SyntaxNode* file = node->IncludeFile();
        const char* includeName = file && file->value.text ? file->value.text : "";
        // Names arrive lower-cased; one already in the unit is not read again.
        if (context.FindDependency(FileNameOf(includeName))) continue;
        SourceUnit includeUnit(&context, unit.Log());
        includeErrors += CompileSourceFile(context, includeName, includeUnit, false);
    }
    // References recorded from here on belong to the file checked last.
    context.ClearReferences();
    if (includeErrors != 0) return includeErrors;

    context.currentLibrary = library;
    unit.SetErrorCount(0);
    return CheckSourceFile(unit, !isMain);
}

int ParseSourceText(const char* fileName, const char* text, std::size_t length, CompileLog* log) {
    SourceUnit unit(nullptr, log);
    if (!unit.SetFileName(fileName)) return 1;
    unit.AddErrors(ParseText(unit, std::string_view(text, length)));
    return unit.ErrorCount();
}

}  // namespace GSCompiler
