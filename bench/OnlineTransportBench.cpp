// One reliable ordered stream of 10,000 100-byte messages one way over UDP on
// 127.0.0.1: our VOZ transport beside ENet (libenet), both through the same
// seeded fault relay (the tests' LossyRelay), one message per datagram.
//
// VOZ keeps its own timers (60 packets in flight, a 1-s acknowledgement
// delay): on the real clock that is about 60 messages a second whatever the
// machine, so the figure compared is messages per CPU-second. Ours runs on a
// program clock stepped 1.1 s per round; a round updates both endpoints and
// polls the relay and every socket until none has anything left, again while
// anything moved. ENet runs on its own real-time clock and flushes after every
// message (at most 60 before the relay and the receiver are drained, as
// ours); when nothing moves it waits for its resend timer blocked in its own
// service call, not spinning.
//
// Rows: ENet and ours at 0% and at 5% loss each way, and ours on the real
// clock (600 messages), whose items_per_second is per wall-clock second.
// Every row reports "msgs_per_cpu_s" (process CPU time; on the real clock
// mostly the cost of the loop's sleeps); ours report "vs_enet", over ENet's
// median of its runs at the same loss (the real-clock row: its wall rate over
// ENet's median wall rate at 0% loss). Each iteration is a fresh connection through a fresh
// relay with the same seed; its set-up is not timed.
//
// Both sides run on a warm heap (glibc never gives the heap's top back): a
// window of our packets, each carrying its stream's 4 KiB cache, is freed at
// once when acknowledged, and where the rows before had left the heap's top
// that handed it back to the system and took it again every round, which
// cost more than the transfer (a 4x swing with the order of the rows).
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WarmHeap.h"
#include "core/CallbackQueue.h"
#include "online/VOZTransport.h"
#include "os/Socket.h"
#include "ryn/Alloc.h"
#include "ryn/Time.h"
#include "support/LossyRelay.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kMessages = 10000;
constexpr int kRealClockMessages = 600;
constexpr uint32_t kMessageBytes = 100;
// Datagrams sent before the relay and the receiver are drained: our window.
constexpr int kSendsPerPass = voz::kMaxInFlight;
constexpr uint64_t kRoundMs = 1100;
// At 5% loss each way about one transfer in sixteen seeds ends by the resend
// limit (a packet or its acknowledgement lost five times running), and a
// dropped link is reported as an error, not a rate: this seed's transfer
// completes.
constexpr uint64_t kRelaySeed = 1;
// How long the real-clock loop sleeps once its sockets are empty.
constexpr auto kRealClockIdle = std::chrono::milliseconds(10);
// A transfer that has not ended by then has stalled.
constexpr auto kRealTimeLimit = std::chrono::seconds(120);

// ---- Measuring ----

double ProcessCpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// The rates of ENet's runs (repetitions), per loss, for the ratios of our
// rows: the median, as the aggregate rows show it.
class PeerRates {
public:
    static void Add(std::vector<double>& rates, double rate) {
        if (rate > 0) rates.push_back(rate);
    }
    static double Median(std::vector<double> rates) {
        if (rates.empty()) return 0;
        std::sort(rates.begin(), rates.end());
        const size_t half = rates.size() / 2;
        return rates.size() % 2 ? rates[half] : (rates[half - 1] + rates[half]) / 2;
    }

    std::vector<double> cpu[2];
    std::vector<double> wall[2];
};
PeerRates g_enet;

int LossIndex(double loss) { return loss > 0 ? 1 : 0; }

// The message body: its index in the first four bytes, the rest filler.
void FillMessage(uint8_t* bytes, uint32_t index) {
    std::memset(bytes, int(index & 0x7F), kMessageBytes);
    std::memcpy(bytes, &index, sizeof index);
}

// True when the bytes are message `index`.
bool IsMessage(const uint8_t* bytes, size_t count, uint32_t index) {
    if (count != kMessageBytes) return false;
    uint32_t got = 0;
    std::memcpy(&got, bytes, sizeof got);
    return got == index && bytes[kMessageBytes - 1] == uint8_t(index & 0x7F);
}

void SetRelayLoss(lossy::LossyRelay& relay, double loss) {
    lossy::Faults faults;
    faults.drop = loss;
    relay.SetFaults(lossy::kAToB, faults);
    relay.SetFaults(lossy::kBToA, faults);
}

os::SocketAddressV4 Loopback(uint16_t port) {
    const uint8_t loopback[4] = {127, 0, 0, 1};
    return os::MakeSocketAddressV4(loopback, port);
}

// ---- The program clock ----

