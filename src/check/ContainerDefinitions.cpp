// Definition lookups, building a container from its definition, and the
// creation of tags and child containers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check/CheckMessages.h"
#include "check/CheckNames.h"
#include "check/CompiledDefinitions.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "os/Assert.h"

namespace DUZIri {
namespace {

// Inheritance deeper than this is cut there.
constexpr size_t kMaxInheritDepth = 32;

// The part after the prefix plays no role in the lookup: "string-table-de" gets the definition
// written for the plain string table, unless the definition lists that very name itself.
constexpr std::string_view kStringTablePrefix = "string-table-";

bool StartsWith(const Ryn::PString& text, std::string_view prefix) { return text.View().starts_with(prefix); }

// Looks at A to Z only and allocates nothing, so a kind already in lower case is passed on as it
// is.
bool HasAsciiUpper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

// Copies the entries of one soup over another. A same-named entry is taken out of the target
// first, so the later copy wins and callers rank their sources by the order of their calls.
// Entries without a node, or with the NoTag one, are left out and so displace nothing. The target
// must already have a root, hence the EnsureSoup calls in Merged.
void Container::CopyEntries(const SoupPtr& from, SoupPtr& into) {
    const int32_t count = from.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        Ryn::PString entryName;
        MPPtr<ACSChunk> node;
        if (!from.GetRoot()->GetTagAt(i, entryName, node) || !node || NoTag::Is(node.Get())) continue;
        into.RemoveNamedTag(entryName);
        into.GetRoot()->AddTag(entryName, node);
    }
}

// Climbs the parent links to the container that has none, possibly this one. The check state is
// asked of that container, so a whole tree reads its definitions through the same views.
const Container& Container::Driver() const {
    const Container* c = this;
    while (c->parent) c = c->parent;
    return *c;
}

// Swaps a loaded definition for the view this check has of it, matched by root pointer and not by
// content. Without a match the argument itself is returned by reference, so it must outlive the
// result.
const SoupPtr& Container::ViewOf(const SoupPtr& definition) const {
    const CheckState* state = Driver().StateOf();
    if (!state || state->definitionViews.empty() || definition.IsNull()) return definition;
    for (const auto& [loaded, view] : state->definitionViews)
        if (loaded == definition.GetRoot()) return view;
    return definition;
}

// Finds the definition for a kind whatever the case of its ASCII letters. Returns a null soup when
// there is none, or when the one of that name is not marked as top level.
SoupPtr Container::FindDefinitionForKind(const Ryn::PString& kind) {
    DataManager* data = DataManager::Instance();
    data->LoadDefinitions();
    // Most kinds are written in lower case: then the interned name is its
    // own lower case, and the name table is not asked again.
    Ryn::PString lowered;
    // The lowered name lives in a variable of its own because the reference may bind to it and is
    // used throughout the loop.
    const Ryn::PString& lower = HasAsciiUpper(kind.View()) ? (lowered = kind.Lower()) : kind;
    // A miss loads the definitions again and looks once more; a second miss gives up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SoupPtr definition = data->Compiled().Named(lower);
        // A missing top-level entry reads as 0, so such a definition counts as not found.
        if (!definition.IsNull() && definition.GetNamedTagAsInt(Names().topLevel, 0) != 0) return definition;
        data->LoadDefinitions();
    }
    return SoupPtr();
}

// Returns a copy, since what DefinitionFor hands back may refer to the local holder, which ends
// with this call.
SoupPtr Container::GetDefinition(const Ryn::PString& definitionName) const {
    SoupPtr held;
    return DefinitionFor(definitionName, held);
}

// Gives the definition as this check sees it. The result refers either to the compiled
// definitions' entry or to the caller's holder, so the holder must live for as long as the result
// is used.
const SoupPtr& Container::DefinitionFor(const Ryn::PString& definitionName, SoupPtr& held) const {
    DataManager* data = DataManager::Instance();
    data->LoadDefinitions();
    const SoupPtr& loaded = data->Compiled().Named(definitionName);
    const SoupPtr& view = ViewOf(loaded);
    if (view.GetRoot() == loaded.GetRoot()) return loaded;
    held = view;
    return held;
}

SoupPtr Container::GetSubDefinition(const SoupPtr& definition, const Ryn::PString& nestedName) const {
    return GetSubDefinition(*DataManager::Instance()->Compiled().Definition(definition), nestedName);
}

