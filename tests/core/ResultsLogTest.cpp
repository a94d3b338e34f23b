// The results log: filing, contexts, parameter substitution, the stream form
// against hand-written bytes, notifications and the request registry.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <thread>
#include <vector>

#include "results/ResultsLog.h"
#include "ryn/DynamicBuffer.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "support/Bytes.h"
#include "support/Waiting.h"

namespace {

// A message's context in these tests: an asset-id property. Its name, AssetID, is also what the
// byte-exact write test looks for in the stream.
KorvexPropertyPtr AssetId(const KUID& kuid) {
    KorvexPropertyPtr p;
    p.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
    return p;
}

// The text's bytes, with its NUL when asked.
Bytes Ascii(const char* text, bool nul) {
    Bytes out = TextBytes(text);
    // Message text is written with a length that counts no NUL, as 02000000 before "hi". Property
    // names and asset-id text do count theirs, as 08000000 before "AssetID", so the caller has to
    // choose.
    if (nul) out.push_back(0);
    return out;
}

// Keeps what a pipe delivers, in order of arrival. The same index in both vectors belongs to one
// message, and the name is copied into a std::string so it can be checked after the message is
// gone.
struct Recorder : NuMessageRecipient {
    int ReceiveMessage(const NuMessageData& m) override {
        names.push_back(m.name.c_str());
        words.push_back(m.word);
        return 1;
    }
    std::vector<std::string> names;
    std::vector<uintptr_t> words;
};

struct SubstitutionCase {
    const char* text;
    const char* name;
    const char* value;
    const char* expected;
};

class Substitution : public ::testing::TestWithParam<SubstitutionCase> {};

TEST_P(Substitution, ReplacesThePattern) {
    const SubstitutionCase& c = GetParam();
    Ryn::AnsiString text(c.text);
    // The text is edited in place. The closing bracket belongs to the pattern, so with x set to 1
    // the text "$(XY) $(X)" keeps its first part and becomes "$(XY) 1".
    SubstituteMessageParameter(text, c.name, c.value);
    EXPECT_EQ(text.Std(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Substitution,
    ::testing::Values(
        SubstitutionCase{"Unable to search path: '$(FILE_NAME)'", "file_name", "C:\\a", "Unable to search path: 'C:\\a'"},
        SubstitutionCase{"x $(file_Name) y", "FILE_NAME", "v", "x v y"},            // any case, both sides
        SubstitutionCase{"$(A)$(A)", "a", "1", "11"},                                // every occurrence
        SubstitutionCase{"[$(X)]", "x", "$(X)", "[$(X)]"},                           // never expanded again
        SubstitutionCase{"a$(X)b", "x", "", "ab"},                                   // an empty value removes it
        SubstitutionCase{"$(XY) $(X)", "x", "1", "$(XY) 1"},
        SubstitutionCase{"no pattern", "x", "1", "no pattern"}));

TEST(ResultsLog, ParameterSoupFillsTheText) {
    SoupPtr parameters;
    parameters.SetNamedTag("file_name", "C:\\a");
    parameters.SetNamedTag("count", 3);
    parameters.SetNamedTag("assetid", KUID(5, 10, 1));
    ResultsLog log;
    log.AddMessage(3, KorvexPropertyPtr(), Ryn::String("Unable to search path: '$(FILE_NAME)'"), &parameters);
    // Tags that are not strings are put in as text: 3 becomes "3" and KUID(5, 10, 1) becomes
    // "<kuid2:5:10:1>". No tag is named other, so that pattern stays as it stands.
    log.AddMessage(2, KorvexPropertyPtr(), Ryn::String("$(Count) of $(ASSETID), $(other)"), &parameters);
    EXPECT_STREQ(log.GetEntries().At(0)->text.c_str(), "Unable to search path: 'C:\\a'");
    EXPECT_STREQ(log.GetEntries().At(1)->text.c_str(), "3 of <kuid2:5:10:1>, $(other)");
}

TEST(ResultsLog, CountsBySeverityAndMarksUnwritten) {
    ResultsLog log;
    // An empty new log has nothing to save, so it starts out as written. The first message clears
    // the mark.
    EXPECT_TRUE(log.IsWritten());
    // Severity 1 counts as a plain line, 2 as a warning and 3 as an error. The entries with 4, 7
    // and 0 are kept too but enter none of these three counters, so the counters add up to 4 for 7
    // entries.
    for (int severity : {1, 2, 3, 3, 4, 7, 0}) log.AddMessage(severity, KorvexPropertyPtr(), Ryn::String("m"));
    EXPECT_EQ(log.GetEntries().Count(), 7);
    EXPECT_EQ(log.GetWarnings(), 1);
    EXPECT_EQ(log.GetErrors(), 2);
    EXPECT_EQ(log.GetPlainLines(), 1);
    EXPECT_FALSE(log.IsWritten());
}

TEST(ResultsLog, PushedContextIsUsedUntilPopped) {
    ResultsLog log;
    log.PushContext(AssetId(KUID(5, 10, 1)));
    log.AddMessage(3, KorvexPropertyPtr(), Ryn::String("inside"));
    // A context passed with the message wins over the pushed one, which just fills in where the
    // message has none.
    log.AddMessage(3, AssetId(KUID(1, 2, 0)), Ryn::String("own"));
    log.PopContext();
    log.AddMessage(3, KorvexPropertyPtr(), Ryn::String("after"));
    log.PopContext();  // nothing left: no effect
    EXPECT_STREQ(log.GetEntries().At(0)->context.GetText().c_str(), "<kuid2:5:10:1>");
    // A KUID with version 0 takes the short form without a version; the one above, with version 1,
    // is written as kuid2.
    EXPECT_STREQ(log.GetEntries().At(1)->context.GetText().c_str(), "<kuid:1:2>");
    EXPECT_EQ(log.GetEntries().At(2)->context.Get(), nullptr);
}

TEST(ResultsLog, WritesFromAFirstIndexByteExact) {
    ResultsLog log;
    log.AddMessage(1, KorvexPropertyPtr(), Ryn::String("skipped"));
    log.AddMessage(2, KorvexPropertyPtr(), Ryn::String("w"));
    log.AddMessage(3, AssetId(KUID(1, 2, 0)), Ryn::String("e"));
    Memory memory;
    // Starting at index 1 leaves out the first entry, so the stream's count is 2. Writing from a
    // later index still marks the log as written.
    log.Write(memory.stream, 1);
    EXPECT_TRUE(log.IsWritten());

    // Little-endian layout: version 0 and the entry count, then for each entry its severity, text
    // length, text and context type. Type 0 means no context and ends the entry. Type 8 is
    // followed by the name and the asset-id text, each with its length: "<kuid:1:2>" is 10
    // characters plus a NUL, hence 0B.
    EXPECT_EQ(memory.Written(), Concat({Hex("00000000 02000000  02000000 01000000 77 00000000  03000000 01000000 65"),
                                        Hex("08000000 08000000"), Ascii("AssetID", true), Hex("0B000000"),
                                        Ascii("<kuid:1:2>", true)}));

    memory.stream.Rewind();
    ResultsLog copy;
    copy.Read(memory.stream);
    ASSERT_EQ(copy.GetEntries().Count(), 2);
    EXPECT_EQ(copy.GetWarnings(), 1);
    EXPECT_EQ(copy.GetErrors(), 1);
    EXPECT_STREQ(copy.GetEntries().At(0)->text.c_str(), "w");
    EXPECT_STREQ(copy.GetEntries().At(1)->context.GetText().c_str(), "<kuid:1:2>");
    // Entries that were read count as unwritten in the log that received them, even though they
    // came from a stream.
    EXPECT_FALSE(copy.IsWritten());
}

TEST(ResultsLog, FirstIndexOutsideTheEntriesWritesNoEntry) {
    ResultsLog log;
    log.AddMessage(3, KorvexPropertyPtr(), Ryn::String("e"));
    // The one entry has index 0. First indexes 1 and 5 lie past it and give a count of 0, while -3
    // is taken as the beginning and gives 1.
    for (int32_t first : {1, 5, -3}) {
        Memory memory;
        log.Write(memory.stream, first);
        Bytes bytes = memory.Written();
        // The count sits in bytes 4 to 7, after the version, lowest byte first.
        int32_t count = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
        EXPECT_EQ(count, first < 0 ? 1 : 0) << first;
    }
}

TEST(ResultsLog, ReadsEntriesWrittenByAPeer) {
    // One entry of severity 4 with an asset-id context written as "kuid" of
    // another spelling, one with a type-3 property (dropped).
    Memory memory(Concat({Hex("00000000 02000000 04000000 02000000"), Ascii("hi", false), Hex("08000000 05000000"),
                          Ascii("kuid", true), Hex("0E000000"), Ascii("<KUID2:7:8:9>", true),
                          Hex("01000000 00000000 03000000 02000000"), Ascii("n", true), Hex("02000000"),
                          Ascii("v", true)}));
    TBuffer& stream = memory.stream;
    ResultsLog log;
    log.Read(stream);
    ASSERT_EQ(log.GetEntries().Count(), 2);
    // The spelling is normalised on reading: <KUID2:7:8:9> comes back in lower case.
    EXPECT_STREQ(log.GetEntries().At(0)->context.GetText().c_str(), "<kuid2:7:8:9>");
    EXPECT_EQ(log.GetEntries().At(1)->severity, 1);
    // Dropping the property still has to consume its bytes and keep its entry, which is why the
    // entry is counted below and the stream ends without an error.
    EXPECT_EQ(log.GetEntries().At(1)->context.Get(), nullptr);
    EXPECT_EQ(log.GetPlainLines(), 1);
    EXPECT_EQ(stream.GetError(), 0);
}

TEST(ResultsLog, DamagedCountStopsAtTheFirstStreamError) {
    // The count claims 0x7FFFFFFF entries, but the bytes hold just one. The loop must end on the
    // stream error, and the failed second read must not leave an entry behind.
    Memory memory(Hex("00000000 FFFFFF7F 03000000 01000000 61 00000000"));
    TBuffer& stream = memory.stream;
    ResultsLog log;
    log.Read(stream);
    EXPECT_EQ(log.GetEntries().Count(), 1);
    EXPECT_EQ(log.GetErrors(), 1);
    EXPECT_EQ(stream.GetError(), 4);
}

TEST(ResultsLog, OtherVersionAddsNothingButNotifies) {
    Memory memory(Hex("01000000 01000000 03000000 00000000 00000000"));
    TBuffer& stream = memory.stream;
    ResultsLog log;
    Recorder peer;
    NuMessagePipe end;
    // The second argument receives at the far end of the pipe, the third at the log's own end,
    // where nobody listens here.
    log.AttachPipe(end, &peer, nullptr);
    log.Read(stream);
    EXPECT_EQ(log.GetEntries().Count(), 0);
    EXPECT_FALSE(log.IsWritten());
    ASSERT_EQ(peer.names.size(), 1u);
    EXPECT_EQ(peer.names[0], "list-updated");
    // The message word is the log's address, so a recipient can tell which log has changed.
    EXPECT_EQ(peer.words[0], reinterpret_cast<uintptr_t>(&log));
}

TEST(ResultsLog, CopyFromReplacesEntriesAndCounts) {
    ResultsLog source, target;
    source.AddMessage(2, AssetId(KUID(1, 2, 0)), Ryn::String("w"));
    source.AddMessage(3, KorvexPropertyPtr(), Ryn::String("e"));
    target.AddMessage(3, KorvexPropertyPtr(), Ryn::String("old"));
    target.AddMessage(3, KorvexPropertyPtr(), Ryn::String("old"));
    target.CopyFrom(source);
    // Copying a log onto itself must not empty it before its entries are read.
    target.CopyFrom(target);
    ASSERT_EQ(target.GetEntries().Count(), 2);
    // The counters are replaced along with the entries: the two old errors are gone and the
    // source's single one remains.
    EXPECT_EQ(target.GetErrors(), 1);
    EXPECT_EQ(target.GetWarnings(), 1);
    // Both logs point to the same context property; copying does not clone it.
    EXPECT_EQ(target.GetEntries().At(0)->context.Get(), source.GetEntries().At(0)->context.Get());
}

TEST(ResultsLog, TellsPeersAndCloseListeners) {
    Recorder peer, listener;
    NuMessagePipe end;
    uintptr_t word;
    {
        ResultsLog log;
        // The address is kept as a number because the log no longer exists when the words are
        // compared.
        word = reinterpret_cast<uintptr_t>(&log);
        log.AttachPipe(end, &peer, &listener);
        log.AddMessage(3, KorvexPropertyPtr(), Ryn::String("e"));
    }
    EXPECT_EQ(peer.names, (std::vector<std::string>{"list-updated", "list-destroyed"}));
    EXPECT_EQ(peer.words, (std::vector<uintptr_t>{word, word}));
    // The log's end closed when the log went: its listener heard of it.
    EXPECT_EQ(listener.names, (std::vector<std::string>{"pipe-closed"}));
    // Here the word is the address of the recipient at the other end, not that of the log.
    EXPECT_EQ(listener.words[0], reinterpret_cast<uintptr_t>(&peer));
    EXPECT_FALSE(end.link.IsLinked());
}

TEST(ResultsLog, RegistryForgetsADestroyedLog) {
    auto* log = new ResultsLog;
    RegisterResultsLog(7, log);
    // One log may be registered under several ids. Removing id 7 leaves id 8 to be cleared by the
    // destructor, or a lookup would return a dangling pointer.
    RegisterResultsLog(8, log);
    EXPECT_EQ(FindResultsLog(7), log);
    UnregisterResultsLog(7);
    EXPECT_EQ(FindResultsLog(7), nullptr);
    delete log;
    EXPECT_EQ(FindResultsLog(8), nullptr);
}

// A message filed under a request reaches its log whole even when the log
// ends meanwhile on another thread: the end waits for the filing.
TEST(ResultsLog, ALogEndingWhileFiledIntoWaitsForTheFiling) {
    auto* log = new ResultsLog;
    RegisterResultsLog(9, log);
    std::thread ender;
    std::atomic<pid_t> enderId{0};
    std::atomic<bool> ended{false};
    const bool filed = FileInResultsLog(9, [&](ResultsLog& into) {
        ender = std::thread([&] {
            // Published before the delete, so that the filing thread knows which thread to watch
            // while it blocks.
            enderId = KernelThreadId();
            delete log;
            ended = true;
        });
        // The ender is stuck on the registry until this filing returns.
        ASSERT_TRUE(WaitUntil([&] { return enderId != 0 && IsBlockedInSystemCall(enderId, SYS_futex); }));
        EXPECT_FALSE(ended.load());
        into.AddMessage(Severity::Warning, KorvexPropertyPtr(), Ryn::String("filed while the log ends"));
        EXPECT_EQ(into.GetEntries().Count(), 1);
    });
    // The join belongs after the filing. Inside the callback it would deadlock, as the ender waits
    // for the callback to return.
    ender.join();
    EXPECT_TRUE(filed);
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(FileInResultsLog(9, [](ResultsLog&) { ADD_FAILURE() << "a gone log was filed into"; }));
}

TEST(ResultsLog, ThreadsAddConcurrently) {
    ResultsLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log] {
            for (int i = 0; i < 500; ++i) log.AddMessage(2, KorvexPropertyPtr(), Ryn::String("w"));
        });
    // All threads must be done before the totals are read. Four threads with 500 messages each
    // give 2000, and a lost update would show in the entries or in the warning counter.
    for (auto& t : threads) t.join();
    EXPECT_EQ(log.GetEntries().Count(), 2000);
    EXPECT_EQ(log.GetWarnings(), 2000);
}

}  // namespace
