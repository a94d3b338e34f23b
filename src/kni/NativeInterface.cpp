// The native-interface library: one process-wide table of objects named by
// (slot, generation) handles. A slot's generation moves on each time its
// object is freed, so an old handle never names the slot's next object; a
// slot whose generation would wrap is retired rather than reused.
#define KORVEX_KNI_BUILDING 1
#include "kni/korvexnativeinterface.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kMaxSlots = KNI_SLOT_MASK + 1;
constexpr uint32_t kMaxGeneration = (1u << KNI_GENERATION_BITS) - 1;
// A plug-in calling itself through the library has this many calls at most.
constexpr int kMaxCallDepth = 64;

// One table slot. Which fields are in use depends on objectClass: memory for strings and arrays,
// function for libraries, the sink and the allocator pair for interfaces.
struct Object {
    // Starts at 1, so that the first handle of slot 0 is 1 << KNI_SLOT_BITS and not 0, which the
    // calls take as no object.
    uint32_t generation = 1;
    uint32_t references = 0;  // 0: the slot is free (or retired)
    uint32_t objectClass = KNI_CLASS_NONE;
    uint32_t count = 0;        // array elements
    void* memory = nullptr;    // string text or array elements
    KNIFree freeMemory = nullptr;  // what gives `memory` back
    KNILibraryFunction function = nullptr;
    KNILogSink logSink = nullptr;
    KNIAllocator allocator = nullptr;
    KNIFree freeFunction = nullptr;
};

struct Table {
    // Calls may come back in from a callback (a log sink reading its text, a
    // plug-in allocating its result), so the lock is recursive.
    std::recursive_mutex lock;
    // Grows by emplace_back, which may move every element, so a pointer from Find can go stale
    // after NewObject or after a callback that allocates.
    std::vector<Object> objects;
    std::vector<uint32_t> freeSlots;
    std::vector<KNIObject> interfaces;  // live interface objects, oldest first
    bool logging = false;
    int callDepth = 0;
};

Table& TheTable() {
    static Table* table = new Table;  // never destroyed: plug-ins may call during exit
    return *table;
}

// Slot 5 in generation 2 gives (2 << KNI_SLOT_BITS) | 5. Once that object is freed the slot is in
// generation 3, and Find refuses the old handle.
KNIObject MakeHandle(uint32_t slot, uint32_t generation) { return (generation << KNI_SLOT_BITS) | slot; }

// The live object the handle names, or null.
Object* Find(Table& t, KNIObject handle) {
    const uint32_t slot = handle & KNI_SLOT_MASK;
    const uint32_t generation = handle >> KNI_SLOT_BITS;
    if (handle == 0 || slot >= t.objects.size()) return nullptr;
    Object& o = t.objects[slot];
    if (o.references == 0 || o.generation != generation) return nullptr;
    return &o;
}

// Only the newest interface counts. When it has no sink or no allocator, errors are dropped or
// malloc serves, even if an older interface has one; once it is released, the one before it takes
// over.
const Object* NewestInterface(Table& t) {
    return t.interfaces.empty() ? nullptr : Find(t, t.interfaces.back());
}

// The matching free function is handed out with the memory and kept in the object, so the memory
// goes back to where it came from even after another interface has become the newest.
void* AllocMemory(Table& t, size_t bytes, KNIFree* freeMemory) {
    const Object* iface = NewestInterface(t);
    if (iface && iface->allocator) {
        *freeMemory = iface->freeFunction;
        return iface->allocator(bytes);
    }
    *freeMemory = std::free;
    return std::malloc(bytes);
}

KNIObject NewObject(Table& t, uint32_t objectClass);
void ReleaseObject(Table& t, KNIObject handle);