// The engine clock behind the program clock: stepped by hand, or following
// real time from where the steps left it, so the program clock never goes
// back when a row changes how it is driven.
class BenchClock : public Ryn::Clock {
public:
    uint64_t NowMs() override {
        uint64_t base = base_.load(std::memory_order_acquire);
        if (!following_.load(std::memory_order_acquire)) return base;
        return base + uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - from_).count());
    }
    void SleepMs(uint32_t ms) override {
        if (following_.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else {
            Step(ms);
        }
    }
    uint32_t RealWaitSlice(uint32_t remainingMs) override {
        if (following_.load(std::memory_order_acquire)) return remainingMs;
        return remainingMs < 1 ? remainingMs : 1;
    }

    void Step(uint64_t ms) { base_.fetch_add(ms, std::memory_order_acq_rel); }
    // Called by the benchmark thread alone.
    void FollowRealTime(bool follow) {
        if (follow == following_.load(std::memory_order_acquire)) return;
        const uint64_t now = NowMs();
        from_ = Steady::now();
        base_.store(now, std::memory_order_release);
        following_.store(follow, std::memory_order_release);
    }

private:
    std::atomic<uint64_t> base_{0};
    std::atomic<bool> following_{false};
    Steady::time_point from_ = Steady::now();
};

// Installed before the first pump, which starts the program clock.
BenchClock& ProgramClock() {
    static BenchClock* clock = [] {
        auto* c = new BenchClock;
        Ryn::Time::SetClock(c);
        SetMainThread();
        PumpMainThread();
        return c;
    }();
    return *clock;
}

// ---- Ours ----

// Checks order and content of what arrives; the sender's end sees nothing.
class MessageEndpoint : public VOZEndpoint {
public:
    void HandlePacket(VOZPacket* packet) override {
        if (!IsMessage(packet->PayloadData(), packet->PayloadSize(), received)) {
            wrong = true;
            return;
        }
        ++received;
    }
    void OnDisconnect() override { dropped = true; }

    uint32_t received = 0;
    bool wrong = false;
    bool dropped = false;
};

// Two endpoints on their own sockets, each facing one side of the relay.
class VOZLink {
public:
    explicit VOZLink(double loss) {
        if (!senderSocket_.Open() || !receiverSocket_.Open()) return;
        relay_ = std::make_unique<lossy::LossyRelay>(senderSocket_.Port(), receiverSocket_.Port(), kRelaySeed);
        if (!relay_->IsOpen()) return;
        SetRelayLoss(*relay_, loss);
        toReceiver_.SetAddress(Loopback(relay_->PortFacingA()));
        toSender_.SetAddress(Loopback(relay_->PortFacingB()));
        senderSocket_.AddPeer(&toReceiver_);
        receiverSocket_.AddPeer(&toSender_);
        sender_.Connect(&toReceiver_);
        receiver_.Connect(&toSender_);
        // Connecting ends whatever connection there was: not a drop.
        sender_.dropped = receiver_.dropped = false;
        open_ = true;
    }
    ~VOZLink() {
        // Endpoints before the peers they point at.
        sender_.Close();
        receiver_.Close();
    }

    bool IsOpen() const { return open_; }
    const MessageEndpoint& Receiver() const { return receiver_; }
    bool Broken() const { return receiver_.wrong || receiver_.dropped || sender_.dropped; }

    // Keeps the send queue topped up to a window's worth while messages remain.
    void Queue(uint32_t total) {
        uint8_t body[kMessageBytes];
        while (queued_ < total && sender_.QueuedCount() < kSendsPerPass) {
            FillMessage(body, queued_);
            auto* packet = Ryn::Alloc::New<VOZPacket>(body, kMessageBytes);
            if (!sender_.QueuePacket(packet)) {
                Ryn::Alloc::Delete(packet);
                return;
            }
            ++queued_;
        }
    }

    // One round at the current program time: updates, then relay and both
    // sockets polled until empty, again while anything moved.
    void Round(uint32_t total) {
        for (;;) {
            Queue(total);
            receiver_.Update();
            sender_.Update();
            int moved = relay_->Step();
            while (receiverSocket_.Poll()) ++moved;
            while (senderSocket_.Poll()) ++moved;
            if (moved == 0) return;
        }
    }

private:
    VOZSocket senderSocket_;
    VOZSocket receiverSocket_;
    std::unique_ptr<lossy::LossyRelay> relay_;
    VOZPeerAddress toReceiver_;
    VOZPeerAddress toSender_;
    MessageEndpoint sender_;
    MessageEndpoint receiver_;
    uint32_t queued_ = 0;
    bool open_ = false;
};

