/*
 * Serves the script natives that fetch libraries, look up assets and reach the host's hooks. The
 * asset listings share one path: an AssetFilter collects conditions, its query fills a KUIDList,
 * and the KUIDs become script objects in an array that PushArray hands to the stack. Library
 * requests go through GetScriptLibrary, which tries the context's world list, then a parent
 * context for shared libraries, and creates one last. A native whose parameter fetch fails returns
 * without pushing a result itself. RegisterKorvexScriptBaseNatives ties the script signatures to
 * the methods.
 */
#include "natives/KorvexScriptContext.h"

#include <memory>

#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelRequests.h"
#include "natives/GSOAsset.h"
#include "natives/GSOKUID.h"
#include "natives/GSOLibrary.h"
#include "natives/GSOLibrarySpec.h"
#include "natives/GSOSoup.h"
#include "natives/NativeBindings.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"
#include "natives/NativePlugins.h"
#include "core/Diagnostics.h"
#include "ryn/Time.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSLog.h"
#include "soup/AssetCategories.h"
#include "soup/KUIDList.h"

using GSRuntime::GSArray;
using GSRuntime::GSStack;

namespace {

constexpr const char kClass[] = "KorvexScriptBase";

// The asset query's conditions: every element must hold.
class AssetFilter {
public:
    // Returns the filter itself so that conditions chain; the group takes ownership of each new
    // element.
    AssetFilter& Is(QelBoolField field) {
        group_.Add(std::make_unique<QelFilterElementBool>(field));
        return *this;
    }
    AssetFilter& IsNot(QelBoolField field) {
        group_.AddNegated(std::make_unique<QelFilterElementBool>(field));
        return *this;
    }
    // Local assets the user may see and use.
    AssetFilter& UsableLocally() { return Is(kQelBoolLocal).Is(kQelBoolLocallyAvailable).Is(kQelBoolLocallyEnabled); }
    AssetFilter& InCategories(const Ryn::PString& codes) {
        group_.Add(std::make_unique<QelFilterElementString>(kQelStringCategoryList, codes));
        return *this;
    }
    // The matching KUIDs in the order of the reply.
    KUIDList Run() const {
        KUIDList found;
        QueryAssets(&group_, found);
        return found;
    }

private:
    QelFilterElementGroup group_;
};

// A new array of object elements pushed; its count moves to the stack.
bool PushArray(GSStack* stack, GSArray* array) {
    // Without an array a zero word is still pushed, so the script gets a null reference as its
    // result.
    if (!array) return stack->PushWord(0);
    const GSRuntime::GSReference reference = array->GetScriptReference();
    if (stack->PushWord(reinterpret_cast<GSRuntime::GSWord>(reference))) return true;
    // The stack did not take the reference, so its count has to be dropped here or the array would
    // leak.
    GSRuntime::Release(reference);
    return false;
}

// The Asset objects of the KUIDs, in order; one that cannot be resolved
// leaves no gap.
GSArray* AssetArray(GSRuntime::GSContext* context, KUIDList& kuids, KUID (*resolve)(const KUID&) = nullptr) {
    GSArray* array = GSArray::Make(context, GSArray::kReferences);
    if (!array) return nullptr;
    // Counts the elements stored, not the KUIDs visited. With three KUIDs whose second gives no
    // asset, the first goes to index 0 and the third to index 1.
    int32_t count = 0;
    for (auto it = kuids.Begin(); !it.IsEnd(); it.Next()) {
        // With a resolver, the array holds the asset of the KUID it returns, not of the one the
        // query found.
        const KUID kuid = resolve ? resolve(*it.Get()) : *it.Get();
        GSOAsset* asset = GSOAsset::GetOrCreate(context, kuid);
        if (!asset) continue;
        // The asset's count moves into the array.
        if (array->SetObjectElement(count, asset->GetScriptReference(), false, nullptr)) ++count;
    }
    return array;
}

// To the script system's log, when one is set.
template <class... Args>
void LogScript(const char* format, Args... args) {
    if (GSRuntime::LogFunction log = GSRuntime::GetLogFunction()) log(format, args...);
}

}  // namespace

KorvexScriptContext::KorvexScriptContext()
    : worldList_(false, reinterpret_cast<uintptr_t>(this)), nativeInterface_(CreateNativeInterface()) {
    // Called again for each context constructed.
    RegisterLibraryItemFactory();
}

KorvexScriptContext::~KorvexScriptContext() {
    // Cleared by hand because the member's own destructor would run only after this body, when the
    // native interface has already been released.
    worldList_.Clear();
    KNIRelease(nativeInterface_);
}

namespace {

// The context's Library of the spec; null when it has none yet.
GSOLibrary* FindLibrary(WorldList& list, const GSOLibrarySpec& spec) {
    // Matches by the spec's address, not by KUID, and the cast passes over list items that are not
    // Libraries.
    for (int32_t i = 0; i < list.Count(); ++i) {
        auto* library = dynamic_cast<GSOLibrary*>(list.At(i));
        if (library && &library->Spec() == &spec) return library;
    }
    return nullptr;
}

}  // namespace

