// The pool of command hosts, and the work the daemon hands them: validation
// for ValidateAssetRemote, archive saves and installs.
#include "qeldaemon/CommandHosts.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelProtocol.h"
#include "core/Diagnostics.h"
#include "core/PathHelpers.h"
#include "results/ResultsLog.h"
#include "os/Assert.h"
#include "os/Process.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/Connection.h"
#include "qeldaemon/ConvertedFolder.h"
#include "qeldaemon/RequestHandlers.h"
#include "qeldaemon/Store.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Property.h"
#include "soup/Stream.h"

namespace {

using namespace std::chrono_literals;

// How often a wait for a starting host looks whether its process still runs.
constexpr auto kStartCheckInterval = 100ms;
// The dismisser looks at least this often at starting hosts and leavers.
constexpr auto kDismisserInterval = 1s;
// After the kill at the stop: how long a killed host has to go.
constexpr auto kKillWait = 1s;
constexpr auto kExitPoll = 20ms;

class InstalledHosts final : public HostProcesses {
public:
    explicit InstalledHosts(const std::string& installFolder)
        : program_(installFolder + "/bin/korvexutil"), folder_(installFolder + "/bin") {}

    int Start() override {
        return os::LaunchProcess(program_, "qelcommandhost norender", folder_, os::kLaunchHidden,
                                 kCommandHostAddressSpace);
    }
    bool IsRunning(int processId) override { return os::IsProcessAlive(processId); }
    void Kill(int processId) override { os::KillProcess(processId); }

private:
    std::string program_;
    std::string folder_;
};

// The context that makes a message name the asset; none for the null KUID.
KorvexPropertyPtr AssetContext(const KUID& kuid) {
    KorvexPropertyPtr context;
    if (kuid != NullKUID) context.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
    return context;
}

void AddError(ResultsLog& log, const KUID& kuid, const std::string& text) {
    log.AddMessage(Severity::Error, AssetContext(kuid), Ryn::String(text));
}

// The asset as a list of one; none for the null KUID.
std::span<const KUID> OneAsset(const KUID& kuid) {
    return kuid != NullKUID ? std::span<const KUID>(&kuid, 1) : std::span<const KUID>();
}

// Once under each asset, so that every asset the work was for has its failure.
void AddError(ResultsLog& log, std::span<const KUID> assets, const std::string& text) {
    if (assets.empty()) AddError(log, NullKUID, text);
    for (const KUID& kuid : assets) AddError(log, kuid, text);
}

}  // namespace

std::unique_ptr<HostProcesses> InstalledHostProcesses(const std::string& installFolder) {
    return std::make_unique<InstalledHosts>(installFolder);
}

// ---- The pool ----

// Where a call's answer lands; the caller may wake after its host took the
// next call.
struct CommandHosts::Answered {
    bool done = false;
    std::vector<uint8_t> bytes;
    // Wakes the caller alone: when the answer lands, or its host ends or
    // leaves the pool.
    std::condition_variable wake;
};

// A call waiting for a host. A host that answers goes to the oldest one
// straight away: the thread that received the answer writes its call.
struct CommandHosts::Waiter {
    std::span<const uint8_t> call;       // the call note's body
    std::shared_ptr<Answered> answered;  // where its answer lands
    std::shared_ptr<Host> handed;        // the host it was handed, if any
    bool written = false;                // the handed host's call write is over
    bool sent = false;                   // and it went whole
    // Woken alone when it is handed a host or comes first in turn, so that
    // one answer does not wake every waiting call; with all of them when the
    // pool changes otherwise.
    std::condition_variable wake;
};

struct CommandHosts::Host {
    DaemonConnection* connection = nullptr;
    int processId = 0;  // 0: a host we did not start
    bool busy = false;
    bool sending = false;   // a call is being written to the connection
    bool retired = false;   // dismissed, failed or stopped: never chosen again
    bool ended = false;     // the connection's reader has ended
    std::shared_ptr<Answered> call;  // the call it serves while busy
    Clock::time_point idleSince;
};

struct CommandHosts::Starting {
    int processId = 0;  // 0 while the process is being started
    Clock::time_point deadline;
    bool failed = false;
    // A host that registered before its start had returned the process id.
    std::shared_ptr<Host> host;
};

CommandHosts::CommandHosts(std::unique_ptr<HostProcesses> processes, CommandHostLimits limits)
    : processes_(std::move(processes)), limits_(limits) {
    dismisser_ = std::thread([this] { DismissIdleHosts(); });
}

