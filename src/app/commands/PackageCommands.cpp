// Content-package commands: writing installed assets to a package.
#include <cstdio>
#include <string>

#include "app/Commands.h"
#include "assetdb/ContentPackage.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelRequests.h"
#include "core/PathHelpers.h"
#include "core/ResultsLog.h"
#include "soup/KUID.h"
#include "soup/Property.h"

namespace {

constexpr int kSeverityError = 3;
// Ask the daemon for the files packed and the checksum set.
constexpr int32_t kPackedWithChecksum = 3;

void AddError(ResultsLog& log, const char* text) { log.AddMessage(kSeverityError, KorvexPropertyPtr(), Ryn::String(text)); }

void AddAssetError(ResultsLog& log, const KUID& kuid, const char* text) {
    KorvexPropertyPtr context;
    context.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
    log.AddMessage(kSeverityError, context, Ryn::String(text));
}

// The path's extension is "cdp", letters in any case.
bool HasPackageExtension(const char* path) {
    const char* extension = nullptr;
    return LocateExtension(extension, path) && Ryn::PString(extension).Lower() == Ryn::PString("cdp");
}

// Adds the installed asset's data soup to the package; false, with the error
// filed, when the asset is not installed or its data did not come.
bool AddAsset(ContentPackage& package, const KUID& kuid, ResultsLog& log) {
    QelAssetInfo info;
    GetAssetInfo(kuid, info, kQelAssetInfoAll);
    if (!info.valid || !info.IsInstalled()) {
        AddAssetError(log, kuid, "Asset is not local.");
        return false;
    }
    SoupPtr entry = GetAssetDataSoup(kuid, &log, kPackedWithChecksum);
    // Without a data soup the package would silently lack the asset.
    if (!ContentPackage::HasValidKUID(entry)) {
        AddAssetError(log, kuid, "Unable to read the asset's data.");
        return false;
    }
    // The same asset named twice goes in once.
    package.AddContent(entry);
    return true;
}

}  // namespace

int CommandCreateCDP(CommandArgs& args) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, "Missing output path parameter.");
        return -1;
    }
    if (!HasPackageExtension(args.argv[2])) {
        AddError(args.log, "The output filename must have a .cdp extension.");
        return -1;
    }
    ContentPackage package;
    for (int i = 3; i < args.argc; ++i) {
        const KUID kuid = KUID::Parse(args.argv[i], false);
        if (kuid == NullKUID) {
            AddError(args.log, "Invalid AssetID.");
            return -1;
        }
        if (!AddAsset(package, kuid, args.log)) return -1;
    }
    // Only adding an asset sets the kind, version and tables; without them
    // an empty package could not be read back.
    if (package.CountAssets() == 0) package.RebuildTables();
    const Ryn::PString error = package.SaveToFile(UserPath(args.argv[2]).c_str());
    if (error.IsEmpty()) return 0;
    std::fprintf(stderr, "%s\n", error.c_str());
    return -1;
}
