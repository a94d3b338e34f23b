// Requests per second from one client connection to our daemon over
// loopback, beside redis-server driven by redis-benchmark from one connection
// in the same run. Ours goes through the client's own request path to the
// real qeldaemon, started by the client in a temporary installation: the
// keep-alive (code 0), and request 21 for random KUIDs of a store seeded with
// 10,000 assets. Rates are wall-clock: the requesting thread sleeps while it
// waits, so CPU time would flatter us.
//
// Each of ours is set against the Redis work that matches it, measured
// first in the same run, and reports "vs_redis", its rate over Redis's:
//   keep-alive on an open connection       vs  PING on an open connection
//   request 21 (one asset's record)        vs  GET of a stored value as long
//                                              as that record
//   a new connection and one keep-alive    vs  a new connection and one PING
// Where Redis has two forms of a command (inline and multi-bulk PING), the
// higher rate counts. A third measurement of ours sends the keep-alive from
// a bare socket on a second connection, the way redis-benchmark drives
// redis-server: the daemon alone, which tells the client's share of the round
// trip from the daemon's. The new-connection rows connect, pass the
// handshake and send one keep-alive: from a bare socket, and through the
// client's reconnect.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelIPC.h"
#include "assetdb/QelProtocol.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "os/Process.h"
#include "os/Socket.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::MakeTempFolder;
using bench::SeededKUID;

constexpr int kSeededAssets = 10000;
constexpr int kRedisRequests = 100000;
constexpr auto kProcessWait = std::chrono::seconds(10);
constexpr auto kRedisBenchmarkWait = std::chrono::seconds(300);

// ---- Child processes ----

bool FindProgram(const std::string& name, std::string* path) {
    return bench::FindProgram(name, path, "/usr/sbin:/sbin");
}

pid_t Spawn(const std::vector<std::string>& words, int outFd, bool errorToo) {
    return bench::Spawn(words, "", outFd, errorToo);
}

int Reap(pid_t pid, Clock::duration limit) { return bench::Reap(pid, limit); }

// Ends the child with SIGTERM, then SIGKILL when it does not go in time.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    Reap(pid, kProcessWait);
}

// Runs the program to its end; its standard output. False when it could not
// start, did not end in time or failed.
bool RunForOutput(const std::vector<std::string>& words, Clock::duration limit, std::string* out) {
    return bench::RunForOutput(words, "", limit, out) == 0;
}

// A port nobody listens on now.
uint16_t FreeLoopbackPort() {
    const os::SocketHandle probe = os::OpenLoopbackListener(0, 1);
    if (probe == os::kInvalidSocket) return 0;
    const uint16_t port = os::GetLocalPort(probe);
    os::CloseSocket(probe);
    return port;
}

bool CanConnect(uint16_t port) {
    const os::SocketHandle s = os::OpenStreamSocket();
    const uint8_t loopback[4] = {127, 0, 0, 1};
    const bool ok = os::ConnectSocket(s, os::MakeSocketAddressV4(loopback, port));
    os::CloseSocket(s);
    return ok;
}

// ---- The peer ----

// Requests per second of each Redis measurement; 0 until it ran.
struct RedisRates {
    double ping = 0;
    double get = 0;
    double connectPing = 0;
};

RedisRates g_redis;

constexpr int kRedisConnections = 10000;

// The rps column of the named test in redis-benchmark's --csv output.
bool ParseRedisRate(const std::string& csv, const std::string& test, double* rate) {
    const std::string head = "\"" + test + "\",\"";
    const size_t at = csv.find(head);
    if (at == std::string::npos) return false;
    *rate = std::strtod(csv.c_str() + at + head.size(), nullptr);
    return *rate > 0;
}

// The higher of the inline and multi-bulk PING rates; 0 when neither is there.
double BestPingRate(const std::string& csv) {
    double inlinePing = 0;
    double bulkPing = 0;
    ParseRedisRate(csv, "PING_INLINE", &inlinePing);
    ParseRedisRate(csv, "PING_MBULK", &bulkPing);
    return std::max(inlinePing, bulkPing);
}

// redis-server on a free loopback port in a temporary folder, without
// persistence; stopped and its folder removed when this goes.
class RedisServer {
public:
    RedisServer(const std::string& program, const std::string& folder) : folder_(folder) {
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = FreeLoopbackPort();
            if (port_ == 0) continue;
            pid_ = Spawn({program, "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
                          "--appendonly", "no", "--dir", folder_, "--daemonize", "no"},
                         -1, false);
            if (pid_ < 0) return;
            ready_ = WaitReady();
            if (!ready_) {
                Stop(pid_);
                pid_ = -1;
            }
        }
    }
    ~RedisServer() {
        Stop(pid_);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }

