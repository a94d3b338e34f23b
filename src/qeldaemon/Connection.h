// One client connection of the daemon: the handshake, the reader thread that
// takes request frames off the socket, a worker per request, and the write
// side that keeps every reply and note frame whole.
#pragma once
#include <atomic>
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
#include "qeldaemon/Requests.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

// What a connection needs of the daemon around it.
struct ConnectionServices {
    // The database path a client must name in its handshake.
    std::string databasePath;
    const RequestTable* table = nullptr;
    Store* store = nullptr;
    // Asks the daemon to stop; returns at once (request 270).
    std::function<void()> requestStop;
};

// Requests one connection may have running at once; the reader waits for a
// free place before it reads the next frame.
constexpr int kMaxRequestsInFlight = 64;

// Handshake answer: the two values after the tag (the client only keeps them).
constexpr int32_t kDaemonHelloFirst = kQelProductVersion;
constexpr int32_t kDaemonHelloSecond = kQelBuildNumber;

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

    // Each frame is written whole under the write lock; a failed send closes
    // this connection (and only this one). False when it was not written.
    bool SendReply(int32_t transactionId, std::span<const uint8_t> body);
    bool SendNote(int32_t type, std::span<const uint8_t> body);

    ConnectionState& State() { return state_; }
    const ConnectionServices& Services() const { return services_; }

    // Request 140: the peer is a command host.
    void MarkCommandHost() { commandHost_.store(true, std::memory_order_release); }
    bool IsCommandHost() const { return commandHost_.load(std::memory_order_acquire); }

private:
    enum class Incoming { Request, ClosingWord, Broken };

    void ReaderLoop();
    bool Handshake();
    Incoming ReadRequest(QelRequestFrame& frame);
    bool ReceiveExact(void* buffer, size_t count);
    bool SendFrame(const Ryn::DynamicBuffer& frame);
    // Hands the request to a worker; waits while the connection has the most in flight.
    bool Dispatch(QelRequestFrame&& frame);
    void RunRequest(QelRequestFrame& frame);
    // Waits for every running request, then joins their threads.
    void JoinWorkers();
    void ReleaseSocket();

    struct Worker {
        std::thread thread;
        bool done = false;
    };

    const ConnectionServices& services_;
    ConnectionState state_;
    std::atomic<bool> commandHost_{false};

    std::mutex socketLock_;  // the handle against a close racing a shutdown
    os::SocketHandle socket_;
    std::atomic<bool> shutDown_{false};

    std::mutex writeLock_;

    std::mutex workerLock_;
    std::condition_variable workerDone_;
    std::list<Worker> workers_;
    int running_ = 0;

    std::thread reader_;
    std::atomic<bool> finished_{false};
};

// The request as a handler sees it, on one of the connection's workers.
class ConnectionRequest final : public RequestContext {
public:
    // Takes the payload over, positioned at its start.
    ConnectionRequest(DaemonConnection& connection, const QelRequestHeader& header, Ryn::DynamicBuffer&& payload);

    int32_t Code() const override { return header_.code; }
    int32_t TransactionId() const override { return header_.transactionId; }
    TStream& Payload() override { return payloadStream_; }
    TStream& Reply() override { return replyStream_; }
    ConnectionState& Connection() override { return connection_.State(); }
    Store& GetStore() override { return *connection_.Services().store; }
    void SendTaskLog(ResultsLog& log, int32_t first = 0) override;

    DaemonConnection& GetConnection() { return connection_; }
    // Request 270: the daemon stops once this request's reply is written.
    void StopDaemonAfterReply() { stopAfterReply_ = true; }
    bool StopsDaemon() const { return stopAfterReply_; }
    std::span<const uint8_t> ReplyBody() const;

private:
    DaemonConnection& connection_;
    QelRequestHeader header_;
    Ryn::DynamicBuffer payload_;
    TBuffer payloadStream_{&payload_, false};
    Ryn::DynamicBuffer reply_;
    TBuffer replyStream_{&reply_, false};
    bool stopAfterReply_ = false;
};

// The daemon's own requests (SystemRequests.cpp): connection, command-host
// registration, shutdown and the codes whose work is not in this build yet.
void RegisterSystemRequests(RequestTable& table);
