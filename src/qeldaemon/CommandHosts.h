// The daemon's pool of command hosts: "korvexutil qelcommandhost" processes
// that register on a connection of their own (BecomeCommandHost) and carry out
// the work the daemon hands them as command-host call notes, answering each
// with CommandHostAnswer. Hosts are started on first need, at most
// kMaxCommandHosts at a time, reused while they answer, and dismissed after a
// spell without work. One call runs per host; since the answer names no call,
// it belongs to the call waiting on that host's connection.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/Sanitizers.h"
#include "soup/KUID.h"

class DaemonConnection;
class RequestContext;
class ResultsLog;
class Store;
struct StagedInstall;
struct QelHostCall;
struct QelHostResult;

// Hosts at once. A package's install converts its entries' textures in
// all of them side by side; each call spends much of its time waiting on
// the daemon, the host's own threads and the disk, so two hosts could not
// keep pace with the entries being staged.
constexpr int kMaxCommandHosts = 4;

// The most memory a command host may map, set on its process before the
// program runs: a fault left in a host (a runaway allocation on a hostile
// file) ends that host, and the call fails, instead of taking the machine.
constexpr uint64_t kCommandHostMemoryLimit = uint64_t(2) << 30;
// AddressSanitizer and ThreadSanitizer reserve terabytes of address space
// for their shadow memory, so a sanitizer build's hosts (built with the
// daemon) could not even start under the limit: those builds alone start
// them without one (0).
constexpr uint64_t kCommandHostAddressSpace = os::kSanitizerWatches ? 0 : kCommandHostMemoryLimit;

// The pool's times and size. The defaults are the daemon's; tests shorten them.
struct CommandHostLimits {
    // From a host's start to its registration.
    std::chrono::milliseconds registration = std::chrono::seconds(30);
    // A host without work this long is dismissed.
    std::chrono::milliseconds idle = std::chrono::minutes(5);
    // One call, and the wait for a host to take it.
    std::chrono::milliseconds call = std::chrono::minutes(10);
    // At the stop: how long the hosts have to end before they are killed.
    std::chrono::milliseconds exit = std::chrono::seconds(10);
    // Hosts at once.
    int hosts = kMaxCommandHosts;
};

// Starting and ending host processes; the pool's only reach outside the daemon.
class HostProcesses {
public:
    virtual ~HostProcesses() = default;
    // Starts a host; its process id, or 0 when it could not be started.
    virtual int Start() = 0;
    virtual bool IsRunning(int processId) = 0;
    virtual void Kill(int processId) = 0;
};

// The installation's host: "<install>/bin/korvexutil qelcommandhost norender",
// hidden, with "bin" as its working folder and kCommandHostAddressSpace as
// its memory limit.
std::unique_ptr<HostProcesses> InstalledHostProcesses(const std::string& installFolder);

// The text of the error a failed call files.
inline constexpr const char* kCommandHostFailed = "Command host failed";
inline constexpr const char* kNoCommandHost = "No command host is available";

class CommandHosts {
public:
    explicit CommandHosts(std::unique_ptr<HostProcesses> processes, CommandHostLimits limits = {});
    // Stops when still running.
    ~CommandHosts();
    CommandHosts(const CommandHosts&) = delete;
    CommandHosts& operator=(const CommandHosts&) = delete;

    // BecomeCommandHost on the connection: an idle host from now on.
    void Register(DaemonConnection& connection);
    // CommandHostAnswer: the answer to the call waiting on that connection.
    void Answer(DaemonConnection& connection, std::span<const uint8_t> answer);
    // The connection's reader has ended; after this the pool never touches
    // the connection again. A call waiting on it fails.
    void ConnectionEnded(DaemonConnection& connection);

    // Sends the call to an idle host, starting one when none is idle and
    // fewer than kMaxCommandHosts run, and waits for its answer (CommandHostAnswer's
    // payload). False, with the reason (kNoCommandHost or kCommandHostFailed),
    // when no host took the call or the host dropped, ended or overran the
    // call's time; such a host is closed and its process killed.
    // `hostFailed`, when given, tells whether a host had the call and then
    // died, dropped or overran it (not the stop): the work itself failed.
    bool Call(const QelHostCall& call, std::vector<uint8_t>* answer, std::string* error,
              bool* hostFailed = nullptr);

    // Fails the waiting calls, closes every host's connection (a host's loop
    // then ends and it exits), kills hosts still starting, and waits a while
    // for every host process to end; those that do not are killed.
    void Stop();

