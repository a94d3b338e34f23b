// Game objects running script threads in a context: threads started by
// script or by a native call, their steps, sleeps and exceptions, and the
// context's end with game objects still attached.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSThread.h"
#include "support/ScriptHarness.h"

namespace {

using GSRuntime::GSArgument;
using GSRuntime::GSGameObject;
using GSRuntime::GSRouter;
using GSRuntime::GSStack;
using GSRuntime::GSThread;
using Lines = std::vector<std::string>;

const char* const kLoco =
    "include \"gs.gs\"\n"
    "include \"probe.gs\"\n"
    "class Loco isclass GameObject {\n"
    "  public int laps;\n"
    "  public thread void Run(int n) { Probe.Int(n); laps = laps + 1; }\n"
    "  public void Start(int n) { Run(n); Probe.Int(0); }\n"
    "  public thread void Nap() { Probe.Int(1); Sleep(0.5); Probe.Int(2); }\n"
    "  public thread void Oops() { string s; Exception(s); Probe.Int(3); }\n"
    "  public thread void Forever() { Sleep(100.0); }\n"
    "};\n"
    "class Wagon {\n"
    "  public thread void Roll() { Probe.Int(9); }\n"
    "  public void Push(Loco loco) { loco.Run(4); }\n"
    "};\n";

// What the exception hook heard.
struct Heard {
    std::string report;
    GSGameObject* gameObject;
    bool continues;
};
std::vector<Heard> g_heard;
void Hear(const char* report, GSStack*, GSGameObject* gameObject, bool continues) {
    g_heard.push_back({report, gameObject, continues});
}

class GameObjectRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness_.Load({{"loco.gs", kLoco}})) << harness_.error;
        router_ = harness_.Context()->GetRouter();
        ASSERT_NE(router_, nullptr) << "the context has no router";
    }
    void TearDown() override {
        GSRuntime::SetExceptionFunction(nullptr);
        g_heard.clear();
        objects_.clear();
    }

    // A game object of the class in the harness's context, attached to its
    // router unless told otherwise.
    GSGameObject* MakeLoco(bool attach = true) {
        auto object = std::make_unique<GSGameObject>();
        if (!object->SetScriptClass(harness_.Class("Loco"), harness_.Context())) {
            ADD_FAILURE() << "no Loco";
            return nullptr;
        }
        if (attach && !router_->AddNode(object.get())) ADD_FAILURE() << "not attached";
        objects_.push_back(std::move(object));
        return objects_.back().get();
    }
    void Step(float seconds) { router_->Step(seconds); }

    ScriptHarness harness_;
    GSRouter* router_ = nullptr;
    std::vector<std::unique_ptr<GSGameObject>> objects_;
};

TEST_F(GameObjectRunTest, AThreadStartedByScriptRunsAtTheNextStep) {
    GSGameObject* loco = MakeLoco();
    ASSERT_NE(loco, nullptr);
    Step(0.1f);
    ASSERT_TRUE(harness_.Call(loco, "$void@Loco::Start(int)", nullptr, {GSArgument::Int(7)})) << harness_.log.back();
    // The starting call went on; the thread waits for the step.
    EXPECT_EQ(harness_.trace, Lines{"int 0"});
    EXPECT_EQ(loco->ThreadCount(), 1u);
    EXPECT_TRUE(router_->IsScheduled(loco));

    Step(0.1f);
    EXPECT_EQ(harness_.trace, (Lines{"int 0", "int 7"}));
    EXPECT_EQ(loco->ThreadCount(), 0u);
    EXPECT_FALSE(router_->IsScheduled(loco));
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();

    // Started on another object's thread: the receiver's object runs it.
    GSRuntime::GSObject* wagon = harness_.Make("Wagon");
    ASSERT_NE(wagon, nullptr);
    ASSERT_TRUE(harness_.Call(wagon, "$void@Wagon::Push(Loco)", nullptr, {GSArgument::Reference(loco->reference)}));
    EXPECT_EQ(loco->ThreadCount(), 1u);
    Step(0.1f);
    EXPECT_EQ(harness_.trace, (Lines{"int 0", "int 7", "int 4"}));
}

