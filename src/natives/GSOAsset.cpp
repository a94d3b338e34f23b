/*
 * Gives scripts their Asset objects, one per KUID and context, and answers the natives called on
 * them. GetOrCreate turns the requested KUID into the one the database keeps, searches the list of
 * live objects and creates one only when none is found. The natives then work from the object's
 * own KUID. The spec, the info record and the config are fetched on first use and kept in the
 * object, while other answers are asked for on each call. Several natives return without pushing
 * anything when a lookup fails.
 */
#include "natives/GSOAsset.h"

#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelRequests.h"
#include "assetdb/SpecCache.h"
#include "natives/GSOImage.h"
#include "natives/GSOKUID.h"
#include "natives/GSOKUIDList.h"
#include "natives/GSOSoup.h"
#include "natives/GSOStringTable.h"
#include "natives/KorvexBaseSpec.h"
#include "natives/NativeBindings.h"
#include "natives/NativeParams.h"
#include "os/Assert.h"
#include "ryn/File.h"

// Every live Asset object, newest at the head; main thread only, as scripts.
class AssetObjectList {
public:
    // Context and KUID must both match, so an object is not shared between contexts even when they
    // ask for the same asset.
    static GSOAsset* Find(const GSRuntime::GSContext* context, const KUID& kuid) {
        for (GSOAsset* object = head_; object; object = object->next_) {
            if (object->home_ == context && object->kuid_ == kuid) return object;
        }
        return nullptr;
    }
    static void Link(GSOAsset* object) {
        KORVEX_ASSERT(!object->listed_);
        object->previous_ = nullptr;
        object->next_ = head_;
        if (head_) head_->previous_ = object;
        head_ = object;
        if (!tail_) tail_ = object;
        object->listed_ = true;
    }
    // The flag makes this harmless for an object that never reached Link or was taken out earlier,
    // so the destructor can call it in either case.
    static void Unlink(GSOAsset* object) {
        if (!object->listed_) return;
        (object->previous_ ? object->previous_->next_ : head_) = object->next_;
        (object->next_ ? object->next_->previous_ : tail_) = object->previous_;
        object->previous_ = object->next_ = nullptr;
        object->listed_ = false;
    }

private:
    static inline GSOAsset* head_ = nullptr;
    static inline GSOAsset* tail_ = nullptr;
};

namespace {

struct KUIDOrder {
    // Compares user, then content, then version: (1, 5, 2) comes before (1, 6, 0), because the
    // content ids decide before the versions are looked at.
    bool operator()(const KUID& a, const KUID& b) const {
        return std::tie(a.userId, a.contentId, a.version) < std::tie(b.userId, b.contentId, b.version);
    }
};

// Requested KUID -> the KUID the database keeps it under, for the process's
// life; a null resolution is remembered too.
std::map<KUID, KUID, KUIDOrder>& Resolutions() {
    static std::map<KUID, KUID, KUIDOrder> resolutions;
    return resolutions;
}

// GetOrCreate returns its objects through here, so the caller receives one count of its own
// whether the object was found or newly made.
GSOAsset* Share(GSOAsset* object) {
    // An object leaves the list before its instance is gone.
    KORVEX_ASSERT(object->reference != nullptr);
    GSRuntime::AddRef(object->reference);
    return object;
}

// A script's file name as a path below the asset's folder: lower-cased, with
// '\' separating as '/' does. False for an absolute name or one with a ".."
// component: either would reach outside the asset.
bool AssetRelativeFileName(const Ryn::PString& name, std::string& path) {
    path = Ryn::PString::LowerOf(name.View()).c_str();
    if (!Ryn::File::StaysInside(path.c_str())) return false;
    // "Icons\Logo.TGA", already lower-cased above, comes out as "icons/logo.tga".
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return true;
}

}  // namespace

// Say A is requested and the database keeps it as B. The first call finds no object for A,
// remembers A to B and searches again for B; later calls go from the map straight to B. A null
// request, or one that resolves to null, gives null.
GSOAsset* GSOAsset::GetOrCreate(GSRuntime::GSContext* context, const KUID& requested) {
    if (requested == NullKUID) return nullptr;
    KUID kuid = requested;
    const auto cached = Resolutions().find(requested);
    if (cached != Resolutions().end()) {
        kuid = cached->second;
        if (kuid == NullKUID) return nullptr;
    }
    // A live object under this KUID is shared without asking the database to resolve it.
    if (GSOAsset* found = AssetObjectList::Find(context, kuid)) return Share(found);
    if (cached == Resolutions().end()) {
        const KUID resolved = ResolveKUIDLocal(kuid);
        // Only a KUID that changes is remembered. One that resolves to itself is resolved again
        // the next time no live object is found for it.
        if (resolved != kuid) Resolutions().emplace(kuid, resolved);
        if (resolved == NullKUID) return nullptr;
        kuid = resolved;
        // The object may already live under its resolved KUID; without this second search two
        // requested KUIDs for one asset would get separate objects.
        if (GSOAsset* found = AssetObjectList::Find(context, kuid)) return Share(found);
    }
    GSOAsset* object = MakeNativeObject<GSOAsset>(ScriptClassRecord::Asset, context, kuid, context);
    if (!object) return nullptr;
    // Linked only once creation has succeeded, so a failed one leaves no entry in the list.
    AssetObjectList::Link(object);
    // The starting count stays with the object until its context is swept.
    return Share(object);
}

