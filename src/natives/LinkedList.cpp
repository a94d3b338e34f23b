// The static "LinkedList" natives: appending to and sorting script arrays
// of the script class LinkedData.
#include <algorithm>
#include <cstring>

#include "natives/NativeBindings.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSString.h"

using namespace GSRuntime;

namespace {

constexpr const char kClass[] = "LinkedList";
constexpr const char kLinkedData[] = "LinkedData";
// A LinkedData's own members, after the block's two header words and its
// bases' blocks: a first member, then the key string, a 32-bit value and an
// object, in that order; the script libraries keep to it.
constexpr int32_t kBlockHeaderWords = 2;
constexpr int32_t kKeyMember = 1;
constexpr int32_t kValueMember = 2;
constexpr int32_t kObjectMember = 3;

// An element as the natives compare it.
struct LinkedItem {
    const GSString* key = nullptr;  // null reads as empty
    int32_t value = 0;
    const void* object = nullptr;  // the member's native owner (its instance when it has none)
};

// The LinkedData level of an instance's class, or null.
GSClass* LinkedDataLevel(GSClass* cls) {
    const auto named = [](const GSClass* c) { return c && c->name && std::strcmp(c->name, kLinkedData) == 0; };
    if (named(cls)) return cls;
    for (int32_t b = 0; cls && b < cls->baseCount; ++b) {
        if (GSClass* base = cls->Base(b); named(base)) return base;
    }
    return nullptr;
}

// The word of a class's first own member: its bases' blocks come first.
int32_t OwnMembersStart(const GSClass& cls) {
    int32_t start = kBlockHeaderWords;
    for (int32_t b = 0; b < cls.baseCount; ++b) {
        if (const GSClass* base = cls.Base(b)) start = std::max(start, cls.BaseOffset(b) + base->InstanceWords());
    }
    return start;
}

// Null, and anything that is not a whole LinkedData, reads as (empty, 0, null).
LinkedItem Read(GSReference element) {
    GSScriptInstance* instance = GSScriptInstance::Of(element);
    GSClass* level = instance ? LinkedDataLevel(instance->cls) : nullptr;
    if (!level) return {};
    const int32_t start = OwnMembersStart(*level);
    if (level->InstanceWords() <= start + kObjectMember) return {};
    const GSReference block = level->CastInstance(instance);
    if (!block) return {};
    LinkedItem item;
    item.key = GSString::Of(WordReference(block[start + kKeyMember]));
    item.value = WordInt(block[start + kValueMember]);
    if (GSScriptInstance* held = GSScriptInstance::Of(WordReference(block[start + kObjectMember]))) {
        item.object = held->owner ? static_cast<const void*>(held->owner) : held;
    }
    return item;
}

bool Same(const LinkedItem& a, const LinkedItem& b) {
    return GSString::Compare(a.key, b.key) == 0 && a.value == b.value && a.object == b.object;
}

GSReference ElementAt(const GSArray& array, int32_t i) {
    GSReference element = nullptr;
    array.GetObjectElement(i, &element, false);
    return element;
}

void AddInternal(GSContext*, GSStack* stack) {
    GSArray* array = nullptr;
    if (!FetchObjectParam(stack, 1, array)) return;
    const GSReference reference = WordReference(stack->GetParam(2));
    if (!reference) return;
    if (WordInt(stack->GetParam(3)) != 0) {
        const LinkedItem item = Read(reference);
        for (int32_t i = 0; i < array->GetCount(); ++i) {
            if (Same(Read(ElementAt(*array, i)), item)) return;
        }
    }
    array->SetObjectElement(array->GetCount(), reference, true, nullptr);
}

void SortInternal(GSContext*, GSStack* stack) {
    GSArray* array = nullptr;
    if (!FetchObjectParam(stack, 1, array)) return;
    const int32_t count = array->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        int32_t lowest = i;
        const GSString* lowestKey = Read(ElementAt(*array, i)).key;
        for (int32_t j = i + 1; j < count; ++j) {
            const GSString* key = Read(ElementAt(*array, j)).key;
            if (GSString::Compare(key, lowestKey) < 0) {
                lowest = j;
                lowestKey = key;
            }
        }
        if (lowest == i) continue;
        // A swap moves the held counts with the words.
        GSWord a = 0, b = 0;
        array->GetElement(i, &a);
        array->GetElement(lowest, &b);
        array->SetElement(i, b);
        array->SetElement(lowest, a);
    }
}

}  // namespace

void RegisterLinkedListNatives(GSMachine& machine) {
    AddStaticNative(machine, kClass, "$void@LinkedList::AddInternal(LinkedData[],LinkedData,bool)", &AddInternal);
    AddStaticNative(machine, kClass, "$void@LinkedList::SortInternal(LinkedData[])", &SortInternal);
}