private:
    // Listening within the wait, and still running (another process may have
    // taken the port between the probe and the start).
    bool WaitReady() {
        const auto deadline = Clock::now() + kProcessWait;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (CanConnect(port_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string folder_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Starts redis-server and runs redis-benchmark once against it, from one
// connection with one request in flight, with `test` and the extra words;
// its CSV output. False, with the row skipped, when either is missing or fails.
bool RunRedisBenchmark(benchmark::State& state, const std::vector<std::string>& test, std::string* csv) {
    std::string server;
    std::string client;
    if (!FindProgram("redis-server", &server) || !FindProgram("redis-benchmark", &client)) {
        state.SkipWithError(
            "skipped: redis-server or redis-benchmark is not installed (scripts/bench installs "
            "redis-server and redis-tools)");
        return false;
    }
    const std::string folder = MakeTempFolder("korvex-bench-redis");
    RedisServer redis(server, folder);
    if (!redis.Ready()) {
        state.SkipWithError("redis-server did not start on a loopback port");
        return false;
    }
    std::vector<std::string> words = {client, "-h", "127.0.0.1", "-p", std::to_string(redis.Port()),
                                      "-c", "1", "-P", "1", "--csv"};
    words.insert(words.end(), test.begin(), test.end());
    bool ran = false;
    for (auto _ : state) {
        csv->clear();
        ran = RunForOutput(words, kRedisBenchmarkWait, csv);
    }
    if (!ran) state.SkipWithError("redis-benchmark failed");
    return ran;
}

void SkipAll(benchmark::State& state) {
    for (auto _ : state) {
    }
}

void BM_RedisPing(benchmark::State& state) {
    std::string csv;
    if (!RunRedisBenchmark(state, {"-t", "ping", "-n", std::to_string(kRedisRequests)}, &csv)) return SkipAll(state);
    g_redis.ping = BestPingRate(csv);
    if (g_redis.ping <= 0) return state.SkipWithError("redis-benchmark printed no PING rate");
    state.counters["ping_rps"] = g_redis.ping;
}
BENCHMARK(BM_RedisPing)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Our daemon ----

// A temporary installation with the built daemon in "bin", a store of
// 10,000 committed assets, and the client connected to a daemon it started.
class DaemonSetup {
public:
    static DaemonSetup& Get() {
        static DaemonSetup setup;
        return setup;
    }

    const std::string& Error() const { return error_; }

    // Shuts the daemon down, makes sure its process is gone, removes the tree.
    void TearDown() {
        if (started_) {
            QelClient::ShutdownDaemon();
            QelClient::Stop();
            started_ = false;
        }
        EndDaemonProcess();
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
            root_.clear();
        }
    }

private:
    DaemonSetup() {
        root_ = MakeTempFolder("korvex-bench-daemon");
        if (root_.empty()) {
            error_ = "no temporary folder";
            return;
        }
        if (!bench::CopyPrograms(root_, {{QELDAEMON_PATH, "qeldaemon"}})) {
            error_ = "cannot copy the daemon from " + std::string(QELDAEMON_PATH);
            return;
        }
        InitNetwork();
        InitInstallPaths(root_);
        if (!Seed()) return;
        OptionFlags options;
        options.flags[2] = 0;
        options.flags[3] = 0;
        if (!QelClient::Start(options)) {
            error_ = "the client could not start and reach the daemon";
            EndDaemonProcess();
            return;
        }
        started_ = true;
        daemonPid_ = ReadOwner();
    }

    // The assets go in through the daemon's own store, as installs from
    // folders: real rows and real folders, as the daemon finds them at start.
    bool Seed() {
        static const char* const kKinds[] = {"scenery", "traincar", "mesh", "bogey", "track"};
        return bench::SeedStore(root_, kSeededAssets, [](int i, const KUID& kuid, std::ostream& config) {
            config << "kuid " << kuid.ToTagString().c_str() << "\r\nusername \"Bench asset " << i << "\"\r\nkind \""
                   << kKinds[i % 5] << "\"\r\ncategory-region \"AU\"\r\ncategory-era \"1980s\"\r\n";
        }, &error_);
    }

    static int32_t ReadOwner() { return bench::ReadDaemonOwner(); }

    // The daemon is not our child: wait for it to go after the shutdown,
    // and end it when it does not.
    void EndDaemonProcess() {
        if (daemonPid_ <= 0) daemonPid_ = root_.empty() ? -1 : ReadOwner();
        if (daemonPid_ <= 0 || daemonPid_ == os::GetProcessId()) return;
        bench::AwaitDaemonEnd(daemonPid_, kProcessWait);
        daemonPid_ = -1;
    }

    std::string root_;
    std::string error_;
    bool started_ = false;
    int32_t daemonPid_ = -1;
};

bool g_daemonUsed = false;

DaemonSetup* ReadyDaemon(benchmark::State& state) {
    g_daemonUsed = true;
    DaemonSetup& setup = DaemonSetup::Get();
    if (!setup.Error().empty()) {
        state.SkipWithError(setup.Error().c_str());
        return nullptr;
    }
    return &setup;
}

// The length of request 21's answer for a seeded asset: the record as the
// daemon writes it; 0 when it did not answer.
size_t AssetRecordBytes() {
    QelAssetInfo info;
    if (!GetAssetInfo(SeededKUID(kSeededAssets / 2), info, -1)) return 0;
    Ryn::DynamicBuffer record;
    TBuffer stream(&record, false);
    WriteQelAssetInfo(stream, info);
    return record.DataLength();
}

// Request 21's peer: GET of a value as long as the record, stored by the SET
// that redis-benchmark runs first under the same key.
void BM_RedisGet(benchmark::State& state) {
    if (!ReadyDaemon(state)) return SkipAll(state);
    const size_t bytes = AssetRecordBytes();
    if (bytes == 0) {
        state.SkipWithError("request 21 did not answer the seeded asset");
        return SkipAll(state);
    }
    std::string csv;
    if (!RunRedisBenchmark(state, {"-t", "set,get", "-d", std::to_string(bytes), "-n", std::to_string(kRedisRequests)},
                           &csv))
        return SkipAll(state);
    if (!ParseRedisRate(csv, "GET", &g_redis.get)) return state.SkipWithError("redis-benchmark printed no GET rate");
    state.counters["get_rps"] = g_redis.get;
    state.counters["value_bytes"] = double(bytes);
}
BENCHMARK(BM_RedisGet)->Iterations(1)->Unit(benchmark::kMillisecond);

// The new-connection rows' peer: a new connection for every PING.
void BM_RedisConnectPing(benchmark::State& state) {
    std::string csv;
    if (!RunRedisBenchmark(state, {"-t", "ping", "-k", "0", "-n", std::to_string(kRedisConnections)}, &csv))
        return SkipAll(state);
    g_redis.connectPing = BestPingRate(csv);
    if (g_redis.connectPing <= 0) return state.SkipWithError("redis-benchmark printed no PING rate");
    state.counters["connect_ping_rps"] = g_redis.connectPing;
}
BENCHMARK(BM_RedisConnectPing)->Iterations(1)->Unit(benchmark::kMillisecond);

// Our rate and, when its peer ran, its ratio to the peer's rate.
void ReportRate(benchmark::State& state, Clock::duration elapsed, double peerRate) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds <= 0) return;
    const double rate = double(state.iterations()) / seconds;
    state.SetItemsProcessed(state.iterations());
    if (peerRate > 0) state.counters["vs_redis"] = rate / peerRate;
}

