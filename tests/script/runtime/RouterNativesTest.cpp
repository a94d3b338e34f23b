// The GameObject and Router natives run from scripts on game objects in the
// harness's world: sending, posting and clearing messages, handlers and
// sniffers, the Router's lookups and report, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSString.h"
#include "script/runtime/WorldFixture.h"

namespace {

using GSRuntime::GSArgument;
using GSRuntime::GSContext;
using GSRuntime::GSGameObject;
using GSRuntime::GSWord;

// Compiles one script world, runs its methods on native game objects, and checks the effects
// through the harness's trace and log and the router's counts. The source is built from a class
// left open here, one generated function per refusal row, and a closing part. Probe.Int calls
// leave "int N" lines in the trace, so the tests read which handler ran and in what order. Posted
// messages wait in the router's queues until Step lets time pass, so tests post, check the counts,
// step, and then read the trace. The fixture owns the objects and the string references the tests
// create.
const char* const kWorld =
    "include \"gs.gs\"\n"
    "include \"probe.gs\"\n"
    "class Base isclass GameObject {\n"
    "  public void OnBase(Message m) { Probe.Int(100); }\n"
    "};\n"
    "class Loco isclass Base {\n"
    "  public GameObject plain;\n"
    "  public void OnA(Message m) { Probe.Int(1); }\n"
    "  public void OnA2(Message m) { Probe.Int(2); }\n"
    "  public void OnSource(Message m) { Probe.Int(m.src.GetId()); }\n"
    "  public void Keep(GameObject p) { plain = p; }\n"
    "  public void Handle(GameObject t, string major, string minor, string handler) {\n"
    "    AddHandler(t, major, minor, handler);\n"
    "  }\n"
    "  public void Snoop(GameObject t, string major, string minor, bool enable) { Sniff(t, major, minor, enable); }\n"
    "  public void Post(GameObject d, string major, string minor, float s) { PostMessage(d, major, minor, s); }\n"
    "  public void Clear(string major, string minor) { ClearMessages(major, minor); }\n"
    "  public thread void Send(GameObject d, string major, string minor) {\n"
    "    SendMessage(d, major, minor);\n"
    "    Probe.Int(9);\n"
    "  }\n"
    "  public int Id() { return GetId(); }\n"
    "  public string Name() { return GetName(); }\n"
    "  public void Between(int s, int d, string major, string minor, float t) {\n"
    "    Router.PostMessage(s, d, major, minor, t);\n"
    "  }\n"
    "  public void Info() { Router.Info(); }\n"
    "  public int ById(int id) {\n"
    "    GameObject o = Router.GetGameObject(id);\n"
    "    if (o == null) return -1;\n"
    "    return o.GetId();\n"
    "  }\n"
    "  public int ByName(string n) {\n"
    "    GameObject o = Router.GetGameObject(n);\n"
    "    if (o == null) return -1;\n"
    "    return o.GetId();\n"
    "  }\n"
    "  public int Foreign(int id) {\n"
    "    GameObject o = Router.GetForeignGameObject(id);\n"
    "    if (o == null) return -1;\n"
    "    return o.GetId();\n"
    "  }\n";
// Closes Loco, which kWorld leaves open so that the generated functions land inside it. Vault is
// secured so that the lookup test can show which lookups refuse such a class.
const char* const kWorldEnd =
    "};\n"
    "secured class Vault isclass GameObject { };\n";

// Refusals: each statement is Loco's function F<i>, run on a thread of a
// game object or on the main thread. Raised texts stop the script; logged
// ones let it go on to trace "int 0".
const struct Refusal {
    // Pasted as it stands into the body of F<i>, so it may use Loco's members, such as plain, as
    // well as me.
    const char* statement;
    // Used twice: it adds the thread keyword to the generated function, and it makes the test
    // start the function and step the world instead of running it directly. The two uses must
    // agree.
    bool onThread;
    // Compared with the first line logged after the call, and must match it exactly.
    const char* log;
    // True where the native logs and returns, so that the Probe.Int(0) after it still runs; false
    // where the script stops at the refusal and the trace stays empty.
    bool continues;
} kRefusals[] = {
    {"SendMessage(me, \"A\", \"b\")", false, "Static Thread cannot call SendMessage (file gs.gs)", false},
    {"SendMessage(me, null, \"b\")", true, "GameObject::SendMessage() illegal major or minor string (file gs.gs)",
     false},
    {"SendMessage(me, \"A\", null)", true, "GameObject::SendMessage() illegal major or minor string (file gs.gs)",
     false},
    {"PostMessage(me, \"A\", null, 0.0)", false,
     "GameObject::PostMessage() illegal major or minor string (file gs.gs)", false},
    {"PostMessage(me, null, \"b\", 1.0)", true,
     "GameObject::PostMessage() illegal major or minor string (file gs.gs)", false},
    {"AddHandler(null, \"A\", \"\", \"OnA\")", false, "target object is null for GameObject::AddHandler()", true},
    {"AddHandler(plain, \"A\", \"\", \"OnA\")", false, "target object is wrong type for GameObject::AddHandler()",
     true},
    {"AddHandler(me, null, \"\", \"OnA\")", true, "major type is null for GameObject::AddHandler()", true},
    {"Sniff(null, \"A\", \"\", true)", false, "target object is null for GameObject::Sniff()", true},
    {"Sniff(plain, \"A\", \"\", true)", true, "target object is wrong type for GameObject::Sniff()", true},
    {"Sniff(me, null, \"\", false)", false, "major type is null for GameObject::Sniff()", true},
    {"AddHandler(me, \"A\", \"\", \"Nope\")", false,
     "Could not find handler $void@Loco::Nope(Message) for native GameObject::AddHandler()", true},
};

// Joins the opening part, one function per row and the closing part. Row 1, for example, becomes
// public thread void F1() { SendMessage(me, null, "b"); Probe.Int(0); }.
std::string WorldSource() {
    std::string source = kWorld;
    // The row's index is the function's number. The refusal test builds its signatures from the
    // same index, so rows can be added or moved without renaming anything.
    for (size_t i = 0; i < std::size(kRefusals); ++i) {
        source += std::string("  public ") + (kRefusals[i].onThread ? "thread " : "") + "void F" + std::to_string(i) +
                  "() { " + kRefusals[i].statement + "; Probe.Int(0); }\n";
    }
    return source + kWorldEnd;
}

// A game object registered under a name of its own.
class NamedObject : public GSGameObject {
public:
    // Keeps a copy of the name, so the caller's text need not outlive the constructor.
    explicit NamedObject(std::string name) : name_(std::move(name)) {}
    Ryn::PString GetName() override { return Ryn::PString(name_.c_str()); }

private:
    std::string name_;
};

// Loads the generated world afresh for each test and wraps the calls into Loco's script methods.
// Make and Text hand out pointers and references that stay good until TearDown, so tests need no
// cleanup of their own for them.
class RouterNativesTest : public WorldTest {
protected:
    void SetUp() override { Load(WorldSource().c_str()); }
    void TearDown() override {
        // Gives back the one reference that each Text call with a non-null text stored.
        for (GSRuntime::GSReference string : strings_) GSRuntime::Release(string);
        strings_.clear();
        objects_.clear();
    }

