// The daemon protocol's byte layouts against hand-written bytes: each format
// decoded and re-encoded byte for byte, cut short at every byte, and the
// bounds on lengths a peer announces.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assetdb/QelProtocol.h"
#include "results/ResultsLog.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Property.h"
#include "soup/Stream.h"
#include "support/Bytes.h"

namespace {

// The length word in the hello counts these 22 characters alone, 0x16, since the path is sent as a
// plain string with no NUL after it.
const char* const kPath = "/u/UserData/assets.tdx";  // 22 bytes

// Builds the hello afresh on each call, so the wrong-tag test can overwrite the first byte of its
// copy. The five words are the tag 'QELC' with its bytes reversed, version 0x14A = 330, build
// 0xA9AA = 43434, the client flag 1 and the path length 22, then the path itself: 42 bytes in all.
Bytes ClientHelloBytes() {
    return Concat({Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00  01 00 00 00  16 00 00 00"),
                   TextBytes(kPath)});
}

// Tag 'QELD' reversed, then the same two numbers the client sends, 330 and 43434. No length
// follows, so the frame is a fixed 12 bytes.
const Bytes kDaemonHello = Hex("44 4C 45 51  4A 01 00 00  AA A9 00 00");

// Request 21, transaction 7, three payload bytes.
const Bytes kRequest = Hex("15 00 00 00  07 00 00 00  03 00 00 00  AA BB CC");
// Code 0 is an ordinary request. It still needs all three header words, here transaction 1 and
// length 0, which is what sets it apart from the closing word.
const Bytes kEmptyRequest = Hex("00 00 00 00  01 00 00 00  00 00 00 00");
// The closing word is a bare code of 1: no transaction id and no length come after it, so a reader
// has to stop after these four bytes.
const Bytes kClosingWord = Hex("01 00 00 00");

// The tag bytes spell 'repl' backwards, because the tag is a little-endian word. Transaction 7 and
// a length of 2 follow, then the two body bytes.
const Bytes kReply = Hex("6C 70 65 72  07 00 00 00  02 00 00 00  01 00");

// 0x32 is 50, the whole body of a progress note.
const Bytes kProgressBody = Hex("32 00 00 00");
// Notes share the 12-byte header with replies, under the tag 'note' reversed. Where a reply has
// its transaction id, a note has its type, here 0 for progress.
const Bytes kProgressNote = Concat({Hex("65 74 6F 6E  00 00 00 00  04 00 00 00"), kProgressBody});

// A validate call: id 0, interned "local", interned "kuid2_5_10_1/".
const Bytes kHostCallBody = Concat({Hex("00 00 00 00  06 00 00 00"), TextBytes("local"), Hex("00"),
                                    Hex("0E 00 00 00"), TextBytes("kuid2_5_10_1/"), Hex("00")});
// Type 1. The length 0x20 is 32: the id (4), "local" with its count and NUL (4 + 6), and the path
// with its count and NUL (4 + 14). An interned string's count includes the NUL, so "local" is
// announced as 6.
const Bytes kHostCallNote = Concat({Hex("65 74 6F 6E  01 00 00 00  20 00 00 00"), kHostCallBody});

// Transaction 7, interned "abc", KUID 5:10:1 (content id, then packed word).
const Bytes kPromptBody = Hex("07 00 00 00  04 00 00 00 61 62 63 00  0A 00 00 00  05 00 00 02");
// Type 2. The length 0x14 is 20: transaction id (4), count and "abc" with NUL (4 + 4), KUID (8).
const Bytes kPromptNote = Concat({Hex("65 74 6F 6E  02 00 00 00  14 00 00 00"), kPromptBody});

// Transaction 7, a log of one error "Installed" about <kuid2:5:10:1>.
const Bytes kTaskLogBody = Concat({
    Hex("07 00 00 00  00 00 00 00  01 00 00 00  03 00 00 00  09 00 00 00"), TextBytes("Installed"),
    Hex("08 00 00 00  08 00 00 00"), TextBytes("AssetID"), Hex("00"),
    Hex("0F 00 00 00"), TextBytes("<kuid2:5:10:1>"), Hex("00")});
// Type 3, with a body of 0x40 = 64 bytes. Tests below slice that body by offset: the id is at 0, a
// zero word at 4, the entry count at 8 and the first entry at 12, so a change to the layout has to
// be carried into those slices too.
const Bytes kTaskLogNote = Concat({Hex("65 74 6F 6E  03 00 00 00  40 00 00 00"), kTaskLogBody});

// A view of the buffer's bytes, not a copy: it must be used while the buffer is alive and
// unchanged. The write calls below take it as a temporary.
std::span<const uint8_t> Span(const Ryn::DynamicBuffer& b) { return {b.Data(), b.DataLength()}; }

// A whole note frame, decoded; its body is checked by the caller.
QelDaemonFrame ReadNote(const Bytes& bytes, int32_t type, const Bytes& body) {
    Memory in(bytes);
    QelDaemonFrame frame;
    // gtest's ASSERT macros need a function that returns void, so the checks here are EXPECT and
    // the frame is returned even after a failure.
    EXPECT_EQ(ReadDaemonFrame(in.stream, frame), QelRead::Ok);
    // The reader must stop exactly at the end of the frame, or the next frame on the same
    // connection would be read from the wrong place.
    EXPECT_EQ(in.stream.Tell(), int32_t(bytes.size()));
    EXPECT_EQ(frame.kind, QelFrameKind::Note);
    EXPECT_EQ(frame.noteType, type);
    EXPECT_EQ(Contents(frame.body), body);
    Memory out;
    EXPECT_TRUE(WriteNoteFrame(out.stream, frame.noteType, Span(frame.body)));
    EXPECT_EQ(out.Written(), bytes);
    return frame;
}

TEST(QelProtocol, ClientHelloBothWays) {
    Bytes bytes = ClientHelloBytes();
    Memory in(bytes);
    QelClientHello hello;
    // A default-made hello already carries flag 1, the value in the bytes. Starting from 7 proves
    // that the reader stores the word it read.
    hello.clientFlag = 7;
    ASSERT_EQ(ReadClientHello(in.stream, hello), QelRead::Ok);
    EXPECT_EQ(in.stream.Tell(), int32_t(bytes.size()));
    EXPECT_EQ(hello.version, 330);
    EXPECT_EQ(hello.build, 43434);
    EXPECT_EQ(hello.clientFlag, 1);
    EXPECT_EQ(hello.databasePath.Std(), kPath);

    Memory out;
    ASSERT_TRUE(WriteClientHello(out.stream, hello));
    EXPECT_EQ(out.Written(), bytes);
}

// The two words land in order: 330 in first, 43434 in second. A swap would show, as the values
// differ.
TEST(QelProtocol, DaemonHelloBothWays) {
    Memory in(kDaemonHello);
    QelDaemonHello hello;
    ASSERT_EQ(ReadDaemonHello(in.stream, hello), QelRead::Ok);
    EXPECT_EQ(hello.first, 330);
    EXPECT_EQ(hello.second, 43434);
    Memory out;
    WriteDaemonHello(out.stream, hello);
    EXPECT_EQ(out.Written(), kDaemonHello);
}

// Three frames lie back to back on one stream, so each read depends on the one before it having
// stopped at its own end. The writes go to one output in the same order, which is compared once at
// the close.
TEST(QelProtocol, RequestsAndTheClosingWordInARow) {
    Bytes bytes = Concat({kRequest, kEmptyRequest, kClosingWord});
    Memory in(bytes);
    QelRequestFrame frame;

    ASSERT_EQ(ReadRequestFrame(in.stream, frame), QelRead::Ok);
    EXPECT_EQ(frame.header.code, 21);
    EXPECT_EQ(frame.header.transactionId, 7);
    EXPECT_EQ(frame.header.length, 3);
    EXPECT_EQ(Contents(frame.payload), Hex("AA BB CC"));
    Memory out;
    ASSERT_TRUE(WriteRequestFrame(out.stream, frame.header.code, frame.header.transactionId, Span(frame.payload)));

    ASSERT_EQ(ReadRequestFrame(in.stream, frame), QelRead::Ok);
    EXPECT_EQ(frame.header.code, 0);
    EXPECT_EQ(frame.header.transactionId, 1);
    // The same frame object held three payload bytes a moment ago; a read with length 0 has to
    // clear them.
    EXPECT_EQ(frame.payload.DataLength(), 0u);
    EXPECT_FALSE(frame.header.IsClosingWord());
    ASSERT_TRUE(WriteRequestFrame(out.stream, frame.header.code, frame.header.transactionId, Span(frame.payload)));

    ASSERT_EQ(ReadRequestFrame(in.stream, frame), QelRead::Ok);
    EXPECT_TRUE(frame.header.IsClosingWord());
    EXPECT_EQ(in.stream.Tell(), int32_t(bytes.size()));  // nothing read past the word
    WriteClosingWord(out.stream);

    EXPECT_EQ(out.Written(), bytes);
}

// A request with this code would be taken by the reader for the closing word after four bytes,
// leaving its id and length to be misread. The writer refuses it before any byte goes out, so the
// output stays empty.
TEST(QelProtocol, ClosingWordCodeIsNoRequest) {
    Memory out;
    EXPECT_FALSE(WriteRequestFrame(out.stream, kQelClosingWord, 3, {}));
    EXPECT_TRUE(out.Written().empty());
}

TEST(QelProtocol, ReplyBothWays) {
    Memory in(kReply);
    QelDaemonFrame frame;
    ASSERT_EQ(ReadDaemonFrame(in.stream, frame), QelRead::Ok);
    EXPECT_EQ(frame.kind, QelFrameKind::Reply);
    EXPECT_EQ(frame.transactionId, 7);
    EXPECT_EQ(Contents(frame.body), Hex("01 00"));
    EXPECT_EQ(frame.body.Position(), 0u);  // ready to be read
    Memory out;
    ASSERT_TRUE(WriteReplyFrame(out.stream, frame.transactionId, Span(frame.body)));
    EXPECT_EQ(out.Written(), kReply);
}

// The header words as the client's reader decodes them from the socket: the
// tag alone decides a refusal, the words are kept as read for its message.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    QelRead status;
    // Compared in full for refused and short headers too, not just for whole ones.
    QelDaemonFrameHeader expected;
};

