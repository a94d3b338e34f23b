// Drives a VOZ endpoint connected to a peer with arbitrary datagrams, clock
// steps, queued packets and reconnections. After every step the endpoint
// keeps its bounds (in flight, held early, send queue) and hands over packets
// strictly in sequence: each delivered sequence follows the one before,
// 255 by 1, from 1 after every connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/CallbackQueue.h"
#include "online/VOZTransport.h"
#include "ryn/Alloc.h"
#include "ryn/Time.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

class CheckedEndpoint : public VOZEndpoint {
public:
    void HandlePacket(VOZPacket* packet) override {
        Require(IsConnected());
        Require(packet->sequence == expected);
        // The owner's limit applies on arrival; a packet held early may have
        // come under a larger one.
        Require(packet->PayloadSize() <= voz::kLargestPayload);
        expected = voz::NextSequence(expected);
    }
    uint8_t expected = 1;
};

Ryn::ManualClock& Clock() {
    static Ryn::ManualClock* clock = [] {
        auto* c = new Ryn::ManualClock;
        Ryn::Time::SetClock(c);
        return c;
    }();
    return *clock;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // At most `count` bytes, fewer when the input ends first.
    const uint8_t* Take(size_t count, size_t* taken) {
        *taken = count < size_ - at_ ? count : size_ - at_;
        const uint8_t* start = data_ + at_;
        at_ += *taken;
        return start;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void CheckBounds(const CheckedEndpoint& endpoint) {
    Require(endpoint.InFlightCount() <= voz::kMaxInFlight);
    Require(endpoint.EarlyCount() <= voz::kMaxEarly);
    Require(endpoint.QueuedCount() <= voz::kMaxQueued + 1);
    Require(endpoint.LargestPayload() <= voz::kLargestPayload);
}

}  // namespace

// Freed blocks wait in quarantine before reuse; an input can queue and free
// over a thousand packets of some kilobytes each, and the default 256 MB of
// quarantine alone would pass the memory limit.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Clock();
    PumpMainThread();

    // A peer on no socket: what the endpoint sends goes nowhere, which is a
    // lost datagram to it.
    VOZPeerAddress peer;
    CheckedEndpoint endpoint;
    endpoint.Connect(&peer);
    uint32_t queued = 0;

    Reader in(data, size);
    while (!in.AtEnd()) {
        const uint8_t op = in.Byte();
        switch (op % 6) {
            case 0:
            case 1: {  // a datagram of up to 255 bytes, or of up to 65535
                size_t length = in.Byte();
                if (op % 6 == 1) length = length << 8 | in.Byte();
                size_t taken = 0;
                const uint8_t* bytes = in.Take(length, &taken);
                peer.Deliver(bytes, int(taken));
                break;
            }
            case 2: {  // the clock moves up to 25.5 s, then the owner updates
                Clock().Advance(uint64_t(in.Byte()) * 100);
                PumpMainThread();
                endpoint.Update();
                break;
            }
            case 3: {  // the owner queues packets; a refused one stays the owner's
                const int count = in.Byte() % 64 + 1;
                for (int i = 0; i < count; ++i) {
                    auto* packet = Ryn::Alloc::New<VOZPacket>();
                    packet->WriteUInt32(queued++);
                    if (!endpoint.QueuePacket(packet)) Ryn::Alloc::Delete(packet);
                }
                break;
            }
            case 4:  // the owner reconnects
                endpoint.Connect(&peer);
                endpoint.expected = 1;
                break;
            case 5: {  // the owner sets the largest payload
                const uint32_t bytes = uint32_t(in.Byte()) << 8 | in.Byte();
                endpoint.SetLargestPayload(bytes);
                break;
            }
        }
        CheckBounds(endpoint);
    }
    return 0;
}
