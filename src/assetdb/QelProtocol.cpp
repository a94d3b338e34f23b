// The daemon protocol's byte layouts: one writer and one reader per format.
// Readers never trust a length they have not bounded and stop at the first
// short read.
#include "assetdb/QelProtocol.h"

#include <algorithm>
#include <string>

#include "assetdb/QelPayloads.h"
#include "results/ResultsLog.h"
#include "ryn/LittleEndian.h"
#include "ryn/PString.h"
#include "soup/Stream.h"

namespace {

// Body bytes are moved in slices of this size.
constexpr uint32_t kSlice = 4096;

// Turns the stream's error state into a reader's result. Only a short read counts as Short; every
// other error is Bad.
QelRead StatusOf(const TStream& stream) {
    switch (stream.GetError()) {
        case 0: return QelRead::Ok;
        case kStreamErrorShortRead: return QelRead::Short;
        default: return QelRead::Bad;
    }
}

// The stream records the short read, as every typed read does.
bool ReadWord(TStream& stream, int32_t& out) {
    stream.ReadInt32(out, 0);
    return stream.GetError() == 0;
}

// An empty span may have a null data pointer, so it is not passed on to Write.
void WriteBytes(TStream& stream, std::span<const uint8_t> bytes) {
    if (!bytes.empty()) stream.Write(bytes.data(), uint32_t(bytes.size()));
}

// Three little words, then the body: a 5-byte body makes a 17-byte frame. The length is checked
// before anything is written, so a refused body leaves the stream as it was. True means the length
// was accepted; stream errors are left for the caller to look up.
bool WriteFrame(TStream& stream, int32_t tag, int32_t word, std::span<const uint8_t> body) {
    if (!QelFrameLengthAcceptable(int64_t(body.size()))) return false;
    stream.WriteInt32(tag);
    stream.WriteInt32(word);
    stream.WriteInt32(int32_t(body.size()));
    WriteBytes(stream, body);
    return true;
}

// Reports no failure itself: the caller checks the stream's error afterwards.
Ryn::String ReadInterned(TStream& stream) {
    Ryn::PString text;
    stream.ReadString(text);
    return Ryn::String(text.View());
}

void WriteInterned(TStream& stream, const Ryn::String& text) { stream.WriteString(Ryn::PString(text.View())); }

}  // namespace

// Takes 64 bits so that a container's size can be tested before it is narrowed: 4294967297 cast to
// int32 would become 1 and pass. Both ends of the range are accepted.
bool QelFrameLengthAcceptable(int64_t length) { return length >= 0 && length <= kQelMaxFrameLength; }

bool QelPathLengthAcceptable(int64_t length) { return length >= 0 && length <= kQelMaxPathLength; }

// ---- Handshake ----

bool WriteClientHello(TStream& stream, const QelClientHello& hello) {
    const Ryn::String& path = hello.databasePath;
    // Checked before the first word goes out, so a path that is too long leaves no half-written
    // hello behind.
    if (!QelPathLengthAcceptable(int64_t(path.Size()))) return false;
    stream.WriteInt32(kQelClientTag);
    stream.WriteInt32(hello.version);
    stream.WriteInt32(hello.build);
    stream.WriteInt32(hello.clientFlag);
    stream.WriteInt32(int32_t(path.Size()));
    // The path goes out without a terminating zero; the length word before it is what marks its
    // end.
    if (path.Size()) stream.Write(path.c_str(), uint32_t(path.Size()));
    return true;
}

// Fills a local hello and moves it out at the end, so `hello` changes only when the result is Ok.
// The tag is judged before any other word is read, so a peer speaking something else is refused
// after four bytes.
QelRead ReadClientHello(TStream& stream, QelClientHello& hello) {
    int32_t tag = 0;
    if (!ReadWord(stream, tag)) return StatusOf(stream);
    if (tag != kQelClientTag) return QelRead::Bad;
    QelClientHello read;
    int32_t length = 0;
    if (!ReadWord(stream, read.version) || !ReadWord(stream, read.build) ||
        !ReadWord(stream, read.clientFlag) || !ReadWord(stream, length))
        return StatusOf(stream);
    // Must come before the string is allocated, since the length is the peer's word: a negative
    // one would turn into a huge size_t.
    if (!QelPathLengthAcceptable(length)) return QelRead::Bad;
    std::string path(size_t(length), '\0');
    if (length && stream.Read(path.data(), uint32_t(length)) != uint32_t(length)) {
        // The short count is recorded on the stream too, so that its error state agrees with the
        // result, as it does after a typed read.
        stream.SetError(kStreamErrorShortRead);
        return QelRead::Short;
    }
    read.databasePath = Ryn::String(std::move(path));
    hello = std::move(read);
    return QelRead::Ok;
}

