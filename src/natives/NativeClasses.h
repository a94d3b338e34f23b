// The program's native script classes as a whole: the class records that
// registration finds in the class libraries, the one-time registration of
// every class's natives, and each class's share of that registration.
#pragma once
#include <string>

namespace GSRuntime {
class GSClass;
class GSMachine;
}  // namespace GSRuntime

// The classes whose script class registration looks up and keeps, in the
// order of the records.
enum class ScriptClassRecord : int {
    GameObject,
    KUID,
    Soup,
    HTMLBuffer,
    KUIDList,
    StringTable,
    Asset,
    OnlineAccess,
    OnlineGroup,
    Image,
    Library,
    SecurityToken,
    ConstructorsBase,
    Count,
};

// The record's class as the last registration found it; null before that
// and after a lookup that failed. Native constructors bind new objects to it.
GSRuntime::GSClass* GetScriptClassRecord(ScriptClassRecord record);

// The process's registration, on the machine singleton and the "libraries"
// folder: natives are added once; true only when every lookup succeeded. A
// call after a failed one announces the folder again and retries the lookups.
bool RegisterAllNativeClasses();

// Sets cls to the class of that name in the library with that file name
// (loaded and linked on first use) on the machine singleton; false, null
// out, when either is missing.
bool FindScriptClass(GSRuntime::GSClass*& cls, const char* libraryFileName, const char* className);

// A registration bound to one machine and one libraries folder. The
// process's is RegisterAllNativeClasses's; hosts and tests with a machine of
// their own make their own. Its class records become the current ones.
class NativeRegistration {
public:
    NativeRegistration(GSRuntime::GSMachine& machine, std::string librariesFolder);
    // Clears the current class records when they are this one's.
    ~NativeRegistration();
    NativeRegistration(const NativeRegistration&) = delete;
    NativeRegistration& operator=(const NativeRegistration&) = delete;

    bool Register();
    bool FindScriptClass(GSRuntime::GSClass*& cls, const char* libraryFileName, const char* className);
    bool NativesAdded() const { return nativesAdded_; }

private:
    GSRuntime::GSMachine& machine_;
    std::string folder_;
    bool nativesAdded_ = false;
    bool complete_ = false;
};

// Each class's natives, added to a machine; registration calls them in its
// fixed order. Each is defined beside its class.
void RegisterKUIDNatives(GSRuntime::GSMachine& machine);
void RegisterSoupNatives(GSRuntime::GSMachine& machine);
void RegisterHTMLBufferNatives(GSRuntime::GSMachine& machine);
void RegisterKUIDListNatives(GSRuntime::GSMachine& machine);
void RegisterStringTableNatives(GSRuntime::GSMachine& machine);
void RegisterAssetNatives(GSRuntime::GSMachine& machine);
void RegisterLinkedListNatives(GSRuntime::GSMachine& machine);
// Also loads the offline inbox and outbox and the endpoint's stored messages.
void RegisterOnlineAccessNatives(GSRuntime::GSMachine& machine);
void RegisterOnlineGroupNatives(GSRuntime::GSMachine& machine);
void RegisterImageNatives(GSRuntime::GSMachine& machine);
void RegisterSecurityTokenNatives(GSRuntime::GSMachine& machine);
void RegisterConstructorsBaseNatives(GSRuntime::GSMachine& machine);
void RegisterLibraryNatives(GSRuntime::GSMachine& machine);
void RegisterKorvexScriptBaseNatives(GSRuntime::GSMachine& machine);
