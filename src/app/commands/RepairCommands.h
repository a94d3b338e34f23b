// The repair-database task: its body asks the daemon to repair the database
// and polls the repair until it has ended; the daemon's messages about it
// arrive in the task's log.
#pragma once
#include <cstdint>

#include "assetdb/QelRequestOptions.h"
#include "assetdb/QelTask.h"

// Status poll timing of the body. The first poll comes at most this long
// after the start, and as soon as the daemon files anything for the repair.
constexpr uint32_t kRepairFirstPollDelayMs = 1000;
constexpr uint32_t kRepairPollIntervalMs = 250;

class QelTaskRepairDatabase : public QelTaskThread {
public:
    // The log target receives the repair's messages; null: the served task.
    QelTaskRepairDatabase(int32_t level, QelTask* logTarget);
    ~QelTaskRepairDatabase() override;

    void Run() override;

    int32_t GetLevel() const { return level_; }
    QelTask* GetLogTarget() const { return logTarget_ ? logTarget_ : GetTask(); }
    // Whether a repair body runs in this process.
    static bool IsRepairRunning();

private:
    int32_t level_;
    QelTask* logTarget_;
};