void WriteDaemonHello(TStream& stream, const QelDaemonHello& hello) {
    stream.WriteInt32(kQelDaemonTag);
    stream.WriteInt32(hello.first);
    stream.WriteInt32(hello.second);
}

// As with the client's hello, the tag is judged first and `hello` is assigned only once both words
// have arrived.
QelRead ReadDaemonHello(TStream& stream, QelDaemonHello& hello) {
    int32_t tag = 0;
    if (!ReadWord(stream, tag)) return StatusOf(stream);
    if (tag != kQelDaemonTag) return QelRead::Bad;
    QelDaemonHello read;
    if (!ReadWord(stream, read.first) || !ReadWord(stream, read.second)) return StatusOf(stream);
    hello = read;
    return QelRead::Ok;
}

// ---- Frame bodies ----

QelRead ReadFrameBody(TStream& in, int32_t length, TStream& out) {
    // Copies exactly `length` bytes through a fixed slice, so `out` grows only with bytes that
    // really arrive, not with the length the peer claimed. A length of 10000 is moved as 4096,
    // 4096 and 1808.
    if (!QelFrameLengthAcceptable(length)) return QelRead::Bad;
    uint8_t slice[kSlice];
    uint32_t remaining = uint32_t(length);
    while (remaining > 0) {
        uint32_t want = std::min(remaining, kSlice);
        uint32_t got = in.Read(slice, want);
        // Written before the short read is judged, so after Short `out` holds every byte that did
        // arrive. A failing `out` gives Bad, although `in` itself has no error.
        if (got && (out.Write(slice, got) != got || out.GetError() != 0)) return QelRead::Bad;
        if (got < want) {
            in.SetError(kStreamErrorShortRead);
            return QelRead::Short;
        }
        remaining -= got;
    }
    return QelRead::Ok;
}

// ---- Requests ----

QelRead DecodeRequestHeader(std::span<const uint8_t> bytes, QelRequestHeader& header) {
    // Works on bytes already in memory. Short means that more bytes could still complete the
    // header, Bad that none can; `header` is assigned only on Ok.
    if (bytes.size() < 4) return QelRead::Short;
    QelRequestHeader read;
    read.code = int32_t(Ryn::LoadLE32(bytes.data()));
    // The closing word is a whole header in four bytes; the transaction id and length then keep
    // their defaults.
    if (!read.IsClosingWord()) {
        if (bytes.size() < kQelRequestHeaderSize) return QelRead::Short;
        read.transactionId = int32_t(Ryn::LoadLE32(bytes.data() + 4));
        read.length = int32_t(Ryn::LoadLE32(bytes.data() + 8));
        if (!QelFrameLengthAcceptable(read.length)) return QelRead::Bad;
    }
    header = read;
    return QelRead::Ok;
}

QelRead ReadRequestHeader(TStream& stream, QelRequestHeader& header) {
    uint8_t bytes[kQelRequestHeaderSize];
    // The code is read alone because nothing has to follow a closing word: asking for the full
    // header at once could wait for bytes the client never sends.
    uint32_t got = stream.Read(bytes, 4);
    if (got == 4 && int32_t(Ryn::LoadLE32(bytes)) != kQelClosingWord) got += stream.Read(bytes + 4, 8);
    // Only the bytes received are decoded: 4 and then 5 of the remaining 8 give 9, which is Short.
    const QelRead status = DecodeRequestHeader({bytes, got}, header);
    if (status == QelRead::Short) stream.SetError(kStreamErrorShortRead);
    return status;
}

// The layout that DecodeRequestHeader reads back: code at offset 0, transaction id at 4, length at
// 8. Nothing is checked here; WriteRequestFrame does that before it calls.
void EncodeRequestHeader(const QelRequestHeader& header, std::span<uint8_t, kQelRequestHeaderSize> bytes) {
    Ryn::StoreLE32(uint32_t(header.code), bytes.data());
    Ryn::StoreLE32(uint32_t(header.transactionId), bytes.data() + 4);
    Ryn::StoreLE32(uint32_t(header.length), bytes.data() + 8);
}

bool WriteRequestFrame(TStream& stream, int32_t code, int32_t transactionId,
                       std::span<const uint8_t> payload) {
    // The daemon would take this code for the client leaving.
    if (code == kQelClosingWord) return false;
    if (!QelFrameLengthAcceptable(int64_t(payload.size()))) return false;
    uint8_t header[kQelRequestHeaderSize];
    EncodeRequestHeader({code, transactionId, int32_t(payload.size())}, header);
    WriteBytes(stream, header);
    WriteBytes(stream, payload);
    return true;
}

