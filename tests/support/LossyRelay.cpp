/*
 * Carries datagrams between two peers and, by seeded chance, drops, doubles, swaps or delays them.
 * Each peer talks to the socket facing it, and what arrives there leaves through the other socket.
 * Nothing moves by itself: the caller drives the relay with Step, and one call is one round of
 * delay. Each direction has its own faults, counts, random sequence and held datagrams.
 */
#include "support/LossyRelay.h"

namespace lossy {

namespace {

// More than the 65507 bytes a UDP datagram over IPv4 can carry, so none is cut short.
constexpr int kBufferSize = 100000;

os::SocketAddressV4 Loopback(uint16_t port) {
    const uint8_t loopback[4] = {127, 0, 0, 1};
    return os::MakeSocketAddressV4(loopback, port);
}

}  // namespace

LossyRelay::LossyRelay(uint16_t portA, uint16_t portB, uint64_t seed)
    : facingA_(os::OpenDatagramSocket()),
      facingB_(os::OpenDatagramSocket()),
      portA_(portA),
      portB_(portB),
      buffer_(kBufferSize) {
    // Each way draws from its own sequence, so its faults do not depend on the other's traffic.
    random_[kAToB].seed(seed * 2 + 1);
    // Seed 1 gives 3 and 4, seed 2 gives 5 and 6, so neighbouring seeds share no sequence.
    random_[kBToA].seed(seed * 2 + 2);
}

LossyRelay::~LossyRelay() {
    if (facingA_ != os::kInvalidSocket) os::CloseSocket(facingA_);
    if (facingB_ != os::kInvalidSocket) os::CloseSocket(facingB_);
}

bool LossyRelay::IsOpen() const { return facingA_ != os::kInvalidSocket && facingB_ != os::kInvalidSocket; }
uint16_t LossyRelay::PortFacingA() const { return os::GetLocalPort(facingA_); }
uint16_t LossyRelay::PortFacingB() const { return os::GetLocalPort(facingB_); }

// A fault that is off draws no number, so it leaves the sequence for the others unchanged. Draws
// lie below 1.0, so a probability of 1 always hits.
bool LossyRelay::Chance(Direction direction, double probability) {
    if (probability <= 0.0) return false;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    return uniform(random_[direction]) < probability;
}

// A datagram for B leaves through the socket facing B, so B's answers come back to that socket.
// While A's port is still 0 there is nowhere to send, and the datagram is lost without being
// counted as sent.
int LossyRelay::Send(Direction direction, const std::vector<uint8_t>& bytes) {
    const bool toB = direction == kAToB;
    const uint16_t port = toB ? portB_ : portA_;
    if (port == 0) return 0;
    const int n = os::SendDatagram(toB ? facingB_ : facingA_, bytes.data(), int(bytes.size()), Loopback(port));
    if (n != int(bytes.size())) return 0;
    counts_[direction].sent++;
    return 1;
}

int LossyRelay::ReleaseReorderHeld(Direction direction) {
    Way& way = way_[direction];
    if (!way.hasReorderHeld) return 0;
    way.hasReorderHeld = false;
    way.reorderHeldLastRound = false;
    return Send(direction, way.reorderHeld);
}

// Faults are tried in a fixed order: drop, duplicate, then reorder and delay for each copy. One
// datagram at a time is held for reordering, and the next one sent directly releases it: with 1
// held, 2 arrives and the peer gets 2, 1. The result counts what left now, a released datagram
// included.
int LossyRelay::Carry(Direction direction, const uint8_t* data, int count) {
    const Faults& faults = faults_[direction];
    Counts& counts = counts_[direction];
    Way& way = way_[direction];
    counts.received++;
    if (Chance(direction, faults.drop)) {
        counts.dropped++;
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + count);
    const int copies = Chance(direction, faults.duplicate) ? 2 : 1;
    if (copies == 2) counts.duplicated++;
    int sent = 0;
    for (int copy = 0; copy < copies; ++copy) {
        if (!way.hasReorderHeld && Chance(direction, faults.reorder)) {
            counts.reordered++;
            way.reorderHeld = bytes;
            way.hasReorderHeld = true;
            continue;
        }
        if (Chance(direction, faults.delay)) {
            counts.delayed++;
            const int most = faults.maxDelayRounds > 1 ? faults.maxDelayRounds : 1;
            std::uniform_int_distribution<int> rounds(1, most);
            way.delayed.push_back(Held{bytes, rounds(random_[direction])});
            continue;
        }
        sent += Send(direction, bytes);
        sent += ReleaseReorderHeld(direction);
    }
    return sent;
}

int LossyRelay::Step() {
    int sent = 0;
    // Delayed datagrams are counted down before new ones are read, so a delay of 1 means the next
    // Step, not this one.
    for (Direction direction : {kAToB, kBToA}) {
        auto& delayed = way_[direction].delayed;
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (--it->roundsLeft > 0) {
                ++it;
                continue;
            }
            sent += Send(direction, it->bytes);
            it = delayed.erase(it);
        }
    }
    for (Direction direction : {kAToB, kBToA}) {
        const os::SocketHandle from = direction == kAToB ? facingA_ : facingB_;
        for (;;) {
            os::SocketAddressV4 sender;
            const int n = os::ReceiveDatagram(from, buffer_.data(), int(buffer_.size()), &sender);
            if (n < 0) break;
            // A's port is learned from the first sender and then kept.
            if (direction == kAToB && portA_ == 0) portA_ = os::GetPort(sender);
            sent += Carry(direction, buffer_.data(), n);
        }
    }
    // A datagram held for reordering that nothing overtook within a round
    // goes out anyway, so a quiet link does not keep it for ever.
    for (Direction direction : {kAToB, kBToA}) {
        // The first pass only marks the datagram, so one held in Step 1 goes out at the end of
        // Step 2 at the latest.
        Way& way = way_[direction];
        if (!way.hasReorderHeld) continue;
        if (way.reorderHeldLastRound) {
            sent += ReleaseReorderHeld(direction);
        } else {
            way.reorderHeldLastRound = true;
        }
    }
    return sent;
}

// Sends everything held without trying faults again or reading the sockets; HeldCount is 0
// afterwards.
int LossyRelay::Flush() {
    int sent = 0;
    for (Direction direction : {kAToB, kBToA}) {
        for (const Held& held : way_[direction].delayed) sent += Send(direction, held.bytes);
        way_[direction].delayed.clear();
        sent += ReleaseReorderHeld(direction);
    }
    return sent;
}

int LossyRelay::HeldCount() const {
    int held = 0;
    for (const Way& way : way_) held += int(way.delayed.size()) + (way.hasReorderHeld ? 1 : 0);
    return held;
}

}  // namespace lossy
