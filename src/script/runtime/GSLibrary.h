// A loaded script library: the decoded tables of one ".gsl" image, its
// classes with their function records, virtual tables and instance layouts,
// linked to the libraries it depends on and to the registered natives. The
// records point into the image, which the library keeps for its whole life.
// Every record lives in the "#GSMachine" heap.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>
#include <new>

#include "ryn/LittleEndian.h"
#include "ryn/PackedHeap.h"
#include "ryn/String.h"
#include "script/runtime/LibraryFormat.h"
#include "script/utils/ByteStream.h"
#include "script/utils/HashTable.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSClass;
class GSContext;
class GSLibrary;
class GSMachine;
class GSNativeFunction;
class GSObject;
class GSScriptInstance;

// Load results.
constexpr int kLoadOk = 0;
constexpr int kLoadMalformed = -1;   // short read, wrong magic or tag, a value out of bounds
constexpr int kLoadDependency = -2;  // a dependency could not be had
constexpr int kLoadLink = -3;        // a reference could not be linked

// Function flags the runtime acts on.
constexpr uint32_t kFunctionNative = 0x02;
constexpr uint32_t kFunctionThread = 0x10;
constexpr uint32_t kFunctionInitialiser = 0x20;
// Class flags the runtime acts on: one object per context; hidden from
// lookups by id.
constexpr uint32_t kClassStatic = 0x04;
constexpr uint32_t kClassSecured = 0x100;


// The thread's value stack has this many words, so no frame may need more.
constexpr int32_t kStackWords = 1024;
// An instance of more words than this is refused at load.
constexpr int32_t kMaxInstanceWords = int32_t(1) << 20;
// Result type codes run from void (0) to null (13).
constexpr int32_t kLastTypeCode = TypeCode::Null;

// An array of records in the "#GSMachine" heap.
template <class T>
class MachineArray {
public:
    MachineArray() = default;
    ~MachineArray() { Free(); }
    MachineArray(const MachineArray&) = delete;
    MachineArray& operator=(const MachineArray&) = delete;

    // count default-made records; false when there is no memory.
    bool Allocate(std::size_t count) {
        Free();
        if (count == 0) return true;
        void* raw = Ryn::PackedHeap::GSMachine().Alloc(sizeof(T) * count);
        if (!raw) return false;
        items_ = static_cast<T*>(raw);
        for (; count_ < count; ++count_) ::new (static_cast<void*>(&items_[count_])) T();
        return true;
    }
    void Free() {
        while (count_ > 0) items_[--count_].~T();
        Ryn::PackedHeap::GSMachine().Free(items_);
        items_ = nullptr;
    }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    std::size_t Count() const { return count_; }

private:
    T* items_ = nullptr;
    std::size_t count_ = 0;
};

// Words of the image: little-endian and not necessarily aligned (the
// header's name is not padded).
inline int32_t ImageWord(const uint8_t* words, std::size_t index) {
    return int32_t(Ryn::LoadLE32(words + 4 * index));
}

struct GSFunctionRecord {
    GSClass* cls = nullptr;
    GSLibrary* library = nullptr;
    const char* name = nullptr;  // "$void@GameObject::Sleep(float)"
    int32_t resultType = 0;      // 0: leaves no result
    int32_t resultClass = -1;
    uint32_t flags = 0;
    int32_t slot = -1;
    int32_t frameAdvance = 0;    // locals, temporaries and the frame record
    int32_t baseOffset = 0;      // stack top at the call to me: 1 - argumentWords
    int32_t recordOffset = 0;    // stack top at the call to the frame record
    int32_t stackNeed = 0;
    int32_t argumentWords = 0;   // me included
    int32_t objectSlotCount = 0;
    const uint8_t* objectSlots = nullptr;  // frame-relative words holding references
    int32_t lineCount = 0;
    const uint8_t* lines = nullptr;        // {code offset, line} pairs
    int32_t codeLength = 0;
    const uint8_t* code = nullptr;
    uint8_t* sequences = nullptr;  // a dispatch byte per code byte (Sequences.h), in the class's table
    GSNativeFunction* native = nullptr;
    GSFunctionRecord* overridden = nullptr;
    int32_t overriddenOffset = 0;  // block of the base class that declares it

