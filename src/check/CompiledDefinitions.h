// What a check reads of the definitions, read once: per definition soup its
// own "subpossibilities" by name, its compulsory names and its savingname;
// per sub-definition (any soup a tag or a child container is made from) the
// fields the walk and the tag set-up read. Records are keyed by the soup's
// identity and hold the soup, so a key never outlives what it names.
//
// The cache covers the loaded definitions for the whole process (they never
// change), and the views of them with obsolete entries still current (made
// once, never changed after). Any other soup (a soup made by hand) is read
// afresh on every lookup, as it may change.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/ContainerChecks.h"
#include "check/Tag.h"
#include "ryn/PString.h"
#include "soup/SoupPtr.h"

namespace DUZIri {

// A sub-definition's fields as the walk and SetUpTag read them.
struct SubDefinitionRecord {
    SoupPtr soup;
    TagType type = TagType::kUnknown;
    bool isFilePath = false;      // "filepath" (else "filepathedit") for the file types
    Ryn::PString datatype;
    Ryn::PString default_;
    Ryn::PString source;
    Ryn::PString kind;
    Ryn::PString elementType;
    Ryn::PString icon;
    Ryn::PString element;
    bool hasFilter = false;
    Ryn::PString filter;
    bool hasCategory = false;
    Ryn::PString category;
    bool compulsory = false;
    bool unique = false;
    bool disabled = false;
    bool numarray = false;
    bool sequence = false;
    bool hasContainerType0 = false;
    // "container-type<i>" for every i below the soup's tag count; empty where missing.
    std::vector<Ryn::PString> containerTypes;
    // The rules its "validation" soup binds, in order, with their arguments.
    std::vector<std::pair<TagRuleFunction, SoupPtr>> rules;
};

// An entry of a definition's "obsolete-tag" soup.
struct ObsoleteEntry {
    Ryn::PString name;
    int32_t index = 0;     // among the soup's tags
    float version = 0.0f;  // "obsolete-version", or the default
};

// A definition's own entries as the lookups read them.
struct DefinitionRecord {
    SoupPtr soup;
    SoupPtr possibilities;  // its own "subpossibilities"
    bool hasPossibilitiesEntry = false;  // an entry of that name, soup or not
    // First entry of each name, as a lookup by name finds it.
    std::unordered_map<const Ryn::PStringNode*, SoupPtr> possibilityByName;
    std::vector<Ryn::PString> compulsory;
    bool hasArrayElement = false;
    SoupPtr arrayElement;
    SoupPtr firstNumarray;  // the first entry with "numarray" set
    SoupPtr tagarray;
    Ryn::PString savingname;
    std::vector<Ryn::PString> inherit;  // the names its "inherit" soup lists
    std::vector<ObsoleteEntry> obsolete;  // its soup entries, in order
};

// A definition merged with what it inherits; depends on which views the
// check reads its parents through, so the cache keys it by those too.
struct MergedDefinition {
    // "subpossibilities" entries of kind "value": name, record.
    std::vector<std::pair<Ryn::PString, const SubDefinitionRecord*>> values;
    std::vector<std::pair<ContainerCheckFunction, SoupPtr>> checks;
    // The records of entries outside the cache.
    std::vector<std::unique_ptr<SubDefinitionRecord>> owned;
};

// A record from the cache, or one read afresh and owned by the handle.
template <class Record>
class RecordHandle {
public:
    explicit RecordHandle(const Record* cached) : record_(cached) {}
    explicit RecordHandle(std::unique_ptr<Record> fresh) : owned_(std::move(fresh)), record_(owned_.get()) {}
    const Record& operator*() const { return *record_; }
    const Record* operator->() const { return record_; }
    // Whether the record is the cache's, which stays while the definitions do.
    bool Cached() const { return !owned_; }

private:
    std::unique_ptr<Record> owned_;
    const Record* record_;
};

SubDefinitionRecord ReadSubDefinition(const SoupPtr& soup);
// The rules the soup's "validation" soup names, in its order, with their
// arguments (the rule's entry when that is a soup).
std::vector<std::pair<TagRuleFunction, SoupPtr>> ReadRules(const SoupPtr& soup);
DefinitionRecord ReadDefinitionRecord(const SoupPtr& soup);

class CompiledDefinitions {
public:
    // A cache for the soups at or below `loaded`.
    explicit CompiledDefinitions(const SoupPtr& loaded);
    CompiledDefinitions(const CompiledDefinitions&) = delete;
    CompiledDefinitions& operator=(const CompiledDefinitions&) = delete;

