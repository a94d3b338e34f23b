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
    table.Add(0, EmptyReply);  // keep-alive
    table.Add(150, EmptyReply);  // prompt answers: the daemon never prompts
    table.Add(181, EmptyReply);  // daemon option: an empty reply reads as true
    table.Add(241, EmptyReply);  // clear the online session: there is none
    table.Add(242, GetOnlineServerAddress);
    table.Add(253, ListInstalledBuilds);
    table.Add(256, NotifyPatcherRepairDone);
    table.Add(270, ShutdownDaemon);
    RegisterCommandHostRequests(table);
}