    // What the pool holds now.
    struct Status {
        int hosts = 0;     // registered, not dismissed
        int busy = 0;      // of those, serving a call
        int sent = 0;      // of those, with their call written whole
        int starting = 0;  // started, not registered yet
        std::vector<int> processIds;  // of the registered hosts we started
    };
    Status GetStatus();

private:
    struct Answered;
    struct Waiter;
    struct Host;
    struct Starting;
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<Host> FindHost(const DaemonConnection& connection);
    // The host serves no call from now on; under the lock.
    static void Free(Host& host);
    // The pool changed: every waiting call looks again. Under the lock.
    void Changed();
    std::shared_ptr<Host> IdleHost();
    int LiveHosts() const;
    // Whether `lock` holds the pool's lock, as the functions below that take
    // one must be called.
    bool Holds(const std::unique_lock<std::mutex>& lock) const { return lock.owns_lock() && lock.mutex() == &lock_; }
    // A host leaves the pool; its connection is closed and its process
    // remembered, so the stop can wait for it.
    void Retire(const std::unique_lock<std::mutex>& lock, Host& host, bool kill);
    // Starts that passed their time or whose process ended are given up (and killed).
    void ExpireStarts(const std::unique_lock<std::mutex>& lock, Clock::time_point now);
    // A new host on its way, or null when it could not be started; the lock
    // is let go while the process starts.
    std::shared_ptr<Starting> StartHost(std::unique_lock<std::mutex>& lock);
    // A host for the waiting call: idle, or handed to it by an answer (its
    // call then written already).
    bool AcquireHost(std::unique_lock<std::mutex>& lock, Waiter& waiter, std::shared_ptr<Host>* host);
    void DismissIdleHosts();
    void AwaitProcessesEnd();

    std::unique_ptr<HostProcesses> processes_;
    const CommandHostLimits limits_;

    std::mutex lock_;
    // The end of a connection waiting for a call being written to it (the
    // calls waiting for a host have their own).
    std::condition_variable changed_;
    int awaitingSends_ = 0;  // connection ends waiting for a call's write
    // The dismisser sleeps until its next due time, or the stop.
    std::condition_variable dismisserWake_;
    std::vector<std::shared_ptr<Host>> hosts_;        // every registered connection until it ends
    std::vector<std::shared_ptr<Starting>> starting_;
    std::vector<int> leaving_;  // processes of dismissed hosts, awaited at the stop
    std::deque<Waiter*> waiting_;  // the calls waiting for a host, oldest first
    bool stopping_ = false;
    std::thread dismisser_;
};

// Runs the call in a host of the pool (none: fails); the host's log, or the
// reason it failed, goes to `log`: once with each asset the call works on as
// its context, or once without one when it names none. True when an answer
// was read; `hostFailed` as CommandHosts::Call gives it.
bool RunHostCall(CommandHosts* hosts, const QelHostCall& call, std::span<const KUID> assets, ResultsLog& log,
                 QelHostResult* result, bool* hostFailed = nullptr);
// Validates an asset folder in a host (call id 0), the host's log or the
// reason of a failure going to `log` under the asset. Once the host has
// answered, or died or overran the call (which a hostile asset can make it
// do), the store keeps what it found on the asset: faulty unless it
// validated, warnings when the log has any. The validation result.
bool ValidateInHost(CommandHosts* hosts, Store* store, std::string_view folderName, std::string_view folderPath,
                    const KUID& asset, ResultsLog& log);

// Before a commit or an install: when the folder (a content-folder name, the
// path inside it with a trailing '/', and its absolute path) holds a texture
// descriptor, a host converts its descriptors (call id 1). The host's log
// joins `log`; a failed conversion does not stop the change, whose
// validation then finds the texture unconverted. Without a pool nothing is
// converted.
// What the conversion came to: whether a host answered (true when none was
// asked), and whether it refused an output for the asset's bounds.
struct FolderConversion {
    bool answered = true;
    bool pastBounds = false;
};
FolderConversion ConvertFolderTextures(RequestContext& context, const std::string& folderName,
                                       const std::string& path, const std::string& absolutePath, const KUID& asset,
                                       ResultsLog& log);
// Whether the tree at the absolute path holds a "*.texture.txt"; links are
// not followed and at most kMaxTextureSearchEntries entries are looked at.
bool HoldsTextureDescriptor(const std::string& absolutePath);
// The same before an install of staged files; nothing for an asset open for
// edit, which the install refuses. False, with an error under the asset, when
// the asset is not to be installed: the host failed, refused an output for
// the asset's bounds, or left the files other than a conversion may.
bool ConvertStagedTextures(RequestContext& context, const StagedInstall& install, ResultsLog& log);
// The same for staged files found to hold a descriptor, with `before`, the
// files ListConvertedFolder found there: the folder is not searched again.
bool ConvertStagedDescriptors(RequestContext& context, const StagedInstall& install,
                              const std::set<std::string>& before, ResultsLog& log);
constexpr int kMaxTextureSearchEntries = 65536;

// Archive id V of the archives the daemon writes; installing needs the same.
constexpr int32_t kDaemonArchiveId = 1;

// Saves the installed assets into an archive file (absolute path) through a
// host: true when the host wrote every asset. The host's log, or the reason
// of a failure, goes to `log`.
bool ArchiveAssets(CommandHosts& hosts, const std::string& file, const std::vector<KUID>& kuids, ResultsLog& log);
// Installs the listed assets of an archive file (absolute path) through a
// host: true when the host answered; `notInstalled` is then what it could
// not install, else every listed asset.
bool InstallArchive(CommandHosts& hosts, const std::string& file, const std::vector<KUID>& kuids, ResultsLog& log,
                    std::vector<KUID>* notInstalled);
