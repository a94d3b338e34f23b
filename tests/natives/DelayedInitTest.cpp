// The delayed-initialisation queue: clients come up stage by stage across
// the whole queue, leave it on Complete or Unqueue, and a client deleted or
// queued while the manager walks the queue is handled without a fault.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "natives/DelayedInit.h"

namespace {

class Recorder : public DelayedInitClient {
public:
    Recorder(std::string name, std::vector<std::string>& events) : name_(std::move(name)), events_(events) {}
    void RunStage1() override { Record(1, [this] { DelayedInitClient::RunStage1(); }); }
    void RunStage2() override { Record(2, [this] { DelayedInitClient::RunStage2(); }); }
    void RunStage3() override { Record(3, [this] { DelayedInitClient::RunStage3(); }); }
    // Runs during the named stage, after the base.
    std::function<void()> during[4];

private:
    void Record(int stage, const std::function<void()>& base) {
        events_.push_back(name_ + std::to_string(stage));
        base();
        if (during[stage]) during[stage]();
    }
    std::string name_;
    std::vector<std::string>& events_;
};

TEST(DelayedInitTest, TheWalkRunsEachStageAcrossTheQueueBeforeTheNext) {
    std::vector<std::string> events;
    DelayedInitManager manager;
    Recorder a("a", events), b("b", events);
    a.Queue(manager);
    b.Queue(manager);
    b.Queue(manager);
    EXPECT_EQ(manager.QueueLength(), 2) << "queued once";
    manager.RunDelayedInit();
    EXPECT_EQ(events, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}));
    EXPECT_EQ(manager.QueueLength(), 0);
    EXPECT_EQ(a.InitFlags(), DelayedInitClient::kAllStagesDone);
    a.Queue(manager);
    EXPECT_EQ(manager.QueueLength(), 0) << "a client whose stages are done is not queued again";
}

TEST(DelayedInitTest, CompleteRunsTheStagesLeftAndUnqueuesKeepingTheOrder) {
    std::vector<std::string> events;
    DelayedInitManager manager;
    Recorder a("a", events), b("b", events), c("c", events);
    a.Queue(manager);
    b.Queue(manager);
    c.Queue(manager);
    b.RunStage1();
    b.Complete(manager);
    EXPECT_EQ(events, (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_FALSE(b.IsQueued());
    c.Unqueue(manager);  // the last entry
    EXPECT_EQ(manager.QueueLength(), 1);
    c.Unqueue(manager);  // not queued: nothing
    events.clear();
    manager.RunDelayedInit();
    EXPECT_EQ(events, (std::vector<std::string>{"a1", "a2", "a3"}));
}

TEST(DelayedInitTest, ClientsGoneOrAddedDuringTheWalk) {
    std::vector<std::string> events;
    DelayedInitManager manager;
    Recorder a("a", events);
    auto* b = new Recorder("b", events);
    Recorder late("late", events);
    a.Queue(manager);
    b->Queue(manager);
    // During a's stage 2, b is unqueued and deleted, and another is queued.
    a.during[2] = [&] {
        b->Unqueue(manager);
        delete b;
        late.Queue(manager);
    };
    manager.RunDelayedInit();
    EXPECT_EQ(events, (std::vector<std::string>{"a1", "b1", "a2", "a3", "late1", "late2", "late3"}));
    EXPECT_EQ(manager.QueueLength(), 0);
    EXPECT_FALSE(a.IsQueued());
    EXPECT_FALSE(late.IsQueued());
}

// A client that completes itself during the walk is not run again.
TEST(DelayedInitTest, CompletingDuringTheWalkLeavesANullEntry) {
    std::vector<std::string> events;
    DelayedInitManager manager;
    Recorder a("a", events), b("b", events);
    a.Queue(manager);
    b.Queue(manager);
    a.during[1] = [&] { b.Complete(manager); };
    manager.RunDelayedInit();
    EXPECT_EQ(events, (std::vector<std::string>{"a1", "b1", "b2", "b3", "a2", "a3"}));
    EXPECT_EQ(manager.QueueLength(), 0);
}

}  // namespace