TEST_F(GameObjectRunTest, ThreadStartsAreRefusedWithoutARouterOrPastTheLimit) {
    // Not attached to a router: the script's start fails.
    GSGameObject* detached = MakeLoco(false);
    ASSERT_NE(detached, nullptr);
    EXPECT_FALSE(harness_.Call(detached, "$void@Loco::Start(int)", nullptr, {GSArgument::Int(1)}));
    ASSERT_FALSE(harness_.log.empty());
    EXPECT_EQ(harness_.log.front().rfind("Thread Exception: ER_ThreadError, line 6, file loco.gs", 0), 0u)
        << harness_.log.front();
    EXPECT_EQ(detached->ThreadCount(), 0u);

    // 64 threads, then no more: by a native call, false; by script, the error.
    harness_.log.clear();
    GSGameObject* loco = MakeLoco();
    ASSERT_NE(loco, nullptr);
    for (size_t i = 0; i < GSGameObject::kMaxThreads; ++i) {
        ASSERT_TRUE(harness_.Call(loco, "$void@Loco::Forever()")) << i;
    }
    EXPECT_FALSE(harness_.Call(loco, "$void@Loco::Forever()"));
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();
    EXPECT_FALSE(harness_.Call(loco, "$void@Loco::Start(int)", nullptr, {GSArgument::Int(1)}));
    ASSERT_FALSE(harness_.log.empty());
    EXPECT_EQ(harness_.log.front().rfind("Thread Exception: ER_ThreadError, line 6, file loco.gs", 0), 0u)
        << harness_.log.front();
    EXPECT_EQ(loco->ThreadCount(), GSGameObject::kMaxThreads);

    // A thread function of an object that is no game object: false.
    GSRuntime::GSObject* wagon = harness_.Make("Wagon");
    ASSERT_NE(wagon, nullptr);
    EXPECT_FALSE(harness_.Call(wagon, "$void@Wagon::Roll()"));
    Step(0.1f);
    EXPECT_TRUE(harness_.trace.empty());
}

TEST_F(GameObjectRunTest, ANativeCallOfAThreadFunctionStartsAThread) {
    GSGameObject* loco = MakeLoco();
    ASSERT_NE(loco, nullptr);
    GSRuntime::GSWord result = 12345;
    ASSERT_TRUE(harness_.Call(loco, "$void@Loco::Run(int)", &result, {GSArgument::Int(5)}));
    EXPECT_EQ(result, 12345);  // a thread gives no result
    EXPECT_TRUE(harness_.trace.empty());
    Step(0.1f);
    EXPECT_EQ(harness_.trace, Lines{"int 5"});
    EXPECT_EQ(loco->ThreadCount(), 0u);
}

TEST_F(GameObjectRunTest, ASleepingThreadWaitsOutItsTime) {
    GSGameObject* loco = MakeLoco();
    ASSERT_NE(loco, nullptr);
    ASSERT_TRUE(harness_.Call(loco, "$void@Loco::Nap()"));
    auto* thread = static_cast<GSThread*>(loco->Threads().Begin());
    // 0.5 s stepped by 0.2 s: two more steps wait, the third goes on.
    const struct {
        Lines trace;
        size_t threads;
    } steps[] = {
        {{"int 1"}, 1},
        {{"int 1"}, 1},
        {{"int 1"}, 1},
        {{"int 1", "int 2"}, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        Step(0.2f);
        EXPECT_EQ(harness_.trace, steps[i].trace) << "step " << i;
        EXPECT_EQ(loco->ThreadCount(), steps[i].threads) << "step " << i;
        if (steps[i].threads) {
            EXPECT_EQ(thread->state, GSThread::kWaiting) << "step " << i;
            EXPECT_TRUE(router_->IsScheduled(loco)) << "step " << i;
        }
    }
    EXPECT_FALSE(router_->IsScheduled(loco));
}

TEST_F(GameObjectRunTest, ExceptionOfNullIsReportedAndTheThreadGoesOn) {
    GSRuntime::SetExceptionFunction(&Hear);
    GSGameObject* loco = MakeLoco();
    ASSERT_NE(loco, nullptr);
    ASSERT_TRUE(harness_.Call(loco, "$void@Loco::Oops()"));
    Step(0.1f);
    // The native's own frame is innermost: the file is gs.gs's.
    EXPECT_EQ(harness_.log, Lines{" (file gs.gs)"});
    EXPECT_EQ(harness_.trace, Lines{"int 3"});
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].gameObject, loco);
    EXPECT_TRUE(g_heard[0].continues);
}

TEST_F(GameObjectRunTest, AContextsEndLetsItsGameObjectsGo) {
    GSGameObject* kept = MakeLoco();
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(harness_.Call(kept, "$void@Loco::Forever()"));
    // Released by script while attached: it waits for the router.
    auto* dropped = new GSGameObject;
    ASSERT_TRUE(dropped->SetScriptClass(harness_.Class("Loco"), harness_.Context()));
    ASSERT_TRUE(router_->AddNode(dropped));
    GSRuntime::Release(dropped->reference);
    EXPECT_TRUE(dropped->DeletePending());

    harness_.EndContext();
    EXPECT_EQ(harness_.log, Lines{"GSRouter::Done(), 2 outstanding node(s)"});
    EXPECT_EQ(kept->router, nullptr);
    EXPECT_EQ(kept->id, -1);
    EXPECT_EQ(kept->reference, nullptr);
    EXPECT_EQ(kept->ThreadCount(), 0u);
}

}  // namespace
