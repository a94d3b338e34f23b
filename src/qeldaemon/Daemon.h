// The daemon's process life: the folders, the claim on the database's
// inter-process record, the store, serving, and the orderly stop that hands
// the record back.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qeldaemon/CommandHosts.h"
#include "qeldaemon/Connection.h"
#include "qeldaemon/FrameBudget.h"
#include "qeldaemon/Requests.h"
#include "qeldaemon/Store.h"

class Server;

class Daemon {
public:
    enum class StartResult {
        Running,
        AnotherOwner,  // a live daemon owns the database: nothing to do
        Failed,
    };

    Daemon();
    // Stops in order when still running.
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Sets the install folder (the parent of "bin") and its user-data tree,
    // listens on 127.0.0.1, claims the record (owner and port, checked and
    // set under its lock; a stopping owner is awaited first), opens the
    // store and starts accepting. Once per
    // object. The install paths are the process's: one daemon per process.
    StartResult Start(const std::string& installFolder);
    // Any thread: asks Run to stop; returns at once.
    void RequestStop();
    // Serves until a stop is requested, tidying the record every few seconds,
    // then stops in order.
    void Run();
    // Ends the command hosts, sets the record's port to 0, stops accepting,
    // closes every connection, closes the store, and under the record's lock
    // sets the owner to -1.
    void Stop();

    uint16_t Port() const;
    const std::string& DatabasePath() const { return services_.databasePath; }

    // Archive work through a command host, which no request asks for:
    // reached from a test harness that runs the daemon in its process.
    // The archive path is absolute; see ArchiveAssets and InstallArchive.
    bool ArchiveAssets(const std::string& file, const std::vector<KUID>& kuids, ResultsLog& log);
    bool InstallArchive(const std::string& file, const std::vector<KUID>& kuids, ResultsLog& log,
                        std::vector<KUID>* notInstalled);
    // The pool of command hosts; null before Start.
    CommandHosts* Hosts() { return hosts_.get(); }

private:
    bool ClaimRecord(uint16_t port);
    void WithdrawPort();
    void ReleaseRecord();

    ConnectionServices services_;
    RequestTable table_;
    FrameBudget budget_;
    Store store_;
    // Outlives the server: the connections tell it when they end.
    std::unique_ptr<CommandHosts> hosts_;
    std::unique_ptr<Server> server_;
    bool running_ = false;
    bool started_ = false;

    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stopRequested_ = false;
};
