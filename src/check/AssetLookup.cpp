// The asset lookup of the KUID checks: the daemon's answers unless a test or
// a benchmark put its own in place.
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelRequests.h"
#include "check/DataManager.h"

namespace DUZIri {
namespace {

class DaemonAssetLookup final : public AssetLookup {
public:
    KUID ResolveKUIDLocal(const KUID& kuid) override { return ::ResolveKUIDLocal(kuid); }
    // A request that failed reads as an asset the database does not know.
    bool GetAssetInfo(const KUID& kuid, int32_t partMask, QelAssetInfo& info) override {
        return ::GetAssetInfo(kuid, info, partMask);
    }
};

}  // namespace

AssetLookup& DataManager::GetAssetLookup() {
    static DaemonAssetLookup daemon;
    return assetLookup_ ? *assetLookup_ : daemon;
}

void DataManager::SetAssetLookup(AssetLookup* lookup) { assetLookup_ = lookup; }

}  // namespace DUZIri