// The order of the cases matters: a Library already in the list, or one from the parent, is still
// returned while this list is locked; the lock refuses only creation. Each case after the lookup
// falls through to ReleaseAssetSpec, so an early return added between them would have to release
// the spec too.
GSOLibrary* KorvexScriptContext::GetScriptLibrary(const KUID& kuid) {
    // A null KUID gives null without a log line, unlike the failures below.
    if (kuid == NullKUID) return nullptr;
    PlovendrikSpec* found = LookupAssetSpecCached(kuid, &IsGSOLibrarySpec, 0);
    if (!found) {
        LogPrintf("KorvexScriptContext::GetScriptLibrary> unable to find Library %s", kuid.ToTagString().c_str());
        return nullptr;
    }
    auto& spec = static_cast<GSOLibrarySpec&>(*found);
    GSOLibrary* library = FindLibrary(worldList_, spec);
    if (library) {
        library->InitialiseOnce();
    } else if (spec.IsShared() && GetParentContext()) {
        // The parent runs the same steps against its own list and lock. Where GetParentContext
        // gives null, as it does in this class, a shared library is created here like the others.
        library = GetParentContext()->GetScriptLibrary(kuid);
    } else if (IsListLocked()) {
        LogPrintf("KorvexScriptContext::GetScriptLibrary> attempted while list is locked");
    } else if (!(library = spec.CreateLibrary(*this))) {
        LogPrintf("KorvexScriptContext::GetScriptLibrary> unable to create instance of Library %s",
                  kuid.ToTagString().c_str());
    } else {
        // Listed before it is initialised, so a request for the same library made during its
        // initialisation finds this object instead of creating a second. An override of
        // LibraryAdded therefore sees the library uninitialised, and also sees one that fails and
        // is deleted below.
        worldList_.AddItem(library);
        LibraryAdded(library);
        library->InitialiseOnce();
        if (library->HasFailed()) {
            LogPrintf("KorvexScriptContext::GetScriptLibrary> script failure on Library %s",
                      kuid.ToTagString().c_str());
            // Taken off the list before deletion, or the list would keep a pointer to a dead
            // object.
            worldList_.RemoveItem(library);
            Ryn::Alloc::Delete(library);
            library = nullptr;
        }
    }
    ReleaseAssetSpec(found);
    return library;
}

void KorvexScriptContext::SetSystemMenuIcon(GSOLibrary*, const KUID&, const Ryn::String&, const Ryn::String&) {}

void KorvexScriptContext::BlinkSystemMenuIcon(GSOLibrary*, int32_t) {}

void KorvexScriptContext::ShowSystemMenuIconMenu(GSOLibrary*, GSStack*) {}

SoupPtr KorvexScriptContext::SystemCall(const Ryn::PString&, const SoupPtr& parameters) {
    parameters.Log();
    return SoupPtr();
}

bool KorvexScriptContext::OpenURL(const Ryn::PString&) { return false; }

void KorvexScriptContext::LibraryAdded(GSOLibrary*) {}

KorvexScriptContext* KorvexScriptContext::GetParentContext() { return nullptr; }

// ---- The context natives ----

void KorvexScriptContext::GetSeconds(GSStack* stack) { stack->PushFloat(float(Ryn::Time::GetSeconds())); }

void KorvexScriptContext::GetLibrary(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (!FetchObjectParam(stack, 1, kuid)) return;
    stack->PushObject(GetScriptLibrary(kuid->Value()), GetScriptClassRecord(ScriptClassRecord::Library));
}

void KorvexScriptContext::FindAsset(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (!FetchObjectParam(stack, 1, kuid)) return;
    GSOAsset::Push(stack, this, kuid->Value());
}

namespace {

// Both GetAssetLists: the kind's category, with the codes when given.
void PushAssetList(KorvexScriptContext* context, GSStack* stack, const Ryn::PString& kind, const char* codes) {
    // Callers pass the kind in lower case and the codes in upper case.
    Ryn::String category = GetCategoryForKindAndType(kind.c_str(), "");
    if (codes) MergeCategoryCodes(category, category.c_str(), codes);
    GSArray* array = nullptr;
    // A kind that yields no category runs no query; the script gets an empty array, not null.
    if (!category.IsEmpty()) {
        AssetFilter filter;
        filter.UsableLocally().Is(kQelBoolListingPrivilege).IsNot(kQelBoolObsolete);
        // The test is for a null pointer, so the two-argument form admits faulty assets even when
        // its codes string is empty.
        if (!codes) filter.IsNot(kQelBoolFaulty);
        KUIDList found = filter.InCategories(Ryn::PString(category.c_str())).Run();
        array = AssetArray(context, found);
    } else {
        array = GSArray::Make(context, GSArray::kReferences);
    }
    // Checked before PushArray, which may release the array. A null array gets the same warning as
    // an empty one.
    if (!array || array->GetCount() == 0) {
        LogScript("World.GetAssetList> warning: found zero assets of type '%s'", kind.c_str());
    }
    PushArray(stack, array);
}

}  // namespace

