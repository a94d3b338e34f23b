// Definition lookups, building a container from its definition, and the
// creation of tags and child containers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check/CheckMessages.h"
#include "check/CheckNames.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "ryn/Assert.h"

namespace DUZIri {
namespace {

// Inheritance deeper than this is cut there.
constexpr size_t kMaxInheritDepth = 32;

constexpr std::string_view kStringTablePrefix = "string-table-";

bool StartsWith(const Ryn::PString& text, std::string_view prefix) { return text.View().starts_with(prefix); }

}  // namespace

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

const Container& Container::Driver() const {
    const Container* c = this;
    while (c->parent) c = c->parent;
    return *c;
}

SoupPtr Container::ViewOf(const SoupPtr& definition) const {
    const auto& views = Driver().definitionViews_;
    if (definition.IsNull() || views.empty()) return definition;
    auto it = views.find(definition.GetRoot());
    return it == views.end() ? definition : it->second;
}

SoupPtr Container::FindDefinitionForKind(const Ryn::PString& kind) {
    DataManager* data = DataManager::Instance();
    data->LoadDefinitions();
    const Ryn::PString lower = kind.Lower();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SoupPtr definition = data->definitions.GetNamedSoup(lower);
        if (!definition.IsNull() && definition.GetNamedTagAsInt(Names().topLevel, 0) != 0) return definition;
        data->LoadDefinitions();
    }
    return SoupPtr();
}

SoupPtr Container::GetDefinition(const Ryn::PString& definitionName) const {
    DataManager* data = DataManager::Instance();
    data->LoadDefinitions();
    return ViewOf(data->definitions.GetNamedSoup(definitionName));
}

SoupPtr Container::GetSubDefinition(const SoupPtr& definition, const Ryn::PString& nestedName) const {
    const SoupPtr possibilities = definition.GetNamedSoup(Names().subpossibilities);
    SoupPtr entry = possibilities.GetNamedSoup(nestedName);
    if (!entry.IsNull()) return entry;
    if (definition.HasNamedTag(Names().arrayElement)) return definition.GetNamedSoup(Names().arrayElement);
    if (nestedName == Names().zero || std::strtol(nestedName.c_str(), nullptr, 10) != 0) {
        const int32_t count = possibilities.CountTags();
        for (int32_t i = 0; i < count; ++i) {
            SoupPtr candidate = possibilities.GetIndexedSoup(i);
            if (!candidate.IsNull() && candidate.GetNamedTagAsInt(Names().numarray, 0) != 0) return candidate;
        }
    }
    return SoupPtr();
}

bool Container::FindChildDefinition(const SoupPtr& definition, const Ryn::PString& nestedName, Container& owner,
                                    SoupPtr& subDefinition) const {
    subDefinition = GetSubDefinition(definition, nestedName);
    if (!subDefinition.IsNull()) return true;
    if (StartsWith(nestedName, kStringTablePrefix)) {
        subDefinition = GetSubDefinition(definition, Names().stringTable);
        return !subDefinition.IsNull();
    }
    if (StartsWith(nestedName, Names().smoke.View())) {
        subDefinition = GetDefinition(Names().smoke);
        if (!subDefinition.IsNull()) return true;
        ErrorHandler::Instance()->AddError(CheckMessage("$tet_container_nosmoke"), &owner);
    }
    return false;
}

SoupPtr Container::FindTagDefinition(const SoupPtr& definition, const std::vector<SoupPtr>& parents,
                                     const Ryn::PString& tagName) const {
    SoupPtr found = definition.GetNamedSoup(Names().subpossibilities).GetNamedSoup(tagName);
    if (!found.IsNull()) return found;
    for (const SoupPtr& parentDefinition : parents) {
        found = parentDefinition.GetNamedSoup(Names().subpossibilities).GetNamedSoup(tagName);
        if (!found.IsNull()) return found;
        found = parentDefinition.GetNamedSoup(Names().tagarray);
        if (!found.IsNull()) return found;
    }
    return definition.GetNamedSoup(Names().tagarray);
}

Ryn::PString Container::SelectContainerType(const SoupPtr& subDefinition, const Ryn::PString& kind) const {
    const int32_t count = subDefinition.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString key = i == 0 ? Names().containerType0 : Ryn::PString("container-type" + std::to_string(i));
        const Ryn::PString candidate = subDefinition.GetNamedTag(key);
        if (std::strstr(candidate.c_str(), kind.c_str()) == nullptr) continue;
        if (candidate.IsEmpty()) break;
        return candidate;
    }
    return subDefinition.GetNamedTag(Names().containerType0);
}