    // A game object of the class, attached unless told otherwise, named
    // when given a name; the test deletes it.
    GSGameObject* Make(const char* cls = "Loco", bool attach = true, const char* name = nullptr) {
        // Only a null name gives a plain GSGameObject; an empty one would still make a
        // NamedObject.
        std::unique_ptr<GSGameObject> object =
            name ? std::make_unique<NamedObject>(name) : std::make_unique<GSGameObject>();
        // The script class is set before the object is attached. If that fails, the object is
        // deleted on return and the caller gets null, which is why the tests assert their pointers
        // before use.
        if (!object->SetScriptClass(harness_.Class(cls), harness_.Context())) {
            ADD_FAILURE() << "no " << cls;
            return nullptr;
        }
        // A failed attach marks the test as failed but still hands the object back, so the
        // caller's pointer is usable either way.
        if (attach && !router_->AddNode(object.get())) ADD_FAILURE() << "not attached";
        // Ownership moves into the vector. Growing it moves the unique pointers and not the
        // objects, so pointers returned earlier stay valid.
        objects_.push_back(std::move(object));
        return objects_.back().get();
    }

    // Arguments: a game object, a new string held until the test ends (null
    // for null), an int, a float.
    static GSArgument Object(GSGameObject* object) {
        // A null object becomes a null reference, which the script sees as null; the broadcast
        // test sends to everyone this way.
        return GSArgument::Reference(object ? object->reference : nullptr);
    }
    // Null and "" are different arguments here: null gives the script a null string, while ""
    // makes a real empty one. Several natives treat the two differently, so a test must pass the
    // one it means.
    GSArgument Text(const char* text) {
        if (!text) return GSArgument::Reference(nullptr);
        GSRuntime::GSString* string = GSRuntime::GSString::Make(harness_.Context(), text);
        // The reference is stored before it is passed on, so it is still held after the call
        // returns and TearDown can release it.
        strings_.push_back(string->GetScriptReference());
        return GSArgument::Reference(strings_.back());
    }
    static GSArgument Int(int32_t value) { return GSArgument::Int(value); }
    static GSArgument Float(float value) { return GSArgument::Float(value); }