CommandHosts::~CommandHosts() { Stop(); }

std::shared_ptr<CommandHosts::Host> CommandHosts::FindHost(const DaemonConnection& connection) {
    for (const auto& host : hosts_)
        if (host->connection == &connection) return host;
    return nullptr;
}

std::shared_ptr<CommandHosts::Host> CommandHosts::IdleHost() {
    for (const auto& host : hosts_)
        if (!host->busy && !host->retired && !host->ended) return host;
    return nullptr;
}

int CommandHosts::LiveHosts() const {
    int live = int(starting_.size());
    for (const auto& host : hosts_)
        if (!host->retired && !host->ended) ++live;
    return live;
}

void CommandHosts::Register(DaemonConnection& connection) {
    std::unique_lock<std::mutex> hold(lock_);
    if (FindHost(connection)) return;  // registered already
    auto host = std::make_shared<Host>();
    host->connection = &connection;
    host->idleSince = Clock::now();
    // Hosts are alike, so the registration is taken as the oldest start's.
    if (!starting_.empty()) {
        Starting& start = *starting_.front();
        if (start.processId > 0)
            host->processId = start.processId;
        else
            start.host = host;  // the id follows once the start returns
        starting_.erase(starting_.begin());
    }
    hosts_.push_back(host);
    LogPrintf("qeldaemon> command host registered (process %d)", host->processId);
    if (stopping_) Retire(hold, *host, false);
    Changed();
}

void CommandHosts::Answer(DaemonConnection& connection, std::span<const uint8_t> answer) {
    // The caller is woken once the pool's lock is let go, as it takes the
    // lock first thing: woken while the lock is held, it would only sleep
    // again on it.
    struct WakeOnReturn {
        std::shared_ptr<Answered> call;
        ~WakeOnReturn() {
            if (call) call->wake.notify_one();
        }
    } wakeCaller;
    std::unique_lock<std::mutex> hold(lock_);
    std::shared_ptr<Host> host = FindHost(connection);
    if (!host || !host->busy || !host->call || host->call->done || host->retired) {
        LogPrintf("qeldaemon> command-host answer with no call waiting");
        return;
    }
    const std::shared_ptr<Answered> call = host->call;
    call->bytes.assign(answer.begin(), answer.end());
    call->done = true;
    wakeCaller.call = call;
    // Its call is over: the host may take the next one at once, while the
    // caller has yet to wake. Not while the call is still being written.
    if (host->sending) return;
    Free(*host);
    if (stopping_ || waiting_.empty()) {
        Changed();
        return;
    }
    // The oldest waiting call takes the host now, ahead of this answer's
    // reply, without a thread hop.
    Waiter& next = *waiting_.front();
    waiting_.pop_front();
    next.handed = host;
    host->busy = true;
    host->call = next.answered;
    host->sending = true;
    hold.unlock();
    const bool sent = connection.SendNote(kQelNoteCommandHostCall, next.call);
    hold.lock();
    host->sending = false;
    next.sent = sent;
    next.written = true;
    // Nothing changed for the other waiting calls.
    next.wake.notify_one();
    if (awaitingSends_ > 0) changed_.notify_all();
}

void CommandHosts::Free(Host& host) {
    host.busy = false;
    host.call.reset();
    host.idleSince = Clock::now();
}

void CommandHosts::Changed() {
    changed_.notify_all();
    for (Waiter* waiter : waiting_) waiter->wake.notify_one();
}

void CommandHosts::ConnectionEnded(DaemonConnection& connection) {
    std::unique_lock<std::mutex> hold(lock_);
    std::shared_ptr<Host> host = FindHost(connection);
    if (!host) return;
    host->ended = true;
    if (host->call) host->call->wake.notify_one();
    Changed();
    // A call may still be writing to the connection, which goes once we return.
    ++awaitingSends_;
    changed_.wait(hold, [&] { return !host->sending; });
    --awaitingSends_;
    if (!host->retired && host->processId > 0) leaving_.push_back(host->processId);
    hosts_.erase(std::find(hosts_.begin(), hosts_.end(), host));
    if (!host->retired) LogPrintf("qeldaemon> command host left (process %d)", host->processId);
}

void CommandHosts::Retire(const std::unique_lock<std::mutex>& lock, Host& host, bool kill) {
    KORVEX_ASSERT(Holds(lock));
    if (host.retired) return;
    host.retired = true;
    if (host.call) host.call->wake.notify_one();
    if (!host.ended) host.connection->Close();
    if (host.processId > 0) {
        if (kill) processes_->Kill(host.processId);
        leaving_.push_back(host.processId);
    }
    Changed();
}