    const SoupPtr& Source() const { return source_; }
    bool Holds(const ACSChunk* soup) const { return soup == nullptr || loaded_.count(soup) != 0; }

    RecordHandle<SubDefinitionRecord> SubDefinition(const SoupPtr& soup);
    RecordHandle<DefinitionRecord> Definition(const SoupPtr& soup);
    // A loaded definition by name (the first of that name); null when none.
    // Lent: the entry stays while this cache does.
    const SoupPtr& Named(const Ryn::PString& name) const;
    // Whether a loaded definition with a non-zero "top-level" has an entry of
    // that name in its "subpossibilities".
    bool IsTopLevelEntry(const Ryn::PString& name) const { return topLevelEntries_.count(name.Node()) != 0; }

    // A held definition with the obsolete entries still current at a build
    // (`current`: one flag per entry of its record's `obsolete`) joined to
    // its possibilities. The caller makes it; stored, it is never changed
    // again, so every check at such a build shares it, and its soups are held.
    SoupPtr FindView(const ACSChunk* soup, const std::vector<bool>& current) const;
    SoupPtr StoreView(const ACSChunk* soup, const std::vector<bool>& current, const SoupPtr& view);

    // Merged records, built by the caller, which knows the check's views; the
    // key is the held definition followed by the roots of those views, in
    // order of address (most checks read none: the definition alone).
    using MergedKey = std::vector<const ACSChunk*>;
    const MergedDefinition* FindMerged(const ACSChunk* soup) const;
    const MergedDefinition& StoreMerged(const ACSChunk* soup, std::unique_ptr<MergedDefinition> merged);
    const MergedDefinition* FindMerged(const MergedKey& key) const;
    const MergedDefinition& StoreMerged(const MergedKey& key, std::unique_ptr<MergedDefinition> merged);

private:
    // The records looked up last, by the soup's address: most lookups hit
    // here before the maps. Records stay as long as the cache, so a slot
    // never outlives its record.
    template <class Record>
    struct Recent {
        static constexpr size_t kSlots = 256;
        struct Slot {
            const ACSChunk* soup = nullptr;
            const Record* record = nullptr;
        };
        std::array<Slot, kSlots> slots{};
        Slot& For(const ACSChunk* soup) {
            const uint64_t spread = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(soup)) * 0x9E3779B97F4A7C15ull;
            return slots[static_cast<size_t>(spread >> 56)];
        }
    };
    Recent<SubDefinitionRecord> recentSub_;
    Recent<DefinitionRecord> recentDefinitions_;

    SoupPtr source_;
    std::unordered_set<const ACSChunk*> loaded_;
    std::unordered_map<const Ryn::PStringNode*, SoupPtr> byName_;
    // Names held alive by the definitions in source_.
    std::unordered_set<const Ryn::PStringNode*> topLevelEntries_;
    std::unordered_map<const ACSChunk*, std::unique_ptr<SubDefinitionRecord>> subDefinitions_;
    std::unordered_map<const ACSChunk*, std::unique_ptr<DefinitionRecord>> definitions_;
    std::unordered_map<const ACSChunk*, std::unique_ptr<MergedDefinition>> merged_;
    std::map<MergedKey, std::unique_ptr<MergedDefinition>> mergedWithViews_;
    std::map<std::pair<const ACSChunk*, std::vector<bool>>, SoupPtr> views_;
};

}  // namespace DUZIri