    // Runs a Loco method of the object on the main thread; its code.
    int Run(GSGameObject* object, const char* signature, std::initializer_list<GSArgument> arguments = {},
            GSWord* result = nullptr) {
        return harness_.Run(object, signature, result, arguments);
    }
    // Runs AddHandler from me's script: the entry is counted on target, but the function named is
    // one of me's. Failures are non-fatal, so the test goes on to its own checks.
    void Handle(GSGameObject* me, GSGameObject* target, const char* major, const char* minor, const char* handler) {
        EXPECT_EQ(Run(me, "$void@Loco::Handle(GameObject,string,string,string)",
                      {Object(target), Text(major), Text(minor), Text(handler)}),
                  GSRuntime::ER_Done);
    }
    void Post(GSGameObject* me, GSGameObject* to, const char* major, const char* minor, float seconds) {
        EXPECT_EQ(Run(me, "$void@Loco::Post(GameObject,string,string,float)",
                      {Object(to), Text(major), Text(minor), Float(seconds)}),
                  GSRuntime::ER_Done);
    }
    // The result starts at 0, which differs from the -1 the lookups return for nothing found, so a
    // call that wrote no result would not pass as a miss.
    int32_t IntResult(GSGameObject* me, const char* signature, std::initializer_list<GSArgument> arguments) {
        GSWord result = 0;
        EXPECT_EQ(Run(me, signature, arguments, &result), GSRuntime::ER_Done);
        return GSRuntime::WordInt(result);
    }
    // Sorts a copy, for tests where two handlers run in the same step and their order is not part
    // of what is checked. The harness's own trace keeps its order.
    Lines SortedTrace() const {
        Lines trace = harness_.trace;
        std::sort(trace.begin(), trace.end());
        return trace;
    }