// Formats the error and hands it to the newest interface's log sink as a
// string object; nothing without a sink. An error while logging is dropped.
void LogError(Table& t, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogError(Table& t, const char* format, ...) {
    const Object* iface = NewestInterface(t);
    if (!iface || !iface->logSink || t.logging) return;
    // Copied out because KNIAllocString may grow the table and move the interface object.
    const KNILogSink sink = iface->logSink;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // KNIAllocString reports its own failures through LogError; the flag ends that recursion, and
    // also covers errors from calls the sink makes.
    t.logging = true;
    const KNIObject message = KNIAllocString(text);
    if (message != 0) {
        sink(message);
        // The sink need not release the text; placing it in an array keeps it, as the array holds
        // a reference of its own.
        ReleaseObject(t, message);
    }
    t.logging = false;
}

KNIObject NewObject(Table& t, uint32_t objectClass) {
    uint32_t slot;
    if (!t.freeSlots.empty()) {
        slot = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else if (t.objects.size() < kMaxSlots) {
        slot = static_cast<uint32_t>(t.objects.size());
        t.objects.emplace_back();
    } else {
        LogError(t, "KNI> object table full");
        return 0;
    }
    Object& o = t.objects[slot];
    const uint32_t generation = o.generation;
    // The generation must survive the reset: FreeSlot has moved it on, and starting over at 1
    // would make old handles valid again.
    o = Object{};
    o.generation = generation;
    o.references = 1;
    o.objectClass = objectClass;
    return MakeHandle(slot, generation);
}

void FreeSlot(Table& t, uint32_t slot) {
    Object& o = t.objects[slot];
    if (o.memory) o.freeMemory(o.memory);
    const uint32_t generation = o.generation;
    o = Object{};
    o.generation = generation + 1;
    // A slot freed in generation kMaxGeneration is left out of freeSlots for good, with references
    // at 0, so Find refuses every handle to it.
    if (o.generation <= kMaxGeneration) t.freeSlots.push_back(slot);
}

void ReleaseObject(Table& t, KNIObject handle) {
    Object* o = Find(t, handle);
    if (!o) {
        LogError(t, "KNIRelease> invalid object 0x%08x", handle);
        return;
    }
    // Past this line references is 0, so Find refuses the handle to callbacks run while the parts
    // are released, yet the slot is not open for reuse until FreeSlot.
    if (--o->references > 0) return;
    if (o->objectClass == KNI_CLASS_ARRAY) {
        // Elements are never arrays, so this goes one level deep only.
        const auto* elements = static_cast<const KNIObject*>(o->memory);
        const std::vector<KNIObject> held(elements, elements + o->count);
        for (KNIObject element : held)
            if (element != 0) ReleaseObject(t, element);
    } else if (o->objectClass == KNI_CLASS_INTERFACE) {
        std::erase(t.interfaces, handle);
    }
    // Goes by slot number, not by o: freeing an element may run a callback that grows the table
    // and moves the objects.
    FreeSlot(t, handle & KNI_SLOT_MASK);
}

// The object of the handle when it is live and of the class; else null, the
// refusal logged under the call's name.
Object* FindOfClass(Table& t, KNIObject handle, uint32_t objectClass, const char* call) {
    Object* o = Find(t, handle);
    if (!o) {
        LogError(t, "%s> invalid object 0x%08x", call, handle);
        return nullptr;
    }
    if (o->objectClass != objectClass) {
        LogError(t, "%s> object 0x%08x is of class %u, not %u", call, handle, o->objectClass, objectClass);
        return nullptr;
    }
    return o;
}

}  // namespace

extern "C" {

KNIObject KNIAllocArray(uint32_t count) {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    if (count > KNI_MAX_ARRAY_COUNT) {
        LogError(t, "KNIAllocArray> %u elements is too many", count);
        return 0;
    }
    KNIFree freeMemory = nullptr;
    void* memory = nullptr;
    if (count > 0) {
        // Allocated before NewObject takes a slot, so an allocator that calls back in never meets
        // a half-built array.
        memory = AllocMemory(t, size_t(count) * sizeof(KNIObject), &freeMemory);
        if (!memory) {
            LogError(t, "KNIAllocArray> out of memory");
            return 0;
        }
        std::memset(memory, 0, size_t(count) * sizeof(KNIObject));
    }
    const KNIObject handle = NewObject(t, KNI_CLASS_ARRAY);
    if (handle == 0) {
        if (memory) freeMemory(memory);
        return 0;
    }
    // Looked up only now, since NewObject may have moved the table's objects.
    Object& o = *Find(t, handle);
    o.memory = memory;
    o.freeMemory = freeMemory;
    o.count = count;
    return handle;
}

KNIObject KNIAllocString(const char* text) {
    if (!text) return 0;
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    // Stops one byte past the limit: text of exactly KNI_MAX_STRING_BYTES passes, longer text is
    // refused without being read to its end.
    const size_t length = strnlen(text, KNI_MAX_STRING_BYTES + 1);
    if (length > KNI_MAX_STRING_BYTES) {
        LogError(t, "KNIAllocString> text longer than %zu bytes", size_t(KNI_MAX_STRING_BYTES));
        return 0;
    }
    KNIFree freeMemory = nullptr;
    void* memory = AllocMemory(t, length + 1, &freeMemory);
    if (!memory) {
        LogError(t, "KNIAllocString> out of memory");
        return 0;
    }
    std::memcpy(memory, text, length);
    static_cast<char*>(memory)[length] = '\0';
    const KNIObject handle = NewObject(t, KNI_CLASS_STRING);
    if (handle == 0) {
        freeMemory(memory);
        return 0;
    }
    Object& o = *Find(t, handle);
    o.memory = memory;
    o.freeMemory = freeMemory;
    return handle;
}

int KNISetArrayElement(KNIObject array, uint32_t index, KNIObject element) {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    Object* a = FindOfClass(t, array, KNI_CLASS_ARRAY, "KNISetArrayElement");
    if (!a) return 0;
    if (index >= a->count) {
        LogError(t, "KNISetArrayElement> index %u out of range (%u elements)", index, a->count);
        return 0;
    }
    if (element != 0) {
        Object* e = Find(t, element);
        if (!e) {
            LogError(t, "KNISetArrayElement> invalid object 0x%08x", element);
            return 0;
        }
        if (e->objectClass == KNI_CLASS_ARRAY) {
            LogError(t, "KNISetArrayElement> an array cannot be an element");
            return 0;
        }
        // Taken before the old element is released: storing an object again that only this array
        // holds goes from 1 reference to 2 and back to 1, instead of reaching 0 and being freed.
        ++e->references;
    }
    auto* elements = static_cast<KNIObject*>(a->memory);
    const KNIObject old = elements[index];
    elements[index] = element;
    if (old != 0) ReleaseObject(t, old);
    return 1;
}

// Gives up one reference; the object goes only when arrays and running calls hold none either. 0
// is ignored without an error.
void KNIRelease(KNIObject object) {
    if (object == 0) return;
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    ReleaseObject(t, object);
}

KNIObject KNICallLibraryFunction(KNIObject library, KNIObject functionName, KNIObject arguments) {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    Object* l = FindOfClass(t, library, KNI_CLASS_LIBRARY, "KNICallLibraryFunction");
    if (!l) return 0;
    const KNILibraryFunction function = l->function;
    Object* n = FindOfClass(t, functionName, KNI_CLASS_STRING, "KNICallLibraryFunction");
    if (!n) return 0;
    Object* a = arguments == 0 ? nullptr : FindOfClass(t, arguments, KNI_CLASS_ARRAY, "KNICallLibraryFunction");
    if (arguments != 0 && !a) return 0;
    // Counts calls nested on the one thread that holds the lock: with 64 under way the 65th is
    // refused.
    if (t.callDepth >= kMaxCallDepth) {
        LogError(t, "KNICallLibraryFunction> calls nested deeper than %d", kMaxCallDepth);
        return 0;
    }
    // The call's objects stay alive through it, whatever the plug-in releases.
    ++l->references;
    ++n->references;
    if (a) ++a->references;
    ++t.callDepth;
    // The lock stays held, so calls from other threads wait until the function returns, while the
    // function itself may call back in on this thread.
    KNIObject result = function(library, functionName, arguments);
    --t.callDepth;
    if (result != 0 && !Find(t, result)) {
        LogError(t, "KNICallLibraryFunction> function returned invalid object 0x%08x", result);
        result = 0;
    }
    // Released by handle, as l, n and a may point to where the objects no longer are after the
    // call.
    if (arguments != 0) ReleaseObject(t, arguments);
    ReleaseObject(t, functionName);
    ReleaseObject(t, library);
    return result;
}

uint32_t KNIGetObjectClass(KNIObject object) {
    if (object == 0) return KNI_CLASS_NONE;
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    const Object* o = Find(t, object);
    if (!o) {
        LogError(t, "KNIGetObjectClass> invalid object 0x%08x", object);
        return KNI_CLASS_NONE;
    }
    return o->objectClass;
}

// Returns the object's own text, not a copy: the pointer holds only until the last reference is
// released.
const char* KNIGetStringText(KNIObject string) {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    const Object* o = FindOfClass(t, string, KNI_CLASS_STRING, "KNIGetStringText");
    return o ? static_cast<const char*>(o->memory) : nullptr;
}

KNIObject KNICreateInterface(KNILogSink logSink, KNIAllocator allocator, KNIFree freeMemory) {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    // Both or neither: AllocMemory hands out freeFunction whenever there is an allocator, and
    // FreeSlot calls it without a null test.
    if ((allocator == nullptr) != (freeMemory == nullptr)) {
        LogError(t, "KNICreateInterface> an allocator needs its free");
        return 0;
    }
    const KNIObject handle = NewObject(t, KNI_CLASS_INTERFACE);
    if (handle == 0) return 0;
    Object& o = *Find(t, handle);
    o.logSink = logSink;
    o.allocator = allocator;
    o.freeFunction = freeMemory;
    t.interfaces.push_back(handle);
    return handle;
}

// A null function is refused here, so KNICallLibraryFunction calls it without a test.
KNIObject KNIAllocLibrary(KNILibraryFunction function) {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    if (!function) {
        LogError(t, "KNIAllocLibrary> no function");
        return 0;
    }
    const KNIObject handle = NewObject(t, KNI_CLASS_LIBRARY);
    if (handle == 0) return 0;
    Find(t, handle)->function = function;
    return handle;
}

}  // extern "C"
