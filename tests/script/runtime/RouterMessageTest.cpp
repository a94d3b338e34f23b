// Messages through the router with plain nodes: the time word, type ids,
// delivery by subscription, the immediate queue and the delay heap as the
// pump steps them, ClearMessages, the frame memories, the description and
// the trace.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "script/runtime/GSMessage.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/LibraryFixture.h"

namespace {

using GSRuntime::GSMessage;
using GSRuntime::GSNode;
using GSRuntime::GSRouter;

// A named node that writes "<name> <major> <minor> <time word>" for every
// message it gets into a shared journal, then does what the test asks.
class Recorder : public GSNode {
public:
    // The journal is held by reference and shared by the test's nodes, so its lines show the order
    // of delivery across all of them. It must outlive the node.
    Recorder(std::string name, Lines& journal) : name_(std::move(name)), journal_(journal) {}
    Ryn::PString GetName() override { return Ryn::PString(name_.c_str()); }
    bool HandleMessage(GSMessage* message) override {
        char line[96];
        std::snprintf(line, sizeof line, "%s %u %u %08X", name_.c_str(), message->major, message->minor,
                      message->time);
        journal_.push_back(line);
        // Called after the line is written, so a message is on record even when the hook changes
        // subscriptions or removes nodes.
        if (onMessage) onMessage(message);
        return GSNode::HandleMessage(message);
    }

    std::function<void(GSMessage*)> onMessage;

private:
    std::string name_;
    Lines& journal_;
};

class RouterMessageTest : public LibraryTest {
protected:
    // The pointer stays good while nodes_ grows, since the vector moves its unique_ptrs and not
    // the recorders. The test must not delete it.
    Recorder* Add(const char* name) {
        nodes_.push_back(std::make_unique<Recorder>(name, journal_));
        EXPECT_TRUE(router_.AddNode(nodes_.back().get()));
        return nodes_.back().get();
    }
    // Requested by source and posted.
    bool Post(GSNode* source, int32_t destination, const char* major, const char* minor, uint32_t delay = 0) {
        // A source outside the router gets no message, and that counts as a failed post here too.
        GSMessage* message = source->RequestMessage(major, minor, destination, delay);
        return message && router_.PostMessage(message);
    }
    uint16_t Type(const char* name) { return router_.GetTypeId(name); }
    // The journal's lines since the last call.
    Lines Take() {
        Lines taken;
        // The swap leaves the journal empty, so each check sees only what was delivered since the
        // one before.
        taken.swap(journal_);
        return taken;
    }

