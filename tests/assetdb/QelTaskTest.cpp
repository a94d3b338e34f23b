// Tasks and task threads: the free-space rule, a plain task's reports, the
// task thread's procedure, destroying a task whose thread still runs, and a
// body run on the caller's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "assetdb/QelTask.h"
#include "os/DiskSpace.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;

TEST(QelTaskFreeSpace, ExactlyOneHundredMebibytesIsEnough) {
    // The limit is 100 * 1024 * 1024 = 104857600 and is inclusive: that count passes, one byte
    // less fails. The UINT64_MAX row would fail if the count were narrowed or treated as signed on
    // the way to the comparison.
    const struct {
        uint64_t bytes;
        bool enough;
    } cases[] = {
        {104857600, true}, {104857599, false}, {0, false}, {104857601, true}, {UINT64_MAX, true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsEnoughFreeSpace(c.bytes), c.enough) << c.bytes;
}

TEST(QelTaskFreeSpace, AFolderTheSystemCannotMeasureHasNone) {
    QelTaskThread thread;
    EXPECT_FALSE(thread.HasFreeSpace(""));
    EXPECT_FALSE(thread.HasFreeSpace("/nonexistent/qeltask/folder"));
    uint64_t bytes = 0;
    EXPECT_FALSE(os::FreeBytesForCaller("/nonexistent/qeltask/folder", &bytes));

    // The expected answer comes from the folder's measured free bytes, so the check also holds on
    // a machine with less than the limit free.
    const std::string here = fs::temp_directory_path().string();
    ASSERT_TRUE(os::FreeBytesForCaller(here, &bytes));
    EXPECT_EQ(thread.HasFreeSpace(here), IsEnoughFreeSpace(bytes));
}

TEST(QelTask, APlainTaskIgnoresItsReports) {
    QelTask task;
    task.SetProgress(0.5f);
    task.SetStatusText(Ryn::String("Scanning"));
    task.OnFinished();
    task.Lock();
    EXPECT_EQ(task.GetEntries().Count(), 0);
    task.Unlock();
    EXPECT_EQ(task.GetErrors() + task.GetWarnings() + task.GetPlainLines(), 0);
    EXPECT_TRUE(task.IsWritten());
    EXPECT_FALSE(task.IsRunning());
    EXPECT_FALSE(task.IsCancelled());
    EXPECT_EQ(task.GetThread(), nullptr);
}

// A task that records what its thread tells it.
class RecordingTask : public QelTask {
public:
    // For a started task this runs on the task's thread while the test reads from its own, hence
    // the atomics. The running flag is sampled during the call because it is cleared straight
    // afterwards.
    void OnFinished() override {
        finishedWhileRunning = IsRunning();
        ++finished;
    }
    std::atomic<int> finished{0};
    std::atomic<bool> finishedWhileRunning{false};
};

// A body that files a note and waits for its task's cancel flag.
class WaitingBody : public QelTaskThread {
public:
    // The flag belongs to the caller and must outlive the body, since the test reads it after the
    // task is gone.
    explicit WaitingBody(std::atomic<bool>* ended) : ended_(ended) {}
    void Run() override {
        bodyThread = GetRunningThreadId();
        GetTask()->AddMessage(1, KorvexPropertyPtr(), Ryn::String("started"));
        // Set last, so whoever sees it true also finds the thread id stored and the message filed.
        started = true;
        while (!GetTask()->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended_->store(true);
    }
    std::atomic<bool> started{false};
    std::atomic<uint32_t> bodyThread{0};

private:
    std::atomic<bool>* ended_;
};

TEST(QelTask, DestroyingATaskCancelsItsThreadAndWaitsForIt) {
    std::atomic<bool> ended{false};
    auto task = std::make_unique<RecordingTask>();
    auto body = std::make_unique<WaitingBody>(&ended);
    // Taken before the move, because the unique_ptr is empty afterwards; use it only while the
    // task is alive.
    WaitingBody* thread = body.get();
    ASSERT_TRUE(task->Start(std::move(body)));
    ASSERT_TRUE(WaitUntil([&] { return thread->started.load(); }));

    EXPECT_TRUE(task->IsRunning());
    EXPECT_EQ(thread->GetTask(), task.get());
    EXPECT_NE(thread->bodyThread.load(), 0u);
    EXPECT_NE(thread->bodyThread.load(), Ryn::Thread::GetCurrentId());
    // The body's thread is still running, so the entries are read under the task's lock. The one
    // entry is the "started" note.
    task->Lock();
    EXPECT_EQ(task->GetEntries().Count(), 1);
    task->Unlock();

    // The body loops until it sees the cancel flag, so a destructor that waited without cancelling
    // would hang here, and one that cancelled without waiting could return before the flag is set.
    task.reset();
    EXPECT_TRUE(ended.load()) << "the task went while its body still ran";
}

// Records how often and on which thread it ran. The id is copied inside Run because the thread
// object reports 0 again once the run is over.
class CountingBody : public QelTaskThread {
public:
    void Run() override {
        ++runs;
        ranOn = GetRunningThreadId();
    }
    std::atomic<int> runs{0};
    std::atomic<uint32_t> ranOn{0};
};

TEST(QelTaskThread, TheProcedureRunsTheBodyOnceThenTellsTheTask) {
    RecordingTask task;
    auto body = std::make_unique<CountingBody>();
    CountingBody* thread = body.get();
    ASSERT_TRUE(task.Start(std::move(body)));
    ASSERT_TRUE(thread->Wait(10000));
    EXPECT_EQ(thread->runs.load(), 1);
    EXPECT_NE(thread->ranOn.load(), 0u);
    EXPECT_EQ(thread->GetRunningThreadId(), 0u);
    EXPECT_EQ(task.finished.load(), 1);
    EXPECT_TRUE(task.finishedWhileRunning.load()) << "running is cleared after OnFinished";
    EXPECT_FALSE(task.IsRunning());
}

TEST(QelTaskThread, AStopAskedBeforeTheBodySkipsItButStillEndsTheTask) {
    RecordingTask task;
    CountingBody thread;
    thread.SetTask(&task);
    // The procedure is called directly, without Start, so the task and its running flag are set by
    // hand; otherwise the final IsRunning check would pass without anything having been cleared.
    task.SetRunning(true);
    thread.RequestStop();
    EXPECT_EQ(QelTaskThread::ThreadProc(&thread), 0);
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_EQ(task.finished.load(), 1);
    EXPECT_FALSE(task.IsRunning());
}

TEST(QelTaskThread, ThreadProcWithoutATaskOnlyRunsTheBody) {
    CountingBody thread;
    EXPECT_EQ(QelTaskThread::ThreadProc(&thread), 0);
    EXPECT_EQ(thread.runs.load(), 1);
}

// Unlike ThreadProc, this path does not let an earlier stop request skip the body. The task stays
// attached afterwards, while the running thread id returns to 0.
TEST(QelTaskThread, RunTaskOnCallerThreadRunsTheBodyHereForTheTask) {
    RecordingTask task;
    CountingBody thread;
    thread.RequestStop();  // cleared by the run
    RunTaskOnCallerThread(thread, task);
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_EQ(thread.ranOn.load(), Ryn::Thread::GetCurrentId());
    EXPECT_EQ(thread.GetRunningThreadId(), 0u);
    EXPECT_EQ(thread.GetTask(), &task);
    EXPECT_EQ(task.finished.load(), 0) << "only the thread's own procedure reports the end";
    EXPECT_FALSE(thread.StartedOk()) << "the engine thread is never started";
}

}  // namespace