void GSOAsset::Push(GSRuntime::GSStack* stack, GSRuntime::GSContext* context, const KUID& kuid) {
    PushNewObject(stack, GetOrCreate(context, kuid));
}

GSOAsset::~GSOAsset() {
    config_ = SoupPtr();
    AssetObjectList::Unlink(this);
    if (spec_) {
        // The member is already null while ReleaseAssetSpec runs, so nothing reached from there
        // can pick up the spec through this object.
        PlovendrikSpec* held = spec_;
        spec_ = nullptr;
        ReleaseAssetSpec(held);
    }
}

// Acquired once and held until the destructor releases it. A null answer is not remembered, so the
// next call tries again.
KorvexBaseSpec* GSOAsset::Spec() {
    if (!spec_) spec_ = AcquireAssetSpec(kuid_, 0);
    return spec_;
}

const QelAssetInfo& GSOAsset::Info() {
    if (!infoLoaded_) {
        // Starting from a blank record keeps values of an earlier load from showing through where
        // the new one fills nothing in. The flag below is set whatever GetAssetInfo answers, so
        // the lookup is not repeated on each call.
        info_ = QelAssetInfo();
        GetAssetInfo(kuid_, info_, kQelAssetInfoAll);
        infoLoaded_ = true;
    }
    return info_;
}

void GSOAsset::GetKUID(GSRuntime::GSStack* stack) { GSOKUID::Push(stack, kuid_, context); }

void GSOAsset::GetLocalisedName(GSRuntime::GSStack* stack) { stack->PushString(context, Info().name.c_str()); }

// Asked for on each call, unlike the name, which comes from the kept info.
void GSOAsset::GetLocalisedDescription(GSRuntime::GSStack* stack) {
    stack->PushString(context, GetAssetDescription(kuid_).c_str());
}

void GSOAsset::GetCreatorName(GSRuntime::GSStack* stack) {
    stack->PushString(context, Info().creatorName.c_str());
}

// True with the entry set; on false the callers push nothing. The name is lower-cased before the
// lookup, so "Track" and "track" reach the same tag. A tag that holds the null KUID counts as
// missing, because null is also the default answer.
bool GSOAsset::LookupTableEntry(GSRuntime::GSStack* stack, KUID& entry) {
    Ryn::PString name;
    if (!FetchStringParam(stack, 1, name, false)) return false;
    name = Ryn::PString::LowerOf(name.View());
    KorvexBaseSpec* spec = Spec();
    if (!spec) return false;
    static const Ryn::PString kuidTable("kuid-table");
    const SoupPtr table = spec->GetConfig().GetNamedSoup(kuidTable);
    entry = table.GetNamedTagAsKUID(name, NullKUID);
    if (entry != NullKUID) return true;
    std::string text = "Asset.FindKUID> unable to find '" + std::string(name.View()) + "' in kuid-table\n";
    text += "Available kuids are: ";
    // For a table with the tags a and b, the second line of the message reads: Available kuids
    // are: "a" "b".
    const int32_t count = table.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        text += '"';
        text += table.GetIndexedTagName(i).View();
        text += "\" ";
    }
    return RaiseNativeError(text.c_str());
}

void GSOAsset::LookupKUIDTable(GSRuntime::GSStack* stack) {
    KUID entry;
    if (LookupTableEntry(stack, entry)) GSOKUID::Push(stack, entry, context);
}

void GSOAsset::FindAsset(GSRuntime::GSStack* stack) {
    KUID entry;
    if (LookupTableEntry(stack, entry)) Push(stack, context, entry);
}

void GSOAsset::GetStringTable(GSRuntime::GSStack* stack) {
    if (KorvexBaseSpec* spec = Spec()) PushNewObject(stack, GSOStringTable::Create(context, spec));
}

// A config once found is kept, and later calls make their soup object from it; an empty one is
// fetched again next time.
void GSOAsset::GetConfigSoup(GSRuntime::GSStack* stack) {
    // Lookups never hand back a no-tag or untyped node: empty is the one case.
    if (config_.IsNull()) config_ = GetAssetConfig(kuid_);
    PushNewObject(stack, GSOSoup::Create(context, config_));
}

void GSOAsset::GetDependencyList(GSRuntime::GSStack* stack) {
    KUIDList dependencies;
    GetAssetDependencies(kuid_, dependencies);
    PushNewObject(stack, GSOKUIDList::Create(context, dependencies));
}