// The old payload is dropped first, so a closing word, which is reported as Ok, comes with an
// empty one. Callers therefore test IsClosingWord before they treat the frame as a request. When
// the body is cut short, the payload keeps the part that arrived.
QelRead ReadRequestFrame(TStream& stream, QelRequestFrame& frame) {
    frame.payload.Clean();
    QelRead status = ReadRequestHeader(stream, frame.header);
    if (status != QelRead::Ok || frame.header.IsClosingWord()) return status;
    TBuffer out(&frame.payload, false);
    status = ReadFrameBody(stream, frame.header.length, out);
    // Filling the payload moved its position to the end; the reader of the request starts at 0.
    frame.payload.SetPosition(0);
    return status;
}

void WriteClosingWord(TStream& stream) { stream.WriteInt32(kQelClosingWord); }

// ---- Replies and notifications ----

QelRead DecodeDaemonFrameHeader(std::span<const uint8_t> bytes, QelDaemonFrameHeader& header) {
    // Unlike DecodeRequestHeader, this resets the header and fills it as far as the bytes go, so
    // after Short or Bad it may hold a tag and kind without a length.
    header = QelDaemonFrameHeader();
    if (bytes.size() < 4) return QelRead::Short;
    header.tag = int32_t(Ryn::LoadLE32(bytes.data()));
    // Judged before the size test below, so that four bytes are enough to tell a wrong tag (Bad)
    // from an unfinished header (Short).
    if (header.tag != kQelReplyTag && header.tag != kQelNoteTag) return QelRead::Bad;
    header.kind = header.tag == kQelReplyTag ? QelFrameKind::Reply : QelFrameKind::Note;
    if (bytes.size() < kQelDaemonFrameHeaderSize) return QelRead::Short;
    header.word = int32_t(Ryn::LoadLE32(bytes.data() + 4));
    header.length = int32_t(Ryn::LoadLE32(bytes.data() + 8));
    return QelFrameLengthAcceptable(header.length) ? QelRead::Ok : QelRead::Bad;
}

bool WriteReplyFrame(TStream& stream, int32_t transactionId, std::span<const uint8_t> body) {
    return WriteFrame(stream, kQelReplyTag, transactionId, body);
}

bool WriteNoteFrame(TStream& stream, int32_t type, std::span<const uint8_t> body) {
    return WriteFrame(stream, kQelNoteTag, type, body);
}

QelRead ReadDaemonFrame(TStream& stream, QelDaemonFrame& frame) {
    frame.body.Clean();
    // A refused tag is refused before more is asked of the peer.
    uint8_t words[kQelDaemonFrameHeaderSize];
    uint32_t got = stream.Read(words, 4);
    QelDaemonFrameHeader header;
    QelRead status = DecodeDaemonFrameHeader({words, got}, header);
    // Short with all four bytes present means the tag was accepted and only the rest is missing.
    // With fewer than four the stream has already run out, and nothing more is read.
    if (status == QelRead::Short && got == 4) {
        got += stream.Read(words + 4, kQelDaemonFrameHeaderSize - 4);
        status = DecodeDaemonFrameHeader({words, got}, header);
    }
    if (status == QelRead::Short) stream.SetError(kStreamErrorShortRead);
    if (status != QelRead::Ok) return status;
    frame.kind = header.kind;
    // The header's second word means one thing or the other depending on the kind; the field that
    // does not apply is set to 0.
    frame.transactionId = header.kind == QelFrameKind::Reply ? header.word : 0;
    frame.noteType = header.kind == QelFrameKind::Note ? header.word : 0;
    TBuffer out(&frame.body, false);
    status = ReadFrameBody(stream, header.length, out);
    frame.body.SetPosition(0);
    return status;
}

// ---- Notification bodies ----

void WriteProgressBody(TStream& stream, int32_t value) { stream.WriteInt32(value); }

// `value` is written in every case; it becomes 0 when the word is missing, so the result has to be
// checked to tell that from a real 0.
QelRead ReadProgressBody(TStream& stream, int32_t& value) {
    stream.ReadInt32(value, 0);
    return StatusOf(stream);
}

void WritePromptBody(TStream& stream, const QelPromptBody& prompt) {
    stream.WriteInt32(prompt.transactionId);
    WriteInterned(stream, prompt.text);
    stream.WriteKUID(prompt.kuid);
}

// The fields are read in WritePromptBody's order, with the error checked after each, and `prompt`
// is left alone unless all three arrived.
QelRead ReadPromptBody(TStream& stream, QelPromptBody& prompt) {
    QelPromptBody read;
    if (!ReadWord(stream, read.transactionId)) return StatusOf(stream);
    read.text = ReadInterned(stream);
    if (stream.GetError() != 0) return StatusOf(stream);
    stream.ReadKUID(read.kuid);
    if (stream.GetError() != 0) return StatusOf(stream);
    prompt = std::move(read);
    return QelRead::Ok;
}

// The id goes first because the receiver needs it to choose the results log before it reads the
// entries; that is why reading is split into ReadTaskLogId and ReadTaskLogEntries.
void WriteTaskLogBody(TStream& stream, int32_t transactionId, ResultsLog& log, int32_t first) {
    stream.WriteInt32(transactionId);
    log.Write(stream, first);
}

