// The database's inter-process lock and record over the os layer's named
// lock and shared record.
#include "assetdb/QelIPC.h"

#include "core/ConsoleOutput.h"
#include "os/Assert.h"
#include "os/SharedRecord.h"
#include "ryn/File.h"
#include "ryn/Sync.h"
#include "ryn/Thread.h"

namespace {

// Coordinates the processes that share one asset database, through a named lock and a small shared
// record of process ids, a mode, a use count and a port. One static IPCState serves the whole
// process: its thread mutex guards the state, and IPCLock adds the inter-process lock on top.
// IPCOpen derives the names from the database path, then creates or joins the record. IPCIdle is
// meant to be called repeatedly: it claims a free holder slot and, as holder, clears entries of
// dead processes. IPCClose gives up this process's slots and detaches.
constexpr const char* kMutexPrefix = "09731AC6-B611-4e2a-B181-578073F64F24";
constexpr const char* kSharedMemorySuffix = "-ipc2";
constexpr const char* kDatabaseFileName = "assets.tdx";
constexpr size_t kDatabaseFileNameLength = 10;
constexpr int32_t kInitialMode = 3;
constexpr uint8_t kUseCountUnkept = 255;

struct IPCState {
    Ryn::Mutex threads;  // the process's own threads; the flock excludes other processes
    os::NamedLock mutex;
    os::SharedRecord record;
    int32_t processId = 0;
    bool open = false;
    // Local note that this process took the holder slot; the record can change hands later, so
    // IPCClose checks the slot again.
    bool holder = false;
    bool locked = false;  // this process holds the flock
};

IPCState& State() {
    // Built on first use, so a call made during static initialisation still finds it constructed.
    static IPCState state;
    return state;
}

// Lock takes of this thread that IPCUnlock still has to release.
thread_local int t_lockDepth = 0;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// These two fields are one byte wide; a 32-bit access would take in the bytes beside them.
bool IsByteField(IPCField field) { return field == IPCField::useCount || field == IPCField::reservedByte; }

// The engine's path join: exactly one separator between the parts.
std::string JoinNamePath(const std::string& head, const std::string& tail) {
    size_t headEnd = head.size();
    while (headEnd > 0 && IsSeparator(head[headEnd - 1])) --headEnd;
    size_t tailStart = 0;
    while (tailStart < tail.size() && IsSeparator(tail[tailStart])) ++tailStart;
    // "abc/" and "/def" give "abc/def". A separator is put in even when one of the parts is empty.
    return head.substr(0, headEnd) + '/' + tail.substr(tailStart);
}

// Changes ASCII letters only and keeps the length, so an offset found in the result also fits the
// original path.
std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The record is read and written only by a thread that holds `threads`, so
// that no other thread closes it meanwhile.
int32_t Get(IPCField field) {
    IPCState& s = State();
    KORVEX_ASSERT(s.threads.IsHeldByCurrentThread());
    // The enum value of a field is its byte offset in the record.
    const size_t offset = static_cast<size_t>(field);
    return IsByteField(field) ? s.record.LoadByte(offset) : s.record.LoadInt32(offset);
}

void Set(IPCField field, int32_t value) {
    IPCState& s = State();
    KORVEX_ASSERT(s.threads.IsHeldByCurrentThread());
    const size_t offset = static_cast<size_t>(field);
    if (IsByteField(field)) {
        s.record.StoreByte(offset, static_cast<uint8_t>(value));
        return;
    }
    s.record.StoreInt32(offset, value);
}

bool IsDead(int32_t processId) { return !Ryn::Thread::IsProcessAlive(processId); }

// Under the lock: clears the field when it still names that dead process.
void ClearDeadEntry(IPCField field, int32_t deadId, const char* logFormat) {
    IPCLock();
    // The caller saw the dead id without the inter-process lock; another process may have replaced
    // it since, and a live entry must not be erased.
    if (Get(field) == deadId) {
        ConsolePrintf(logFormat, deadId);
        Set(field, kIPCNoProcess);
    }
    IPCUnlock();
}

// Attaching to a record another process made; false when it refuses.
bool AttachExisting() {
    // The lock must be held across the tests and the writes below, or two processes could both
    // initialise the record or lose a count.
    KORVEX_ASSERT(t_lockDepth > 0);
    if (Get(IPCField::refuseAttach) != 0) return false;
    if (Get(IPCField::mode) == 0 && Get(IPCField::holderProcessId) == 0) IPCInitRecord();
    if (Get(IPCField::mode) == 0) {
        // In mode 0 no count is kept, and IPCClose likewise leaves the count alone in that mode.
        Set(IPCField::useCount, kUseCountUnkept);
    } else {
        Set(IPCField::useCount, static_cast<uint8_t>(Get(IPCField::useCount) + 1));
    }
    return true;
}

void Detach() {
    IPCState& s = State();
    KORVEX_ASSERT(s.threads.IsHeldByCurrentThread());
    s.record.Close();
    s.mutex.Close();  // closing drops the flock too
    s.locked = false;
    s.holder = false;
    s.open = false;
}

}  // namespace