// Shows how far decoding goes in each state. The tag is judged as soon as four bytes are there, so
// a wrong tag alone is Bad, not Short. The second word and the length are stored only once all 12
// bytes are present: "reply without length" holds the 7 but reports word 0. A bad length is still
// stored as read, -1 or 0x10000001; the limit 0x10000000, which is 256 MiB, passes.
TEST(QelProtocol, DaemonFrameHeaderFromBytesAtHand) {
    const std::vector<HeaderCase> cases = {
        {"reply", Hex("6C 70 65 72  07 00 00 00  02 00 00 00"), QelRead::Ok,
         {kQelReplyTag, QelFrameKind::Reply, 7, 2}},
        {"task log note", Hex("65 74 6F 6E  03 00 00 00  40 00 00 00"), QelRead::Ok,
         {kQelNoteTag, QelFrameKind::Note, 3, 64}},
        {"largest length", Hex("6C 70 65 72  01 00 00 00  00 00 00 10"), QelRead::Ok,
         {kQelReplyTag, QelFrameKind::Reply, 1, 0x10000000}},
        {"reply tag alone", Hex("6C 70 65 72"), QelRead::Short, {kQelReplyTag, QelFrameKind::Reply, 0, 0}},
        {"reply without length", Hex("6C 70 65 72  07 00 00 00"), QelRead::Short,
         {kQelReplyTag, QelFrameKind::Reply, 0, 0}},
        {"three bytes", Hex("6C 70 65"), QelRead::Short, {0, QelFrameKind::Reply, 0, 0}},
        {"wrong tag alone", Hex("51 45 4C 44"), QelRead::Bad, {0x444C4551, QelFrameKind::Reply, 0, 0}},
        {"tag not reversed", Hex("72 65 70 6C  07 00 00 00  00 00 00 00"), QelRead::Bad,
         {0x6C706572, QelFrameKind::Reply, 0, 0}},
        {"negative length", Hex("65 74 6F 6E  00 00 00 00  FF FF FF FF"), QelRead::Bad,
         {kQelNoteTag, QelFrameKind::Note, 0, -1}},
        {"length past 256 MiB", Hex("6C 70 65 72  09 00 00 00  01 00 00 10"), QelRead::Bad,
         {kQelReplyTag, QelFrameKind::Reply, 9, 0x10000001}},
    };
    for (const HeaderCase& c : cases) {
        // A new header for each case, so fields that were not decoded show their defaults: tag 0,
        // kind Reply, word 0, length 0.
        QelDaemonFrameHeader header;
        EXPECT_EQ(DecodeDaemonFrameHeader(c.bytes, header), c.status) << c.name;
        EXPECT_EQ(header.tag, c.expected.tag) << c.name;
        EXPECT_EQ(header.kind, c.expected.kind) << c.name;
        EXPECT_EQ(header.word, c.expected.word) << c.name;
        EXPECT_EQ(header.length, c.expected.length) << c.name;
    }
}

