// The client's connection to the asset-database daemon: start and stop, the
// port from the database's inter-process record, the handshake, exact
// transfers, the reader thread, and the framing of requests and replies.
//
// The connection lock serialises connecting, disconnecting and what the
// requesting threads write. Frames are read whole by the holder of the read
// side, which hands each reply's body to the transaction waiting for it and
// never takes the connection lock. The holder is the reader thread, or a
// requester that found the read side free after sending: it reads frames
// itself until its own reply is in, so a lone requester is woken once per
// reply instead of twice (the reader, then the requester). The reader keeps
// the read side only while requests wait or bytes are left over; otherwise it
// sleeps until the socket has bytes while nobody reads it, or a requester
// asks for it (other requests wait, bytes are left over, a read failed). A
// requester reading switches that watch off, so the reader sleeps through
// its traffic; a frame that comes while nothing is asked is read at once.
// Disconnect ends the reader by shutting the socket down, waits for a
// reading requester to let go, and joins the reader while holding the lock.
#include "assetdb/QelClient.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assetdb/QelIPC.h"
#include "assetdb/QelProtocol.h"
#include "assetdb/QelRequestCodes.h"
#include "assetdb/QelTransaction.h"
#include "assetdb/SpecCache.h"
#include "core/Diagnostics.h"
#include "core/InstallPaths.h"
#include "core/NetTransport.h"
#include "os/Process.h"
#include "os/SocketOwner.h"
#include "os/SocketWatch.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/LittleEndian.h"
#include "ryn/Owned.h"
#include "ryn/Sync.h"
#include "ryn/Thread.h"
#include "ryn/Time.h"
#include "soup/Stream.h"

namespace {

constexpr int kConnectAttempts = 11;
// The longest pause between attempts, and how often the pause looks for a
// port the launched daemon has published.
constexpr uint32_t kAttemptPauseMs = 1000;
constexpr uint32_t kPublishLookMs = 2;
constexpr uint32_t kShutdownStepMs = 100;
// The daemon may never drop the connection; the client does not wait for ever.
constexpr uint64_t kShutdownWaitMs = 30000;
// Request codes below this are counted; every code in use is.
constexpr int32_t kCountedCodes = 512;
static_assert(int32_t(QelRequest::ShutdownDaemon) < kCountedCodes);

enum class ReadHolder { None, Reader, Requester };

// The connection's read side: who may read it, and what was received and
// not yet taken.
struct ReadSide {
    std::mutex lock;
    // Wakes a Disconnect waiting for a requester to stop reading, and the
    // reader when it has no watch.
    std::condition_variable changed;
    // Where the reader sleeps while it does not hold the read side: the
    // connection's socket, watched only while nobody reads it; opened and
    // closed under this lock. Without it (the kernel refused) the reader
    // holds the read side whenever it can.
    os::SocketWatch watch;
    ReadHolder holder = ReadHolder::None;
    // The connection it reads; 0 from Disconnect on, so nobody starts reading
    // a transport that is about to go.
    uint32_t serial = 0;
    // Set when a requester lets go and the reader must go on at once.
    bool wantReader = false;
    // The reader is asleep, or about to be, and must be told of a release.
    bool readerWaiting = false;
    // Received bytes not yet taken are [begin, end); only the holder touches
    // them. Its size is the largest single receive.
    std::array<uint8_t, kQelTransferSlice> bytes;
    int32_t begin = 0;
    int32_t end = 0;

    int32_t Buffered() const { return end - begin; }
};

struct ClientState {
    std::atomic<QelProgressCallback> progressCallback{nullptr};
    std::atomic<uint8_t> flags[5] = {1, 1, 1, 1, 1};
    std::atomic<bool> enabled{false};
    std::atomic<bool> connected{false};

    Ryn::CriticalSection connectionLock;
    // Owned under the connection lock, published in `transport` for the
    // transfers that load it.
    Ryn::Owned<NetTransport> ownedTransport;
    std::atomic<NetTransport*> transport{nullptr};
    Ryn::Owned<Ryn::Thread> reader;  // under the connection lock
    // Counts connections, so that a reply is read only from the connection
    // that delivered it.
    std::atomic<uint32_t> connectionSerial{0};
    std::atomic<bool> readerStop{false};  // set under the read side's lock
    ReadSide readSide;

