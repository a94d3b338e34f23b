// The asset database's inter-process lock and record: the named lock and the
// 36-byte shared record through which the daemon and every process using the
// database learn who owns it and on which port the daemon listens.
//
// The state is process-wide. The lock and the record outlive every process
// (nothing removes them), so an owner's port counts only while the owner
// process is alive. A process started by fork must not use its parent's open
// record: it opens its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kDatabaseIPCRecordSize = 36;

// `DatabaseIPCRecord`: the fields by their byte offset (little-endian int32;
// `useCount` and `reservedByte` are single bytes followed by three unused ones).
enum class IPCField : size_t {
    holderProcessId = 0,
    ownerProcessId = 4,
    requesterProcessId = 8,
    reserved = 12,
    mode = 16,
    useCount = 20,
    refuseAttach = 24,
    reservedByte = 28,
    daemonPort = 32,
};

// A process-id field that names no process.
constexpr int32_t kIPCNoProcess = -1;

// The names of a database's lock and record, built from its path.
struct DatabaseIPCNames {
    std::string folder;            // the database folder, as the path gave it
    std::string mutexName;         // "09731AC6-B611-4e2a-B181-578073F64F24/<folder>"
    std::string sharedMemoryName;  // mutexName + "/-ipc2"
};

// False unless the path's last component is "assets.tdx" (any case) and the
// text occurs nowhere earlier. Does not look at the file system.
bool IPCMakeNames(const std::string& assetDatabasePath, DatabaseIPCNames* names);

// Opens (or creates) the lock and the record and attaches; true at once when
// already open. Fails, leaving nothing open, on a wrong path, a missing
// folder, a lock or record the system will not give, or a record that
// refuses attachment. A lock or record that is another user's, or open to
// other users, is refused: never used, so no port it names is ever reached;
// then `refusal` (when given) says so, naming the object, else it is empty.
bool IPCOpen(const std::string& assetDatabasePath, std::string* refusal = nullptr);
// Gives up the holder slot and this process's ownership, detaches.
void IPCClose();
bool IPCIsOpen();
// Housekeeping: takes the holder slot when it is free; as holder clears dead
// owner and requester entries.
void IPCIdle();
void IPCTakeHolder();
// Writes the record's initial values and makes this process the holder.
void IPCInitRecord();
// Whether this process occupies the holder slot.
bool IPCIsHolder();

// Waits for the lock without a time limit / releases it. Re-entrant for the
// thread that holds it, and it also excludes the process's other threads.
// Both do nothing while no record is open.
void IPCLock();
void IPCUnlock();

bool IPCIsOwner();
void IPCReleaseOwnership();
// The daemon's port; 0 when no record is open, when this process is the
// owner, or when the owner process is not alive (the record outlives it).
int32_t IPCGetDaemonPort();

// One field of the open record (byte fields as their byte); 0 when none is open.
int32_t IPCGetField(IPCField field);
// Byte fields take the value's low byte. Callers that check and set together
// hold the lock.
void IPCSetField(IPCField field, int32_t value);

// The record's owner and port as they stand.
struct IPCDaemonSighting {
    int32_t owner = kIPCNoProcess;
    int32_t port = 0;
    bool operator==(const IPCDaemonSighting&) const = default;
};
// Reads them without the lock and without attaching, so that the record is
// left exactly as it was: for a process that waits for a daemon to publish
// its port. A record that does not exist, or that IPCOpen would refuse,
// names nobody.
IPCDaemonSighting IPCLookAtDaemon(const std::string& assetDatabasePath);