TEST(QelProtocol, ProgressNote) {
    QelDaemonFrame frame = ReadNote(kProgressNote, kQelNoteProgress, kProgressBody);
    // The stream is given the address of frame.body, so the frame has to stay in a local that
    // outlives it.
    TBuffer body(&frame.body, false);
    // Neither 50 nor the 0 a short body gives, so the check proves the reader stored a value.
    int32_t value = -1;
    ASSERT_EQ(ReadProgressBody(body, value), QelRead::Ok);
    EXPECT_EQ(value, 50);
    Memory out;
    WriteProgressBody(out.stream, value);
    EXPECT_EQ(out.Written(), kProgressBody);
}

// A note of length 0 is a whole frame, so the frame reads Ok and the shortage appears when the
// body is read. The value is then set to 0, not left at -1.
TEST(QelProtocol, EmptyProgressBodyReadsAsZero) {
    Memory in(Hex("65 74 6F 6E  00 00 00 00  00 00 00 00"));
    QelDaemonFrame frame;
    ASSERT_EQ(ReadDaemonFrame(in.stream, frame), QelRead::Ok);
    TBuffer body(&frame.body, false);
    int32_t value = -1;
    EXPECT_EQ(ReadProgressBody(body, value), QelRead::Short);
    EXPECT_EQ(value, 0);
}

