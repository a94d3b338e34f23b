// Game objects handling messages: handlers in list order with a Message
// object, sniffers, the deletion type, objects whose instance is going or
// whose class changed, the Message class's layout, lookups and stack dumps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "script/runtime/GSLibrary.h"
#include "script/runtime/WorldFixture.h"
#include "support/TestPaths.h"

namespace {

using GSRuntime::GSGameObject;
using GSRuntime::GSMessage;

// Runs script handlers through a router and judges them by the ints they print with Probe.Int.
// MakeTagged gives each object a number, and AddHandler ties a method of one object to the
// messages of another. OnA then prints its own tag, a 1 if the pair is A and B, the tag of src and
// the tag of dst, so a trace shows who ran, in what order and with which message. Send has its
// effect before it returns, while a message given to PostMessage waits for the next Step. The last
// test uses no fixture and builds a harness for each variant of gs.gs.
const char* const kHandlers =
    "include \"gs.gs\"\n"
    "include \"probe.gs\"\n"
    "class Base isclass GameObject {\n"
    "  public int tag;\n"
    "  public void OnBase(Message m) { Probe.Int(100 + tag); }\n"
    "  public void SetTag(int t) { tag = t; }\n"
    "};\n"
    "class Handler isclass Base {\n"
    "  public void OnA(Message m) {\n"
    "    Probe.Int(tag);\n"
    "    if (m.major == \"A\" and m.minor == \"B\") Probe.Int(1);\n"
    "    Base src = cast<Base> m.src;\n"
    "    if (src != null) Probe.Int(src.tag);\n"
    "    Base dst = cast<Base> m.dst;\n"
    "    if (dst != null) Probe.Int(dst.tag);\n"
    "  }\n"
    "  public thread void Wait() {\n"
    "    Message m;\n"
    "    wait() { on \"A\", \"\", m: { Probe.Int(2); } }\n"
    "  }\n"
    "};\n"
    "class Stranger isclass GameObject {\n"
    "  public void Other(Message m) { Probe.Int(99); }\n"
    "  public void Another(Message m) { Probe.Int(98); }\n"
    "  public void OnA(Message m) { Probe.Int(97); }\n"
    "};\n";

// Tags tell the objects apart in a trace. The 1 printed for a matching pair looks the same as tag
// 1, which the targets usually have, so read a trace by position: own tag, match, src, dst.
class HandlerTest : public WorldTest {
protected:
    void SetUp() override { Load(kHandlers); }

