// The handlers of the daemon's own requests, which need no store: the
// connection's keep-alive, prompts, options, the patcher's word after a
// repair, and shutdown.
#include "core/Diagnostics.h"
#include "results/ResultsLog.h"
#include "qeldaemon/CommandHosts.h"
#include "qeldaemon/Connection.h"
#include "qeldaemon/RequestHandlers.h"
#include "soup/KUID.h"
#include "soup/Property.h"
#include "soup/Stream.h"

namespace {

ConnectionRequest* Own(RequestContext& context) { return dynamic_cast<ConnectionRequest*>(&context); }

}  // namespace

namespace Serve {

void EmptyReply(RequestContext&) {}

// ListInstalledBuilds: this daemon's build.
void ListInstalledBuilds(RequestContext& context) { context.Reply().WriteString(Ryn::PString("43434")); }

void NotifyPatcherRepairDone(RequestContext&) { LogPrintf("qeldaemon> patcher repair done"); }

// ShutdownDaemon: the reply goes first, then the daemon stops.
void ShutdownDaemon(RequestContext& context) {
    if (ConnectionRequest* request = Own(context)) request->StopDaemonAfterReply();
}

}  // namespace Serve