// Tries the exact name, then the array element, then the numbered array, and answers a null soup
// if none fits. A definition with an array element therefore accepts whatever name it doesn't
// list, and its numbered array is not reached.
const SoupPtr& Container::GetSubDefinition(const DefinitionRecord& definition, const Ryn::PString& nestedName) const {
    static const SoupPtr kNone;
    auto it = definition.possibilityByName.find(nestedName.Node());
    if (it != definition.possibilityByName.end() && !it->second.IsNull()) return it->second;
    if (definition.hasArrayElement) return definition.arrayElement;
    // strtol gives 0 for text that is no number, so zero has to be recognised by its name. "7" and
    // "12abc" give 7 and 12 and count as numbers; "abc" gives 0 and does not.
    if (nestedName == Names().zero || std::strtol(nestedName.c_str(), nullptr, 10) != 0)
        return definition.firstNumarray;
    return kNone;
}

// Copying form of the lookup below. On failure the output is set to a null soup rather than left
// as it was.
bool Container::FindChildDefinition(const SoupPtr& definition, const Ryn::PString& nestedName, Container& owner,
                                    SoupPtr& subDefinition) const {
    SoupPtr held;
    const SoupPtr* found = FindChildDefinition(*DataManager::Instance()->Compiled().Definition(definition),
                                               nestedName, owner, held);
    subDefinition = found ? *found : SoupPtr();
    return found != nullptr;
}

// Adds two prefix rules to GetSubDefinition, tried only when the definition has nothing of its own
// for the name. A null pointer means no definition; a returned pointer leads to a soup that is not
// null. It may point into the record or at the holder, so both must outlive its use.
const SoupPtr* Container::FindChildDefinition(const DefinitionRecord& definition, const Ryn::PString& nestedName,
                                              Container& owner, SoupPtr& held) const {
    const SoupPtr& own = GetSubDefinition(definition, nestedName);
    if (!own.IsNull()) return &own;
    if (StartsWith(nestedName, kStringTablePrefix)) {
        const SoupPtr& table = GetSubDefinition(definition, Names().stringTable);
        // A string table name ends the search here, found or not, and files no message.
        return table.IsNull() ? nullptr : &table;
    }
    if (StartsWith(nestedName, Names().smoke.View())) {
        // Smoke is described by a definition of its own, not by an entry of the parent's. Its
        // absence is the one failure here that files an error, against the owner.
        const SoupPtr& smoke = DefinitionFor(Names().smoke, held);
        if (!smoke.IsNull()) return &smoke;
        ErrorHandler::Instance()->AddError(CheckMessage("$tet_container_nosmoke"), &owner);
    }
    return nullptr;
}

SoupPtr Container::FindTagDefinition(const SoupPtr& definition, const std::vector<SoupPtr>& parents,
                                     const Ryn::PString& tagName) const {
    CompiledDefinitions& compiled = DataManager::Instance()->Compiled();
    const auto own = compiled.Definition(definition);
    // The handles stay in scope until the search is over, because the list beside them holds bare
    // pointers to their records. The result is returned as a copy for the same reason.
    std::vector<RecordHandle<DefinitionRecord>> handles;
    std::vector<const DefinitionRecord*> records;
    for (const SoupPtr& parentDefinition : parents) records.push_back(&*handles.emplace_back(compiled.Definition(parentDefinition)));
    return FindTagDefinition(*own, records, tagName);
}

// Ranks the sources: the definition's own entry, then for each parent in turn its entry or else
// its tag array, and last the definition's own tag array. A parent with a tag array therefore ends
// the search, and the parents after it are not asked. The result is a null soup if none of these
// exists.
const SoupPtr& Container::FindTagDefinition(const DefinitionRecord& definition,
                                            const std::vector<const DefinitionRecord*>& parents,
                                            const Ryn::PString& tagName) const {
    static const SoupPtr kNone;
    auto lookup = [&](const DefinitionRecord& record) -> const SoupPtr& {
        auto it = record.possibilityByName.find(tagName.Node());
        return it == record.possibilityByName.end() ? kNone : it->second;
    };
    const SoupPtr& found = lookup(definition);
    if (!found.IsNull()) return found;
    for (const DefinitionRecord* parentDefinition : parents) {
        const SoupPtr& inParent = lookup(*parentDefinition);
        if (!inParent.IsNull()) return inParent;
        if (!parentDefinition->tagarray.IsNull()) return parentDefinition->tagarray;
    }
    return definition.tagarray;
}

