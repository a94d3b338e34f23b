// The container checks: each looks at a whole checked soup after its export,
// files its own messages and answers pass or fail.
#include "check/ContainerChecks.h"

#include <unordered_set>

#include "check/CheckMessages.h"
#include "check/CheckNames.h"
#include "check/Container.h"
#include "check/ContentFiles.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"

namespace DUZIri {
namespace {

ErrorHandler& Errors() { return *ErrorHandler::Instance(); }

const Container* FirstChildNamed(const Container& container, const Ryn::PString& name) {
    for (const auto& child : container.children)
        if (child->name == name) return child.get();
    return nullptr;
}

}  // namespace

namespace ContainerChecks {

// Every later one of a repeated name gets the message once: the pairs it
// forms with each earlier one would all file the same text for it.
bool UniqueNames(Container& container, const SoupPtr&) {
    bool result = true;
    std::unordered_set<const Ryn::PStringNode*> seen;
    for (const auto& child : container.children) {
        if (seen.insert(child->name.Node()).second) continue;
        Errors().AddError(CheckMessage("$tet_val_duplicatecontainername", {child->name, container.name}), child.get());
        result = false;
    }
    seen.clear();
    for (const auto* list : {&container.keyTags, &container.tags}) {
        for (const auto& tag : *list) {
            if (seen.insert(tag->name.Node()).second) continue;
            Errors().AddError(CheckMessage("$tet_val_duplicatetagname", {tag->name, container.name}), tag.get());
            result = false;
        }
    }
    return result;
}

bool HasValidTextureFile(Container& container, const SoupPtr&) {
    const DataManager& data = *DataManager::Instance();
    const Tag* texture = nullptr;
    for (const auto& tag : container.tags) {
        if (tag->name == Names().texture || tag->name == Names().assetFilename) {
            texture = tag.get();
            break;
        }
    }
    if (texture) {
        for (const char* extension : {".texture", ".texture.txt"})
            if (FindAssetFile(data, WithExtension(texture->value.c_str(), extension))) return true;
    }
    // A packed asset passes whatever it names. Asked only now: a file found
    // passes either way, and the question costs a look at the disk.
    if (AssetIsPacked(data)) return true;
    if (!texture) {
        Errors().AddError(CheckMessage("$tet_val_texturefilenotspecified"));
        return false;
    }
    Errors().AddError(CheckMessage("$tet_val_texturefiledne", {texture->value}), texture);
    return false;
}

bool MeshTableHasShadow(Container& container, const SoupPtr&) {
    if (!container.wholeConfiguration) return true;
    const Container* meshTable = FirstChildNamed(container, Names().meshTable);
    if (!meshTable || FirstChildNamed(*meshTable, Names().shadow)) return true;
    Errors().AddWarning(CheckMessage("$tet_val_shadow_missing"), &container);
    return false;
}

bool MeshTableHasVisibleMesh(Container& container, const SoupPtr&) {
    if (!container.wholeConfiguration) return true;
    const Container* meshTable = FirstChildNamed(container, Names().meshTable);
    if (!meshTable) return true;
    for (const auto& mesh : meshTable->children) {
        const Tag* autoCreate = mesh->FindTag(Names().autoCreate);
        if (autoCreate && autoCreate->value.View() != Names().zero.View()) return true;
    }
    Errors().AddWarning(CheckMessage("$tet_val_no_visible_mesh"), &container);
    return false;
}

}  // namespace ContainerChecks

const ContainerCheckTableType& ContainerCheckTable() {
    static const ContainerCheckTableType table = {{
        {Ryn::PString("uniquenames"), ContainerChecks::UniqueNames},
        {Ryn::PString("hasvalidtexturefile"), ContainerChecks::HasValidTextureFile},
        {Ryn::PString("meshtablehasshadow"), ContainerChecks::MeshTableHasShadow},
        {Ryn::PString("meshtablehasvisiblemesh"), ContainerChecks::MeshTableHasVisibleMesh},
    }};
    return table;
}

}  // namespace DUZIri