    std::vector<std::unique_ptr<GSGameObject>> objects_;
    std::vector<GSRuntime::GSReference> strings_;
};

TEST_F(RouterNativesTest, RefusalsAreRaisedOrLoggedWithTheirTexts) {
    // A script object of a game class that is no game object.
    GSRuntime::GSObject* plain = harness_.Make("Loco");
    // The object's script class derives from GameObject, so the script accepts it as one, yet its
    // native side is a bare GSObject. That is the case behind the "wrong type" rows.
    ASSERT_NE(plain, nullptr) << harness_.error;
    for (size_t i = 0; i < std::size(kRefusals); ++i) {
        const Refusal& c = kRefusals[i];
        SCOPED_TRACE(c.statement);
        // A new object for each row, so the handler count checked at the end belongs to that row
        // alone.
        GSGameObject* me = Make();
        ASSERT_NE(me, nullptr);
        ASSERT_EQ(Run(me, "$void@Loco::Keep(GameObject)", {GSArgument::Reference(plain->reference)}),
                  GSRuntime::ER_Done);
        // Cleared after Keep has run, so the first log line and the trace come from F<i> only.
        harness_.log.clear();
        harness_.trace.clear();
        const std::string signature = "$void@Loco::F" + std::to_string(i) + "()";
        if (c.onThread) {
            // Starting the thread gives no result code for its body, so a raised refusal shows
            // here only by its log line and the missing "int 0".
            ASSERT_TRUE(harness_.Call(me, signature.c_str()));
            Step(0.1f);
        } else {
            // On the main thread the outcome is also in the code: ER_Exception for a raised text,
            // ER_Done for a logged one.
            EXPECT_EQ(Run(me, signature.c_str()), c.continues ? GSRuntime::ER_Done : GSRuntime::ER_Exception);
        }
        // Must be fatal, because front() on an empty log is undefined.
        ASSERT_FALSE(harness_.log.empty());
        EXPECT_EQ(harness_.log.front(), c.log);
        EXPECT_EQ(harness_.trace, c.continues ? Lines{"int 0"} : Lines{});
        // Raised or logged, a refusal leaves nothing behind: no handler on me and no message in
        // either queue.
        EXPECT_EQ(me->HandlerCount(), 0u);
        EXPECT_EQ(router_->ImmediateCount() + router_->DelayedCount(), 0u);
    }
}

TEST_F(RouterNativesTest, SendMessageRunsTheHandlersBeforeItReturns) {
    GSGameObject* loco = Make();
    GSGameObject* other = Make();
    ASSERT_TRUE(loco && other);
    // The handler sits on other and calls loco's OnA. Its empty minor matches the "x" and "y" sent
    // below.
    Handle(loco, other, "Ping", "", "OnA");
    // To other, and to everyone (a null destination).
    ASSERT_TRUE(harness_.Call(loco, "$void@Loco::Send(GameObject,string,string)", nullptr,
                              {Object(other), Text("Ping"), Text("x")}));
    ASSERT_TRUE(harness_.Call(loco, "$void@Loco::Send(GameObject,string,string)", nullptr,
                              {Object(nullptr), Text("Ping"), Text("y")}));
    Step(0.1f);
    // Send traces 9 after SendMessage returns, so a 1 before each 9 means the handler had already
    // run. A message merely queued would have let 9 come first.
    EXPECT_EQ(harness_.trace, (Lines{"int 1", "int 9", "int 1", "int 9"}));
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();
    // Nothing was left queued for later.
    EXPECT_EQ(router_->ImmediateCount() + router_->DelayedCount(), 0u);
}

TEST_F(RouterNativesTest, PostMessageClampsItsDelay) {
    GSGameObject* loco = Make();
    ASSERT_NE(loco, nullptr);
    // Below a millisecond, nothing, negative or NaN: at once; a
    // millisecond or more: delayed, however long.
    const struct {
        float seconds;
        bool delayed;
    } cases[] = {
        {0.0009f, false}, {0.0f, false},  {-1.0f, false}, {-1e30f, false}, {std::nanf(""), false},
        {0.001f, true},   {30.0f, true},  {1e12f, true},  {INFINITY, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Nothing steps the world in this test, so the queues only grow and each case is measured
        // against the counts just before it.
        const size_t immediate = router_->ImmediateCount(), delayed = router_->DelayedCount();
        Post(loco, loco, "A", "", c.seconds);
        EXPECT_EQ(router_->ImmediateCount(), immediate + (c.delayed ? 0 : 1));
        EXPECT_EQ(router_->DelayedCount(), delayed + (c.delayed ? 1 : 0));
    }
    // Router.PostMessage too.
    EXPECT_EQ(Run(loco, "$void@Loco::Between(int,int,string,string,float)",
                  {Int(loco->id), Int(loco->id), Text("A"), Text(""), Float(-1.0f)}),
              GSRuntime::ER_Done);
    // Five immediate cases from the table and the one sent through Between.
    EXPECT_EQ(router_->ImmediateCount(), 6u);
    // The four delayed cases: 0.001, 30, 1e12 and infinity.
    EXPECT_EQ(router_->DelayedCount(), 4u);
}

TEST_F(RouterNativesTest, TheLongestDelayIsTheTimeWordsLast) {
    GSGameObject* loco = Make();
    ASSERT_NE(loco, nullptr);
    Handle(loco, loco, "Late", "", "OnA");
    // 1e12 seconds is far above the limit, so the delay is cut to 0x3FFFFFFF ms.
    Post(loco, loco, "Late", "", 1e12f);
    // 0x3FFFFFFF ms is 1073741.823 s.
    Step(1073741.0f);
    // 1073741 s have passed and 0.823 s remain, so the message must still be waiting; the next
    // full second takes it past its time.
    EXPECT_TRUE(harness_.trace.empty());
    Step(1.0f);
    EXPECT_EQ(harness_.trace, Lines{"int 1"});
}

TEST_F(RouterNativesTest, AddHandlerAddsOnceRemovesByMajorAndMinorAndFindsBaseFunctions) {
    GSGameObject* loco = Make();
    GSGameObject* other = Make();
    GSGameObject* target = Make();
    ASSERT_TRUE(loco && other && target);
    // The same object, major, minor and function twice make one entry. Each of the later calls
    // changes one of the four and so adds one: a function, a handling object, then a minor, for 4
    // in all.
    Handle(loco, target, "A", "", "OnA");
    Handle(loco, target, "A", "", "OnA");
    EXPECT_EQ(target->HandlerCount(), 1u);
    Handle(loco, target, "A", "", "OnA2");
    Handle(other, target, "A", "", "OnA");
    Handle(loco, target, "A", "x", "OnA");
    EXPECT_EQ(target->HandlerCount(), 4u);

    // An empty or null name removes me's handlers of that major and minor,
    // whatever their functions; other minors and other handling objects stay.
    Handle(loco, target, "A", "", "");
    // loco's OnA and OnA2 under the empty minor are gone together. What stays is other's handler
    // and loco's one for minor "x".
    EXPECT_EQ(target->HandlerCount(), 2u);
    Handle(other, target, "A", "", nullptr);
    EXPECT_EQ(target->HandlerCount(), 1u);
    // The one left is loco's handler for "A" with "x".
    EXPECT_EQ(router_->SubscriptionCount(target, router_->GetTypeId("A")), 1);

    // A function only the base class declares.
    Handle(loco, target, "B", "", "OnBase");
    EXPECT_EQ(target->HandlerCount(), 2u);
    Post(loco, target, "B", "z", 0.0f);
    // The remaining "A" handler wants minor "x", so this message traces nothing; the expected
    // trace holds only the results of the posts before and after it.
    Post(loco, target, "A", "z", 0.0f);
    Post(loco, target, "A", "x", 0.0f);
    Step(0.1f);
    EXPECT_EQ(harness_.trace, (Lines{"int 100", "int 1"}));
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();
}

TEST_F(RouterNativesTest, SniffAddsOneEntryAndForwardsUntilSwitchedOff) {
    GSGameObject* loco = Make();
    GSGameObject* target = Make();
    ASSERT_TRUE(loco && target);
    Handle(target, target, "A", "", "OnA2");  // target's own handler: "int 2"
    Handle(loco, loco, "A", "", "OnA");       // what loco does with a forward: "int 1"
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Run(loco, "$void@Loco::Snoop(GameObject,string,string,bool)",
                      {Object(target), Text("A"), Text(""), GSArgument::Bool(true)}),
                  GSRuntime::ER_Done);
    }
    // target's own handler and a single sniffing entry: the second Sniff added none.
    EXPECT_EQ(target->HandlerCount(), 2u);
    Post(loco, target, "A", "b", 0.0f);
    Step(0.1f);
    // One post runs two handlers: target's own, and loco's own for the message forwarded to it.
    EXPECT_EQ(SortedTrace(), (Lines{"int 1", "int 2"}));

