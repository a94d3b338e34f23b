// A client connection: handshake, request frames read off the socket by
// threads taking turns, each running the request it read, replies and notes
// written whole.
#include "qeldaemon/Connection.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "assetdb/QelProtocol.h"
#include "core/Diagnostics.h"
#include "results/ResultsLog.h"
#include "os/Descriptors.h"
#include "qeldaemon/CommandHosts.h"
#include "ryn/LittleEndian.h"

namespace {

// Socket reads and writes move at most this much at once.
constexpr size_t kSlice = 64 * 1024;

// Idle threads a connection keeps for its next turns; more leave. One is
// enough for a client that waits for each reply; a few more spare thread
// starts when bursts come.
constexpr int kIdleThreadsKept = 4;

// How long a turn left to a running request waits before the standby takes
// it: the most a slow request holds back the frames behind it (about twice
// this), and the standby's wake-ups while requests come (one per period).
constexpr std::chrono::milliseconds kStandbyPeriod{1};
// Periods without a frame after which the standby waits for a wake-up
// instead: an idle connection costs no wake-ups.
constexpr int kStandbyQuietPeriods = 20;

// The bytes of a frame that have arrived so far, parsed afresh by the
// protocol's reader after each step (a stream keeps its first error).
struct Arrived {
    Ryn::DynamicBuffer buffer;

    void Add(const void* data, size_t count) {
        buffer.SetPosition(buffer.DataLength());
        if (count) buffer.Write(data, uint32_t(count));
    }
    template <class Reader, class Item>
    QelRead Parse(Reader reader, Item& item) {
        buffer.SetPosition(0);
        TBuffer stream(&buffer, false);
        return reader(stream, item);
    }
    int32_t WordAt(uint32_t offset) {
        buffer.SetPosition(offset);
        TBuffer stream(&buffer, false);
        int32_t word = 0;
        stream.ReadInt32(word, 0);
        return word;
    }
};

std::span<const uint8_t> BytesOf(const Ryn::DynamicBuffer& buffer) {
    return {buffer.Data(), buffer.DataLength()};
}

long long Milliseconds(std::chrono::milliseconds time) { return static_cast<long long>(time.count()); }

}  // namespace

DaemonConnection::DaemonConnection(const ConnectionServices& services, os::SocketHandle socket)
    : services_(services), socket_(socket) {}

DaemonConnection::~DaemonConnection() {
    laterNotes_->Detach();
    Close();
    Join();
    ReleaseSocket();
}

bool DaemonConnection::Start() {
    try {
        reader_ = std::thread([this] { ReaderLoop(); });
    } catch (const std::system_error&) {
        ReleaseSocket();
        finished_.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

void DaemonConnection::Close() {
    {
        std::lock_guard<std::mutex> hold(socketLock_);
        if (shutDown_ || socket_ == os::kInvalidSocket) return;
        shutDown_ = true;
        os::ShutdownSocket(socket_);
        std::lock_guard<std::mutex> workers(workerLock_);
        turnFree_.notify_all();
        workerDone_.notify_all();
    }
    // A read waiting for room in the budget gives up.
    services_.budget->Wake();
}

void DaemonConnection::Join() {
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

void DaemonConnection::ReleaseSocket() {
    std::lock_guard<std::mutex> hold(socketLock_);
    if (socket_ == os::kInvalidSocket) return;
    os::CloseSocket(socket_);
    socket_ = os::kInvalidSocket;
    shutDown_ = true;
}

// ---- Reading ----

void DaemonConnection::ReaderLoop() {
    if (Handshake()) Serve(false);
    // Requests already running still answer: a peer that only ended its
    // sending side gets every reply. Stopping the daemon closes first.
    JoinWorkers();
    Close();
    // A host's call waiting on this connection fails now, not at its time limit.
    if (services_.hosts) services_.hosts->ConnectionEnded(*this);
    laterNotes_->Detach();
    {
        std::lock_guard<std::mutex> hold(state_.mutex);
        state_.handles.clear();
    }
    ReleaseSocket();
    finished_.store(true, std::memory_order_release);
}

// Small reads are served from the inbox, which one receive fills with what
// has arrived, so a frame written in one go is taken in one call. Reads at
// least as large as the inbox go straight to their target.
DaemonConnection::Received DaemonConnection::ReceiveExact(void* buffer, size_t count, const Patience& patience) {
    // False when the patience runs out before a byte, or the end, arrives.
    auto awaitInput = [&] {
        Clock::duration wait = patience.stall;
        if (patience.deadline != Clock::time_point::max()) wait = std::min(wait, patience.deadline - Clock::now());
        if (wait == Clock::duration::max()) return true;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()));
        return os::WaitForInput(socket_, int(std::min<long long>(ms.count(), INT_MAX))) != os::InputWait::TimedOut;
    };
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        if (inboxStart_ < inboxEnd_) {
            const size_t n = std::min(count, inboxEnd_ - inboxStart_);
            std::memcpy(out, inbox_.data() + inboxStart_, n);
            inboxStart_ += n;
            out += n;
            count -= n;
            continue;
        }
        if (!awaitInput()) return Received::TimedOut;
        if (count >= inbox_.size()) {
            const int n = os::ReceiveFromSocket(socket_, out, int(std::min(count, kSlice)));
            if (n <= 0) return Received::Ended;
            out += n;
            count -= size_t(n);
            continue;
        }
        const int n = os::ReceiveFromSocket(socket_, inbox_.data(), int(inbox_.size()));
        if (n <= 0) return Received::Ended;
        inboxStart_ = 0;
        inboxEnd_ = size_t(n);
    }
    return Received::Whole;
}

