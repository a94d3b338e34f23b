// The daemon's own request codes: the connection's keep-alive, command-host
// registration, prompts, options, shutdown, and the codes whose work comes
// with later parts of the daemon, which answer a clear failure until then.
#include "core/Diagnostics.h"
#include "core/ResultsLog.h"
#include "qeldaemon/Connection.h"
#include "soup/KUID.h"
#include "soup/Property.h"
#include "soup/Stream.h"

namespace {

constexpr const char* kNotAvailable = "not available in this build";
constexpr int32_t kSeverityError = 3;

ConnectionRequest* Own(RequestContext& context) { return dynamic_cast<ConnectionRequest*>(&context); }

// The error note ahead of the reply.
void FileNotAvailable(RequestContext& context) {
    ResultsLog log;
    log.AddMessage(kSeverityError, KorvexPropertyPtr(), Ryn::String(kNotAvailable));
    context.SendTaskLog(log);
}

void EmptyReply(RequestContext&) {}

// 3: the repair job comes with the command hosts.
void StartRepairDatabase(RequestContext& context) { FileNotAvailable(context); }

// 4: no repair job runs: not running, no progress, no status.
void GetRepairProgress(RequestContext& context) {
    TStream& reply = context.Reply();
    reply.WriteBool(false);
    reply.WriteFloat(0.0f);
    reply.WriteAnsiString(Ryn::String());
}

// 38: validation runs in a command host, which comes later.
void ValidateAssetRemote(RequestContext& context) {
    FileNotAvailable(context);
    context.Reply().WriteBool(false);
}

// 140: the daemon may send this connection command-host calls from now on.
void BecomeCommandHost(RequestContext& context) {
    if (ConnectionRequest* request = Own(context)) request->GetConnection().MarkCommandHost();
}

// 141: the host answers at once; no call of ours waits for it yet.
void CommandHostAnswer(RequestContext&) { LogPrintf("qeldaemon> command-host answer with no call waiting"); }

// 242: the default server.
void GetOnlineServerAddress(RequestContext& context) { context.Reply().WriteAnsiString(Ryn::String()); }

// 253: this daemon's build.
void ListInstalledBuilds(RequestContext& context) { context.Reply().WriteString(Ryn::PString("43434")); }

void NotifyPatcherRepairDone(RequestContext&) { LogPrintf("qeldaemon> patcher repair done"); }

// 270: the reply goes first, then the daemon stops.
void ShutdownDaemon(RequestContext& context) {
    if (ConnectionRequest* request = Own(context)) request->StopDaemonAfterReply();
}

}  // namespace

void RegisterSystemRequests(RequestTable& table) {
    table.Add(0, EmptyReply);  // keep-alive
    table.Add(3, StartRepairDatabase);
    table.Add(4, GetRepairProgress);
    table.Add(38, ValidateAssetRemote);
    table.Add(140, BecomeCommandHost);
    table.Add(141, CommandHostAnswer);
    table.Add(150, EmptyReply);  // prompt answers: the daemon never prompts
    table.Add(181, EmptyReply);  // daemon option: an empty reply reads as true
    table.Add(241, EmptyReply);  // clear the online session: there is none
    table.Add(242, GetOnlineServerAddress);
    table.Add(253, ListInstalledBuilds);
    table.Add(256, NotifyPatcherRepairDone);
    table.Add(270, ShutdownDaemon);
}
