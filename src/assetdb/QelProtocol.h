// Byte layouts of the asset-database daemon protocol, written and read in one
// place for the client and our daemon alike: the handshake both ways, request,
// reply and notification frames, the notification bodies and the closing word.
// Pure functions over streams; sockets stay with their callers.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "assetdb/QelRequestCodes.h"
#include "core/BuildInfo.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/String.h"
#include "soup/KUID.h"

class ResultsLog;
class TStream;

// Four-character constants, first character most significant; in a stream
// their bytes appear reversed ('QELC' is 43 4C 45 51).
constexpr int32_t kQelClientTag = 0x51454C43;  // 'QELC'
constexpr int32_t kQelDaemonTag = 0x51454C44;  // 'QELD'
constexpr int32_t kQelReplyTag = 0x7265706C;   // 'repl'
constexpr int32_t kQelNoteTag = 0x6E6F7465;    // 'note'

constexpr int32_t kQelProductVersion = kProductVersion;
constexpr int32_t kQelBuildNumber = kBuildNumber;

// Written where a request code would stand, alone: the client leaves.
constexpr int32_t kQelClosingWord = int32_t(QelRequest::ClosingWord);

// Lengths a peer may announce. Anything outside is a broken or hostile peer,
// and the connection is closed rather than trusted with a huge allocation.
constexpr int32_t kQelMaxFrameLength = 256 * 1024 * 1024;
constexpr int32_t kQelMaxPathLength = 4096;

// A daemon that accepted the connection answers its handshake within this;
// a client that has not sent its hello by then is not waited for either.
constexpr int kQelHandshakeTimeoutMs = 10000;

// Outcome of a reader: Short when the bytes ran out before the item was
// whole, Bad when they are there but refused (wrong tag, length out of
// bounds, a body that cannot be stored). A socket reader closes on either.
// Readers expect a stream that has recorded no error yet.
enum class QelRead { Ok, Short, Bad };

bool QelFrameLengthAcceptable(int64_t length);
bool QelPathLengthAcceptable(int64_t length);

// ---- Handshake ----

// Client to daemon: tag, version, build, client flag, path length, path
// bytes without NUL.
struct QelClientHello {
    int32_t version = kQelProductVersion;
    int32_t build = kQelBuildNumber;
    int32_t clientFlag = 1;
    Ryn::String databasePath;
};

// False, with nothing written, when the path is longer than a daemon accepts.
bool WriteClientHello(TStream& stream, const QelClientHello& hello);
QelRead ReadClientHello(TStream& stream, QelClientHello& hello);

// Daemon to client: tag and two values the client only keeps.
struct QelDaemonHello {
    int32_t first = 0;
    int32_t second = 0;
};

void WriteDaemonHello(TStream& stream, const QelDaemonHello& hello);
QelRead ReadDaemonHello(TStream& stream, QelDaemonHello& hello);

// ---- Frame bodies ----

// Copies length bytes in slices, so memory grows only with what arrives.
// Short when the input ends first; Bad when the output cannot store them.
QelRead ReadFrameBody(TStream& in, int32_t length, TStream& out);

// ---- Requests (client to daemon) ----

struct QelRequestHeader {
    int32_t code = 0;
    int32_t transactionId = 0;
    int32_t length = 0;

    bool IsClosingWord() const { return code == kQelClosingWord; }
};

// Code, transaction id, payload length; the closing word is read alone.
QelRead ReadRequestHeader(TStream& stream, QelRequestHeader& header);

// The three header words ahead of a payload, as WriteRequestFrame writes
// them; for a frame assembled in place.
constexpr size_t kQelRequestHeaderSize = 12;
// The same words from bytes at hand: four suffice for the closing word.
QelRead DecodeRequestHeader(std::span<const uint8_t> bytes, QelRequestHeader& header);
void EncodeRequestHeader(const QelRequestHeader& header, std::span<uint8_t, kQelRequestHeaderSize> bytes);

struct QelRequestFrame {
    QelRequestHeader header;
    Ryn::DynamicBuffer payload;
};

// False, with nothing written, for the closing word's code or a payload
// longer than the daemon accepts.
bool WriteRequestFrame(TStream& stream, int32_t code, int32_t transactionId,
                       std::span<const uint8_t> payload);
QelRead ReadRequestFrame(TStream& stream, QelRequestFrame& frame);
void WriteClosingWord(TStream& stream);

// ---- Replies and notifications (daemon to client) ----

