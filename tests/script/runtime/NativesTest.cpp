// The runtime's own natives against our gs.gs, the kinds of native binding,
// and script exceptions: their report, the hook and the thread's state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "script/runtime/GSNative.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "script/runtime/ObjectFixture.h"
#include "script/runtime/RuntimeNatives.h"
#include "script/runtime/StrMathNatives.h"
#include "support/TestPaths.h"

namespace {

using GSRuntime::GSClass;
using GSRuntime::GSFunctionRecord;
using GSRuntime::GSLibrary;
using GSRuntime::GSNativeFunction;
using GSRuntime::GSReference;
using GSRuntime::GSStack;
using GSRuntime::GSThread;
using GSRuntime::GSWord;

// Reads in binary mode, so the compiler gets the bytes exactly as stored. A file that can't be
// opened gives an empty string rather than an error here, and the trouble shows up later, when
// SetUp loads the result.
std::string RepositoryGs() {
    std::ifstream in(std::string(testpaths::kSourceDir) + "/data/scripts/gs.gs", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the exception hook heard.
struct Heard {
    // A copy of the text, so it can still be compared after the hook has returned.
    std::string report;
    // Borrowed, and points into a GSThread local to a test: compare it while that thread is alive,
    // and don't follow it afterwards.
    GSStack* stack;
    GSRuntime::GSGameObject* gameObject;
    bool continues;
};
// Global because the hook is a plain function pointer with no room for a user argument. It
// outlives a test, so the fixture's constructor empties it.
std::vector<Heard> g_heard;
void Hear(const char* report, GSStack* stack, GSRuntime::GSGameObject* gameObject, bool continues) {
    g_heard.push_back({report, stack, gameObject, continues});
}

class NativesTest : public ObjectTest {
protected:
    // Registration comes before SetUp loads gs.gs, so that the native functions declared there
    // have something to bind to.
    NativesTest() {
        GSRuntime::RegisterRuntimeNatives(machine_);
        GSRuntime::RegisterMathNatives(machine_);
        GSRuntime::RegisterStrNatives(machine_);
        g_heard.clear();
    }
    // Both settings are process-wide. Tests leave g_gsCurrentThread pointing at a GSThread on
    // their own stack, which is gone by now, so the next test must not inherit it.
    ~NativesTest() override {
        GSRuntime::SetExceptionFunction(nullptr);
        GSRuntime::g_gsCurrentThread = nullptr;
    }
    // gs.gs goes first because user.gs includes it and derives Thing from its GameObject. A fatal
    // failure here keeps the test body from running with null libraries.
    void SetUp() override {
        gs_ = Load("gs.gs", RepositoryGs());
        ASSERT_NE(gs_, nullptr);
        user_ = Load("user.gs", "include \"gs.gs\"\nclass Thing isclass GameObject { public void Run() { } };\n");
        ASSERT_NE(user_, nullptr);
    }
    // The class and the signature must both exist in library, spelled exactly as registered: the
    // found index goes straight to size_t and is used as a subscript. The result refers into the
    // class's own table, not to a copy.
    const GSFunctionRecord& Function(GSLibrary* library, const char* cls, const char* signature) {
        GSClass* c = library->FindClass(cls);
        return c->functions[size_t(c->FindFunctionIndex(signature))];
    }
    // The native's frame on thread's stack: me and the arguments.
    void Enter(GSThread& thread, const GSFunctionRecord& f, GSReference me, std::initializer_list<GSWord> arguments) {
        // The frame gets its own count on me, so the caller keeps the one it had. Arguments get no
        // such count: a reference passed as a word hands the caller's count over to the stack.
        GSRuntime::AddRef(me);
        thread.stack.PushWord(reinterpret_cast<GSWord>(me));
        for (GSWord word : arguments) thread.stack.PushWord(word);
        // ASSERT_TRUE in a helper returns from the helper alone; the calling test carries on after
        // a failed push.
        ASSERT_TRUE(thread.stack.PushFrame(&f, 0));
    }

    GSLibrary* gs_ = nullptr;
    GSLibrary* user_ = nullptr;
};

TEST_F(NativesTest, InitMakesTheMainThreadAndRegistersInTableOrder) {
    // A second machine, separate from the fixture's machine_, so the list holds just what these
    // three functions register, in the order given here.
    GSRuntime::GSMachine machine{&GSRuntime::RegisterRuntimeNatives, &GSRuntime::RegisterMathNatives,
                                 &GSRuntime::RegisterStrNatives};
    GSThread* main = machine.MainThread();
    ASSERT_NE(main, nullptr);
    // The mark 1 is what sets the main thread apart; the Sleep test uses the same value to show
    // that such a thread is not suspended.
    EXPECT_EQ(main->staticMark, 1);
    EXPECT_EQ(main->owner, nullptr);
    EXPECT_EQ(main->state, GSThread::kRunning);
    Lines order;
    for (auto* node = machine.Natives().Begin(); node != machine.Natives().End(); node = node->Next()) {
        order.push_back(static_cast<GSNativeFunction*>(node)->Signature().c_str());
    }
    // The newest first.
    EXPECT_EQ(order, (Lines{"$int@Str::Find(string,string,int)", "$string@Str::UnpackString(string)",
                            "$float@Str::UnpackFloat(string)", "$int@Str::UnpackInt(string)",
                            "$string[]@Str::Tokens(string,string)", "$void@Str::ToLower(string)",
                            "$void@Str::ToUpper(string)",
                            "$float@Str::ToFloat(string)", "$int@Str::ToInt(string)",
                            "$void@Str::TrimRight(string,string)", "$void@Str::TrimLeft(string,string)",
                            "$float@Math::Sqrt(float)", "$int@Math::Rand(int,int)", "$float@Math::Rand(float,float)",
                            "$void@Router::PostMessage(int,int,string,string,float)", "$void@Router::Info()",
                            "$GameObject@Router::GetGameObject(string)",
                            "$GameObject@Router::GetForeignGameObject(int)",
                            "$GameObject@Router::GetGameObject(int)", "$void@GameObject::Exception(string)",
                            "$string@GameObject::GetName()", "$int@GameObject::GetId()",
                            "$void@GameObject::Sleep(float)", "$void@GameObject::Sniff(GameObject,string,string,bool)",
                            "$void@GameObject::AddHandler(GameObject,string,string,string)",
                            "$void@GameObject::ClearMessages(string,string)",
                            "$void@GameObject::PostMessage(GameObject,string,string,float)",
                            "$void@GameObject::SendMessage(GameObject,string,string)",
                            "$string@GSObject::GetGSClassName()"}));
    // The process's machine is made the same way.
    EXPECT_EQ(GSRuntime::GSMachine::Instance().Natives().Count(), order.size());
    EXPECT_EQ(GSRuntime::GSMachine::Instance().MainThread()->staticMark, 1);
    // Every native of gs.gs binds.
    EXPECT_TRUE(log_.empty()) << log_.front();
    // These are the classes with entries in the table above. Functions without the native flag are
    // skipped, as they have no binding to check.
    for (const char* cls : {"GSObject", "GameObject", "Router", "Str", "Math"}) {
        GSClass* c = gs_->FindClass(cls);
        for (size_t i = 0; i < c->functions.Count(); ++i) {
            if (c->functions[i].flags & GSRuntime::kFunctionNative) {
                EXPECT_NE(c->functions[i].native, nullptr) << c->functions[i].name;
            }
        }
    }
    // Message begins with its four members at words 2 to 5.
    GSClass* message = gs_->FindClass("Message");
    // With no base class there are no inherited members ahead of its own, so the word indices
    // below are those of Message alone.
    EXPECT_EQ(message->baseCount, 0);
    // MemberWord walks records of five words, with the name's text offset in the first and the
    // index in the last: record 3 has its name at word 15 and its index at word 19. An unknown
    // name adds a failure and gives 0.
    EXPECT_EQ(MemberWord(message, "major"), 2);
    EXPECT_EQ(MemberWord(message, "minor"), 3);
    EXPECT_EQ(MemberWord(message, "src"), 4);
    EXPECT_EQ(MemberWord(message, "dst"), 5);
}

TEST_F(NativesTest, GetGSClassNameGivesANewStringInTheTargetsContext) {
    const GSFunctionRecord& f = Function(gs_, "GSObject", "$string@GSObject::GetGSClassName()");
    auto* context = new GSRuntime::GSContext;
    TestObject* object = Make(user_->FindClass("Thing"), context);
    ASSERT_NE(object, nullptr);
    GSThread thread(nullptr, 0);
    // me has to be the reference for the class that declares the native, so Thing's instance is
    // cast to its GSObject level first.
    Enter(thread, f, gs_->FindClass("GSObject")->CastInstance(HeaderOf(object)), {});
    ASSERT_TRUE(f.native->Call(object, &thread.stack));
    // Takes the native's frame off and leaves the result as the top word, which is where the next
    // line reads it.
    ASSERT_TRUE(thread.stack.ReturnValue(false));
    GSReference result = GSRuntime::WordReference(*thread.stack.top);
    ASSERT_NE(GSRuntime::GSString::Of(result), nullptr);
    EXPECT_STREQ(GSRuntime::GSString::Of(result)->Text().c_str(), "Thing");
    EXPECT_EQ(GSRuntime::GSScriptInstance::Of(result)->Context(), context);
    // One count means that nobody but the holder of the returned word keeps the string. The
    // Release below drops it by hand, and the heap count at the end depends on that.
    EXPECT_EQ(GSRuntime::GSScriptInstance::Of(result)->count, 1);
    GSRuntime::Release(result);
    thread.stack.Clear();

    // No target: the binding refuses; no me: "void".
    Enter(thread, f, nullptr, {});
    // The refused call leaves the frame as it was, so the next line can use it to call the native
    // directly. That is the way to reach its answer for a null me, since the binding stops a null
    // target first.
    EXPECT_FALSE(f.native->Call(nullptr, &thread.stack));
    GSRuntime::GetGSClassNameNative(nullptr, &thread.stack);
    EXPECT_STREQ(GSRuntime::GSString::Of(GSRuntime::WordReference(*thread.stack.top))->Text().c_str(), "void");
    ASSERT_TRUE(thread.stack.ReturnValue(false));
    GSRuntime::Release(GSRuntime::WordReference(*thread.stack.top));
    thread.stack.Clear();
    delete object;
    delete context;
    // HeapBlocks counts from the fixture's construction, so zero needs the object, its context and
    // both returned strings gone.
    EXPECT_EQ(HeapBlocks(), 0u);
}

TEST_F(NativesTest, SleepSuspendsOnlyAGameObjectsThreadForLongEnough) {
    const GSFunctionRecord& f = Function(gs_, "GameObject", "$void@GameObject::Sleep(float)");
    struct Case {
        const char* what;
        float seconds;
        bool current;
        int32_t staticMark;
        bool sleeps;
    };
    // The limit is pinned from both sides: 0.0000011 sleeps and 0.0000005 does not. The last two
    // rows use 0.5, long enough by itself, so the refusal there comes from the thread and not from
    // the time.
    const Case cases[] = {
        {"half a second", 0.5f, true, 0, true},
        {"just above the least", 0.0000011f, true, 0, true},
        {"half the least", 0.0000005f, true, 0, false},
        {"zero", 0.0f, true, 0, false},
        {"negative", -1.0f, true, 0, false},
        {"on the main thread", 0.5f, true, 1, false},
        {"no current thread", 0.5f, false, 0, false},
    };
    for (const Case& c : cases) {
        GSThread thread(nullptr, c.staticMark);
        Enter(thread, f, nullptr, {GSRuntime::FloatWord(c.seconds)});
        GSRuntime::g_gsCurrentThread = c.current ? &thread : nullptr;
        // Called directly, without the binding, so a null me does not matter: the native takes the
        // seconds from the frame and the thread from g_gsCurrentThread.
        GSRuntime::Sleep(&thread.stack);
        EXPECT_EQ(thread.state, c.sleeps ? GSThread::kWaiting : GSThread::kRunning) << c.what;
        // Exact comparison is intended: the timer takes the argument unchanged, and stays at 0
        // when the call is ignored.
        EXPECT_EQ(thread.waitTimer, c.sleeps ? c.seconds : 0.0f) << c.what;
    }
    // The binding wants a game object: a plain object is refused.
    TestObject* object = Make(user_->FindClass("Thing"));
    // The script class Thing is a GameObject, but its native owner is a TestObject, which derives
    // from GSObject directly. The binding goes by the C++ type. One second on a current, unmarked
    // thread would otherwise sleep, so kRunning below shows that the native was not reached.
    GSThread thread(nullptr, 0);
    Enter(thread, f, object->reference, {GSRuntime::FloatWord(1.0f)});
    GSRuntime::g_gsCurrentThread = &thread;
    EXPECT_FALSE(f.native->Call(object, &thread.stack));
    EXPECT_FALSE(f.native->Call(nullptr, &thread.stack));
    EXPECT_EQ(thread.state, GSThread::kRunning);
    // Cleared before the delete, because the frame still refers to the object's instance.
    thread.stack.Clear();
    delete object;
}

TEST_F(NativesTest, ExceptionsAreReportedWithTheRunningLibrary) {
    GSRuntime::SetExceptionFunction(&Hear);
    const GSFunctionRecord& run = Function(user_, "Thing", "$void@Thing::Run()");
    const GSFunctionRecord& exception = Function(gs_, "GameObject", "$void@GameObject::Exception(string)");
    struct Case {
        const char* what;
        bool frame;
        bool continues;
        std::string report;
    };
    const Case cases[] = {
        {"in a frame, stopping", true, false, "bad thing (file user.gs)"},
        {"in a frame, going on", true, true, "bad thing (file user.gs)"},
        {"no frame", false, false, "bad thing"},
    };
    for (const Case& c : cases) {
        // Log and hook records pile up across cases; without these resets the second case would
        // find two reports where one is expected.
        log_.clear();
        g_heard.clear();
        GSThread thread(nullptr, 0);
        // The library named in the report comes from the innermost frame. Run belongs to user.gs,
        // which gives " (file user.gs)"; with no frame the text stands alone.
        if (c.frame) Enter(thread, run, nullptr, {});
        // The result is false even when the thread goes on, so a caller has to look at the state
        // to tell the two apart.
        EXPECT_FALSE(thread.RaiseException("bad thing", c.continues)) << c.what;
        EXPECT_EQ(thread.state, c.continues ? GSThread::kRunning : GSThread::kStopped) << c.what;
        EXPECT_EQ(log_, Lines{c.report}) << c.what;
        ASSERT_EQ(g_heard.size(), 1u) << c.what;
        EXPECT_EQ(g_heard[0].report, c.report) << c.what;
        EXPECT_EQ(g_heard[0].stack, &thread.stack) << c.what;
        EXPECT_EQ(g_heard[0].gameObject, nullptr) << c.what;
        EXPECT_EQ(g_heard[0].continues, c.continues) << c.what;
    }

    // GameObject.Exception: the text, empty for null, and the thread goes on.
    auto* context = new GSRuntime::GSContext;
    for (const char* text : {"oops", static_cast<const char*>(nullptr)}) {
        log_.clear();
        GSThread thread(nullptr, 0);
        GSRuntime::GSString* string = text ? GSRuntime::GSString::Make(context, text) : nullptr;
        Enter(thread, run, nullptr, {});
        // A second frame on top of Run's. A null string travels as a zero word, and the report
        // then begins directly with the " (file" part.
        Enter(thread, exception, nullptr, {reinterpret_cast<GSWord>(string ? string->GetScriptReference() : nullptr)});
        // The native is handed just a stack, while the state it must leave at kRunning belongs to
        // the thread.
        GSRuntime::g_gsCurrentThread = &thread;
        GSRuntime::RaiseScriptException(&thread.stack);
        // The innermost frame is the native's: its library is gs.gs.
        EXPECT_EQ(log_, Lines{std::string(text ? text : "") + " (file gs.gs)"});
        EXPECT_EQ(thread.state, GSThread::kRunning);
        thread.stack.Clear();  // the argument's count was the string's first
    }
    // Comes after the loop because the strings were made in this context; each was given up when
    // its stack was cleared.
    delete context;
    EXPECT_EQ(HeapBlocks(), 0u);
}

// Bindings over a native class and over a context class.
class Counter : public GSRuntime::GSObject {
public:
    // Never reads its stack, so the test can call it through a signature with an int argument
    // while the stack is empty.
    void Add(GSStack*) { ++total; }
    int total = 0;
};
// A class of its own below the native's: found by the search of the bases.
class TallyCounter : public Counter {};
class World : public GSRuntime::GSContext {
public:
    void Tick(GSStack*) { ++ticks; }
    int ticks = 0;
};

TEST_F(NativesTest, BindingsCastTheirTargetAtRunTime) {
    // The two kinds differ in what they cast: the first casts the target itself to Counter, the
    // second casts the target's context to World and runs the method on that.
    GSRuntime::GSCPPNativeFunction<Counter> add("Counter", "$void@Counter::Add(int)", &Counter::Add);
    GSRuntime::GSCPPContextNativeFunction<World> tick("Router", "$void@Router::Tick()", &World::Tick);
    GSStack stack;
    Counter counter;
    TestObject plain;
    TallyCounter tally;
    EXPECT_TRUE(add.Call(&counter, &stack));
    EXPECT_EQ(counter.total, 1);
    EXPECT_TRUE(add.Call(&tally, &stack));
    EXPECT_EQ(tally.total, 1);
    // plain is a GSObject but no Counter, so the cast fails and the call returns false without
    // running Add. A null target ends the same way.
    EXPECT_FALSE(add.Call(&plain, &stack));
    EXPECT_FALSE(add.Call(nullptr, &stack));

    World world;
    EXPECT_FALSE(tick.Call(&counter, &stack));  // no context
    counter.context = &world;
    EXPECT_TRUE(tick.Call(&counter, &stack));
    EXPECT_EQ(world.ticks, 1);
    // world is declared after counter and so is destroyed before it; the borrowed pointer is taken
    // back so that counter's destructor doesn't see a dead context.
    counter.context = nullptr;
}

}  // namespace