// Picks the first candidate that contains the kind as a substring, so "mesh" would select
// "mesh-table". The match is case-sensitive. An empty kind is found in whatever comes first.
// Without a match the first candidate is the fallback, and without candidates the result is empty.
Ryn::PString Container::SelectContainerType(const SoupPtr& subDefinition, const Ryn::PString& kind) const {
    const auto record = DataManager::Instance()->Compiled().SubDefinition(subDefinition);
    for (const Ryn::PString& candidate : record->containerTypes) {
        if (std::strstr(candidate.c_str(), kind.c_str()) == nullptr) continue;
        if (candidate.IsEmpty()) break;
        return candidate;
    }
    return record->containerTypes.empty() ? Ryn::PString() : record->containerTypes.front();
}

std::vector<Ryn::PString> Container::ListCompulsoryTags(const SoupPtr& definition) const {
    return DataManager::Instance()->Compiled().Definition(definition)->compulsory;
}

// Collects one list from the ancestors, depth first: a parent's ancestors go in before the parent,
// and a later parent goes over an earlier one. The list of the definition passed in is not copied;
// the caller places it before or after, as it needs. The chain holds just the path from the start
// to here, so an ancestor reached by two separate paths is merged on both.
void Container::MergeInherited(const SoupPtr& definition, const Ryn::PString& listName, SoupPtr& into,
                               std::vector<const ACSChunk*>& chain) const {
    const SoupPtr inherit = definition.GetNamedSoup(Names().inherit);
    const int32_t count = inherit.CountTags();
    // The cut stops the climb, not the copy: a parent's own list is copied by the level below it.
    // The start is entered with a chain of 0, so the 32nd generation above it still contributes
    // and the 33rd does not.
    if (count == 0 || chain.size() >= kMaxInheritDepth) return;
    chain.push_back(definition.GetRoot());
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString parentName = inherit.GetIndexedTagName(i);
        if (parentName.IsEmpty()) continue;
        // Looked up through the check's views, which is why Merged has to make the views part of
        // its key.
        const SoupPtr parentDefinition = GetDefinition(parentName);
        // A definition that inherits itself, directly or not, adds nothing more.
        if (parentDefinition.IsNull() || std::find(chain.begin(), chain.end(), parentDefinition.GetRoot()) != chain.end())
            continue;
        MergeInherited(parentDefinition, listName, into, chain);
        CopyEntries(parentDefinition.GetNamedSoup(listName), into);
    }
    // Pairs with the push above. Left on the chain, this definition would look like a cycle to a
    // sibling branch that also inherits it.
    chain.pop_back();
}

void Container::MergeInherited(const SoupPtr& definition, const Ryn::PString& listName, SoupPtr& into) const {
    std::vector<const ACSChunk*> chain;
    MergeInherited(definition, listName, into, chain);
}