    harness_.trace.clear();
    EXPECT_EQ(Run(loco, "$void@Loco::Snoop(GameObject,string,string,bool)",
                  {Object(target), Text("A"), Text(""), GSArgument::Bool(false)}),
              GSRuntime::ER_Done);
    // Switching off removes only the sniffing entry; target's own handler stays, and loco no
    // longer hears of the message.
    EXPECT_EQ(target->HandlerCount(), 1u);
    Post(loco, target, "A", "b", 0.0f);
    Step(0.1f);
    EXPECT_EQ(harness_.trace, Lines{"int 2"});
}

TEST_F(RouterNativesTest, ClearMessagesRemovesOnlyMeOfThatMajorAndMinor) {
    GSGameObject* loco = Make("Loco", true, "loco");
    GSGameObject* other = Make();
    ASSERT_TRUE(loco && other);
    Handle(loco, loco, "A", "", "OnA");    // "int 1"
    Handle(loco, loco, "B", "", "OnA2");   // "int 2"
    Handle(other, other, "A", "", "OnA");  // "int 1"
    Post(loco, loco, "A", "x", 10.0f);
    Post(loco, loco, "A", "y", 5.0f);
    Post(loco, loco, "A", "x", 20.0f);
    Post(loco, loco, "B", "x", 10.0f);
    Post(loco, other, "A", "x", 10.0f);
    ASSERT_EQ(router_->DelayedCount(), 5u);

    // A given minor takes only its own; nothing taken logs nothing.
    EXPECT_EQ(Run(loco, "$void@Loco::Clear(string,string)", {Text("A"), Text("x")}), GSRuntime::ER_Done);
    // Both "x" messages to loco went, at 10 and 20 seconds. Its "y" and "B" messages and the one
    // to other remain, so 5 becomes 3.
    EXPECT_EQ(router_->DelayedCount(), 3u);
    EXPECT_EQ(Run(loco, "$void@Loco::Clear(string,string)", {Text("C"), Text("")}), GSRuntime::ER_Done);
    EXPECT_EQ(router_->DelayedCount(), 3u);
    // "" is any minor of the major, for me only.
    EXPECT_EQ(Run(loco, "$void@Loco::Clear(string,string)", {Text("A"), Text("")}), GSRuntime::ER_Done);
    // Only "y" was left to take. The "B" message and the one to other remain.
    EXPECT_EQ(router_->DelayedCount(), 2u);
    char id[8];
    // The log pads ids to at least four digits, so id 7 would read 0007.
    std::snprintf(id, sizeof id, "%04d", loco->id);
    const std::string cleared = " queued router messages cleared for " + std::string(id) + " 'loco', message A, ";
    // Two lines for three calls, as the one for "C" took nothing. With an empty minor the line
    // ends right after the comma and space.
    EXPECT_EQ(harness_.log, (Lines{"2" + cleared + "x", "1" + cleared}));

    // Longer than the longest delay posted, so a message that should have been cleared would show
    // up in the trace.
    Step(30.0f);
    EXPECT_EQ(SortedTrace(), (Lines{"int 1", "int 2"}));
    EXPECT_EQ(router_->DelayedCount(), 0u);
}