// The note's frame and its body are read in two steps: ReadNote checks the frame, then the body is
// decoded as a call in its own right. The same body is used without a frame as the "validate" case
// below.
TEST(QelProtocol, CommandHostCallNote) {
    QelDaemonFrame frame = ReadNote(kHostCallNote, kQelNoteCommandHostCall, kHostCallBody);
    TBuffer body(&frame.body, false);
    QelHostCall call;
    ASSERT_EQ(ReadHostCall(body, call), QelRead::Ok);
    EXPECT_EQ(call.commandId, kQelHostValidate);
    EXPECT_EQ(call.folderName.Std(), "local");
    EXPECT_EQ(call.path.Std(), "kuid2_5_10_1/");
}

// KUID 5:10:1 and the short-form <kuid:-3:1234>, each content id then packed word.
const Bytes kTwoKUIDs = Hex("02 00 00 00  0A 00 00 00 05 00 00 02  D2 04 00 00 FD FF FF 01");
// The packed word 0x02000005 has 5 in its low 25 bits and 1 above them. 0x01FFFFFD has -3 in those
// 25 bits and 0 above, so a negative number has to be sign-extended from bit 24. The content ids
// are 10 and 0x4D2 = 1234.
const std::vector<KUID> kTwoKUIDList = {KUID(5, 10, 1), KUID(-3, 1234, 0)};

struct HostCallCase {
    const char* name;
    Bytes bytes;
    // Serves twice: as the expected result of the read and as the input of the write.
    QelHostCall call;
};

// The id decides the rest of the layout. Validate has two interned strings. Texture conversion has
// an interned folder but a plain path, so its count is 13 where validate's is 14 and no NUL ends
// it. The archive calls have a value, an interned path and a KUID list. An empty interned string
// is written as count 0 with no NUL. An unknown id such as 7 reads Ok with nothing after it.
TEST(QelProtocol, HostCallsBothWays) {
    const std::vector<HostCallCase> cases = {
        {"validate", kHostCallBody, {kQelHostValidate, "local", "kuid2_5_10_1/", 0, {}}},
        {"texture conversion",
         Concat({Hex("01 00 00 00  08 00 00 00"), TextBytes("editing"), Hex("00  0D 00 00 00"),
                 TextBytes("kuid2_5_10_1/")}),
         {kQelHostTextureConvert, "editing", "kuid2_5_10_1/", 0, {}}},
        {"archive save", Concat({Hex("02 00 00 00  05 00 00 00  09 00 00 00"), TextBytes("/t/a.kar"), Hex("00"), kTwoKUIDs}),
         {kQelHostArchiveSave, "", "/t/a.kar", 5, kTwoKUIDList}},
        {"archive install", Concat({Hex("03 00 00 00  05 00 00 00  09 00 00 00"), TextBytes("/t/a.kar"), Hex("00"), kTwoKUIDs}),
         {kQelHostArchiveInstall, "", "/t/a.kar", 5, kTwoKUIDList}},
        {"archive install of nothing", Concat({Hex("03 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00")}),
         {kQelHostArchiveInstall, "", "", 0, {}}},
        {"unsupported id", Hex("07 00 00 00"), {7, "", "", 0, {}}},
    };
    for (const HostCallCase& c : cases) {
        Memory in(c.bytes);
        QelHostCall call;
        ASSERT_EQ(ReadHostCall(in.stream, call), QelRead::Ok) << c.name;
        EXPECT_EQ(in.stream.Tell(), int32_t(c.bytes.size())) << c.name;
        EXPECT_EQ(call.commandId, c.call.commandId) << c.name;
        EXPECT_EQ(call.folderName, c.call.folderName) << c.name;
        EXPECT_EQ(call.path, c.call.path) << c.name;
        EXPECT_EQ(call.value, c.call.value) << c.name;
        EXPECT_EQ(call.kuids, c.call.kuids) << c.name;
        Memory out;
        // Written from the expected call, not the one just read, so a mistake in the reader cannot
        // hide one in the writer.
        WriteHostCall(out.stream, c.call);
        EXPECT_EQ(out.Written(), c.bytes) << c.name;
    }
}

