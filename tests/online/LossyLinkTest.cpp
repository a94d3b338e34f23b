// The fault relay on its own, then two endpoints talking through it: the
// transport makes up for every fault the relay commits, each way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "online/OnlineTestSupport.h"
#include "online/VOZTransport.h"
#include "support/DatagramPeer.h"
#include "support/LossyRelay.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lossy::Direction;
using lossy::LossyRelay;

// The four bytes are in the machine's own order, which is enough because NumberOf reads them back
// in the same process.
Bytes Numbered(uint32_t n) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &n, 4);
    return bytes;
}

// Anything that is not exactly four bytes long reads as 0, so a damaged datagram shows up as an
// extra or misplaced number 0.
uint32_t NumberOf(const Bytes& bytes) {
    uint32_t n = 0;
    if (bytes.size() == 4) std::memcpy(&n, bytes.data(), 4);
    return n;
}

// Sends `count` numbered datagrams from `from` to the relay's side and steps
// the relay until it holds nothing; returns what reached `to`, in order, with
// the round each arrived in.
struct Arrival {
    // Rounds count from 1, and one round is one step of the relay.
    uint32_t number;
    int round;
};

std::vector<Arrival> PassThrough(LossyRelay& relay, DatagramPeer& from, uint16_t relayPort, DatagramPeer& to,
                                 uint32_t count) {
    std::vector<Arrival> arrivals;
    int round = 0;
    for (uint32_t n = 0; n < count; ++n) {
        EXPECT_TRUE(from.SendTo(relayPort, Numbered(n)));
        // Ten sends share one step, so a datagram n that is not held back arrives in round n / 10
        // + 1: numbers 0 to 9 in round 1, number 37 in round 4.
        if (n % 10 == 9) {
            relay.Step();
            round++;
            for (const auto& datagram : to.ReceiveAll()) arrivals.push_back({NumberOf(datagram), round});
        }
    }
    // The step runs inside the condition, before the round is counted, so what it lets out is
    // booked under the new round. A step that moves nothing does not end the loop while datagrams
    // are still held. The cap of 100 keeps a relay that never empties from hanging the test.
    for (int spare = 0; spare < 100 && (relay.Step() > 0 || relay.HeldCount() > 0); ++spare) {
        round++;
        for (const auto& datagram : to.ReceiveAll()) arrivals.push_back({NumberOf(datagram), round});
    }
    // Picks up what was still waiting when the loop ended, without starting a new round.
    for (const auto& datagram : to.ReceiveAll()) arrivals.push_back({NumberOf(datagram), round});
    return arrivals;
}

TEST(LossyRelayTest, WithoutFaultsEverythingPassesInOrderBothWays) {
    DatagramPeer a, b;
    LossyRelay relay(a.Port(), b.Port(), 1);
    ASSERT_TRUE(relay.IsOpen());
    const auto toB = PassThrough(relay, a, relay.PortFacingA(), b, 200);
    // The first pass has drained the relay before this one starts, so the two directions never
    // mix.
    const auto toA = PassThrough(relay, b, relay.PortFacingB(), a, 200);
    ASSERT_EQ(toB.size(), 200u);
    ASSERT_EQ(toA.size(), 200u);
    for (uint32_t n = 0; n < 200; ++n) {
        EXPECT_EQ(toB[n].number, n);
        EXPECT_EQ(toA[n].number, n);
    }
    EXPECT_EQ(relay.GetCounts(lossy::kAToB).sent, 200u);
    EXPECT_EQ(relay.GetCounts(lossy::kBToA).received, 200u);
}

