// The resolver thread: "localhost" without a lookup, answers in queue order,
// the 5000 ms limit on the engine clock, late answers dropped, thread restart,
// and networking start and stop around it. The engine clock stands still in
// these tests, so any answer that arrives came from the resolver thread and
// not from the caller's time limit.
#include "core/HostResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Network.h"
#include "ryn/Thread.h"
#include "ryn/Time.h"
#include "support/Waiting.h"

namespace {

using namespace std::chrono_literals;

// The test's name lookup: answers 10.0.0.<call number>, fails names that
// begin with "fail", and holds the blocked name until the gate opens.
struct LookupScript {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    std::vector<std::string> hosts;
    std::vector<uint32_t> threadIds;
    std::string blockedHost;
    bool gateOpen = true;
};
LookupScript* g_script = nullptr;

bool ScriptedLookup(const char* host, uint8_t address[4]) {
    std::unique_lock<std::mutex> lock(g_script->lock);
    int call = ++g_script->calls;
    g_script->hosts.push_back(host);
    g_script->threadIds.push_back(Ryn::Thread::GetCurrentId());
    g_script->changed.notify_all();
    if (g_script->blockedHost == host) g_script->changed.wait_for(lock, 20s, [] { return g_script->gateOpen; });
    if (std::strncmp(host, "fail", 4) == 0) return false;
    const uint8_t answer[4] = {10, 0, 0, static_cast<uint8_t>(call)};
    std::memcpy(address, answer, 4);
    return true;
}


std::vector<uint8_t> Bytes(const os::SocketAddressV4& address) {
    std::vector<uint8_t> out(sizeof(address));
    std::memcpy(out.data(), &address, sizeof(address));
    return out;
}

std::vector<uint8_t> Fill(uint8_t value) { return std::vector<uint8_t>(sizeof(os::SocketAddressV4), value); }

class HostResolverTest : public ::testing::Test {
protected:
    // A lookup on its own thread, so the test can watch it wait.
    struct Lookup {
        Lookup(HostResolverTest* test, std::string name, uint16_t port)
            : owner(test), host(std::move(name)) {
            std::memset(static_cast<void*>(&address), 0xAB, sizeof(address));
            thread = std::thread([this, port] {
                engineThread = Ryn::Thread::GetCurrentId();
                result = ResolveHostWithTimeout(host.c_str(), port, &address);
                finished.store(true, std::memory_order_release);
            });
        }
        ~Lookup() { Finish(); }

        // True when the lookup ended by itself; otherwise it is ended through
        // its time limit so that the test can go on to fail.
        bool Finish() {
            if (!thread.joinable()) return true;
            bool byItself = WaitUntil([this] { return finished.load(std::memory_order_acquire); });
            while (!finished.load(std::memory_order_acquire)) {
                owner->clock_.Advance(kResolveTimeoutMs);
                std::this_thread::sleep_for(1ms);
            }
            thread.join();
            return byItself;
        }

        HostResolverTest* owner;
        std::string host;
        os::SocketAddressV4 address;
        bool result = false;
        std::atomic<uint32_t> engineThread{0};
        std::atomic<bool> finished{false};
        std::thread thread;
    };

    void SetUp() override {
        Ryn::Time::SetClock(&clock_);
        g_script = &script_;
        SetHostLookup(&ScriptedLookup);
        InitNetwork();
    }

    void TearDown() override {
        OpenGate();
        ShutdownNetwork();
        SetHostLookup(nullptr);
        g_script = nullptr;
        Ryn::Time::SetClock(nullptr);
    }

    void BlockHost(const char* host) {
        std::lock_guard<std::mutex> lock(script_.lock);
        script_.blockedHost = host;
        script_.gateOpen = false;
    }

    void OpenGate() {
        std::lock_guard<std::mutex> lock(script_.lock);
        script_.gateOpen = true;
        script_.changed.notify_all();
    }

    int Calls() {
        std::lock_guard<std::mutex> lock(script_.lock);
        return script_.calls;
    }

