/*
 * Runs a task's body either on an engine thread the task owns or directly on the caller's thread.
 * Start hands the thread its task and resumes it; ThreadProc then runs the body and reports the
 * end to the task. Cancelling is only a flag, so destroying a task waits until its body returns.
 */
#include "assetdb/QelTask.h"

#include "os/DiskSpace.h"

QelTask::QelTask() = default;

QelTask::~QelTask() {
    if (!thread_) return;
    Cancel();
    thread_->Wait();
    thread_.reset();
}

bool QelTask::Start(std::unique_ptr<QelTaskThread> thread) {
    thread_ = std::move(thread);
    // Task and running flag are set before Resume: a short body could otherwise end first, and the
    // flag would then stay true.
    thread_->SetTask(this);
    SetRunning(true);
    thread_->Resume();
    if (thread_->StartedOk()) return true;
    SetRunning(false);
    return false;
}

QelTaskThread::QelTaskThread() : Ryn::Thread([this] { ThreadProc(this); }, false) {}

// A thread still running here would run a body whose object is gone.
QelTaskThread::~QelTaskThread() {
    RequestStop();
    Wait();
}

bool QelTaskThread::HasFreeSpace(const std::string& folder) {
    uint64_t bytes = 0;
    return os::FreeBytesForCaller(folder, &bytes) && IsEnoughFreeSpace(bytes);
}

int32_t QelTaskThread::ThreadProc(QelTaskThread* thread) {
    if (!thread->stopRequested_.load(std::memory_order_acquire)) {
        thread->runningThreadId_.store(Ryn::Thread::GetCurrentId(), std::memory_order_release);
        thread->Run();
        thread->runningThreadId_.store(0, std::memory_order_release);
    }
    // Also when stopped before the body: the task must not stay running.
    if (QelTask* task = thread->task_) {
        // OnFinished comes first, so whoever sees the task stop running after this knows the hook
        // has returned.
        task->OnFinished();
        task->SetRunning(false);
    }
    return 0;
}

void RunTaskOnCallerThread(QelTaskThread& thread, QelTask& task) {
    thread.runningThreadId_.store(Ryn::Thread::GetCurrentId(), std::memory_order_release);
    thread.task_ = &task;
    // Clears an earlier stop request. Neither OnFinished nor the running flag is touched on this
    // path.
    thread.stopRequested_.store(false, std::memory_order_release);
    thread.Run();
    thread.runningThreadId_.store(0, std::memory_order_release);
}