TEST(QelProtocol, HostCallAssetCountIsTakenFromTheBodyOnly) {
    // An archive install up to its asset count: id 3, value 5, path "/t/a.kar" (8 characters and a
    // NUL, count 9). Each stream below adds its own count.
    const Bytes head = Concat({Hex("03 00 00 00  05 00 00 00  09 00 00 00"), TextBytes("/t/a.kar"), Hex("00")});
    QelHostCall call;
    // Differs from the 5 in the bytes, so it shows whether a failed read touched the field.
    call.value = 99;
    Memory past(Concat({head, Hex("FF FF FF 7F  0A 00 00 00 05 00 00 02")}));
    // The count claims 0x7FFFFFFF KUIDs and one follows. The reader runs out of bytes and reports
    // Short, and not even the one whole KUID is handed over.
    EXPECT_EQ(ReadHostCall(past.stream, call), QelRead::Short);
    EXPECT_EQ(call.commandId, kQelHostArchiveInstall);  // the host can still name the call
    EXPECT_EQ(call.value, 99);                           // the rest is left as it was
    EXPECT_TRUE(call.kuids.empty());
    // A negative count is a call of no assets, as the host has always run it.
    Memory negative(Concat({head, Hex("FF FF FF FF")}));
    EXPECT_EQ(ReadHostCall(negative.stream, call), QelRead::Ok);
    // The same call object still held 99; a read that succeeds does replace it.
    EXPECT_EQ(call.value, 5);
    EXPECT_TRUE(call.kuids.empty());
    // A call cut inside its id counts as call 0.
    Memory cut(Hex("03 00"));
    EXPECT_EQ(ReadHostCall(cut.stream, call), QelRead::Short);
    // The id was 3 from the reads before, so 0 here was set by the cut read and is not a leftover.
    EXPECT_EQ(call.commandId, kQelHostValidate);
}

// A log inside an answer is the task log body without its transaction id: a zero word, then the
// entry count.
const Bytes kEmptyLog = Hex("00 00 00 00  00 00 00 00");
// One entry: error "Installed" about <kuid2:5:10:1>.
const Bytes kOneEntryLog = Concat({Hex("00 00 00 00"), Bytes(kTaskLogBody.begin() + 8, kTaskLogBody.end())});

struct HostAnswerCase {
    const char* name;
    // The answer's bytes do not say which call they belong to. Both reader and writer must be told
    // the id, and with another id the bytes after the log would be taken for something else.
    int32_t commandId;
    Bytes bytes;
    int entries;
    QelHostResult result;
};

// After the log, validate has one byte, texture conversion and archive save have an int32, and
// archive install has the KUIDs that land in notInstalled. Result fields that a call does not
// carry stay at their defaults. An unsupported id has no answer at all, not even a log, so zero
// bytes read Ok there.
TEST(QelProtocol, HostAnswersBothWays) {
    const std::vector<HostAnswerCase> cases = {
        {"validate", kQelHostValidate, Concat({kOneEntryLog, Hex("01")}), 1, {true, 0, {}}},
        {"texture conversion", kQelHostTextureConvert, Concat({kEmptyLog, Hex("02 00 00 00")}), 0, {false, 2, {}}},
        {"archive save", kQelHostArchiveSave, Concat({kEmptyLog, Hex("01 00 00 00")}), 0, {false, 1, {}}},
        {"archive install", kQelHostArchiveInstall, Concat({kOneEntryLog, kTwoKUIDs}), 1, {false, 0, kTwoKUIDList}},
        {"unsupported id", 7, Bytes(), 0, {}},
    };
    for (const HostAnswerCase& c : cases) {
        Memory in(c.bytes);
        ResultsLog log;
        QelHostResult result;
        ASSERT_EQ(ReadHostAnswer(in.stream, c.commandId, log, result), QelRead::Ok) << c.name;
        EXPECT_EQ(in.stream.Tell(), int32_t(c.bytes.size())) << c.name;
        EXPECT_EQ(log.GetEntries().Count(), c.entries) << c.name;
        EXPECT_EQ(result.validated, c.result.validated) << c.name;
        EXPECT_EQ(result.result, c.result.result) << c.name;
        EXPECT_EQ(result.notInstalled, c.result.notInstalled) << c.name;
        Memory out;
        WriteHostAnswer(out.stream, c.commandId, log, result);
        EXPECT_EQ(out.Written(), c.bytes) << c.name;
    }
    // A malformed call is answered with nothing: that is no answer.
    Memory empty{Bytes()};
    ResultsLog log;
    QelHostResult result;
    // The same zero bytes that are whole for id 7 are Short for validate, which needs at least a
    // log and a byte.
    EXPECT_EQ(ReadHostAnswer(empty.stream, kQelHostValidate, log, result), QelRead::Short);
}

