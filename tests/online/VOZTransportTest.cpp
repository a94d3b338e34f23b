// The VOZ transport against a raw datagram peer: every byte the endpoint
// sends is read as it went out, every byte it gets is written by hand.
#include "online/VOZTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "core/HostResolver.h"
#include "core/Network.h"
#include "online/OnlineTestSupport.h"
#include "support/DatagramPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An endpoint connected to a raw peer on 127.0.0.1, through a real socket.
class Link {
public:
    // The order matters: the clock is set before anything reads the time, and the peer gets the
    // raw port and joins the socket before the endpoint connects through it. The disconnect count
    // is cleared last, so tests count from zero whatever connecting did.
    void Start() {
        StartProgramClock();
        ASSERT_TRUE(socket.Open());
        ASSERT_TRUE(raw.IsOpen());
        peer.SetAddress(LoopbackAddress(raw.Port()));
        socket.AddPeer(&peer);
        endpoint.Connect(&peer);
        endpoint.disconnects = 0;
    }

    // The raw peer sends the bytes; the socket routes them to the endpoint.
    void FromPeer(const Bytes& bytes) {
        ASSERT_TRUE(raw.SendTo(socket.Port(), bytes));
        // The datagram may not be there at the first poll, so polling repeats until one is taken.
        // A failed assertion in this helper returns from the helper only; the test itself runs on.
        ASSERT_TRUE(WaitUntil([&] { return socket.Poll(); }));
    }
    // Takes the datagrams out of the raw peer, so each call gives only what was sent since the one
    // before. Many tests rely on this when they expect an empty result.
    std::vector<Bytes> Sent() { return raw.ReceiveAll(); }
    // The clock moves first, so the update already sees the new time when it decides what is due.
    void Tick(double seconds) {
        StepProgramClock(seconds);
        endpoint.Update();
    }
    // The packet only joins the queue here; it goes out with a later update.
    void Queue(const Bytes& payload) { ASSERT_TRUE(endpoint.QueuePacket(NewPacket(payload))); }
    std::vector<uint8_t> DeliveredSequences() const {
        std::vector<uint8_t> sequences;
        for (const auto& delivery : endpoint.deliveries) sequences.push_back(delivery.sequence);
        return sequences;
    }

    // Destroyed last to first: the endpoint leaves through the peer and the socket.
    VOZSocket socket;
    DatagramPeer raw;
    VOZPeerAddress peer;
    RecordingEndpoint endpoint;
};

class VOZTransportTest : public ::testing::Test, public Link {
protected:
    void SetUp() override { Start(); }
};

TEST_F(VOZTransportTest, ProgramClockIsTheStepsOfTheTestClock) {
    const float before = GetSecondsSinceStart();
    StepProgramClock(2.5);
    EXPECT_FLOAT_EQ(GetSecondsSinceStart() - before, 2.5f);
}

TEST_F(VOZTransportTest, ControlDatagrams) {
    FromPeer({0x01});  // shorter than a header: ignored, though it could be a sequence
    EXPECT_TRUE(endpoint.deliveries.empty());
    EXPECT_EQ(endpoint.NextExpectedSequence(), 1);

    StepProgramClock(5);
    // The first byte of a datagram is its sequence and the second an acknowledgement. Sequence 0
    // marks a control datagram, which is not delivered.
    FromPeer({0x00, 0x00});  // keep-alive
    EXPECT_FLOAT_EQ(endpoint.LastReceiveTime(), GetSecondsSinceStart());

    FromPeer({0x00, 0x00, 0x01, 0x02});  // a longer control payload means nothing
    EXPECT_TRUE(endpoint.IsConnected());
    EXPECT_TRUE(Sent().empty());

    FromPeer({0x00, 0x07, 0x00});  // disconnect, with an acknowledgement of nothing sent
    EXPECT_FALSE(endpoint.IsConnected());
    EXPECT_EQ(endpoint.disconnects, 1);
    // The endpoint answers a disconnect with one of its own before it lets go of the connection.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x00, 0x00, 0x00}}));
    EXPECT_FALSE(endpoint.QueuePacket(nullptr));
}