    // Waits until the lookup's timed wait has looked at the clock since
    // `reads` were counted: at the start (0), it has taken its deadline.
    bool WaitForLook(const Lookup& lookup, uint32_t reads) {
        return WaitUntil([&] { return lookup.engineThread.load() != 0; }) &&
               clock_.WaitForLook(lookup.engineThread, reads);
    }

    WatchedClock clock_;
    LookupScript script_;
};

TEST_F(HostResolverTest, LocalhostInAnyCaseNeedsNoLookup) {
    for (const char* name : {"LOCALHOST", "localhost", "LocalHost"}) {
        Lookup lookup(this, name, 8080);
        ASSERT_TRUE(lookup.Finish()) << name;
        EXPECT_TRUE(lookup.result) << name;
        // family 2, port 8080 in network byte order, 127.0.0.1, eight zero bytes
        const std::vector<uint8_t> expected = {0x02, 0x00, 0x1F, 0x90, 0x7F, 0x00, 0x00, 0x01,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        EXPECT_EQ(Bytes(lookup.address), expected) << name;
    }
    EXPECT_EQ(Calls(), 0);
}

TEST_F(HostResolverTest, FailedLookupAnswersAtOnce) {
    Lookup lookup(this, "fail.test", 80);
    ASSERT_TRUE(lookup.Finish());
    EXPECT_FALSE(lookup.result);
    EXPECT_EQ(Calls(), 1);
}

TEST_F(HostResolverTest, SystemLookupAnswersAtOnce) {
    SetHostLookup(nullptr);
    Lookup missing(this, "nonexistent.invalid", 80);
    ASSERT_TRUE(missing.Finish());
    EXPECT_FALSE(missing.result);

    Lookup dotted(this, "127.0.0.1", 1);
    ASSERT_TRUE(dotted.Finish());
    ASSERT_TRUE(dotted.result);
    const std::vector<uint8_t> expected = {0x02, 0x00, 0x00, 0x01, 0x7F, 0x00, 0x00, 0x01,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(dotted.address), expected);
}

TEST_F(HostResolverTest, CallersAreAnsweredInQueueOrder) {
    BlockHost("same.test");
    Lookup first(this, "same.test", 443);
    ASSERT_TRUE(WaitUntil([&] { return Calls() == 1; }));
    Lookup second(this, "same.test", 443);
    ASSERT_TRUE(WaitUntil([] { return GetHostResolverStatus().queuedRequests == 2; }));
    OpenGate();

    ASSERT_TRUE(first.Finish());
    ASSERT_TRUE(second.Finish());
    ASSERT_TRUE(first.result);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(first.address.address[3], 1);
    EXPECT_EQ(second.address.address[3], 2);
    EXPECT_EQ(os::GetPort(second.address), 443);
    EXPECT_EQ(Calls(), 2);
    EXPECT_EQ(GetHostResolverStatus().queuedRequests, 0u);
}

TEST_F(HostResolverTest, NewThreadAfterTheOldOneEnded) {
    {
        Lookup lookup(this, "one.test", 1);
        ASSERT_TRUE(lookup.Finish());
        EXPECT_TRUE(lookup.result);
    }
    // The thread ends once it finds the queue empty.
    ASSERT_TRUE(WaitUntil([] { return GetHostResolverStatus().threadFinished; }));

    Lookup again(this, "two.test", 2);
    ASSERT_TRUE(again.Finish());
    EXPECT_TRUE(again.result);
    std::lock_guard<std::mutex> lock(script_.lock);
    ASSERT_EQ(script_.threadIds.size(), 2u);
    EXPECT_NE(script_.threadIds[0], script_.threadIds[1]);
}

TEST_F(HostResolverTest, SlowLookupFailsAfterTheLimitAndItsLateAnswerIsDropped) {
    BlockHost("slow.test");
    Lookup slow(this, "slow.test", 80);
    ASSERT_TRUE(WaitUntil([&] { return Calls() == 1; }));
    EXPECT_TRUE(WaitForLook(slow, 0));

    // Just short of the limit the caller still waits.
    clock_.Advance(kResolveTimeoutMs - 1);
    EXPECT_TRUE(WaitForLook(slow, clock_.Reads(slow.engineThread)));
    EXPECT_FALSE(slow.finished.load());
    ASSERT_TRUE(WaitUntil([&] {
        clock_.Advance(1);
        return slow.finished.load();
    }));
    ASSERT_TRUE(slow.Finish());
    EXPECT_FALSE(slow.result);
    EXPECT_EQ(GetHostResolverStatus().queuedRequests, 0u);

    // Another name queued while the slow lookup is still under way gets its
    // own answer, not the slow one's.
    Lookup other(this, "other.test", 80);
    ASSERT_TRUE(WaitUntil([] { return GetHostResolverStatus().queuedRequests == 1; }));
    OpenGate();
    ASSERT_TRUE(other.Finish());
    EXPECT_TRUE(other.result);
    EXPECT_EQ(other.address.address[3], 2);
    EXPECT_EQ(Bytes(slow.address), Fill(0xAB));
}

TEST_F(HostResolverTest, LastShutdownWaitsForALookupUnderWayWithoutTheLock) {
    BlockHost("busy.test");
    Lookup busy(this, "busy.test", 80);
    ASSERT_TRUE(WaitUntil([&] { return Calls() == 1; }));

    std::atomic<bool> stopped{false}, usersGone{false};
    std::thread stopper([&] {
        ShutdownNetwork();
        stopped = true;
    });
    // Asking for the status takes the resolver lock: it answers only when the
    // waiting shutdown does not hold it.
    std::thread watcher([&] {
        while (GetHostResolverStatus().networkUsers != 0) std::this_thread::sleep_for(1ms);
        usersGone = true;
    });
    if (!WaitUntil([&] { return usersGone.load(); })) {
        ADD_FAILURE() << "the shutdown holds the resolver lock while it waits";
        std::abort();  // nothing can be cleaned up
    }
    watcher.join();
    EXPECT_FALSE(stopped.load());
    OpenGate();
    if (!WaitUntil([&] { return stopped.load(); })) {
        ADD_FAILURE() << "the last shutdown did not end";
        std::abort();
    }
    stopper.join();

    // The answer found before the thread saw the shutdown is still delivered.
    ASSERT_TRUE(busy.Finish());
    EXPECT_TRUE(busy.result);
    HostResolverStatus status = GetHostResolverStatus();
    EXPECT_FALSE(status.threadExists);
    EXPECT_EQ(status.queuedRequests, 0u);
}

TEST_F(HostResolverTest, WithoutNetworkingNothingIsResolved) {
    ShutdownNetwork();
    Lookup lookup(this, "localhost", 80);
    EXPECT_TRUE(WaitForLook(lookup, 0));
    EXPECT_FALSE(lookup.finished.load());
    EXPECT_FALSE(GetHostResolverStatus().threadExists);
    ASSERT_TRUE(WaitUntil([&] {
        clock_.Advance(100);
        return lookup.finished.load();
    }));
    lookup.Finish();
    EXPECT_FALSE(lookup.result);
}

TEST_F(HostResolverTest, StartAndStopPairUp) {
    EXPECT_EQ(GetHostResolverStatus().networkUsers, 1);
    InitNetwork();
    EXPECT_EQ(GetHostResolverStatus().networkUsers, 1);
    ShutdownNetwork();
    EXPECT_EQ(GetHostResolverStatus().networkUsers, 0);
    ShutdownNetwork();
    EXPECT_EQ(GetHostResolverStatus().networkUsers, 0);

    InitNetwork();
    EXPECT_EQ(GetHostResolverStatus().networkUsers, 1);
    Lookup lookup(this, "again.test", 1);
    ASSERT_TRUE(lookup.Finish());
    EXPECT_TRUE(lookup.result);
}

}  // namespace
