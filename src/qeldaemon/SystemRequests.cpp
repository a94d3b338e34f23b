// The daemon's own request codes: the connection's keep-alive, command-host
// registration (CommandHosts.cpp), prompts, options, the patcher's word after
// a repair, and shutdown.
#include "core/Diagnostics.h"
#include "results/ResultsLog.h"
#include "qeldaemon/CommandHosts.h"
#include "qeldaemon/Connection.h"
#include "soup/KUID.h"
#include "soup/Property.h"
#include "soup/Stream.h"

namespace {

ConnectionRequest* Own(RequestContext& context) { return dynamic_cast<ConnectionRequest*>(&context); }

void EmptyReply(RequestContext&) {}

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
    table.Add(QelRequest::KeepAlive, EmptyReply);
    table.Add(QelRequest::AnswerPrompt, EmptyReply);  // the daemon never prompts
    table.Add(QelRequest::QueryDaemonOption, EmptyReply);  // an empty reply reads as true
    table.Add(QelRequest::ClearOnlineSession, EmptyReply);  // there is no online session
    table.Add(QelRequest::GetOnlineServerAddress, GetOnlineServerAddress);
    table.Add(QelRequest::ListInstalledBuilds, ListInstalledBuilds);
    table.Add(QelRequest::NotifyPatcherRepairDone, NotifyPatcherRepairDone);
    table.Add(QelRequest::ShutdownDaemon, ShutdownDaemon);
    RegisterCommandHostRequests(table);
}