// For "C:\Data\Assets.tdx" the folder is "C:\Data", the mutex name is the prefix plus "/C:/Data",
// and the record name adds "/-ipc2" to that. The folder keeps its case and separators, as it is
// used for a file system check.
bool IPCMakeNames(const std::string& assetDatabasePath, DatabaseIPCNames* names) {
    const std::string lower = ToLowerAscii(assetDatabasePath);
    const size_t found = lower.find(kDatabaseFileName);
    // The npos test has to come first: npos + 10 wraps to 9 and would match any path of nine
    // characters.
    if (found == std::string::npos || found + kDatabaseFileNameLength != lower.size()) return false;
    // The file name must be a whole path component.
    if (found == 0 || !IsSeparator(lower[found - 1])) return false;
    names->folder = assetDatabasePath.substr(0, found - 1);
    std::string mutexName = JoinNamePath(kMutexPrefix, names->folder);
    for (char& c : mutexName) {
        if (c == '\\') c = '/';
    }
    names->mutexName = mutexName;
    names->sharedMemoryName = JoinNamePath(mutexName, kSharedMemorySuffix);
    return true;
}

bool IPCOpen(const std::string& assetDatabasePath, std::string* refusal) {
    IPCState& s = State();
    // Held for the whole call, while IPCLock and IPCIdle lock the same mutex again on this thread,
    // so the mutex must be recursive.
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    if (refusal) refusal->clear();
    // A second open succeeds without looking at its path; the first database stays in use.
    if (s.open) return true;
    DatabaseIPCNames names;
    if (!IPCMakeNames(assetDatabasePath, &names)) return false;
    if (names.folder.empty() || !Ryn::File::IsFolder(names.folder.c_str())) return false;
    s.processId = Ryn::Thread::GetProcessId();
    std::string untrusted;
    if (!s.mutex.Open(names.mutexName, &untrusted)) {
        if (refusal && !untrusted.empty()) *refusal = "the asset database's lock " + untrusted;
        return false;
    }
    // Set before the record exists because IPCLock does nothing while this is false.
    s.open = true;

    // Taken before the record is opened, so that another process cannot join between its creation
    // and the first values.
    IPCLock();
    bool created = false;
    if (!s.record.Open(names.sharedMemoryName, kDatabaseIPCRecordSize, &created, &untrusted)) {
        // Unlocked first, while the lock is still open; the guard above keeps the thread mutex
        // held, as Detach requires.
        IPCUnlock();
        Detach();
        if (refusal && !untrusted.empty()) *refusal = "the asset database's record " + untrusted;
        return false;
    }
    if (created) {
        IPCInitRecord();
    } else if (!AttachExisting()) {
        IPCUnlock();
        IPCClose();
        return false;
    }
    IPCUnlock();

    // The first pass may take the holder slot, the second then tidies as holder.
    IPCIdle();
    IPCIdle();
    return true;
}

void IPCClose() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    if (!s.open) return;
    IPCLock();
    if (Get(IPCField::ownerProcessId) == s.processId) Set(IPCField::ownerProcessId, kIPCNoProcess);
    // Only while the slot is still ours: another process may have taken it over.
    if (s.holder && Get(IPCField::holderProcessId) == s.processId) {
        Set(IPCField::holderProcessId, kIPCNoProcess);
        if (Get(IPCField::mode) != 0) Set(IPCField::useCount, static_cast<uint8_t>(Get(IPCField::useCount) - 1));
    }
    IPCUnlock();
    Detach();
}

bool IPCIsOpen() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    return s.open;
}

void IPCIdle() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    if (!s.open) return;
    if (!s.holder) {
        // A look without the inter-process lock keeps the usual pass cheap; IPCTakeHolder repeats
        // the test under the lock before it writes.
        const int32_t holder = Get(IPCField::holderProcessId);
        if (holder == kIPCNoProcess || holder == s.processId || IsDead(holder)) IPCTakeHolder();
        return;
    }
    const int32_t owner = Get(IPCField::ownerProcessId);
    if (owner != kIPCNoProcess && owner != s.processId && IsDead(owner)) {
        ClearDeadEntry(IPCField::ownerProcessId, owner,
                       "IPCIdle> clearing dead database owner (owner processID was %d)\n");
    }
    const int32_t requester = Get(IPCField::requesterProcessId);
    if (requester != kIPCNoProcess && requester != s.processId && IsDead(requester)) {
        ClearDeadEntry(IPCField::requesterProcessId, requester,
                       "IPCIdle> clearing dead database requester (requester processID was %d)\n");
    }
    // When this process is both requester and owner its request has been met and can be cleared.
    // The copies read above serve as a first test, repeated under the lock.
    if (requester != s.processId || owner != s.processId) return;
    IPCLock();
    if (Get(IPCField::requesterProcessId) == s.processId && Get(IPCField::ownerProcessId) == s.processId) {
        Set(IPCField::requesterProcessId, kIPCNoProcess);
    }
    IPCUnlock();
}