TEST_F(VOZTransportTest, PacketsAheadAreHeldAndHandedOverInOrder) {
    FromPeer({0x01, 0x00, 'a'});
    FromPeer({0x03, 0x00, 'c'});
    FromPeer({0x04, 0x00, 'd'});
    FromPeer({0x03, 0x00, 'c'});  // held already: dropped
    // Only 3 and 4 are held, and nothing past packet 1 is delivered while 2 is missing.
    EXPECT_EQ(endpoint.EarlyCount(), 2);
    EXPECT_EQ(DeliveredSequences(), (std::vector<uint8_t>{1}));

    // The missing packet closes the gap, and this one datagram releases 2, 3 and 4 together.
    FromPeer({0x02, 0x00, 'b'});
    EXPECT_EQ(DeliveredSequences(), (std::vector<uint8_t>{1, 2, 3, 4}));
    std::string text;
    for (const auto& delivery : endpoint.deliveries) text.append(delivery.payload.begin(), delivery.payload.end());
    EXPECT_EQ(text, "abcd");
    EXPECT_EQ(endpoint.EarlyCount(), 0);

    // The acknowledgement waits a second from the first delivery it covers.
    Tick(0.5);
    EXPECT_TRUE(Sent().empty());
    // Now 1.25 seconds have passed since the first delivery. One acknowledgement of 4 covers all
    // four packets.
    Tick(0.75);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x00, 0x04}}));
    // Once sent, an acknowledgement is not repeated until something new arrives.
    Tick(5);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(VOZTransportTest, RepeatedPacketIsAcknowledgedAgainAfterASecond) {
    FromPeer({0x01, 0x00, 'a'});
    Tick(1.5);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x00, 0x01}}));

    // A repeat may mean that the peer never got the acknowledgement. The packet is not delivered a
    // second time, but the one-second wait starts anew: nothing at 0.5 seconds, the same
    // acknowledgement at 1.25.
    FromPeer({0x01, 0x00, 'a'});
    EXPECT_EQ(endpoint.deliveries.size(), 1u);
    Tick(0.5);
    EXPECT_TRUE(Sent().empty());
    Tick(0.75);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x00, 0x01}}));
}

TEST_F(VOZTransportTest, SequenceAfter255Is1AndAnAcknowledgementOf1Releases255) {
    // Walks both directions up to sequence 254, with one packet each way per turn, so that the
    // next two packets sit on either side of the wrap.
    for (int i = 1; i <= 254; ++i) {
        const uint8_t sequence = uint8_t(i);
        Queue({sequence});
        endpoint.Update();
        // Our packet i carries the acknowledgement of the peer's i - 1.
        ASSERT_EQ(Sent(), (std::vector<Bytes>{{sequence, uint8_t(i - 1), sequence}})) << i;
        // The peer's packet i also acknowledges ours, which empties the flight before the next
        // turn.
        FromPeer({sequence, sequence, 'x'});
        ASSERT_EQ(endpoint.InFlightCount(), 0) << i;
    }
    Queue({0xF0});
    Queue({0xF1});
    endpoint.Update();
    // The two packets take sequences 255 and 1. Zero is skipped because it marks control
    // datagrams. Both carry 254, the last packet received from the peer.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xFF, 0xFE, 0xF0}, {0x01, 0xFE, 0xF1}}));
    EXPECT_EQ(endpoint.NextSendSequence(), 2);

    FromPeer({0xFF, 0xFE, 'y'});  // acknowledges only what was already released
    EXPECT_EQ(endpoint.InFlightCount(), 2);
    // In the cycle 1 comes after 255, so acknowledging 1 covers both, although 1 is the smaller
    // number.
    FromPeer({0x01, 0x01, 'z'});
    EXPECT_EQ(endpoint.InFlightCount(), 0);

    const auto sequences = DeliveredSequences();
    // The loop delivered 254 packets and the wrap two more, so index 253 holds sequence 254 and
    // index 255 holds the new 1.
    ASSERT_EQ(sequences.size(), 256u);
    EXPECT_EQ(sequences[253], 254);
    EXPECT_EQ(sequences[254], 255);
    EXPECT_EQ(sequences[255], 1);
    EXPECT_EQ(endpoint.NextExpectedSequence(), 2);
}

