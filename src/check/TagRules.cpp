// The tag rules, the float-list parse, the array-size check and the KUID
// reference check. Each rule files its own messages and answers pass or fail.
#include "check/TagRules.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "assetdb/QelAssetInfo.h"
#include "check/CheckMessages.h"
#include "check/CheckNames.h"
#include "check/Container.h"
#include "check/ContentFiles.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "os/Assert.h"
#include "soup/AssetCategories.h"
#include "soup/KUID.h"

namespace DUZIri {
namespace {

// The array-size check leaves configurations older than this alone.
constexpr float kFirstBuildWithArraySizes = 2.89f;

ErrorHandler& Errors() { return *ErrorHandler::Instance(); }

// Calls `piece` for every run between single ' ' or ',' (empty runs too);
// n separators make n + 1 pieces.
template <class PieceFunction>
void ForEachPiece(const char* text, PieceFunction piece) {
    std::string current;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == ' ' || *c == ',') {
            piece(current.c_str());
            current.clear();
        } else {
            current += *c;
        }
    }
    piece(current.c_str());
}

// A number of data as the runtime library reads it, clamped: data never overflows an int.
int32_t ReadInt(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Read straight as a float: a number beyond its range becomes infinite, not undefined.
float ReadFloat(const char* text) { return std::strtof(text, nullptr); }

Container& OwnerOf(const Tag& tag) {
    KORVEX_ASSERT(tag.owner != nullptr);
    return *tag.owner;
}

// Null when the owner is the whole configuration or lies directly in it.
const Container* GrandparentOf(const Tag& tag) {
    const Container* parent = OwnerOf(tag).parent;
    return parent ? parent->parent : nullptr;
}

}  // namespace

std::vector<float> ParseFloatList(const char* text) {
    std::vector<float> values;
    ForEachPiece(text, [&](const char* piece) { values.push_back(ReadFloat(piece)); });
    return values;
}

namespace Rules {

bool IsTracksideType(Tag& tag, const SoupPtr&) {
    const Tag* type = OwnerOf(tag).FindTag(Names().type);
    if (!type) {
        Errors().AddError(CheckMessage("$tet_val_notype", {tag.name, Names().type, Names().trackside}), &tag);
        return false;
    }
    if (type->value.View() == Names().trackside.View()) return true;
    Errors().AddError(CheckMessage("$tet_val_wrongtype", {Names().type, Names().trackside, tag.name}), type);
    return false;
}

bool NeedCollateMeshes(Tag& tag, const SoupPtr&) {
    if (OwnerOf(tag).FindTag(Names().collateMeshes)) return true;
    Errors().AddError(CheckMessage("$tet_val_nocollatemeshes", {tag.name, Names().collateMeshes}), &tag);
    return false;
}

bool IsPositive(Tag& tag, const SoupPtr&) {
    if (tag.value.IsEmpty()) return false;
    for (float v : ParseFloatList(tag.value.c_str())) {
        if (v < 0.0f) {
            Errors().AddError(CheckMessage("$tet_val_notpositive", {tag.name}), &tag);
            return false;
        }
    }
    return true;
}

bool IsNotZero(Tag& tag, const SoupPtr&) {
    if (tag.value.IsEmpty()) return false;
    for (float v : ParseFloatList(tag.value.c_str())) {
        if (v == 0.0f) {
            Errors().AddError(CheckMessage("$tet_val_notzero", {tag.name}), &tag);
            return false;
        }
    }
    return true;
}

bool ScriptFileExists(Tag& tag, const SoupPtr&) {
    if (tag.value.IsEmpty()) return false;
    // A name rooted with '/' is not the asset's own file.
    if (tag.value.c_str()[0] == '/') return true;
    const DataManager& data = *DataManager::Instance();
    // Any other value is joined below the asset's folder, where leading
    // separators only double the one of the join.
    const char* relative = tag.value.c_str();
    while (*relative == '\\' || *relative == '/') ++relative;
    for (const char* extension : {".gse", ".gs"})
        if (FindAssetFile(data, WithExtension(relative, extension))) return true;
    // In a packed asset any value passes. Asked only now: a file found
    // passes either way, and the question costs a look at the disk.
    if (AssetIsPacked(data)) return true;
    Errors().AddError(CheckMessage("$tet_val_scriptfiledne", {tag.value}), &tag);
    return false;
}

bool Range(Tag& tag, const SoupPtr& arguments) {
    if (tag.value.IsEmpty()) return false;
    const float min = ReadFloat(arguments.GetNamedTagText(Names().min).c_str());
    const float max = ReadFloat(arguments.GetNamedTagText(Names().max).c_str());
    bool outside = false;
    ForEachPiece(tag.value.c_str(), [&](const char* piece) {
        const float v = ReadFloat(piece);
        if (min > v || max < v) outside = true;
    });
    if (!outside) return true;
    Errors().AddError(CheckMessage("$tet_val_notwithinrange", {tag.name, double(min), double(max)}), &tag);
    return false;
}

bool ArraySize(Tag& tag, const SoupPtr& arguments) {
    if (!arguments.HasNamedTag(Names().size)) return false;
    return CheckArraySize(tag, ReadInt(arguments.GetNamedTag(Names().size).c_str()));
}

bool NotOwnParent(Tag& tag, const SoupPtr&) {
    if (tag.name != OwnerOf(tag).name) return true;
    Errors().AddError(CheckMessage("$tet_val_notownparent"), &tag);
    return false;
}

bool MustBeOwnParent(Tag& tag, const SoupPtr&) {
    const Container* grandparent = GrandparentOf(tag);
    const DataManager& data = *DataManager::Instance();
    const CheckMesh* mesh = grandparent ? data.FindLoadedMesh(grandparent) : nullptr;
    if (!mesh) return false;
    for (const Ryn::PString& attachment : mesh->attachmentNames)
        if (attachment.View() == tag.value.View()) return true;
    std::string path = mesh->filePath;
    const size_t folderLength = data.assetFolder.size();
    if (folderLength > 0 && folderLength <= path.size()) path.erase(0, folderLength);
    Errors().AddError(CheckMessage("$tet_val_mustbeownparent", {tag.value, path.c_str()}), &tag);
    return false;
}

bool MustBeInLightContainer(Tag& tag, const SoupPtr&) {
    std::vector<int32_t> numbers;
    ForEachPiece(tag.value.c_str(), [&](const char* piece) { numbers.push_back(ReadInt(piece)); });
    const Container* grandparent = GrandparentOf(tag);
    const Container* lights = nullptr;
    for (size_t i = 0; grandparent && i < grandparent->children.size(); ++i) {
        if (grandparent->children[i]->name == Names().lights) {
            lights = grandparent->children[i].get();
            break;
        }
    }
    if (!lights) {
        Errors().AddError(CheckMessage("$tet_val_musthavealightcontainer"), &tag);
        return false;
    }
    std::unordered_set<std::string_view> present;
    for (const auto& child : lights->children) present.insert(child->name.View());
    bool result = true;
    for (int32_t number : numbers) {
        if (present.count(std::to_string(number))) continue;
        Errors().AddError(CheckMessage("$tet_val_mustbeinlightcontainer", {number}), &tag);
        result = false;
    }
    return result;
}

bool MustBePaired(Tag& tag, const SoupPtr& arguments) {
    if (tag.name == Names().initialCount && tag.value.View() == Names().zero.View()) return true;
    const Ryn::PString a = arguments.GetNamedTag(Names().zero);
    const Ryn::PString b = arguments.GetNamedTag(Names().one);
    const Container& owner = OwnerOf(tag);
    // No tag has the empty name.
    const bool foundA = !a.IsEmpty() && owner.FindTag(a);
    const bool foundB = !b.IsEmpty() && owner.FindTag(b);
    if (!foundA) Errors().AddError(CheckMessage("$tet_val_mustbepaired", {b, a}), &tag);
    if (!foundB) Errors().AddError(CheckMessage("$tet_val_mustbepaired", {a, b}), &tag);
    return foundA && foundB;
}

}  // namespace Rules