// Works out the value entries and checks of a definition together with its ancestors, or finds
// them already stored. The result refers to the store unless the fresh pointer comes back set;
// then it belongs to the caller and lasts only as long as that pointer.
const MergedDefinition& Container::Merged(const SoupPtr& definition,
                                          std::unique_ptr<MergedDefinition>& fresh) const {
    const CheckNames& n = Names();
    CompiledDefinitions& compiled = DataManager::Instance()->Compiled();
    // Parents are read through this check's views, if it has any: they are
    // part of the key, so all must be shared ones (a check's own copy of a
    // definition made by hand goes with the check).
    static const std::vector<std::pair<const ACSChunk*, SoupPtr>> kNoViews;
    const CheckState* state = Driver().StateOf();
    const auto& views = state ? state->definitionViews : kNoViews;
    bool cacheable = compiled.Holds(definition.GetRoot());
    for (auto it = views.begin(); cacheable && it != views.end(); ++it) cacheable = compiled.Holds(it->second.GetRoot());
    CompiledDefinitions::MergedKey key;
    // Without views the definition's root alone is the key, which spares building a vector for the
    // lookup.
    if (cacheable && views.empty()) {
        if (const MergedDefinition* merged = compiled.FindMerged(definition.GetRoot())) return *merged;
    } else if (cacheable) {
        key.reserve(views.size() + 1);
        key.push_back(definition.GetRoot());
        for (const auto& [loaded, view] : views) key.push_back(view.GetRoot());
        // Sorting makes the key independent of the order in which the views were listed: views B,
        // A and A, B both give definition, A, B. The definition stays in front, outside the sorted
        // range.
        std::sort(key.begin() + 1, key.end());
        if (const MergedDefinition* merged = compiled.FindMerged(key)) return *merged;
    }

    auto merged = std::make_unique<MergedDefinition>();
    SoupPtr possibilities;
    possibilities.EnsureSoup();
    // Ancestors first, own entries second: a definition overrides what it inherits under the same
    // name.
    MergeInherited(definition, n.subpossibilities, possibilities);
    CopyEntries(definition.GetNamedSoup(n.subpossibilities), possibilities);
    const int32_t count = possibilities.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString entryName = possibilities.GetIndexedTagName(i);
        const SoupPtr entry = possibilities.GetIndexedSoup(i);
        if (entryName.IsEmpty() || entry.IsNull()) continue;
        const SubDefinitionRecord* record = nullptr;
        // The value list keeps bare pointers to records, so a record must outlast its handle. An
        // entry the compiled definitions hold has its record there; for others one is read here
        // and owned by the merged definition, on the heap, where its address stays put as more are
        // added.
        if (compiled.Holds(entry.GetRoot())) {
            record = &*compiled.SubDefinition(entry);
        } else {
            record = merged->owned.emplace_back(std::make_unique<SubDefinitionRecord>(ReadSubDefinition(entry))).get();
        }
        if (record->kind != n.value) continue;
        merged->values.emplace_back(entryName, record);
    }

    // The definition's own checks first, then its parents'.
    SoupPtr checks;
    checks.EnsureSoup();
    CopyEntries(definition.GetNamedSoup(n.validation), checks);
    MergeInherited(definition, n.validation, checks);
    const int32_t checkCount = checks.CountTags();
    for (int32_t i = 0; i < checkCount; ++i) {
        const Ryn::PString entryName = checks.GetIndexedTagName(i);
        // An entry whose name is not in the table matches nothing and is dropped without a
        // message.
        for (const ContainerCheckEntry& entry : ContainerCheckTable())
            if (entry.name == entryName) merged->checks.emplace_back(entry.function, checks.GetIndexedSoup(i));
    }

    // An empty key here means there were no views, since a key built for views holds at least the
    // definition's root.
    if (cacheable && key.empty()) return compiled.StoreMerged(definition.GetRoot(), std::move(merged));
    if (cacheable) return compiled.StoreMerged(key, std::move(merged));
    fresh = std::move(merged);
    return *fresh;
}

// Makes a tag with its default value for each value entry of the merged definition: compulsory
// ones join the container's tags, the others its default tags. With a configuration the compulsory
// ones are skipped.
void Container::BuildFromDefinition(const SoupPtr& definition, bool fromConfig) {
    std::unique_ptr<MergedDefinition> fresh;
    const MergedDefinition& merged = Merged(definition, fresh);
    for (const auto& [entryName, entry] : merged.values) {
        if (entry->compulsory && fromConfig) continue;
        Tag* tag = CreateTagWithValue(*this, entryName, *entry, nullptr, Ryn::String());
        // Null means the container already has a tag of that name. The whole build stops there,
        // not just this entry, and PlanDefaultTags has to stop at the same point.
        if (!tag) return;
        tag->BindRules(*entry);
        if (entry->compulsory)
            AddTag(tag);
        else
            defaultTags.emplace_back(tag);
    }
}

// A default equal to the parent keyword stands for the owning container's name: in a container
// called "body" the tag's value becomes "body".
Ryn::PString Container::DefaultValue(const SubDefinitionRecord& record, const Ryn::PString& ownerName) {
    return record.default_ == Names().parent ? ownerName : record.default_;
}

