// The script class Asset: one installed asset as scripts see it. The host
// makes Asset objects itself (context lookups, scriptable objects' Init);
// there is at most one per resolved KUID and context while it lives.
#pragma once
#include "assetdb/QelAssetInfo.h"
#include "natives/NativeObject.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

namespace GSRuntime {
class GSContext;
class GSMachine;
class GSStack;
}  // namespace GSRuntime

class KorvexBaseSpec;

class GSOAsset final : public GSONativeObject {
public:
    // The Asset object of the KUID in the context, with one count for the
    // caller (a script reference to push without another). The KUID is
    // resolved through the database once per process (ResolveKUIDLocal), so
    // a KUID kept under another version gives that version's object. Null
    // for the null KUID, one the database cannot resolve, a missing Asset
    // class record or memory running out. A new object also keeps its own
    // starting count: it lives until its context is swept.
    static GSOAsset* GetOrCreate(GSRuntime::GSContext* context, const KUID& kuid);
    // Pushes GetOrCreate's object; null to the script when there is none.
    static void Push(GSRuntime::GSStack* stack, GSRuntime::GSContext* context, const KUID& kuid);

    ~GSOAsset() override;

    const KUID& GetAssetKUID() const { return kuid_; }

    void GetKUID(GSRuntime::GSStack* stack);
    void GetLocalisedName(GSRuntime::GSStack* stack);
    void GetLocalisedDescription(GSRuntime::GSStack* stack);
    void GetCreatorName(GSRuntime::GSStack* stack);
    void LookupKUIDTable(GSRuntime::GSStack* stack);
    void FindAsset(GSRuntime::GSStack* stack);
    void GetStringTable(GSRuntime::GSStack* stack);
    void GetConfigSoup(GSRuntime::GSStack* stack);
    void GetDependencyList(GSRuntime::GSStack* stack);
    void SupportsKorvexBuildVersion(GSRuntime::GSStack* stack);
    void LoadImage(GSRuntime::GSStack* stack);
    void IsLocallyModified(GSRuntime::GSStack* stack);
    void GetInfoURL(GSRuntime::GSStack* stack);
    void GetIsFavorite(GSRuntime::GSStack* stack);
    void SetIsFavorite(GSRuntime::GSStack* stack);
    void GetParent(GSRuntime::GSStack* stack);
    void GetCategoryEra(GSRuntime::GSStack* stack);
    void GetCategoryRegion(GSRuntime::GSStack* stack);

private:
    template <class T, class... Args>
    friend T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args);
    friend class AssetObjectList;
    GSOAsset(const KUID& kuid, GSRuntime::GSContext* home) : kuid_(kuid), home_(home) {}

    // The asset's spec, acquired on first need and kept; null while it has none.
    KorvexBaseSpec* Spec();
    // The information record, fetched (all parts) when not current.
    const QelAssetInfo& Info();
    // The kuid-table entry named by parameter 1; false (raised, or no spec)
    // when there is none to hand back.
    bool LookupTableEntry(GSRuntime::GSStack* stack, KUID& entry);

    KorvexBaseSpec* spec_ = nullptr;
    const KUID kuid_;
    GSRuntime::GSContext* const home_;  // the context it was made for (its list key)
    GSOAsset* previous_ = nullptr;
    GSOAsset* next_ = nullptr;
    bool listed_ = false;
    bool infoLoaded_ = false;
    QelAssetInfo info_;
    SoupPtr config_;
};