QelRead ReadTaskLogId(TStream& stream, int32_t& transactionId) {
    int32_t id = 0;
    if (!ReadWord(stream, id)) return StatusOf(stream);
    transactionId = id;
    return QelRead::Ok;
}

// Reads straight into the caller's log with no copy in between, so the log may have changed even
// when the result is not Ok.
QelRead ReadTaskLogEntries(TStream& stream, ResultsLog& log) {
    log.Read(stream);
    return StatusOf(stream);
}

// The string forms differ by command: the validate call interns its path, while the texture call
// sends it as a plain string. ReadHostCall has to mirror each case exactly, or every later field
// is misread. An unknown command is sent as its id alone.
void WriteHostCall(TStream& stream, const QelHostCall& call) {
    stream.WriteInt32(call.commandId);
    switch (call.commandId) {
        case kQelHostValidate:
            WriteInterned(stream, call.folderName);
            WriteInterned(stream, call.path);
            return;
        case kQelHostTextureConvert:
            WriteInterned(stream, call.folderName);
            stream.WriteAnsiString(call.path);
            return;
        case kQelHostArchiveSave:
        case kQelHostArchiveInstall:
            stream.WriteInt32(call.value);
            WriteInterned(stream, call.path);
            WriteKUIDList(stream, call.kuids);
            return;
        default: return;
    }
}

QelRead ReadHostCall(TStream& stream, QelHostCall& call) {
    QelHostCall read;
    bool whole = ReadWord(stream, read.commandId);
    // Set before anything can fail, so the caller knows which command was asked for even when the
    // rest is cut short. The other fields are handed over only on Ok: a count of 3 with two KUIDs
    // behind it gives Short and leaves `call.kuids` as it was.
    call.commandId = read.commandId;
    if (!whole) return StatusOf(stream);
    switch (read.commandId) {
        case kQelHostValidate:
            read.folderName = ReadInterned(stream);
            read.path = ReadInterned(stream);
            break;
        case kQelHostTextureConvert:
            read.folderName = ReadInterned(stream);
            stream.ReadAnsiString(read.path);
            break;
        case kQelHostArchiveSave:
        case kQelHostArchiveInstall: {
            if (!ReadWord(stream, read.value)) return StatusOf(stream);
            read.path = ReadInterned(stream);
            if (stream.GetError() != 0) return StatusOf(stream);
            // The host has always run a call with a negative count as one of no assets.
            QelRead status = ReadKUIDList(stream, [&](const KUID& kuid) { read.kuids.push_back(kuid); },
                                          QelNegativeCount::None);
            if (status != QelRead::Ok) return status;
            break;
        }
        default: break;
    }
    // Catches a short read in the validate and texture cases, which do not check their strings
    // themselves.
    if (stream.GetError() != 0) return StatusOf(stream);
    call = std::move(read);
    return QelRead::Ok;
}

// The answer does not name its command, so ReadHostAnswer must be given the same id to know what
// follows the log. An unknown command writes nothing at all.
void WriteHostAnswer(TStream& stream, int32_t commandId, ResultsLog& log, const QelHostResult& result) {
    switch (commandId) {
        case kQelHostValidate:
            log.Write(stream, 0);
            stream.WriteBool(result.validated);
            return;
        case kQelHostTextureConvert:
        case kQelHostArchiveSave:
            log.Write(stream, 0);
            stream.WriteInt32(result.result);
            return;
        case kQelHostArchiveInstall:
            log.Write(stream, 0);
            WriteKUIDList(stream, result.notInstalled);
            return;
        default: return;
    }
}

QelRead ReadHostAnswer(TStream& stream, int32_t commandId, ResultsLog& log, QelHostResult& result) {
    // Matches the writer, which sends no bytes for an unknown command: the log and the result stay
    // untouched and the answer counts as whole.
    if (commandId < kQelHostValidate || commandId > kQelHostArchiveInstall) return QelRead::Ok;
    log.Read(stream);
    if (stream.GetError() != 0) return StatusOf(stream);
    QelHostResult read;
    switch (commandId) {
        case kQelHostValidate: stream.ReadBool(read.validated, false); break;
        case kQelHostArchiveInstall: {
            // A negative count is Bad here, whereas ReadHostCall takes it as an empty list.
            QelRead status = ReadKUIDList(stream, [&](const KUID& kuid) { read.notInstalled.push_back(kuid); });
            if (status != QelRead::Ok) return status;
            break;
        }
        // The texture conversion and the archive save both answer with a single result word.
        default: stream.ReadInt32(read.result, 0); break;
    }
    if (stream.GetError() != 0) return StatusOf(stream);
    result = std::move(read);
    return QelRead::Ok;
}