TEST_F(RouterNativesTest, RouterLookupsByIdByNameAndInOtherContexts) {
    GSGameObject* loco = Make("Loco", true, "loco");
    GSGameObject* vault = Make("Vault", true, "vault");
    ASSERT_TRUE(loco && vault);
    // Released by its last holder while attached: its router deletes it at
    // the next step, so no lookup may hand it out again.
    auto* dropped = new NamedObject("dropped");
    ASSERT_TRUE(dropped->SetScriptClass(harness_.Class("Loco"), harness_.Context()));
    ASSERT_TRUE(router_->AddNode(dropped));
    // Copied now because the id is still looked up after the object is gone.
    const int32_t droppedId = dropped->id;
    // Releasing the last reference of an attached object only marks it; the memory stays until a
    // step, so the lookups below meet an object that is still there but pending.
    GSRuntime::Release(dropped->reference);
    ASSERT_TRUE(dropped->DeletePending());

    // Another world's object, found only by the foreign lookup, and not
    // when its router hides.
    auto foreignContext = std::make_unique<GSContext>();
    GSGameObject foreign;
    ASSERT_TRUE(foreign.SetScriptClass(harness_.Class("Loco"), foreignContext.get()));
    ASSERT_TRUE(foreignContext->GetRouter()->AddNode(&foreign));

    // The last field is the id the script must get back, or -1 for null. A secured class is
    // refused by both id lookups but found by name. Id 0 stands for an unknown one, as attached
    // nodes get ids above zero.
    const struct {
        const char* what;
        const char* signature;
        GSArgument argument;
        int32_t id;
    } cases[] = {
        {"by id", "$int@Loco::ById(int)", Int(loco->id), loco->id},
        {"a secured class by id", "$int@Loco::ById(int)", Int(vault->id), -1},
        {"a secured class by name", "$int@Loco::ByName(string)", Text("vault"), vault->id},
        {"by name", "$int@Loco::ByName(string)", Text("loco"), loco->id},
        {"by another case of the name", "$int@Loco::ByName(string)", Text("Loco"), -1},
        {"a null name", "$int@Loco::ByName(string)", Text(nullptr), -1},
        {"released by id", "$int@Loco::ById(int)", Int(droppedId), -1},
        {"released by name", "$int@Loco::ByName(string)", Text("dropped"), -1},
        {"an unknown id", "$int@Loco::ById(int)", Int(0), -1},
        {"another world's by id", "$int@Loco::ById(int)", Int(foreign.id), -1},
        {"another world's, foreign", "$int@Loco::Foreign(int)", Int(foreign.id), foreign.id},
        {"this world's, foreign", "$int@Loco::Foreign(int)", Int(loco->id), loco->id},
        {"a secured class, foreign", "$int@Loco::Foreign(int)", Int(vault->id), -1},
        {"released, foreign", "$int@Loco::Foreign(int)", Int(droppedId), -1},
    };
    // No step runs between the cases, so dropped stays pending through the whole table.
    for (const auto& c : cases) {
        EXPECT_EQ(IntResult(loco, c.signature, {c.argument}), c.id) << c.what;
    }
    // The same id was found a moment ago in the table, so the miss now comes from hiding alone.
    foreignContext->GetRouter()->hidden = true;
    EXPECT_EQ(IntResult(loco, "$int@Loco::Foreign(int)", {Int(foreign.id)}), -1);
    // The lookups' counts went back.
    EXPECT_EQ(GSRuntime::GSScriptInstance::Of(loco->reference)->count, 1);
    EXPECT_EQ(GSRuntime::GSScriptInstance::Of(vault->reference)->count, 1);
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();

    // Its router deletes it.
    Step(0.1f);
    EXPECT_EQ(router_->FindNode(droppedId), nullptr);
}