// The prompt carries its own transaction id in the body, because the second header word of a note
// is taken by the type.
TEST(QelProtocol, PromptNote) {
    QelDaemonFrame frame = ReadNote(kPromptNote, kQelNotePrompt, kPromptBody);
    TBuffer body(&frame.body, false);
    QelPromptBody prompt;
    ASSERT_EQ(ReadPromptBody(body, prompt), QelRead::Ok);
    EXPECT_EQ(prompt.transactionId, 7);
    EXPECT_EQ(prompt.text.Std(), "abc");
    EXPECT_EQ(prompt.kuid, KUID(5, 10, 1));
    Memory out;
    WritePromptBody(out.stream, prompt);
    EXPECT_EQ(out.Written(), kPromptBody);
}

TEST(QelProtocol, TaskLogNoteWithAssetContext) {
    QelDaemonFrame frame = ReadNote(kTaskLogNote, kQelNoteTaskLog, kTaskLogBody);
    TBuffer body(&frame.body, false);
    int32_t id = 0;
    // The id is read first, by its own call, and the entries continue from where the stream then
    // stands. Reading the entries first would take the id for the log's leading word.
    ASSERT_EQ(ReadTaskLogId(body, id), QelRead::Ok);
    EXPECT_EQ(id, 7);
    ResultsLog log;
    ASSERT_EQ(ReadTaskLogEntries(body, log), QelRead::Ok);
    // Must stop the test on failure: the next line takes entry 0.
    ASSERT_EQ(log.GetEntries().Count(), 1);
    const ResultsLogEntry& entry = *log.GetEntries().At(0);
    EXPECT_EQ(entry.severity, 3);
    EXPECT_STREQ(entry.text.c_str(), "Installed");
    // Stops the test on a null context, which the lines below dereference.
    ASSERT_NE(entry.context.Get(), nullptr);
    EXPECT_EQ(entry.context.Get()->GetType(), kPropertyTypeAssetID);
    EXPECT_STREQ(entry.context.Get()->GetName().c_str(), "AssetID");
    EXPECT_STREQ(entry.context.GetText().c_str(), "<kuid2:5:10:1>");
    // Severity 3 is what the log counts as an error.
    EXPECT_EQ(log.GetErrors(), 1);

    Memory out;
    WriteTaskLogBody(out.stream, id, log);
    EXPECT_EQ(out.Written(), kTaskLogBody);
}

// A count that runs past the body must not add entries the body does not hold.
TEST(QelProtocol, TaskLogCountPastItsBodyStopsAtTheShortRead) {
    struct Case {
        // The count word as hex text: 3, then 0x7FFFFFFF, each with a single entry behind it.
        const char* count;
        int entries;
    };
    // Byte 12 is past the id, the zero word and the count, so this is the one entry alone, 52
    // bytes.
    const Bytes entry = Bytes(kTaskLogBody.begin() + 12, kTaskLogBody.end());
    for (Case c : {Case{"03 00 00 00", 1}, Case{"FF FF FF 7F", 1}}) {
        Bytes body = Concat({Hex("07 00 00 00  00 00 00 00"), Hex(c.count), entry});
        Bytes bytes = Concat({Hex("65 74 6F 6E  03 00 00 00"), Hex("00 00 00 00"), body});
        // Fills in the frame length, 12 + 52 = 64, which was left as zero. Only the low byte is
        // set, so the body must stay under 256 bytes. The frame itself is therefore whole, and the
        // one false number is the entry count inside it.
        bytes[8] = uint8_t(body.size());
        Memory in(bytes);
        QelDaemonFrame frame;
        ASSERT_EQ(ReadDaemonFrame(in.stream, frame), QelRead::Ok);
        TBuffer stream(&frame.body, false);
        int32_t id = 0;
        ASSERT_EQ(ReadTaskLogId(stream, id), QelRead::Ok);
        ResultsLog log;
        EXPECT_EQ(ReadTaskLogEntries(stream, log), QelRead::Short) << c.count;
        // The entry that was whole is kept even though the read ends Short, so a caller can still
        // show it.
        EXPECT_EQ(log.GetEntries().Count(), c.entries) << c.count;
    }
    // No entry at all behind a huge count.
    Memory in(Hex("07 00 00 00  00 00 00 00  FF FF FF 7F"));
    int32_t id = 0;
    ASSERT_EQ(ReadTaskLogId(in.stream, id), QelRead::Ok);
    ResultsLog log;
    EXPECT_EQ(ReadTaskLogEntries(in.stream, log), QelRead::Short);
    EXPECT_EQ(log.GetEntries().Count(), 0);
}

