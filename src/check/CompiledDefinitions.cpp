// Reading definition soups into records once.
#include "check/CompiledDefinitions.h"

#include <string>

#include "check/CheckNames.h"
#include "check/TagRules.h"
#include "os/Assert.h"

namespace DUZIri {
namespace {

// The version of an obsolete entry that names none.
constexpr float kDefaultObsoleteVersion = 2.6f;

// The type code a definition's "type" names.
TagType TypeOf(const Ryn::PString& typeName) {
    // Comparisons run in order and the first match wins. Two names may share one code, as
    // "vector3" and "rgb" do, so the type alone does not tell which was written; a name that
    // matches none gives kUnknown.
    const CheckNames& n = Names();
    if (typeName == n.string) return TagType::kString;
    if (typeName == n.int_) return TagType::kInt;
    if (typeName == n.float_) return TagType::kFloat;
    if (typeName == n.bool_) return TagType::kBool;
    if (typeName == n.listbox) return TagType::kListBox;
    if (typeName == n.combobox) return TagType::kComboBox;
    if (typeName == n.intcombobox) return TagType::kIntComboBox;
    if (typeName == n.kuid) return TagType::kKUID;
    if (typeName == n.filepath) return TagType::kFilePath;
    if (typeName == n.filepathedit) return TagType::kFilePathEdit;
    if (typeName == n.vector2) return TagType::kVector2;
    if (typeName == n.vector3 || typeName == n.rgb) return TagType::kVector3;
    if (typeName == n.vector4) return TagType::kVector4;
    if (typeName == n.vector5) return TagType::kVector5;
    if (typeName == n.floatlist) return TagType::kFloatList;
    if (typeName == n.doublestring) return TagType::kDoubleString;
    if (typeName == n.stringkuid) return TagType::kStringKUID;
    if (typeName == n.stringkuidbrowser) return TagType::kStringKUIDBrowser;
    if (typeName == n.kuidbrowser) return TagType::kKUIDBrowser;
    return TagType::kUnknown;
}

// Walks depth first and adds the root of each soup to the set. The insert doubles as the visited
// test: a soup reached by two paths is walked once, and a loop of soups would still end.
void CollectSoups(const SoupPtr& soup, std::unordered_set<const ACSChunk*>& into) {
    if (soup.IsNull() || !into.insert(soup.GetRoot()).second) return;
    const int32_t count = soup.CountTags();
    for (int32_t i = 0; i < count; ++i) CollectSoups(soup.GetIndexedSoup(i), into);
}

}  // namespace

// Copies the fields out in one pass and touches no cache, so it serves held soups and soups made
// by hand alike; SubDefinition decides whether the result is kept.
SubDefinitionRecord ReadSubDefinition(const SoupPtr& soup) {
    const CheckNames& n = Names();
    SubDefinitionRecord r;
    r.soup = soup;
    r.type = TypeOf(soup.GetNamedTag(n.type));
    r.datatype = soup.GetNamedTag(n.datatype);
    r.default_ = soup.GetNamedTag(n.default_);
    r.source = soup.GetNamedTag(n.source);
    r.kind = soup.GetNamedTag(n.kind);
    r.elementType = soup.GetNamedTag(n.elementType);
    r.icon = soup.GetNamedTag(n.icon);
    r.element = soup.GetNamedTag(n.element);
    // Presence is kept apart from the text, so a filter that is there but empty can be told from
    // none; the category below works the same way.
    r.hasFilter = soup.HasNamedTag(n.filter);
    if (r.hasFilter) r.filter = soup.GetNamedTag(n.filter);
    r.hasCategory = soup.HasNamedTag(n.category);
    if (r.hasCategory) r.category = soup.GetNamedTag(n.category);
    // A missing flag reads as 0, hence false, and every non-zero number counts as set.
    r.compulsory = soup.GetNamedTagAsInt(n.compulsory, 0) != 0;
    r.unique = soup.GetNamedTagAsInt(n.unique, 0) != 0;
    r.disabled = soup.GetNamedTagAsInt(n.disabled, 0) != 0;
    r.numarray = soup.GetNamedTagAsInt(n.numarray, 0) != 0;
    r.sequence = soup.GetNamedTagAsInt(n.sequence, 0) != 0;
    r.hasContainerType0 = soup.HasNamedTag(n.containerType0);
    // The tag count is an upper bound on the numbered keys, so the loop need not stop at a gap and
    // the position in the list stays equal to the number. A soup holding "type", "container-type0"
    // and "container-type1" gets three places, the last one empty.
    const int32_t count = soup.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString key = i == 0 ? n.containerType0 : Ryn::PString("container-type" + std::to_string(i));
        r.containerTypes.push_back(soup.GetNamedTag(key));
    }
    r.rules = ReadRules(soup);
    return r;
}

