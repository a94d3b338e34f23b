// One client connection of the daemon: the handshake, the threads that take
// turns reading request frames off the socket and each run the request they
// read, and the write side that keeps every reply and note frame whole.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/QelProtocol.h"
#include "os/Socket.h"
#include "qeldaemon/FrameBudget.h"
#include "qeldaemon/Requests.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

class CommandHosts;

// How long a peer may keep a connection waiting. The defaults are the
// daemon's; tests shorten them.
struct ConnectionLimits {
    // From the accept to the whole hello: the client's own bound for the answer.
    std::chrono::milliseconds handshake{kQelHandshakeTimeoutMs};
    // Without a byte while a request body is being received.
    std::chrono::milliseconds stall = std::chrono::seconds(30);
    // For room in the frame budget before a body is received.
    std::chrono::milliseconds budgetWait = std::chrono::seconds(10);
};

// What a connection needs of the daemon around it.
struct ConnectionServices {
    // The database path a client must name in its handshake.
    std::string databasePath;
    const RequestTable* table = nullptr;
    Store* store = nullptr;
    // The pool of command hosts; none: no host work (ValidateAssetRemote fails).
    CommandHosts* hosts = nullptr;
    // Asks the daemon to stop; returns at once (ShutdownDaemon).
    std::function<void()> requestStop;
    // Required: the budget every connection's request bodies share.
    FrameBudget* budget = nullptr;
    ConnectionLimits limits;
};

// Requests one connection may have running at once; the reader waits for a
// free place before it reads the next frame.
constexpr int kMaxRequestsInFlight = 64;

// Frames a connection reads before an idle thread stands by for turns left
// to running requests: a short connection never pays the standby's wake-ups.
constexpr uint64_t kFramesBeforeStandby = 16;

// Handshake answer: the two values after the tag (the client only keeps them).
constexpr int32_t kDaemonHelloFirst = kQelProductVersion;
constexpr int32_t kDaemonHelloSecond = kQelBuildNumber;

class DaemonConnection;

// Notes for a connection from work that outlives the request that began it
// (a repair job tells its end): the connection's reader detaches this before
// the connection goes, so nothing is sent to one that has ended.
class LaterNotes {
public:
    explicit LaterNotes(DaemonConnection* connection) : connection_(connection) {}
    // False when the connection has ended or the note was not written.
    bool Send(int32_t type, std::span<const uint8_t> body);
    void Detach();

private:
    std::mutex lock_;
    DaemonConnection* connection_;
};

class DaemonConnection {
public:
    DaemonConnection(const ConnectionServices& services, os::SocketHandle socket);
    ~DaemonConnection();
    DaemonConnection(const DaemonConnection&) = delete;
    DaemonConnection& operator=(const DaemonConnection&) = delete;

    // Starts the reader thread; false when it could not start (the socket is then closed).
    bool Start();
    // Ends the connection from any thread: the peer sees the end of the
    // stream and the reader leaves its loop. Idempotent.
    void Close();
    // Waits for the reader, which waits for its workers. Not from a worker or the reader.
    void Join();
    // The reader has ended and released the connection's handles.
    bool IsFinished() const { return finished_.load(std::memory_order_acquire); }
    // The peer's hello was accepted.
    bool IsHandshaken() const { return handshaken_.load(std::memory_order_acquire); }

    // Each frame is written whole under the write lock; a failed send closes
    // this connection (and only this one). False when it was not written.
    // The reply goes in one write with the note frames its request held
    // back: a note sent alone would make the reply behind it wait for the
    // client's delayed acknowledgement (tens of milliseconds per request).
    bool SendReply(int32_t transactionId, std::span<const uint8_t> body, std::span<const uint8_t> notesBefore = {});
    bool SendNote(int32_t type, std::span<const uint8_t> body);
    std::shared_ptr<LaterNotes> GetLaterNotes() const { return laterNotes_; }

    ConnectionState& State() { return state_; }
    const ConnectionServices& Services() const { return services_; }

    // BecomeCommandHost: the peer is a command host.
    void MarkCommandHost() { commandHost_.store(true, std::memory_order_release); }
    bool IsCommandHost() const { return commandHost_.load(std::memory_order_acquire); }

private:
    using Clock = std::chrono::steady_clock;
    enum class Incoming { Request, ClosingWord, Broken };
    enum class Received { Whole, Ended, TimedOut };

    // How long a receive may wait: until the deadline, and at most `stall`
    // for each next piece.
    struct Patience {
        Clock::time_point deadline = Clock::time_point::max();
        Clock::duration stall = Clock::duration::max();
    };