void ReportRates(benchmark::State& state, int64_t messages, double cpuSeconds) {
    state.SetItemsProcessed(messages);
    state.counters["msgs_per_cpu_s"] = cpuSeconds > 0 ? double(messages) / cpuSeconds : 0.0;
}

void BM_VOZ(benchmark::State& state, double loss) {
    benchmark::DoNotOptimize(bench::WarmHeap());
    BenchClock& clock = ProgramClock();
    clock.FollowRealTime(false);
    double cpu = 0;
    int64_t delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto link = std::make_unique<VOZLink>(loss);
        if (!link->IsOpen()) {
            state.SkipWithError("sockets or relay did not open");
            break;
        }
        state.ResumeTiming();
        const double start = ProcessCpuSeconds();
        while (link->Receiver().received < kMessages && !link->Broken()) {
            clock.Step(kRoundMs);
            PumpMainThread();
            link->Round(kMessages);
        }
        cpu += ProcessCpuSeconds() - start;
        delivered += link->Receiver().received;
        const bool broken = link->Broken();
        state.PauseTiming();
        link.reset();
        state.ResumeTiming();
        if (broken) {
            state.SkipWithError("the link dropped or delivered out of order");
            break;
        }
    }
    ReportRates(state, delivered, cpu);
    const double enet = PeerRates::Median(g_enet.cpu[LossIndex(loss)]);
    if (enet > 0 && cpu > 0) state.counters["vs_enet"] = double(delivered) / cpu / enet;
}

void BM_VOZRealClock(benchmark::State& state) {
    benchmark::DoNotOptimize(bench::WarmHeap());
    BenchClock& clock = ProgramClock();
    clock.FollowRealTime(true);
    double cpu = 0;
    double wall = 0;
    int64_t delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto link = std::make_unique<VOZLink>(0.0);
        if (!link->IsOpen()) {
            state.SkipWithError("sockets or relay did not open");
            break;
        }
        state.ResumeTiming();
        const auto began = Steady::now();
        const double start = ProcessCpuSeconds();
        bool late = false;
        while (link->Receiver().received < kRealClockMessages && !link->Broken()) {
            PumpMainThread();
            link->Round(kRealClockMessages);
            if (Steady::now() - began > kRealTimeLimit) {
                late = true;
                break;
            }
            // Nothing more moves before a timer is due; a program's main loop
            // comes round about this often.
            std::this_thread::sleep_for(kRealClockIdle);
        }
        cpu += ProcessCpuSeconds() - start;
        wall += std::chrono::duration<double>(Steady::now() - began).count();
        delivered += link->Receiver().received;
        const bool broken = link->Broken();
        state.PauseTiming();
        link.reset();
        state.ResumeTiming();
        if (broken || late) {
            state.SkipWithError(late ? "the transfer did not end in time" : "the link dropped or delivered out of order");
            break;
        }
    }
    clock.FollowRealTime(false);
    ReportRates(state, delivered, cpu);
    const double enet = PeerRates::Median(g_enet.wall[0]);
    if (enet > 0 && wall > 0) state.counters["vs_enet"] = double(delivered) / wall / enet;
}

// ---- ENet ----

bool EnetReady() {
    static const bool ready = [] {
        if (enet_initialize() != 0) return false;
        std::atexit(enet_deinitialize);
        return true;
    }();
    return ready;
}

struct HostDeleter {
    void operator()(ENetHost* host) const { enet_host_destroy(host); }
};
using HostPtr = std::unique_ptr<ENetHost, HostDeleter>;

HostPtr LoopbackHost() {
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = 0;
    return HostPtr(enet_host_create(&address, 1, 1, 0, 0));
}

