// Per-type set-up of a tag when it is made, the export operation of each
// type, and the value lists of the definitions folder.
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check/CheckMessages.h"
#include "check/CheckNames.h"
#include "check/CompiledDefinitions.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "core/PathHelpers.h"
#include "os/Assert.h"

namespace DUZIri {
namespace {

// Comment tags are silent in configurations before build 2.5.
constexpr float kCommentsCheckedFromBuild = 2.5f;
// Empty strings in "sound" containers are accepted before build 3.1.
constexpr double kEmptySoundStringsCheckedFrom = 310.0;

// SetUpTag treats an undefined tag whose name starts with this or the next prefix as obsolete,
// even when the obsolete index does not hold the name.
constexpr std::string_view kCategoryRegionPrefix = "category-region-";
constexpr std::string_view kCategoryEraPrefix = "category-era-";

// The two mesh lists differ in one entry: this one has "lm.txt" where the edit list has plain
// "txt". So "body.lm.txt" fits both, while "body.txt" fits only the edit list.
constexpr std::array<std::string_view, 5> kFilePathMeshExtensions = {"im", "lm", "lm.txt", "pm", "srt"};
constexpr std::array<std::string_view, 5> kFilePathEditMeshExtensions = {"im", "lm", "txt", "pm", "srt"};
constexpr std::array<std::string_view, 5> kImageExtensions = {"bmp", "tga", "jpg", "texture", "txt"};
constexpr std::array<std::string_view, 1> kAnimationExtensions = {"kin"};

ErrorHandler& Errors() { return *ErrorHandler::Instance(); }

template <size_t N>
bool HasAnyExtension(std::string_view path, const std::array<std::string_view, N>& extensions) {
    for (std::string_view extension : extensions)
        if (HasExtensionIgnoreCase(path, extension)) return true;
    return false;
}

// The path without its first folder component ("a/b/c.im" gives "b/c.im").
std::string WithoutFirstFolder(const std::string& path) {
    // Either slash counts as a separator. A path without one comes back whole, so a second call on
    // "c.im" still gives "c.im".
    const size_t separator = path.find_first_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// A missing value list counts as a list without keys, so each value is then unlisted rather than
// accepted.
bool IsKeyOfLine(const FormKeys* keys, std::string_view value) { return keys && keys->Has(value); }

const FormKeys* ValueListOf(const SoupPtr& definition) {
    return DataManager::Instance()->FindFormKeys(definition.GetNamedTag(Names().source));
}

// Tells whether at least one part of a semicolon-separated value is a key. With the key "b", the
// value "x;;b" passes: "x" is no key, the empty part is skipped and "b" matches. Parts are
// compared as they stand, with no blanks trimmed.
bool IsKeyOfLineList(const FormKeys* keys, std::string_view value) {
    if (!keys) return false;
    std::string_view rest = value;
    while (!rest.empty()) {
        const size_t cut = rest.find(';');
        const std::string_view token = rest.substr(0, cut);
        if (!token.empty() && keys->Has(token)) return true;
        // Must leave before the next line: npos + 1 wraps to 0, nothing would be removed and the
        // loop would never end on a last part that is no key.
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return false;
}

// Can only switch a tag off. A tag already disabled stays so when its definition is not disabled.
void HonourDisabled(Tag& tag, const SubDefinitionRecord& definition) {
    if (definition.disabled) tag.disabled = true;
}

// The personal detail a default tag of that name takes; null for other names.
const Ryn::PString* PersonalDetailFor(const Ryn::PString& tagName, const PersonalDetails& details) {
    const CheckNames& n = Names();
    if (tagName == n.license) return &details.license;
    if (tagName == n.author) return &details.author;
    if (tagName == n.contactEmail) return &details.email;
    // Both website names take the same detail. The returned pointer refers into the caller's
    // details and is good only as long as they are.
    if (tagName == n.contactWebsite) return &details.website;
    if (tagName == n.organisation) return &details.organisation;
    if (tagName == n.website) return &details.website;
    return nullptr;
}

bool IsCommentName(const Ryn::PString& tagName) {
    return tagName == Names().semicolon || tagName == Names().bang || tagName == Names().rem;
}

// An empty value gives NullKUID without going through the parser.
KUID KUIDOf(const Tag& tag) {
    return tag.value.IsEmpty() ? NullKUID : KUID::Parse(tag.value.c_str(), false);
}

}  // namespace

// Looks the name up by its interned node, the same key AddObsoleteName inserts, so no text is
// compared. Without a check state no name is obsolete. The answer depends on ApplyObsoleteTags
// having run for the definitions of the level being walked.
bool Container::IsObsoleteName(const Ryn::PString& tagName) const {
    const CheckState* state = Driver().StateOf();
    return state && state->obsoleteNameIndex.count(tagName.Node()) != 0;
}

bool Container::IsComboBoxValueListed(const Ryn::PString& value, const SoupPtr& definition) const {
    return IsKeyOfLine(ValueListOf(definition), value.View());
}

// The value is looked up as text and not as a number, so it must be spelled as the list spells it.
bool Container::IsIntComboBoxValueListed(const Ryn::PString& value, const SoupPtr& definition) const {
    return IsKeyOfLine(ValueListOf(definition), value.View());
}

bool Container::IsListBoxValueListed(const Ryn::PString& value, const SoupPtr& definition) const {
    return IsKeyOfLineList(ValueListOf(definition), value.View());
}

// Finds the compiled record for the definition and hands over to the overload below. What
// SubDefinition returns is a temporary that lives until that call is done.
bool Container::SetUpTag(Tag& tag, const SoupPtr& definition, const SoupPtr* configSoup, Container& tagOwner) {
    return SetUpTag(tag, *DataManager::Instance()->Compiled().SubDefinition(definition), configSoup, tagOwner);
}

// Gives a new tag the type of its definition and prepares its value for that type. The result is
// no success flag: false marks the types kDoubleString, kStringKUID and kStringKUIDBrowser, while
// a tag with a bad value or no definition is reported and still returns true. ExportOperationOf
// later picks the export by the type set here.
bool Container::SetUpTag(Tag& tag, const SubDefinitionRecord& definition, const SoupPtr* configSoup,
                         Container& tagOwner) {
    const CheckNames& n = Names();
    DataManager& data = *DataManager::Instance();
    tag.definition = definition.soup;
    const TagType typeCode = definition.type;
    bool result = true;
    // The value list is fetched when the lambda is called, so types without a list cost no lookup.
    auto listed = [&](std::string_view value) {
        return IsKeyOfLine(data.FindFormKeys(definition.source), value);
    };

    if (typeCode == TagType::kString) {
        tag.type = TagType::kString;
        // A null soup means the tag does not come from a configuration. The personal detail then
        // replaces whatever value the tag had, even when the detail itself is empty.
        if (!configSoup) {
            if (const Ryn::PString* detail = PersonalDetailFor(tag.name, data.personalDetails)) tag.value = detail->View();
        }
        HonourDisabled(tag, definition);
        if (definition.hasFilter) tag.filter = definition.filter;
    } else if (typeCode == TagType::kInt) {
        tag.type = TagType::kInt;
        HonourDisabled(tag, definition);
    } else if (typeCode == TagType::kFloat) {
        tag.type = TagType::kFloat;
        HonourDisabled(tag, definition);
    } else if (typeCode == TagType::kBool) {
        tag.type = TagType::kBool;
        // An odd value is reported but kept. ExportBool later writes 0 for it, so "true" gives a
        // warning here and 0 in the output.
        if (!tag.value.IsEmpty() && tag.value.View() != n.zero.View() && tag.value.View() != n.one.View())
            Errors().AddWarning(CheckMessage("$tet_container_notboolean", {tag.name, tagOwner.name}), &tag);
    } else if (typeCode == TagType::kListBox) {
        tag.type = TagType::kListBox;
        // One listed part is enough to keep the whole value, unlisted parts included. A cleared
        // value is reported as empty when ExportListBox runs.
        if (!tag.value.IsEmpty() && !IsKeyOfLineList(data.FindFormKeys(definition.source), tag.value.View()))
            tag.value = Ryn::String();
    } else if (typeCode == TagType::kComboBox) {
        tag.type = TagType::kComboBox;
        const Ryn::PString& listName = definition.source;
        // Values from these sources name things found in the configuration or its meshes, which
        // may not be known yet while the walk is still going on. So the value is kept unchecked,
        // and sourceRegistered tells CheckListedName to look it up at export.
        if (listName == n.attachment) {
            if (definition.unique)
                data.AppendTagSequence(&tag);
            else
                data.RegisterTag(&tag);
            tag.source = listName;
            tag.sourceRegistered = true;
        } else if (listName == n.meshTable || listName == n.attachedTrack || listName == n.queues) {
            data.RegisterTagByName(listName, &tag);
            tag.source = listName;
            tag.sourceRegistered = true;
        } else if (!tag.value.IsEmpty() && !listed(tag.value.View())) {
            // Other sources are fixed lists and can be judged at once. Clearing the value makes
            // ExportComboBox report it as empty.
            tag.value = Ryn::String();
        }
    } else if (typeCode == TagType::kIntComboBox) {
        tag.type = TagType::kIntComboBox;
        // A cleared value is reported by ExportIntComboBox, which then writes it as 0.
        if (!tag.value.IsEmpty() && !listed(tag.value.View())) tag.value = Ryn::String();
    } else if (typeCode == TagType::kKUID) {
        tag.type = TagType::kKUID;
        // An empty value becomes the text of the null KUID, so the tag shows an explicit value.
        if (tag.value.IsEmpty()) tag.value = NullKUID.ToTagString().View();
    } else if (typeCode == TagType::kFilePath || typeCode == TagType::kFilePathEdit) {
        tag.type = typeCode;
        // ExportFileReference chooses its list of allowed extensions by this datatype.
        tag.datatype = definition.datatype;
        tag.fileReference = true;
        // A script tag holds a file path too, but no mesh is loaded for it.
        if (tag.name != n.script) {
            bool meshAsset = false;
            if (configSoup) {
                // The lookup is made once per soup and its answer reused while tags of the same
                // soup arrive. This relies on the soup neither gaining nor losing the mesh asset
                // tag during the walk.
                if (meshAssetConfig_.GetRoot() != configSoup->GetRoot()) {
                    meshAssetConfig_ = *configSoup;
                    meshAssetPresent_ = configSoup->HasNamedTag(n.meshAsset);
                }
                meshAsset = meshAssetPresent_;
            }
            if (meshAsset) {
                // No mesh is loaded in this case, so names that should come from it cannot be
                // verified. The flag makes CheckListedName hold back its general message about
                // unknown names.
                data.aliasSeen = true;
            } else {
                // The mesh is loaded for the owning container, and CheckListedName later asks for
                // loaded meshes by container.
                data.LoadMeshForCheck(data.AssetFilePath(tag.value.View()), &tagOwner);
            }
        }
    } else if (typeCode == TagType::kVector2) {
        tag.type = TagType::kVector2;
    } else if (typeCode == TagType::kVector3) {
        tag.type = TagType::kVector3;
    } else if (typeCode == TagType::kVector4) {
        tag.type = TagType::kVector4;
    } else if (typeCode == TagType::kVector5) {
        tag.type = TagType::kVector5;
    } else if (typeCode == TagType::kFloatList) {
        tag.type = TagType::kFloatList;
    } else if (typeCode == TagType::kDoubleString) {
        tag.type = TagType::kDoubleString;
        result = false;
    } else if (typeCode == TagType::kStringKUID) {
        tag.type = TagType::kStringKUID;
        result = false;
    } else if (typeCode == TagType::kStringKUIDBrowser) {
        tag.type = TagType::kStringKUIDBrowser;
        result = false;
    } else if (typeCode == TagType::kKUIDBrowser) {
        tag.type = TagType::kKUIDBrowser;
        if (definition.hasCategory) tag.category = definition.category;
        if (definition.hasFilter) tag.filter = definition.filter;
    } else {
        tag.type = TagType::kUnknown;
        // Leaves before any message; the tag stays kUnknown and ExportUnknown writes its text as
        // it is.
        if (IsCommentName(tag.name) && data.currentBuild < kCommentsCheckedFromBuild) return result;
        const std::string_view view = tag.name.View();
        if (IsObsoleteName(tag.name) || view.starts_with(kCategoryRegionPrefix) ||
            view.starts_with(kCategoryEraPrefix)) {
            const Ryn::PString text = CheckMessage("$tet_container_obsoletetag", {tag.name, tagOwner.name});
            // The same text is an error for configurations in the current form and only a warning
            // for older ones.
            if (data.BuildCode() >= kCurrentFormBuildCode)
                Errors().AddError(text, &tag);
            else
                Errors().AddWarning(text, &tag);
        } else {
            Errors().AddError(CheckMessage("$tet_container_nodefinition", {tag.name, tagOwner.name}), &tag);
        }
    }
    return result;
}

// ---- Export operations ----

Container::ExportOperation Container::ExportOperationOf(TagType tagType) {
    // The position in this table is the numeric value of TagType, so a new type needs its entry at
    // the matching place. The third entry is null on purpose of the lookup: code 2 has no
    // operation, and callers must be ready for null.
    static constexpr std::array<ExportOperation, kTagTypeCount> kOperations = {
        &Container::ExportFloat,       &Container::ExportString,        nullptr,
        &Container::ExportInt,         &Container::ExportBool,          &Container::ExportVector2,
        &Container::ExportVector3,     &Container::ExportVector4,       &Container::ExportVector5,
        &Container::ExportFloatList,   &Container::ExportComboBox,      &Container::ExportIntComboBox,
        &Container::ExportListBox,     &Container::ExportDoubleString,  &Container::ExportKUID,
        &Container::ExportFilePath,    &Container::ExportFilePathEdit,  &Container::ExportStringKUID,
        &Container::ExportKUIDBrowser, &Container::ExportStringKUIDBrowser, &Container::ExportUnknown,
    };
    const auto code = static_cast<int32_t>(tagType);
    // The test is made on the signed code, before the cast to size_t would turn a negative one
    // into a huge index.
    if (code < 0 || code >= kTagTypeCount) return nullptr;
    return kOperations[static_cast<size_t>(code)];
}

// As in the other typed exports, the validators run whether or not exportWrites_ is set, so a
// check without output reports the same problems. Text that is no number is written as 0, and
// "1.5m" as 1.5.
bool Container::ExportFloat(Tag& tag, SoupPtr& out) {
    const bool result = tag.RunValidators();
    if (exportWrites_) out.SetNamedTag(tag.name, static_cast<float>(std::atof(tag.value.c_str())));
    return result;
}

bool Container::ExportString(Tag& tag, SoupPtr& out) {
    bool result = true;
    if (!tag.value.IsEmpty()) {
        result = tag.RunValidators();
    } else {
        // Scaled by 100 to compare with the limit: a build of 2.9 gives about 290, below 310, so
        // an empty string in a "sound" container passes silently.
        const double build = static_cast<double>(DataManager::Instance()->currentBuild) * 100.0;
        const bool silentSound = build < kEmptySoundStringsCheckedFrom && tag.owner && tag.owner->name == Names().sound;
        if (!silentSound) {
            Errors().AddError(CheckMessage("$tet_container_emptystringerr", {tag.name, tag.owner->name}), &tag);
            result = false;
        }
    }
    // The value is written even when the checks failed; the caller learns of the failure from the
    // result alone.
    if (exportWrites_) out.SetNamedTag(tag.name, tag.value.View());
    return result;
}

bool Container::ExportInt(Tag& tag, SoupPtr& out) {
    const bool result = tag.RunValidators();
    // Base 10 is fixed, so "010" is ten and not octal. Parsing stops at the first character that
    // does not fit: "12.7" gives 12, and text without a leading number gives 0.
    if (exportWrites_) out.SetNamedTag(tag.name, static_cast<int32_t>(std::strtol(tag.value.c_str(), nullptr, 10)));
    return result;
}

bool Container::ExportBool(Tag& tag, SoupPtr& out) {
    const bool result = tag.RunValidators();
    // Written as an integer, and anything but exactly "1" becomes 0.
    if (exportWrites_) out.SetNamedTag(tag.name, static_cast<int32_t>(tag.value.View() == Names().one.View() ? 1 : 0));
    return result;
}

namespace {
// Shared by the vector types. The validators and the size check both run, so one failure does not
// hide the other. The parsed list is written as it is, without padding or cutting it to the
// expected size.
bool ExportVector(Tag& tag, SoupPtr& out, int32_t size, bool write) {
    bool result = tag.RunValidators();
    if (!CheckArraySize(tag, size)) result = false;
    if (write) out.SetNamedTag(tag.name, ParseFloatList(tag.value.c_str()));
    return result;
}
}  // namespace

bool Container::ExportVector2(Tag& tag, SoupPtr& out) { return ExportVector(tag, out, 2, exportWrites_); }
bool Container::ExportVector3(Tag& tag, SoupPtr& out) { return ExportVector(tag, out, 3, exportWrites_); }
bool Container::ExportVector4(Tag& tag, SoupPtr& out) { return ExportVector(tag, out, 4, exportWrites_); }
bool Container::ExportVector5(Tag& tag, SoupPtr& out) { return ExportVector(tag, out, 5, exportWrites_); }

// Unlike the vectors, a float list may have any number of entries, so no size is checked.
bool Container::ExportFloatList(Tag& tag, SoupPtr& out) {
    const bool result = tag.RunValidators();
    if (exportWrites_) out.SetNamedTag(tag.name, ParseFloatList(tag.value.c_str()));
    return result;
}

namespace {
// The check mesh's path as messages show it.
std::string MeshPathForMessage(const CheckMesh& mesh) { return WithoutFirstFolder(WithoutFirstFolder(mesh.filePath)); }

// Steps 1 and 2 of combo and list boxes: the empty value, then a value that
// must name a registered container or an attachment point.
bool CheckListedName(Tag& tag, bool comboBox) {
    const CheckNames& n = Names();
    DataManager& data = *DataManager::Instance();
    Container& owner = *tag.owner;
    bool result = true;
    // An empty value is reported but does not by itself make the result false, and the steps below
    // still run for a registered source.
    if (tag.value.IsEmpty()) {
        const char* id = comboBox ? "$tet_container_emptycombobox" : "$tet_container_emptylistbox";
        Errors().AddError(CheckMessage(id, {tag.name, owner.name}), &tag);
    }
    // Values of other sources were already compared with their list by SetUpTag, so only
    // registered names need the search below.
    if (!tag.sourceRegistered || data.IsKnownAttachmentName(tag.value.View(), tag.source)) return result;

    // A mesh element hangs on the sibling its attParent tag names, so a failed lookup is blamed on
    // that sibling's mesh. With the mesh path "a/b/body.im" the message shows "body.im", as two
    // folders are dropped.
    if (tag.source == n.attachment && owner.type == n.meshElement) {
        const Tag* attParent = owner.FindTag(n.attParent);
        if (!attParent) {
            Errors().AddError(CheckMessage("$tet_container_noattparent", {owner.name}), &tag);
            return false;
        }
        if (owner.parent) {
            for (const auto& sibling : owner.parent->children) {
                if (sibling->name.View() != attParent->value.View()) continue;
                const CheckMesh* mesh = data.FindLoadedMesh(sibling.get());
                // Without a loaded mesh there is nothing to name in a message, so the sibling is
                // passed over and the result stays true unless another one fails.
                if (!mesh) continue;
                Errors().AddError(CheckMessage("$tet_container_notavalidpossibility",
                                               {tag.value, owner.name, MeshPathForMessage(*mesh).c_str()}),
                                  &tag);
                result = false;
            }
        }
        return result;
    }
    if (tag.source == n.attachment && comboBox && (owner.type == n.effectCorona || owner.type == n.effectAttachment)) {
        // For these effects the mesh belongs to the container two levels up. If that level or its
        // mesh is absent, the value passes without a message.
        const Container* grandparent = owner.parent ? owner.parent->parent : nullptr;
        const CheckMesh* mesh = grandparent ? data.FindLoadedMesh(grandparent) : nullptr;
        if (mesh) {
            Errors().AddError(CheckMessage("$tet_container_notavalidpossibility",
                                           {tag.value, owner.name, MeshPathForMessage(*mesh).c_str()}),
                              &tag);
            result = false;
        }
        return result;
    }
    // After a mesh problem or an alias, the list of known names may be incomplete, and an unknown
    // name is then no proof of a mistake. The result stays true in that case.
    if (!data.meshProblemReported && !data.aliasSeen) {
        const std::string path = owner.ContainerPath();
        Errors().AddError(CheckMessage("$tet_container_notavalidpossibility2", {tag.name, tag.value, path.c_str()}),
                          &tag);
        result = false;
    }
    return result;
}
}  // namespace

// The name check comes first and the validators run even if it fails, so both sets of messages
// appear.
bool Container::ExportComboBox(Tag& tag, SoupPtr& out) {
    bool result = CheckListedName(tag, true);
    if (!tag.RunValidators()) result = false;
    if (exportWrites_) out.SetNamedTag(tag.name, tag.value.View());
    return result;
}

bool Container::ExportIntComboBox(Tag& tag, SoupPtr& out) {
    if (tag.value.IsEmpty())
        Errors().AddError(CheckMessage("$tet_container_emptycombobox", {tag.name, tag.owner->name}), &tag);
    // Only the validators decide the result; the empty value reported above does not make it
    // false.
    const bool result = tag.RunValidators();
    if (exportWrites_) out.SetNamedTag(tag.name, static_cast<int32_t>(std::strtol(tag.value.c_str(), nullptr, 10)));
    return result;
}

bool Container::ExportListBox(Tag& tag, SoupPtr& out) {
    bool result = CheckListedName(tag, false);
    if (!tag.RunValidators()) result = false;
    if (exportWrites_) out.SetNamedTag(tag.name, tag.value.View());
    return result;
}

bool Container::ExportKUID(Tag& tag, SoupPtr& out) {
    const bool result = tag.RunValidators();
    if (exportWrites_) out.SetNamedTag(tag.name, KUIDOf(tag));
    return result;
}

// The index tagsByName_ is keyed by the name's node, so a tag must be renamed through its own
// container. Setting tag.name directly would leave it filed under the old name.
void Container::RenameTag(Tag& tag, const Ryn::PString& newName) {
    if (tag.name == newName) return;
    // Has to come before the assignment, since the old node is needed to find the entry.
    tagsByName_.Remove(tag.name.Node(), &tag);
    tag.name = newName;
    tagsByName_.Add(newName.Node(), &tag);
}

// The tag's name is data here, entered by the user, so an empty one is an error. The KUID is taken
// before the validators run, so what is written is the value held on entry.
bool Container::ExportStringKUID(Tag& tag, SoupPtr& out) {
    const KUID kuid = KUIDOf(tag);
    bool result = true;
    if (tag.name.IsEmpty()) {
        Errors().AddError(CheckMessage("$tet_container_emptyname", {tag.name, tag.owner->name}), &tag);
        result = false;
    }
    if (!tag.RunValidators()) result = false;
    // Lowered only after the checks, so messages and validators see the name as entered: "Front"
    // is reported as "Front" but written as "front". The tag itself keeps the lower-case name
    // afterwards.
    tag.owner->RenameTag(tag, tag.name.Lower());
    if (exportWrites_) out.SetNamedTag(tag.name, kuid);
    return result;
}

bool Container::ExportDoubleString(Tag& tag, SoupPtr& out) {
    bool result = true;
    if (tag.name.IsEmpty()) {
        Errors().AddError(CheckMessage("$tet_container_emptyname", {tag.name, tag.owner->name}), &tag);
        result = false;
    }
    // An empty value is only a warning here, yet it still makes the result false.
    if (tag.value.IsEmpty()) {
        Errors().AddWarning(CheckMessage("$tet_container_emptystringwarn", {tag.name, tag.owner->name}), &tag);
        result = false;
    }
    if (!tag.RunValidators()) result = false;
    tag.owner->RenameTag(tag, tag.name.Lower());
    if (exportWrites_) out.SetNamedTag(tag.name, tag.value.View());
    return result;
}

namespace {
// Checks a file path and writes it in output form. It works on a copy, so the tag keeps its own
// spelling. The datatype selects the extension list, and a datatype other than the three below
// gets no extension check. A wrong extension is reported as an error but leaves the result as it
// is.
template <size_t N>
bool ExportFileReference(Tag& tag, SoupPtr& out, const std::array<std::string_view, N>& meshExtensions, bool write) {
    const CheckNames& n = Names();
    bool result = true;
    if (tag.value.IsEmpty()) {
        Errors().AddError(CheckMessage("$tet_container_emptystringwarn", {tag.name, tag.owner->name}), &tag);
        result = false;
    }
    std::string path = tag.value.c_str();
    for (char& c : path)
        if (c == '/') c = '\\';
    const char* wrongExtension = nullptr;
    if (tag.datatype == n.meshes) {
        if (!HasAnyExtension(path, meshExtensions)) wrongExtension = "$tet_container_nomeshext";
    } else if (tag.datatype == n.image) {
        if (!HasAnyExtension(path, kImageExtensions)) wrongExtension = "$tet_container_nopictureext";
    } else if (tag.datatype == n.animation) {
        if (!HasAnyExtension(path, kAnimationExtensions)) wrongExtension = "$tet_container_noanimationext";
    }
    if (wrongExtension) Errors().AddError(CheckMessage(wrongExtension, {tag.name, tag.owner->name}), &tag);
    if (!tag.RunValidators()) result = false;
    // Must follow the extension checks, which need the full name. Dropping the four characters of
    // ".txt" turns "skin/wood.texture.txt" into "skin\wood.texture", since the slashes were
    // changed above.
    if (HasExtensionIgnoreCase(path, "txt")) path.resize(path.size() - 4);
    if (write) out.SetNamedTag(tag.name, std::string_view(path));
    return result;
}
}  // namespace

bool Container::ExportFilePath(Tag& tag, SoupPtr& out) { return ExportFileReference(tag, out, kFilePathMeshExtensions, exportWrites_); }

bool Container::ExportFilePathEdit(Tag& tag, SoupPtr& out) {
    return ExportFileReference(tag, out, kFilePathEditMeshExtensions, exportWrites_);
}

// The reference is checked even when the validators failed, and the KUID is written in either
// case.
bool Container::ExportKUIDBrowser(Tag& tag, SoupPtr& out) {
    const KUID kuid = KUIDOf(tag);
    bool result = tag.RunValidators();
    if (!CheckKUIDReference(tag)) result = false;
    if (exportWrites_) out.SetNamedTag(tag.name, kuid);
    return result;
}

// Joins the empty-name check of ExportStringKUID with the reference check of ExportKUIDBrowser.
// The name is written in its own case, as RenameTag is not called here.
bool Container::ExportStringKUIDBrowser(Tag& tag, SoupPtr& out) {
    const KUID kuid = KUIDOf(tag);
    bool result = true;
    if (tag.name.IsEmpty()) {
        Errors().AddError(CheckMessage("$tet_container_emptyname", {tag.name, tag.owner->name}), &tag);
        result = false;
    }
    if (!tag.RunValidators()) result = false;
    if (!CheckKUIDReference(tag)) result = false;
    if (exportWrites_) out.SetNamedTag(tag.name, kuid);
    return result;
}

// Returns true without running validators: SetUpTag has already dealt with the missing definition,
// and the text is passed on unchanged.
bool Container::ExportUnknown(Tag& tag, SoupPtr& out) {
    if (exportWrites_) out.SetNamedTag(tag.name, tag.value.View());
    return true;
}

}  // namespace DUZIri
