// Edit, print, commit, revert, delete, status and validate one asset; generate KUIDs.
#include <cstdio>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelRequests.h"
#include "assetdb/QelSettings.h"
#include "results/ResultsLog.h"
#include "soup/KUID.h"
#include "soup/Property.h"
#include "soup/SoupPtr.h"

namespace {

// The command's KUID, strictly parsed; false (with the error filed) when the
// argument is missing.
bool ReadAssetArgument(CommandArgs& args, KUID& kuid) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, kMissingAssetId);
        return false;
    }
    // Only a missing argument fails here. The parsed value goes on unchecked, and a NullKUID gets
    // its message from FileUnknownAsset when the request that used it fails.
    kuid = KUID::Parse(args.argument.c_str(), true);
    return true;
}

int ExitCode(bool ok) { return ok ? 0 : -1; }

// A failed request's result, with its cause named when the daemon said none.
int FailureNamed(bool ok, const KUID& kuid, ResultsLog& log) {
    // Asks about the asset only after a failure, so a request that succeeded costs no second
    // query. The exit code follows `ok` alone, whether or not a cause was found.
    if (!ok) FileUnknownAsset(kuid, log, kAlsoNotLocal);
    return ExitCode(ok);
}

// Shifts the letter by the distance between the ASCII cases, so `upper` must be 'A' to 'Z': 'E' is
// 69, and 69 - 65 + 97 gives 101, 'e'.
char StateLetter(char upper, bool state) { return state ? upper : char(upper - 'A' + 'a'); }

}  // namespace

KorvexPropertyPtr AssetIdContext(const KUID& kuid) {
    KorvexPropertyPtr context;
    context.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
    return context;
}

void FileUnknownAsset(const KUID& kuid, ResultsLog& log, bool alsoNotLocal) {
    // The null id is settled locally, without a query.
    if (kuid == NullKUID) {
        AddError(log, "Invalid AssetID.");
        return;
    }
    QelAssetInfo info;
    // Tells a missing reply from a reply that the asset is unknown; `info.valid` alone could not
    // separate the two.
    bool answered = false;
    GetAssetInfo(kuid, info, kQelAssetInfoState, &answered);
    // Without a reply the dispatcher says why.
    if (!answered) return;
    // At most one message is filed. A known asset that is installed gets none, so the command then
    // fails with only what the request itself logged.
    if (!info.valid)
        AddAssetError(log, kuid, "Unknown AssetID.");
    else if (alsoNotLocal && !info.IsInstalled())
        AddAssetError(log, kuid, "Asset is not local.");
}

bool PrintAssetStatus(const KUID& kuid, ResultsLog& log) {
    QelAssetInfo info;
    GetAssetInfo(kuid, info, kQelAssetInfoAll);
    if (!info.valid) {
        AddAssetError(log, kuid, "Unknown AssetID.");
        return false;
    }
    // Seven letters and the terminator that "%s" needs. Upper case means the state holds: an asset
    // that is installed and open for editing, with nothing else set, prints "EIadlmf". The order
    // is part of the output.
    const char flags[8] = {
        StateLetter('E', info.IsOpenForEdit()),
        StateLetter('I', info.IsInstalled()),
        StateLetter('A', (info.stateA & kQelAssetStateAArchived) != 0),
        StateLetter('D', (info.stateA & kQelAssetStateAOnDownload) != 0),
        StateLetter('L', info.IsLocallyModified()),
        StateLetter('M', HasMissingDependencies(kuid, false)),
        StateLetter('F', IsAssetFaulty(kuid)),
        '\0',
    };
    std::printf("+ %s : %s : %s : %s\n", kuid.ToTagString().c_str(), flags, info.categoryList.c_str(),
                info.name.c_str());
    return true;
}

