// The checker's node: one container for a whole configuration (built from
// its kind's definition) and one for every nested soup the definitions
// accept. A container owns the tags of its value tags and its child
// containers; a check loads the configuration into the tree, exports it back
// into a soup (running every tag's rules on the way) and runs the container
// checks bound from the definitions.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check/CheckAllocator.h"
#include "check/ContainerChecks.h"
#include "check/Tag.h"
#include "ryn/PString.h"
#include "soup/SoupPtr.h"

namespace DUZIri {

struct DefinitionRecord;
struct MergedDefinition;
struct SubDefinitionRecord;

// Tags by interned name, the first tag of a name kept: open addressing in
// one table, so adding a tag allocates nothing but the table's growth. Most
// containers hold a few tags: their table lies inside the index.
class TagIndex {
public:
    TagIndex() = default;
    TagIndex(const TagIndex&) = delete;  // the table may lie inside
    TagIndex& operator=(const TagIndex&) = delete;

    Tag* Find(const Ryn::PStringNode* name) const;
    // Nothing changes when a tag of the name is held.
    void Add(const Ryn::PStringNode* name, Tag* tag);
    // Only when the name's entry is that tag.
    void Remove(const Ryn::PStringNode* name, const Tag* tag);
    void Clear();
    // Room for `count` tags in all without growing.
    void Reserve(size_t count);

private:
    // Zero when value-initialised (Slot{}); left as is otherwise, so the
    // small table costs nothing until it is taken. A slot without a tag is
    // free, or removed when its name is the removed mark.
    struct Slot {
        const Ryn::PStringNode* name;
        Tag* tag;
    };
    static bool IsRemoved(const Slot& slot);
    static constexpr size_t kSmallestTable = 16;
    size_t Home(const Ryn::PStringNode* name) const;
    void Grow();
    void Rebuild(size_t size);

    Slot* slots_ = nullptr;  // size_ long, a power of two, at most half taken (removed ones count)
    size_t size_ = 0;
    size_t taken_ = 0;
    std::unique_ptr<Slot[]> heapSlots_;  // the table when larger than the smallest
    std::array<Slot, kSmallestTable> smallSlots_;
};

class Container {
public:
    Container();
    virtual ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    static int32_t LiveCount();

    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    // ---- The check (the container it is called on is the driver) ----
    // Loads and checks a whole configuration; false when the walk could not
    // go on (no kind, no definition, a nested soup without a container).
    // The tree holds the configuration and borrows its entries' names, so
    // nothing may change the configuration while the tree stands.
    bool LoadFromConfig(const SoupPtr& config);
    // Checks soup `config` against definition `definition` into `target`;
    // called on the driver for every level.
    bool ValidateTags(const SoupPtr& config, const SoupPtr& definition, Container& target);
    // Obsolete-tag entries: still current at this build, or listed among the
    // driver's obsolete names. Works on a per-check view, never on the
    // loaded definitions.
    void ApplyObsoleteTags(const SoupPtr& definition);
    // Binds the container checks the definition (and its parents) name.
    void RunContainerChecks(const SoupPtr& definition, Container& into);

    // ---- Definitions ----
    static SoupPtr FindDefinitionForKind(const Ryn::PString& kind);
    SoupPtr GetDefinition(const Ryn::PString& name) const;
    SoupPtr GetSubDefinition(const SoupPtr& definition, const Ryn::PString& nestedName) const;
    bool FindChildDefinition(const SoupPtr& definition, const Ryn::PString& nestedName, Container& owner,
                             SoupPtr& subDefinition) const;
    SoupPtr FindTagDefinition(const SoupPtr& definition, const std::vector<SoupPtr>& parents,
                              const Ryn::PString& tagName) const;
    Ryn::PString SelectContainerType(const SoupPtr& subDefinition, const Ryn::PString& kind) const;
    std::vector<Ryn::PString> ListCompulsoryTags(const SoupPtr& definition) const;

    // ---- Building ----
    // Default tags of optional value entries (and, unless fromConfig, the
    // compulsory ones) of the merged "subpossibilities".
    void BuildFromDefinition(const SoupPtr& definition, bool fromConfig);
    Tag* CreateTag(int32_t index, Container& owner, const Ryn::PString& name);
    // Null when the container already holds a tag of that name.
    Tag* CreateTagFromDefinition(Container& owner, const Ryn::PString& name, const SoupPtr& definition,
                                 const SoupPtr* config);
    // "kuid" and "username" (any case) go to the key tags, others to the end.
    void AddTag(Tag* tag);
    void RemoveDefaultTag(const Ryn::PString& name);
    void MoveKeyTagsToFront();
    Tag* FindTag(const Ryn::PString& name) const;  // tags and key tags
    // Null (with a message on the parent) when the type has no definition.
    Container* CreateChildContainer(const Ryn::PString& childName, Container* parentContainer,
                                    const Ryn::PString& childType, int32_t childPosition, const SoupPtr& configSoup);
    void AddChildContainer(Container* child);
    void AddValidator(ContainerCheckFunction check, const SoupPtr& arguments);
    // Every bound check runs; true when all passed.
    bool RunValidators();
    void SetRawSoup(const SoupPtr& soup);