void GSOAsset::SupportsKorvexBuildVersion(GSRuntime::GSStack* stack) {
    const QelAssetInfo& info = Info();
    // The daemon fills a build for every asset it knows; 0 is none.
    if (!(info.build > 0)) {
        // The test above is written as a negation so that a NaN build ends here as well.
        PushBool(stack, false);
        return;
    }
    // Hundredths, truncated, compared as doubles: the same order as the
    // integers where they fit, and no undefined conversion where they do not
    // (a non-finite or huge version from a script). NaN supports nothing.
    const double asked = std::trunc(double(GSRuntime::WordFloat(stack->GetParam(1))) * 100.0);
    // A build of 3.75 gives 375: asking for 3.5 (350) or 3.755 (cut to 375) is true, asking for
    // 4.0 (400) is false. With NaN asked, the comparison itself is false.
    PushBool(stack, std::trunc(double(info.build) * 100.0) >= asked);
}

void GSOAsset::LoadImage(GSRuntime::GSStack* stack) {
    Ryn::PString name;
    if (!FetchStringParam(stack, 1, name, false)) return;
    std::string fileName;
    // Checked before the asset is opened, so a name leading outside it ends the call without
    // acquiring a handle.
    if (!AssetRelativeFileName(name, fileName)) return;
    const QelAssetHandle handle = AcquireAssetHandle(kuid_, kHandleModeRead, nullptr);
    Ryn::PString location;
    Ryn::String folderPath;
    if (!OpenAssetForEdit(handle, location, folderPath)) return;
    // The two parts are joined as they are, so a folder path that is not empty has to bring its
    // own closing separator.
    const std::string path = std::string(folderPath.View()) + fileName;
    PushNewObject(stack, GSOImage::LoadFromFile(context, location.c_str(), path.c_str()));
}

void GSOAsset::IsLocallyModified(GSRuntime::GSStack* stack) { PushBool(stack, IsAssetLocallyModified(kuid_)); }

void GSOAsset::GetInfoURL(GSRuntime::GSStack* stack) {
    static const Ryn::PString infoUrl("info-url");
    // Reads a config fetched for this call; it neither uses nor fills the one GetConfigSoup keeps.
    stack->PushString(context, GetAssetConfig(kuid_).GetNamedTagText(infoUrl).c_str());
}

void GSOAsset::GetIsFavorite(GSRuntime::GSStack* stack) { PushBool(stack, Info().IsFavourite()); }

void GSOAsset::SetIsFavorite(GSRuntime::GSStack* stack) {
    SetAssetFavourite(kuid_, GSRuntime::WordInt(stack->GetParam(1)) != 0);
    // The kept record still holds the old flag. Without this, GetIsFavorite would go on answering
    // the value from before the change.
    infoLoaded_ = false;
}

// A null parent KUID makes GetOrCreate answer null, and that null is what PushNewObject receives.
void GSOAsset::GetParent(GSRuntime::GSStack* stack) { Push(stack, context, Info().parent); }

void GSOAsset::GetCategoryEra(GSRuntime::GSStack* stack) {
    stack->PushString(context, Info().categoryEra.c_str());
}

void GSOAsset::GetCategoryRegion(GSRuntime::GSStack* stack) {
    stack->PushString(context, Info().categoryRegion.c_str());
}

void RegisterAssetNatives(GSRuntime::GSMachine& machine) {
    // The parameter types in a row have to agree with what its method reads: LoadImage(string)
    // fetches parameter 1 as a string, SupportsKorvexBuildVersion(float) takes the same place as a
    // float word.
    static const MemberNativeRow<GSOAsset> kNatives[] = {
        {"KUID", "GetKUID()", &GSOAsset::GetKUID},
        {"string", "GetLocalisedName()", &GSOAsset::GetLocalisedName},
        {"string", "GetLocalisedDescription()", &GSOAsset::GetLocalisedDescription},
        {"string", "GetCreatorName()", &GSOAsset::GetCreatorName},
        {"KUID", "LookupKUIDTable(string)", &GSOAsset::LookupKUIDTable},
        {"Asset", "FindAsset(string)", &GSOAsset::FindAsset},
        {"StringTable", "GetStringTable()", &GSOAsset::GetStringTable},
        {"Soup", "GetConfigSoup()", &GSOAsset::GetConfigSoup},
        {"KUIDList", "GetDependencyList()", &GSOAsset::GetDependencyList},
        {"bool", "SupportsKorvexBuildVersion(float)", &GSOAsset::SupportsKorvexBuildVersion},
        {"Image", "LoadImage(string)", &GSOAsset::LoadImage},
        {"bool", "IsLocallyModified()", &GSOAsset::IsLocallyModified},
        {"string", "GetInfoURL()", &GSOAsset::GetInfoURL},
        {"bool", "GetIsFavorite()", &GSOAsset::GetIsFavorite},
        {"void", "SetIsFavorite(bool)", &GSOAsset::SetIsFavorite},
        {"Asset", "GetParent()", &GSOAsset::GetParent},
        {"string", "GetCategoryEra()", &GSOAsset::GetCategoryEra},
        {"string", "GetCategoryRegion()", &GSOAsset::GetCategoryRegion},
    };
    AddMemberNatives(machine, "Asset", kNatives);
}