    // A Handler (or other class) with its tag set.
    GSGameObject* MakeTagged(int32_t tag, const char* className = "Handler") {
        // className must derive from Base, because SetTag is Base's function; Stranger does not
        // and would fail the call. SetTag is no thread function, so the tag is in place on return,
        // and it prints nothing into the trace.
        GSGameObject* object = Make(className);
        if (object) EXPECT_TRUE(harness_.Call(object, "$void@Base::SetTag(int)", nullptr, {GSRuntime::GSArgument::Int(tag)}));
        return object;
    }
    // target's messages of (major, minor) handled by handling's method.
    bool AddHandler(GSGameObject* target, GSGameObject* handling, const char* method, const char* major,
                    const char* minor) {
        GSRuntime::GSClass* cls = handling->GetGSClass();
        // The signature names the handling object's own class, as in $void@Handler::OnA(Message).
        // An inherited method carries its base's name instead, so OnBase needs a lookup of its
        // own, as in the test of base class functions.
        const std::string signature = std::string("$void@") + cls->name + "::" + method + "(Message)";
        int32_t offset = 0, slot = -1;
        if (!cls->FindFunction(signature.c_str(), &offset, &slot, nullptr)) {
            ADD_FAILURE() << "no " << signature;
            return false;
        }
        // The class goes along with offset and slot because both were found in it and mean nothing
        // in another class.
        return target->AddHandler(handling->id, offset, slot, cls, router_->GetTypeId(major),
                                  router_->GetTypeId(minor));
    }
};

TEST_F(HandlerTest, HandlersRunInListOrderWithTheMessage) {
    GSGameObject* target = MakeTagged(1);
    GSGameObject* first = MakeTagged(2);
    GSGameObject* second = MakeTagged(3);
    GSGameObject* sender = MakeTagged(4);
    const uint16_t a = router_->GetTypeId("A");
    // The two handlers differ only in the minor: first takes B alone, second takes any. That is
    // what separates them when A with C is sent below.
    ASSERT_TRUE(AddHandler(target, first, "OnA", "A", "B"));
    ASSERT_TRUE(AddHandler(target, second, "OnA", "A", ""));
    EXPECT_FALSE(AddHandler(target, second, "OnA", "A", "")) << "the same handler once";
    EXPECT_EQ(target->HandlerCount(), 2u);
    // One subscription to the major for each handler added; the refused duplicate adds none.
    EXPECT_EQ(router_->SubscriptionCount(target, a), 2);

    // The newest is first in the list.
    Send(sender, target->id, "A", "B");
    // Four ints for each handler: second prints 3, 1 for the match, 4 for the sender and 1 for the
    // target, then first prints 2, 1, 4, 1.
    EXPECT_EQ(harness_.trace, (Lines{"int 3", "int 1", "int 4", "int 1", "int 2", "int 1", "int 4", "int 1"}));
    harness_.trace.clear();
    Send(sender, target->id, "A", "C");
    // Three ints, not four: with minor C the test for A and B fails, so the 1 for the match is
    // missing between the tag 3 and the sender's 4.
    EXPECT_EQ(harness_.trace, (Lines{"int 3", "int 4", "int 1"})) << "only the handler of any minor";
    harness_.trace.clear();
    // Subscribed only to A: another major is not delivered.
    Send(sender, target->id, "Z", "B");
    EXPECT_TRUE(harness_.trace.empty());

    // The return value is the number removed, so the same call again gives 0. The subscription
    // count falls with it, from 2 to 1, and first still receives A.
    EXPECT_EQ(target->RemoveHandlers(second->id, a, GSRuntime::kTypeAny), 1);
    EXPECT_EQ(target->RemoveHandlers(second->id, a, GSRuntime::kTypeAny), 0);
    EXPECT_EQ(router_->SubscriptionCount(target, a), 1);
    Send(sender, target->id, "A", "B");
    EXPECT_EQ(harness_.trace, (Lines{"int 2", "int 1", "int 4", "int 1"}));
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();
}

TEST_F(HandlerTest, ABaseClassFunctionHandlesThroughItsBlock) {
    GSGameObject* target = MakeTagged(1);
    GSGameObject* handling = MakeTagged(5);
    GSRuntime::GSClass* cls = handling->GetGSClass();
    int32_t offset = -1, slot = -1;
    ASSERT_NE(cls->FindFunction("$void@Base::OnBase(Message)", &offset, &slot, nullptr), nullptr);
    // The offset leads to Base's part of the Handler instance. 105 is 100 plus the handling
    // object's tag 5; a call on the target would have printed 101.
    ASSERT_TRUE(target->AddHandler(handling->id, offset, slot, cls, router_->GetTypeId("A"), GSRuntime::kTypeAny));
    Send(target, target->id, "A", "");
    EXPECT_EQ(harness_.trace, Lines{"int 105"});
}

TEST_F(HandlerTest, ASnifferGetsTheMessageButDoesNotPassItOn) {
    GSGameObject* target = MakeTagged(1);
    GSGameObject* sniffer = MakeTagged(2);
    GSGameObject* second = MakeTagged(3);
    GSGameObject* sender = MakeTagged(4);
    const uint16_t a = router_->GetTypeId("A");
    ASSERT_TRUE(target->AddSniffer(sniffer->id, a, GSRuntime::kTypeAny));
    EXPECT_FALSE(target->AddSniffer(sniffer->id, a, GSRuntime::kTypeAny));
    // A chain: target is sniffed by sniffer, which is itself sniffed by second. Both have a
    // handler, so a message passed on too far would show up as a tag 3.
    ASSERT_TRUE(sniffer->AddSniffer(second->id, a, GSRuntime::kTypeAny));
    ASSERT_TRUE(AddHandler(sniffer, sniffer, "OnA", "A", ""));
    ASSERT_TRUE(AddHandler(second, second, "OnA", "A", ""));

    GSMessage* message = sender->RequestMessage("A", "B", target->id, 0);
    ASSERT_NE(message, nullptr);
    // Delivered directly, with the pointer kept, so that the message's time word can be checked
    // for the forwarded bit afterwards.
    router_->DeliverMessage(message);
    // The last int is 1, the target's tag: a sniffed message still names its original receiver as
    // dst, not the sniffer.
    EXPECT_EQ(harness_.trace, (Lines{"int 2", "int 1", "int 4", "int 1"})) << "the sniffer's own handler only";
    EXPECT_EQ(message->time & GSRuntime::kMessageForwarded, 0u);

    // Sent to the sniffer itself, the message goes on to its sniffer.
    harness_.trace.clear();
    Send(sender, sniffer->id, "A", "B");
    // The sniffer's own handler runs before the message goes on to second. Both print 2 last,
    // since dst is now the sniffer.
    EXPECT_EQ(harness_.trace, (Lines{"int 2", "int 1", "int 4", "int 2", "int 3", "int 1", "int 4", "int 2"}));

    EXPECT_EQ(target->RemoveSniffers(sniffer->id, a, GSRuntime::kTypeAny), 1);
    // Sniffing alone had subscribed target to A, as it has no handler of its own, so removing the
    // sniffer leaves no subscription.
    EXPECT_EQ(router_->SubscriptionCount(target, a), 0);
}

TEST_F(HandlerTest, AnUnhandledDeletionMessageDeletesTheObjectAtTheStep) {
    GSGameObject* sender = MakeTagged(4);
    GSGameObject* doomed = MakeTagged(1);
    GSGameObject* waiting = MakeTagged(2);
    Start(waiting, "$void@Handler::Wait()");
    // Lets the thread run as far as its wait, so that the object has a waiting thread when the
    // deletion message comes.
    Step();
    // The id is saved because the object no longer exists after the step, when the lookup needs
    // it.
    const int32_t doomedId = doomed->id;
    for (GSGameObject* object : {doomed, waiting}) {
        GSMessage* message = sender->RequestMessage("", "", object->id, 0);
        ASSERT_NE(message, nullptr);
        // The deletion type is set on the message itself, in place of the major it was requested
        // with.
        message->major = GSRuntime::kTypeDelete;
        ASSERT_TRUE(router_->PostMessage(message));
    }
    const std::size_t nodes = router_->NodeCount();
    Step();
    EXPECT_EQ(router_->FindNode(doomedId), nullptr);
    EXPECT_EQ(router_->NodeCount(), nodes - 2) << "a waiting thread does not take a message it has no block for";
}

TEST_F(HandlerTest, AnObjectWhoseInstanceIsGoingIsNeitherHandedOutNorCalled) {
    GSGameObject* target = MakeTagged(1);
    GSGameObject* going = MakeTagged(2);
    GSGameObject* handling = MakeTagged(3);
    ASSERT_TRUE(AddHandler(target, going, "OnA", "A", ""));
    ASSERT_TRUE(AddHandler(target, handling, "OnA", "A", ""));
    const int32_t goingId = going->id;
    // Its last reference goes while it is attached: delete-pending, with an
    // instance at a count of 0 until the step deletes it.
    GSRuntime::Release(going->reference);
    ASSERT_TRUE(going->DeletePending());
    EXPECT_EQ(router_->FindNode(goingId), going);
    EXPECT_EQ(router_->FindGameObject(goingId), nullptr);
    EXPECT_EQ(router_->FindGameObject(handling->id), handling);

    // Its handler is skipped and, as a source, the Message names nobody.
    Send(going, target->id, "A", "B");
    // Only handling runs: 3 for its tag, 1 for the match and 1 for the target. The src tag is left
    // out because m.src is null, though the sender is still a node of the router.
    EXPECT_EQ(harness_.trace, (Lines{"int 3", "int 1", "int 1"}));
    Step();
    EXPECT_EQ(router_->FindNode(goingId), nullptr);
}

TEST_F(HandlerTest, AHandlerIsSkippedOnceTheHandlingObjectsClassChanged) {
    GSGameObject* target = MakeTagged(1);
    GSGameObject* handling = MakeTagged(3);
    ASSERT_TRUE(AddHandler(target, handling, "OnA", "A", ""));
    Send(target, target->id, "A", "B");
    EXPECT_EQ(harness_.trace, (Lines{"int 3", "int 1", "int 1", "int 1"}));

    // The slot was found in Handler; the object is now a Stranger, then nothing.
    harness_.trace.clear();
    // An object refuses a second class while it has one, so the first must be given up before
    // Stranger is bound.
    handling->SetScriptClass(nullptr, nullptr);
    ASSERT_TRUE(handling->SetScriptClass(harness_.Class("Stranger"), harness_.Context()));
    Send(target, target->id, "A", "B");
    // Each of Stranger's functions prints a number from 97 to 99, so a call through the old slot
    // would be seen here. Its own OnA does not count either: the handler belongs to the class, not
    // to the method's name.
    EXPECT_TRUE(harness_.trace.empty()) << harness_.trace.front();
    handling->SetScriptClass(nullptr, nullptr);
    Send(target, target->id, "A", "B");
    EXPECT_TRUE(harness_.trace.empty()) << harness_.trace.front();
    EXPECT_TRUE(harness_.log.empty()) << harness_.log.front();
}

// A game object registered under a name of its own.
class Named : public GSGameObject {
public:
    Ryn::PString GetName() override { return Ryn::PString("named"); }
};

TEST_F(HandlerTest, LookupsFindLiveGameObjectsByIdAndName) {
    auto* named = new Named();
    ASSERT_TRUE(named->SetScriptClass(harness_.Class("Handler"), harness_.Context()));
    ASSERT_TRUE(router_->AddNode(named));
    EXPECT_EQ(router_->FindGameObjectByName("named"), named);
    EXPECT_EQ(router_->FindGameObject(named->id), named);
    // Names are matched by case; a null name and the id 0 find nothing.
    EXPECT_EQ(router_->FindGameObjectByName("Named"), nullptr);
    EXPECT_EQ(router_->FindGameObjectByName(nullptr), nullptr);
    EXPECT_EQ(router_->FindGameObject(0), nullptr);
    GSRuntime::Release(named->reference);
    // Reading named is still valid here: it is attached, so its deletion waits for the router, but
    // the lookups already pass it over.
    EXPECT_EQ(router_->FindGameObjectByName("named"), nullptr);
    EXPECT_EQ(router_->FindGameObject(named->id), nullptr);
}

TEST_F(HandlerTest, TheStackDumpPairDumpsThreadsInsteadOfDelivering) {
    GSGameObject* first = MakeTagged(1);
    GSGameObject* second = MakeTagged(2);
    Start(first, "$void@Handler::Wait()");
    Start(second, "$void@Handler::Wait()");
    Step();
    // The pair is chosen so that the waiting threads, which wait for major A, could take it. The
    // empty trace below therefore shows that the dump replaces delivery.
    router_->SetStackDumpPair(router_->GetTypeId("A"), router_->GetTypeId("Dump"));
    const std::string dumpOf = [&](GSGameObject* object) {
        return "*** STACK DUMP OF THREAD 0 ON GAME OBJECT , id " + std::to_string(object->id) + " ***";
    }(first);
    Send(second, first->id, "A", "Dump");
    EXPECT_EQ(harness_.log, (Lines{dumpOf, "function $void@Handler::Wait(), line -1", "\n"}));
    EXPECT_TRUE(harness_.trace.empty()) << "the waiting thread did not take it";

    harness_.log.clear();
    Send(second, 0, "A", "Dump");
    // Sent to id 0, the pair dumps every object: one heading, then three lines for each of the two
    // threads, 1 + 3 + 3 = 7. The second object's heading is thus at index 4.
    ASSERT_EQ(harness_.log.size(), 7u);
    EXPECT_EQ(harness_.log[0], "*** DUMPING ALL THREAD STACKS ***");
    EXPECT_EQ(harness_.log[1], dumpOf);
    EXPECT_EQ(harness_.log[4], "*** STACK DUMP OF THREAD 0 ON GAME OBJECT , id " + std::to_string(second->id) + " ***");
    EXPECT_TRUE(harness_.trace.empty());
}

// gs.gs with its Message class replaced.
std::string GsWithMessage(const std::string& declaration) {
    std::ifstream in(std::string(testpaths::kSourceDir) + "/data/scripts/gs.gs");
    std::stringstream text;
    text << in.rdbuf();
    std::string gs = text.str();
    // Must match the text of gs.gs exactly, spaces and line breaks included. If it is not found,
    // or the file can't be read, the result is empty, and the caller asserts on that.
    const std::string original = "class Message\n{\n  public string major, minor;\n  public GameObject src, dst;\n};";
    const std::size_t at = gs.find(original);
    if (at == std::string::npos) return {};
    return gs.replace(at, original.size(), declaration);
}

TEST(MessageObjectTest, AMessageClassWithoutItsFourReferencesAtWordsTwoToFiveGivesNull) {
    const char* const waiter =
        "include \"gs.gs\"\n"
        "include \"probe.gs\"\n"
        "class Waiter isclass GameObject {\n"
        "  public thread void Wait() {\n"
        "    Message m;\n"
        "    wait() { on \"A\", \"\", m: { if (m == null) Probe.Int(0); else Probe.Int(1); } }\n"
        "  }\n"
        "};\n";
    // The first case puts the class back unchanged and gets an object. The others miss fields,
    // push all four one word along with an int in front, or have an int where dst should be a
    // reference; the handler still runs, but with a null m.
    const struct {
        const char* declaration;
        const char* trace;
    } cases[] = {
        {"class Message\n{\n  public string major, minor;\n  public GameObject src, dst;\n};", "int 1"},
        {"class Message\n{\n  public string major;\n};", "int 0"},
        {"class Message\n{\n  public int n;\n  public string major, minor;\n  public GameObject src, dst;\n};",
         "int 0"},
        {"class Message\n{\n  public string major, minor;\n  public GameObject src;\n  public int dst;\n};", "int 0"},
    };
    for (const auto& c : cases) {
        const std::string gs = GsWithMessage(c.declaration);
        ASSERT_FALSE(gs.empty()) << "gs.gs has no Message class as expected";
        // The scratch harness only lends its folder.
        ScriptHarness scratch;
        const std::string path = scratch.Folder() + "/gs-variant.gs";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the harness reads it.
        std::ofstream(path) << gs;
        {
            ScriptHarness harness(path);
            ASSERT_TRUE(harness.Load({{"waiter.gs", waiter}})) << harness.error;
            GSRuntime::GSRouter* router = harness.Context()->GetRouter();
            auto* object = new GSGameObject();
            ASSERT_TRUE(object->SetScriptClass(harness.Class("Waiter"), harness.Context()));
            ASSERT_TRUE(router->AddNode(object));
            ASSERT_TRUE(harness.Call(object, "$void@Waiter::Wait()"));
            // The first step brings the thread to its wait; without it the message would have no
            // waiting block to go to. The second step, after the post, delivers it.
            ASSERT_TRUE(harness.Step(0.1f));
            GSMessage* message = object->RequestMessage("A", "", object->id, 0);
            ASSERT_NE(message, nullptr);
            ASSERT_TRUE(router->PostMessage(message));
            ASSERT_TRUE(harness.Step(0.1f));
            EXPECT_EQ(harness.trace, (std::vector<std::string>{c.trace})) << c.declaration;
        }
    }
}

}  // namespace
