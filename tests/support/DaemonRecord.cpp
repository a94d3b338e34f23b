/*
 * Reads both fields within one open and close; a failed open leaves the view untouched.
 */
#include "support/DaemonRecord.h"

#include "assetdb/QelIPC.h"

bool ReadDaemonRecord(const std::string& databasePath, DaemonRecordView* view) {
    if (!IPCOpen(databasePath)) return false;
    view->owner = IPCGetField(IPCField::ownerProcessId);
    view->port = IPCGetField(IPCField::daemonPort);
    IPCClose();
    return true;
}