// The client's hello is read in three steps, each checked by the protocol's
// reader before the next is waited for: a wrong tag closes at once, and the
// path is read only once its length is known to be bounded. The whole hello
// must have come by the deadline, however it trickles in.
bool DaemonConnection::Handshake() {
    const Patience patience{accepted_ + services_.limits.handshake};
    auto receive = [&](void* buffer, size_t count) {
        const Received got = ReceiveExact(buffer, count, patience);
        if (got == Received::TimedOut)
            LogPrintf("qeldaemon> no handshake within %lld ms: connection closed",
                      Milliseconds(services_.limits.handshake));
        return got == Received::Whole;
    };
    Arrived arrived;
    QelClientHello hello;
    uint8_t head[20];
    if (!receive(head, 4)) return false;
    arrived.Add(head, 4);
    if (arrived.Parse(ReadClientHello, hello) == QelRead::Bad) {
        LogPrintf("qeldaemon> handshake with a wrong tag: connection closed");
        return false;
    }
    if (!receive(head + 4, 16)) return false;
    arrived.Add(head + 4, 16);
    QelRead status = arrived.Parse(ReadClientHello, hello);
    if (status == QelRead::Bad) {
        LogPrintf("qeldaemon> handshake with an unbounded path length: connection closed");
        return false;
    }
    if (status == QelRead::Short) {
        std::string path(size_t(arrived.WordAt(16)), '\0');  // bounded by the reader above
        if (!receive(path.data(), path.size())) return false;
        arrived.Add(path.data(), path.size());
        if (arrived.Parse(ReadClientHello, hello) != QelRead::Ok) return false;
    }
    if (hello.databasePath.View() != services_.databasePath) {
        LogPrintf("qeldaemon> handshake for another database (%s): connection closed", hello.databasePath.c_str());
        return false;
    }
    handshaken_.store(true, std::memory_order_release);
    Ryn::DynamicBuffer answer;
    TBuffer stream(&answer, false);
    WriteDaemonHello(stream, QelDaemonHello{kDaemonHelloFirst, kDaemonHelloSecond});
    return SendFrame(answer);
}

DaemonConnection::Incoming DaemonConnection::ReadRequest(QelRequestFrame& frame,
                                                         FrameBudget::Reservation& reservation) {
    uint8_t words[kQelRequestHeaderSize];
    if (ReceiveExact(words, 4, Patience{}) != Received::Whole) return Incoming::Broken;
    QelRequestHeader header;
    // Four bytes decode whole only as the closing word.
    if (DecodeRequestHeader({words, 4}, header) == QelRead::Ok) return Incoming::ClosingWord;
    if (ReceiveExact(words + 4, 8, Patience{}) != Received::Whole) return Incoming::Broken;
    if (DecodeRequestHeader(words, header) != QelRead::Ok) {
        LogPrintf("qeldaemon> request %d with an unbounded length: connection closed", int32_t(Ryn::LoadLE32(words)));
        return Incoming::Broken;
    }
    frame.header = header;
    if (!ReserveBody(header, reservation)) return Incoming::Broken;
    // The body's room is reserved: its memory is taken in one piece.
    const Patience patience{.stall = services_.limits.stall};
    try {
        frame.payload = Ryn::DynamicBuffer(uint32_t(header.length));
        uint8_t slice[kSlice];
        size_t remaining = size_t(header.length);
        while (remaining > 0) {
            const size_t want = std::min(remaining, kSlice);
            const Received got = ReceiveExact(slice, want, patience);
            if (got == Received::TimedOut) {
                LogPrintf("qeldaemon> request %d stalled (no byte for %lld ms): connection closed", header.code,
                          Milliseconds(services_.limits.stall));
            }
            if (got != Received::Whole) return Incoming::Broken;
            frame.payload.Write(slice, uint32_t(want));
            remaining -= want;
        }
    } catch (const std::bad_alloc&) {
        LogPrintf("qeldaemon> no memory for request %d of %d bytes: connection closed", header.code, header.length);
        return Incoming::Broken;
    }
    frame.payload.SetPosition(0);
    return Incoming::Request;
}

