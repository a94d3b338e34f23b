// Runs GS text for tests and benchmarks: the sources are compiled with the
// runtime's gs.gs and the tests' probe.gs into a temporary folder, loaded
// by a machine of the harness's own, and run in a context of its own. The
// script log is captured, and the probe's natives trace what scripts hand
// them ("int 5", "float 1.5", "bool 1").
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/Instructions.h"
#include "script/runtime/Sequences.h"
#include "script/runtime/StrMathNatives.h"

class ScriptHarness {
public:
    using Source = std::pair<std::string, std::string>;  // file name, text

    // gs.gs and probe.gs from the given paths, or the repository's.
    explicit ScriptHarness(std::string gsPath = {}, std::string probePath = {});
    ~ScriptHarness();
    ScriptHarness(const ScriptHarness&) = delete;
    ScriptHarness& operator=(const ScriptHarness&) = delete;

    // Compiles every source (in order, after gs.gs and probe.gs) and loads
    // the first one's library; false with the reason in error.
    bool Load(const std::vector<Source>& sources);
    GSRuntime::GSLibrary* Library() const { return library_; }
    // A class of the loaded library or of one it depends on, or null.
    GSRuntime::GSClass* Class(const char* name) const;

    // A new object of the class in the harness's context; null on failure.
    // Its instance holds one count; the context's end sweeps what is left.
    GSRuntime::GSObject* Make(const char* className);
    // Calls the signature on the object through its class.
    bool Call(GSRuntime::GSObject* object, const char* signature, GSRuntime::GSWord* result = nullptr,
              std::initializer_list<GSRuntime::GSArgument> arguments = {});

    // Runs the function of that signature that the object's class declares
    // or inherits (not looked up virtually) on the main thread; the
    // interpreter's code, -1 when there is no such function.
    int Run(GSRuntime::GSObject* object, const char* signature, GSRuntime::GSWord* result = nullptr,
            std::initializer_list<GSRuntime::GSArgument> arguments = {});
    // Runs a function of the object that returns a string (as Run does):
    // its text, "<null>" for null, and the count it came back with, which is
    // then given back. The run's code in *code.
    std::string RunForText(GSRuntime::GSObject* object, const char* signature, int* code, int32_t* count = nullptr);
    // A function record of a class, by signature; null when there is none.
    GSRuntime::GSFunctionRecord* Function(const char* className, const char* signature) const;

    // One step of the context's router (messages, updates, deletions) for
    // the seconds; false without a context or router.
    bool Step(float seconds);

    // Destroys the context (its objects go with it); the next Make makes one.
    void EndContext();

    GSRuntime::GSContext* Context();
    // Makes the contexts from now on (a host's own context class); a plain
    // GSContext without one.
    void SetContextMaker(std::function<GSRuntime::GSContext*()> maker) { makeContext_ = std::move(maker); }
    GSRuntime::GSMachine& Machine() { return machine_; }
    // Math's generator is process-wide: this sets it for every script.
    void SetRandomSeed(int32_t seed) { GSRuntime::SetRandomSeed(seed); }
    const std::string& Folder() const { return folder_; }

    std::vector<std::string> log;    // script log lines
    std::vector<std::string> trace;  // what the probe's natives saw
    std::string error;

private:
    bool Compile(const Source& source);

    std::string gsPath_;
    std::string probePath_;
    std::string folder_;
    GSRuntime::GSMachine machine_;
    GSRuntime::GSContext* context_ = nullptr;
    std::function<GSRuntime::GSContext*()> makeContext_;
    GSRuntime::GSLibrary* library_ = nullptr;
};

// The offset of the n-th instruction with this opcode in a function's code;
// -1 when there is none.
inline int32_t FindInstruction(const GSRuntime::GSFunctionRecord& f, uint8_t opcode, int n = 0) {
    for (int32_t at = 0; at < f.codeLength;) {
        if (f.code[at] == opcode && n-- == 0) return at;
        const std::size_t length = GSRuntime::InstructionLength(f.code + at, std::size_t(f.codeLength - at));
        if (length == 0) return -1;
        at += int32_t(length);
    }
    return -1;
}

// Loaded code is read-only to the runtime; tests damage it in place, and
// the sequences the interpreter recognised in it are recognised again.
inline void Patch(const GSRuntime::GSFunctionRecord& f, int32_t at, uint8_t byte) {
    const_cast<uint8_t*>(f.code)[at] = byte;
    GSRuntime::RecognizeSequencesAgain(f);
}