TEST_F(RouterNativesTest, GetIdAndGetNameNameMeOnlyWhileAttached) {
    GSGameObject* named = Make("Loco", true, "Sir Lancelot");
    GSGameObject* plain = Make();
    GSGameObject* detached = Make("Loco", false, "detached");
    ASSERT_TRUE(named && plain && detached);
    EXPECT_EQ(IntResult(named, "$int@Loco::Id()", {}), named->id);
    EXPECT_EQ(IntResult(detached, "$int@Loco::Id()", {}), -1);
    int code = -1;
    EXPECT_EQ(harness_.RunForText(named, "$string@Loco::Name()", &code), "Sir Lancelot");
    // An attached object without a name gives an empty string, while a detached one gives null,
    // shown as "<null>", even though it has a name.
    EXPECT_EQ(harness_.RunForText(plain, "$string@Loco::Name()", &code), "");
    EXPECT_EQ(harness_.RunForText(detached, "$string@Loco::Name()", &code), "<null>");
    // Holds the code of the last call: the null name of a detached object is a normal return and
    // not an exception.
    EXPECT_EQ(code, GSRuntime::ER_Done);
}

TEST_F(RouterNativesTest, RouterPostMessageGoesBetweenTheIdsGiven) {
    GSGameObject* loco = Make();
    GSGameObject* other = Make();
    ASSERT_TRUE(loco && other);
    Handle(other, other, "A", "", "OnSource");
    // From other's id to other, sent by loco's script.
    EXPECT_EQ(Run(loco, "$void@Loco::Between(int,int,string,string,float)",
                  {Int(loco->id), Int(other->id), Text("A"), Text("b"), Float(0.5f)}),
              GSRuntime::ER_Done);
    EXPECT_EQ(router_->DelayedCount(), 1u);
    Step(0.4f);
    // 0.4 s of the 0.5 s delay have passed; the next step brings it to 0.6 s.
    EXPECT_TRUE(harness_.trace.empty());
    Step(0.2f);
    // OnSource traces the id of the message's source, which is the first id given to Between.
    EXPECT_EQ(harness_.trace, Lines{"int " + std::to_string(loco->id)});
    // Without a string, nothing.
    EXPECT_EQ(Run(loco, "$void@Loco::Between(int,int,string,string,float)",
                  {Int(loco->id), Int(other->id), Text(nullptr), Text("b"), Float(0.0f)}),
              GSRuntime::ER_Done);
    // Unlike PostMessage on a game object, which raises an error for a null string, the Router's
    // call returns normally and queues nothing.
    EXPECT_EQ(router_->ImmediateCount(), 0u);
}

