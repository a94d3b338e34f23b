// Threads waiting for messages: the blocks of a wait, resumption by the
// first matching block with the Message on top, messages held for a
// thread's next wait, the queue's overflow report, and where a wait is
// refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ryn/PackedHeap.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/Instructions.h"
#include "script/runtime/WorldFixture.h"

namespace {

using GSRuntime::GSGameObject;
using GSRuntime::GSThread;

const char* const kWaiters =
    "include \"gs.gs\"\n"
    "include \"probe.gs\"\n"
    "class Waiter isclass GameObject {\n"
    "  void Check(Message m) {\n"
    "    if (m.major == \"A\") Probe.Int(10);\n"
    "    if (m.minor == \"B\") Probe.Int(11);\n"
    "    Waiter dst = cast<Waiter> m.dst;\n"
    "    if (dst == me) Probe.Int(12);\n"
    "    Waiter src = cast<Waiter> m.src;\n"
    "    if (src != null and src != me) Probe.Int(13);\n"
    "  }\n"
    "  public void WaitHere() {\n"
    "    Message m;\n"
    "    wait() { on \"A\", \"\", m: { } }\n"
    "  }\n"
    "  public thread void Either() {\n"
    "    Message m;\n"
    "    Probe.Int(0);\n"
    "    wait() {\n"
    "      on \"A\", \"\", m: { Probe.Int(1); }\n"
    "      on \"A\", \"B\", m: { Probe.Int(2); }\n"
    "    }\n"
    "    Check(m);\n"
    "  }\n"
    "  public thread void OnlyB() {\n"
    "    Message m;\n"
    "    wait() {\n"
    "      on \"A\", \"B\", m: { Probe.Int(2); }\n"
    "      on \"C\", \"\", m: { Probe.Int(3); }\n"
    "    }\n"
    "  }\n"
    "  public thread void Twice() {\n"
    "    Message m;\n"
    "    int i = 0;\n"
    "    while (i < 2) {\n"
    "      wait() {\n"
    "        on \"A\", \"\", m: { if (m.minor == \"B\") Probe.Int(1); else Probe.Int(2); }\n"
    "      }\n"
    "      i = i + 1;\n"
    "    }\n"
    "  }\n"
    "  public thread void WaitThread() { WaitHere(); }\n"
    "};\n";

class WaitTest : public WorldTest {
protected:
    void SetUp() override { Load(kWaiters); }
};

TEST_F(WaitTest, AWaitingThreadRunsNothingUntilAMatchingMessageComes) {
    GSGameObject* waiter = Make("Waiter");
    GSGameObject* sender = Make("Waiter");
    Start(waiter, "$void@Waiter::Either()");
    Step();
    ASSERT_EQ(harness_.trace, Lines{"int 0"});
    GSThread* thread = FirstThread(waiter);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->state, GSThread::kWaiting);
    ASSERT_EQ(thread->BlockCount(), 2u);
    const uint16_t a = router_->GetTypeId("A");
    EXPECT_EQ(router_->SubscriptionCount(waiter, a), 2) << "one count per block";

    // Steps, and messages it has no block for, leave it where it is.
    for (int i = 0; i < 3; ++i) Step();
    ASSERT_TRUE(Post(sender, waiter->id, "X", "B"));
    Step();
    EXPECT_EQ(harness_.trace, Lines{"int 0"});
    EXPECT_EQ(thread->state, GSThread::kWaiting);

    // (A, B) matches both blocks: the first wins, with the Message on top.
    ASSERT_TRUE(Post(sender, waiter->id, "A", "B"));
    Step();
    EXPECT_EQ(harness_.trace, (Lines{"int 0", "int 1", "int 10", "int 11", "int 12", "int 13"}));
    EXPECT_EQ(waiter->ThreadCount(), 0u) << "the thread ran to its end";
    EXPECT_EQ(router_->SubscriptionCount(waiter, a), 0) << "the blocks gave their subscriptions back";
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();
}

TEST_F(WaitTest, AnotherMinorDoesNotResumeABlockForOneMinor) {
    struct Case {
        const char* major;
        const char* minor;
        Lines trace;
    };
    const Case cases[] = {
        {"A", "C", {}},
        {"A", "", {}},
        {"A", "B", {"int 2"}},
        {"C", "anything", {"int 3"}},
    };
    GSGameObject* sender = Make("Waiter");
    for (const Case& c : cases) {
        harness_.trace.clear();
        GSGameObject* waiter = Make("Waiter");
        Start(waiter, "$void@Waiter::OnlyB()");
        Step();
        ASSERT_TRUE(Post(sender, waiter->id, c.major, c.minor));
        Step();
        Step();
        EXPECT_EQ(harness_.trace, c.trace) << c.major << ", " << c.minor;
    }
}