void CommandHosts::ExpireStarts(const std::unique_lock<std::mutex>& lock, Clock::time_point now) {
    KORVEX_ASSERT(Holds(lock));
    for (auto it = starting_.begin(); it != starting_.end();) {
        Starting& start = **it;
        if (start.processId <= 0) {
            ++it;
            continue;
        }
        const bool running = processes_->IsRunning(start.processId);
        if (running && now < start.deadline) {
            ++it;
            continue;
        }
        if (running) {
            LogPrintf("qeldaemon> command host %d did not register in time: killed", start.processId);
            processes_->Kill(start.processId);
            leaving_.push_back(start.processId);
        } else {
            LogPrintf("qeldaemon> command host %d ended before it registered", start.processId);
        }
        start.failed = true;
        it = starting_.erase(it);
        Changed();
    }
}

std::shared_ptr<CommandHosts::Starting> CommandHosts::StartHost(std::unique_lock<std::mutex>& lock) {
    KORVEX_ASSERT(Holds(lock));
    // The place is taken before the lock is let go, so that callers meanwhile
    // do not start more hosts than the pool holds.
    auto start = std::make_shared<Starting>();
    starting_.push_back(start);
    lock.unlock();
    const int processId = processes_->Start();
    lock.lock();
    if (processId <= 0 || stopping_) {
        if (processId > 0) processes_->Kill(processId);  // the stop came first
        else LogPrintf("qeldaemon> cannot start a command host");
        std::erase(starting_, start);
        Changed();
        return nullptr;
    }
    start->processId = processId;
    start->deadline = Clock::now() + limits_.registration;
    LogPrintf("qeldaemon> command host %d started", processId);
    // Registered already (a host counted as this start's while it started).
    if (start->host && processId > 0) {
        start->host->processId = processId;
        if (start->host->retired || start->host->ended) leaving_.push_back(processId);
    }
    return start;
}

bool CommandHosts::AcquireHost(std::unique_lock<std::mutex>& lock, Waiter& waiter, std::shared_ptr<Host>* host) {
    KORVEX_ASSERT(Holds(lock));
    const Clock::time_point deadline = Clock::now() + limits_.call;
    // Idle hosts go to the calls in the order they came: a caller waiting on
    // the oldest call (an install takes its entries in order) is not passed
    // over by newer ones.
    waiting_.push_back(&waiter);
    struct Leave {
        CommandHosts& hosts;
        Waiter* waiter;
        ~Leave() {
            std::erase(hosts.waiting_, waiter);
            // The next in turn may take an idle host; for the others nothing changed.
            if (!hosts.waiting_.empty()) hosts.waiting_.front()->wake.notify_one();
        }
    } leave{*this, &waiter};
    std::shared_ptr<Starting> mine;
    for (;;) {
        // Handed a host, the call is the host's: it is not given up.
        if (waiter.handed) {
            if (waiter.written) {
                *host = waiter.handed;
                return true;
            }
            waiter.wake.wait(lock);
            continue;
        }
        if (stopping_) return false;
        if (waiting_.front() == &waiter) {
            if (std::shared_ptr<Host> idle = IdleHost()) {
                *host = idle;
                return true;
            }
        }
        // The host started for this call never came.
        if (mine && mine->failed) return false;
        // One start at a time per call: it waits for the host it started.
        const bool waitingForMine = mine && std::find(starting_.begin(), starting_.end(), mine) != starting_.end();
        if (!waitingForMine && LiveHosts() < limits_.hosts) {
            mine = StartHost(lock);
            if (!mine && !IdleHost() && !waiter.handed) return false;
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        waiter.wake.wait_until(lock, std::min(deadline, now + kStartCheckInterval));
        ExpireStarts(lock, Clock::now());
    }
}

bool CommandHosts::Call(const QelHostCall& call, std::vector<uint8_t>* answer, std::string* error,
                        bool* hostFailed) {
    if (hostFailed) *hostFailed = false;
    // Written before a host is taken, so that the host gets it at once.
    Ryn::DynamicBuffer body;
    TBuffer stream(&body, false);
    WriteHostCall(stream, call);
    Waiter waiter;
    waiter.call = {body.Data(), body.DataLength()};
    waiter.answered = std::make_shared<Answered>();
    const std::shared_ptr<Answered>& answered = waiter.answered;
    std::unique_lock<std::mutex> lock(lock_);
    std::shared_ptr<Host> host;
    if (!AcquireHost(lock, waiter, &host)) {
        *error = kNoCommandHost;
        return false;
    }
    bool sent = waiter.sent;
    if (!waiter.handed) {
        host->busy = true;
        host->call = answered;
        host->sending = true;
        DaemonConnection* connection = host->connection;
        lock.unlock();
        sent = connection->SendNote(kQelNoteCommandHostCall, waiter.call);
        lock.lock();
        host->sending = false;
        if (awaitingSends_ > 0) changed_.notify_all();
    }
    // Answered, the host may serve another call by now: only the answer is
    // looked at then.
    if (sent)
        answered->wake.wait_until(lock, Clock::now() + limits_.call,
                                  [&] { return answered->done || host->ended || host->retired; });
    if (answered->done) {
        *answer = std::move(answered->bytes);
        // Answered while the call was being written: freed here.
        if (host->call == answered) {
            Free(*host);
            Changed();
        }
        return true;
    }
    // Unanswered, the host is still this call's.
    KORVEX_ASSERT(host->call == answered);
    Free(*host);
    LogPrintf("qeldaemon> command host %d failed call %d (%s)", host->processId, call.commandId,
              host->ended || !sent ? "connection lost" : host->retired ? "stopping" : "no answer in time");
    // The host had the call and died or overran it: what it worked on made
    // it fail, unless the stop took it away.
    if (hostFailed) *hostFailed = sent && !stopping_;
    // A host that overran its time may be stuck for good: it is ended.
    Retire(lock, *host, !host->ended);
    *error = kCommandHostFailed;
    return false;
}

void CommandHosts::DismissIdleHosts() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        ExpireStarts(lock, now);
        Clock::time_point next = now + kDismisserInterval;
        for (const auto& host : hosts_) {
            if (host->busy || host->retired || host->ended) continue;
            const Clock::time_point due = host->idleSince + limits_.idle;
            if (due <= now) {
                LogPrintf("qeldaemon> command host %d dismissed after idling", host->processId);
                Retire(lock, *host, false);
            } else {
                next = std::min(next, due);
            }
        }
        for (const auto& start : starting_)
            if (start->processId > 0) next = std::min(next, start->deadline);
        std::erase_if(leaving_, [this](int processId) { return !processes_->IsRunning(processId); });
        dismisserWake_.wait_until(lock, next);
    }
}

