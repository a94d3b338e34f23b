// A seeded fault layer between two UDP sockets on 127.0.0.1, stepped by the
// test (no thread). The relay has one socket facing each side:
//
//   A  --sends to PortFacingA()-->  relay  --out of PortFacingB() to portB-->  B
//   A  <--out of PortFacingA()---   relay  <--sends to PortFacingB()--------   B
//
// so A talks to PortFacingA() as if it were B, and B sees PortFacingB() as A.
// Each direction has its own faults and its own random sequence from the
// seed: what one direction carries never changes the other's faults. Delays
// count in rounds (calls of Step), so they follow the test's clock steps.
#pragma once
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "os/Socket.h"

namespace lossy {

enum Direction { kAToB = 0, kBToA = 1 };

// Probabilities in [0, 1], checked in this order for each datagram: dropped;
// otherwise duplicated (the copy goes out too); held back to go out after
// the next datagram of its direction (reorder); delayed 1 to maxDelayRounds
// rounds. A datagram is reordered or delayed, not both.
struct Faults {
    double drop = 0.0;
    double duplicate = 0.0;
    double reorder = 0.0;
    double delay = 0.0;
    int maxDelayRounds = 3;
};

// What a direction did, for tests that show every fault happened.
struct Counts {
    uint64_t received = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t delayed = 0;
    uint64_t sent = 0;
};

class LossyRelay {
public:
    // portA, portB: the 127.0.0.1 ports of the two real sockets. A portA of 0
    // is learnt from the first datagram that reaches PortFacingA().
    LossyRelay(uint16_t portA, uint16_t portB, uint64_t seed);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // False when a socket could not be opened.
    bool IsOpen() const;
    uint16_t PortFacingA() const;
    uint16_t PortFacingB() const;
    void SetPortA(uint16_t port) { portA_ = port; }
    void SetPortB(uint16_t port) { portB_ = port; }

    void SetFaults(Direction direction, const Faults& faults) { faults_[direction] = faults; }
    const Counts& GetCounts(Direction direction) const { return counts_[direction]; }

    // One round: ages the delayed datagrams and sends those due, then takes
    // every datagram waiting on both sockets through the faults. A datagram
    // held for reordering since the previous round goes out at the end.
    // Returns the datagrams sent.
    int Step();
    // Sends every held datagram now, in the order they would have gone.
    int Flush();
    // Datagrams held (delayed or waiting to be reordered).
    int HeldCount() const;

private:
    struct Held {
        std::vector<uint8_t> bytes;
        int roundsLeft = 0;
    };
    struct Way {
        std::deque<Held> delayed;
        std::vector<uint8_t> reorderHeld;
        bool hasReorderHeld = false;
        bool reorderHeldLastRound = false;
    };

    int Carry(Direction direction, const uint8_t* data, int count);
    int Send(Direction direction, const std::vector<uint8_t>& bytes);
    int ReleaseReorderHeld(Direction direction);
    bool Chance(Direction direction, double probability);

    os::SocketHandle facingA_ = os::kInvalidSocket;
    os::SocketHandle facingB_ = os::kInvalidSocket;
    uint16_t portA_ = 0;
    uint16_t portB_ = 0;
    Faults faults_[2];
    Counts counts_[2];
    Way way_[2];
    std::mt19937_64 random_[2];
    std::vector<uint8_t> buffer_;
};

}  // namespace lossy