bool ValidateAssetCommand(const KUID& kuid, ResultsLog& log) {
    QelAssetHandle handle = AcquireAssetHandle(kuid, kHandleModeRead, &log);
    if (!handle.IsSet()) return false;
    Ryn::PString locationName;
    Ryn::String folderPath;
    if (!OpenAssetForEdit(handle, locationName, folderPath)) return false;
    // The daemon's findings arrive under the asset's context; they are
    // counted in the summary, the command itself succeeded once it asked.
    log.PushContext(AssetIdContext(kuid));
    // The location and folder come from OpenAssetForEdit, so that call must succeed first. The
    // context is pushed just before this request and popped right after it, which keeps later
    // messages from being filed under this asset.
    ValidateAssetRemote(locationName, folderPath, &log);
    log.PopContext();
    return true;
}

int CommandEdit(CommandArgs& args) {
    KUID kuid;
    if (!ReadAssetArgument(args, kuid)) return -1;
    QelAssetHandle handle = AcquireAssetHandle(kuid, kHandleModeEdit, &args.log);
    if (!handle.IsSet()) {
        AddAssetError(args.log, kuid, "Unknown AssetID.");
        return -1;
    }
    Ryn::PString locationName;
    Ryn::String folderPath;
    // An empty folder is no place to edit in: say so rather than print it.
    if (!OpenAssetForEdit(handle, locationName, folderPath)) {
        AddAssetError(args.log, kuid, "Unable to open the asset for editing.");
        return -1;
    }
    std::printf("+ %s : %s\n", kuid.ToTagString().c_str(), folderPath.c_str());
    return 0;
}

int CommandPrintConfig(CommandArgs& args) {
    KUID kuid;
    if (!ReadAssetArgument(args, kuid)) return -1;
    SoupPtr config = GetAssetConfig(kuid);
    // Tested before anything is printed, so a start line never appears without its dump.
    if (config.IsNull()) {
        AddAssetError(args.log, kuid, "Asset is not local.");
        return -1;
    }
    const Ryn::PString tag = kuid.ToTagString();
    std::printf("+ Start of %s dump\n", tag.c_str());
    // Sends the start line out first, so it stays ahead of the dump even if Print writes past this
    // buffer.
    std::fflush(stdout);
    config.Print();
    std::printf("+ End of %s dump\n", tag.c_str());
    return 0;
}

int CommandCommit(CommandArgs& args) {
    KUID kuid;
    if (!ReadAssetArgument(args, kuid)) return -1;
    QelAssetHandle handle = AcquireAssetHandle(kuid, kHandleModeEdit, nullptr);
    bool second = false;
    // The handle is not tested beforehand; CommitAsset's result decides, and FailureNamed looks up
    // the cause by KUID.
    return FailureNamed(CommitAsset(handle, 0, &args.log, &second), kuid, args.log);
}

int CommandRevert(CommandArgs& args) {
    KUID kuid;
    if (!ReadAssetArgument(args, kuid)) return -1;
    QelAssetHandle handle = AcquireAssetHandle(kuid, kHandleModeRead, nullptr);
    // Both requests get a null log, so the cause the user sees is the one FailureNamed files.
    return FailureNamed(RevertAsset(handle, nullptr), kuid, args.log);
}

int CommandDelete(CommandArgs& args) {
    KUID kuid;
    if (!ReadAssetArgument(args, kuid)) return -1;
    return FailureNamed(DeleteAsset(kuid, true, nullptr), kuid, args.log);
}

int CommandGenerateKUID(CommandArgs&) {
    const KUID kuid = GenerateKUID();
    // The user id is printed signed and may be negative; the other two parts are cast to match
    // "%u". The line is printed even for NullKUID, and only the exit code tells the failure.
    std::printf("<KUID2:%d:%u:%u>\n", kuid.userId, uint32_t(kuid.contentId), uint32_t(kuid.version));
    return ExitCode(kuid != NullKUID);
}

int CommandStatus(CommandArgs& args) {
    KUID kuid;
    if (!ReadAssetArgument(args, kuid)) return -1;
    // PrintAssetStatus files its own message, so FailureNamed here would report an unknown asset
    // twice.
    return ExitCode(PrintAssetStatus(kuid, args.log));
}

int CommandValidate(CommandArgs& args) {
    KUID kuid;
    if (!ReadAssetArgument(args, kuid)) return -1;
    // Exit code 0 means the validation was requested, not that the asset passed it.
    return FailureNamed(ValidateAssetCommand(kuid, args.log), kuid, args.log);
}
