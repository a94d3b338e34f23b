/*
 * Gives a native object its script class and runs the script side of its start-up. The class comes
 * from the asset's spec or, when the object has script text of its own, from compiling that text
 * into a temporary library. Stage 2 attaches the class; stage 3 calls the script's Init and
 * applies pending properties. failed_ carries the outcome between these steps and stops the later
 * ones. After stage 3 a change of text repeats them at once, while before it the text is only
 * stored.
 */
#include "natives/ScriptableObject.h"

#include <string>
#include <vector>

#include "core/InstallPaths.h"
#include "natives/GSOAsset.h"
#include "natives/GSOSoup.h"
#include "natives/KorvexBaseSpec.h"
#include "natives/KorvexScriptContext.h"
#include "ryn/File.h"
#include "script/compiler/CompileLog.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceFile.h"
#include "script/compiler/SourceLoader.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "soup/Stream.h"

namespace {

constexpr const char* kInitSignature = "$void@KorvexGameObject::Init(Asset)";
constexpr const char* kSetPropertiesSignature = "$void@PropertyObject::SetProperties(Soup)";

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// "L.gsl" -> "L.gs": the extension of the last name is replaced.
std::string WithSourceExtension(std::string file) {
    // A dot counts only after the last slash: "a.b/lib" has its dot in the folder name, so it
    // becomes "a.b/lib.gs" and not "a.gs".
    const std::size_t slash = file.find_last_of("/\\");
    const std::size_t dot = file.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
    return file + ".gs";
}

// Gives back the count that GetSpec handed out. The caller's own pointer keeps its value and must
// not be used afterwards. Script references need the qualified GSRuntime::Release instead.
void Release(KorvexBaseSpec* spec) {
    PlovendrikSpec* held = spec;
    ReleaseAssetSpec(held);
}

// Calls a void script function with one object argument and gives the
// caller's count of that object back.
bool CallWithObject(GSRuntime::GSObject& self, const char* signature, GSRuntime::GSReference argument) {
    GSRuntime::GSScriptInstance* instance = GSRuntime::GSScriptInstance::Of(self.reference);
    const bool ok = instance && GSRuntime::CallScriptFunction(self.context, self.GetGSClass(), instance, signature,
                                                              nullptr, {GSRuntime::GSArgument::Reference(argument)});
    // Reached on both outcomes, even when there is no instance and no call was made, so callers
    // never release the argument themselves.
    GSRuntime::Release(argument);
    return ok;
}

}  // namespace

ScriptSource::~ScriptSource() = default;

ScriptableObject::ScriptableObject(KorvexScriptContext* context) : scriptContext_(context) {
    if (context) Queue(*context);
}

ScriptableObject::~ScriptableObject() {
    // Undoes the constructor's Queue; an object made without a context was never queued.
    if (scriptContext_) Unqueue(*scriptContext_);
    scriptText_ = Ryn::String();
    properties_ = SoupPtr();
    ClearSafePointers();
}

void ScriptableObject::RunStage2() {
    initFlags_ |= kStage2Done;
    Attach();
}

void ScriptableObject::RunStage3() {
    initFlags_ |= kStage3Done;
    InitScript();
    Update(0.0f);
}

KUID ScriptableObject::GetAssetKUID() {
    KorvexBaseSpec* spec = GetSpec();
    if (!spec) return KUID();
    const KUID kuid = spec->GetKUID();
    Release(spec);
    return kuid;
}

