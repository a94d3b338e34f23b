// Commands that change what the daemon keeps or how it runs.
#include "app/Commands.h"
#include "assetdb/QelClient.h"

int CommandCloseQelDaemon(CommandArgs&) {
    QelClient::ShutdownDaemon();
    return 0;
}

int CommandSetLanguage(CommandArgs& args) { return CommandNotAvailable(args); }

int CommandRegisterAccount(CommandArgs& args) { return CommandNotAvailable(args); }

int CommandDpxDeleteAll(CommandArgs& args) { return CommandNotAvailable(args); }

int CommandListBuilds(CommandArgs& args) { return CommandNotAvailable(args); }
