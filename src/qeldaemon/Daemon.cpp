// Start-up and shutdown of the daemon around its server and store.
#include "qeldaemon/Daemon.h"

#include <chrono>

#include "assetdb/QelIPC.h"
#include "core/Diagnostics.h"
#include "core/InstallPaths.h"
#include "os/Process.h"
#include "qeldaemon/Server.h"
#include "ryn/Thread.h"

namespace {

// How often the record's housekeeping runs while serving.
constexpr auto kIdleInterval = std::chrono::seconds(3);
// How long a stopping owner is awaited: about as long as a launching client
// keeps trying to connect.
constexpr int kPredecessorWaitMs = 10000;

}  // namespace

Daemon::Daemon() {
    services_.table = &table_;
    services_.store = &store_;
    services_.budget = &budget_;
    services_.requestStop = [this] { RequestStop(); };
}

Daemon::~Daemon() { Stop(); }

Daemon::StartResult Daemon::Start(const std::string& installFolder) {
    if (started_) return StartResult::Failed;
    started_ = true;
    // Ends the process when user data cannot be written, as the client does.
    InitInstallPaths(installFolder);
    InitContentFolders();
    services_.databasePath = GetAssetDatabasePath();

    std::string refusal;
    if (!IPCOpen(services_.databasePath, &refusal)) {
        if (!refusal.empty()) {
            LogPrintf("qeldaemon> refused: %s", refusal.c_str());
        } else {
            LogPrintf("qeldaemon> cannot open the record of %s", services_.databasePath.c_str());
        }
        return StartResult::Failed;
    }
    server_ = std::make_unique<Server>(services_);
    if (!server_->Listen()) {
        LogPrintf("qeldaemon> cannot listen on 127.0.0.1");
        server_.reset();
        IPCClose();
        return StartResult::Failed;
    }
    if (!ClaimRecord(server_->Port())) {
        server_.reset();
        IPCClose();
        return StartResult::AnotherOwner;
    }
    if (!store_.Open(GetInstallFolder(), GetUserDataFolder(), services_.databasePath)) {
        LogPrintf("qeldaemon> cannot open the store at %s", services_.databasePath.c_str());
        server_.reset();
        ReleaseRecord();
        return StartResult::Failed;
    }
    RegisterRequests(table_);
    hosts_ = std::make_unique<CommandHosts>(InstalledHostProcesses(GetInstallFolder()));
    services_.hosts = hosts_.get();
    if (!server_->Start()) {
        LogPrintf("qeldaemon> cannot start accepting connections");
        server_.reset();
        store_.Close();
        ReleaseRecord();
        return StartResult::Failed;
    }
    running_ = true;
    LogPrintf("qeldaemon> serving %s on port %u", services_.databasePath.c_str(), unsigned(server_->Port()));
    return StartResult::Running;
}

// Check and set under one lock: of two daemons started at once, one wins.
// A live owner without a port is stopping: the client that launched us saw
// no daemon and launches no other, so we wait for that owner to end.
bool Daemon::ClaimRecord(uint16_t port) {
    const int32_t self = Ryn::Thread::GetProcessId();
    for (bool waited = false;; waited = true) {
        IPCLock();
        const int32_t owner = IPCGetField(IPCField::ownerProcessId);
        const bool taken = owner != kIPCNoProcess && owner != self && Ryn::Thread::IsProcessAlive(owner);
        const bool stopping = taken && IPCGetField(IPCField::daemonPort) == 0;
        if (!taken) {
            IPCSetField(IPCField::ownerProcessId, self);
            IPCSetField(IPCField::daemonPort, port);
        }
        IPCUnlock();
        if (!taken) return true;
        if (!stopping || waited) {
            LogPrintf("qeldaemon> the database is served by process %d: leaving", owner);
            return false;
        }
        LogPrintf("qeldaemon> process %d is stopping: waiting for it to end", owner);
        os::AwaitProcessEnd(owner, kPredecessorWaitMs);
    }
}

// Before the listener closes: a client that finds no listener finds no port
// either, and a daemon it launches knows to wait for us.
void Daemon::WithdrawPort() {
    IPCLock();
    if (IPCGetField(IPCField::ownerProcessId) == Ryn::Thread::GetProcessId()) IPCSetField(IPCField::daemonPort, 0);
    IPCUnlock();
}

// The record outlives this process: the next daemon must not find our port.
void Daemon::ReleaseRecord() {
    IPCLock();
    if (IPCGetField(IPCField::ownerProcessId) == Ryn::Thread::GetProcessId()) {
        IPCSetField(IPCField::daemonPort, 0);
        IPCSetField(IPCField::ownerProcessId, kIPCNoProcess);
    }
    IPCUnlock();
    IPCClose();
}

void Daemon::RequestStop() {
    std::lock_guard<std::mutex> hold(stopLock_);
    stopRequested_ = true;
    stopSignal_.notify_all();
}

void Daemon::Run() {
    std::unique_lock<std::mutex> hold(stopLock_);
    while (!stopSignal_.wait_for(hold, kIdleInterval, [this] { return stopRequested_; })) {
        hold.unlock();
        IPCIdle();
        hold.lock();
    }
    hold.unlock();
    Stop();
}

void Daemon::Stop() {
    if (!running_) return;
    running_ = false;
    // The hosts go first: calls waiting on them fail, so the connections
    // that made those calls can end. A host still starting meanwhile finds
    // our port: without it, it would launch a daemon of its own.
    hosts_->Stop();
    WithdrawPort();
    server_->Stop();
    server_.reset();
    EndRepairJob(store_);
    store_.Close();
    ReleaseRecord();
    ShutdownContentFolders();
    LogPrintf("qeldaemon> stopped");
}

bool Daemon::ArchiveAssets(const std::string& file, const std::vector<KUID>& kuids, ResultsLog& log) {
    if (!hosts_) return false;
    return ::ArchiveAssets(*hosts_, file, kuids, log);
}

bool Daemon::InstallArchive(const std::string& file, const std::vector<KUID>& kuids, ResultsLog& log,
                            std::vector<KUID>* notInstalled) {
    *notInstalled = kuids;
    if (!hosts_) return false;
    return ::InstallArchive(*hosts_, file, kuids, log, notInstalled);
}

uint16_t Daemon::Port() const { return server_ ? server_->Port() : 0; }