    // ---- Per-type set-up and export of tags ----
    bool SetUpTag(Tag& tag, const SoupPtr& definition, const SoupPtr* config, Container& owner);
    bool ExportFloat(Tag& tag, SoupPtr& out);
    bool ExportString(Tag& tag, SoupPtr& out);
    bool ExportInt(Tag& tag, SoupPtr& out);
    bool ExportBool(Tag& tag, SoupPtr& out);
    bool ExportVector2(Tag& tag, SoupPtr& out);
    bool ExportVector3(Tag& tag, SoupPtr& out);
    bool ExportVector4(Tag& tag, SoupPtr& out);
    bool ExportVector5(Tag& tag, SoupPtr& out);
    bool ExportFloatList(Tag& tag, SoupPtr& out);
    bool ExportComboBox(Tag& tag, SoupPtr& out);
    bool ExportIntComboBox(Tag& tag, SoupPtr& out);
    bool ExportListBox(Tag& tag, SoupPtr& out);
    bool ExportKUID(Tag& tag, SoupPtr& out);
    bool ExportStringKUID(Tag& tag, SoupPtr& out);
    bool ExportDoubleString(Tag& tag, SoupPtr& out);
    bool ExportFilePath(Tag& tag, SoupPtr& out);
    bool ExportFilePathEdit(Tag& tag, SoupPtr& out);
    bool ExportKUIDBrowser(Tag& tag, SoupPtr& out);
    bool ExportStringKUIDBrowser(Tag& tag, SoupPtr& out);
    bool ExportUnknown(Tag& tag, SoupPtr& out);
    // The export operation of a type code; null for codes that are not exported.
    using ExportOperation = bool (Container::*)(Tag&, SoupPtr&);
    static ExportOperation ExportOperationOf(TagType type);
    bool IsComboBoxValueListed(const Ryn::PString& value, const SoupPtr& definition) const;
    bool IsIntComboBoxValueListed(const Ryn::PString& value, const SoupPtr& definition) const;
    bool IsListBoxValueListed(const Ryn::PString& value, const SoupPtr& definition) const;

    // ---- Export and the texture folder ----
    bool ExportToSoup(SoupPtr& out);
    // The export's checks and findings without the soup, for callers that
    // drop it: the same result, tag changes and messages as ExportToSoup.
    bool CheckExport();
    // Texture descriptions, images and compiled textures of the folder and
    // its subfolders; paths in messages are relative to `root`.
    bool CheckTextureFolder(const std::string& root, const std::string& folder);

    // The names below the whole configuration, outermost first, joined by '\'.
    std::string ContainerPath() const;

    LentName name;            // its name in the parent soup; the kind for a whole configuration
    LentName type;            // the definition it was built from
    LentName exportName;      // "savingname"; empty: its own name
    int32_t position = -1;
    Container* parent = nullptr;  // not owned
    bool wholeConfiguration = false;
    SoupPtr config;
    LentSoup definitions;  // the loaded definitions it was checked against, which stay while the program runs
    CheckList<std::unique_ptr<Container>> children;
    CheckList<std::unique_ptr<Tag>> tags;
    CheckList<std::unique_ptr<Tag>> keyTags;
    CheckList<std::unique_ptr<Tag>> defaultTags;
    std::vector<Ryn::PString> obsoleteNames;  // the driver's, for the whole check
    CheckList<ContainerCheckFunction> validators;
    CheckList<SoupPtr> validatorArguments;  // parallel to validators
    std::unique_ptr<SoupPtr> rawSoup;
    bool listed = false;  // set by the data manager's registries: only then is it forgotten

    // Whether the name is among the driver's obsolete names.
    bool IsObsoleteName(const Ryn::PString& tagName) const;

private:
    // A default tag of the walk's build: made at once when setting it up
    // has effects beyond the tag (a registration, a mesh load, a message),
    // else only once the walk has not given its name.
    struct PlannedDefault {
        const Ryn::PString* name = nullptr;  // both of a cached merged definition, which outlives the walk
        const SubDefinitionRecord* record = nullptr;
        int32_t index = 0;                            // the index it would have had when made at once
        Tag* madeAtOnce = nullptr;                    // held in defaultTags until given
        bool given = false;
    };
    // The walk's build: as BuildFromDefinition(definition, true), the tags
    // without effects left for SettleDefaultTags.
    void PlanDefaultTags(const SoupPtr& definition);
    // Makes the planned default tags the walk did not give; defaultTags then
    // holds what BuildFromDefinition would have left.
    void SettleDefaultTags();
    static bool DefaultHasEffects(const Ryn::PString& tagName, const SubDefinitionRecord& record,
                                 const Ryn::PString& ownerName);
    static Ryn::PString DefaultValue(const SubDefinitionRecord& record, const Ryn::PString& ownerName);

    CheckList<PlannedDefault> plannedDefaults_;

