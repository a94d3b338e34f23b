// repairdatabase: the daemon repairs its database while the command polls the
// repair on the main thread and collects its messages.
#include "app/commands/RepairCommands.h"

#include <atomic>
#include <cstdio>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "core/NuMessage.h"
#include "results/InterfaceText.h"
#include "ryn/Thread.h"
#include "ryn/Time.h"

namespace {

// Set while a repair body runs. Atomic only so that a body started from
// another thread reads it soundly; the program runs bodies on the main thread.
std::atomic<bool> g_repairRunning{false};

// Hears of anything filed into the repair's log while attached to it. The
// daemon sends what it has not sent yet when the repair ends, so the first
// poll need not wait out its whole pause; anything filed only brings that
// poll forward, and the poll tells whether the repair runs.
class FiledWatch : public NuMessageRecipient {
public:
    // Attached before the repair starts: its end may come before the reply.
    explicit FiledWatch(ResultsLog* log) : log_(log) {
        if (!log_) return;
        log_->Lock();
        log_->AttachPipe(pipe_, this, nullptr);
        log_->Unlock();
    }
    ~FiledWatch() override {
        if (!log_) return;
        log_->Lock();
        pipe_.Close();
        log_->Unlock();
    }

    int ReceiveMessage(const NuMessageData& message) override {
        if (message.name == MessageListUpdated()) filed_.Set();
        return 1;
    }
    // Waits at most `ms` on the engine clock for something filed.
    void Await(uint32_t ms) {
        if (log_) {
            filed_.Wait(ms);
        } else {
            Ryn::Time::Delay(ms);
        }
    }

private:
    ResultsLog* const log_;
    NuMessagePipe pipe_;
    Ryn::WEvent filed_{true, false};
};

}  // namespace

QelTaskRepairDatabase::QelTaskRepairDatabase(int32_t level, QelTask* logTarget)
    : level_(level), logTarget_(logTarget) {}

QelTaskRepairDatabase::~QelTaskRepairDatabase() = default;

bool QelTaskRepairDatabase::IsRepairRunning() { return g_repairRunning.load(std::memory_order_acquire); }

void QelTaskRepairDatabase::Run() {
    QelTask* task = GetTask();
    if (g_repairRunning.exchange(true, std::memory_order_acq_rel)) {
        if (task) task->SetStatusText(GetInterfaceText("$qeltask_repair_err_duplicate"));
        return;
    }
    QelTask* target = GetLogTarget();
    FiledWatch filed(target);
    // A repair that never ran, or whose end was never seen, must not look
    // like one that found nothing to mend.
    if (!StartRepairDatabase(level_, target)) {
        if (target) AddError(*target, "The asset database stopped answering: the database repair did not start.");
        g_repairRunning.store(false, std::memory_order_release);
        return;
    }
    // A poll that reached a daemon on a new connection asks one that knows
    // nothing of this repair: the daemon that ran it has gone.
    const uint32_t connection = QelClient::GetConnectionSerial();
    filed.Await(kRepairFirstPollDelayMs);
    for (;;) {
        float progress = 0;
        Ryn::String status;
        bool answered = false;
        const bool running = GetRepairProgress(&progress, &status, &answered);
        if (!answered || QelClient::GetConnectionSerial() != connection) {
            if (target) AddError(*target, "The asset database stopped answering during the repair.");
            break;
        }
        if (!running) break;
        if (task) {
            task->SetStatusText(status);
            task->SetProgress(progress);
        }
        Ryn::Time::Delay(kRepairPollIntervalMs);
        if (task && task->IsCancelled()) break;
    }
    g_repairRunning.store(false, std::memory_order_release);
}

int CommandRepairDatabase(CommandArgs& args) {
    const std::string_view word = args.argument.View();
    int32_t level = kRepairLevelNormal;
    if (word == "extended") level = kRepairLevelExtended;
    if (word == "patcher") level = kRepairLevelPatcher;
    if (level != kRepairLevelPatcher) {
        std::printf("Repairing asset database (this may take some time)\n");
        std::fflush(stdout);
    }

    bool errors = false;
    {
        QelTask task;
        QelTaskRepairDatabase repair(level, nullptr);
        RunTaskOnCallerThread(repair, task);
        // Messages that arrived after the last poll are in the task too.
        args.log.CopyFrom(task);
        errors = task.GetErrors() > 0;
    }
    if (level == kRepairLevelPatcher) NotifyPatcherRepairDone();
    return errors ? 255 : 0;
}
