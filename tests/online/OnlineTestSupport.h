// What the transport tests share: the program clock stepped by the test, and
// an endpoint that records what it is handed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/CallbackQueue.h"
#include "online/VOZTransport.h"
#include "support/Waiting.h"

// Installs the test clock before the first pump fixes the clock's start.
inline void StartProgramClock() {
    TestClock();
    PumpMainThread();
}

// Moves the program clock as the main loop would: the test clock, then a pump.
inline void StepProgramClock(double seconds) {
    TestClock().Advance(static_cast<uint64_t>(seconds * 1000.0 + 0.5));
    PumpMainThread();
}

inline os::SocketAddressV4 LoopbackAddress(uint16_t port) {
    const uint8_t loopback[4] = {127, 0, 0, 1};
    return os::MakeSocketAddressV4(loopback, port);
}

inline VOZPacket* NewPacket(const std::vector<uint8_t>& payload) {
    return Ryn::Alloc::New<VOZPacket>(payload.data(), uint32_t(payload.size()));
}

class RecordingEndpoint : public VOZEndpoint {
public:
    struct Delivery {
        uint8_t sequence;
        std::vector<uint8_t> payload;
    };

    void HandlePacket(VOZPacket* packet) override {
        std::vector<uint8_t> payload(packet->PayloadSize());
        if (!payload.empty()) packet->Read(payload.data(), uint32_t(payload.size()));
        deliveries.push_back({packet->sequence, payload});
    }
    void OnDisconnect() override { disconnects++; }

    std::vector<Delivery> deliveries;
    int disconnects = 0;
};