TEST_F(WaitTest, AMessageOfferedBeforeTheResumedThreadRunsIsKeptForItsNextWait) {
    GSGameObject* waiter = Make("Waiter");
    GSGameObject* sender = Make("Waiter");
    Start(waiter, "$void@Waiter::Twice()");
    Step();
    // Both come in one step: the first resumes the thread, the second finds
    // it running with its blocks still there and is held.
    ASSERT_TRUE(Post(sender, waiter->id, "A", "B"));
    ASSERT_TRUE(Post(sender, waiter->id, "A", "C"));
    ASSERT_TRUE(Post(sender, waiter->id, "Z", "C"));
    const std::size_t pooled = router_->PoolMessageCount();
    Step();
    // The thread ran its handler and came to its second wait, which took the
    // held message at once; the handler runs at the next step.
    EXPECT_EQ(harness_.trace, Lines{"int 1"});
    GSThread* thread = FirstThread(waiter);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->state, GSThread::kRunning);
    EXPECT_EQ(thread->QueuedCount(), 0u);
    EXPECT_EQ(router_->PoolMessageCount(), pooled) << "the held copy went back to the pool";
    Step();
    EXPECT_EQ(harness_.trace, (Lines{"int 1", "int 2"}));
    EXPECT_EQ(waiter->ThreadCount(), 0u);
}

// A wait run again in a loop looks its types up again once its code has
// changed: the second round waits for what the code names then.
TEST_F(WaitTest, AWaitRunAgainAfterItsCodeChangedWaitsForTheNewTypes) {
    GSGameObject* waiter = Make("Waiter");
    GSGameObject* sender = Make("Waiter");
    Start(waiter, "$void@Waiter::Twice()");
    Step();
    GSThread* thread = FirstThread(waiter);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread->BlockCount(), 1u);
    EXPECT_EQ(thread->BlockAt(0).major, router_->GetTypeId("A"));

    const GSRuntime::GSFunctionRecord* f = harness_.Function("Waiter", "$void@Waiter::Twice()");
    ASSERT_NE(f, nullptr);
    const int32_t at = FindInstruction(*f, GSRuntime::OP_Wait);
    ASSERT_GE(at, 0);
    const GSRuntime::GSLibrary* library = harness_.Library();
    std::size_t c = 0;
    while (c < library->StringCount() && std::string(library->Text(c)) != "C") ++c;
    ASSERT_LT(c, library->StringCount());
    // The first clause's major: after the opcode and the clause count.
    Patch(*f, at + 1 + int32_t(GSRuntime::kWaitTableHead), uint8_t(c));
    Patch(*f, at + 2 + int32_t(GSRuntime::kWaitTableHead), uint8_t(c >> 8));

    // The wait in place keeps its blocks; the next round waits for "C".
    ASSERT_TRUE(Post(sender, waiter->id, "A", "B"));
    Step();
    EXPECT_EQ(harness_.trace, Lines{"int 1"});
    ASSERT_EQ(thread->BlockCount(), 1u);
    EXPECT_EQ(thread->BlockAt(0).major, router_->GetTypeId("C"));
    ASSERT_TRUE(Post(sender, waiter->id, "A", "B"));
    Step();
    EXPECT_EQ(harness_.trace, Lines{"int 1"});
    ASSERT_TRUE(Post(sender, waiter->id, "C", "D"));
    Step();
    EXPECT_EQ(harness_.trace, (Lines{"int 1", "int 2"}));
    EXPECT_EQ(waiter->ThreadCount(), 0u);
}

// What the exception hook heard.
std::vector<std::string> g_reports;
std::vector<bool> g_continues;
void Hear(const char* report, GSRuntime::GSStack*, GSGameObject*, bool continues) {
    g_reports.push_back(report);
    g_continues.push_back(continues);
}

