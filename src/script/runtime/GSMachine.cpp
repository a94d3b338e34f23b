/*
 * Keeps a link table of library files, found by the two ids in their headers or by lower-cased
 * name, and loads a file's image only when it is first asked for. Adding a file reads just its
 * header; GetLibrary does the loading and is entered again for the dependencies of a library being
 * loaded, with loading_ as the stack of loads under way. A library that linked against an
 * unfinished load is provisional: it is dropped if that load fails and settled once it succeeds.
 * Natives are registered while the machine is built or added later.
 */
#include "script/runtime/GSMachine.h"

#include <algorithm>
#include <climits>
#include <string>

#include "os/Assert.h"
#include "ryn/File.h"
#include "ryn/LittleEndian.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/LibraryFormat.h"
#include "script/runtime/GSNative.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/RuntimeNatives.h"
#include "script/runtime/StrMathNatives.h"

namespace GSRuntime {
namespace {

// Reads and checks the 20-byte header of an open library file.
bool ReadHeaderIds(Ryn::File& file, uint32_t& id1, uint32_t& id2) {
    // The ids are written only after a full 20-byte read and a matching magic, so a false return
    // leaves the caller's values as they were.
    uint8_t header[kLibraryHeaderBytes];
    if (file.Read(header, sizeof header) != sizeof header) return false;
    if (Ryn::LoadLE32(header + 4) != kLibraryMagic) return false;
    id1 = Ryn::LoadLE32(header + 12);
    id2 = Ryn::LoadLE32(header + 16);
    return true;
}

// Library files are opened read-only and never through a link.
constexpr int kOpenLibrary = Ryn::File::kRead | Ryn::File::kRegularOnly;

// Folds only ASCII A to Z, whatever the locale, and takes null as an empty text. "GS.GSL" and
// "gs.gsl" thus give the same key.
std::string Lowered(const char* text) {
    std::string lower(text ? text : "");
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

GSMachine& GSMachine::Instance() {
    // The runtime's own natives (GameObject, Router and the rest), then the
    // built-in "Math" and "Str" libraries; the host adds its classes later.
    static GSMachine machine{&RegisterRuntimeNatives, &RegisterMathNatives, &RegisterStrNatives};
    return machine;
}

GSMachine::GSMachine(std::initializer_list<Registration> registrations) { Init(registrations); }

void GSMachine::Init(std::initializer_list<Registration> registrations) {
    mainThread_ = Ryn::Alloc::New<GSThread>(nullptr, 1);
    for (Registration registration : registrations) {
        // The machine is passed in because a registration run from Instance() must not call
        // Instance() itself: that would re-enter the initialisation of the static.
        if (registration) registration(*this);
    }
}

GSMachine::~GSMachine() {
    // First: ending its frames reads their function records.
    Ryn::Alloc::Delete(mainThread_);
    mainThread_ = nullptr;
    // Both tables point at entries, and the name keys were made in names_, so the tables go first.
    // Entries are deleted through entries_, since byIds_ holds only the head of each id1 chain.
    byIds_.Free();
    byName_.Free();
    for (GSLinkEntry* entry : entries_) Ryn::Alloc::Delete(entry);
    entries_.clear();
    names_.FreeAll();
    libraries_.Clear();
    natives_.Clear();
}

GSLinkEntry* GSMachine::FindEntry(uint32_t id1, uint32_t id2) {
    GSLinkEntry** first = byIds_.FindInt(id1);
    // A chain is sorted by ascending id2, so the search stops at the first larger one: looking for
    // 5 in 2, 7, 9 ends at 7.
    for (GSLinkEntry* entry = first ? *first : nullptr; entry && entry->id2 <= id2; entry = entry->nextSameId1) {
        if (entry->id2 == id2) return entry;
    }
    return nullptr;
}

bool GSMachine::InsertById(GSLinkEntry* entry) {
    GSLinkEntry** first = byIds_.FindInt(entry->id1);
    if (!first) {
        if (!byIds_.InsertInt(entry->id1, entry)) return false;
    } else {
        // Walking by the address of each link lets one assignment insert anywhere. At the head,
        // slot is the table's own value, so the table then starts at the new entry: adding 5 to 7,
        // 9 makes it 5, 7, 9.
        GSLinkEntry** slot = first;
        while (*slot && (*slot)->id2 < entry->id2) slot = &(*slot)->nextSameId1;
        // A pair of ids may occur once only. On false nothing has been linked, and the entry still
        // belongs to the caller.
        if (*slot && (*slot)->id2 == entry->id2) return false;
        entry->nextSameId1 = *slot;
        *slot = entry;
    }
    entries_.push_back(entry);
    return true;
}

void GSMachine::InsertByName(const char* path, GSLinkEntry* entry) {
    const std::string lower = Lowered(path);
    if (byName_.FindString(lower.c_str())) return;  // a name already present keeps its entry
    // Without memory for the key the library can still be reached by its ids, only not by this
    // name.
    if (char* key = names_.StrDup(lower.c_str())) byName_.InsertString(key, entry);
}

bool GSMachine::AddLibrary(const char* baseFolder, const char* folder, const char* fileName, uint32_t* ids) {
    // The parts are joined without a separator, so folder must bring its own. The joined path is
    // also the lookup name: "Scripts/" and "Foo.gsl" are found later as "scripts/foo.gsl".
    const std::string path = std::string(folder ? folder : "") + (fileName ? fileName : "");
    Ryn::File file;
    if (file.Open(baseFolder ? baseFolder : "", path.c_str(), kOpenLibrary) != 0) return false;
    uint32_t id1 = 0, id2 = 0;
    if (!ReadHeaderIds(file, id1, id2)) return false;
    // The ids are handed out before the entry is made, so they are filled even when the insertion
    // below fails.
    if (ids) {
        ids[0] = id1;
        ids[1] = id2;
    }
    // A file whose ids are already known adds no entry; its path becomes another name for the
    // existing one, whose own file is the one loaded.
    GSLinkEntry* entry = FindEntry(id1, id2);
    if (!entry) {
        entry = Ryn::Alloc::New<GSLinkEntry>();
        entry->id1 = id1;
        entry->id2 = id2;
        entry->baseFolder = Ryn::PString(baseFolder);
        entry->path = Ryn::String(path);
        if (!InsertById(entry)) {
            LogLine("Could not add game script library %s to GSMachine", path.c_str());
            Ryn::Alloc::Delete(entry);
            return false;
        }
    }
    InsertByName(path.c_str(), entry);
    return true;
}

// Files that cannot be opened or have a bad header are passed over silently, so true means only
// that the search could be opened. Names are registered without the folder. Unlike in AddLibrary,
// a file with ids already present is logged and its name is not registered.
bool GSMachine::AddLibraryFolder(const char* folder) {
    Ryn::File::Find find;
    if (!find.Open(folder ? folder : "", "*.gsl")) return false;
    while (find.Next()) {
        if (find.IsFolder()) continue;
        const std::string& name = find.GetName();
        Ryn::File file;
        uint32_t id1 = 0, id2 = 0;
        if (file.Open(folder ? folder : "", name.c_str(), kOpenLibrary) != 0 || !ReadHeaderIds(file, id1, id2)) {
            continue;
        }
        auto* entry = Ryn::Alloc::New<GSLinkEntry>();
        entry->id1 = id1;
        entry->id2 = id2;
        entry->baseFolder = Ryn::PString(folder);
        entry->path = Ryn::String(name);
        if (!InsertById(entry)) {
            LogLine("Could not add game script library %s to GSMachine", name.c_str());
            Ryn::Alloc::Delete(entry);
            continue;
        }
        InsertByName(name.c_str(), entry);
    }
    find.Close();
    return true;
}

GSLibrary* GSMachine::GetLibraryByName(const char* fileName) {
    const std::string lower = Lowered(fileName);
    GSLinkEntry** entry = byName_.FindString(lower.c_str());
    return entry ? GetLibrary((*entry)->id1, (*entry)->id2) : nullptr;
}

bool GSMachine::MessageClasses(GSClass*& message, GSClass*& gameObject) {
    // The two classes are stored together, so testing one is enough. While a load is under way the
    // stored pair is bypassed and the lookup goes through GetLibrary.
    if (messageClass_ && loading_.empty()) {
        message = messageClass_;
        gameObject = gameObjectClass_;
        return true;
    }
    GSLibrary* library = GetLibraryByName("gs.gsl");
    message = library ? library->FindClass("Message") : nullptr;
    gameObject = library ? library->FindClass("GameObject") : nullptr;
    if (!message || !gameObject) {
        message = gameObject = nullptr;
        return false;
    }
    // Kept only when nothing is loading or provisional; otherwise the library could still be
    // dropped with a failed load, leaving these pointers to freed classes.
    if (loading_.empty() && provisional_.empty()) {
        messageClass_ = message;
        gameObjectClass_ = gameObject;
    }
    return true;
}

GSLibrary* GSMachine::GetLibrary(uint32_t id1, uint32_t id2) {
    GSLinkEntry* entry = FindEntry(id1, id2);
    if (!entry) {
        LogLine("GSMachine::GetLibrary> library '0x%X 0x%X' not found in link table", id1, id2);
        for (auto* node = libraries_.Begin(); node != libraries_.End(); node = node->Next()) {
            auto* library = static_cast<GSLibrary*>(node);
            if (library->Id2() == id2) {
                LogLine("  Similar library found with matching filename hash but built from different source: %s",
                        library->Name().c_str());
            }
        }
        return nullptr;
    }

    // The innermost load under way is taken as the one asking.
    GSLibrary* caller = loading_.empty() ? nullptr : loading_.back();
    if (GSLibrary* library = entry->library) {
        // A record still loading, or one that rests on such a record: the
        // caller's fate is tied to that load.
        if (caller) {
            // A lowWater is an index into loading_. If A (0) loads B (1) and B asks for A, B gets
            // 0. A library neither loading nor provisional gives INT_MAX, which leaves the
            // caller's value unchanged.
            const auto inProgress = std::find(loading_.begin(), loading_.end(), library);
            int lowWater = inProgress != loading_.end() ? int(inProgress - loading_.begin()) : INT_MAX;
            for (const Provisional& p : provisional_) {
                if (p.library == library) lowWater = std::min(lowWater, p.lowWater);
            }
            caller->lowWater_ = std::min(caller->lowWater_, lowWater);
        }
        return library;
    }

    // Each nested load adds a level to loading_ and to the native call stack, so the depth is
    // bounded.
    if (loading_.size() >= std::size_t(kMaxLoadDepth)) {
        LogLine("GSMachine::GetLibrary> dependency chain too deep at %s", entry->path.c_str());
        return nullptr;
    }

    Ryn::File file;
    if (file.Open(entry->baseFolder.c_str(), entry->path.c_str(), kOpenLibrary) != 0) return nullptr;
    auto* library = new GSLibrary;
    if (!library) {
        LogLine("GSMachine: Error loading library file %s", entry->path.c_str());
        return nullptr;
    }
    Utils::ByteStream& image = library->Image();
    const int64_t size = file.Seek(0, 2) == 0 ? file.Tell() : -1;
    // The size is checked before memory is reserved for it, and a read that comes up short counts
    // as a failure.
    bool read = size >= 0 && size <= kMaxLibraryBytes && file.Seek(0, 0) == 0 && image.Init(1024) &&
                image.Reserve(std::size_t(size));
    read = read && file.Read(image.Data(), uint32_t(size)) == uint32_t(size);
    file.Close();
    if (!read) {
        LogLine("GSMachine: Error loading library file %s", entry->path.c_str());
        delete library;
        return nullptr;
    }

    // Set before Load so that a dependency cycle finds this record instead of loading the file
    // again without end.
    entry->library = library;
    const int depth = int(loading_.size());
    loading_.push_back(library);
    const int result = library->Load(this);
    loading_.pop_back();
    KORVEX_ASSERT(int(loading_.size()) == depth);

    if (result != kLoadOk) {
        LogLine("GSMachine: Error %d loading library %s (%s)", result, entry->path.c_str(), library->Name().c_str());
        // Dependents go first, while the failed library still exists. Clearing the entry
        // afterwards lets a later request try the file again.
        DropProvisional(depth, library);
        entry->library = nullptr;
        delete library;
        KORVEX_ASSERT(depth > 0 || provisional_.empty());
        return nullptr;
    }
    libraries_.PushBack(library);
    const int lowWater = library->lowWater_;
    SettleProvisional(depth, lowWater);
    // Below depth means it still rests on an outer load. With A (0) loading B (1) and B linked to
    // A, B finishes with 0 < 1 and becomes provisional, and A inherits 0. When A finishes, 0 < 0
    // is false, so A is final and B has been settled.
    if (lowWater < depth) {
        provisional_.push_back(Provisional{library, entry, lowWater});
        if (caller) caller->lowWater_ = std::min(caller->lowWater_, lowWater);
    }
    // Once the outermost load is over, nothing waits on a load in progress.
    KORVEX_ASSERT(depth > 0 || provisional_.empty());
    return library;
}

// The load at depth failed: whatever linked against it, directly or through
// another provisional library, points into records about to be freed.
void GSMachine::DropProvisional(int depth, GSLibrary* failed) {
    std::vector<GSLibrary*> dropped{failed};
    const auto restsOnDropped = [&dropped](GSLibrary* library) {
        for (std::size_t i = 0; i < library->DependencyCount(); ++i) {
            if (std::find(dropped.begin(), dropped.end(), library->Dependency(i).library) != dropped.end()) return true;
        }
        return false;
    };
    // Repeats until a pass drops nothing, since each drop can condemn a library examined earlier
    // in the list.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto p = provisional_.begin(); p != provisional_.end();) {
            // lowWater names only the shallowest load, so a smaller value is not enough to keep a
            // library. With A (0), B (1) and C (2) loading and C linked to both others, C has 0;
            // if B fails, only the dependency check catches C.
            if (p->lowWater < depth && !restsOnDropped(p->library)) {
                ++p;
                continue;
            }
            libraries_.Remove(p->library);
            p->entry->library = nullptr;
            dropped.push_back(p->library);
            p = provisional_.erase(p);
            changed = true;
        }
    }
    // Index 0 is the failed library, which GetLibrary deletes itself. It never joined libraries_,
    // whereas the provisional ones did and were removed above.
    for (std::size_t i = 1; i < dropped.size(); ++i) delete dropped[i];
}

// The load at depth succeeded: what waited on it now waits only on what that
// load itself rests on (lowWater), or on nothing.
void GSMachine::SettleProvisional(int depth, int lowWater) {
    for (auto p = provisional_.begin(); p != provisional_.end();) {
        if (p->lowWater < depth) {
            ++p;
        } else if (lowWater < depth) {
            // If the load at depth 2 ends with lowWater 0, a library waiting on 2 now waits on 0,
            // while one waiting on 1 was left alone above.
            p->lowWater = lowWater;
            ++p;
        } else {
            p = provisional_.erase(p);
        }
    }
}

void GSMachine::AddNative(GSNativeFunction* native) {
    if (native) natives_.PushFront(native);
}

// A linear search from the front, where AddNative puts new entries, so of two natives with the
// same class and signature the one added last is found.
GSNativeFunction* GSMachine::FindNative(const Ryn::PString& className, const Ryn::PString& signature) {
    for (auto* node = natives_.Begin(); node != natives_.End(); node = node->Next()) {
        auto* native = static_cast<GSNativeFunction*>(node);
        if (native->ClassName() == className && native->Signature() == signature) return native;
    }
    return nullptr;
}

}  // namespace GSRuntime