// Every format cut short at every byte reads as short, never as whole or bad.
struct CutCase {
    const char* name;
    Bytes bytes;
    // Makes its own target object on each call, so nothing carries over from one cut to the next.
    std::function<QelRead(TStream&)> read;
};

TEST(QelProtocol, EveryFormatCutShortReadsShort) {
    auto daemonFrame = [](TStream& s) { QelDaemonFrame f; return ReadDaemonFrame(s, f); };
    auto requestFrame = [](TStream& s) { QelRequestFrame f; return ReadRequestFrame(s, f); };
    // Frames and bodies are separate cases, because a frame reader treats the body as plain bytes
    // and would not notice a cut in its fields.
    const std::vector<CutCase> cases = {
        {"client hello", ClientHelloBytes(), [](TStream& s) { QelClientHello h; return ReadClientHello(s, h); }},
        {"daemon hello", kDaemonHello, [](TStream& s) { QelDaemonHello h; return ReadDaemonHello(s, h); }},
        {"request", kRequest, requestFrame},
        {"empty request", kEmptyRequest, requestFrame},
        {"closing word", kClosingWord, requestFrame},
        {"reply", kReply, daemonFrame},
        {"progress note", kProgressNote, daemonFrame},
        {"host call note", kHostCallNote, daemonFrame},
        {"prompt note", kPromptNote, daemonFrame},
        {"task log note", kTaskLogNote, daemonFrame},
        {"progress body", kProgressBody, [](TStream& s) { int32_t v; return ReadProgressBody(s, v); }},
        {"prompt body", kPromptBody, [](TStream& s) { QelPromptBody p; return ReadPromptBody(s, p); }},
        {"validate call", kHostCallBody, [](TStream& s) { QelHostCall c; return ReadHostCall(s, c); }},
        {"archive call", Concat({Hex("02 00 00 00  05 00 00 00  01 00 00 00  00"), kTwoKUIDs}),
         [](TStream& s) { QelHostCall c; return ReadHostCall(s, c); }},
        {"install answer", Concat({kOneEntryLog, kTwoKUIDs}), [](TStream& s) {
             ResultsLog log;
             QelHostResult r;
             return ReadHostAnswer(s, kQelHostArchiveInstall, log, r);
         }},
        {"validate answer", Concat({kEmptyLog, Hex("00")}), [](TStream& s) {
             ResultsLog log;
             QelHostResult r;
             return ReadHostAnswer(s, kQelHostValidate, log, r);
         }},
        {"task log body", kTaskLogBody, [](TStream& s) {
             int32_t id;
             ResultsLog log;
             // A cut in the first four bytes is reported by the id and a later one by the entries;
             // the entries are not tried when the id failed.
             QelRead status = ReadTaskLogId(s, id);
             return status == QelRead::Ok ? ReadTaskLogEntries(s, log) : status;
         }},
    };
    for (const CutCase& c : cases) {
        // The uncut bytes must read Ok first, otherwise a malformed sample could pass for a proper
        // Short below.
        Memory whole(c.bytes);
        EXPECT_EQ(c.read(whole.stream), QelRead::Ok) << c.name;
        // Runs from no bytes at all up to one byte less than whole; the four-byte closing word,
        // for one, is cut at 0, 1, 2 and 3.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
            Memory in(Bytes(c.bytes.begin(), c.bytes.begin() + long(cut)));
            EXPECT_EQ(c.read(in.stream), QelRead::Short) << c.name << " cut at " << cut;
        }
    }
}