std::vector<Ryn::PString> Container::ListCompulsoryTags(const SoupPtr& definition) const {
    std::vector<Ryn::PString> compulsory;
    const SoupPtr possibilities = definition.GetNamedSoup(Names().subpossibilities);
    const int32_t count = possibilities.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const SoupPtr entry = possibilities.GetIndexedSoup(i);
        if (entry.IsNull() || entry.GetNamedTagAsInt(Names().compulsory, 0) == 0) continue;
        if (!entry.GetNamedTag(Names().element).IsEmpty()) continue;
        compulsory.push_back(possibilities.GetIndexedTagName(i));
    }
    return compulsory;
}

void Container::MergeInherited(const SoupPtr& definition, const Ryn::PString& listName, SoupPtr& into,
                               std::vector<const ACSChunk*>& chain) const {
    const SoupPtr inherit = definition.GetNamedSoup(Names().inherit);
    const int32_t count = inherit.CountTags();
    if (count == 0 || chain.size() >= kMaxInheritDepth) return;
    chain.push_back(definition.GetRoot());
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString parentName = inherit.GetIndexedTagName(i);
        if (parentName.IsEmpty()) continue;
        const SoupPtr parentDefinition = GetDefinition(parentName);
        // A definition that inherits itself, directly or not, adds nothing more.
        if (parentDefinition.IsNull() || std::find(chain.begin(), chain.end(), parentDefinition.GetRoot()) != chain.end())
            continue;
        MergeInherited(parentDefinition, listName, into, chain);
        CopyEntries(parentDefinition.GetNamedSoup(listName), into);
    }
    chain.pop_back();
}

void Container::MergeInherited(const SoupPtr& definition, const Ryn::PString& listName, SoupPtr& into) const {
    std::vector<const ACSChunk*> chain;
    MergeInherited(definition, listName, into, chain);
}

void Container::BuildFromDefinition(const SoupPtr& definition, bool fromConfig) {
    SoupPtr merged;
    merged.EnsureSoup();
    MergeInherited(definition, Names().subpossibilities, merged);
    CopyEntries(definition.GetNamedSoup(Names().subpossibilities), merged);

    const int32_t count = merged.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString entryName = merged.GetIndexedTagName(i);
        const SoupPtr entry = merged.GetIndexedSoup(i);
        if (entryName.IsEmpty() || entry.IsNull()) continue;
        if (entry.GetNamedTag(Names().kind) != Names().value) continue;
        const bool compulsory = entry.GetNamedTagAsInt(Names().compulsory, 0) != 0;
        if (compulsory && fromConfig) continue;
        Tag* tag = CreateTagFromDefinition(*this, entryName, entry, nullptr);
        if (!tag) return;
        tag->ReadDefinition(entry);
        if (compulsory)
            AddTag(tag);
        else
            defaultTags.emplace_back(tag);
    }
}

Tag* Container::CreateTagFromDefinition(Container& tagOwner, const Ryn::PString& tagName, const SoupPtr& definition,
                                        const SoupPtr* configSoup) {
    const Ryn::PString configValue = configSoup ? configSoup->GetNamedTag(tagName) : Ryn::PString();
    return CreateTagWithValue(tagOwner, tagName, definition, configSoup, configValue);
}

// The configuration's text for the name is given by the caller, which may
// have it at hand: the walk reads it by position, not by a lookup per tag.
Tag* Container::CreateTagWithValue(Container& tagOwner, const Ryn::PString& tagName, const SoupPtr& definition,
                                   const SoupPtr* configSoup, const Ryn::PString& configValue) {
    if (tagOwner.FindTag(tagName)) return nullptr;
    Tag* tag = CreateTag(static_cast<int32_t>(tagOwner.tags.size()), tagOwner, tagName);
    if (configSoup && !configValue.IsEmpty()) {
        tag->value = configValue;
    } else {
        const Ryn::PString defaultValue = definition.GetNamedTag(Names().default_);
        tag->value = defaultValue == Names().parent ? tagOwner.name : defaultValue;
    }
    if (configSoup && definition.GetNamedTagAsInt(Names().compulsory, 0) == 0) tagOwner.RemoveDefaultTag(tagName);
    ErrorHandler::Instance()->AddTrace(tag);
    SetUpTag(*tag, definition, configSoup, tagOwner);
    return tag;
}

Container* Container::CreateChildContainer(const Ryn::PString& childName, Container* parentContainer,
                                           const Ryn::PString& childType, int32_t childPosition,
                                           const SoupPtr& configSoup) {
    KORVEX_ASSERT(parentContainer);
    const SoupPtr definition = GetDefinition(childType);
    if (definition.IsNull()) {
        ErrorHandler::Instance()->AddError(CheckMessage("$tet_container_nocontainerdefinition", {childType}),
                                           parentContainer);
        return nullptr;
    }
    Container* child = new Container;
    child->name = childName;
    child->parent = parentContainer;
    child->type = childType;
    child->position = childPosition;
    child->definitions = DataManager::Instance()->definitions;
    child->config = configSoup;
    child->exportName = definition.GetNamedTag(Names().savingname);
    return child;
}

}  // namespace DUZIri