// A connected pair of hosts on one channel through the relay: the sender
// faces the relay's A side, the receiver its B side.
class EnetLink {
public:
    explicit EnetLink(double loss) {
        sender_ = LoopbackHost();
        receiver_ = LoopbackHost();
        if (!sender_ || !receiver_ || receiver_->address.port == 0 || sender_->address.port == 0) return;
        relay_ = std::make_unique<lossy::LossyRelay>(sender_->address.port, receiver_->address.port, kRelaySeed);
        if (!relay_->IsOpen()) return;
        SetRelayLoss(*relay_, loss);
        ENetAddress relayAddress{};
        enet_address_set_host_ip(&relayAddress, "127.0.0.1");
        relayAddress.port = relay_->PortFacingA();
        peer_ = enet_host_connect(sender_.get(), &relayAddress, 1, 0);
        if (!peer_) return;
        bool senderUp = false;
        bool receiverUp = false;
        const auto began = Steady::now();
        while (!(senderUp && receiverUp) && Steady::now() - began < kRealTimeLimit) {
            ENetEvent event;
            relay_->Step();
            while (enet_host_service(receiver_.get(), &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT) receiverUp = true;
            }
            relay_->Step();
            if (enet_host_service(sender_.get(), &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
                senderUp = true;
            }
        }
        open_ = senderUp && receiverUp;
    }
    ~EnetLink() {
        if (peer_) enet_peer_reset(peer_);
    }

    bool IsOpen() const { return open_; }
    uint32_t Received() const { return received_; }
    bool Broken() const { return wrong_ || dropped_; }

    // Sends and drains until nothing moves; true when anything did.
    bool Pass(uint32_t total) {
        bool movedAny = false;
        for (;;) {
            int moved = 0;
            uint8_t body[kMessageBytes];
            for (int i = 0; i < kSendsPerPass && sent_ < total; ++i) {
                // A message ENet holds back would later share a datagram.
                if (!enet_list_empty(&peer_->outgoingCommands)) break;
                FillMessage(body, sent_);
                ENetPacket* packet = enet_packet_create(body, kMessageBytes, ENET_PACKET_FLAG_RELIABLE);
                if (!packet || enet_peer_send(peer_, 0, packet) != 0) {
                    if (packet) enet_packet_destroy(packet);
                    dropped_ = true;
                    return movedAny;
                }
                enet_host_flush(sender_.get());
                ++sent_;
                ++moved;
            }
            moved += relay_->Step();
            moved += Drain(receiver_.get(), 0);
            moved += relay_->Step();
            moved += Drain(sender_.get(), 0);
            if (moved == 0 || Broken()) return movedAny;
            movedAny = true;
        }
    }

    // Nothing moved: lets ENet's service wait for its next timer (1 ms at
    // most, then the relay is looked at again).
    void Wait() { Drain(sender_.get(), 1); }

private:
    int Drain(ENetHost* host, uint32_t waitMs) {
        int events = 0;
        ENetEvent event;
        while (enet_host_service(host, &event, waitMs) > 0) {
            waitMs = 0;
            ++events;
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) dropped_ = true;
            if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
            if (host != receiver_.get() || !IsMessage(event.packet->data, event.packet->dataLength, received_)) {
                wrong_ = true;
            } else {
                ++received_;
            }
            enet_packet_destroy(event.packet);
        }
        return events;
    }

    HostPtr sender_;
    HostPtr receiver_;
    std::unique_ptr<lossy::LossyRelay> relay_;
    ENetPeer* peer_ = nullptr;
    uint32_t sent_ = 0;
    uint32_t received_ = 0;
    bool wrong_ = false;
    bool dropped_ = false;
    bool open_ = false;
};

void BM_ENet(benchmark::State& state, double loss) {
    benchmark::DoNotOptimize(bench::WarmHeap());
    if (!EnetReady()) {
        state.SkipWithError("ENet did not initialise");
        return;
    }
    double cpu = 0;
    double wall = 0;
    int64_t delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto link = std::make_unique<EnetLink>(loss);
        if (!link->IsOpen()) {
            state.SkipWithError("ENet hosts did not connect through the relay");
            break;
        }
        state.ResumeTiming();
        const auto began = Steady::now();
        const double start = ProcessCpuSeconds();
        bool late = false;
        while (link->Received() < kMessages && !link->Broken()) {
            if (!link->Pass(kMessages)) link->Wait();
            if (Steady::now() - began > kRealTimeLimit) {
                late = true;
                break;
            }
        }
        cpu += ProcessCpuSeconds() - start;
        wall += std::chrono::duration<double>(Steady::now() - began).count();
        delivered += link->Received();
        const bool broken = link->Broken();
        state.PauseTiming();
        link.reset();
        state.ResumeTiming();
        if (broken || late) {
            state.SkipWithError(late ? "the transfer did not end in time" : "the link dropped or delivered out of order");
            break;
        }
    }
    ReportRates(state, delivered, cpu);
    const int index = LossIndex(loss);
    if (cpu > 0) PeerRates::Add(g_enet.cpu[index], double(delivered) / cpu);
    if (wall > 0) PeerRates::Add(g_enet.wall[index], double(delivered) / wall);
}

// ENet first at each loss: our rows divide by its rate.
BENCHMARK_CAPTURE(BM_ENet, loss_0, 0.0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VOZ, loss_0, 0.0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ENet, loss_5, 0.05)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VOZ, loss_5, 0.05)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VOZRealClock)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
