// The check of a configuration: its load, the recursive walk that turns
// nested soups into child containers and value tags into tags, the obsolete
// entries of the definitions and the binding of the container checks.
//
// A check never changes the loaded definitions: obsolete entries still
// current at the configuration's build join a copy of the definition, made
// once for the entries current and never changed after, which the checks at
// such builds share, so no check depends on the ones before it.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/CheckMessages.h"
#include "check/CheckNames.h"
#include "check/CompiledDefinitions.h"
#include "check/ConfigUpgrade.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "os/Assert.h"
#include "soup/Soup.h"

namespace DUZIri {
namespace {

// A bridge counts as level within this height.
constexpr float kBridgeLevelHeight = 0.001f;
// Tracks before this build code are remapped by what their meshes are.
constexpr int32_t kLastTrackRemapBuildCode = 289;

constexpr std::string_view kDescriptionPrefix = "description-";
constexpr std::string_view kUsernamePrefix = "username-";

ErrorHandler& Errors() { return *ErrorHandler::Instance(); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The compulsory names of one walk: duplicates kept, the first occurrence of
// a name not yet struck out is struck. The lists come from the definitions
// and are short, so a scan beats a map built per walk.
class CompulsoryNames {
public:
    void Append(const std::vector<Ryn::PString>& names) {
        names_.reserve(names_.size() + names.size());
        for (const Ryn::PString& name : names) names_.push_back({name, false});
        left_ += names.size();
    }
    void StrikeFirst(const Ryn::PString& name) {
        if (left_ == 0) return;
        for (Name& entry : names_) {
            if (entry.struck || entry.name != name) continue;
            entry.struck = true;
            --left_;
            return;
        }
    }
    template <class F>
    void ForEachLeft(F&& f) const {
        for (const Name& entry : names_)
            if (!entry.struck) f(entry.name);
    }

private:
    struct Name {
        Ryn::PString name;
        bool struck;
    };
    CheckList<Name> names_;
    size_t left_ = 0;  // not struck
};

// The name under which a value tag's definition is looked up: the tag's
// own or a shared one, so no count of the interned name changes.
const Ryn::PString& LookupName(const Ryn::PString& tagName) {
    const std::string_view view = tagName.View();
    if (view.starts_with(kDescriptionPrefix)) return Names().description;
    if (view.starts_with(kUsernamePrefix)) return Names().username;
    return tagName;
}

// Numbered tags ("mesh12", "ab7") take the definition of their first
// number ("mesh0", "ab0"); empty when the name has no such form.
Ryn::PString SequenceName(const Ryn::PString& lookupName) {
    const std::string_view view = lookupName.View();
    const size_t length = view.size();
    if (length > 3 && IsDigit(view[length - 1]) && IsDigit(view[length - 2]))
        return Ryn::PString(std::string(view.substr(0, length - 2)) + "0");
    if (length > 2 && IsDigit(view[length - 1])) return Ryn::PString(std::string(view.substr(0, length - 1)) + "0");
    return Ryn::PString();
}

// A node lent by its container, handed as a counted pointer to a call that
// keeps no reference of its own: no count is taken or given back (each is
// an interlocked operation, and the walk meets every entry).
class LentNode {
public:
    explicit LentNode(ACSChunk* node) : node_(MPPtr<ACSChunk>::Adopt(node)) {}
    ~LentNode() { node_.Detach(); }
    LentNode(const LentNode&) = delete;
    LentNode& operator=(const LentNode&) = delete;
    const MPPtr<ACSChunk>& Get() const { return node_; }

private:
    MPPtr<ACSChunk> node_;
};

}  // namespace

void Container::AddObsoleteName(const Ryn::PString& tagName) {
    if (State().obsoleteNameIndex.insert(tagName.Node()).second) obsoleteNames.push_back(tagName);
}

bool Container::LoadFromConfig(const SoupPtr& originalSoup) {
    const CheckNames& n = Names();
    DataManager& data = *DataManager::Instance();
    if (checkState_) {
        checkState_->definitionViews.clear();
        checkState_->viewSoups.clear();
        checkState_->obsoleteApplied.clear();
        checkState_->obsoleteNameIndex.clear();
    }
    obsoleteNames.clear();

    const float build = originalSoup.GetNamedTagAsFloat(n.korvexBuild, kDefaultConfigBuild);
    data.LoadDefinitions();
    data.currentBuild = build + kBuildOffset;

    // Older configurations are rewritten in memory into the form the definitions speak.
    // The handle shares the soup, so the caller's soup is rewritten too.
    SoupPtr configSoup = originalSoup;
    ConfigUpgrade::UpgradeIfOld(configSoup);

    Ryn::PString kind = configSoup.GetNamedTag(n.kind);
    if (kind.IsEmpty()) {
        Errors().AddError(CheckMessage("$tet_container_nokindtag"));
        return false;
    }
    if (kind == n.bridge) {
        const float height = configSoup.GetNamedTagAsFloat(n.height, 0.0f);
        if (height > kBridgeLevelHeight)
            kind = n.tunnel;
        else if (height >= -kBridgeLevelHeight)
            kind = n.doubleTrack;
    } else if (kind == n.track && data.BuildCode() <= kLastTrackRemapBuildCode) {
        if (configSoup.HasNamedTag(n.chunkyMesh))
            kind = n.chunkyTrack;
        else if (configSoup.HasNamedTag(n.unitMesh))
            kind = n.meshReducingTrack;
        else
            kind = n.obsoleteTrack;
    } else if (kind == n.scenery && configSoup.HasNamedTag(n.trackside)) {
        kind = n.sceneryTrackside;
    }

    const SoupPtr definition = FindDefinitionForKind(kind);
    if (definition.IsNull()) {
        Errors().AddError(CheckMessage("$tet_container_nokindspecification"));
        return false;
    }

    config = configSoup;
    definitions = data.definitions;
    parent = nullptr;
    position = 0;
    name = kind;
    type = kind;
    wholeConfiguration = true;

    PlanDefaultTags(definition);
    RunContainerChecks(definition, *this);

    if (configSoup.HasNamedTag(n.alias)) {
        data.aliasSeen = true;
        Errors().AddWarning(CheckMessage("$tet_container_alias"));
    }
    return ValidateTags(configSoup, definition, *this);
}

bool Container::ValidateTags(const SoupPtr& configSoup, const SoupPtr& loadedDefinition, Container& target) {
    const CheckNames& n = Names();
    DataManager& data = *DataManager::Instance();

    CompiledDefinitions& compiled = data.Compiled();
    // However the walk of this level ends, its default tags are made.
    struct Settle {
        Container& target;
        ~Settle() { target.SettleDefaultTags(); }
    } settle{target};

    const auto loadedRecord = compiled.Definition(loadedDefinition);
    std::vector<SoupPtr> parents;
    for (const Ryn::PString& parentName : loadedRecord->inherit) parents.push_back(GetDefinition(parentName));

    CompulsoryNames compulsory;
    compulsory.Append(loadedRecord->compulsory);
    ApplyObsoleteTags(loadedDefinition, *loadedRecord);
    for (const SoupPtr& parentDefinition : parents) {
        const auto parentRecord = compiled.Definition(parentDefinition);
        compulsory.Append(parentRecord->compulsory);
        ApplyObsoleteTags(parentDefinition, *parentRecord);
    }
    // From here on the walk reads the definitions as this check changed them.
    // The view is read at once: the views' list grows while the children are
    // walked, which may move it.
    const auto ownRecord = compiled.Definition(ViewOf(loadedDefinition));
    for (SoupPtr& parentDefinition : parents) {
        const SoupPtr& view = ViewOf(parentDefinition);
        if (view.GetRoot() != parentDefinition.GetRoot()) parentDefinition = view;
    }
    std::vector<RecordHandle<DefinitionRecord>> parentHandles;
    std::vector<const DefinitionRecord*> parentRecords;
    parentHandles.reserve(parents.size());
    for (const SoupPtr& parentDefinition : parents)
        parentRecords.push_back(&*parentHandles.emplace_back(compiled.Definition(parentDefinition)));

    int32_t childPosition = 0;
    const int32_t count = configSoup.CountTags();
    // Most entries become tags: room for them at once.
    target.tags.reserve(target.tags.size() + static_cast<size_t>(count));
    target.tagsByName_.Reserve(target.tags.size() + target.keyTags.size() + static_cast<size_t>(count));
    // The entries are lent, without a reference each, where the container
    // can: the walk never changes a configuration, and `configSoup` keeps it.
    bool failed = false;
    auto* const lender = dynamic_cast<TDBContainerTag*>(configSoup.GetRoot());
    // A lender's names are its entries' own, kept by the soup the target holds.
    const bool lendNames = lender && target.HoldEntries(configSoup);
    auto visit = [&](const Ryn::PString& tagName, ACSChunk* const node) {
        if (failed) return;
        Errors().AddTrace(&target);
        // A container node is never the missing one: a nested soup.
        if (node && node->GetType() == kTagContainer) {
            SoupPtr nested = SoupPtr::FromChunk(LentNode(node).Get());
            // Lent by the records, or held here.
            SoupPtr heldSub;
            const SoupPtr* sub = FindChildDefinition(*ownRecord, tagName, target, heldSub);
            for (size_t p = 0; !sub && p < parents.size(); ++p)
                if (!parents[p].IsNull()) sub = FindChildDefinition(*parentRecords[p], tagName, target, heldSub);
            if (!sub) {
                if (!parents.empty() && IsObsoleteName(tagName))
                    Errors().AddWarning(CheckMessage("$tet_container_obsoletetag", {tagName, target.name}));
                else
                    Errors().AddError(CheckMessage("$tet_container_nodefinition", {tagName, target.name}), &target);
                if (tagName == n.dotCache) Errors().AddError(CheckMessage("$tet_container_oldcontainer"));
                return;
            }

            const auto subRecord = compiled.SubDefinition(*sub);
            const bool byContainerType = subRecord->hasContainerType0;
            // The type read from the entry, or one the records and names hold.
            Ryn::PString selectedType;
            const Ryn::PString* childType = &selectedType;
            // A type from the cached records or the names stays while the check does.
            bool lendType = false;
            // Lent, as `sub`; the type's definition when null.
            const SoupPtr* childDefinition = nullptr;
            bool build = true;
            if (byContainerType) {
                selectedType = SelectContainerType(*sub, nested.GetNamedTag(n.kind));
                Errors().AddTrace(&target);
            } else if (subRecord->kind == n.element) {
                childType = &subRecord->elementType;
                lendType = subRecord.Cached();
            } else if (subRecord->icon == n.smoke) {
                childType = &n.smoke;
                lendType = true;
                childDefinition = sub;
            } else {
                Errors().AddError(CheckMessage("$tet_container_errorintemplate", {subRecord->kind}), &target);
                return;
            }

            SoupPtr heldType;
            const SoupPtr& typeDefinition = DefinitionFor(*childType, heldType);
            std::unique_ptr<Container> child(
                CreateChildContainer(tagName, &target, *childType, childPosition++, configSoup, typeDefinition, lendNames,
                                     lendType));
            if (!child) {
                failed = true;
                return;
            }
            if (!childDefinition || childDefinition->IsNull()) {
                childDefinition = &typeDefinition;
                // Combo boxes whose source is the parent's name may name the child.
                if (byContainerType)
                    data.RegisterContainerByName(target.name, child.get());
                else
                    build = compiled.Definition(*childDefinition)->hasPossibilitiesEntry;
            }
            if (build) child->PlanDefaultTags(*childDefinition);
            RunContainerChecks(*childDefinition, *child);
            Container* added = child.release();
            target.AddChildContainer(added);
            // The child holds its soup, whose entries lend their names.
            added->entries_ = std::move(nested);
            if (!ValidateTags(added->entries_, *childDefinition, *added)) {
                failed = true;
                return;
            }
            return;
        }

        compulsory.StrikeFirst(tagName);
        const Ryn::PString& lookupName = LookupName(tagName);
        static const SoupPtr kNoDefinition;
        const SoupPtr* tagDefinition = &FindTagDefinition(*ownRecord, parentRecords, lookupName);
        if (tagDefinition->IsNull()) {
            const Ryn::PString sequenceName = SequenceName(lookupName);
            if (!sequenceName.IsEmpty()) {
                tagDefinition = &FindTagDefinition(*ownRecord, parentRecords, sequenceName);
                if (!compiled.SubDefinition(*tagDefinition)->sequence) tagDefinition = &kNoDefinition;
            }
        }
        const auto tagRecord = compiled.SubDefinition(*tagDefinition);
        Tag* tag =
            CreateTagWithValue(target, tagName, *tagRecord, &configSoup, SoupPtr::TextOfNode(LentNode(node).Get()),
                               lendNames);
        if (!tag) return;
        tag->BindRules(*tagRecord);
        target.AddTag(tag);
    };
    if (lender) {
        lender->LendEntries(visit);
    } else {
        for (int32_t i = 0; i < count && !failed; ++i) {
            Ryn::PString tagName;
            MPPtr<ACSChunk> node;
            configSoup.GetRoot()->GetTagAt(i, tagName, node);
            visit(tagName, node.Get());
        }
    }
    KORVEX_ASSERT(configSoup.CountTags() == count);
    if (failed) return false;

    compulsory.ForEachLeft([&](const Ryn::PString& missing) {
        const SoupPtr& sub = FindTagDefinition(*ownRecord, parentRecords, missing);
        const bool fileDriven = missing == n.lifetime || missing == n.maxsize || missing == n.minsize ||
                                missing == n.rate || missing == n.velocity;
        if (fileDriven && target.FindTag(n.file)) return;
        Tag* tag = CreateTagFromDefinition(target, missing, sub, &configSoup);
        if (!tag) return;
        tag->ReadDefinition(sub);
        Errors().AddWarning(CheckMessage("$tet_container_missingtag", {missing}), tag);
        target.AddTag(tag);
    });

    MoveKeyTagsToFront();
    return true;
}

void Container::ApplyObsoleteTags(const SoupPtr& definition) {
    if (definition.IsNull()) return;
    ApplyObsoleteTags(definition, *DataManager::Instance()->Compiled().Definition(definition));
}

void Container::ApplyObsoleteTags(const SoupPtr& definition, const DefinitionRecord& record) {
    // Without obsolete entries there is nothing to apply, now or later.
    if (definition.IsNull() || record.obsolete.empty()) return;
    CheckState& state = State();
    if (std::find(state.obsoleteApplied.begin(), state.obsoleteApplied.end(), definition.GetRoot()) !=
        state.obsoleteApplied.end())
        return;
    state.obsoleteApplied.push_back(definition.GetRoot());
    const CheckNames& n = Names();
    const std::vector<ObsoleteEntry>& obsolete = record.obsolete;
    const int32_t code = DataManager::Instance()->ObsoleteBuildCode();

    auto stillCurrent = [&](const ObsoleteEntry& entry) {
        return code < BuildCodeOf(entry.version, 0.1);
    };

    bool anyCurrent = false;
    for (const ObsoleteEntry& entry : obsolete) {
        if (stillCurrent(entry))
            anyCurrent = true;
        else
            AddObsoleteName(entry.name);
    }
    if (!anyCurrent) return;
    // Views are marked applied when made, so none is changed here: checks share them.
    KORVEX_ASSERT(std::find(state.viewSoups.begin(), state.viewSoups.end(), definition.GetRoot()) ==
                  state.viewSoups.end());

    // Entries still current join the possibilities of a copy. The copy of a
    // loaded definition is made once for the entries current and then shared,
    // unchanged; one of a definition made by hand is this check's own.
    CompiledDefinitions& compiled = DataManager::Instance()->Compiled();
    const bool shared = compiled.Holds(definition.GetRoot());
    std::vector<bool> current;
    current.reserve(obsolete.size());
    for (const ObsoleteEntry& entry : obsolete) current.push_back(stillCurrent(entry));
    SoupPtr view = shared ? compiled.FindView(definition.GetRoot(), current) : SoupPtr();
    if (view.IsNull()) {
        view.Copy(definition);
        SoupPtr possibilities = view.GetNamedSoup(n.subpossibilities);
        if (possibilities.IsNull()) {
            possibilities.EnsureSoup();
            view.SetNamedSoup(n.subpossibilities, possibilities);
        }
        // The copy's entries stand where the definition's do.
        const SoupPtr ownObsolete = view.GetNamedSoup(n.obsoleteTag);
        for (const ObsoleteEntry& entry : obsolete) {
            if (!stillCurrent(entry)) continue;
            SoupPtr own = ownObsolete.GetIndexedSoup(entry.index);
            if (own.IsNull()) continue;
            possibilities.SetNamedSoup(ownObsolete.GetIndexedTagName(entry.index), own);
        }
        if (shared) view = compiled.StoreView(definition.GetRoot(), current, view);
    }
    // Applied once per definition, so its view is new to the list.
    state.definitionViews.emplace_back(definition.GetRoot(), view);
    if (std::find(state.viewSoups.begin(), state.viewSoups.end(), view.GetRoot()) == state.viewSoups.end())
        state.viewSoups.push_back(view.GetRoot());
    if (std::find(state.obsoleteApplied.begin(), state.obsoleteApplied.end(), view.GetRoot()) ==
        state.obsoleteApplied.end())
        state.obsoleteApplied.push_back(view.GetRoot());
}

void Container::RunContainerChecks(const SoupPtr& definition, Container& into) {
    std::unique_ptr<MergedDefinition> fresh;
    for (const auto& [function, arguments] : Merged(definition, fresh).checks) into.AddValidator(function, arguments);
}

}  // namespace DUZIri