void BM_DaemonKeepAlive(benchmark::State& state) {
    if (!ReadyDaemon(state)) {
        for (auto _ : state) {
        }
        return;
    }
    const auto begin = Clock::now();
    for (auto _ : state) {
        if (!SendKeepAlive()) {
            state.SkipWithError("the keep-alive failed");
            break;
        }
    }
    ReportRate(state, Clock::now() - begin, g_redis.ping);
}
BENCHMARK(BM_DaemonKeepAlive)->UseRealTime()->MinTime(3.0);

void BM_DaemonGetAssetInfo(benchmark::State& state) {
    if (!ReadyDaemon(state)) {
        for (auto _ : state) {
        }
        return;
    }
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> pick(0, kSeededAssets - 1);
    std::vector<KUID> order(1 << 16);
    for (KUID& kuid : order) kuid = SeededKUID(pick(rng));
    size_t next = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        const KUID& kuid = order[next++ & (order.size() - 1)];
        QelAssetInfo info;
        if (!GetAssetInfo(kuid, info, -1) || info.asset != kuid || info.name.IsEmpty()) {
            state.SkipWithError("request 21 did not answer the seeded asset");
            break;
        }
    }
    ReportRate(state, Clock::now() - begin, g_redis.get);
}
BENCHMARK(BM_DaemonGetAssetInfo)->UseRealTime()->MinTime(3.0);

// Bytes exactly, or false.
bool ReceiveAll(os::SocketHandle socket, uint8_t* out, size_t count) {
    while (count > 0) {
        const int n = os::ReceiveFromSocket(socket, out, int(count));
        if (n <= 0) return false;
        out += n;
        count -= size_t(n);
    }
    return true;
}

int32_t WordAt(const uint8_t* bytes) {
    return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24);
}

// The daemon's port from the record; 0 when none.
int32_t ReadDaemonPort() {
    int32_t port = 0;
    if (IPCOpen(GetAssetDatabasePath())) {
        port = IPCGetDaemonPort();
        IPCClose();
    }
    return port;
}

