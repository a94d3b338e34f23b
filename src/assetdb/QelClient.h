// The one client of the asset-database daemon: the connection and its
// handshake, the reader thread, requests framed as transactions, and the
// notifications the daemon sends. All state is process-wide.
#pragma once
#include <cstdint>

#include "ryn/String.h"
#include "soup/KUID.h"

class NetTransport;
class ResultsLog;
class TStream;
struct QelNotificationRecord;
struct QelPromptRecord;

using QelProgressCallback = void (*)(int32_t value);
// Starts a program; its pid, or 0.
using QelDaemonLauncher = int32_t (*)();

// The progress callback, five byte flags and the daemon's launch: flags 0 to 2
// are only kept; 3 lets a request restart the daemon; 4 is the client flag the
// handshake sends. Without a launcher the installation's daemon is started;
// tests record the launch instead of starting a process.
struct OptionFlags {
    static constexpr int kRestartDaemon = 3;
    static constexpr int kClientFlag = 4;

    QelProgressCallback progressCallback = nullptr;
    uint8_t flags[5] = {1, 1, 1, 1, 1};
    QelDaemonLauncher launcher = nullptr;
};

// How a requester answers the daemon's questions about its running request.
class QelPromptHandler {
public:
    virtual ~QelPromptHandler() = default;
    // The log text is empty and the log null for the daemon's prompts.
    virtual int32_t Prompt(const Ryn::String& text, const Ryn::String& logText, const KUID& kuid,
                           ResultsLog* log) = 0;
};

// Command-host mode's handler of the daemon's calls: reads the call from the
// first stream and writes the answer's payload into the second.
using QelCommandHostHandler = void (*)(TStream& call, TStream& answer);
void SetCommandHostHandler(QelCommandHostHandler handler);
QelCommandHostHandler GetCommandHostHandler();

// Exact transfers on the client's connection, or on the given transport, in
// slices of at most kQelTransferSlice bytes. False when the transport is not
// connected or a slice fails; a short transfer leaves error 7 on it.
constexpr int32_t kQelTransferSlice = 32768;
bool QelClientSendAll(const void* bytes, int32_t count);
bool QelClientReceiveAll(void* buffer, int32_t count);
bool QelClientSendAll(NetTransport& transport, const void* bytes, int32_t count);
bool QelClientReceiveAll(NetTransport& transport, void* buffer, int32_t count);
// Reads exactly count bytes from the client's connection, through its
// receive buffer, into the stream; false when the connection fails or the
// stream cannot store them. Only for whoever is reading frames.
bool QelClientReceiveInto(TStream& out, int32_t count);

class QelClient {
public:
    // Connects, launching the daemon before the second of 11 attempts, at
    // most 1000 ms apart: a pause ends once a daemon has published its port.
    // Creates the spec cache. True at once when already started.
    static bool Start(const OptionFlags& options);
    // Disconnects with the closing word, restores the default options,
    // discards queued notifications and releases the spec cache.
    static void Stop();
    static bool IsEnabled();
    static bool IsConnected();
    // Counts the connections made: a new value means the client reconnected.
    static uint32_t GetConnectionSerial();

    // Sends ShutdownDaemon, then waits (at most 30 s on the engine clock) for the
    // daemon to drop the connection; the connection is closed either way.
    static void ShutdownDaemon();

    static bool Connect();
    // With quiet false the closing word goes first. Ends the reader by
    // shutting the socket down and joining it.
    static void Disconnect(bool quiet);
    static bool SendOrDisconnect(const void* bytes, int32_t count);

    // One transaction: sends the bytes of `request` from its position to its
    // end and appends the reply body to `reply`. False when the client is not
    // enabled, no connection could be made, or the connection failed.
    static bool Request(int32_t code, TStream& request, TStream& reply, QelPromptHandler* promptHandler,
                        ResultsLog* log, bool keepLog);
    // Counts the requests that got no reply since the process started (the
    // daemon could not be reached or the connection ended first).
    static uint32_t CountUnansweredRequests();
    // Counts the requests of the code made through Request since the process
    // started, answered or not: tests see what a cache spared the daemon.
    static uint32_t CountRequests(int32_t code);
    static void FailAllTransactions();

    // Notifications: read by whoever is reading frames (the reader thread,
    // or a requester reading its own reply); task logs are filed at once,
    // the rest run on the main thread through the callback queue.
    // The body of a notification whose header the reader has decoded.
    static bool ReadNotification(int32_t type, int32_t length);
    static void DispatchNotification(TStream& body, int32_t type);
    static void RunQueuedNotification();
    static void ClearNotificationQueue();
    static void StartPromptThread(const KUID& kuid, int32_t transactionId, const Ryn::String& text);
    static void AnswerPrompt(int32_t transactionId, int32_t answer);
    // Waits for every prompt thread to end: Stop does, and so must a harness
    // that reads prompts without ever starting the client.
    static void JoinPromptThreads();

    static QelProgressCallback GetProgressCallback();
    // The two values of the daemon's handshake; nothing in the program reads them.
    static void GetDaemonHandshake(int32_t* first, int32_t* second);

    // How long a connect waits for the daemon's handshake; 0 restores
    // kQelHandshakeTimeoutMs.
    static void SetHandshakeTimeout(int milliseconds);

private:
    // Reads frames until the connection fails or Disconnect ends it.
    static void ReaderThread(NetTransport* transport);
    static void QueueNotification(QelNotificationRecord* record);
    static void PromptThread(QelPromptRecord* record);
};

// The text setting of the daemon (GetSettingText, with the request catalogue);
// empty when unset or when the daemon cannot be reached.
Ryn::String GetSettingText(const Ryn::PString& section, const Ryn::PString& key);