// Walks the validation entries outside and the rule table inside, which keeps the soup's order. A
// name the table lacks binds nothing.
std::vector<std::pair<TagRuleFunction, SoupPtr>> ReadRules(const SoupPtr& soup) {
    std::vector<std::pair<TagRuleFunction, SoupPtr>> rules;
    const SoupPtr validation = soup.GetNamedSoup(Names().validation);
    const int32_t count = validation.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString ruleName = validation.GetIndexedTagName(i);
        // The loop goes on after a match, so a name the table lists twice binds both functions.
        // The argument is looked up by name, not by position.
        for (const TagRuleEntry& entry : TagRuleTable())
            if (entry.name == ruleName) rules.emplace_back(entry.function, validation.GetNamedSoup(ruleName));
    }
    return rules;
}

DefinitionRecord ReadDefinitionRecord(const SoupPtr& soup) {
    const CheckNames& n = Names();
    DefinitionRecord r;
    r.soup = soup;
    r.possibilities = soup.GetNamedSoup(n.subpossibilities);
    // Asked separately because the possibilities soup is null both when the entry is missing and
    // when it is no soup.
    r.hasPossibilitiesEntry = soup.HasNamedTag(n.subpossibilities);
    const int32_t count = r.possibilities.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString entryName = r.possibilities.GetIndexedTagName(i);
        const SoupPtr entry = r.possibilities.GetIndexedSoup(i);
        // A lookup by name finds the first entry of the name, soup or not.
        r.possibilityByName.emplace(entryName.Node(), entry);
        // Tested only after the name is recorded: an entry that is no soup still claims its name,
        // with a null soup, but has no fields to read.
        if (entry.IsNull()) continue;
        if (r.firstNumarray.IsNull() && entry.GetNamedTagAsInt(n.numarray, 0) != 0) r.firstNumarray = entry;
        // A compulsory entry that also names an "element" stays out of this list; its own
        // sub-definition record still carries the flag.
        if (entry.GetNamedTagAsInt(n.compulsory, 0) != 0 && entry.GetNamedTag(n.element).IsEmpty())
            r.compulsory.push_back(entryName);
    }
    r.hasArrayElement = soup.HasNamedTag(n.arrayElement);
    r.arrayElement = soup.GetNamedSoup(n.arrayElement);
    r.tagarray = soup.GetNamedSoup(n.tagarray);
    r.savingname = soup.GetNamedTag(n.savingname);
    const SoupPtr inherit = soup.GetNamedSoup(n.inherit);
    const int32_t parents = inherit.CountTags();
    for (int32_t i = 0; i < parents; ++i) r.inherit.push_back(inherit.GetIndexedTagName(i));
    const SoupPtr obsolete = soup.GetNamedSoup(n.obsoleteTag);
    const int32_t obsoleteCount = obsolete.CountTags();
    // The stored index counts all tags, including those skipped here. With a soup, a text and a
    // soup, the list holds two entries with indexes 0 and 2, so position in the list and index are
    // not interchangeable.
    for (int32_t i = 0; i < obsoleteCount; ++i) {
        const SoupPtr entry = obsolete.GetIndexedSoup(i);
        if (entry.IsNull()) continue;
        r.obsolete.push_back(
            {obsolete.GetIndexedTagName(i), i, entry.GetNamedTagAsFloat(n.obsoleteVersion, kDefaultObsoleteVersion)});
    }
    return r;
}

// The set of held soups holds bare addresses; source_ keeps the loaded soups alive, so no address
// in it can pass to another soup.
CompiledDefinitions::CompiledDefinitions(const SoupPtr& loaded) : source_(loaded) {
    CollectSoups(loaded, loaded_);
    const int32_t count = loaded.CountTags();
    const CheckNames& n = Names();
    for (int32_t i = 0; i < count; ++i) {
        const SoupPtr definition = loaded.GetIndexedSoup(i);
        byName_.emplace(loaded.GetIndexedTagName(i).Node(), definition);
        // The name is recorded before this test, so Named also finds definitions that are not
        // top-level.
        if (definition.GetNamedTagAsInt(n.topLevel, 0) == 0) continue;
        const SoupPtr possibilities = definition.GetNamedSoup(n.subpossibilities);
        const int32_t entries = possibilities.CountTags();
        for (int32_t j = 0; j < entries; ++j) topLevelEntries_.insert(possibilities.GetIndexedTagName(j).Node());
    }
}

