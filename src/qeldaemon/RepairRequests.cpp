// The repair job of StartRepairDatabase and GetRepairProgress: a thread that
// rebuilds the store's index from the asset folders while the client that
// started it polls it. Its notes go to that connection, under the transaction
// id of its StartRepairDatabase, ahead of the replies to that connection's
// polls, and once more when it ends, so that a client waiting for its first
// poll hears of the end at once: once a poll answers "not running", every
// note of the job is on the wire, and nothing is ever sent on a connection
// that has gone. A poll from any other connection hears of no job of its own,
// so a client whose repair was refused ends at once.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "assetdb/QelPayloads.h"
#include "assetdb/QelProtocol.h"
#include "assetdb/QelRequestOptions.h"
#include "core/Diagnostics.h"
#include "results/ResultsLog.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/CommandHosts.h"
#include "qeldaemon/Connection.h"
#include "qeldaemon/RequestHandlers.h"
#include "qeldaemon/Store.h"
#include "soup/Property.h"
#include "soup/Stream.h"

namespace {


void AddNote(ResultsLog& log, Severity severity, const std::string& text) {
    log.AddMessage(severity, KorvexPropertyPtr(), Ryn::String(text));
}

void WriteProgress(TStream& reply, bool running, float progress, const std::string& status) {
    WriteRepairProgress(reply, {running, progress, Ryn::String(status)});
}

class RepairJob {
public:
    // `ownerNotes`, when given, hears the job's end.
    RepairJob(Store& store, CommandHosts* hosts, int32_t level, uint64_t owner, int32_t transactionId,
              std::shared_ptr<LaterNotes> ownerNotes)
        : store_(store),
          hosts_(hosts),
          level_(level),
          owner_(owner),
          transactionId_(transactionId),
          ownerNotes_(std::move(ownerNotes)) {}
    ~RepairJob() { Join(); }