const TagRuleTableType& TagRuleTable() {
    static const TagRuleTableType table = {{
        {Ryn::PString("istracksidetype"), Rules::IsTracksideType},
        {Ryn::PString("needcollatemeshes"), Rules::NeedCollateMeshes},
        {Ryn::PString("ispositive"), Rules::IsPositive},
        {Ryn::PString("isnotzero"), Rules::IsNotZero},
        {Ryn::PString("scriptfileexists"), Rules::ScriptFileExists},
        {Ryn::PString("range"), Rules::Range},
        {Ryn::PString("arraysize"), Rules::ArraySize},
        {Ryn::PString("notownparent"), Rules::NotOwnParent},
        {Ryn::PString("mustbeownparent"), Rules::MustBeOwnParent},
        {Ryn::PString("mustbeinlightcontainer"), Rules::MustBeInLightContainer},
        {Ryn::PString("mustbepaired"), Rules::MustBePaired},
    }};
    return table;
}

bool CheckArraySize(Tag& tag, int32_t expected) {
    if (tag.value.IsEmpty()) return false;
    if (DataManager::Instance()->currentBuild < kFirstBuildWithArraySizes) return true;
    const int32_t count = static_cast<int32_t>(ParseFloatList(tag.value.c_str()).size());
    if (count == expected) return true;
    Errors().AddError(CheckMessage("$tet_val_arraywrongsize", {tag.name, expected, count}), &tag);
    return false;
}

bool CheckKUIDReference(Tag& tag) {
    if (OwnerOf(tag).name == Names().obsoleteTable) return true;
    const KUID written = KUID::Parse(tag.value.c_str(), false);
    if (written == NullKUID) {
        Errors().AddWarning(CheckMessage("$tet_val_nullkuidwarn", {tag.name}), &tag);
        return true;
    }
    AssetLookup& lookup = DataManager::Instance()->GetAssetLookup();
    // A KUID with no local version is asked for as written: asking for the
    // null KUID would name no asset, and call one the database holds absent.
    KUID kuid = lookup.ResolveKUIDLocal(written);
    if (kuid == NullKUID) kuid = written;
    // The category list and the installed bit.
    QelAssetInfo info;
    if (!lookup.GetAssetInfo(kuid, kQelAssetInfoTexts | kQelAssetInfoState, info)) {
        Errors().AddWarning(CheckMessage("$tet_val_kuidnotindatabase", {kuid.ToTagString()}), &tag);
        return true;
    }
    if (!info.IsInstalled()) {
        Errors().AddWarning(CheckMessage("$tet_val_asset_not_local", {kuid.ToTagString()}), &tag);
        return true;
    }
    if (tag.category.IsEmpty() || tag.name == Names().meshAsset ||
        CategoryListMatches(tag.category.c_str(), info.categoryList.c_str()))
        return true;
    Errors().AddError(CheckMessage("$tet_val_missmatchcategory", {kuid.ToTagString(), tag.name}), &tag);
    return false;
}

}  // namespace DUZIri