// What setting up a default tag (no configuration) does besides the tag:
// see SetUpTag. Only the types listed here touch nothing else.
bool Container::DefaultHasEffects(const Ryn::PString& tagName, const SubDefinitionRecord& record,
                                  const Ryn::PString& ownerName) {
    const CheckNames& n = Names();
    switch (record.type) {
        case TagType::kString:
        case TagType::kInt:
        case TagType::kFloat:
        case TagType::kListBox:
        case TagType::kIntComboBox:
        case TagType::kKUID:
        case TagType::kVector2:
        case TagType::kVector3:
        case TagType::kVector4:
        case TagType::kVector5:
        case TagType::kFloatList:
        case TagType::kDoubleString:
        case TagType::kStringKUID:
        case TagType::kStringKUIDBrowser:
        case TagType::kKUIDBrowser:
            return false;
        case TagType::kBool: {
            // A value other than 0 or 1 is warned about.
            const std::string_view value = DefaultValue(record, ownerName).View();
            // Empty, 0 and 1 pass quietly; a default such as 2 has to be set up at once so that
            // its warning is filed in its place.
            return !value.empty() && value != n.zero.View() && value != n.one.View();
        }
        case TagType::kComboBox:
            return record.source == n.attachment || record.source == n.meshTable || record.source == n.attachedTrack ||
                   record.source == n.queues;
        case TagType::kFilePath:
        case TagType::kFilePathEdit:
            return tagName != n.script;  // any other file is loaded as a mesh
        // A type not listed above counts as having effects, so it is made at once. Move a type to
        // the quiet list only if its SetUpTag touches nothing but the tag.
        default:
            return true;
    }
}

// Puts off making the optional default tags, since the configuration may give some of them itself.
// Only those whose set-up has effects are made now, in definition order; SettleDefaultTags makes
// the rest. The plan points into the merged definition, so it is used only with a stored one.
void Container::PlanDefaultTags(const SoupPtr& definition) {
    KORVEX_ASSERT(plannedDefaults_.empty());
    std::unique_ptr<MergedDefinition> fresh;
    const MergedDefinition& merged = Merged(definition, fresh);
    // A merged definition of the check's own goes with this call, and its
    // records with it: such builds are made at once.
    if (fresh) {
        BuildFromDefinition(definition, true);
        return;
    }
    plannedDefaults_.reserve(merged.values.size());
    for (const auto& [entryName, entry] : merged.values) {
        if (entry->compulsory) continue;
        // The same test makes CreateTagWithValue return null, so the assertion on the new tag
        // below relies on it.
        if (FindTag(entryName)) return;  // where the build would stop
        PlannedDefault& planned = plannedDefaults_.emplace_back();
        planned.name = &entryName;
        planned.record = entry;
        // Noted now because tags added before settling would change the count, and the late tag
        // must get the index it would have had here.
        planned.index = static_cast<int32_t>(tags.size());
        if (!DefaultHasEffects(entryName, *entry, name)) continue;
        // The name is the cached merged definition's, which the loaded definitions keep.
        Tag* tag = CreateTagWithValue(*this, entryName, *entry, nullptr, Ryn::String(), true);
        KORVEX_ASSERT(tag);
        tag->BindRules(*entry);
        defaultTags.emplace_back(tag);
        planned.madeAtOnce = tag;
    }
}

// Turns the plan into the final list of default tags, in definition order. With a plain, b and d
// made at once and c given by the configuration, the old list holds b, d and the new one becomes
// a, b, d.
void Container::SettleDefaultTags() {
    // Also the way out after a build made at once, whose default tags must stay as they are.
    if (plannedDefaults_.empty()) return;
    CheckList<std::unique_ptr<Tag>> settled;
    settled.reserve(plannedDefaults_.size());
    size_t madeAtOnce = 0;
    for (const PlannedDefault& planned : plannedDefaults_) {
        if (planned.given) continue;
        if (planned.madeAtOnce) {
            // Tags made at once stand in the old list in plan order, so one running index finds
            // them. This needs a tag marked as given to have left that list already; otherwise
            // this assertion or the one after the loop fails.
            KORVEX_ASSERT(madeAtOnce < defaultTags.size() && defaultTags[madeAtOnce].get() == planned.madeAtOnce);
            settled.push_back(std::move(defaultTags[madeAtOnce++]));
            continue;
        }
        Tag* tag = NewTag(planned.index, *this, *planned.name, true);  // lent as in PlanDefaultTags
        // From here on the steps and their order match CreateTagWithValue without a configuration,
        // followed by the binding of rules. A change to one belongs in the other.
        tag->value = DefaultValue(*planned.record, name).View();
        ErrorHandler::Instance()->AddTrace(tag);
        SetUpTag(*tag, *planned.record, nullptr, *this);
        tag->BindRules(*planned.record);
        settled.emplace_back(tag);
    }
    KORVEX_ASSERT(madeAtOnce == defaultTags.size());
    defaultTags = std::move(settled);
    plannedDefaults_.clear();
}