    int32_t ObjectSlot(int32_t i) const { return ImageWord(objectSlots, std::size_t(i)); }
    int32_t LineOffset(int32_t i) const { return ImageWord(lines, 2 * std::size_t(i)); }
    int32_t LineNumber(int32_t i) const { return ImageWord(lines, 2 * std::size_t(i) + 1); }
};

struct GSDependency {
    GSLibrary* library = nullptr;
    uint32_t id1 = 0;
    uint32_t id2 = 0;
};

struct GSClassReference {
    GSLibrary* library = nullptr;
    const char* name = nullptr;
    GSClass* cls = nullptr;
    int32_t dependency = 0;
};

struct GSFunctionReference {
    GSClass* cls = nullptr;
    const char* name = nullptr;
    int32_t slot = 0;
    GSFunctionRecord* function = nullptr;
    int32_t classReference = 0;
};

struct GSVirtualEntry {
    GSFunctionReference* function = nullptr;
    int32_t functionReference = 0;
    int32_t blockOffset = 0;  // words: the block the function runs on
};

// A bounded view of the image: every read stays inside [at, end).
struct ImageCursor {
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;

    std::size_t Left() const { return std::size_t(end - at); }
    bool Word(int32_t& value) {
        if (Left() < 4) return false;
        value = int32_t(Ryn::LoadLE32(at));
        at += 4;
        return true;
    }
    bool Skip(std::size_t n) {
        if (Left() < n) return false;
        at += n;
        return true;
    }
};

class GSClass : public Ryn::InHeap<Ryn::PackedHeap::GSMachine> {
public:
    GSClass() = default;
    virtual ~GSClass();
    GSClass(const GSClass&) = delete;
    GSClass& operator=(const GSClass&) = delete;

    // Fills record from the class record at the cursor, which moves past it.
    // 0, or -1 for anything out of bounds.
    static int Load(GSMachine* machine, int index, ImageCursor& image, GSClass* record, GSLibrary* library);
    // Binds natives and overridden functions and the virtual-table entries;
    // false for a class never loaded.
    bool Link();
    // The first function named exactly so, or -1.
    int FindFunctionIndex(const char* signature) const;

    // The object model (GSObject.cpp): a new instance for owner, with its
    // initialisers run; whether this class or a base is named so; the block
    // of the instance seen as this class, or null; the class declaring the
    // signature nearest to this one, with its block offset, virtual slot and
    // function index.
    bool CreateInstance(GSObject* owner, GSContext* context);
    bool IsA(const char* className) const;
    intptr_t* CastInstance(GSScriptInstance* header);
    GSClass* FindFunction(const char* signature, int32_t* blockOffset, int32_t* slot, int32_t* functionIndex);
    // Base entry i's class (null before linking).
    GSClass* Base(int32_t i) const;

    GSMachine* machine = nullptr;
    GSLibrary* library = nullptr;
    const char* name = nullptr;
    uint32_t flags = 0;
    int32_t index = -1;
    int32_t baseCount = 0;
    const uint8_t* bases = nullptr;  // {class reference, block offset, direct} each
    MachineArray<GSFunctionRecord> functions;  // the initialiser last
    MachineArray<uint8_t> sequences;           // the functions' dispatch bytes, one after another
    int32_t memberCount = 0;
    const uint8_t* members = nullptr;  // 5 words each
    MachineArray<GSVirtualEntry> virtualTable;
    int32_t instanceSizeWord = 0;  // instance words + 3
    int32_t layoutCount = 0;
    const uint8_t* layout = nullptr;  // {kind, word index, value} each
    int32_t objectMemberCount = 0;
    const uint8_t* objectMembers = nullptr;