void CommandHosts::Stop() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        stopping_ = true;
        for (const auto& host : hosts_) Retire(hold, *host, false);
        for (const auto& start : starting_) {
            start->failed = true;
            // Left alone, it would find no daemon and start one.
            if (start->processId > 0) processes_->Kill(start->processId);
        }
        starting_.clear();
        Changed();
        dismisserWake_.notify_all();
    }
    if (dismisser_.joinable()) dismisser_.join();
    AwaitProcessesEnd();
}

void CommandHosts::AwaitProcessesEnd() {
    std::vector<int> leaving;
    {
        std::lock_guard<std::mutex> hold(lock_);
        leaving.swap(leaving_);
    }
    const auto pending = [&] {
        std::erase_if(leaving, [this](int processId) { return !processes_->IsRunning(processId); });
        return !leaving.empty();
    };
    for (const Clock::time_point deadline = Clock::now() + limits_.exit; pending() && Clock::now() < deadline;)
        std::this_thread::sleep_for(kExitPoll);
    if (leaving.empty()) return;
    for (int processId : leaving) {
        LogPrintf("qeldaemon> command host %d did not end: killed", processId);
        processes_->Kill(processId);
    }
    for (const Clock::time_point deadline = Clock::now() + kKillWait; pending() && Clock::now() < deadline;)
        std::this_thread::sleep_for(kExitPoll);
}

CommandHosts::Status CommandHosts::GetStatus() {
    std::lock_guard<std::mutex> hold(lock_);
    Status status;
    status.starting = int(starting_.size());
    for (const auto& host : hosts_) {
        if (host->retired || host->ended) continue;
        ++status.hosts;
        if (host->busy) ++status.busy;
        if (host->busy && !host->sending) ++status.sent;
        if (host->processId > 0) status.processIds.push_back(host->processId);
    }
    return status;
}

// ---- Work through a host ----

