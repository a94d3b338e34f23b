// Shared by the driver, code-generation and library tests: the command line
// run in-process, a source compiled in-process from a temporary folder, its
// messages, the library image made from it, and that image as the test-side
// reader sees it, with listings of its functions' code by the test-side
// disassembler.
#pragma once
#include <string>
#include <vector>

#include "script/compiler/CodeGen.h"
#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/CompilerContext.h"
#include "script/compiler/LibraryWriter.h"
#include "script/compiler/SourceFixtures.h"
#include "support/ScriptLibraryReader.h"

using Lines = std::vector<std::string>;

inline Lines DrainLog(GSCompiler::CompileLog& log) {
    Lines messages;
    while (const char* message = log.Take()) messages.push_back(message);
    return messages;
}

// The compiler's command line in-process, as the dispatcher runs it (the
// command word empty), with what it printed.
struct MainRun {
    int result;
    std::string out;
};

inline MainRun RunMain(std::vector<std::string> words) {
    words.insert(words.begin(), {"/opt/korvex/bin/korvexutil", ""});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    testing::internal::CaptureStdout();
    const int result = GSCompiler::CompilerMain(static_cast<int>(argv.size()), argv.data());
    return MainRun{result, testing::internal::GetCapturedStdout()};
}

inline std::string Violations(const Gsl::Reading& reading) {
    std::string all;
    for (const std::string& v : reading.violations) all += "  " + v + "\n";
    return all;
}

class CompiledLibraryTest : public TempFolder {
protected:
    struct Compiled {
        int result = -1;   // CompileUnit's, then 1 when the image failed
        Lines log;
        Bytes image;       // empty unless the unit compiled and its image was made
        Gsl::Reading reading;
    };

    // Compiles the text as the main file `name` of the temporary folder and
    // makes its library image in memory.
    Compiled Compile(const std::string& text, const std::string& name = "x.gs") {
        Write(name, text);
        return CompileFile(name);
    }

    Compiled CompileFile(const std::string& name) {
        GSCompiler::SearchPathList::Clear();
        GSCompiler::SearchPathList::Add(GSCompiler::SearchPath{root_, Ryn::PString()});
        GSCompiler::CompileLog log;
        Compiled compiled;
        compiled.result = GSCompiler::CompileUnit(name.c_str(), context_, &log);
        if (compiled.result == 0) {
            Utils::ByteStream stream;
            stream.Init(1024);
            if (GSCompiler::WriteLibrary(stream, context_, &log, name.c_str())) {
                compiled.image.assign(stream.Data(), stream.Data() + stream.Length());
                compiled.reading = Gsl::ReadLibrary(compiled.image);
            } else {
                compiled.result = 1;
            }
        }
        compiled.log = DrainLog(log);
        return compiled;
    }

    // The class record and function of the image, or null.
    static const Gsl::Class* FindClass(const Gsl::Library& library, const std::string& name) {
        for (const Gsl::Class& c : library.classes) {
            if (library.Text(c.name) == name) return &c;
        }
        return nullptr;
    }
    static const Gsl::Function* FindFunction(const Gsl::Library& library, const std::string& linkName) {
        for (const Gsl::Class& c : library.classes) {
            for (const Gsl::Function& f : c.functions) {
                if (library.Text(f.name) == linkName) return &f;
            }
        }
        return nullptr;
    }

    // The disassembly of a function of the image, by link name (the
    // initialiser as "::Class()"), with texts and class names.
    static Lines Listing(const Compiled& compiled, const std::string& linkName) {
        const Gsl::Function* f = FindFunction(compiled.reading.library, linkName);
        if (!f) return {"no function " + linkName};
        return Gsl::Disassemble(f->code, &compiled.reading.library);
    }

    GSCompiler::GSCompilerContext context_;
};