Tag* Container::CreateTagFromDefinition(Container& tagOwner, const Ryn::PString& tagName, const SoupPtr& definition,
                                        const SoupPtr* configSoup) {
    Ryn::String configValue = configSoup ? configSoup->GetNamedTagText(tagName) : Ryn::String();
    return CreateTagWithValue(tagOwner, tagName, definition, configSoup, std::move(configValue));
}

// The configuration's text for the name is given by the caller, which may
// have it at hand: the walk reads it by position, not by a lookup per tag.
Tag* Container::CreateTagWithValue(Container& tagOwner, const Ryn::PString& tagName, const SoupPtr& definition,
                                   const SoupPtr* configSoup, Ryn::String configValue) {
    return CreateTagWithValue(tagOwner, tagName, *DataManager::Instance()->Compiled().SubDefinition(definition),
                              configSoup, std::move(configValue));
}

// Makes and sets up a tag but does not add it to the owner: the caller takes the pointer and
// decides which list owns it. A lent name must outlive the tag.
Tag* Container::CreateTagWithValue(Container& tagOwner, const Ryn::PString& tagName,
                                   const SubDefinitionRecord& definition, const SoupPtr* configSoup,
                                   Ryn::String configValue, bool lendName) {
    if (tagOwner.FindTag(tagName)) return nullptr;
    Tag* tag = NewTag(static_cast<int32_t>(tagOwner.tags.size()), tagOwner, tagName, lendName);
    // Empty text in the configuration counts as not given, so the default is used.
    if (configSoup && !configValue.IsEmpty()) {
        tag->value = std::move(configValue);
    } else {
        tag->value = DefaultValue(definition, tagOwner.name).View();
    }
    // The configured tag takes the place of the optional default. Compulsory tags are not kept
    // among the defaults, so there is nothing to remove for them.
    if (configSoup && !definition.compulsory) tagOwner.RemoveDefaultTag(tagName);
    ErrorHandler::Instance()->AddTrace(tag);
    SetUpTag(*tag, definition, configSoup, tagOwner);
    return tag;
}

// The first soup with a root is kept and later ones do not replace it. True means the held soup is
// the one passed in, so a different second soup gets false.
bool Container::HoldEntries(const SoupPtr& soup) {
    if (!entries_.GetRoot()) entries_ = soup;
    return entries_.GetRoot() == soup.GetRoot();
}

Container* Container::CreateChildContainer(const Ryn::PString& childName, Container* parentContainer,
                                           const Ryn::PString& childType, int32_t childPosition,
                                           const SoupPtr& configSoup) {
    SoupPtr held;
    return CreateChildContainer(childName, parentContainer, childType, childPosition, configSoup,
                                DefinitionFor(childType, held));
}

// Makes a child linked to its parent but not yet in the parent's list of children; the caller owns
// the pointer. Without a definition it files an error against the parent and returns null. Names
// passed as lent must outlive the child.
Container* Container::CreateChildContainer(const Ryn::PString& childName, Container* parentContainer,
                                           const Ryn::PString& childType, int32_t childPosition,
                                           const SoupPtr& configSoup, const SoupPtr& definition, bool lendName,
                                           bool lendType) {
    KORVEX_ASSERT(parentContainer);
    if (definition.IsNull()) {
        ErrorHandler::Instance()->AddError(CheckMessage("$tet_container_nocontainerdefinition", {childType}),
                                           parentContainer);
        return nullptr;
    }
    Container* child = new Container;
    if (lendName)
        child->name.Lend(childName);
    else
        child->name = childName;
    child->parent = parentContainer;
    if (lendType)
        child->type.Lend(childType);
    else
        child->type = childType;
    child->position = childPosition;
    child->definitions = DataManager::Instance()->definitions;
    child->config = configSoup;
    const auto record = DataManager::Instance()->Compiled().Definition(definition);
    // A cached record outlasts its handle, so its name can be lent. Otherwise the record may go
    // when this call ends, and the child needs a name of its own.
    if (record.Cached())
        child->exportName.Lend(record->savingname);
    else
        child->exportName = record->savingname;
    return child;
}

}  // namespace DUZIri
