// qelcommandhost: the process becomes a worker of the asset-database daemon.
// It registers as a command host, keeps its connection alive and carries out
// the calls the daemon sends: validate an asset, convert a folder's textures,
// save assets into an archive file and install the assets of one.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/ProgramState.h"
#include "assetdb/ContentPackage.h"
#include "assetdb/QelArchive.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelProtocol.h"
#include "assetdb/QelRequests.h"
#include "assetdb/SpecCache.h"
#include "check/ValidateAssetTask.h"
#include "core/CallbackQueue.h"
#include "core/Diagnostics.h"
#include "core/ProcessHandlers.h"
#include "results/ResultsLog.h"
#include "mesh/ResourceDatabaseHandle.h"
#include "app/TextureConversion.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "ryn/Time.h"
#include "results/AssetText.h"
#include "soup/KUID.h"
#include "soup/KUIDList.h"
#include "soup/Stream.h"

namespace {

// By command id.
constexpr const char* kArrivalLines[] = {
    "CommandHostCallback> QEL_CMDHOST_VALIDATE",
    "CommandHostCallback> QEL_CMDHOST_TEXTURECONVERT",
    "CommandHostCallback> QEL_CMDHOST_ARCHIVE_SAVETODISK",
    "CommandHostCallback> QEL_CMDHOST_ARCHIVE_INSTALL",
};
static_assert(kQelHostValidate == 0 && std::size(kArrivalLines) == kQelHostArchiveInstall + 1);

constexpr uint32_t kPassWaitMs = 50;
constexpr uint32_t kKeepAlivePasses = 100;
constexpr uint32_t kDrainWaitMs = 10;

KUIDList ToKUIDList(const std::vector<KUID>& kuids) {
    KUIDList list;
    for (const KUID& kuid : kuids) list.PushBack(kuid);
    return list;
}

std::vector<KUID> ToVector(KUIDList& list) {
    std::vector<KUID> kuids;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) kuids.push_back(*it.Get());
    return kuids;
}

// Runs a call read whole and writes its answer; an unsupported id is
// answered with nothing.
void CarryOutCall(const QelHostCall& call, TStream& answer) {
    // Held for the whole call, answer included.
    ResourceDatabaseHandle database;
    ResultsLog log;
    QelHostResult result;
    switch (call.commandId) {
        case kQelHostValidate: {
            const Ryn::PString folderName(call.folderName.View());
            database.Open(folderName);
            result.validated = RunValidateAssetTask(folderName, call.path.Std(), log);
            break;
        }
        case kQelHostTextureConvert: {
            const Ryn::PString folderName(call.folderName.View());
            database.Open(folderName);
            // The daemon converts one asset's folder: its outputs count
            // against the asset's bounds, as its extraction did.
            result.result = ConvertTexturesInFolder(folderName, call.path.Std(), log, ExtractionLimits::ForInstall());
            break;
        }
        case kQelHostArchiveSave: {
            KUIDList kuids = ToKUIDList(call.kuids);
            // False unless the file was created, every asset written and the
            // file closed without error.
            result.result = WriteQelArchiveFile(call.path.c_str(), call.value, kuids, &log) ? 1 : 0;
            break;
        }
        case kQelHostArchiveInstall: {
            KUIDList wanted = ToKUIDList(call.kuids);
            ReadQelArchive(call.value, wanted, call.path.c_str(), &log);
            result.notInstalled = ToVector(wanted);  // the requested assets not installed
            break;
        }
        default:
            LogPrintf("CommandHostCallback> unsupported commandID=%d", call.commandId);
            return;
    }
    WriteHostAnswer(answer, call.commandId, log, result);
}

// Runs what is left in the callback queue until nothing is queued or running.
void DrainCallbackQueue() {
    for (;;) {
        if (CallbackQueue::Dispatch(0) == 0 && !CallbackQueue::HasPendingWork()) return;
        Ryn::Time::Delay(kDrainWaitMs);
    }
}

}  // namespace

// One call of the daemon; its notification layer sends the answer.
void CommandHostCallback(TStream& body, TStream& answer) {
    QelHostCall call;
    // A body too short for the id reads as a validate call that failed at
    // its first field: named, but not answered.
    const QelRead read = ReadHostCall(body, call);
    if (call.commandId >= kQelHostValidate && call.commandId <= kQelHostArchiveInstall)
        LogPrintf("%s", kArrivalLines[call.commandId]);
    if (read != QelRead::Ok) return;
    CarryOutCall(call, answer);
    LogPrintf("CommandHostCallback> complete");

    // A long-running host keeps nothing of a finished call.
    if (SpecCache* specs = SpecCache::Current()) specs->Shutdown();
    FlushUnusedResources(GetResourceSystem());
}

bool QelCommandHost() {
    SetCommandHostHandler(&CommandHostCallback);
    BecomeCommandHost();
    // A request made after the daemon dropped this host would connect
    // again as a plain client, which the daemon never sends calls nor
    // dismisses: the host serves its registered connection only.
    const uint32_t registered = QelClient::GetConnectionSerial();
    InstallProcessHandlers(false);
    DisableConsoleCloseButton();
    LogPrintf("QelCommandHost");

    uint32_t passes = 0;
    while (QelClient::IsConnected() && QelClient::GetConnectionSerial() == registered) {
        if (IsConsoleCloseRequested()) break;
        WaitForMainThreadWork(kPassWaitMs);
        if (++passes % kKeepAlivePasses == 0) SendKeepAlive();
        PumpMainThread();
    }

    SetCommandHostHandler(nullptr);
    AllowConsoleClose();
    LogPrintf("QelCommandHost shutting down...");
    DrainCallbackQueue();
    return false;
}

int CommandQelCommandHost(CommandArgs&) {
    QelCommandHost();
    return 0;
}