// Tries the recent slot, then the map, and reads the soup only when both miss.
RecordHandle<SubDefinitionRecord> CompiledDefinitions::SubDefinition(const SoupPtr& soup) {
    auto& recent = recentSub_.For(soup.GetRoot());
    // The record must be tested too: an empty slot has a null soup, so a null root would match it
    // and yield a handle without a record.
    if (recent.record && recent.soup == soup.GetRoot()) return RecordHandle<SubDefinitionRecord>(recent.record);
    auto it = subDefinitions_.find(soup.GetRoot());
    if (it == subDefinitions_.end()) {
        auto record = std::make_unique<SubDefinitionRecord>(ReadSubDefinition(soup));
        // A soup not held goes back in a handle that owns its record, and neither map nor slot
        // learns of it, since its address may later belong to another soup. A null root counts as
        // held and is cached.
        if (!Holds(soup.GetRoot())) return RecordHandle(std::move(record));
        it = subDefinitions_.emplace(soup.GetRoot(), std::move(record)).first;
    }
    // Overwrites whatever soup shared the slot. The map owns records by pointer, so growing it
    // does not move them and the slot's pointer stays good.
    recent = {soup.GetRoot(), it->second.get()};
    return RecordHandle<SubDefinitionRecord>(it->second.get());
}

// Follows the same steps as SubDefinition, with its own slots and map, so one soup can have a
// record of both sorts.
RecordHandle<DefinitionRecord> CompiledDefinitions::Definition(const SoupPtr& soup) {
    auto& recent = recentDefinitions_.For(soup.GetRoot());
    if (recent.record && recent.soup == soup.GetRoot()) return RecordHandle<DefinitionRecord>(recent.record);
    auto it = definitions_.find(soup.GetRoot());
    if (it == definitions_.end()) {
        auto record = std::make_unique<DefinitionRecord>(ReadDefinitionRecord(soup));
        if (!Holds(soup.GetRoot())) return RecordHandle(std::move(record));
        it = definitions_.emplace(soup.GetRoot(), std::move(record)).first;
    }
    recent = {soup.GetRoot(), it->second.get()};
    return RecordHandle<DefinitionRecord>(it->second.get());
}

const SoupPtr& CompiledDefinitions::Named(const Ryn::PString& name) const {
    // Returning a reference needs a null soup that outlives the call.
    static const SoupPtr kNone;
    auto it = byName_.find(name.Node());
    return it == byName_.end() ? kNone : it->second;
}

// The flags are part of the key, so one definition can have several views, one for each set of
// entries still current.
SoupPtr CompiledDefinitions::FindView(const ACSChunk* soup, const std::vector<bool>& current) const {
    auto it = views_.find({soup, current});
    return it == views_.end() ? SoupPtr() : it->second;
}

SoupPtr CompiledDefinitions::StoreView(const ACSChunk* soup, const std::vector<bool>& current, const SoupPtr& view) {
    KORVEX_ASSERT(Holds(soup) && !view.IsNull() && !Holds(view.GetRoot()));
    // From here on the view's new soups count as held, so their records are cached; soups it
    // shares with the loaded definitions are already in the set and not walked again.
    CollectSoups(view, loaded_);
    return views_.emplace(std::make_pair(soup, current), view).first->second;
}

const MergedDefinition* CompiledDefinitions::FindMerged(const ACSChunk* soup) const {
    auto it = merged_.find(soup);
    return it == merged_.end() ? nullptr : it->second.get();
}

const MergedDefinition& CompiledDefinitions::StoreMerged(const ACSChunk* soup,
                                                         std::unique_ptr<MergedDefinition> merged) {
    KORVEX_ASSERT(Holds(soup) && merged);
    // Storing again for the same soup destroys the former record, which ends every reference to
    // it. Adding other soups leaves the reference valid, as the record has its own allocation.
    auto& slot = merged_[soup];
    slot = std::move(merged);
    return *slot;
}

const MergedDefinition* CompiledDefinitions::FindMerged(const MergedKey& key) const {
    auto it = mergedWithViews_.find(key);
    return it == mergedWithViews_.end() ? nullptr : it->second.get();
}

const MergedDefinition& CompiledDefinitions::StoreMerged(const MergedKey& key,
                                                         std::unique_ptr<MergedDefinition> merged) {
    // A key of one element belongs to the overload that takes the soup alone. Keys compare element
    // by element, so the same views in another order would be a different key and miss the stored
    // record.
    KORVEX_ASSERT(key.size() > 1 && Holds(key.front()) && merged);
    auto& slot = mergedWithViews_[key];
    slot = std::move(merged);
    return *slot;
}

}  // namespace DUZIri