bool RunHostCall(CommandHosts* hosts, const QelHostCall& call, std::span<const KUID> assets, ResultsLog& log,
                 QelHostResult* result, bool* hostFailed) {
    if (hostFailed) *hostFailed = false;
    if (!hosts) {
        AddError(log, assets, kNoCommandHost);
        return false;
    }
    std::vector<uint8_t> answer;
    std::string error;
    if (!hosts->Call(call, &answer, &error, hostFailed)) {
        AddError(log, assets, error);
        return false;
    }
    Ryn::DynamicBuffer bytes;
    if (!answer.empty()) bytes.Write(answer.data(), uint32_t(answer.size()));
    bytes.SetPosition(0);
    TBuffer stream(&bytes, false);
    // An empty answer: the host could not read the call.
    if (ReadHostAnswer(stream, call.commandId, log, *result) != QelRead::Ok) {
        AddError(log, assets, "The command host gave no usable answer");
        return false;
    }
    return true;
}

bool ValidateInHost(CommandHosts* hosts, Store* store, std::string_view folderName, std::string_view folderPath,
                    const KUID& asset, ResultsLog& log) {
    QelHostCall call;
    call.commandId = kQelHostValidate;
    call.folderName = Ryn::String(folderName);
    call.path = Ryn::String(folderPath);
    QelHostResult result;
    bool hostFailed = false;
    const bool answered = RunHostCall(hosts, call, OneAsset(asset), log, &result, &hostFailed);
    // A host that died on the asset never says it is sound.
    if ((answered || hostFailed) && store && asset != NullKUID)
        store->SetValidationMarks(asset, !result.validated, log.GetWarnings() > 0);
    return answered && result.validated;
}

namespace {

bool AbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

ConnectionRequest* Own(RequestContext& context) { return dynamic_cast<ConnectionRequest*>(&context); }

CommandHosts* HostsOf(RequestContext& context) {
    ConnectionRequest* request = Own(context);
    return request ? request->GetConnection().Services().hosts : nullptr;
}

}  // namespace

bool HoldsTextureDescriptor(const std::string& absolutePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Links are listed, not followed, so the search stays in the tree.
    fs::recursive_directory_iterator it(absolutePath, fs::directory_options::none, ec);
    int looked = 0;
    for (; !ec && it != fs::recursive_directory_iterator() && looked < kMaxTextureSearchEntries; it.increment(ec)) {
        ++looked;
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && IsTextureTxtFile(it->path().filename().c_str()))
            return true;
    }
    return false;
}

namespace {

// ConvertFolderTextures once a descriptor was found in the folder.
FolderConversion ConvertFolderDescriptors(CommandHosts* hosts, const std::string& folderName, const std::string& path,
                                          const KUID& asset, ResultsLog& log) {
    FolderConversion conversion;
    QelHostCall call;
    call.commandId = kQelHostTextureConvert;
    call.folderName = Ryn::String(folderName);
    call.path = Ryn::String(path);
    QelHostResult result;
    ResultsLog hostLog;
    conversion.answered = RunHostCall(hosts, call, OneAsset(asset), hostLog, &result);
    // The host names files, not the asset: its messages go under the
    // asset's context, as every note of the request does.
    const KorvexPropertyPtr assetContext = AssetContext(asset);
    const ExtractionLimits bounds = ExtractionLimits::ForInstall();
    hostLog.Lock();
    for (auto it = hostLog.GetEntries().Begin(); !it.IsEnd(); it.Next()) {
        const ResultsLogEntry& entry = *it.Get();
        log.AddMessage(entry.severity, entry.context.Get() ? entry.context : assetContext, entry.text);
        if (entry.severity == int32_t(Severity::Error) &&
            (entry.text.View() == bounds.SizeError().View() || entry.text.View() == bounds.FreeSpaceError().View()))
            conversion.pastBounds = true;
    }
    hostLog.Unlock();
    return conversion;
}

}  // namespace

FolderConversion ConvertFolderTextures(RequestContext& context, const std::string& folderName,
                                       const std::string& path, const std::string& absolutePath, const KUID& asset,
                                       ResultsLog& log) {
    CommandHosts* hosts = HostsOf(context);
    if (!hosts || !HoldsTextureDescriptor(absolutePath)) return FolderConversion();
    return ConvertFolderDescriptors(hosts, folderName, path, asset, log);
}

bool ConvertStagedTextures(RequestContext& context, const StagedInstall& install, ResultsLog& log) {
    if (!HostsOf(context)) return true;
    // One listing both finds a descriptor and is what the conversion starts from.
    bool holdsDescriptor = false;
    const std::set<std::string> before = ListConvertedFolder(install.staging.path, &holdsDescriptor);
    if (!holdsDescriptor) return true;
    return ConvertStagedDescriptors(context, install, before, log);
}