TEST_F(VOZTransportTest, TheSixtyFirstQueuedPacketWaitsForAPlaceInFlight) {
    for (int i = 1; i <= 61; ++i) Queue({uint8_t(i)});
    endpoint.Update();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 60u);
    // The middle byte stays 0 because the peer has not sent anything to acknowledge.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(sent[size_t(i)], (Bytes{uint8_t(i + 1), 0x00, uint8_t(i + 1)}));
    EXPECT_EQ(endpoint.InFlightCount(), 60);
    EXPECT_EQ(endpoint.QueuedCount(), 1);

    // Half a second is too short for a resend, and a full flight keeps packet 61 in the queue.
    Tick(0.5);
    EXPECT_TRUE(Sent().empty());

    // Acknowledging packet 1 frees a single place, and the next update fills it with packet 61.
    FromPeer({0x00, 0x01});
    EXPECT_EQ(endpoint.InFlightCount(), 59);
    endpoint.Update();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{61, 0x00, 61}}));
    EXPECT_EQ(endpoint.QueuedCount(), 0);
}

TEST_F(VOZTransportTest, SilenceSendsAKeepAliveEvery120SecondsAndDropsAt600) {
    std::vector<std::pair<int, Bytes>> sent;  // whole seconds since the connection
    for (int second = 1; second <= 700 && endpoint.IsConnected(); ++second) {
        Tick(1);
        for (auto& datagram : Sent()) sent.emplace_back(second, std::move(datagram));
    }
    // The limits must be exceeded, not just reached, so with steps of one second the first
    // keep-alive goes out at 121. Each one restarts the wait, which gives 242, 363 and 484. The
    // next would be due at 605, but silence passes 600 at second 601 and the endpoint disconnects.
    const std::vector<std::pair<int, Bytes>> expected = {
        {121, {0x00, 0x00}}, {242, {0x00, 0x00}}, {363, {0x00, 0x00}}, {484, {0x00, 0x00}}, {601, {0x00, 0x00, 0x00}},
    };
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(endpoint.IsConnected());
    EXPECT_EQ(endpoint.disconnects, 1);
}

TEST_F(VOZTransportTest, AKeepAliveFromThePeerPutsOffTheDrop) {
    for (int second = 1; second <= 500; ++second) Tick(1);
    FromPeer({0x00, 0x00});
    int dropped = 0;
    for (int second = 501; second <= 1200 && !dropped; ++second) {
        Tick(1);
        if (!endpoint.IsConnected()) dropped = second;
    }
    // The peer was last heard at second 500, and 601 seconds later the silence is longer than 600.
    // Without the keep-alive the drop would have come at 601.
    EXPECT_EQ(dropped, 1101);
}

TEST_F(VOZTransportTest, AMutePeerGetsAPacketFiveTimesTenSecondsApartThenADisconnect) {
    Queue({0xAB});
    endpoint.Update();
    std::vector<std::pair<int, Bytes>> sent;  // milliseconds since the first transmission
    for (auto& datagram : Sent()) sent.emplace_back(0, std::move(datagram));
    // The upper bound lies well past the expected end, so a disconnect that comes late appears in
    // the list with its real time.
    for (int ms = 250; ms <= 70000 && endpoint.IsConnected(); ms += 250) {
        Tick(0.25);
        for (auto& datagram : Sent()) sent.emplace_back(ms, std::move(datagram));
    }
    const Bytes data = {0x01, 0x00, 0xAB};
    // A packet is overdue only after more than 10 seconds, so with steps of 250 ms each wait lasts
    // 10250 ms. The first transmission counts among the five; when the fifth has gone unanswered
    // for as long, the disconnect follows at 51250.
    const std::vector<std::pair<int, Bytes>> expected = {
        {0, data}, {10250, data}, {20500, data}, {30750, data}, {41000, data}, {51250, {0x00, 0x00, 0x00}},
    };
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(endpoint.IsConnected());
    EXPECT_EQ(endpoint.disconnects, 1);
    // Losing the connection also empties the flight.
    EXPECT_EQ(endpoint.InFlightCount(), 0);
}

TEST_F(VOZTransportTest, QueuedPacketsOutliveTheConnectionAndGoOutAfterTheNext) {
    Queue({0x11});
    endpoint.Close();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x00, 0x00, 0x00}}));
    EXPECT_EQ(endpoint.QueuedCount(), 1);
    // Without a connection an update sends nothing and leaves the queue alone.
    endpoint.Update();
    EXPECT_TRUE(Sent().empty());
    endpoint.Connect(&peer);
    endpoint.Update();
    // The packet goes out as sequence 1 with nothing acknowledged, because the new connection
    // numbers from the start.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x01, 0x00, 0x11}}));
}

