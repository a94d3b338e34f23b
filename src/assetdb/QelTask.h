// Tasks: long pieces of client work with a results log of their own, a
// progress and a cancel flag, and the task threads that carry out their
// bodies, on an engine thread of their own or on the caller's thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "results/ResultsLog.h"
#include "ryn/String.h"
#include "ryn/Thread.h"

class QelTaskThread;

// Bytes that must be free where a task writes: 100 MiB.
constexpr uint64_t kQelTaskMinFreeBytes = 104857600;

// Whether a free-byte count reported for a folder is enough.
inline bool IsEnoughFreeSpace(uint64_t freeBytes) { return freeBytes >= kQelTaskMinFreeBytes; }

// The task's messages are the entries of its own log, which is thread-safe:
// the owner may read it while the body adds to it.
class QelTask : public ResultsLog {
public:
    QelTask();
    // Cancels and waits for an owned thread before the log goes.
    ~QelTask() override;
    QelTask(const QelTask&) = delete;
    QelTask& operator=(const QelTask&) = delete;

    // Reports of the body; a plain task ignores them.
    virtual void SetProgress(float progress) {}
    virtual void SetStatusText(const Ryn::String& text) {}
    // The task thread's procedure calls this when the body has ended.
    virtual void OnFinished() {}

    // A plain flag the body polls.
    void Cancel() { cancel_.store(true, std::memory_order_release); }
    bool IsCancelled() const { return cancel_.load(std::memory_order_acquire); }
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    void SetRunning(bool running) { running_.store(running, std::memory_order_release); }

    // Takes the thread over, makes this its task, marks the task running and
    // lets the thread run the body. False when its thread could not start.
    bool Start(std::unique_ptr<QelTaskThread> thread);
    QelTaskThread* GetThread() const { return thread_.get(); }

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    std::unique_ptr<QelTaskThread> thread_;
};

// Carries out a task's body (Run). Its engine thread is created suspended;
// the owner ends the thread before deleting the object (the task does).
class QelTaskThread : public Ryn::Thread {
public:
    QelTaskThread();
    virtual ~QelTaskThread();
    QelTaskThread(const QelTaskThread&) = delete;
    QelTaskThread& operator=(const QelTaskThread&) = delete;

    // The body; empty here.
    virtual void Run() {}
    // False when the system cannot tell the free space of the folder or it
    // is less than kQelTaskMinFreeBytes.
    virtual bool HasFreeSpace(const std::string& folder);

    // The engine thread's procedure: the body once, unless a stop was asked
    // first; then the task hears that it has finished. Returns 0.
    static int32_t ThreadProc(QelTaskThread* thread);

    void SetTask(QelTask* task) { task_ = task; }
    QelTask* GetTask() const { return task_; }
    // The thread running the body; 0 when none.
    uint32_t GetRunningThreadId() const { return runningThreadId_.load(std::memory_order_acquire); }
    void RequestStop() { stopRequested_.store(true, std::memory_order_release); }

private:
    friend void RunTaskOnCallerThread(QelTaskThread& thread, QelTask& task);

    std::atomic<uint32_t> runningThreadId_{0};
    std::atomic<bool> stopRequested_{false};
    QelTask* task_ = nullptr;
};

// Runs the thread's body on the calling thread, serving the task.
void RunTaskOnCallerThread(QelTaskThread& thread, QelTask& task);