void IPCTakeHolder() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    if (!s.open) return;
    IPCLock();
    const int32_t holder = Get(IPCField::holderProcessId);
    // Our own id there is left by a dead process whose id we now carry.
    if (holder == kIPCNoProcess || holder == s.processId || IsDead(holder)) {
        Set(IPCField::holderProcessId, s.processId);
        s.holder = true;
    }
    IPCUnlock();
}

// Takes only the thread mutex: IPCOpen and AttachExisting call it with the inter-process lock
// held. The use count of 1 stands for this process, which also becomes holder.
void IPCInitRecord() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    if (!s.open) return;
    Set(IPCField::holderProcessId, s.processId);
    Set(IPCField::ownerProcessId, kIPCNoProcess);
    Set(IPCField::requesterProcessId, kIPCNoProcess);
    Set(IPCField::reserved, 0);
    Set(IPCField::mode, kInitialMode);
    Set(IPCField::useCount, 1);
    Set(IPCField::refuseAttach, 0);
    Set(IPCField::reservedByte, 0);
    Set(IPCField::daemonPort, 0);
    s.holder = true;
}

bool IPCIsHolder() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    return s.open && s.holder;
}

void IPCLock() {
    IPCState& s = State();
    s.threads.Lock();
    if (!s.open) {
        // The depth is not raised here, so the matching IPCUnlock returns at once.
        s.threads.Unlock();
        return;
    }
    ++t_lockDepth;  // the thread mutex stays held until the matching IPCUnlock
    // Nested takes share one inter-process lock. If taking it failed, the flag stays false and a
    // nested call tries again.
    if (!s.locked) s.locked = s.mutex.Lock();
}

void IPCUnlock() {
    if (t_lockDepth == 0) return;
    IPCState& s = State();
    // After two takes the depth goes 2, 1, 0 and only the second release drops the inter-process
    // lock. That happens before the thread mutex is let go, so no other thread sees the flag
    // halfway through the change.
    if (--t_lockDepth == 0 && s.locked) {
        s.mutex.Unlock();
        s.locked = false;
    }
    s.threads.Unlock();
}

bool IPCIsOwner() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    // Open is tested first, since there is no record to read otherwise.
    return s.open && Get(IPCField::ownerProcessId) == s.processId;
}

void IPCReleaseOwnership() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    if (!s.open) return;
    IPCLock();
    if (Get(IPCField::ownerProcessId) == s.processId) Set(IPCField::ownerProcessId, kIPCNoProcess);
    IPCUnlock();
}

int32_t IPCGetDaemonPort() {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    if (!s.open) return 0;
    const int32_t owner = Get(IPCField::ownerProcessId);
    // A dead owner's port can still stand in the record, so it is not handed out; the owner itself
    // gets 0 as well.
    if (owner == s.processId || IsDead(owner)) return 0;
    return Get(IPCField::daemonPort);
}

int32_t IPCGetField(IPCField field) {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    return s.open ? Get(field) : 0;
}

void IPCSetField(IPCField field, int32_t value) {
    IPCState& s = State();
    Ryn::SingleLock<Ryn::Mutex> guard(s.threads);
    // Takes no inter-process lock: a caller that reads a field and writes it back has to put
    // IPCLock and IPCUnlock around both.
    if (s.open) Set(field, value);
}

// Uses a record object of its own, opened for reading, so it works before IPCOpen and leaves the
// process's state alone. Without a usable path or record it returns the default sighting. No lock
// is taken, so owner and port may come from different moments.
IPCDaemonSighting IPCLookAtDaemon(const std::string& assetDatabasePath) {
    IPCDaemonSighting sighting;
    DatabaseIPCNames names;
    os::SharedRecord record;
    if (!IPCMakeNames(assetDatabasePath, &names) || !record.OpenToRead(names.sharedMemoryName, kDatabaseIPCRecordSize))
        return sighting;
    sighting.owner = record.LoadInt32(size_t(IPCField::ownerProcessId));
    sighting.port = record.LoadInt32(size_t(IPCField::daemonPort));
    return sighting;
}
