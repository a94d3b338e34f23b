// Shared by the library-loading tests: GS sources compiled in-process into a
// temporary folder, hand-made library images, the script log captured, and a
// machine of the test's own.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceFixtures.h"
#include "script/compiler/SourceLoader.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNative.h"
#include "support/Bytes.h"

using Lines = std::vector<std::string>;

inline Lines* g_capturedLog = nullptr;

inline void CaptureLogLine(const char* format, ...) {
    if (!g_capturedLog) return;
    va_list args;
    va_start(args, format);
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_capturedLog->push_back(text);
}

inline Bytes LE(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

inline uint32_t WordAt(const Bytes& image, size_t at) {
    return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
           uint32_t(image[at + 3]) << 24;
}
inline void PutWord(Bytes& image, size_t at, uint32_t v) {
    const Bytes w = LE(v);
    std::copy(w.begin(), w.end(), image.begin() + std::ptrdiff_t(at));
}

// A library of no classes whose dependency list is the given id pairs (the
// first being its own): the smallest image the loader accepts.
inline Bytes EmptyLibrary(const std::string& name, const std::vector<std::pair<uint32_t, uint32_t>>& dependencies) {
    Bytes deps = Concat({LE(uint32_t(12 + 8 * dependencies.size())), LE(2), LE(uint32_t(dependencies.size()))});
    for (const auto& [id1, id2] : dependencies) deps = Concat({deps, LE(id1), LE(id2)});
    Bytes text(name.begin(), name.end());
    text.push_back(0);
    const Bytes tail = Concat({deps, Hex("0c000000 03000000 00000000"), Hex("0c000000 04000000 00000000"),
                               Hex("0c000000 05000000 00000000"), Hex("0c000000 06000000 00000000")});
    const Bytes head = Concat({LE(0xF762575Du), LE(0x3F828F5Cu), LE(dependencies.front().first),
                               LE(dependencies.front().second), LE(uint32_t(text.size())), text});
    return Concat({LE(uint32_t(4 + head.size() + tail.size())), head, tail});
}

// A native that tests only bind: a call reports failure.
class UnusedNative : public GSRuntime::GSNativeFunction {
public:
    using GSNativeFunction::GSNativeFunction;
    bool Call(GSRuntime::GSObject*, GSRuntime::GSStack*) override { return false; }
};

class LibraryTest : public TempFolder {
protected:
    LibraryTest() {
        g_capturedLog = &log_;
        GSRuntime::SetLogFunction(&CaptureLogLine);
    }
    ~LibraryTest() override {
        GSRuntime::SetLogFunction(nullptr);
        g_capturedLog = nullptr;
    }

    // Compiles name.gs (written from text) into "<stem>.gsl" in the folder;
    // the image.
    Bytes CompileLibrary(const std::string& name, const std::string& text) {
        Write(name, text);
        GSCompiler::SearchPathList::Clear();
        GSCompiler::SearchPathList::Add(GSCompiler::SearchPath{root_, Ryn::PString()});
        GSCompiler::CompileLog compileLog;
        const std::string output = Path(name.substr(0, name.rfind('.')) + ".gsl");
        const int result = GSCompiler::CompileScript(&compileLog, name.c_str(), output.c_str());
        std::string messages;
        while (const char* m = compileLog.Take()) messages += m;
        EXPECT_EQ(result, 0) << name << ": " << messages;
        return Read(name.substr(0, name.rfind('.')) + ".gsl");
    }

    // The ids in an image's header.
    static std::pair<uint32_t, uint32_t> Ids(const Bytes& image) { return {WordAt(image, 12), WordAt(image, 16)}; }

    // Every loaded library's name, in list order.
    Lines Loaded() {
        Lines names;
        auto& list = machine_.Libraries();
        for (auto* node = list.Begin(); node != list.End(); node = node->Next()) {
            names.push_back(static_cast<GSRuntime::GSLibrary*>(node)->Name().c_str());
        }
        return names;
    }

    std::string LastLog() const { return log_.empty() ? std::string("(no log)") : log_.back(); }

    Lines log_;
    GSRuntime::GSMachine machine_;
};
