// The script class Soup: a soup handle and a lock. Soups the host hands to a
// script are locked (read only); soups a script makes are not.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "natives/NativeObject.h"
#include "ryn/PString.h"
#include "soup/SoupPtr.h"

namespace GSRuntime {
class GSContext;
class GSMachine;
class GSStack;
}  // namespace GSRuntime

// Tag names a script passed lately, lower-cased and interned: a loop passing
// the same names again skips the string table. Entries are found by the text
// itself (a script copies its strings freely, so their objects differ), and
// answer only for an equal text: never stale.
class SoupNameCache {
public:
    // Ryn::PString::LowerOf(text), held by the cache until its next call: a
    // native that only looks a tag up takes no reference to the name.
    const Ryn::PString& LowerOf(std::string_view text);

private:
    static constexpr std::size_t kEntries = 128;
    // Longer names are interned each time: copying them would cost what it saves.
    static constexpr std::size_t kLongestName = 64;
    // The text is told by its length and its first and last eight bytes (all
    // of it up to sixteen), and only a longer one by the bytes between.
    struct Entry {
        uint64_t head = 0;
        uint64_t tail = 0;
        std::size_t length = SIZE_MAX;  // none yet
        std::string text;
        Ryn::PString lower;
    };
    std::array<Entry, kEntries> entries_;
    // The last long name.
    Ryn::PString long_;
};

// A Soup native's tag name: lent by this thread's name cache, which keeps it
// until the thread's next fetch, or held here.
class SoupName {
public:
    operator const Ryn::PString&() const { return lent_ ? *lent_ : own_; }

private:
    friend class GSOSoup;
    const Ryn::PString* lent_ = nullptr;
    Ryn::PString own_;
};

class GSOSoup final : public GSONativeObject {
public:
    // A new Soup with an empty handle, unlocked, bound to its class in the
    // context; null when the class record is missing or memory runs out.
    static GSOSoup* Create(GSRuntime::GSContext* context);
    // A new Soup sharing the soup (not a copy), locked for life.
    static GSOSoup* Create(GSRuntime::GSContext* context, const SoupPtr& soup);

    bool Locked() const { return locked_; }
    const SoupPtr& Soup() const { return soup_; }
    // Shares another soup from now on: the soup out-parameters of the online
    // natives. The soup it had is not changed, and the lock stays as it was.
    void Replace(const SoupPtr& soup) { soup_ = soup; }

    void CountTags(GSRuntime::GSStack* stack);
    void GetNamedTag(GSRuntime::GSStack* stack);
    void GetNamedSoup(GSRuntime::GSStack* stack);
    void GetIndexedTagName(GSRuntime::GSStack* stack);
    void GetIndexForNamedTag(GSRuntime::GSStack* stack);
    void GetNamedTagAsKUID(GSRuntime::GSStack* stack);
    void GetNamedTagAsInt(GSRuntime::GSStack* stack);
    void GetNamedTagAsIntOr(GSRuntime::GSStack* stack);
    void GetNamedTagAsFloat(GSRuntime::GSStack* stack);
    void GetNamedTagAsFloatOr(GSRuntime::GSStack* stack);
    void SetNamedTagString(GSRuntime::GSStack* stack);
    void SetNamedTagFloat(GSRuntime::GSStack* stack);
    void SetNamedTagInt(GSRuntime::GSStack* stack);
    void SetNamedTagKUID(GSRuntime::GSStack* stack);
    void SetNamedSoup(GSRuntime::GSStack* stack);
    void RemoveNamedTag(GSRuntime::GSStack* stack);
    void Copy(GSRuntime::GSStack* stack);
    void Clear(GSRuntime::GSStack* stack);
    void IsLocked(GSRuntime::GSStack* stack);
    void AddUniqueNamedSoup(GSRuntime::GSStack* stack);
    void Log(GSRuntime::GSStack* stack);

private:
    template <class T, class... Args>
    friend T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args);
    GSOSoup(SoupPtr soup, bool locked) : soup_(std::move(soup)), locked_(locked) {}
    // Parameter 1 as a lower-cased tag name; false (raised) when it fails.
    static bool FetchName(GSRuntime::GSStack* stack, SoupName& name);
    // Whether storing sub in this soup would make the soup hold itself.
    bool WouldCycle(const GSOSoup& sub) const;

    SoupPtr soup_;
    const bool locked_;
};

