// The resolver thread and its request queue.
#include "core/HostResolver.h"

#include <atomic>
#include <deque>
#include <memory>

#include "ryn/String.h"
#include "ryn/Sync.h"
#include "ryn/Thread.h"

namespace {

struct ResolverRequest {
    ResolverRequest(const char* name, uint16_t p, os::SocketAddressV4* o) : host(name ? name : ""), port(p), out(o) {}

    Ryn::WEvent answered{true, false};
    Ryn::String host;
    uint16_t port;
    os::SocketAddressV4* out;
    bool done = false;
};

// One resolver thread. Its finished flag is its own, so a thread still ending
// after the last user left can never be mistaken for its successor.
struct ResolverWorker {
    std::unique_ptr<Ryn::Thread> thread;
    bool finished = false;
};

// Guards everything below; the resolver thread holds it except while it looks a name up.
Ryn::CriticalSection g_resolverLock;
int g_networkUsers = 0;
std::deque<ResolverRequest*> g_requests;
ResolverWorker* g_worker = nullptr;

std::atomic<HostLookup> g_lookup{nullptr};

bool IsLocalhost(const Ryn::String& host) {
    static const char kName[] = "localhost";
    if (host.Size() != sizeof(kName) - 1) return false;
    for (size_t i = 0; i < host.Size(); ++i) {
        char c = host.c_str()[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

bool LookUp(const Ryn::String& host, uint8_t address[4]) {
    if (IsLocalhost(host)) {
        const uint8_t loopback[4] = {127, 0, 0, 1};
        for (int i = 0; i < 4; ++i) address[i] = loopback[i];
        return true;
    }
    HostLookup lookup = g_lookup.load(std::memory_order_acquire);
    return lookup ? lookup(host.c_str(), address) : os::LookUpHostIPv4(host.c_str(), address);
}

// Hands the answer to the front request when it is still the one asked about;
// otherwise its caller gave up and the answer is dropped.
void Deliver(const Ryn::String& host, uint16_t port, const uint8_t address[4], bool found) {
    if (g_requests.empty()) return;
    ResolverRequest* front = g_requests.front();
    if (front->host != host || front->port != port) return;
    *front->out = os::MakeSocketAddressV4(address, port);
    front->done = found;
    front->answered.Set();
    g_requests.pop_front();
}

void RunResolver(ResolverWorker* self) {
    g_resolverLock.Lock();
    while (g_networkUsers > 0 && !g_requests.empty()) {
        Ryn::String host = g_requests.front()->host;
        uint16_t port = g_requests.front()->port;
        g_resolverLock.Unlock();

        uint8_t address[4] = {};
        bool found = LookUp(host, address);

        g_resolverLock.Lock();
        Deliver(host, port, address, found);
    }
    self->finished = true;
    g_resolverLock.Unlock();
}

// Under the resolver lock.
void StartWorker() {
    auto* worker = new ResolverWorker;
    worker->thread = std::make_unique<Ryn::Thread>([worker] { RunResolver(worker); });
    if (!worker->thread->StartedOk()) {
        delete worker;
        return;
    }
    g_worker = worker;
}

// Under the resolver lock; the finished thread no longer needs the lock.
void ReapFinishedWorker() {
    if (!g_worker || !g_worker->finished) return;
    g_worker->thread->Wait();
    delete g_worker;
    g_worker = nullptr;
}

void Withdraw(ResolverRequest* request) {
    for (auto it = g_requests.begin(); it != g_requests.end(); ++it) {
        if (*it != request) continue;
        g_requests.erase(it);
        return;
    }
}

}  // namespace

bool ResolveHostWithTimeout(const char* host, uint16_t port, os::SocketAddressV4* out) {
    ResolverRequest request(host, port, out);
    {
        Ryn::SingleLock<Ryn::CriticalSection> lock(g_resolverLock);
        g_requests.push_back(&request);
        ReapFinishedWorker();
        if (g_networkUsers > 0 && !g_worker) StartWorker();
    }
    request.answered.Wait(kResolveTimeoutMs);
    Ryn::SingleLock<Ryn::CriticalSection> lock(g_resolverLock);
    Withdraw(&request);
    return request.done;
}

void AddNetworkUser() {
    Ryn::SingleLock<Ryn::CriticalSection> lock(g_resolverLock);
    ++g_networkUsers;
}

void RemoveNetworkUser() {
    ResolverWorker* ending = nullptr;
    {
        Ryn::SingleLock<Ryn::CriticalSection> lock(g_resolverLock);
        if (g_networkUsers > 0) --g_networkUsers;
        if (g_networkUsers == 0) std::swap(ending, g_worker);
    }
    // The thread needs the lock to reach its end, so it is waited for outside it.
    if (!ending) return;
    ending->thread->Wait();
    delete ending;
}

void SetHostLookup(HostLookup lookup) { g_lookup.store(lookup, std::memory_order_release); }

HostResolverStatus GetHostResolverStatus() {
    Ryn::SingleLock<Ryn::CriticalSection> lock(g_resolverLock);
    HostResolverStatus status;
    status.queuedRequests = g_requests.size();
    status.threadExists = g_worker != nullptr;
    status.threadFinished = g_worker && g_worker->finished;
    status.networkUsers = g_networkUsers;
    return status;
}