enum class QelFrameKind { Reply, Note };

// Tag, word and body length ahead of a reply or notification body.
constexpr size_t kQelDaemonFrameHeaderSize = 12;
struct QelDaemonFrameHeader {
    int32_t tag = 0;  // as read, also when refused
    QelFrameKind kind = QelFrameKind::Reply;
    int32_t word = 0;    // a reply's transaction id, a notification's type
    int32_t length = 0;  // as read, also when refused
};

// The header from bytes at hand: the first four decide the tag (Bad for any
// but 'repl' and 'note'), all twelve the rest (Bad for a length out of
// bounds); fewer are Short. What was read is stored, for the refusal's message.
QelRead DecodeDaemonFrameHeader(std::span<const uint8_t> bytes, QelDaemonFrameHeader& header);

struct QelDaemonFrame {
    QelFrameKind kind = QelFrameKind::Reply;
    int32_t transactionId = 0;  // replies
    int32_t noteType = 0;       // notifications
    Ryn::DynamicBuffer body;
};

// False, with nothing written, for a body longer than the client accepts.
bool WriteReplyFrame(TStream& stream, int32_t transactionId, std::span<const uint8_t> body);
bool WriteNoteFrame(TStream& stream, int32_t type, std::span<const uint8_t> body);
// One whole frame from its tag on.
QelRead ReadDaemonFrame(TStream& stream, QelDaemonFrame& frame);

// ---- Notification bodies ----

// Progress (kQelNoteProgress): one int32. A short body reads as 0.
void WriteProgressBody(TStream& stream, int32_t value);
QelRead ReadProgressBody(TStream& stream, int32_t& value);

// Prompt (kQelNotePrompt): transaction id, interned-string text, KUID.
struct QelPromptBody {
    int32_t transactionId = 0;
    Ryn::String text;
    KUID kuid;
};

void WritePromptBody(TStream& stream, const QelPromptBody& prompt);
QelRead ReadPromptBody(TStream& stream, QelPromptBody& prompt);

// Task log (kQelNoteTaskLog): transaction id, then a results log in its stream form
// from entry `first`. The client reads the id, finds the log registered
// under it and then reads the entries into that log.
void WriteTaskLogBody(TStream& stream, int32_t transactionId, ResultsLog& log, int32_t first = 0);
QelRead ReadTaskLogId(TStream& stream, int32_t& transactionId);
// Appends the entries that are whole; stops at the first short read.
QelRead ReadTaskLogEntries(TStream& stream, ResultsLog& log);

// Command-host call (kQelNoteCommandHostCall): int32 command id, then the id's
// fields. The host's answer goes back as the payload of CommandHostAnswer.
constexpr int32_t kQelHostValidate = 0;
constexpr int32_t kQelHostTextureConvert = 1;
constexpr int32_t kQelHostArchiveSave = 2;
constexpr int32_t kQelHostArchiveInstall = 3;

struct QelHostCall {
    int32_t commandId = 0;
    // Validate, texture conversion: the content-folder name (interned).
    Ryn::String folderName;
    // Validate: the asset folder path (interned); texture conversion: the
    // folder path (plain string); archives: the archive file path (interned).
    Ryn::String path;
    // Archives: the value V and the assets.
    int32_t value = 0;
    std::vector<KUID> kuids;
};

// The daemon's writer. Another id is written alone, as a host answers it with nothing.
void WriteHostCall(TStream& stream, const QelHostCall& call);
// The command host's reader. Another id reads as the id alone. A negative
// asset count reads as no assets; the assets are read one by one, so a count
// past the body ends Short. The id
// is stored whatever follows (0 when it is cut short), so that a host can
// name the call it failed to read; the other fields only when all is read.
QelRead ReadHostCall(TStream& stream, QelHostCall& call);

// The fields after the answer's results log, by command id.
struct QelHostResult {
    bool validated = false;           // validate
    int32_t result = 0;               // texture conversion (2: all converted), archive save (1: written)
    std::vector<KUID> notInstalled;   // archive install
};

// The command host's writer: a results log from entry 0, then the id's
// result fields; nothing for another id.
void WriteHostAnswer(TStream& stream, int32_t commandId, ResultsLog& log, const QelHostResult& result);
// The daemon's reader: the log's entries are appended to `log`; an empty
// answer is Short.
QelRead ReadHostAnswer(TStream& stream, int32_t commandId, ResultsLog& log, QelHostResult& result);