TEST(VOZSocketTest, DatagramsFromUnknownAddressesGoToTheAcceptCallback) {
    VOZSocket socket;
    ASSERT_TRUE(socket.Open());
    EXPECT_NE(socket.Port(), 0);
    DatagramPeer known, stranger;
    VOZPeerAddress peer(LoopbackAddress(known.Port()));
    socket.AddPeer(&peer);
    Bytes got;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the
    // buffer through the user pointer.
    peer.SetReceiveCallback([](void* user, const uint8_t* data, int count) {
        static_cast<Bytes*>(user)->assign(data, data + count);
    }, &got);

    struct Accepting {
        // The test controls the answer through this pointer: null refuses the datagram, and a peer
        // receives it.
        VOZPeerAddress* peer = nullptr;
        uint16_t fromPort = 0;
    } accepting;
    socket.SetAcceptCallback([](void* user, const os::SocketAddressV4& from) {
        auto* a = static_cast<Accepting*>(user);
        a->fromPort = os::GetPort(from);
        return a->peer;
    }, &accepting);

    ASSERT_TRUE(known.SendTo(socket.Port(), {1, 2, 3}));
    ASSERT_TRUE(WaitUntil([&] { return socket.Poll(); }));
    EXPECT_EQ(got, (Bytes{1, 2, 3}));

    got.clear();
    ASSERT_TRUE(stranger.SendTo(socket.Port(), {4, 5}));
    // The poll reports true for a refused datagram too. True means that something was taken from
    // the socket, not that a peer received it.
    ASSERT_TRUE(WaitUntil([&] { return socket.Poll(); }));
    EXPECT_EQ(accepting.fromPort, stranger.Port());
    EXPECT_TRUE(got.empty());  // refused: nobody gets it

    // The callback now names the known peer, which gets the datagram although it came from another
    // port.
    accepting.peer = &peer;
    ASSERT_TRUE(stranger.SendTo(socket.Port(), {6}));
    ASSERT_TRUE(WaitUntil([&] { return socket.Poll(); }));
    EXPECT_EQ(got, (Bytes{6}));
    EXPECT_FALSE(socket.Poll());

    // Closing also detaches the peers: this one no longer has a socket, so its sends fail instead
    // of reaching a closed one.
    socket.Close();
    EXPECT_EQ(peer.Socket(), nullptr);
    EXPECT_FALSE(peer.Send("x", 1));
    EXPECT_FALSE(socket.Poll());
}

// Each datagram from the stranger is answered, as it is taken, by the next
// one: a flood that never runs dry. A poll still ends, having thrown away a
// bounded number of them, and the next one finds the peer's datagram behind
// the one stranger's datagram then waiting.
TEST(VOZSocketTest, AnEndlessFloodFromAStrangerStillLetsEveryPollEnd) {
    VOZSocket socket;
    ASSERT_TRUE(socket.Open());
    DatagramPeer known, stranger;
    VOZPeerAddress peer(LoopbackAddress(known.Port()));
    socket.AddPeer(&peer);
    Bytes got;
    peer.SetReceiveCallback([](void* user, const uint8_t* data, int count) {
        static_cast<Bytes*>(user)->assign(data, data + count);
    }, &got);

    struct Flood {
        DatagramPeer* stranger;
        uint16_t port;
        int asked = 0;
    } flood{&stranger, socket.Port()};
    // The return type has to be written out. Deduced from nullptr alone it would not be a peer
    // pointer, and the lambda would not convert to the callback type.
    socket.SetAcceptCallback([](void* user, const os::SocketAddressV4&) -> VOZPeerAddress* {
        auto* f = static_cast<Flood*>(user);
        f->asked++;
        f->stranger->SendTo(f->port, {0xEE, 0xEE, 0xEE});
        return nullptr;
    }, &flood);

    // One datagram starts the flood; after that every refusal sends the next.
    ASSERT_TRUE(stranger.SendTo(socket.Port(), {0xEE, 0xEE, 0xEE}));
    ASSERT_TRUE(WaitUntil([&] { return socket.Poll(); }));
    // The count equals the limit exactly because waiting stops at the first poll that returns
    // true, so a single poll took them all.
    EXPECT_EQ(flood.asked, voz::kMaxForeignPerPoll);

    const int before = flood.asked;
    ASSERT_TRUE(known.SendTo(socket.Port(), {7, 7}));
    EXPECT_TRUE(socket.Poll());
    EXPECT_EQ(got, (Bytes{7, 7}));
    // The peer's datagram may have at most the one left over from the first poll in front of it.
    EXPECT_LE(flood.asked - before, 1);
}