TEST(QelProtocol, WrongTagsAreRefused) {
    QelClientHello client;
    QelDaemonHello daemon;
    Bytes swapped = ClientHelloBytes();
    swapped[0] = 0x44;  // 'QELD' where 'QELC' belongs
    Memory a(swapped);
    EXPECT_EQ(ReadClientHello(a.stream, client), QelRead::Bad);
    // A client's hello where a daemon's is expected: the numbers are the same, so the tag is the
    // one thing that can refuse it.
    Memory b(Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00"));
    EXPECT_EQ(ReadDaemonHello(b.stream, daemon), QelRead::Bad);
    Memory c(Hex("51 45 4C 44  4A 01 00 00  AA A9 00 00"));  // not reversed
    EXPECT_EQ(ReadDaemonHello(c.stream, daemon), QelRead::Bad);

    // In order: 'repl' and 'note' unreversed, a zero word, and the tag of the daemon's hello. The
    // rest of each header is well formed with length 0, which leaves the tag as the reason for
    // Bad.
    for (const char* tag : {"72 65 70 6C", "6E 6F 74 65", "00 00 00 00", "44 4C 45 51"}) {
        Memory in(Concat({Hex(tag), Hex("07 00 00 00  00 00 00 00")}));
        QelDaemonFrame frame;
        EXPECT_EQ(ReadDaemonFrame(in.stream, frame), QelRead::Bad) << tag;
    }
}

// Lengths from the peer are bounded: negative or above 256 MiB closes.
TEST(QelProtocol, FrameLengthsOutOfBoundsAreRefused) {
    const std::vector<Bytes> heads = {Hex("15 00 00 00  07 00 00 00"),  // request
                                      Hex("6C 70 65 72  07 00 00 00"),  // reply
                                      Hex("65 74 6F 6E  03 00 00 00")}; // note
    // As int32 these are -1, the lowest negative, 256 MiB plus one, and the highest positive. Two
    // body bytes follow, far fewer than announced, so Bad in place of Short shows that the length
    // is judged before the body is read.
    for (const char* length : {"FF FF FF FF", "00 00 00 80", "01 00 00 10", "FF FF FF 7F"}) {
        for (size_t i = 0; i < heads.size(); ++i) {
            Memory in(Concat({heads[i], Hex(length), Hex("AA BB")}));
            QelRead status = i == 0 ? [&] { QelRequestFrame f; return ReadRequestFrame(in.stream, f); }()
                                    : [&] { QelDaemonFrame f; return ReadDaemonFrame(in.stream, f); }();
            EXPECT_EQ(status, QelRead::Bad) << "frame " << i << " length " << length;
        }
    }
}

// 256 MiB itself is allowed, but only what arrives is stored.
TEST(QelProtocol, LargestLengthStoresOnlyWhatArrives) {
    // The header promises 0x10000000 bytes and 5000 arrive. They are kept in the body, and its
    // size limit stays under 1 MiB, so a peer cannot make the reader reserve memory by announcing
    // a length.
    Memory in(Concat({Hex("6C 70 65 72  07 00 00 00  00 00 00 10"), Bytes(5000, 0x5A)}));
    QelDaemonFrame frame;
    EXPECT_EQ(ReadDaemonFrame(in.stream, frame), QelRead::Short);
    EXPECT_EQ(frame.body.DataLength(), 5000u);
    EXPECT_LT(frame.body.SizeLimit(), 1u << 20);

    // Requests take the other reader, so the same rule is checked there with 100 bytes.
    Memory request(Concat({Hex("15 00 00 00  07 00 00 00  00 00 00 10"), Bytes(100, 1)}));
    QelRequestFrame rf;
    EXPECT_EQ(ReadRequestFrame(request.stream, rf), QelRead::Short);
    EXPECT_LT(rf.payload.SizeLimit(), 1u << 20);
}

// The announced length and the number of path bytes are set apart from each other, so a hello can
// claim more or less than it holds. The length is split into little-endian bytes: 4097 = 0x1001
// becomes 01 10 00 00, and -1 becomes FF FF FF FF.
Bytes HelloWithPath(int32_t length, size_t present) {
    Bytes head = Hex("43 4C 45 51  4A 01 00 00  AA A9 00 00  01 00 00 00");
    Bytes word = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    return Concat({head, word, Bytes(present, 'p')});
}

TEST(QelProtocol, HandshakePathIsBounded) {
    struct Case {
        int32_t length;
        QelRead expected;
    };
    for (Case c : {Case{4096, QelRead::Ok}, Case{4097, QelRead::Bad}, Case{-1, QelRead::Bad},
                   Case{0x7FFFFFFF, QelRead::Bad}, Case{0, QelRead::Ok}}) {
        // 4200 bytes are present in each case, more than the limit of 4096. So 4097 is Bad because
        // of the bound and not for lack of bytes, and 0 reads Ok with the rest left on the stream.
        Memory in(HelloWithPath(c.length, 4200));
        QelClientHello hello;
        EXPECT_EQ(ReadClientHello(in.stream, hello), c.expected) << c.length;
        if (c.expected == QelRead::Ok) {
            EXPECT_EQ(hello.databasePath.Size(), size_t(c.length));
        }
    }

    // The writer keeps the same limit as the reader, and checks it before writing: a refused hello
    // leaves no half frame for the peer.
    QelClientHello hello;
    hello.databasePath = Ryn::String(std::string(4097, 'p'));
    Memory refused;
    EXPECT_FALSE(WriteClientHello(refused.stream, hello));
    EXPECT_TRUE(refused.Written().empty());
    hello.databasePath = Ryn::String(std::string(4096, 'p'));
    Memory written;
    EXPECT_TRUE(WriteClientHello(written.stream, hello));
    // Only the path was set on this hello, so the comparison also holds its defaults to version
    // 330, build 43434 and flag 1.
    EXPECT_EQ(written.Written(), HelloWithPath(4096, 4096));
}

}  // namespace