    // Members are destroyed in reverse order: the recorders go first, while the journal they refer
    // to and the router they were added to still exist.
    GSRouter router_;
    Lines journal_;
    std::vector<std::unique_ptr<Recorder>> nodes_;
};

TEST_F(RouterMessageTest, RequestedMessagesCarryIdsAndTheMarkedDelayWord) {
    Recorder loose("loose", journal_);
    EXPECT_EQ(loose.RequestMessage("Signal", "Red", 0, 0), nullptr);
    EXPECT_EQ(log_, Lines{"GSNode::RequestMessage> source is not attached to router"});

    Recorder* a = Add("a");
    // 0xC0000005 has bits 31 and 30 set above the value 5. Masking to 30 bits leaves 5, and
    // setting the mark gives 0x80000005.
    const GSMessage* message = a->RequestMessage("Signal", "Red", 7, 0xC0000005);
    ASSERT_NE(message, nullptr);
    // New names are numbered from 101 in the order they are first used, so Signal is 101 and Red
    // 102. Tests below count on this when they spell out journal lines.
    EXPECT_EQ(message->major, 101);
    EXPECT_EQ(message->minor, 102);
    EXPECT_EQ(message->source, a->id);
    EXPECT_EQ(message->destination, 7);
    EXPECT_EQ(message->time, 0x80000005u) << "the delay keeps its 30 bits; bit 31 marks a request";

    // An empty name and a null one both stand for the any type and use up no new id.
    const GSMessage* plain = a->RequestMessage("", nullptr, 0, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->major, GSRuntime::kTypeAny);
    EXPECT_EQ(plain->minor, GSRuntime::kTypeAny);
    EXPECT_EQ(plain->time, 0x80000000u);
    EXPECT_EQ(router_.FrameMessageCount(), 2u);
}

TEST_F(RouterMessageTest, DelaysInSecondsBecomeClampedMilliseconds) {
    // Fractions of a millisecond are cut off, not rounded: 0.0009 s is 0.9 ms and gives 0, and
    // 1073741.8225 s gives 1073741822. NaN and all negative values give 0, and whatever exceeds 30
    // bits stays at 0x3FFFFFFF.
    const struct {
        double seconds;
        uint32_t ms;
    } cases[] = {
        {0.0, 0},
        {0.0009, 0},
        {0.001, 1},
        {1.5, 1500},
        {-1.0, 0},
        {-0.0005, 0},
        {std::nan(""), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {1073741.8225, 0x3FFFFFFEu},
        {1073741.823, 0x3FFFFFFFu},
        {1e9, 0x3FFFFFFFu},
        {std::numeric_limits<double>::infinity(), 0x3FFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(GSRuntime::DelayMilliseconds(c.seconds), c.ms) << c.seconds;
}

TEST_F(RouterMessageTest, ADelayedMessageIsDueAtClockPlusDelayInThirtyBits) {
    Recorder* a = Add("a");
    router_.Step(1.5f);
    ASSERT_EQ(router_.Clock(), 1500u);
    ASSERT_TRUE(Post(a, a->id, "", "", 250));
    EXPECT_EQ(router_.DelayedCount(), 1u);
    EXPECT_EQ(router_.PoolMessageCount(), 1u) << "the heap holds a pool copy";
    // The clock is at 1700 now, 50 ms short of the due time. The next step brings it to exactly
    // 1750, which is enough for delivery.
    router_.Step(0.2f);
    EXPECT_TRUE(Take().empty());
    router_.Step(0.05f);
    EXPECT_EQ(Take(), Lines{"a 1 1 800006D6"}) << "due at 1500 + 250 = 0x6D6";
    EXPECT_EQ(router_.DelayedCount(), 0u);
    EXPECT_EQ(router_.PoolMessageCount(), 0u);

    // Near the 30-bit wrap: the word shows the low bits of the due time.
    router_.Step(1073739.25f);
    // The step's 1073739.25 is a multiple of 1/8 and so exact in a float of this size: 1750 +
    // 1073739250 = 1073741000.
    ASSERT_EQ(router_.Clock(), 1073741000u);
    ASSERT_TRUE(Post(a, a->id, "", "", 900));
    router_.Step(0.9f);
    EXPECT_EQ(Take(), Lines{"a 1 1 8000004C"}) << "(1073741000 + 900) & 0x3FFFFFFF = 76";
}

// The words alone would mislead: 76 is smaller than 1073741100, so a heap ordered by the 30-bit
// word would give out the later message first.
TEST_F(RouterMessageTest, DelayedMessagesKeepTheirOrderAcrossTheWrapOfDueTimes) {
    Recorder* late = Add("late");
    Recorder* early = Add("early");
    router_.Step(1073741.0f);
    ASSERT_EQ(router_.Clock(), 1073741000u);
    // Due at 1073741900 (word 76) and 1073741100 (word 1073741100).
    ASSERT_TRUE(Post(late, late->id, "", "", 900));
    ASSERT_TRUE(Post(early, early->id, "", "", 100));
    router_.Step(0.1f);
    EXPECT_EQ(Take(), Lines{"early 1 1 BFFFFD2C"});
    // The clock reaches 1073741800, still 100 ms before the second message is due. It must not
    // slip out early because its word is small.
    router_.Step(0.7f);
    EXPECT_TRUE(Take().empty());
    router_.Step(0.1f);
    EXPECT_EQ(Take(), Lines{"late 1 1 8000004C"});
}

// Names are numbered as they are posted: late 101, soon 102, same 103, now 104. The 50 ms step
// makes all four deliverable at once, so the journal shows the order alone: the undelayed 104,
// then 102 and 103, which share a due time and keep their posting order, then 101.
TEST_F(RouterMessageTest, AStepDeliversWhatCameBeforeItImmediateFirstThenDueInOrder) {
    Recorder* a = Add("a");
    Recorder* b = Add("b");
    ASSERT_TRUE(Post(a, b->id, "", "late", 30));
    ASSERT_TRUE(Post(a, b->id, "", "soon", 10));
    ASSERT_TRUE(Post(a, b->id, "", "same", 10));
    ASSERT_TRUE(Post(a, b->id, "", "now", 0));
    // b answers every message at once: each answer waits for the next step,
    // so a node that keeps answering cannot hold a step.
    b->onMessage = [&](GSMessage*) { ASSERT_TRUE(Post(b, b->id, "", "again", 0)); };
    router_.Step(0.05f);
    EXPECT_EQ(Take(), (Lines{"b 1 104 80000000", "b 1 102 8000000A", "b 1 103 8000000A", "b 1 101 8000001E"}));
    // Four messages were handled and each was answered once. The answers are queued but not
    // delivered in the step that made them.
    EXPECT_EQ(router_.ImmediateCount(), 4u);
    router_.Step(0.0f);
    // The four answers arrive and cause four more, so the queue neither grows nor empties from
    // step to step.
    EXPECT_EQ(Take().size(), 4u);
    EXPECT_EQ(router_.ImmediateCount(), 4u);
}

TEST_F(RouterMessageTest, SubscriptionsDecideWhoGetsAMajorOfOneHundredOrAbove) {
    Recorder* source = Add("source");
    Recorder* subscribed = Add("subscribed");
    Recorder* other = Add("other");
    Recorder* muted = Add("muted");
    const uint16_t signal = Type("Signal");
    EXPECT_FALSE(router_.Subscribe(source, 50)) << "fixed types need no subscription";
    // Subscribed twice on purpose: subscriptions are counted, so the node must later unsubscribe
    // twice before it stops receiving.
    ASSERT_TRUE(router_.Subscribe(subscribed, signal));
    ASSERT_TRUE(router_.Subscribe(subscribed, signal));
    ASSERT_TRUE(router_.Subscribe(muted, signal));
    // The muted node keeps its subscription, but a Signal does not reach it, whether sent to it
    // directly or broadcast. The mute does not hold back type 1, as the table shows.
    muted->flags |= GSNode::kMuted;
    EXPECT_EQ(router_.SubscriptionCount(subscribed, signal), 2);
    EXPECT_EQ(router_.SubscriptionTreeCount(), 1u);

    // Destination 0 is a broadcast, and -5 belongs to no node. A direct address does not replace a
    // subscription: other and the unused major Nobody reach no one.
    const struct {
        int32_t destination;
        const char* major;
        Lines reached;
    } cases[] = {
        {subscribed->id, "Signal", {"subscribed 101 1 80000000"}},
        {other->id, "Signal", {}},
        {muted->id, "Signal", {}},
        {0, "Signal", {"subscribed 101 1 80000000"}},
        {-5, "Signal", {}},
        // The empty major, type 1, reaches every node, the muted too.
        {0, "", {"source 1 1 80000000", "subscribed 1 1 80000000", "other 1 1 80000000", "muted 1 1 80000000"}},
        {muted->id, "", {"muted 1 1 80000000"}},
        {other->id, "Nobody", {}},
    };
    for (const auto& c : cases) {
        // Posting succeeds even where nobody will receive the message, since recipients are
        // determined only when the step delivers it.
        ASSERT_TRUE(Post(source, c.destination, c.major, ""));
        router_.Step(0.0f);
        EXPECT_EQ(Take(), c.reached) << c.major << " to " << c.destination;
    }

    // One count left after one unsubscription; none after two.
    EXPECT_TRUE(router_.Unsubscribe(subscribed, signal));
    Post(source, subscribed->id, "Signal", "");
    router_.Step(0.0f);
    EXPECT_EQ(Take().size(), 1u);
    EXPECT_TRUE(router_.Unsubscribe(subscribed, signal));
    EXPECT_FALSE(router_.Unsubscribe(subscribed, signal));
    Post(source, subscribed->id, "Signal", "");
    router_.Step(0.0f);
    EXPECT_TRUE(Take().empty());

    // A node that leaves takes its subscriptions along.
    ASSERT_TRUE(router_.RemoveNode(muted));
    EXPECT_EQ(router_.SubscriptionCount(muted, signal), 0);
    // The muted node held the last subscription to Signal, and the tree for a type goes with its
    // last subscriber.
    EXPECT_EQ(router_.SubscriptionTreeCount(), 0u);
}

TEST_F(RouterMessageTest, ABroadcastChecksEachRecipientAgainWhenItsTurnComes) {
    Recorder* source = Add("source");
    Recorder* first = Add("first");
    Recorder* second = Add("second");
    Recorder* newcomer = Add("newcomer");
    const uint16_t signal = Type("Signal");
    // Whichever of the two comes first changes the tree under the broadcast:
    // the other one's subscription goes, a newcomer's comes; then the other
    // one leaves the router.
    const auto reshape = [&](Recorder* self, Recorder* peer, bool removePeer) {
        // The peer and the flag are captured by value because the hook runs long after reshape has
        // returned and its parameters are gone. What is captured by reference belongs to the test
        // body and is still there.
        self->onMessage = [&, peer, removePeer](GSMessage*) {
            if (removePeer) {
                router_.RemoveNode(peer);
            } else {
                router_.Unsubscribe(peer, signal);
                router_.Subscribe(newcomer, signal);
            }
        };
    };
    // The round that removes a node comes last, because the removed one is not added to the router
    // again.
    for (const bool removePeer : {false, true}) {
        // In the second round the node reached in the first still has its count, so this raises it
        // to two. It must still get the broadcast once only.
        ASSERT_TRUE(router_.Subscribe(first, signal));
        ASSERT_TRUE(router_.Subscribe(second, signal));
        reshape(first, second, removePeer);
        reshape(second, first, removePeer);
        ASSERT_TRUE(Post(source, 0, "Signal", ""));
        router_.Step(0.0f);
        const Lines reached = Take();
        ASSERT_EQ(reached.size(), 1u) << "one of the two and not the newcomer; removing " << removePeer;
        // Which of the two has its turn first is left open. Either is right, provided the other is
        // passed over.
        EXPECT_TRUE(reached[0] == "first 101 1 80000000" || reached[0] == "second 101 1 80000000") << reached[0];
        // Takes back the subscription the first round's hook made, so that the second round starts
        // without the newcomer.
        router_.Unsubscribe(newcomer, signal);
    }
}

TEST_F(RouterMessageTest, TypeIdsRunOutAtZeroWhichIsNeverPostedOrMatched) {
    Recorder* a = Add("a");
    int made = 0;
    // The ids run from 101 to 65535, the largest a uint16_t holds, which makes 65435 names. The
    // next name gets 0 instead of wrapping round to ids already in use.
    for (;; ++made) {
        const uint16_t id = Type(("type" + std::to_string(made)).c_str());
        if (id == 0) break;
        ASSERT_EQ(id, 101 + made);
    }
    EXPECT_EQ(made, 65435);
    EXPECT_EQ(Type("another"), 0);
    EXPECT_EQ(Type("type7"), 108) << "known names keep their ids";
    EXPECT_EQ(router_.TypeCounter(), 65535);

    // Messages of an unnamed major go nowhere, broadcast or not.
    GSMessage* unnamed = a->RequestMessage("another", "", 0, 0);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->major, 0);
    EXPECT_FALSE(router_.PostMessage(unnamed));
    // Sets a delay of 100 ms in the word's low bits, so this second try would go to the delay heap
    // rather than the immediate queue. It is refused as well.
    unnamed->time |= 100;
    EXPECT_FALSE(router_.PostMessage(unnamed));
    EXPECT_EQ(router_.DelayedCount(), 0u);
    // Bypasses PostMessage and its refusal: delivery itself must also pass over type 0, even
    // though destination 0 means everyone.
    router_.DeliverMessage(unnamed);
    EXPECT_TRUE(Take().empty());
    // The types are equal, 0 and 0, and still do not match. Otherwise two different names that
    // both failed to get an id would be taken for the same type.
    EXPECT_FALSE(GSRuntime::TypesMatch(0, GSRuntime::kTypeAny, *unnamed));
}

TEST_F(RouterMessageTest, ClearMessagesLeavesAHeapThatStillGivesTheEarliestFirst) {
    Recorder* kept = Add("kept");
    Recorder* cleared = Add("cleared");
    // Posted in this order, the heap puts the 2900 ms message of `cleared`
    // where the heap's last item must rise when it takes that place.
    const struct {
        // In a binary heap these posts end as 600, 2300, 800, 2900, 2400, 2100, 1000. If the last
        // item, 1000, fills the place of 2900, it lies below 2300 and has to move up. Moving items
        // only downwards would leave the heap out of order.
        Recorder* to;
        uint32_t delay;
    } posts[] = {{kept, 1000}, {kept, 2300}, {cleared, 600}, {cleared, 2900}, {kept, 2400}, {kept, 2100}, {kept, 800}};
    for (Recorder* node : {kept, cleared}) ASSERT_TRUE(router_.Subscribe(node, Type("Signal")));
    for (const auto& p : posts) ASSERT_TRUE(Post(kept, p.to->id, "Signal", "", p.delay));
    ASSERT_EQ(router_.DelayedCount(), 7u);
    EXPECT_EQ(router_.ClearMessages(cleared->id, Type("Signal"), GSRuntime::kTypeAny), 2);
    EXPECT_EQ(router_.DelayedCount(), 5u);
    // Clearing must also give the pool copies back, so this count follows the heap's.
    EXPECT_EQ(router_.PoolMessageCount(), 5u);

    // Reaches 1000 ms, so 800 (0x320) and 1000 (0x3E8) are due. The second step reaches 3000 and
    // brings 2100, 2300 and 2400, in that order although 2300 was posted first.
    router_.Step(1.0f);
    EXPECT_EQ(Take(), (Lines{"kept 101 1 80000320", "kept 101 1 800003E8"}));
    router_.Step(2.0f);
    EXPECT_EQ(Take(), (Lines{"kept 101 1 80000834", "kept 101 1 800008FC", "kept 101 1 80000960"}));
}

TEST_F(RouterMessageTest, ClearMessagesTakesOneMinorOrAnyOfOneDestination) {
    Recorder* me = Add("me");
    Recorder* other = Add("other");
    // Naming both majors here fixes the ids: Signal 101, Points 102, then Red 103 and Green 104 at
    // the first posts.
    for (const char* major : {"Signal", "Points"}) {
        ASSERT_TRUE(router_.Subscribe(me, Type(major)));
        ASSERT_TRUE(router_.Subscribe(other, Type(major)));
    }
    const char* minors[] = {"Red", "Green", "Red"};
    for (const char* minor : minors) {
        ASSERT_TRUE(Post(me, me->id, "Signal", minor, 100));
        ASSERT_TRUE(Post(me, other->id, "Signal", minor, 100));
    }
    ASSERT_TRUE(Post(me, me->id, "Points", "Red", 100));
    // Takes the two Red ones for me. The any type then takes the remaining Green, leaving three
    // messages for other and the one of major Points: 7 - 2 - 1 = 4.
    EXPECT_EQ(router_.ClearMessages(me->id, Type("Signal"), Type("Red")), 2);
    EXPECT_EQ(router_.ClearMessages(me->id, Type("Signal"), Type("Red")), 0);
    EXPECT_EQ(router_.ClearMessages(me->id, Type("Signal"), GSRuntime::kTypeAny), 1);
    EXPECT_EQ(router_.DelayedCount(), 4u);
    router_.Step(0.1f);
    // All four are due at the same time, and removing their neighbours has not disturbed the order
    // in which they were posted.
    EXPECT_EQ(Take(), (Lines{"other 101 103 80000064", "other 101 104 80000064", "other 101 103 80000064",
                             "me 102 103 80000064"}));
}

TEST_F(RouterMessageTest, AFrameMemoryIsResetOnlyOnceItsMessagesAreDelivered) {
    Recorder* a = Add("a");
    Recorder* b = Add("b");
    // Made before the first step, posted by a's handler during it: still
    // waiting when the next step would reset its memory.
    GSMessage* held = a->RequestMessage("", "Word", b->id, 0);
    ASSERT_NE(held, nullptr);
    bool posted = false;
    // Posting from inside a handler puts the message behind the running step, so it is still
    // undelivered when the next one begins.
    a->onMessage = [&](GSMessage*) {
        if (!posted) {
            ASSERT_TRUE(router_.PostMessage(held));
        }
        posted = true;
    };
    ASSERT_TRUE(Post(b, a->id, "", ""));
    EXPECT_EQ(router_.FrameMessageCount(), 2u);
    router_.Step(0.0f);
    EXPECT_EQ(Take(), Lines{"a 1 1 80000000"});
    EXPECT_EQ(router_.FrameMessageCount(), 0u) << "new requests go to the other memory";

    // Fill the memory in use with other messages; the held one is intact.
    for (int i = 0; i < 300; ++i) ASSERT_NE(b->RequestMessage("Filler", "X", 0, 0), nullptr);
    router_.Step(0.0f);
    EXPECT_EQ(Take(), Lines{"b 1 101 80000000"});
    EXPECT_EQ(router_.FrameMessageCount(), 300u) << "the first memory could not be taken back yet";
    // The held message has been delivered by now, so the first memory can be reset and used again,
    // and its count starts at 0.
    router_.Step(0.0f);
    EXPECT_EQ(router_.FrameMessageCount(), 0u);
}

TEST_F(RouterMessageTest, TheDeletionTypeMarksAPlainNodeThatTheStepThenDeletes) {
    Recorder* a = Add("a");
    bool deleted = false;
    // Reports its destruction through a flag of the test, which can still be read once the node
    // itself is gone.
    class Doomed : public GSNode {
    public:
        explicit Doomed(bool& deleted) : deleted_(deleted) {}
        ~Doomed() override { deleted_ = true; }

    private:
        bool& deleted_;
    };
    auto* doomed = new Doomed(deleted);
    ASSERT_TRUE(router_.AddNode(doomed));
    GSMessage* message = a->RequestMessage("", "", doomed->id, 0);
    ASSERT_NE(message, nullptr);
    // RequestMessage takes names, so the fixed type is written into the message afterwards.
    message->major = GSRuntime::kTypeDelete;
    ASSERT_TRUE(router_.PostMessage(message));
    // Posting only queues the message. The node ends within the step, and the router does the
    // deleting, so the test does not.
    EXPECT_FALSE(deleted);
    router_.Step(0.0f);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(router_.NodeCount(), 1u);

    // Detached, a node taking it from its own queue is only marked: it must
    // not end under its own update, which goes on with the queue.
    bool gone = false;
    auto* loose = new Doomed(gone);
    GSMessage* again = a->RequestMessage("", "", 0, 0);
    ASSERT_NE(again, nullptr);
    again->major = GSRuntime::kTypeDelete;
    ASSERT_TRUE(loose->queue.Push(again));
    // The same message twice: the second is taken after the first has marked the node. Deleting at
    // the first would leave Update working on a destroyed queue.
    ASSERT_TRUE(loose->queue.Push(again));
    loose->Update(0.1f);
    EXPECT_FALSE(gone);
    EXPECT_TRUE(loose->DeletePending());
    EXPECT_EQ(loose->queue.Count(), 0u);
    // No router knows this node, so the mark alone leads to nothing and the test has to delete it.
    delete loose;
    EXPECT_TRUE(gone);
}

TEST_F(RouterMessageTest, ANodesOwnQueueIsHandledAtItsUpdate) {
    Recorder* a = Add("a");
    GSMessage* message = a->RequestMessage("Own", "", a->id, 0);
    ASSERT_NE(message, nullptr);
    // Put straight into the node's queue, past the router's delivery. That is why it arrives
    // although the node never subscribed to Own, a type above 100.
    ASSERT_TRUE(a->queue.Push(message));
    a->Schedule();
    router_.Step(0.1f);
    EXPECT_EQ(Take(), Lines{"a 101 1 80000000"});
    EXPECT_EQ(a->queue.Count(), 0u);
}

TEST_F(RouterMessageTest, DescriptionAndTraceNameNodesAndTypes) {
    Recorder* alpha = Add("alpha");
    Recorder* beta = Add("beta");
    GSMessage* message = alpha->RequestMessage("Signal", "Red", beta->id, 0);
    ASSERT_NE(message, nullptr);
    char expected[128];
    std::snprintf(expected, sizeof expected, "router message from %04d 'alpha' to %04d 'beta', message Signal, Red\n",
                  alpha->id, beta->id);
    // Node ids are padded to four digits and the text ends with a line break. Below, destination 0
    // has an empty name, and so has the any type.
    EXPECT_EQ(router_.DescribeMessage(*message), expected);
    GSMessage* broadcast = alpha->RequestMessage("", "", 0, 0);
    ASSERT_NE(broadcast, nullptr);
    std::snprintf(expected, sizeof expected, "router message from %04d 'alpha' to 0000 '', message , \n", alpha->id);
    EXPECT_EQ(router_.DescribeMessage(*broadcast), expected);

    // Off unless switched on; then every delivery but two kinds is logged.
    EXPECT_FALSE(GSRuntime::MessageTrace());
    router_.DeliverMessage(message);
    EXPECT_TRUE(log_.empty()) << LastLog();
    // The switch belongs to the namespace and not to this router, so it is turned off again at the
    // end to keep trace lines out of other tests' logs.
    GSRuntime::SetMessageTrace(true);
    // The major and the minor must both fit for a message to be left out: ThrottleChanged is
    // skipped under Train but logged under Other, and Train is logged with Stopped.
    const struct {
        const char* major;
        const char* minor;
        bool traced;
    } cases[] = {
        {"Signal", "Red", true},   {"Train", "ThrottleChanged", false}, {"Train", "Stopped", true},
        {"Other", "ThrottleChanged", true}, {"Clock", "Tick", false},   {"Tick", "Tock", true},
    };
    for (const auto& c : cases) {
        log_.clear();
        GSMessage* traced = alpha->RequestMessage(c.major, c.minor, beta->id, 0);
        ASSERT_NE(traced, nullptr);
        // Delivered directly and without any subscription, so beta does not receive it; the trace
        // line is written all the same.
        router_.DeliverMessage(traced);
        std::string line = router_.DescribeMessage(*traced);
        // The log holds the line without the line break that the description ends with.
        line.pop_back();
        EXPECT_EQ(log_, c.traced ? Lines{line} : Lines{}) << c.major << ", " << c.minor;
    }
    GSRuntime::SetMessageTrace(false);
}

TEST_F(RouterMessageTest, DoneFreesEveryMessageAndSubscription) {
    Recorder* a = Add("a");
    ASSERT_TRUE(router_.Subscribe(a, Type("Signal")));
    ASSERT_TRUE(Post(a, a->id, "Signal", "", 100));
    ASSERT_TRUE(Post(a, a->id, "Signal", "", 0));
    // Two more names bring the type counter to 103, so the 100 checked after Done is a real reset.
    router_.SetStackDumpPair(Type("Dump"), Type("Now"));
    EXPECT_EQ(router_.DelayedCount(), 1u);
    EXPECT_EQ(router_.ImmediateCount(), 1u);

    // Done succeeds with a node still attached and only reports how many there were. The recorder
    // is detached but not deleted, since nodes_ still owns it.
    EXPECT_TRUE(router_.Done());
    EXPECT_EQ(log_, Lines{"GSRouter::Done(), 1 outstanding node(s)"});
    EXPECT_EQ(router_.NodeCount(), 0u);
    EXPECT_EQ(router_.DelayedCount(), 0u);
    EXPECT_EQ(router_.ImmediateCount(), 0u);
    EXPECT_EQ(router_.PoolMessageCount(), 0u);
    EXPECT_EQ(router_.FrameMessageCount(), 0u);
    EXPECT_EQ(router_.SubscriptionTreeCount(), 0u);
    // Back at its starting value, so the next new name would get 101 again.
    EXPECT_EQ(router_.TypeCounter(), 100);
    // A step after Done must find nothing: the delayed message would have been due by now.
    router_.Step(1.0f);
    EXPECT_TRUE(Take().empty());
}

}  // namespace
