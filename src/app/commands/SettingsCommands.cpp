// Commands that change what the daemon keeps or how it runs.
#include "app/Commands.h"
#include "assetdb/QelClient.h"

int CommandCloseQelDaemon(CommandArgs&) {
    QelClient::ShutdownDaemon();
    return 0;
}
