// The script machine: the registry of announced script libraries (by ids and
// by file name), their loading on first use, the loaded-library list and the
// registered natives.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ryn/PString.h"
#include "ryn/String.h"
#include "script/runtime/GSLog.h"
#include "script/utils/FrameMemory.h"
#include "script/utils/HashTable.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSClass;
class GSLibrary;
class GSNativeFunction;
class GSThread;

// Diagnostics through the process-wide log function, when one is set.
template <class... Args>
void LogLine(const char* format, Args... args) {
    if (LogFunction log = GetLogFunction()) log(format, args...);
}

// One announced library file.
struct GSLinkEntry {
    uint32_t id1 = 0;            // CRC-32 of the source text
    uint32_t id2 = 0;            // CRC-32 of the lower-cased source file name
    Ryn::PString baseFolder;     // as given when announced
    Ryn::String path;            // relative to the base folder
    GSLibrary* library = nullptr;  // set from the start of its load
    GSLinkEntry* nextSameId1 = nullptr;  // entries sharing id1, ascending id2
};

class GSMachine {
public:
    static constexpr uint32_t kLinkBuckets = 251;
    // Loads nest (a library's dependencies load inside its own load) at most
    // this deep; a deeper chain fails instead of exhausting the native stack.
    static constexpr int kMaxLoadDepth = 256;
    // Library files are read whole; a larger one is refused.
    static constexpr int64_t kMaxLibraryBytes = int64_t(64) << 20;

    // What a fresh machine registers after making its main thread, such as
    // the runtime's own natives (RegisterRuntimeNatives).
    using Registration = void (*)(GSMachine& machine);

    // The process's machine, made and initialised on first use with the
    // runtime's own registrations.
    static GSMachine& Instance();

    // A machine of its own (hosts and tests that need a clean registry); Init
    // runs the registrations in order.
    explicit GSMachine(std::initializer_list<Registration> registrations = {});
    ~GSMachine();
    GSMachine(const GSMachine&) = delete;
    GSMachine& operator=(const GSMachine&) = delete;

    // Announces folder + fileName below baseFolder; ids out when asked for.
    bool AddLibrary(const char* baseFolder, const char* folder, const char* fileName, uint32_t* ids = nullptr);
    // Announces every "*.gsl" of the folder; false when it cannot be listed.
    bool AddLibraryFolder(const char* folder);
    // The library with these ids, loaded and linked on first use; null on failure.
    GSLibrary* GetLibrary(uint32_t id1, uint32_t id2);
    GSLibrary* GetLibraryByName(const char* fileName);
    // The "Message" and "GameObject" classes of "gs.gsl", loaded on first
    // use; false, both null, when either is missing.
    bool MessageClasses(GSClass*& message, GSClass*& gameObject);

    // Takes ownership; later registrations hide earlier ones with the same names.
    void AddNative(GSNativeFunction* native);
    // The most recently registered native whose interned class name and
    // signature are these very strings, or null.
    GSNativeFunction* FindNative(const Ryn::PString& className, const Ryn::PString& signature);

    // Runs every call that is not a thread's own: no owner, static.
    GSThread* MainThread() { return mainThread_; }

    Utils::DoubleLinkList& Libraries() { return libraries_; }
    Utils::DoubleLinkList& Natives() { return natives_; }
    GSLinkEntry* FindEntry(uint32_t id1, uint32_t id2);

private:
    void Init(std::initializer_list<Registration> registrations);
    // False when the ids are present already (the entry is then not taken).
    bool InsertById(GSLinkEntry* entry);
    void InsertByName(const char* path, GSLinkEntry* entry);
    // Drops the loaded libraries that linked against the failed load at depth.
    void DropProvisional(int depth, GSLibrary* failed);
    void SettleProvisional(int depth, int lowWater);

    GSThread* mainThread_ = nullptr;
    Utils::HashTable<GSLinkEntry*> byIds_{kLinkBuckets};   // keyed by id1
    Utils::HashTable<GSLinkEntry*> byName_{kLinkBuckets};  // lower-cased paths
    Utils::DoubleLinkList libraries_;
    Utils::DoubleLinkList natives_;
    Utils::FrameMemory names_{256};
    std::vector<GSLinkEntry*> entries_;  // every entry, for teardown

    // The loads in progress, outermost first. A library that linked against
    // one of them stays provisional until that load has succeeded: if it
    // fails, its records are freed and so must be every library that points
    // into them.
    std::vector<GSLibrary*> loading_;
    struct Provisional {
        GSLibrary* library;
        GSLinkEntry* entry;
        int lowWater;  // the shallowest load in progress it depends on
    };
    std::vector<Provisional> provisional_;

    // What MessageClasses found with no load in progress or provisional: a
    // settled library stays until the machine ends. Every message handed to
    // a script asks.
    GSClass* messageClass_ = nullptr;
    GSClass* gameObjectClass_ = nullptr;
};

}  // namespace GSRuntime