TEST(LossyRelayTest, EveryFaultHappensEachWayAndOnlyThatWay) {
    // Each case sets one of the first four values and leaves the other three at zero, so whatever
    // goes wrong in a run has a single cause.
    struct Case {
        const char* fault;
        lossy::Faults faults;
    };
    const Case cases[] = {
        {"drop", {0.2, 0, 0, 0, 3}},
        {"duplicate", {0, 0.2, 0, 0, 3}},
        {"reorder", {0, 0, 0.2, 0, 3}},
        {"delay", {0, 0, 0, 0.2, 3}},
    };
    for (const Case& c : cases) {
        for (Direction faulty : {lossy::kAToB, lossy::kBToA}) {
            SCOPED_TRACE(std::string(c.fault) + (faulty == lossy::kAToB ? " a to b" : " b to a"));
            DatagramPeer a, b;
            // Peers and relay are new for each of the eight runs, four faults by two directions,
            // so counts and held datagrams never carry over.
            LossyRelay relay(a.Port(), b.Port(), 7);
            relay.SetFaults(faulty, c.faults);
            const uint32_t count = 400;
            const auto toB = PassThrough(relay, a, relay.PortFacingA(), b, count);
            const auto toA = PassThrough(relay, b, relay.PortFacingB(), a, count);
            const auto& bad = faulty == lossy::kAToB ? toB : toA;
            const auto& good = faulty == lossy::kAToB ? toA : toB;

            // The other way is untouched.
            ASSERT_EQ(good.size(), count);
            for (uint32_t n = 0; n < count; ++n) EXPECT_EQ(good[n].number, n);

            std::multiset<uint32_t> numbers;
            bool outOfOrder = false;
            // Holds the greatest lateness in rounds. Number 37 is due in round 4, so an arrival in
            // round 6 makes this 2; it stays 0 if everything is prompt.
            int latest = 0;
            for (size_t i = 0; i < bad.size(); ++i) {
                EXPECT_LT(bad[i].number, count);
                numbers.insert(bad[i].number);
                if (i > 0 && bad[i].number < bad[i - 1].number) outOfOrder = true;
                // Ten datagrams go in per round: a later round means held back.
                latest = std::max(latest, bad[i].round - int(bad[i].number / 10 + 1));
            }
            const auto& counts = relay.GetCounts(faulty);
            EXPECT_EQ(counts.received, count);
            const std::string fault = c.fault;
            if (fault == "drop") {
                // At a rate of 0.2, about 80 of the 400 datagrams should be hit. Asking for more
                // than 40 leaves room for chance, yet fails if the fault hardly ever happens.
                EXPECT_GT(counts.dropped, 40u);
                EXPECT_EQ(bad.size(), count - counts.dropped);
                EXPECT_FALSE(outOfOrder);
            } else if (fault == "duplicate") {
                EXPECT_GT(counts.duplicated, 40u);
                EXPECT_EQ(bad.size(), count + counts.duplicated);
                // A copy right behind its original is not out of order, since the comparison above
                // is strict.
                EXPECT_FALSE(outOfOrder);
            } else if (fault == "reorder") {
                EXPECT_GT(counts.reordered, 40u);
                EXPECT_EQ(bad.size(), count);
                EXPECT_EQ(numbers.size(), count);
                EXPECT_TRUE(outOfOrder);
            } else {
                EXPECT_GT(counts.delayed, 40u);
                EXPECT_EQ(bad.size(), count);
                EXPECT_GE(latest, 2);  // some waited more than a round
            }
            // Together with the size checks above this proves that reordering and delay lose
            // nothing: 400 arrivals that cover all 400 numbers leave no room for a repeat.
            // Dropping is left out because gaps are its purpose.
            for (uint32_t n = 0; n < count && fault != "drop"; ++n) EXPECT_GE(numbers.count(n), 1u) << n;
        }
    }
}

TEST(LossyRelayTest, TheSameSeedCommitsTheSameFaults) {
    // Every run has new peers, so their ports may differ. Equal results therefore show that the
    // faults follow from the seed and not from the addresses.
    auto run = [](uint64_t seed) {
        DatagramPeer a, b;
        LossyRelay relay(a.Port(), b.Port(), seed);
        relay.SetFaults(lossy::kAToB, {0.1, 0.1, 0.1, 0.1, 3});
        std::vector<uint32_t> numbers;
        for (const auto& arrival : PassThrough(relay, a, relay.PortFacingA(), b, 300)) numbers.push_back(arrival.number);
        return numbers;
    };
    // The list of numbers in order of arrival shows drops, copies and changes of order, but not
    // the rounds.
    EXPECT_EQ(run(42), run(42));
    EXPECT_NE(run(42), run(43));
}

TEST(LossyRelayTest, APortOfZeroIsLearntFromTheFirstDatagram) {
    DatagramPeer a, b;
    LossyRelay relay(0, b.Port(), 3);
    // This side must speak first: until its datagram has gone through a step, the relay has no
    // port to which it could pass the answer.
    ASSERT_TRUE(a.SendTo(relay.PortFacingA(), {1}));
    relay.Step();
    ASSERT_TRUE(b.SendTo(relay.PortFacingB(), {2}));
    relay.Step();
    EXPECT_EQ(b.ReceiveAll(), (std::vector<Bytes>{{1}}));
    EXPECT_EQ(a.ReceiveAll(), (std::vector<Bytes>{{2}}));
}