bool ConvertStagedDescriptors(RequestContext& context, const StagedInstall& install,
                              const std::set<std::string>& before, ResultsLog& log) {
    CommandHosts* hosts = HostsOf(context);
    if (!hosts) return true;
    AssetRow row;
    if (context.GetStore().FindAsset(install.kuid, &row) && row.open) return true;
    const InstallStaging& staging = install.staging;
    const FolderConversion conversion =
        ConvertFolderDescriptors(hosts, staging.location.folder, staging.location.path, install.kuid, log);
    // Past the bounds the asset is refused as its extraction would be; the
    // bound's error came with the host's log.
    if (conversion.pastBounds) return false;
    if (!conversion.answered || !ConvertedAsExpected(before, ListConvertedFolder(staging.path))) {
        AddError(log, install.kuid, "The asset's textures could not be converted: it is not installed");
        return false;
    }
    return true;
}

namespace Serve {

// ValidateAssetRemote: validates the asset folder in a host; the host's log
// goes back as one note, and what it found is kept on the asset.
void ValidateAssetRemote(RequestContext& context) {
    Ryn::PString folderName;
    Ryn::String folderPath;
    context.Payload().ReadString(folderName);
    context.Payload().ReadAnsiString(folderPath);
    ResultsLog log;
    bool validated = false;
    if (context.Payload().GetError() != 0) {
        AddError(log, NullKUID, "Unreadable validation request");
    } else {
        std::string_view folder = folderPath.View();
        if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
        KUID asset = NullKUID;
        if (!ParseAssetFolderName(folder, &asset)) asset = NullKUID;
        ConnectionRequest* request = Own(context);
        Store* store = request ? request->GetConnection().Services().store : nullptr;
        validated = ValidateInHost(HostsOf(context), store, folderName.View(), folderPath.View(), asset, log);
    }
    context.SendTaskLog(log);
    context.Reply().WriteBool(validated);
}

// BecomeCommandHost: the daemon may send this connection command-host calls
// from now on.
void BecomeCommandHost(RequestContext& context) {
    ConnectionRequest* request = Own(context);
    if (!request) return;
    request->GetConnection().MarkCommandHost();
    if (CommandHosts* hosts = HostsOf(context)) hosts->Register(request->GetConnection());
}

// CommandHostAnswer: the host's answer to the call waiting on its connection;
// the host waits for this reply, so it goes at once.
void CommandHostAnswer(RequestContext& context) {
    ConnectionRequest* request = Own(context);
    CommandHosts* hosts = HostsOf(context);
    if (!request || !hosts) {
        LogPrintf("qeldaemon> command-host answer with no call waiting");
        return;
    }
    TStream& payload = context.Payload();
    std::vector<uint8_t> answer(size_t(std::max(payload.GetSize(), 0)));
    if (!answer.empty()) payload.Read(answer.data(), uint32_t(answer.size()));
    hosts->Answer(request->GetConnection(), answer);
}

}  // namespace Serve

namespace {

QelHostCall ArchiveCall(int32_t commandId, const std::string& file, const std::vector<KUID>& kuids) {
    QelHostCall call;
    call.commandId = commandId;
    call.value = kDaemonArchiveId;
    call.path = Ryn::String(file);
    call.kuids = kuids;
    return call;
}

}  // namespace

bool ArchiveAssets(CommandHosts& hosts, const std::string& file, const std::vector<KUID>& kuids, ResultsLog& log) {
    if (!AbsolutePath(file)) {
        AddError(log, NullKUID, "The archive path must be absolute: " + file);
        return false;
    }
    QelHostResult result;
    return RunHostCall(&hosts, ArchiveCall(kQelHostArchiveSave, file, kuids), kuids, log, &result) &&
           result.result == 1;
}

bool InstallArchive(CommandHosts& hosts, const std::string& file, const std::vector<KUID>& kuids, ResultsLog& log,
                    std::vector<KUID>* notInstalled) {
    *notInstalled = kuids;
    if (!AbsolutePath(file)) {
        AddError(log, NullKUID, "The archive path must be absolute: " + file);
        return false;
    }
    QelHostResult result;
    if (!RunHostCall(&hosts, ArchiveCall(kQelHostArchiveInstall, file, kuids), kuids, log, &result)) return false;
    *notInstalled = std::move(result.notInstalled);
    return true;
}