// A bare connection to the daemon that has passed the handshake; kInvalidSocket on failure.
os::SocketHandle OpenHandshakenSocket(int32_t port) {
    if (port <= 0 || port > 0xFFFF) return os::kInvalidSocket;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    const os::SocketHandle socket = os::OpenStreamSocket();
    Ryn::DynamicBuffer hello;
    TBuffer helloStream(&hello, false);
    QelClientHello fields;
    fields.databasePath = Ryn::String(GetAssetDatabasePath());
    uint8_t answer[12];
    if (!os::ConnectSocket(socket, os::MakeSocketAddressV4(loopback, uint16_t(port))) ||
        !WriteClientHello(helloStream, fields) ||
        os::SendToSocket(socket, hello.Data(), int(hello.DataLength())) != int(hello.DataLength()) ||
        !ReceiveAll(socket, answer, sizeof answer) || WordAt(answer) != kQelDaemonTag) {
        os::CloseSocket(socket);
        return os::kInvalidSocket;
    }
    return socket;
}

// Code 0 under the id, no payload; the reply must be 'repl', the id, length 0.
bool RawKeepAlive(os::SocketHandle socket, int32_t id) {
    uint8_t request[12] = {};
    uint8_t reply[12];
    for (int i = 0; i < 4; ++i) request[4 + i] = uint8_t(uint32_t(id) >> (8 * i));
    return os::SendToSocket(socket, request, sizeof request) == int(sizeof request) &&
           ReceiveAll(socket, reply, sizeof reply) && WordAt(reply) == kQelReplyTag && WordAt(reply + 4) == id &&
           WordAt(reply + 8) == 0;
}

void BM_DaemonKeepAliveRawSocket(benchmark::State& state) {
    if (!ReadyDaemon(state)) {
        for (auto _ : state) {
        }
        return;
    }
    const os::SocketHandle socket = OpenHandshakenSocket(ReadDaemonPort());
    if (socket == os::kInvalidSocket) {
        state.SkipWithError("no second connection to the daemon");
        for (auto _ : state) {
        }
        return;
    }
    int32_t id = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        if (!RawKeepAlive(socket, ++id)) {
            state.SkipWithError("the keep-alive on the second connection failed");
            break;
        }
    }
    ReportRate(state, Clock::now() - begin, g_redis.ping);
    const uint8_t closing[4] = {uint8_t(kQelClosingWord), 0, 0, 0};
    os::SendToSocket(socket, closing, sizeof closing);
    os::CloseSocket(socket);
}
BENCHMARK(BM_DaemonKeepAliveRawSocket)->UseRealTime()->MinTime(3.0);

// What reaching the daemon costs once per command: connect, handshake, one
// keep-alive, then the closing word, waiting until the daemon has dropped the
// connection (so connections never pile up in it between iterations).
void BM_DaemonConnectRawSocket(benchmark::State& state) {
    if (!ReadyDaemon(state)) {
        for (auto _ : state) {
        }
        return;
    }
    const int32_t port = ReadDaemonPort();
    const uint8_t closing[4] = {uint8_t(kQelClosingWord), 0, 0, 0};
    const auto begin = Clock::now();
    for (auto _ : state) {
        const os::SocketHandle socket = OpenHandshakenSocket(port);
        uint8_t end = 0;
        const bool ok = socket != os::kInvalidSocket && RawKeepAlive(socket, 1) &&
                        os::SendToSocket(socket, closing, sizeof closing) == int(sizeof closing) &&
                        os::ReceiveFromSocket(socket, &end, 1) == 0;
        os::CloseSocket(socket);
        if (!ok) {
            state.SkipWithError("a fresh connection was not served");
            break;
        }
    }
    ReportRate(state, Clock::now() - begin, g_redis.connectPing);
}
BENCHMARK(BM_DaemonConnectRawSocket)->UseRealTime()->MinTime(2.0);

// The same through the client: the record read, connect, handshake and reader
// thread of a new connection, then one keep-alive.
void BM_DaemonClientReconnect(benchmark::State& state) {
    if (!ReadyDaemon(state)) {
        for (auto _ : state) {
        }
        return;
    }
    const auto begin = Clock::now();
    for (auto _ : state) {
        QelClient::Disconnect(false);
        if (!SendKeepAlive() || !QelClient::IsConnected()) {
            state.SkipWithError("the client did not reconnect");
            break;
        }
    }
    ReportRate(state, Clock::now() - begin, g_redis.connectPing);
}
BENCHMARK(BM_DaemonClientReconnect)->UseRealTime()->MinTime(2.0);

}  // namespace

// A main of our own: the daemon the benchmarks share is shut down, and its
// installation removed, after the last of them.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (g_daemonUsed) DaemonSetup::Get().TearDown();
    benchmark::Shutdown();
    return 0;
}