// Builds a class that only calls its inherited Init. Without a spec it extends GameObject from
// gs.gs; a spec's class name and library file each replace their default only when not empty.
Ryn::String ScriptableObject::DefaultScriptText(KorvexBaseSpec* spec) {
    std::string base = "GameObject";
    std::string include = "gs.gs";
    if (spec) {
        spec->ReadScriptInfo();
        if (!spec->GetClassName().IsEmpty()) base = spec->GetClassName().c_str();
        if (!spec->GetLibraryFile().IsEmpty()) include = WithSourceExtension(spec->GetLibraryFile().c_str());
    }
    std::string text = "include \"Korvex.gs\"\n\ninclude \"" + include + "\"\n\nclass " + kCustomClassName +
                       " isclass " + base + "\n";
    for (const char* line : {"{", "  public void Init(Asset self)", "  {", "    inherited(self);", "    //...", "  }", "};"}) {
        text += line;
        text += '\n';
    }
    text += '\n';
    return Ryn::String(std::move(text));
}

Ryn::String ScriptableObject::GetScriptText() {
    if (!scriptText_.IsEmpty()) return scriptText_;
    KorvexBaseSpec* spec = GetSpec();
    Ryn::String text = DefaultScriptText(spec);
    if (spec) Release(spec);
    return text;
}

// Blank text, such as two spaces and a newline, is stored as empty, which returns the object to
// its asset's class. Text equal to what GetScriptText gives is ignored, so handing back the
// unchanged default does not start a compile.
void ScriptableObject::SetScriptText(const Ryn::String& given) {
    const Ryn::String text = IsBlank(given.View()) ? Ryn::String() : given;
    if (!text.IsEmpty() && text == GetScriptText()) return;
    if (text != scriptText_) StoreAndReattach(text);
}

void ScriptableObject::Write(TStream& stream) { stream.WriteAnsiString(scriptText_); }

void ScriptableObject::Read(TStream& stream) {
    Ryn::String text;
    stream.ReadAnsiString(text);
    // A failed read leaves the current text and script as they are.
    if (stream.GetError()) return;
    if (text != scriptText_) StoreAndReattach(text);
}

void ScriptableObject::StoreAndReattach(const Ryn::String& text) {
    scriptText_ = text;
    if (!scriptContext_ || !(initFlags_ & kStage3Done)) return;
    // The old class is unbound first, so that Attach finds no reference and binds the new one.
    SetScriptClass(nullptr, scriptContext_);
    if (router) router->RemoveNode(this);
    Attach();
    InitScript();
}

// Expects the source to be in the cache folder already, where GetScriptClass writes it; null when
// the compile or the loading fails.
GSRuntime::GSLibrary* ScriptableObject::CompileTempObject(const KorvexBaseSpec& spec) {
    using GSCompiler::SearchPath;
    using GSCompiler::SearchPathList;
    const std::string cache = GetCacheFolder();
    // The list is the caller's: it gets back what it had.
    std::vector<SearchPath> saved = SearchPathList::Entries();
    SearchPathList::Add(SearchPath{cache, Ryn::PString()});
    std::vector<SearchPath> entries = SearchPathList::Entries();
    SearchPathList::Clear();
    // The asset's own folder goes in first, then the caller's entries and the cache, and "scripts"
    // last. A caller's list of A is thus replaced by asset, A, cache, scripts for the compile, and
    // is A again afterwards.
    SearchPathList::Add(SearchPath{spec.GetFolder().c_str(), spec.GetArchiveName()});
    for (SearchPath& entry : entries) SearchPathList::Add(std::move(entry));
    SearchPathList::Add(SearchPath{std::string(), Ryn::PString("scripts")});

    const std::string output = Ryn::File::Join(cache.c_str(), kTempLibraryName);
    GSCompiler::CompileLog messages;
    const Ryn::PString prefix = GSSourceFile::PendingPrefix;
    GSSourceFile::PendingPrefix = Ryn::PString();
    const int errors = GSCompiler::CompileScript(&messages, kTempSourceName, output.c_str());
    // The prefix and the search list are both put back before the errors are looked at, so a
    // failed compile leaves neither changed.
    GSSourceFile::PendingPrefix = prefix;
    SearchPathList::Clear();
    for (SearchPath& entry : saved) SearchPathList::Add(std::move(entry));
    if (errors != 0) {
        Ryn::File::Unlink(output.c_str());
        return nullptr;
    }

    GSRuntime::GSMachine& machine = GSRuntime::GSMachine::Instance();
    uint32_t ids[2] = {0, 0};
    GSRuntime::GSLibrary* library = nullptr;
    if (machine.AddLibrary("", "", output.c_str(), ids)) library = machine.GetLibrary(ids[0], ids[1]);
    // The output is temporary and goes whether or not the machine took the library; each compile
    // uses the same file name.
    Ryn::File::Unlink(output.c_str());
    return library;
}