    Ryn::CriticalSection handshakeLock;
    int32_t daemonFirst = 0;
    int32_t daemonSecond = 0;

    Ryn::Owned<SpecCache> specCache;
    std::atomic<QelDaemonLauncher> launcher{nullptr};
    std::atomic<uint32_t> unanswered{0};
    std::atomic<uint32_t> requests[kCountedCodes] = {};
    std::atomic<int> handshakeTimeoutMs{kQelHandshakeTimeoutMs};
    // Set when the last connection attempt refused another user's daemon.
    std::atomic<bool> refused{false};
};

ClientState& State() {
    static ClientState* state = new ClientState;
    return *state;
}

thread_local bool t_onReaderThread = false;

void SetOptions(const OptionFlags& options) {
    ClientState& s = State();
    s.progressCallback.store(options.progressCallback);
    for (int i = 0; i < 5; ++i) s.flags[i].store(options.flags[i]);
    s.launcher.store(options.launcher);
}

// Sends in slices, counting what went out.
bool SendCounting(NetTransport& transport, const uint8_t* at, int32_t count, int32_t* sent) {
    *sent = 0;
    while (count > *sent) {
        os::SocketHandle socket = transport.GetSocket();
        if (transport.GetError() != kNetErrorNone || socket == os::kInvalidSocket) return false;
        int moved = os::SendToSocket(socket, at + *sent, std::min(count - *sent, kQelTransferSlice));
        if (moved < 0) {
            transport.SetErrorIfNone(kNetErrorIO);
            return false;
        }
        *sent += moved;
    }
    return true;
}

bool SendWord(int32_t value) {
    uint8_t bytes[4];
    Ryn::StoreLE32(uint32_t(value), bytes);
    return QelClientSendAll(bytes, 4);
}

bool ReceiveWord(NetTransport& transport, int32_t& value) {
    uint8_t bytes[4];
    if (!QelClientReceiveAll(transport, bytes, 4)) return false;
    value = int32_t(Ryn::LoadLE32(bytes));
    return true;
}

// Another user's lock, record or listener where the daemon's should be:
// nothing is sent there, and connecting stops (retrying cannot change it).
// The line goes to the error stream ahead of start-up's "- Init failed".
void Refuse(const std::string& why) {
    LogPrintf("QelClient::Connect> refused: %s", why.c_str());
    std::fprintf(stderr, "- Refused: %s\n", why.c_str());
    std::fflush(stderr);
    State().refused.store(true);
}

// The daemon's port from the record, which is open only for this look.
int32_t ReadDaemonPort(const std::string& databasePath) {
    std::string refusal;
    if (!IPCOpen(databasePath, &refusal)) {
        if (!refusal.empty()) Refuse(refusal);
        return 0;
    }
    int32_t port = IPCGetDaemonPort();
    IPCClose();
    return port;
}

// Asked before connecting, so another user's process on the port never
// even sees a connection. No listener to be told of (the daemon just went)
// is an ordinary failed attempt.
bool ListenerIsOurs(uint16_t port) {
    const std::optional<os::UserId> owner = os::GetLoopbackListenerOwner(port);
    if (owner == os::GetUserId()) return true;
    if (owner) {
        Refuse("the asset database's port " + std::to_string(port) + " belongs to user " + std::to_string(*owner));
    }
    return false;
}

bool Handshake(NetTransport& transport, const std::string& databasePath) {
    ClientState& s = State();
    QelClientHello hello;
    hello.clientFlag = s.flags[OptionFlags::kClientFlag].load();
    hello.databasePath = Ryn::String(databasePath);
    Ryn::DynamicBuffer bytes;
    TBuffer out(&bytes, false);
    if (!WriteClientHello(out, hello)) return false;
    if (!QelClientSendAll(transport, bytes.Data(), int32_t(bytes.DataLength()))) return false;

    // A process that accepts but never answers (a stopped or foreign
    // program on the port) must not hold the start for ever.
    const os::SocketHandle socket = transport.GetSocket();
    os::SetReceiveTimeout(socket, s.handshakeTimeoutMs.load());
    int32_t tag = 0;
    if (!ReceiveWord(transport, tag) || tag != kQelDaemonTag) return false;
    int32_t first = 0;
    int32_t second = 0;
    if (!ReceiveWord(transport, first) || !ReceiveWord(transport, second)) return false;
    os::SetReceiveTimeout(socket, 0);
    Ryn::SingleLock<Ryn::CriticalSection> guard(s.handshakeLock);
    s.daemonFirst = first;
    s.daemonSecond = second;
    return true;
}

// The request frame with the stream's bytes from its position to its end as
// the payload; the header is filled in when the id is known. False when
// the stream cannot all be read (nothing is sent then) or is longer than a
// daemon accepts.
bool TakeFrame(TStream& request, std::vector<uint8_t>& frame) {
    int32_t length = std::max(request.GetSize() - request.Tell(), 0);
    if (!QelFrameLengthAcceptable(length)) return false;
    try {
        frame.resize(kQelRequestHeaderSize + size_t(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return length == 0 || request.Read(frame.data() + kQelRequestHeaderSize, uint32_t(length)) == uint32_t(length);
}

void LaunchDaemon() {
    if (QelDaemonLauncher launcher = State().launcher.load()) {
        launcher();
        return;
    }
    std::string program = GetDaemonExecutablePath();
    std::string folder = program.substr(0, program.find_last_of('/'));
    // The result is not consulted: a failed launch shows as failed attempts.
    os::LaunchProcess(program, "", folder, os::kLaunchHidden);
}

// Whether the record names a daemon that can be reached now and that it did
// not name when the last attempt began: a port published since. A port that
// was there already failed that attempt, so it is no reason to try early.
bool NewlyPublished(const IPCDaemonSighting& now, const IPCDaemonSighting& before) {
    return now.port > 0 && now != before && now.owner != Ryn::Thread::GetProcessId() &&
           Ryn::Thread::IsProcessAlive(now.owner);
}

// The pause before a later attempt: kAttemptPauseMs at most, over as soon as
// a daemon publishes its port (it does once it listens). The record is only
// looked at, every kPublishLookMs, so the wait changes nothing in it.
void AwaitDaemon(const std::string& databasePath, const IPCDaemonSighting& before) {
    const uint64_t start = Ryn::Time::NowMs();
    for (;;) {
        if (NewlyPublished(IPCLookAtDaemon(databasePath), before)) return;
        const uint64_t waited = Ryn::Time::NowMs() - start;
        if (waited >= kAttemptPauseMs) return;
        Ryn::Time::Delay(uint32_t(std::min<uint64_t>(kPublishLookMs, kAttemptPauseMs - waited)));
    }
}

// Connection attempts 0 to 10: the daemon is launched before attempt 1 and
// every later attempt waits for it (AwaitDaemon). `tryOnce` makes one attempt.
template <class Attempt>
bool TryConnecting(bool mayLaunch, Attempt tryOnce) {
    State().refused.store(false);
    std::string databasePath;
    IPCDaemonSighting before;
    auto lookAtDaemon = [&] {
        if (databasePath.empty()) databasePath = GetAssetDatabasePath();
        before = IPCLookAtDaemon(databasePath);
    };
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (attempt == 1) {
            if (!mayLaunch) return false;
            LaunchDaemon();
        }
        if (attempt >= 1) AwaitDaemon(databasePath, before);
        // A request on an open connection, the common case, looks at no
        // record: what was there is taken only once that attempt failed,
        // which at worst makes the next pause wait its full length.
        const bool looked = attempt >= 1 || !QelClient::IsConnected();
        if (looked) lookAtDaemon();
        if (tryOnce()) return true;
        if (State().refused.load()) return false;
        if (!looked) lookAtDaemon();
    }
    return false;
}

// Under the connection lock: connects when needed and writes the frame in
// one go (small separate writes would each wait for the peer's delayed
// acknowledgement). A failure within the code or the id counts as a failed
// attempt; once they are out nothing is retried.
bool SendRequest(std::vector<uint8_t>& frame, int32_t code, int32_t transactionId, uint32_t* serial) {
    ClientState& s = State();
    Ryn::SingleLock<Ryn::CriticalSection> guard(s.connectionLock);
    if (!s.enabled.load()) return false;
    const int32_t length = int32_t(frame.size() - kQelRequestHeaderSize);
    EncodeRequestHeader({code, transactionId, length}, std::span(frame).first<kQelRequestHeaderSize>());
    const bool mayLaunch = s.flags[OptionFlags::kRestartDaemon].load() != 0;
    bool written = false;
    bool tried = TryConnecting(mayLaunch, [&] {
        if (!QelClient::Connect()) return false;
        // An attempt that failed before this one closed its connection,
        // which failed every pending transaction, this one's too.
        QelClientTransaction::Rearm(transactionId);
        NetTransport* transport = s.transport.load();
        int32_t sent = 0;
        written = SendCounting(*transport, frame.data(), int32_t(frame.size()), &sent);
        if (written) {
            *serial = s.connectionSerial.load();
            return true;
        }
        QelClient::Disconnect(true);
        return sent >= 8;
    });
    return tried && written;
}

// The reply's body into `reply`, when it came whole on the connection that
// is still up. A body that could not be read left the connection out of
// step, so it is closed.
bool TakeReplyBody(QelClientTransaction& transaction, TStream& reply) {
    ClientState& s = State();
    Ryn::SingleLock<Ryn::CriticalSection> guard(s.connectionLock);
    if (!s.transport.load() || s.connectionSerial.load() != transaction.GetReplyConnection()) return false;
    Ryn::DynamicBuffer* body = transaction.GetReplyBody();
    const uint32_t length = body ? body->DataLength() : 0;
    if (!body || (length && (reply.Write(body->Data(), length) != length || reply.GetError() != 0))) {
        QelClient::Disconnect(true);
        return false;
    }
    return true;
}

// Receives until at least `need` bytes are buffered; each receive takes
// whatever has arrived, up to the buffer's end.
bool Fill(ReadSide& side, NetTransport& transport, int32_t need) {
    KORVEX_ASSERT(need >= 0 && size_t(need) <= side.bytes.size());
    if (side.begin == side.end) {
        side.begin = side.end = 0;
    } else if (side.bytes.size() - size_t(side.begin) < size_t(need)) {
        std::memmove(side.bytes.data(), side.bytes.data() + side.begin, size_t(side.Buffered()));
        side.end -= side.begin;
        side.begin = 0;
    }
    while (side.Buffered() < need) {
        os::SocketHandle socket = transport.GetSocket();
        if (transport.GetError() != kNetErrorNone || socket == os::kInvalidSocket) return false;
        int got = os::ReceiveFromSocket(socket, side.bytes.data() + side.end, int(side.bytes.size()) - side.end);
        if (got <= 0) {
            transport.SetErrorIfNone(kNetErrorIO);
            return false;
        }
        side.end += got;
    }
    return true;
}

// Exactly count bytes into the stream, through the buffer.
bool TakeInto(ReadSide& side, NetTransport& transport, TStream& out, int32_t count) {
    while (count > 0) {
        if (side.Buffered() == 0 && !Fill(side, transport, 1)) return false;
        const int32_t part = std::min(count, side.Buffered());
        if (out.Write(side.bytes.data() + side.begin, uint32_t(part)) != uint32_t(part) || out.GetError() != 0) {
            return false;
        }
        side.begin += part;
        count -= part;
    }
    return true;
}

// One frame from its tag on, by the read side's holder; false ends the
// connection. The tag is judged before more is asked of the peer.
bool ReadFrame(ReadSide& side, NetTransport& transport, uint32_t serial) {
    QelDaemonFrameHeader header;
    if (!Fill(side, transport, 4)) return false;
    if (DecodeDaemonFrameHeader({side.bytes.data() + side.begin, 4}, header) == QelRead::Bad) {
        LogPrintf("QelClient::ReaderThread> unexpected frame tag 0x%08X; closing the connection", uint32_t(header.tag));
        return false;
    }
    if (!Fill(side, transport, int32_t(kQelDaemonFrameHeaderSize))) return false;
    const bool bounded =
        DecodeDaemonFrameHeader({side.bytes.data() + side.begin, kQelDaemonFrameHeaderSize}, header) == QelRead::Ok;
    side.begin += int32_t(kQelDaemonFrameHeaderSize);
    if (header.kind == QelFrameKind::Note) {
        if (!bounded) {
            LogPrintf("QelClient::ReadNotification> refused a notification of %d bytes; closing the connection",
                      header.length);
            return false;
        }
        return QelClient::ReadNotification(header.word, header.length);
    }
    // The waiting requester is told of a body that cannot be read, so that
    // it closes the connection; a reply nobody waits for is dropped.
    Ryn::DynamicBuffer body;
    TBuffer out(&body, false);
    const bool whole = bounded && TakeInto(side, transport, out, header.length);
    QelClientTransaction::ReceiveReply(header.word, serial, whole ? &body : nullptr);
    return whole;
}

// The reader's turn: waits until the read side is free and either a
// requester asked for the reader, or the reader was not `parked`, or the
// socket has bytes while nobody reads it. False when the reader is to end.
bool ReaderTakesReadSide(ReadSide& side, bool parked) {
    ClientState& s = State();
    std::unique_lock<std::mutex> guard(side.lock);
    for (;;) {
        if (s.readerStop.load()) return false;
        if (side.holder == ReadHolder::None && (side.wantReader || !parked)) break;
        side.readerWaiting = true;
        if (side.watch.IsOpen()) {
            side.watch.Watch(side.holder == ReadHolder::None);
            guard.unlock();
            const os::SocketWatch::Woke woke = side.watch.Wait();
            guard.lock();
            if (woke != os::SocketWatch::Woke::Woken) parked = false;
            // A watch that cannot wait would spin: the reader goes on without.
            if (woke == os::SocketWatch::Woke::Failed) side.watch.Close();
        } else {
            side.changed.wait(guard);
        }
        side.readerWaiting = false;
    }
    side.holder = ReadHolder::Reader;
    side.wantReader = false;
    return true;
}

// A requester whose request went out on connection `serial` reads frames
// itself until its reply is in, when the read side is free; otherwise the
// reader hands the reply over. A failed read closes the transport and
// leaves the rest to the reader, which fails every waiting transaction.
void ReadOwnReply(QelClientTransaction& transaction, uint32_t serial) {
    ClientState& s = State();
    ReadSide& side = s.readSide;
    NetTransport* transport = nullptr;
    {
        std::lock_guard<std::mutex> guard(side.lock);
        if (side.holder != ReadHolder::None || side.serial == 0 || side.serial != serial) return;
        transport = s.transport.load();
        if (!transport) return;
        side.holder = ReadHolder::Requester;
        side.watch.Watch(false);
    }
    bool failed = false;
    while (!transaction.IsAnswered()) {
        if (!ReadFrame(side, *transport, serial)) {
            transport->Close();
            failed = true;
            break;
        }
    }
    std::lock_guard<std::mutex> guard(side.lock);
    side.holder = ReadHolder::None;
    // Checked under the read side's lock: a requester that found the side
    // taken registered before it looked, so it is seen here.
    if (failed || side.Buffered() > 0 || QelClientTransaction::AnyPending()) side.wantReader = true;
    if (side.readerWaiting && side.watch.IsOpen()) {
        // Bytes that come from now on wake the reader; bytes already there
        // wake it at once.
        if (side.wantReader) side.watch.Wake();
        side.watch.Watch(true);
    }
    if (side.serial != serial || (side.readerWaiting && !side.watch.IsOpen())) side.changed.notify_all();
}

}  // namespace

// ---- Exact transfers ----

bool QelClientSendAll(NetTransport& transport, const void* bytes, int32_t count) {
    int32_t sent = 0;
    return count >= 0 && SendCounting(transport, static_cast<const uint8_t*>(bytes), count, &sent);
}

bool QelClientReceiveAll(NetTransport& transport, void* buffer, int32_t count) {
    if (count < 0) return false;
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        os::SocketHandle socket = transport.GetSocket();
        if (transport.GetError() != kNetErrorNone || socket == os::kInvalidSocket) return false;
        int got = os::ReceiveFromSocket(socket, at, std::min(count, kQelTransferSlice));
        if (got <= 0) {
            transport.SetErrorIfNone(kNetErrorIO);
            return false;
        }
        at += got;
        count -= got;
    }
    return true;
}

bool QelClientSendAll(const void* bytes, int32_t count) {
    KORVEX_ASSERT(State().connectionLock.IsHeldByCurrentThread());
    NetTransport* transport = State().transport.load();
    return transport && QelClientSendAll(*transport, bytes, count);
}

bool QelClientReceiveAll(void* buffer, int32_t count) {
    NetTransport* transport = State().transport.load();
    return transport && QelClientReceiveAll(*transport, buffer, count);
}

bool QelClientReceiveInto(TStream& out, int32_t count) {
    NetTransport* transport = State().transport.load();
    if (!transport || count < 0) return false;
    return TakeInto(State().readSide, *transport, out, count);
}

// ---- Start, stop, connect ----

bool QelClient::Start(const OptionFlags& options) {
    ClientState& s = State();
    if (s.enabled.load()) return true;
    SetOptions(options);
    if (!TryConnecting(true, [] { return Connect(); })) {
        SetOptions(OptionFlags());
        return false;
    }
    s.enabled.store(true);
    s.specCache = Ryn::MakeOwned<SpecCache>();
    return true;
}

void QelClient::Stop() {
    ClientState& s = State();
    if (!s.enabled.exchange(false)) return;
    Disconnect(false);
    SetOptions(OptionFlags());
    ClearNotificationQueue();
    JoinPromptThreads();
    s.specCache.reset();
}

bool QelClient::IsEnabled() { return State().enabled.load(); }

bool QelClient::IsConnected() { return State().connected.load(); }

uint32_t QelClient::GetConnectionSerial() { return State().connectionSerial.load(); }

bool QelClient::Connect() {
    ClientState& s = State();
    Ryn::SingleLock<Ryn::CriticalSection> guard(s.connectionLock);
    if (s.transport.load()) return true;
    std::string databasePath = GetAssetDatabasePath();
    int32_t port = ReadDaemonPort(databasePath);
    if (port <= 0 || port > 0xFFFF) return false;
    if (!ListenerIsOurs(uint16_t(port))) return false;

    s.ownedTransport = Ryn::MakeOwned<TCPTransport>("127.0.0.1", uint16_t(port));
    NetTransport* transport = s.ownedTransport.get();
    s.transport.store(transport);
    if (!Handshake(*transport, databasePath)) {
        Disconnect(true);
        return false;
    }
    const uint32_t serial = s.connectionSerial.fetch_add(1) + 1;
    {
        ReadSide& side = s.readSide;
        std::lock_guard<std::mutex> readGuard(side.lock);
        s.readerStop.store(false);
        side.serial = serial;
        side.holder = ReadHolder::None;
        side.wantReader = false;
        side.readerWaiting = false;
        side.begin = side.end = 0;
        if (!side.watch.Open(transport->GetSocket())) {
            LogPrintf("QelClient::Connect> no socket watch; the reader reads every reply");
        }
    }
    s.connected.store(true);
    s.reader = Ryn::MakeOwned<Ryn::Thread>([transport] { ReaderThread(transport); }, false);
    s.reader->Resume();
    if (!s.reader->StartedOk()) {
        Disconnect(true);
        return false;
    }
    return true;
}

void QelClient::Disconnect(bool quiet) {
    // The reader ends by leaving its loop.
    if (t_onReaderThread) return;
    ClientState& s = State();
    Ryn::SingleLock<Ryn::CriticalSection> guard(s.connectionLock);
    NetTransport* transport = s.transport.load();
    if (transport) {
        if (!quiet) SendWord(kQelClosingWord);
        transport->Close();
    }
    {
        ReadSide& side = s.readSide;
        std::unique_lock<std::mutex> readGuard(side.lock);
        side.serial = 0;
        s.readerStop.store(true);
        side.watch.Wake();
        side.changed.notify_all();
        side.changed.wait(readGuard, [&] { return side.holder != ReadHolder::Requester; });
    }
    if (s.reader) {
        s.reader->Wait();
        s.reader.reset();
    }
    {
        std::lock_guard<std::mutex> readGuard(s.readSide.lock);
        s.readSide.watch.Close();
    }
    s.transport.store(nullptr);
    s.ownedTransport.reset();
    s.connected.store(false);
}

bool QelClient::SendOrDisconnect(const void* bytes, int32_t count) {
    ClientState& s = State();
    Ryn::SingleLock<Ryn::CriticalSection> guard(s.connectionLock);
    if (!s.transport.load()) return false;
    if (QelClientSendAll(bytes, count)) return true;
    Disconnect(true);
    return false;
}

void QelClient::ReaderThread(NetTransport* transport) {
    t_onReaderThread = true;
    ClientState& s = State();
    const uint32_t serial = s.connectionSerial.load();
    ReadSide& side = s.readSide;
    // With a watch the reader holds the read side only while there is
    // something to read for someone: a requester that finds it free reads
    // its own reply.
    bool parked = side.watch.IsOpen();
    while (ReaderTakesReadSide(side, parked)) {
        const bool read = ReadFrame(side, *transport, serial);
        if (!read) transport->Close();
        std::lock_guard<std::mutex> guard(side.lock);
        side.holder = ReadHolder::None;
        if (!read) break;
        parked = side.watch.IsOpen() && side.Buffered() == 0 && !QelClientTransaction::AnyPending();
    }
    s.connected.store(false);
    FailAllTransactions();
}

void QelClient::ShutdownDaemon() {
    ClientState& s = State();
    s.flags[OptionFlags::kRestartDaemon].store(0);
    Ryn::DynamicBuffer requestBytes;
    Ryn::DynamicBuffer replyBytes;
    TBuffer request(&requestBytes, false);
    TBuffer reply(&replyBytes, false);
    Request(int32_t(QelRequest::ShutdownDaemon), request, reply, nullptr, nullptr, false);
    const uint64_t start = Ryn::Time::NowMs();
    while (IsConnected() && Ryn::Time::NowMs() - start < kShutdownWaitMs) Ryn::Time::Delay(kShutdownStepMs);
    Disconnect(true);
}

// ---- Requests ----

bool QelClient::Request(int32_t code, TStream& request, TStream& reply, QelPromptHandler* promptHandler,
                        ResultsLog* log, bool keepLog) {
    std::vector<uint8_t> frame;
    if (!TakeFrame(request, frame)) return false;
    if (code >= 0 && code < kCountedCodes) State().requests[code].fetch_add(1);
    QelClientTransaction transaction(promptHandler, log, keepLog);
    transaction.Register();
    uint32_t serial = 0;
    const bool sent = SendRequest(frame, code, transaction.GetId(), &serial);
    if (sent) ReadOwnReply(transaction, serial);
    const bool answered = sent && transaction.WaitReply() && TakeReplyBody(transaction, reply);
    // While the client runs, a request without its reply means the daemon
    // could not be reached, or the connection ended before the reply.
    if (!answered && State().enabled.load()) State().unanswered.fetch_add(1);
    return answered;
}

uint32_t QelClient::CountUnansweredRequests() { return State().unanswered.load(); }

uint32_t QelClient::CountRequests(int32_t code) {
    return code >= 0 && code < kCountedCodes ? State().requests[code].load() : 0;
}

// ---- The rest of the state ----

QelProgressCallback QelClient::GetProgressCallback() { return State().progressCallback.load(); }

void QelClient::GetDaemonHandshake(int32_t* first, int32_t* second) {
    ClientState& s = State();
    Ryn::SingleLock<Ryn::CriticalSection> guard(s.handshakeLock);
    *first = s.daemonFirst;
    *second = s.daemonSecond;
}


void QelClient::SetHandshakeTimeout(int milliseconds) {
    State().handshakeTimeoutMs.store(milliseconds > 0 ? milliseconds : kQelHandshakeTimeoutMs);
}
