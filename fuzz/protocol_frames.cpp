// Reads arbitrary bytes as the daemon protocol's peers would: as the
// handshakes, as the reply and notification frames reaching the client's
// reader (each notification body by its type), and as the request frames
// reaching the daemon's reader. Whatever reads whole must write back to the
// bytes it came from; bodies whose encoding has slack must settle after one
// rewrite. Memory stays in proportion to the input, whatever lengths it claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "assetdb/QelProtocol.h"
#include "results/ResultsLog.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/PString.h"
#include "soup/Stream.h"

namespace {

// The request that carries a command host's answer.
constexpr int32_t kQelHostAnswerRequest = 141;

struct Input {
    Ryn::DynamicBuffer buffer;
    TBuffer stream{&buffer, false};

    Input(const uint8_t* data, size_t size) {
        if (size) buffer.Write(data, uint32_t(size));
        buffer.SetPosition(0);
    }
};

std::span<const uint8_t> Span(const Ryn::DynamicBuffer& b) { return {b.Data(), b.DataLength()}; }

void Require(bool condition) {
    if (!condition) std::abort();
}

// The writer's bytes are exactly the input's [0, end).
void RequireSame(const Ryn::DynamicBuffer& written, const uint8_t* data, int32_t end) {
    Require(written.DataLength() == uint32_t(end));
    Require(end == 0 || std::memcmp(written.Data(), data, size_t(end)) == 0);
}

bool SameBytes(const Ryn::DynamicBuffer& a, const Ryn::DynamicBuffer& b) {
    return a.DataLength() == b.DataLength() &&
           (a.DataLength() == 0 || std::memcmp(a.Data(), b.Data(), a.DataLength()) == 0);
}

void CheckHandshakes(const uint8_t* data, size_t size) {
    Input client(data, size);
    QelClientHello clientHello;
    if (ReadClientHello(client.stream, clientHello) == QelRead::Ok) {
        Require(clientHello.databasePath.Size() <= size_t(kQelMaxPathLength));
        Ryn::DynamicBuffer written;
        TBuffer out(&written, false);
        Require(WriteClientHello(out, clientHello));
        RequireSame(written, data, client.stream.Tell());
    }
    Input daemon(data, size);
    QelDaemonHello daemonHello;
    if (ReadDaemonHello(daemon.stream, daemonHello) == QelRead::Ok) {
        Ryn::DynamicBuffer written;
        TBuffer out(&written, false);
        WriteDaemonHello(out, daemonHello);
        RequireSame(written, data, daemon.stream.Tell());
    }
}

void CheckPrompt(TBuffer& body) {
    QelPromptBody prompt;
    if (ReadPromptBody(body, prompt) != QelRead::Ok) return;
    Ryn::DynamicBuffer first;
    TBuffer firstOut(&first, false);
    WritePromptBody(firstOut, prompt);
    first.SetPosition(0);
    TBuffer again(&first, false);
    QelPromptBody reread;
    Require(ReadPromptBody(again, reread) == QelRead::Ok);
    Require(reread.transactionId == prompt.transactionId && reread.kuid == prompt.kuid);
    Ryn::DynamicBuffer second;
    TBuffer secondOut(&second, false);
    WritePromptBody(secondOut, reread);
    Require(SameBytes(first, second));
}

void CheckTaskLog(TBuffer& body, uint32_t bodySize) {
    int32_t id = 0;
    if (ReadTaskLogId(body, id) != QelRead::Ok) return;
    ResultsLog log;
    ReadTaskLogEntries(body, log);
    int32_t count = log.GetEntries().Count();
    // Only whole entries are kept, and each takes at least 12 bytes.
    Require(uint64_t(count) * 12 <= bodySize);

    Ryn::DynamicBuffer first;
    TBuffer firstOut(&first, false);
    WriteTaskLogBody(firstOut, id, log);
    first.SetPosition(0);
    TBuffer again(&first, false);
    int32_t rereadId = 0;
    ResultsLog reread;
    Require(ReadTaskLogId(again, rereadId) == QelRead::Ok && rereadId == id);
    Require(ReadTaskLogEntries(again, reread) == QelRead::Ok);
    Require(reread.GetEntries().Count() == count);
    Ryn::DynamicBuffer second;
    TBuffer secondOut(&second, false);
    WriteTaskLogBody(secondOut, rereadId, reread);
    Require(SameBytes(first, second));
}

void CheckHostCall(TBuffer& body) {
    QelHostCall call;
    if (ReadHostCall(body, call) != QelRead::Ok) return;
    Ryn::DynamicBuffer first;
    TBuffer firstOut(&first, false);
    WriteHostCall(firstOut, call);
    first.SetPosition(0);
    TBuffer again(&first, false);
    QelHostCall reread;
    Require(ReadHostCall(again, reread) == QelRead::Ok);
    Require(reread.commandId == call.commandId && reread.value == call.value && reread.kuids == call.kuids);
    Ryn::DynamicBuffer second;
    TBuffer secondOut(&second, false);
    WriteHostCall(secondOut, reread);
    Require(SameBytes(first, second));
}

// A command host's answer (the payload of request 141), read as each call's.
void CheckHostAnswers(Ryn::DynamicBuffer& payload) {
    for (int32_t id = kQelHostValidate; id <= kQelHostArchiveInstall; ++id) {
        payload.SetPosition(0);
        TBuffer in(&payload, false);
        ResultsLog log;
        QelHostResult result;
        if (ReadHostAnswer(in, id, log, result) != QelRead::Ok) continue;
        Require(result.notInstalled.size() * 8 <= payload.DataLength());
        Ryn::DynamicBuffer first;
        TBuffer firstOut(&first, false);
        WriteHostAnswer(firstOut, id, log, result);
        first.SetPosition(0);
        TBuffer again(&first, false);
        ResultsLog rereadLog;
        QelHostResult reread;
        Require(ReadHostAnswer(again, id, rereadLog, reread) == QelRead::Ok);
        Require(rereadLog.GetEntries().Count() == log.GetEntries().Count());
        Require(reread.validated == result.validated && reread.result == result.result &&
                reread.notInstalled == result.notInstalled);
        Ryn::DynamicBuffer second;
        TBuffer secondOut(&second, false);
        WriteHostAnswer(secondOut, id, rereadLog, reread);
        Require(SameBytes(first, second));
    }
}

void CheckNoteBody(QelDaemonFrame& frame) {
    TBuffer body(&frame.body, false);
    switch (frame.noteType) {
        case kQelNoteProgress: {
            int32_t value = 0;
            if (ReadProgressBody(body, value) != QelRead::Ok) return;
            Ryn::DynamicBuffer written;
            TBuffer out(&written, false);
            WriteProgressBody(out, value);
            RequireSame(written, frame.body.Data(), 4);
            return;
        }
        case kQelNoteCommandHostCall: CheckHostCall(body); return;
        case kQelNotePrompt: CheckPrompt(body); return;
        case kQelNoteTaskLog: CheckTaskLog(body, frame.body.DataLength()); return;
        default: return;  // unknown types are dropped unread
    }
}

// As the client's reader: frames until one does not read whole.
void CheckDaemonFrames(const uint8_t* data, size_t size) {
    Input input(data, size);
    Ryn::DynamicBuffer written;
    TBuffer out(&written, false);
    int32_t end = 0;
    QelDaemonFrame frame;
    while (ReadDaemonFrame(input.stream, frame) == QelRead::Ok) {
        Require(frame.body.SizeLimit() <= size + 131072);
        end = input.stream.Tell();
        bool ok = frame.kind == QelFrameKind::Reply
                      ? WriteReplyFrame(out, frame.transactionId, Span(frame.body))
                      : WriteNoteFrame(out, frame.noteType, Span(frame.body));
        Require(ok);
        if (frame.kind == QelFrameKind::Note) CheckNoteBody(frame);
    }
    RequireSame(written, data, end);
}

// As the daemon's reader: requests until the closing word or a frame that
// does not read whole.
void CheckRequestFrames(const uint8_t* data, size_t size) {
    Input input(data, size);
    Ryn::DynamicBuffer written;
    TBuffer out(&written, false);
    int32_t end = 0;
    QelRequestFrame frame;
    while (ReadRequestFrame(input.stream, frame) == QelRead::Ok) {
        Require(frame.payload.SizeLimit() <= size + 131072);
        end = input.stream.Tell();
        if (frame.header.IsClosingWord()) {
            WriteClosingWord(out);
            break;
        }
        Require(uint32_t(frame.header.length) == frame.payload.DataLength());
        Require(WriteRequestFrame(out, frame.header.code, frame.header.transactionId, Span(frame.payload)));
        if (frame.header.code == kQelHostAnswerRequest) CheckHostAnswers(frame.payload);
    }
    RequireSame(written, data, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    CheckHandshakes(data, size);
    CheckDaemonFrames(data, size);
    CheckRequestFrames(data, size);
    // Interned texts outlive their readers until collected; a long run
    // would otherwise keep every text it ever read.
    static uint32_t runs = 0;
    if (++runs % 1024 == 0) Ryn::PString::cache.CollectGarbage();
    return 0;
}