void KorvexScriptContext::GetAssetList(GSStack* stack) {
    Ryn::PString kind;
    if (!FetchStringParam(stack, 1, kind, true)) return;
    PushAssetList(this, stack, kind.Lower(), nullptr);
}

void KorvexScriptContext::GetAssetListWithCodes(GSStack* stack) {
    Ryn::PString kind, codes;
    if (!FetchStringParam(stack, 1, kind, true) || !FetchStringParam(stack, 2, codes, true)) return;
    // The pointer into the upper-cased string lasts until this statement ends, which is enough
    // because PushAssetList does not keep it.
    PushAssetList(this, stack, kind.Lower(), codes.Upper().c_str());
}

void KorvexScriptContext::SearchAssets(GSStack* stack) {
    Ryn::PString codes;
    if (!FetchStringParam(stack, 1, codes, true)) return;
    // The flag is read as a raw word, and any nonzero value counts as true.
    const bool localOnly = GSRuntime::WordInt(stack->GetParam(2)) != 0;
    AssetFilter filter;
    // When the flag is false, the local conditions are left out and the query may also return
    // assets that are not local.
    if (localOnly) filter.UsableLocally();
    filter.Is(kQelBoolListingPrivilege).IsNot(kQelBoolObsolete).InCategories(codes.Upper());
    KUIDList found = filter.Run();
    // Holds KUID objects, not Assets, so a result needs no Asset object made for it. As in
    // AssetArray, the index advances only when an element was stored.
    GSArray* array = GSArray::Make(this, GSArray::kReferences);
    if (array) {
        int32_t count = 0;
        for (auto it = found.Begin(); !it.IsEnd(); it.Next()) {
            GSOKUID* kuid = GSOKUID::Get(*it.Get(), this);
            if (kuid && array->SetObjectElement(count, kuid->GetScriptReference(), false, nullptr)) ++count;
        }
    }
    PushArray(stack, array);
}

void KorvexScriptContext::FindUpdatedAssets(GSStack* stack) {
    AssetFilter filter;
    // Does not use UsableLocally, so local assets that are disabled are reported too.
    KUIDList found = filter.Is(kQelBoolLocal).IsNot(kQelBoolObsolete).IsNot(kQelBoolUpToDate).Run();
    // Gives the newest version of each outdated asset, not the local one. Duplicates are not
    // removed: two local KUIDs that resolve to the same newest KUID give two elements.
    PushArray(stack, AssetArray(this, found, &ResolveKUIDNewest));
}

void KorvexScriptContext::KorvexSystemCall(GSStack* stack) {
    Ryn::PString name;
    GSOSoup* parameters = nullptr;
    if (!FetchStringParam(stack, 1, name, false) || !FetchObjectParam(stack, 2, parameters)) return;
    // SystemCall is virtual, so a derived context supplies the answer; the empty soup of this
    // class is wrapped in a Soup object like any other.
    PushNewObject(stack, GSOSoup::Create(this, SystemCall(name, parameters->Soup())));
}

void KorvexScriptContext::OpenURLNative(GSStack* stack) {
    Ryn::PString url;
    if (!FetchStringParam(stack, 1, url, false)) return;
    PushBool(stack, OpenURL(url));
}

void KorvexScriptContext::Log(GSStack* stack) {
    Ryn::PString text;
    if (!FetchStringParam(stack, 1, text, true)) return;
    // The script's text goes in as an argument, never as the format, so a percent sign in it is
    // printed as it stands.
    LogScript("%s", text.c_str());
}

void RegisterKorvexScriptBaseNatives(GSRuntime::GSMachine& machine) {
    using C = KorvexScriptContext;
    // The parameters in a signature must agree in order and type with what its method fetches,
    // counted from 1. The two GetAssetList rows differ only in their parameters and lead to
    // different methods; OpenURL leads to OpenURLNative, which calls the virtual hook of the
    // script's name.
    static const ContextNativeRow kNatives[] = {
        {"float", "GetSeconds()", &C::GetSeconds},
        {"Library", "GetLibrary(KUID)", &C::GetLibrary},
        {"Asset", "FindAsset(KUID)", &C::FindAsset},
        {"Asset[]", "GetAssetList(string)", &C::GetAssetList},
        {"Asset[]", "GetAssetList(string,string)", &C::GetAssetListWithCodes},
        {"KUID[]", "SearchAssets(string,bool)", &C::SearchAssets},
        {"Asset[]", "FindUpdatedAssets()", &C::FindUpdatedAssets},
        {"Soup", "KorvexSystemCall(string,Soup)", &C::KorvexSystemCall},
        {"bool", "OpenURL(string)", &C::OpenURLNative},
        {"void", "Log(string)", &C::Log},
    };
    AddContextNatives(machine, kClass, kNatives);
}