TEST_F(RouterNativesTest, RouterInfoLogsItsSevenCounts) {
    GSGameObject* loco = Make();
    GSGameObject* other = Make();
    ASSERT_TRUE(loco && other);
    Handle(loco, other, "A", "", "OnA");
    Handle(loco, loco, "B", "", "OnA");
    // The minor "b" takes a type id just as a major does, which is why the report counts three new
    // types. This message stays in the delay queue.
    Post(loco, other, "A", "b", 10.0f);
    // Zero delay puts this one among the posted messages instead.
    Post(loco, loco, "B", "", 0.0f);
    harness_.log.clear();
    EXPECT_EQ(Run(loco, "$void@Loco::Info()"), GSRuntime::ER_Done);
    // Types "A", "B" and "b" after 100; the delayed message's pool copy;
    // both requested in this frame; the posted one; trees for A and B.
    EXPECT_EQ(harness_.log, (Lines{"ROUTER INFO\n===========", "2 Node(s)", "1 Message(s) in the delay queue",
                                   "103 Major types", "1 Message allocations", "2 Frame message allocations",
                                   "1 Posted messages", "2 Subscription AVL trees"}));
}

TEST_F(RouterNativesTest, TypeZeroIsNeverPostedOrHandled) {
    GSGameObject* loco = Make();
    ASSERT_NE(loco, nullptr);
    // Use up the router's type ids.
    int names = 0;
    while (router_->GetTypeId(("t" + std::to_string(names)).c_str()) != 0) ++names;
    // Type ids run from 101 to 65535, which makes 65435 names, t0 to t65434. The next name gets 0,
    // and that ends the loop.
    ASSERT_EQ(names, 65435);

    Post(loco, loco, "fresh", "", 0.0f);
    Post(loco, loco, "fresh", "", 1.0f);
    // The major "t0" has a valid id but the new minor has none, and that alone is enough to refuse
    // the message.
    Post(loco, loco, "t0", "fresher", 0.0f);
    EXPECT_EQ(Run(loco, "$void@Loco::Between(int,int,string,string,float)",
                  {Int(loco->id), Int(loco->id), Text("fresh"), Text(""), Float(0.0f)}),
              GSRuntime::ER_Done);
    EXPECT_EQ(router_->ImmediateCount() + router_->DelayedCount(), 0u);
    Handle(loco, loco, "fresh", "", "OnA");
    Handle(loco, loco, "t0", "fresher", "OnA");
    EXPECT_EQ(Run(loco, "$void@Loco::Snoop(GameObject,string,string,bool)",
                  {Object(loco), Text("fresh"), Text(""), GSArgument::Bool(true)}),
              GSRuntime::ER_Done);
    // Neither a major nor a minor without an id gets an entry, whether by AddHandler or by Sniff.
    EXPECT_EQ(loco->HandlerCount(), 0u);
    // Goes past the one-second delay used above, so a message queued in spite of the counts would
    // have had time to arrive.
    Step(2.0f);
    EXPECT_TRUE(harness_.trace.empty());
}

}  // namespace
