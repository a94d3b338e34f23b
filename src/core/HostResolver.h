// Host names are looked up on a resolver thread so that a caller waits at most
// 5000 ms: a lookup that takes longer counts as failed and its late answer is
// dropped. Lookups are served only while networking is started.
#pragma once
#include <cstddef>
#include <cstdint>

#include "os/Socket.h"

constexpr uint32_t kResolveTimeoutMs = 5000;

// True when the name was resolved within the wait; `out` then holds the
// address with the port.
bool ResolveHostWithTimeout(const char* host, uint16_t port, os::SocketAddressV4* out);

// Networking start and stop (Network.cpp) count the users the resolver serves.
// The last removal waits, without the resolver lock, for the thread to end.
void AddNetworkUser();
void RemoveNetworkUser();

// Replaces the name lookup behind the resolver thread; null restores the
// system's. "localhost" never reaches it.
using HostLookup = bool (*)(const char* host, uint8_t address[4]);
void SetHostLookup(HostLookup lookup);

// A snapshot of the resolver, for diagnostics and tests.
struct HostResolverStatus {
    size_t queuedRequests = 0;
    bool threadExists = false;
    bool threadFinished = false;
    int networkUsers = 0;
};
HostResolverStatus GetHostResolverStatus();