bool DaemonConnection::ReserveBody(const QelRequestHeader& header, FrameBudget::Reservation& reservation) {
    const std::chrono::milliseconds wait = services_.limits.budgetWait;
    switch (services_.budget->Reserve(uint64_t(header.length), Clock::now() + wait, shutDown_, &reservation)) {
        case FrameBudget::Outcome::Granted: return true;
        case FrameBudget::Outcome::Abandoned: return false;
        case FrameBudget::Outcome::TooLarge:
            LogPrintf("qeldaemon> request %d of %d bytes is larger than the budget for request bodies: "
                      "connection closed", header.code, header.length);
            return false;
        case FrameBudget::Outcome::TimedOut:
            LogPrintf("qeldaemon> request %d of %d bytes found no room in %lld ms: connection closed", header.code,
                      header.length, Milliseconds(wait));
            return false;
    }
    return false;
}

// ---- Workers ----

void DaemonConnection::Serve(bool spare) {
    std::unique_lock<std::mutex> hold(workerLock_);
    bool turnInHand = false;
    for (;;) {
        if (!turnInHand) {
            if (spare && reading_ && idle_ >= kIdleThreadsKept) break;
            if (!AwaitTurn(hold)) break;
        }
        reading_ = true;
        leftToRequest_ = false;
        hold.unlock();
        QelRequestFrame frame;
        FrameBudget::Reservation reservation;
        const bool read = ReadRequest(frame, reservation) == Incoming::Request;
        hold.lock();
        reading_ = false;
        ++framesRead_;
        // A frame read as the connection was being closed is not run.
        if (!read || shutDown_) {
            streamEnded_ = true;
            turnFree_.notify_all();
            break;
        }
        ++running_;
        const bool wake = PassReadingTurn();
        hold.unlock();
        // Notified outside the lock, so the woken thread does not at once
        // block on it again.
        if (wake) turnFree_.notify_one();

        RunRequest(frame, std::move(reservation));

        hold.lock();
        --running_;
        if (running_ == 0) workerDone_.notify_all();
        // A free turn (left to this request, or not yet taken by the thread
        // woken for it) is taken straight back.
        turnInHand = !streamEnded_ && !shutDown_ && !reading_ && running_ < kMaxRequestsInFlight;
    }
}

bool DaemonConnection::AwaitTurn(std::unique_lock<std::mutex>& hold) {
    auto ended = [this] { return streamEnded_ || shutDown_; };
    auto offered = [this] { return !reading_ && !leftToRequest_ && running_ < kMaxRequestsInFlight; };
    ++idle_;
    bool isStandby = false;
    bool retired = false;  // quiet for long: waits for a wake-up
    int quietPeriods = 0;
    uint64_t seen = framesRead_;
    for (;;) {
        if (ended() || offered()) break;
        if (isStandby && leftToRequest_ && !reading_ && running_ < kMaxRequestsInFlight &&
            Clock::now() - leftSince_ >= kStandbyPeriod) {
            leftToRequest_ = false;
            break;
        }
        if (!isStandby && !standby_ && !retired && framesRead_ >= kFramesBeforeStandby) {
            isStandby = standby_ = true;
            quietPeriods = 0;
            seen = framesRead_;
        }
        if (!isStandby) {
            turnFree_.wait(hold);
            retired = false;
            continue;
        }
        if (turnFree_.wait_for(hold, kStandbyPeriod) == std::cv_status::no_timeout) continue;
        if (framesRead_ != seen || leftToRequest_) {
            seen = framesRead_;
            quietPeriods = 0;
        } else if (++quietPeriods >= kStandbyQuietPeriods) {
            isStandby = standby_ = false;
            retired = true;
        }
    }
    if (isStandby) standby_ = false;
    --idle_;
    return !ended();
}

bool DaemonConnection::PassReadingTurn() {
    // At the limit the next thread to finish its request reads on.
    if (running_ >= kMaxRequestsInFlight) return false;
    // Nothing more has arrived: most requests end well before the standby's
    // period, and their thread then reads on without anyone waking.
    if (standby_ && inboxStart_ == inboxEnd_) {
        leftToRequest_ = true;
        leftSince_ = Clock::now();
        return false;
    }
    if (idle_ > 0) return true;
    // Spare threads that left are joined here, so threads never pile up.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = workers_.erase(it);
    }
    auto worker = workers_.emplace(workers_.end());
    ++liveWorkers_;
    try {
        worker->thread = std::thread([this, worker] {
            Serve(true);
            std::lock_guard<std::mutex> done(workerLock_);
            worker->done = true;
            --liveWorkers_;
            workerDone_.notify_all();
        });
    } catch (const std::system_error&) {
        // This thread reads on once its request is done.
        --liveWorkers_;
        workers_.erase(worker);
        LogPrintf("qeldaemon> no thread to read the next request while one runs");
    }
    return false;
}