    int32_t BaseReference(int32_t i) const { return ImageWord(bases, 3 * std::size_t(i)); }
    int32_t BaseOffset(int32_t i) const { return ImageWord(bases, 3 * std::size_t(i) + 1); }
    int32_t InstanceWords() const { return instanceSizeWord - 3; }
    int32_t FunctionCount() const { return int32_t(functions.Count()); }

private:
    // The first own function with this method part ("::Name(args)"), or -1.
    int32_t FindByMethod(const char* method) const;
    void LinkOverrides();

    bool loaded_ = false;
    // Lookups over the functions, made on first need (a library may hold
    // many thousands): by name and by method part, the first of each kept.
    mutable Utils::HashTable<int32_t>* byName_ = nullptr;
    mutable Utils::HashTable<int32_t>* byMethod_ = nullptr;
};

// What linking a library file needs before it is loaded: its ids and the
// ids of the libraries it depends on.
struct GSLinkInfo {
    uint32_t id1 = 0;
    uint32_t id2 = 0;
    std::vector<std::pair<uint32_t, uint32_t>> dependencies;
};

// Counts the changes of loaded code in the process: a library ending, or
// code recognised again after a change. What is kept by code address holds
// only while the count stays the same.
uint64_t LoadedCodeChanges();
void NoteLoadedCodeChange();

class GSLibrary : public Utils::IDoubleLinkListNode, public Ryn::InHeap<Ryn::PackedHeap::GSMachine> {
public:
    GSLibrary() = default;
    ~GSLibrary() override {
        NoteLoadedCodeChange();
        delete byName_;
    }

    // Reads the header and the dependency section of a whole image: false
    // when it is short, its length word is not its size, its magic is wrong
    // or the section does not fit.
    static bool ReadLinkInfo(const uint8_t* image, std::size_t size, GSLinkInfo& info);

    // Decodes and links the image (filled through Image() first). 0 when
    // loaded and linked; kLoadMalformed, kLoadDependency or kLoadLink.
    int Load(GSMachine* machine);
    // The last class of that name, or null.
    GSClass* FindClass(const char* className);

    Utils::ByteStream& Image() { return image_; }
    const Ryn::String& Name() const { return name_; }
    uint32_t Id1() const { return id1_; }
    uint32_t Id2() const { return id2_; }
    std::size_t ClassCount() const { return classes_.Count(); }
    GSClass& Class(std::size_t i) { return classes_[i]; }
    std::size_t StringCount() const { return texts_.Count(); }
    const char* Text(std::size_t i) const { return texts_[i]; }
    std::size_t ClassReferenceCount() const { return classReferences_.Count(); }
    GSClassReference& ClassReference(std::size_t i) { return classReferences_[i]; }
    std::size_t FunctionReferenceCount() const { return functionReferences_.Count(); }
    GSFunctionReference& FunctionReference(std::size_t i) { return functionReferences_[i]; }
    std::size_t DependencyCount() const { return dependencies_.Count(); }
    GSDependency& Dependency(std::size_t i) { return dependencies_[i]; }

private:
    friend class GSMachine;
    int ReadTables(ImageCursor& image);
    int Link();

    GSMachine* machine_ = nullptr;
    Utils::ByteStream image_;
    uint32_t version_ = 0;
    uint32_t id1_ = 0;
    uint32_t id2_ = 0;
    MachineArray<GSDependency> dependencies_;
    MachineArray<const char*> texts_;
    MachineArray<Ryn::String> strings_;
    MachineArray<GSClassReference> classReferences_;
    MachineArray<GSFunctionReference> functionReferences_;
    MachineArray<GSClass> classes_;
    Ryn::String name_;
    Utils::HashTable<int32_t>* byName_ = nullptr;  // class names, the last of each kept
    // The shallowest load still in progress that this one linked against,
    // directly or through another library (the machine's bookkeeping).
    int lowWater_ = INT_MAX;
};

}  // namespace GSRuntime
