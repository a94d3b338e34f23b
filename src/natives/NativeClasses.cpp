/*
 * Connects the native classes to a script machine: it adds their natives to the machine, then
 * looks the script classes up in their libraries and keeps them for native constructors to bind
 * to. NativeRegistration::Register drives this in a fixed order, GameObject first, then the
 * natives, then the lookup table, and may be called again after a failure. The kept classes sit in
 * one process-wide array that belongs to one registration at a time. The free functions share a
 * single registration, made on first use.
 */
#include "natives/NativeClasses.h"

#include "ryn/File.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"

using GSRuntime::GSClass;
using GSRuntime::GSMachine;

namespace {

// Indexed by the enumerator's value: GameObject is slot 0, KUID slot 1. All slots start null.
GSClass* g_records[int(ScriptClassRecord::Count)] = {};
// The registration whose lookups filled the records.
const NativeRegistration* g_recordsOwner = nullptr;

// Every class's natives in registration order.
struct ClassNatives {
    const char* className;
    void (*add)(GSMachine& machine);
};
constexpr ClassNatives kClassNatives[] = {
    {"KUID", &RegisterKUIDNatives},
    {"Soup", &RegisterSoupNatives},
    {"HTMLBuffer", &RegisterHTMLBufferNatives},
    {"KUIDList", &RegisterKUIDListNatives},
    {"StringTable", &RegisterStringTableNatives},
    {"Asset", &RegisterAssetNatives},
    {"LinkedList", &RegisterLinkedListNatives},
    {"OnlineAccess", &RegisterOnlineAccessNatives},
    {"OnlineGroup", &RegisterOnlineGroupNatives},
    {"Library", &RegisterLibraryNatives},
    {"Image", &RegisterImageNatives},
    {"KorvexScriptBase", &RegisterKorvexScriptBaseNatives},
    {"SecurityToken", &RegisterSecurityTokenNatives},
    {"ConstructorsBase", &RegisterConstructorsBaseNatives},
};

// The lookups after the natives, in order; the first that fails ends them.
struct ClassLookup {
    ScriptClassRecord record;
    const char* libraryFileName;
    const char* className;
};
// GameObject has no row because Register looks it up by itself before the natives go in.
// LinkedList and KorvexScriptBase have natives but no row, so no record is kept for them.
constexpr ClassLookup kLookups[] = {
    {ScriptClassRecord::KUID, "kuid.gsl", "KUID"},
    {ScriptClassRecord::Soup, "Soup.gsl", "Soup"},
    {ScriptClassRecord::HTMLBuffer, "HTMLBuffer.gsl", "HTMLBuffer"},
    {ScriptClassRecord::KUIDList, "KUIDList.gsl", "KUIDList"},
    {ScriptClassRecord::StringTable, "StringTable.gsl", "StringTable"},
    {ScriptClassRecord::Asset, "asset.gsl", "Asset"},
    {ScriptClassRecord::OnlineAccess, "OnlineAccess.gsl", "OnlineAccess"},
    {ScriptClassRecord::OnlineGroup, "OnlineGroup.gsl", "OnlineGroup"},
    {ScriptClassRecord::Image, "Image.gsl", "Image"},
    {ScriptClassRecord::Library, "Library.gsl", "Library"},
    {ScriptClassRecord::SecurityToken, "SecurityToken.gsl", "SecurityToken"},
    {ScriptClassRecord::ConstructorsBase, "Constructors.gsl", "ConstructorsBase"},
};

// A new owner first empties the array, so classes found by two registrations never stand side by
// side. If A has filled it and B then sets GameObject, slot 0 holds B's class and the other slots
// are null.
void SetRecord(const NativeRegistration* owner, ScriptClassRecord record, GSClass* cls) {
    if (g_recordsOwner != owner) {
        for (GSClass*& held : g_records) held = nullptr;
        g_recordsOwner = owner;
    }
    g_records[int(record)] = cls;
}

NativeRegistration& ProcessRegistration() {
    static NativeRegistration registration(GSMachine::Instance(), "libraries");
    return registration;
}

}  // namespace

GSClass* GetScriptClassRecord(ScriptClassRecord record) {
    const int i = int(record);
    return i >= 0 && i < int(ScriptClassRecord::Count) ? g_records[i] : nullptr;
}

bool RegisterAllNativeClasses() { return ProcessRegistration().Register(); }

bool FindScriptClass(GSClass*& cls, const char* libraryFileName, const char* className) {
    return ProcessRegistration().FindScriptClass(cls, libraryFileName, className);
}

NativeRegistration::NativeRegistration(GSMachine& machine, std::string librariesFolder)
    : machine_(machine), folder_(std::move(librariesFolder)) {}

// A registration that has lost the records to a later one leaves them alone; clearing them would
// take away the later one's classes.
NativeRegistration::~NativeRegistration() {
    if (g_recordsOwner != this) return;
    for (GSClass*& held : g_records) held = nullptr;
    g_recordsOwner = nullptr;
}

bool NativeRegistration::FindScriptClass(GSClass*& cls, const char* libraryFileName, const char* className) {
    cls = nullptr;
    GSRuntime::GSLibrary* library = machine_.GetLibraryByName(libraryFileName);
    if (!library) return false;
    cls = library->FindClass(className);
    return cls != nullptr;
}

bool NativeRegistration::Register() {
    if (complete_) return true;
    // Announced on every try: a library restored since the last one joins.
    // The folder is a name ("libraries") or a path; listing needs the path.
    const std::string folder = Ryn::File::ResolveFolder(folder_.c_str());
    // When the folder cannot be resolved nothing is announced, but the lookups still run against
    // the libraries the machine already knows.
    if (!folder.empty()) machine_.AddLibraryFolder(folder.c_str());
    GSClass* gameObject = nullptr;
    if (!FindScriptClass(gameObject, "gs.gsl", "GameObject")) return false;
    SetRecord(this, ScriptClassRecord::GameObject, gameObject);
    // Natives go in before any class library links: linking binds them.
    if (!nativesAdded_) {
        for (const ClassNatives& natives : kClassNatives) {
            if (natives.add) natives.add(machine_);
        }
        // Set before the lookups, so repeating a try that fails below does not add a second set of
        // bindings.
        nativesAdded_ = true;
    }
    for (const ClassLookup& lookup : kLookups) {
        GSClass* cls = nullptr;
        const bool found = FindScriptClass(cls, lookup.libraryFileName, lookup.className);
        // Stored even when null, so a failed lookup empties its own slot. If Asset, the sixth row,
        // fails, the five before it are set and the rows after it are not tried.
        SetRecord(this, lookup.record, cls);
        if (!found) return false;
    }
    complete_ = true;
    return true;
}