    // The connection's first thread: the handshake, its turns in Serve, then
    // the end of the connection once every other thread has left.
    void ReaderLoop();
    bool Handshake();
    // A request's body is reserved in the frame budget before it is read;
    // the reservation goes with the frame to its request.
    Incoming ReadRequest(QelRequestFrame& frame, FrameBudget::Reservation& reservation);
    bool ReserveBody(const QelRequestHeader& header, FrameBudget::Reservation& reservation);
    Received ReceiveExact(void* buffer, size_t count, const Patience& patience);
    bool SendFrame(const Ryn::DynamicBuffer& frame);
    // The connection's threads take turns reading: the one that has read a
    // frame passes the turn on and runs that request itself, so a request
    // never waits for a thread to start or wake, and a slow one holds back
    // the frames behind it for at most about kStandbyPeriod. The turn is
    // taken only while fewer than kMaxRequestsInFlight requests run. Returns
    // once the stream has ended (or, for a spare thread, when enough others
    // are idle).
    void Serve(bool spare);
    // Under the worker lock: with nothing more received and a standby idle,
    // leaves the turn to this thread's next pass (no wake-up: a client that
    // waits for each reply costs one sleep per request, in the receive);
    // else starts a thread to read next when none is idle. True when an
    // idle one is to be woken instead.
    bool PassReadingTurn();
    // Under the worker lock, as an idle thread: waits until the turn is
    // offered, or, as the standby, until a turn left to a running request
    // has waited a whole period. False once the stream has ended.
    bool AwaitTurn(std::unique_lock<std::mutex>& hold);
    void RunRequest(QelRequestFrame& frame, FrameBudget::Reservation&& reservation);
    // Waits for every running request and every spare thread, then joins them.
    void JoinWorkers();
    void ReleaseSocket();

    struct Worker {
        std::thread thread;
        bool done = false;
    };

    const ConnectionServices& services_;
    ConnectionState state_;
    std::atomic<bool> commandHost_{false};
    const Clock::time_point accepted_ = Clock::now();
    std::atomic<bool> handshaken_{false};

    std::mutex socketLock_;  // the handle against a close racing a shutdown
    os::SocketHandle socket_;
    std::atomic<bool> shutDown_{false};

    // Bytes received ahead of the frame being read; the reading turn owns them.
    std::array<uint8_t, 16 * 1024> inbox_;
    size_t inboxStart_ = 0;
    size_t inboxEnd_ = 0;

    std::mutex writeLock_;

    std::mutex workerLock_;
    std::condition_variable turnFree_;   // idle threads wait for the reading turn
    std::condition_variable workerDone_;
    std::list<Worker> workers_;  // the spare threads
    int liveWorkers_ = 0;        // spare threads not yet done
    int idle_ = 0;               // threads waiting for the turn
    int running_ = 0;
    bool reading_ = false;      // a thread holds the turn
    bool streamEnded_ = false;  // no frame will be read any more
    // The turn is free but left to the request read last: its thread, or any
    // thread ending a request, takes it back; the standby takes it once it
    // has been left a whole period.
    bool leftToRequest_ = false;
    Clock::time_point leftSince_;
    // One idle thread waits in periods instead of for a wake-up, so a turn
    // left to a slow request is still taken.
    bool standby_ = false;
    uint64_t framesRead_ = 0;

    std::thread reader_;
    std::atomic<bool> finished_{false};
    const std::shared_ptr<LaterNotes> laterNotes_ = std::make_shared<LaterNotes>(this);
};

// The request as a handler sees it, on one of the connection's workers.
class ConnectionRequest final : public RequestContext {
public:
    // Takes the payload and its reservation in the frame budget over,
    // positioned at the payload's start.
    ConnectionRequest(DaemonConnection& connection, const QelRequestHeader& header, Ryn::DynamicBuffer&& payload,
                      FrameBudget::Reservation&& reservation);

    int32_t Code() const override { return header_.code; }
    int32_t TransactionId() const override { return header_.transactionId; }
    TStream& Payload() override { return payloadStream_; }
    TStream& Reply() override { return replyStream_; }
    ConnectionState& Connection() override { return connection_.State(); }
    Store& GetStore() override { return *connection_.Services().store; }
    void SendTaskLog(ResultsLog& log, int32_t first = 0) override;

    DaemonConnection& GetConnection() { return connection_; }
    // ShutdownDaemon: the daemon stops once this request's reply is written.
    void StopDaemonAfterReply() { stopAfterReply_ = true; }
    bool StopsDaemon() const { return stopAfterReply_; }
    std::span<const uint8_t> ReplyBody() const;
    // The whole note frames of this request's task logs, written with its reply.
    std::span<const uint8_t> HeldNotes() const;
    // Once the handler has returned: frees the payload and gives its room
    // back to the frame budget (before the reply, which may be slow to go).
    void DropPayload();

private:
    DaemonConnection& connection_;
    QelRequestHeader header_;
    Ryn::DynamicBuffer payload_;
    FrameBudget::Reservation reservation_;
    TBuffer payloadStream_{&payload_, false};
    Ryn::DynamicBuffer reply_;
    TBuffer replyStream_{&reply_, false};
    Ryn::DynamicBuffer notes_;
    TBuffer notesStream_{&notes_, false};
    bool stopAfterReply_ = false;
};

// The part of the daemon's request table that needs no store: the
// connection, shutdown and the command-host codes (RequestCatalogue.cpp).
void RegisterSystemRequests(RequestTable& table);
