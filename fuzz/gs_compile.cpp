// libFuzzer target for the whole GS compiler: any bytes as a source file
// compile, or fail with their messages, without touching memory they do not
// own; a compile without an output path says what one with a path says; a
// written library passes the test-side reader of the library layout; and the
// same source compiles to the same bytes twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "support/ScriptLibraryReader.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

void Require(bool condition) {
    if (!condition) std::abort();
}

const std::string& Folder() { return fuzz_scratch::Folder("fuzz-gs-compile"); }

struct Compile {
    int result;
    std::vector<std::string> log;
};

Compile Run(const char* output) {
    GSCompiler::SearchPathList::Clear();
    GSCompiler::SearchPathList::Add(GSCompiler::SearchPath{Folder(), Ryn::PString()});
    GSCompiler::CompileLog log;
    Compile compile{GSCompiler::CompileScript(&log, "fuzz.gs", output), {}};
    while (const char* message = log.Take()) compile.log.push_back(message);
    return compile;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source = Folder() + "/fuzz.gs";
    const std::string first = Folder() + "/first.gsl";
    const std::string second = Folder() + "/second.gsl";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        Require(out.good());
    }
    std::error_code ignored;
    fs::remove(first, ignored);
    fs::remove(second, ignored);

    const Compile checked = Run(nullptr);
    const Compile written = Run(first.c_str());
    Require(checked.result == written.result && checked.log == written.log);
    // A failed compile says why and leaves no library.
    if (written.result != 0) {
        Require(!written.log.empty() && !fs::exists(first));
        return 0;
    }

    const Bytes image = ReadFile(first);
    const Gsl::Reading reading = Gsl::ReadLibrary(image);
    if (!reading.complete || !reading.violations.empty()) {
        for (const std::string& violation : reading.violations) std::fprintf(stderr, "%s\n", violation.c_str());
        std::abort();
    }
    Require(Run(second.c_str()).result == 0 && ReadFile(second) == image);
    return 0;
}