TEST_F(WaitTest, The1025thHeldMessageReportsTheQueueAndEmptiesIt) {
    GSGameObject* waiter = Make("Waiter");
    GSGameObject* sender = Make("Waiter");
    Start(waiter, "$void@Waiter::Twice()");
    Step();
    GSThread* thread = FirstThread(waiter);
    ASSERT_NE(thread, nullptr);

    // One resumes the thread; then it runs, with 1024 matching ones held.
    Send(sender, waiter->id, "A", "B");
    for (std::size_t i = 0; i < GSThread::kMaxQueued; ++i) Send(sender, waiter->id, "A", "C");
    EXPECT_EQ(thread->QueuedCount(), GSThread::kMaxQueued);
    // Not matching: not held, and no overflow.
    Send(sender, waiter->id, "B", "C");
    EXPECT_EQ(thread->QueuedCount(), GSThread::kMaxQueued);
    GSRuntime::SetExceptionFunction(&Hear);
    Send(sender, waiter->id, "A", "D");
    GSRuntime::SetExceptionFunction(nullptr);

    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_TRUE(g_continues[0]);
    char from[96];
    std::snprintf(from, sizeof from, "router message from %04d '' to %04d '', message A, ", sender->id, waiter->id);
    const std::string head = "Message Queue Overflow for node " + std::to_string(waiter->id) +
                             " (discarded message follows)\n" + from + "D\n thread state is 0\n" +
                             " messages already in queue follow:\n";
    std::string expected = head;
    for (std::size_t i = 0; i < GSThread::kMaxQueued; ++i) expected += std::string(from) + "C\n";
    expected += " (file world.gs)";
    // Compared whole, shown by its head: the queue is a thousand lines.
    EXPECT_TRUE(g_reports[0] == expected) << g_reports[0].substr(0, head.size() + 120);
    ASSERT_FALSE(harness_.log.empty());
    EXPECT_TRUE(harness_.log[0] == expected) << harness_.log[0].substr(0, head.size() + 120);
    EXPECT_EQ(thread->QueuedCount(), 0u);
    EXPECT_EQ(thread->state, GSThread::kRunning);
    EXPECT_EQ(router_->PoolMessageCount(), 0u) << "the held copies went back to the pool";
    g_reports.clear();
    g_continues.clear();
}

TEST_F(WaitTest, ResetGivesBackHeldMessagesAndSubscriptions) {
    GSGameObject* waiter = Make("Waiter");
    GSGameObject* sender = Make("Waiter");
    Start(waiter, "$void@Waiter::Twice()");
    Step();
    const Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    const std::size_t before = heap.BytesInUse();
    Send(sender, waiter->id, "A", "B");
    Send(sender, waiter->id, "A", "C");
    ASSERT_GT(heap.BytesInUse(), before) << "the resumption pushed a Message";
    GSThread* thread = FirstThread(waiter);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread->QueuedCount(), 1u);
    const uint16_t a = router_->GetTypeId("A");
    ASSERT_EQ(router_->SubscriptionCount(waiter, a), 1);
    ASSERT_EQ(router_->PoolMessageCount(), 1u);

    thread->Reset();
    EXPECT_EQ(thread->QueuedCount(), 0u);
    EXPECT_EQ(thread->BlockCount(), 0u);
    EXPECT_EQ(router_->SubscriptionCount(waiter, a), 0);
    EXPECT_EQ(router_->PoolMessageCount(), 0u);
    EXPECT_EQ(heap.BytesInUse(), before) << "the Message no run took is released";
}

TEST_F(WaitTest, AWaitOnTheMainThreadOrOutsideARouterIsAThreadError) {
    GSGameObject* waiter = Make("Waiter");
    EXPECT_EQ(harness_.Run(waiter, "$void@Waiter::WaitHere()"), GSRuntime::ER_ThreadError);
    ASSERT_FALSE(harness_.log.empty());
    EXPECT_EQ(harness_.log[0].rfind("Thread Exception: ER_ThreadError, line ", 0), 0u) << harness_.log[0];

    // A thread of an object that has left its router.
    harness_.log.clear();
    GSGameObject* detached = Make("Waiter");
    Start(detached, "$void@Waiter::WaitThread()");
    ASSERT_TRUE(router_->RemoveNode(detached));
    detached->Update(0.1f);
    ASSERT_FALSE(harness_.log.empty());
    EXPECT_EQ(harness_.log[0].rfind("Thread Exception: ER_ThreadError, line ", 0), 0u) << harness_.log[0];
    EXPECT_EQ(detached->ThreadCount(), 0u);
}

}  // namespace
