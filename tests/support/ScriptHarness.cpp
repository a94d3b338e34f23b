/*
 * Compiles script sources in a temporary folder, loads the resulting libraries into a machine and
 * runs their functions for a test. Load must succeed before classes can be found; Make then
 * creates objects in a context that is built on first use, and Call, Run and RunForText enter
 * their functions by signature. Log lines and the values scripts pass to the probe natives reach
 * the harness through one global pointer, because the hooks are plain functions with no place for
 * an owner.
 */
#include "support/ScriptHarness.h"

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ryn/Alloc.h"
#include "ryn/String.h"
#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceLoader.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSNative.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/RuntimeNatives.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;
using namespace GSRuntime;

namespace {

// The harness whose log and trace the hooks fill; one at a time.
ScriptHarness* g_harness = nullptr;

// Lines that arrive while no harness is set are dropped.
void CaptureLog(const char* format, ...) {
    if (!g_harness) return;
    // Whole, however long: a queue overflow report runs to many lines.
    Ryn::AnsiString text;
    va_list args;
    va_start(args, format);
    text.Add(format, args);
    va_end(args);
    g_harness->log.push_back(std::move(text.Std()));
}

void Trace(const std::string& line) {
    if (g_harness) g_harness->trace.push_back(line);
}

void ProbeInt(GSContext*, GSStack* stack) { Trace("int " + std::to_string(WordInt(stack->GetParam(1)))); }
void ProbeBool(GSContext*, GSStack* stack) { Trace("bool " + std::to_string(WordInt(stack->GetParam(1)))); }
// A stream prints floats in short form, so a test expects "float 0.5" or "float 1", where
// std::to_string would give "0.500000".
void ProbeFloat(GSContext*, GSStack* stack) {
    std::ostringstream text;
    text << "float " << WordFloat(stack->GetParam(1));
    Trace(text.str());
}
// Leaves no trace line of its own; a test sees the effect in how the script ends.
void ProbeException(GSContext*, GSStack* stack) { RaiseScriptException(stack); }

// Handed to the machine in the constructor's list, beside the runtime's own native groups.
void RegisterProbe(GSMachine& machine) {
    const Ryn::PString probe("Probe");
    const auto add = [&](const char* signature, GSCNativeFunction::Function body) {
        machine.AddNative(Ryn::Alloc::New<GSCNativeFunction>(probe, Ryn::PString(signature), body));
    };
    add("$void@Probe::Int(int)", &ProbeInt);
    add("$void@Probe::Float(float)", &ProbeFloat);
    add("$void@Probe::Bool(bool)", &ProbeBool);
    add("$void@Probe::Exception(string)", &ProbeException);
}

// A file that cannot be opened gives an empty text, just as an empty file does.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ScriptHarness::ScriptHarness(std::string gsPath, std::string probePath)
    : gsPath_(gsPath.empty() ? std::string(testpaths::kSourceDir) + "/data/scripts/gs.gs" : std::move(gsPath)),
      probePath_(probePath.empty() ? std::string(testpaths::kTestData) + "/gs/probe.gs" : std::move(probePath)),
      machine_({&RegisterRuntimeNatives, &RegisterMathNatives, &RegisterStrNatives, &RegisterProbe}) {
    // Set in the body, after machine_ is built, so lines logged during that construction do not
    // reach this log.
    g_harness = this;
    SetLogFunction(&CaptureLog);
    std::string pattern = (fs::temp_directory_path() / "korvex-script-XXXXXX").string();
    // mkdtemp writes the final name into pattern itself. On failure the folder stays empty, which
    // Load reports later, as a constructor has no result to return.
    folder_ = mkdtemp(pattern.data()) ? pattern : std::string();
}

ScriptHarness::~ScriptHarness() {
    // Goes first, while the hook still leads to this harness and machine_, a member, still exists.
    EndContext();
    SetLogFunction(nullptr);
    if (g_harness == this) g_harness = nullptr;
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

bool ScriptHarness::Compile(const Source& source) {
    {
        // The inner block closes the stream, so the source is flushed to disk before the compiler
        // opens it.
        std::ofstream out(folder_ + "/" + source.first, std::ios::binary);
        out << source.second;
        if (!out) {
            error = "cannot write " + source.first;
            return false;
        }
    }
    // The list is static and outlives a harness; without the clearing, folders of earlier tests
    // would still be searched.
    GSCompiler::SearchPathList::Clear();
    GSCompiler::SearchPathList::Add(GSCompiler::SearchPath{folder_, Ryn::PString()});
    GSCompiler::CompileLog compileLog;
    // "door.gs" becomes "door" and then "door.gsl"; a name without a dot is kept whole.
    const std::string stem = source.first.substr(0, source.first.rfind('.'));
    const std::string output = folder_ + "/" + stem + ".gsl";
    const int result = GSCompiler::CompileScript(&compileLog, source.first.c_str(), output.c_str());
    std::string messages;
    while (const char* m = compileLog.Take()) messages += m;
    // The collected messages are kept only on failure; what the compiler says on success is
    // dropped.
    if (result != 0) {
        error = source.first + ": " + messages;
        return false;
    }
    return true;
}

bool ScriptHarness::Load(const std::vector<Source>& sources) {
    if (folder_.empty() || sources.empty()) {
        error = "no folder or no source";
        return false;
    }
    // The two base scripts are compiled before the caller's sources, which keep their given order.
    // A caller's source named "gs.gs" would overwrite the base one in the folder.
    std::vector<Source> all = {{"gs.gs", ReadText(gsPath_)}, {"probe.gs", ReadText(probePath_)}};
    all.insert(all.end(), sources.begin(), sources.end());
    for (const Source& source : all) {
        if (!Compile(source)) return false;
    }
    // Added only after every source has compiled, when the libraries are there to be listed.
    if (!machine_.AddLibraryFolder(folder_.c_str())) {
        error = "cannot list " + folder_;
        return false;
    }
    // Lookups start from the library of the caller's first source, so the classes under test
    // belong there or among its references.
    const std::string first = sources.front().first.substr(0, sources.front().first.rfind('.')) + ".gsl";
    library_ = machine_.GetLibraryByName(first.c_str());
    if (!library_) {
        error = "cannot load " + first + (log.empty() ? std::string() : ": " + log.back());
        return false;
    }
    return true;
}

GSClass* ScriptHarness::Class(const char* name) const {
    if (!library_) return nullptr;
    // The library's own class wins over a referenced one of the same name. References not yet
    // bound to a class are passed over.
    if (GSClass* own = library_->FindClass(name)) return own;
    for (std::size_t i = 0; i < library_->ClassReferenceCount(); ++i) {
        GSClassReference& reference = library_->ClassReference(i);
        if (reference.cls && reference.cls->name && std::string(reference.cls->name) == name) return reference.cls;
    }
    return nullptr;
}

GSContext* ScriptHarness::Context() {
    // Kept until EndContext; the next use after that builds a new one.
    if (!context_) context_ = makeContext_ ? makeContext_() : new GSContext;
    return context_;
}

GSObject* ScriptHarness::Make(const char* className) {
    GSClass* cls = Class(className);
    if (!cls) {
        error = std::string("no class ") + className;
        return nullptr;
    }
    auto* object = new GSObject;
    if (!object->SetScriptClass(cls, Context())) {
        // The object never reaches the caller in this case, so it is freed here. On success the
        // caller gets the raw pointer.
        delete object;
        error = std::string("no instance of ") + className;
        return nullptr;
    }
    return object;
}

bool ScriptHarness::Call(GSObject* object, const char* signature, GSWord* result,
                         std::initializer_list<GSArgument> arguments) {
    GSScriptInstance* instance = object ? GSScriptInstance::Of(object->reference) : nullptr;
    if (!instance) return false;
    // Uses the object's own context, which need not be the one the harness holds now.
    return CallScriptFunction(object->context, instance->cls, instance, signature, result, arguments);
}

int ScriptHarness::Run(GSObject* object, const char* signature, GSWord* result,
                       std::initializer_list<GSArgument> arguments) {
    GSScriptInstance* instance = object ? GSScriptInstance::Of(object->reference) : nullptr;
    if (!instance || !instance->cls) return -1;
    int32_t blockOffset = 0, index = -1;
    // The function may be declared by a base class. index then counts in that class's functions,
    // and blockOffset leads from the instance's first block to that class's part, so both must be
    // used with declaring and not with instance->cls.
    GSClass* declaring = instance->cls->FindFunction(signature, &blockOffset, nullptr, &index);
    if (!declaring || index < 0) return -1;
    return RunOnMainThread(declaring->functions[std::size_t(index)], instance->FirstBlock() + blockOffset,
                           arguments.begin(), arguments.size(), result);
}

std::string ScriptHarness::RunForText(GSObject* object, const char* signature, int* code, int32_t* count) {
    GSWord result = 0;
    *code = Run(object, signature, &result);
    // Cleared before the early returns, so a failed run or a null string leaves 0 and not an old
    // value.
    if (count) *count = 0;
    if (*code != ER_Done) return {};
    const GSString* string = GSString::Of(WordReference(result));
    if (!string) return "<null>";
    std::string text(string->Text().View());
    // Text and count are both taken before Release, which may destroy the string.
    if (count) *count = GSScriptInstance::Of(WordReference(result))->count;
    Release(WordReference(result));
    return text;
}

GSFunctionRecord* ScriptHarness::Function(const char* className, const char* signature) const {
    GSClass* cls = Class(className);
    const int index = cls ? cls->FindFunctionIndex(signature) : -1;
    // Points into the class's own array, so a change through it changes the function for later
    // runs too.
    return index >= 0 ? &cls->functions[std::size_t(index)] : nullptr;
}

void ScriptHarness::EndContext() {
    delete context_;
    // Makes a second call harmless, as when a test ends the context and the destructor does so
    // again.
    context_ = nullptr;
}

bool ScriptHarness::Step(float seconds) {
    // Creates the context if there is none yet; false means it has no router to advance.
    GSRuntime::GSContext* context = Context();
    if (!context || !context->GetRouter()) return false;
    context->GetRouter()->Step(seconds);
    return true;
}