    bool Start() {
        try {
            thread_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    void Cancel() { cancel_.store(true, std::memory_order_release); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    bool Done() const { return done_.load(std::memory_order_acquire); }

    bool IsOwner(RequestContext& context) const { return context.Connection().serial == owner_; }

    // GetRepairProgress from the owner: the new notes first; "not running" only when
    // the job had ended before they were written.
    void Answer(RequestContext& context) {
        bool ended = false;
        float progress = 0;
        std::string status;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Under the lock: a client told of the end (End) polls at once,
            // and must hear "not running".
            ended = Done();
            if (auto* request = dynamic_cast<ConnectionRequest*>(&context)) {
                const std::vector<uint8_t> body = NewNotes(false);
                if (!body.empty()) request->GetConnection().SendNote(kQelNoteTaskLog, body);
            }
            progress = progress_;
            status = status_;
        }
        WriteProgress(context.Reply(), !ended, progress, status);
    }

private:
    // Lock held: the body of a task-log note of the entries not sent yet,
    // counted as sent; empty when there are none, unless `evenEmpty`.
    std::vector<uint8_t> NewNotes(bool evenEmpty) {
        log_.Lock();
        const int32_t count = log_.GetEntries().Count();
        std::vector<uint8_t> note;
        if (count > sent_ || evenEmpty) {
            Ryn::DynamicBuffer body;
            TBuffer stream(&body, false);
            WriteTaskLogBody(stream, transactionId_, log_, sent_);
            note.assign(body.Data(), body.Data() + body.DataLength());
            sent_ = count;
        }
        log_.Unlock();
        return note;
    }

    // The owner hears of the end without asking, with the notes it has not
    // had (perhaps none). Under the lock, which a poll holds while it reads
    // whether the job is done, so that no poll answers "not running" ahead of
    // this note, nor "running" after it.
    void End() {
        std::lock_guard<std::mutex> hold(lock_);
        done_.store(true, std::memory_order_release);
        if (ownerNotes_) ownerNotes_->Send(kQelNoteTaskLog, NewNotes(true));
    }

    void Report(float progress, std::string status) {
        std::lock_guard<std::mutex> hold(lock_);
        progress_ = progress;
        status_ = std::move(status);
    }

    void Work() {
        LogPrintf("qeldaemon> repair (level %d) started", int(level_));
        const bool extended = level_ == kRepairLevelExtended;
        // The scan is the whole job, or its first half when every asset is validated after it.
        const float scanShare = extended ? 0.5f : 1.0f;
        const int repaired = store_.RepairIndex(
            [this, scanShare](size_t done, size_t total, const std::string& name) {
                Report(total ? scanShare * float(done) / float(total) : scanShare,
                       name.empty() ? "Writing the index" : "Scanning " + name);
                return !cancel_.load(std::memory_order_acquire);
            },
            log_);
        if (repaired >= 0 && extended) Validate(scanShare);
        if (repaired >= 0) AddNote(log_, Severity::Note, "Repaired " + std::to_string(repaired) + " assets");
        LogPrintf("qeldaemon> repair ended: %d assets", repaired);
        Report(1.0f, std::string());
        End();
    }

    // Level 150: each installed asset validated in a command host, as
    // ValidateAssetRemote does; what the host found is kept on the asset.
    void Validate(float start) {
        std::vector<KUID> installed;
        for (const KUID& kuid : store_.QueryAssets(nullptr)) {
            AssetRow row;
            if (store_.FindAsset(kuid, &row) && row.installed) installed.push_back(kuid);
        }
        for (size_t i = 0; i < installed.size(); ++i) {
            if (cancel_.load(std::memory_order_acquire)) return;
            const KUID& kuid = installed[i];
            const std::string folder = AssetFolderName(kuid);
            Report(start + (1.0f - start) * float(i) / float(installed.size()), "Validating " + folder);
            ResultsLog found;
            ValidateInHost(hosts_, &store_, "local", folder + "/", kuid, found);
            Ryn::DynamicBuffer bytes;
            TBuffer stream(&bytes, false);
            found.Write(stream, 0);
            stream.Rewind();
            log_.Read(stream);
        }
    }

    Store& store_;
    CommandHosts* const hosts_;
    const int32_t level_;
    const uint64_t owner_;
    const int32_t transactionId_;
    const std::shared_ptr<LaterNotes> ownerNotes_;
    ResultsLog log_;
    std::mutex lock_;  // progress, status, notes sent
    float progress_ = 0;
    std::string status_ = "Starting";
    int32_t sent_ = 0;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// One job per store: the last one started, kept until the next start or the
// store's end so that its owner can still collect its notes.
std::mutex g_jobsLock;
std::map<Store*, std::shared_ptr<RepairJob>> g_jobs;

std::shared_ptr<RepairJob> FindJob(Store* store) {
    std::lock_guard<std::mutex> hold(g_jobsLock);
    auto it = g_jobs.find(store);
    return it == g_jobs.end() ? nullptr : it->second;
}

void FileError(RequestContext& context, const std::string& text) {
    ResultsLog log;
    AddNote(log, Severity::Error, text);
    context.SendTaskLog(log);
}

}  // namespace

namespace Serve {

// StartRepairDatabase: level; the reply is empty. The job's notes follow
// with the replies to GetRepairProgress.
void StartRepairDatabase(RequestContext& context) {
    int32_t level = 0;
    context.Payload().ReadInt32(level, 0);
    if (context.Payload().GetError() != 0) return FileError(context, "Unreadable repair request");
    if (level != kRepairLevelPatcher && level != kRepairLevelNormal && level != kRepairLevelExtended)
        return FileError(context, "Unknown repair level " + std::to_string(level));
    Store* store = &context.GetStore();
    std::lock_guard<std::mutex> hold(g_jobsLock);
    std::shared_ptr<RepairJob>& slot = g_jobs[store];
    if (slot && !slot->Done()) return FileError(context, "A database repair is already running");
    if (slot) slot->Join();  // ended: returns at once
    auto* request = dynamic_cast<ConnectionRequest*>(&context);
    CommandHosts* hosts = request ? request->GetConnection().Services().hosts : nullptr;
    slot = std::make_shared<RepairJob>(*store, hosts, level, context.Connection().serial, context.TransactionId(),
                                       request ? request->GetConnection().GetLaterNotes() : nullptr);
    if (slot->Start()) return;
    slot.reset();
    FileError(context, "Unable to start the database repair");
}

// GetRepairProgress: running, progress 0 to 1, status of the job this
// connection started; (false, 0, "") when it started none.
void GetRepairProgress(RequestContext& context) {
    std::shared_ptr<RepairJob> job = FindJob(&context.GetStore());
    if (job && job->IsOwner(context)) return job->Answer(context);
    WriteProgress(context.Reply(), false, 0.0f, std::string());
}

}  // namespace Serve

void EndRepairJob(Store& store) {
    std::shared_ptr<RepairJob> job;
    {
        std::lock_guard<std::mutex> hold(g_jobsLock);
        auto it = g_jobs.find(&store);
        if (it == g_jobs.end()) return;
        job = std::move(it->second);
        job->Cancel();
        g_jobs.erase(it);
    }
    job->Join();
}
