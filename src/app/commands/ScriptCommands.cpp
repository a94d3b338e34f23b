// The script commands: compile runs the GS compiler's own command line where
// the user stood; encrypt packs a ".gs" source into the ".gse" beside it.
#include <string>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "ryn/String.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceFile.h"

namespace {

// The path with its ".gs" extension (letters in any case) replaced by
// ".gse"; empty for any other path.
std::string PackedTarget(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    const Ryn::AnsiString ext(path.substr(dot + 1));
    return ext.EqualsIgnoreCase("gs") ? path.substr(0, dot) + ".gse" : std::string();
}

}  // namespace

int CommandCompile(CommandArgs& args) {
    UserFolderScope scope;
    if (args.argument.IsEmpty()) {
        AddError(args.log, "Invalid file path.");
        return -1;
    }
    // The compiler reads its own words from argv[2] on; the command word
    // stands there as an empty text.
    static char empty[] = "";
    args.argv[1] = empty;
    return GSCompiler::CompilerMain(args.argc, args.argv) == 0 ? 0 : -1;
}

int CommandEncrypt(CommandArgs& args) {
    bool done = false;
    if (!args.argument.IsEmpty()) {
        const std::string input = UserPath(args.argv[2]);
        const std::string output = PackedTarget(input);
        GSSourceFile source;
        done = !output.empty() && source.Load(nullptr, input.c_str()) && source.Save(nullptr, output.c_str());
    }
    if (done) return 0;
    AddError(args.log, "Invalid file path.");
    return -1;
}