// A stranger sends 25 datagrams for every poll (500 a second at 20 updates a
// second) while the peer sends one message every fifth update, 30 in all,
// within 8 seconds of program time: every message arrives, in order.
TEST(VOZSocketTest, AFloodFromAStrangerDoesNotStarveThePeer) {
    StartProgramClock();
    VOZSocket receiving, sending;
    ASSERT_TRUE(receiving.Open());
    ASSERT_TRUE(sending.Open());
    VOZPeerAddress towardsSender(LoopbackAddress(sending.Port()));
    VOZPeerAddress towardsReceiver(LoopbackAddress(receiving.Port()));
    receiving.AddPeer(&towardsSender);
    sending.AddPeer(&towardsReceiver);
    RecordingEndpoint receiver, sender;
    receiver.Connect(&towardsSender);
    sender.Connect(&towardsReceiver);
    DatagramPeer stranger;
    const Bytes junk(64, 0xEE);

    constexpr int kMessages = 30;
    constexpr int kUpdatesPerMessage = 5;
    constexpr int kJunkPerPoll = 25;
    // 160 updates of 0.05 seconds make the 8 seconds. The last of the 30 messages is queued at
    // update 145, which leaves 14 more updates for it to arrive.
    constexpr int kUpdates = 160;
    int queued = 0;
    for (int update = 0; update < kUpdates; ++update) {
        StepProgramClock(0.05);
        if (update % kUpdatesPerMessage == 0 && queued < kMessages) {
            ASSERT_TRUE(sender.QueuePacket(NewPacket({uint8_t(queued)})));
            queued++;
        }
        sender.Update();
        for (int i = 0; i < kJunkPerPoll; ++i) stranger.SendTo(receiving.Port(), junk);
        // One poll per update is the point of the test: looping until the socket is empty would
        // hide a poll that spends its whole turn on junk.
        receiving.Poll();
        receiver.Update();
        // The sender's socket gets no junk and is drained fully, so acknowledgements reach it
        // without delay.
        while (sending.Poll()) {
        }
    }
    // This has to be an assertion, since the loop below indexes up to this size.
    ASSERT_EQ(receiver.deliveries.size(), size_t(kMessages));
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(receiver.deliveries[size_t(i)].payload, (Bytes{uint8_t(i)}));
    EXPECT_TRUE(receiver.IsConnected());
    EXPECT_TRUE(sender.IsConnected());
}

bool AnswerLoopback(const char*, uint8_t address[4]) {
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(address, loopback, 4);
    return true;
}

bool RefuseAll(const char*, uint8_t*) { return false; }

TEST(VOZPeerAddressTest, ResolveMovesThePeerToTheSocketAndAFailureLeavesItOnNone) {
    InitNetwork();
    VOZSocket first, second;
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
    DatagramPeer raw;
    VOZPeerAddress peer;

    SetHostLookup(&AnswerLoopback);
    // Resolving sets the address and also joins the peer to the given socket, which is why the
    // send below works without AddPeer.
    ASSERT_TRUE(peer.Resolve("online.test", raw.Port(), &first));
    EXPECT_EQ(peer.Socket(), &first);
    EXPECT_EQ(os::GetPort(peer.Address()), raw.Port());
    ASSERT_TRUE(peer.Send("\x01\x02", 2));
    uint16_t from = 0;
    auto got = raw.Receive(&from);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Bytes{1, 2}));
    // The source port proves that the peer sends through the socket it was resolved on.
    EXPECT_EQ(from, first.Port());

    // Resolving on another socket moves the peer: the first socket loses it as the second gains
    // it, so it is never listed on both.
    ASSERT_TRUE(peer.Resolve("online.test", raw.Port(), &second));
    EXPECT_EQ(peer.Socket(), &second);
    EXPECT_EQ(first.PeerCount(), 0);
    EXPECT_EQ(second.PeerCount(), 1);

    // A name that does not resolve must not leave the peer sending to the old address.
    SetHostLookup(&RefuseAll);
    EXPECT_FALSE(peer.Resolve("gone.test", raw.Port(), &second));
    EXPECT_EQ(peer.Socket(), nullptr);
    EXPECT_EQ(second.PeerCount(), 0);
    EXPECT_FALSE(peer.Send("x", 1));

    // Takes the failing lookup out again, so it does not stay in place for tests that run later in
    // the process.
    SetHostLookup(nullptr);
    ShutdownNetwork();
}