    // The container the check was started on: the root of the tree.
    const Container& Driver() const;
    // The definition as this check sees it: its per-check copy when the check
    // changed it, else the loaded one (which no check changes).
    // `definition` itself when the check has no view of it; a view stays
    // only until the check makes its next one.
    const SoupPtr& ViewOf(const SoupPtr& definition) const;
    // Copies the entries of `listName` of the definitions that `definition`
    // inherits (depth first, later entries replacing earlier ones) into `into`.
    void MergeInherited(const SoupPtr& definition, const Ryn::PString& listName, SoupPtr& into) const;
    void MergeInherited(const SoupPtr& definition, const Ryn::PString& listName, SoupPtr& into,
                        std::vector<const ACSChunk*>& chain) const;
    // Every entry of `from` into `into`, an entry of the same name removed
    // first: the later one wins and moves to the end. Entries are shared.
    static void CopyEntries(const SoupPtr& from, SoupPtr& into);
    Tag* CreateTagWithValue(Container& owner, const Ryn::PString& tagName, const SoupPtr& definition,
                            const SoupPtr* configSoup, Ryn::String configValue);
    // As CreateTag; `lendName`: the name outlives the tag (an entry of the
    // soup the owner holds, see HoldEntries, or a cached definition's).
    static Tag* NewTag(int32_t index, Container& owner, const Ryn::PString& tagName, bool lendName);
    Tag* CreateTagWithValue(Container& owner, const Ryn::PString& tagName, const SubDefinitionRecord& definition,
                            const SoupPtr* configSoup, Ryn::String configValue, bool lendName = false);
    bool SetUpTag(Tag& tag, const SubDefinitionRecord& definition, const SoupPtr* config, Container& owner);
    // The definition merged with its parents as this check sees them: from
    // the cache while the check has no copies of its own, else built anew
    // into `fresh`.
    const MergedDefinition& Merged(const SoupPtr& definition, std::unique_ptr<MergedDefinition>& fresh) const;
    // The lookups below lend what they find: it lies in the compiled
    // definitions or the records, which stay for the whole check, or in
    // `held` (a view: the list of views may move while the check goes on).
    const SoupPtr& DefinitionFor(const Ryn::PString& definitionName, SoupPtr& held) const;
    const SoupPtr& GetSubDefinition(const DefinitionRecord& definition, const Ryn::PString& nestedName) const;
    // Null when the entry has no definition.
    const SoupPtr* FindChildDefinition(const DefinitionRecord& definition, const Ryn::PString& nestedName,
                                       Container& owner, SoupPtr& held) const;
    // Refers into the records, which the caller holds.
    const SoupPtr& FindTagDefinition(const DefinitionRecord& definition,
                                     const std::vector<const DefinitionRecord*>& parents,
                              const Ryn::PString& tagName) const;
    void RenameTag(Tag& tag, const Ryn::PString& newName);
    // As the public one, with the child's definition as this check sees it
    // (null: none, reported on the parent).
    Container* CreateChildContainer(const Ryn::PString& childName, Container* parentContainer,
                                    const Ryn::PString& childType, int32_t childPosition, const SoupPtr& configSoup,
                                    const SoupPtr& definition, bool lendName = false, bool lendType = false);
    // Holds `soup` so its entries may lend their names to this container's
    // tags and children (which go before it); false when it holds another.
    bool HoldEntries(const SoupPtr& soup);
    void ApplyObsoleteTags(const SoupPtr& definition, const DefinitionRecord& record);
    // The export of this container and its children; into `out` when given.
    bool ExportTree(SoupPtr* out);
    void AddObsoleteName(const Ryn::PString& tagName);

    // The driver's per-check state: copies of the definitions this check
    // changed (by the loaded definition's soup), the soups of those copies,
    // the definitions whose obsolete entries were applied, and an index of
    // the obsolete names. A check reads a handful of definitions, so short
    // lists beat hash sets; only the driver makes it, so other containers
    // stay small.
    struct CheckState {
        std::vector<std::pair<const ACSChunk*, SoupPtr>> definitionViews;
        std::vector<const ACSChunk*> viewSoups;
        std::vector<const ACSChunk*> obsoleteApplied;
        std::unordered_set<const Ryn::PStringNode*> obsoleteNameIndex;
    };
    CheckState& State();
    // Null when this container never started a check.
    const CheckState* StateOf() const { return checkState_.get(); }

    // Tags and key tags by name: the "already holds" test without a walk.
    TagIndex tagsByName_;
    // The soup of the walk's level: its entries name the tags and children.
    SoupPtr entries_;
    std::unique_ptr<CheckState> checkState_;
    // SetUpTag's "mesh-asset" test: once per configuration soup, not per tag.
    SoupPtr meshAssetConfig_;
    bool meshAssetPresent_ = false;
    // Whether the export operations write their soup (false while CheckExport runs).
    bool exportWrites_ = true;
};

// Inline: the walk makes most tags through it.
inline Tag* Container::NewTag(int32_t tagIndex, Container& tagOwner, const Ryn::PString& tagName, bool lendName) {
    Tag* tag = new Tag;
    tag->index = tagIndex;
    tag->owner = &tagOwner;
    if (lendName)
        tag->name.Lend(tagName);
    else
        tag->name = tagName;
    return tag;
}

}  // namespace DUZIri