GSRuntime::GSClass* ScriptableObject::GetScriptClass() {
    KorvexBaseSpec* spec = GetSpec();
    if (!spec) return nullptr;
    GSRuntime::GSClass* cls = nullptr;
    if (scriptText_.IsEmpty()) {
        cls = spec->GetGSClass();
    } else {
        // The text links against the asset's own libraries (the default
        // text includes the primary one), so they are cached first.
        spec->GetLibrary();
        const std::string cache = GetCacheFolder();
        const std::string source = Ryn::File::Join(cache.c_str(), kTempSourceName);
        Ryn::File::Md(cache.c_str());
        Ryn::File file;
        bool written = file.Open(source.c_str(), Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace) == 0;
        if (written) {
            const uint32_t size = uint32_t(scriptText_.Size());
            written = file.Write(scriptText_.c_str(), size) == size;
            // Close stands first in the test so that it also runs after a short write; a failed
            // close counts as a failed write, and nothing is compiled.
            written = file.Close() == 0 && written;
        }
        if (written) {
            if (GSRuntime::GSLibrary* library = CompileTempObject(*spec)) cls = library->FindClass(kCustomClassName);
            Ryn::File::Unlink(source.c_str());
        }
    }
    Release(spec);
    return cls;
}

void ScriptableObject::Attach() {
    // Failure is assumed until a reference stands at the end, so each early return here keeps
    // InitScript from running.
    failed_ = 1;
    GSRuntime::GSClass* cls = GetScriptClass();
    if (!cls || !AcceptsClass(cls)) return;
    if (!reference) {
        SetScriptClass(cls, scriptContext_);
    } else if (GetGSClass() != cls) {
        SetScriptClass(nullptr, scriptContext_);
    }
    if (reference) failed_ = 0;
}

void ScriptableObject::InitScript() {
    if (failed_ || !scriptContext_) return;
    // Skipped when the object already has a router, so running InitScript again does not add the
    // node twice.
    if (!router && scriptContext_->GetRouter()) scriptContext_->GetRouter()->AddNode(this);
    BeforeInit();
    BeforeInit2();
    // Looked at again because a BeforeInit hook that sets failed_ must keep the script's Init from
    // being called.
    if (failed_) return;
    GSOAsset* asset = GSOAsset::GetOrCreate(scriptContext_, GetAssetKUID());
    // Without an asset object Init is still called, with a null argument.
    if (!CallWithObject(*this, kInitSignature, asset ? asset->GetScriptReference() : nullptr)) failed_ = 1;
    if (failed_) return;
    AfterInit();
    if (propertiesPending_) ApplyProperties();
}

// An object that has already failed keeps its properties pending for a later InitScript. Once the
// call is tried they are dropped even if it fails, so the same soup is not applied twice.
void ScriptableObject::ApplyProperties() {
    if (failed_) return;
    GSOSoup* soup = GSOSoup::Create(scriptContext_, properties_);
    if (!soup || !CallWithObject(*this, kSetPropertiesSignature, soup->GetScriptReference())) failed_ = 1;
    properties_ = SoupPtr();
    propertiesPending_ = 0;
}

void ScriptableObject::SetPendingProperties(const SoupPtr& properties) {
    properties_ = properties;
    propertiesPending_ = 1;
    // Before stage 3 the properties wait for InitScript, which applies them after Init; later ones
    // are applied at once.
    if (initFlags_ & kStage3Done) ApplyProperties();
}