// Every case is a fault an earlier transport had; each row shows it gone.
struct MendCase {
    // Also becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Gets the link after SetUp has connected it. Each case runs in its own fixture, so none sees
    // the packets of another.
    std::function<void(Link&)> run;
};

// GoogleTest finds this by argument type and prints the name in its messages; otherwise it would
// show the raw bytes of the struct.
void PrintTo(const MendCase& c, std::ostream* out) { *out << c.name; }

class VOZTransportMendTest : public ::testing::TestWithParam<MendCase>, public Link {
protected:
    void SetUp() override { Start(); }
};

// Works where /proc exists. Walking the directory needs a descriptor too, which appears in every
// count, so only the difference between two counts means anything.
int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        count++;
    }
    return count;
}

const MendCase kMendCases[] = {
    {"AcknowledgementOutsideWhatIsInFlightFreesNothing",
     [](Link& link) {
         for (int i = 1; i <= 5; ++i) link.Queue({uint8_t(i)});
         link.endpoint.Update();
         EXPECT_EQ(link.Sent().size(), 5u);
         // Sequences 1 to 5 are in flight. 0x06 lies just after the newest, 0xFF just before the
         // oldest in the cycle, and the other two far from both ends.
         for (uint8_t stray : {0x50, 0x06, 0xFF, 0x80}) {
             link.FromPeer({0x00, stray});
             EXPECT_EQ(link.endpoint.InFlightCount(), 5) << int(stray);
         }
         // An acknowledgement covers everything up to its number: 1, 2 and 3 are freed, 4 and 5
         // stay.
         link.FromPeer({0x00, 0x03});
         EXPECT_EQ(link.endpoint.InFlightCount(), 2);
         link.FromPeer({0x00, 0x02});  // just before the oldest now: nothing more to free
         EXPECT_EQ(link.endpoint.InFlightCount(), 2);
         link.FromPeer({0x00, 0x05});
         EXPECT_EQ(link.endpoint.InFlightCount(), 0);
     }},
    {"OnlyTheNext100AreHeldAheadAnythingFartherIsAnOldDuplicate",
     [](Link& link) {
         // After these the next expected sequence is 151, from which all distances below are
         // counted.
         for (int i = 1; i <= 150; ++i) link.FromPeer({uint8_t(i), 0x00, 'n'});
         link.Tick(1.5);
         EXPECT_EQ(link.Sent(), (std::vector<Bytes>{{0x00, 150}}));
         // Going forward, 10 is reached after 255 steps less 141, which is 114. That is beyond
         // 100, so it counts as a repeat: it is not held, but the acknowledgement of 150 goes out
         // once more.
         link.FromPeer({10, 0x00, 'o'});  // 114 ahead in the cycle, 140 behind
         EXPECT_EQ(link.endpoint.EarlyCount(), 0);
         link.Tick(1.5);
         EXPECT_EQ(link.Sent(), (std::vector<Bytes>{{0x00, 150}}));
         link.FromPeer({251, 0x00, 'a'});  // 100 ahead
         EXPECT_EQ(link.endpoint.EarlyCount(), 1);
         // 251 less 151 is 100, the last distance still held. 252 is one too far, so the count
         // stays at 1.
         link.FromPeer({252, 0x00, 'b'});  // 101 ahead
         EXPECT_EQ(link.endpoint.EarlyCount(), 1);
         EXPECT_EQ(link.endpoint.deliveries.size(), 150u);
     }},
    {"OnlyTheOldestInFlightIsResentWhenOverdue",
     [](Link& link) {
         for (int i = 1; i <= 3; ++i) link.Queue({uint8_t(i)});
         link.endpoint.Update();
         EXPECT_EQ(link.Sent().size(), 3u);
         // All three are overdue by now, but only packet 1 goes out again.
         link.Tick(10.5);
         EXPECT_EQ(link.Sent(), (std::vector<Bytes>{{0x01, 0x00, 0x01}}));
         // Packets 2 and 3 are overdue too, yet the update goes on to the queue.
         link.Queue({0x04});
         link.Tick(0.5);
         EXPECT_EQ(link.Sent(), (std::vector<Bytes>{{0x04, 0x00, 0x04}}));
         // Acknowledging the newest frees all four, including 2 and 3, which were never resent.
         link.FromPeer({0x00, 0x04});
         EXPECT_EQ(link.endpoint.InFlightCount(), 0);
         // With nothing in flight there is nothing to resend, and 11 seconds are too few for a
         // keep-alive.
         link.Tick(11);
         EXPECT_TRUE(link.Sent().empty());
     }},
    {"PayloadLongerThanTheLargestAcceptedIsDropped",
     [](Link& link) {
         // The 2 is the header of sequence and acknowledgement, which the payload limit does not
         // include.
         Bytes largest(2 + voz::kLargestPayload, 'p');
         largest[0] = 0x01;
         largest[1] = 0x00;
         Bytes tooLong = largest;
         tooLong.push_back('p');
         link.FromPeer(tooLong);
         EXPECT_TRUE(link.endpoint.deliveries.empty());
         // The oversized packet did not use up sequence 1, so the same sequence with one byte less
         // is accepted.
         link.FromPeer(largest);
         ASSERT_EQ(link.endpoint.deliveries.size(), 1u);
         EXPECT_EQ(link.endpoint.deliveries[0].payload.size(), voz::kLargestPayload);

         // The limit can be lowered during a connection: five bytes are then dropped and sequence
         // 2 stays expected, while four bytes pass.
         link.endpoint.SetLargestPayload(4);
         link.FromPeer({0x02, 0x00, 1, 2, 3, 4, 5});
         EXPECT_EQ(link.endpoint.deliveries.size(), 1u);
         EXPECT_EQ(link.endpoint.NextExpectedSequence(), 2);
         link.FromPeer({0x02, 0x00, 1, 2, 3, 4});
         EXPECT_EQ(link.endpoint.deliveries.size(), 2u);

         // A value above the built-in maximum is cut down to it.
         link.endpoint.SetLargestPayload(40000);
         EXPECT_EQ(link.endpoint.LargestPayload(), voz::kLargestPayload);
     }},
    {"OpeningASocketStillOpenClosesItFirst",
     [](Link&) {
         VOZSocket socket;
         ASSERT_TRUE(socket.Open());
         const int before = OpenDescriptors();
         // The first count already includes the open socket. If each opening left the old
         // descriptor behind, the second count would be higher by 50.
         for (int i = 0; i < 50; ++i) ASSERT_TRUE(socket.Open());
         EXPECT_EQ(OpenDescriptors(), before);
         socket.Close();
         EXPECT_EQ(OpenDescriptors(), before - 1);
     }},
    {"ARefusedPacketStaysTheCallers",
     [](Link& link) {
         // This endpoint was never connected, which is the first of the two reasons for a refusal
         // tested here; the full queue is the second.
         RecordingEndpoint unconnected;
         VOZPacket* packet = NewPacket({1});
         EXPECT_FALSE(unconnected.QueuePacket(packet));
         EXPECT_EQ(packet->PayloadSize(), 1u);  // still ours: a sanitizer sees a double free otherwise
         Ryn::Alloc::Delete(packet);

         // No update runs, so everything stays queued. The loop includes its bound because the
         // queue takes one packet more than kMaxQueued before it refuses.
         for (int i = 0; i <= voz::kMaxQueued; ++i) link.Queue({uint8_t(i)});
         EXPECT_EQ(link.endpoint.QueuedCount(), voz::kMaxQueued + 1);
         packet = NewPacket({2});
         EXPECT_FALSE(link.endpoint.QueuePacket(packet));
         // The queue did not take this packet, so the test must delete it, and the unchanged count
         // below confirms the refusal.
         Ryn::Alloc::Delete(packet);
         EXPECT_EQ(link.endpoint.QueuedCount(), voz::kMaxQueued + 1);
     }},
};

// The fixture is itself a Link and passes itself to the case. An assertion that fails inside a
// case returns from that case's function.
TEST_P(VOZTransportMendTest, Holds) { GetParam().run(*this); }

// The name function puts the case name into the test name in place of an index, so a single case
// can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Mends, VOZTransportMendTest, ::testing::ValuesIn(kMendCases),
                         [](const ::testing::TestParamInfo<MendCase>& info) { return std::string(info.param.name); });

}  // namespace
