// qelcommandhost: the process becomes a worker of the asset-database daemon.
// It registers as a command host, keeps its connection alive and carries out
// the calls the daemon sends: validate an asset, convert a folder's textures,
// save assets into an archive file and install the assets of one.
#include <cstdint>
#include <string>

#include "app/Commands.h"
#include "app/Program.h"
#include "assetdb/ContentPackage.h"
#include "assetdb/QelArchive.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "assetdb/SpecCache.h"
#include "check/ValidateAssetTask.h"
#include "core/CallbackQueue.h"
#include "core/Diagnostics.h"
#include "core/ProcessHandlers.h"
#include "results/ResultsLog.h"
#include "mesh/ResourceDatabaseHandle.h"
#include "mesh/TextureConversion.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "ryn/Time.h"
#include "results/AssetText.h"
#include "soup/KUID.h"
#include "soup/KUIDList.h"
#include "soup/Stream.h"

namespace {

enum CommandHostCall : int32_t {
    kCallValidate = 0,
    kCallTextureConvert = 1,
    kCallArchiveSaveToDisk = 2,
    kCallArchiveInstall = 3,
};

constexpr const char* kArrivalLines[] = {
    "CommandHostCallback> QEL_CMDHOST_VALIDATE",
    "CommandHostCallback> QEL_CMDHOST_TEXTURECONVERT",
    "CommandHostCallback> QEL_CMDHOST_ARCHIVE_SAVETODISK",
    "CommandHostCallback> QEL_CMDHOST_ARCHIVE_INSTALL",
};

constexpr uint32_t kPassWaitMs = 50;
constexpr uint32_t kKeepAlivePasses = 100;
constexpr uint32_t kDrainWaitMs = 10;

// The archive calls' fields after the id.
struct ArchiveCall {
    int32_t archiveId = 0;
    Ryn::PString path;
    KUIDList kuids;
};

// The list count only bounds the loop: every KUID must come from the
// stream, so a count larger than the body stops at the first short read.
void ReadKUIDs(TStream& call, KUIDList& kuids) {
    int32_t count = 0;
    call.ReadInt32(count, 0);
    for (int32_t i = 0; i < count && call.GetError() == 0; ++i) {
        KUID kuid;
        call.ReadKUID(kuid);
        if (call.GetError() == 0) kuids.PushBack(kuid);
    }
}

bool ReadArchiveCall(TStream& call, ArchiveCall& fields) {
    call.ReadInt32(fields.archiveId, 0);
    call.ReadString(fields.path);
    ReadKUIDs(call, fields.kuids);
    return call.GetError() == 0;
}

void WriteKUIDs(TStream& answer, KUIDList& kuids) {
    answer.WriteInt32(kuids.Count());
    for (auto it = kuids.Begin(); !it.IsEnd(); it.Next()) answer.WriteKUID(*it.Get());
}

// Runs the call whose fields are still to be read. False when the call is
// malformed: the answer then stays empty.
bool CarryOutCall(int32_t commandId, TStream& call, TStream& answer) {
    switch (commandId) {
        case kCallValidate: {
            Ryn::PString folderName;
            Ryn::PString folderPath;
            call.ReadString(folderName);
            call.ReadString(folderPath);
            if (call.GetError() != 0) return false;
            ResourceDatabaseHandle database;
            database.Open(folderName);
            ResultsLog log;
            const bool valid = RunValidateAssetTask(folderName, std::string(folderPath.View()), log);
            log.Write(answer, 0);
            answer.WriteBool(valid);
            return true;
        }
        case kCallTextureConvert: {
            Ryn::PString folderName;
            Ryn::String folderPath;
            call.ReadString(folderName);
            call.ReadAnsiString(folderPath);
            if (call.GetError() != 0) return false;
            ResourceDatabaseHandle database;
            database.Open(folderName);
            ResultsLog log;
            // The daemon converts one asset's folder: its outputs count
            // against the asset's bounds, as its extraction did.
            const int32_t converted =
                ConvertTexturesInFolder(folderName, folderPath.Std(), log, ExtractionLimits::ForInstall());
            log.Write(answer, 0);
            answer.WriteInt32(converted);
            return true;
        }
        case kCallArchiveSaveToDisk: {
            ArchiveCall fields;
            if (!ReadArchiveCall(call, fields)) return false;
            ResultsLog log;
            // False unless the file was created, every asset written and the
            // file closed without error.
            const bool written = WriteQelArchiveFile(fields.path.c_str(), fields.archiveId, fields.kuids, &log);
            log.Write(answer, 0);
            answer.WriteInt32(written ? 1 : 0);
            return true;
        }
        case kCallArchiveInstall: {
            ArchiveCall fields;
            if (!ReadArchiveCall(call, fields)) return false;
            ResultsLog log;
            ReadQelArchive(fields.archiveId, fields.kuids, fields.path.c_str(), &log);
            log.Write(answer, 0);
            WriteKUIDs(answer, fields.kuids);  // the requested assets not installed
            return true;
        }
        default:
            LogPrintf("CommandHostCallback> unsupported commandID=%d", commandId);
            return true;
    }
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
void CommandHostCallback(TStream& call, TStream& answer) {
    int32_t commandId = 0;
    // A body too short for the id reads as a validate call, which then
    // fails at its first field.
    call.ReadInt32(commandId, 0);
    if (commandId >= kCallValidate && commandId <= kCallArchiveInstall) LogPrintf("%s", kArrivalLines[commandId]);
    if (!CarryOutCall(commandId, call, answer)) return;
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