// An endpoint that checks it is handed 0, 1, 2, ... once each, in order.
class CountingEndpoint : public VOZEndpoint {
public:
    void HandlePacket(VOZPacket* packet) override {
        uint32_t n = 0;
        packet->ReadUInt32(n, 0xFFFFFFFF);
        // After a mismatch the count goes on from the number that came, so one gap is one error:
        // 0, 1, 3, 4 adds 1, not 2. A repeat also adds one, as 0, 1, 1, 2 shows.
        if (n != received) outOfOrder++;
        received = n + 1;
    }
    void OnDisconnect() override { disconnects++; }

    // Queues as much as the send queue takes.
    void TopUp(uint32_t total) {
        while (queued < total) {
            auto* packet = Ryn::Alloc::New<VOZPacket>();
            packet->WriteUInt32(queued);
            // A refused packet still belongs to the caller and has to be deleted here. The counter
            // stays where it is, so the next call tries the same number again and the sequence has
            // no hole.
            if (!QueuePacket(packet)) {
                Ryn::Alloc::Delete(packet);
                return;
            }
            queued++;
        }
    }

    uint32_t queued = 0;
    uint32_t received = 0;
    int outOfOrder = 0;
    int disconnects = 0;
};

TEST(LossyLinkTest, TenThousandMessagesEachWayArriveOnceInOrder) {
    StartProgramClock();
    VOZSocket socketA, socketB;
    ASSERT_TRUE(socketA.Open());
    ASSERT_TRUE(socketB.Open());
    LossyRelay relay(socketA.Port(), socketB.Port(), 2026);
    ASSERT_TRUE(relay.IsOpen());
    const lossy::Faults faults{0.02, 0.03, 0.03, 0.05, 3};
    relay.SetFaults(lossy::kAToB, faults);
    relay.SetFaults(lossy::kBToA, faults);

    // Each side talks to the relay's socket that faces it.
    VOZPeerAddress towardsB(LoopbackAddress(relay.PortFacingA()));
    VOZPeerAddress towardsA(LoopbackAddress(relay.PortFacingB()));
    socketA.AddPeer(&towardsB);
    socketB.AddPeer(&towardsA);
    CountingEndpoint a, b;
    a.Connect(&towardsB);
    b.Connect(&towardsA);
    // Clears whatever connecting may have counted, so the final checks see only connections lost
    // during the run.
    a.disconnects = b.disconnects = 0;

    constexpr uint32_t kMessages = 10000;
    auto pollAll = [&] {
        // The second socket is polled only once the first has nothing, and the loop ends when both
        // report nothing in the same pass.
        while (socketA.Poll() || socketB.Poll()) {
        }
    };
    int rounds = 0;
    // The limit on rounds turns a stalled link into a failed check instead of an endless test.
    while ((a.received < kMessages || b.received < kMessages) && rounds < 20000) {
        rounds++;
        // Each round lasts longer than the second for which an acknowledgement may wait, so one
        // that is due can leave in the next update.
        StepProgramClock(1.1);
        a.TopUp(kMessages);
        b.TopUp(kMessages);
        a.Update();
        b.Update();
        // The relay steps after both updates and before the polling, so a packet without a fault
        // crosses within the round it was sent in.
        relay.Step();
        pollAll();
        // A lost connection would never reach the goal, so the loop stops here and the checks
        // below report it.
        if (!a.IsConnected() || !b.IsConnected()) break;
    }
    EXPECT_EQ(a.received, kMessages);
    EXPECT_EQ(b.received, kMessages);
    EXPECT_EQ(a.outOfOrder, 0);
    EXPECT_EQ(b.outOfOrder, 0);
    EXPECT_EQ(a.disconnects, 0);
    EXPECT_EQ(b.disconnects, 0);
    for (Direction direction : {lossy::kAToB, lossy::kBToA}) {
        const auto& counts = relay.GetCounts(direction);
        // Without these the test could pass on a link where nothing went wrong.
        EXPECT_GT(counts.dropped, 0u);
        EXPECT_GT(counts.duplicated, 0u);
        EXPECT_GT(counts.reordered, 0u);
        EXPECT_GT(counts.delayed, 0u);
    }
    // The number of rounds goes into the test report and is not checked.
    RecordProperty("rounds", rounds);
}

}  // namespace