void DaemonConnection::JoinWorkers() {
    std::unique_lock<std::mutex> hold(workerLock_);
    streamEnded_ = true;
    turnFree_.notify_all();
    workerDone_.wait(hold, [this] { return running_ == 0 && liveWorkers_ == 0; });
    for (Worker& worker : workers_) worker.thread.join();
    workers_.clear();
}

void DaemonConnection::RunRequest(QelRequestFrame& frame, FrameBudget::Reservation&& reservation) {
    const int32_t code = frame.header.code;
    ConnectionRequest request(*this, frame.header, std::move(frame.payload), std::move(reservation));
    RequestHandler handler = services_.table ? services_.table->Find(code) : nullptr;
    if (!handler) LogPrintf("unknown request %d", code);
    bool handled = true;
    if (handler) {
        // A handler that throws leaves a reply that may read as success: the
        // client is told by the connection closing instead.
        try {
            handler(request);
        } catch (const std::exception& error) {
            LogPrintf("qeldaemon> request %d failed: %s", code, error.what());
            handled = false;
        } catch (...) {
            LogPrintf("qeldaemon> request %d failed", code);
            handled = false;
        }
    }
    request.DropPayload();
    if (handled) {
        SendReply(frame.header.transactionId, request.ReplyBody(), request.HeldNotes());
    } else {
        Close();
    }
    if (request.StopsDaemon() && services_.requestStop) services_.requestStop();
}

// ---- Writing ----

bool DaemonConnection::SendFrame(const Ryn::DynamicBuffer& frame) {
    std::lock_guard<std::mutex> hold(writeLock_);
    const uint8_t* data = frame.Data();
    size_t remaining = frame.DataLength();
    while (remaining > 0) {
        const int n = os::SendToSocket(socket_, data, int(std::min(remaining, kSlice)));
        if (n <= 0) {
            Close();
            return false;
        }
        data += n;
        remaining -= size_t(n);
    }
    return true;
}

bool DaemonConnection::SendReply(int32_t transactionId, std::span<const uint8_t> body,
                                 std::span<const uint8_t> notesBefore) {
    Ryn::DynamicBuffer frame;
    TBuffer stream(&frame, false);
    if (!notesBefore.empty()) stream.Write(notesBefore.data(), uint32_t(notesBefore.size()));
    if (!WriteReplyFrame(stream, transactionId, body)) {
        LogPrintf("qeldaemon> reply of %zu bytes is too long to send: connection closed", body.size());
        Close();
        return false;
    }
    return SendFrame(frame);
}

bool DaemonConnection::SendNote(int32_t type, std::span<const uint8_t> body) {
    Ryn::DynamicBuffer frame;
    TBuffer stream(&frame, false);
    if (!WriteNoteFrame(stream, type, body)) {
        LogPrintf("qeldaemon> note of %zu bytes is too long to send: connection closed", body.size());
        Close();
        return false;
    }
    return SendFrame(frame);
}

bool LaterNotes::Send(int32_t type, std::span<const uint8_t> body) {
    std::lock_guard<std::mutex> hold(lock_);
    return connection_ && connection_->SendNote(type, body);
}

void LaterNotes::Detach() {
    std::lock_guard<std::mutex> hold(lock_);
    connection_ = nullptr;
}

// ---- The request as handlers see it ----

ConnectionRequest::ConnectionRequest(DaemonConnection& connection, const QelRequestHeader& header,
                                     Ryn::DynamicBuffer&& payload, FrameBudget::Reservation&& reservation)
    : connection_(connection), header_(header), payload_(std::move(payload)), reservation_(std::move(reservation)) {
    payload_.SetPosition(0);
}

void ConnectionRequest::DropPayload() {
    payload_ = Ryn::DynamicBuffer();
    reservation_.Release();
}

// Held back until the reply, which is written together with it.
void ConnectionRequest::SendTaskLog(ResultsLog& log, int32_t first) {
    Ryn::DynamicBuffer body;
    TBuffer stream(&body, false);
    WriteTaskLogBody(stream, header_.transactionId, log, first);
    if (WriteNoteFrame(notesStream_, kQelNoteTaskLog, BytesOf(body))) return;
    LogPrintf("qeldaemon> note of %u bytes is too long to send: connection closed", unsigned(body.DataLength()));
    connection_.Close();
}

std::span<const uint8_t> ConnectionRequest::ReplyBody() const { return BytesOf(reply_); }

std::span<const uint8_t> ConnectionRequest::HeldNotes() const { return BytesOf(notes_); }
