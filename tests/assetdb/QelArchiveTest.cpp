// Asset archives and the install of asset soups: the archive bytes against
// fixtures written by hand, the record walk over damaged archives in memory
// and in files, the writer and the install's requests against a fake daemon,
// and installs against a real daemon in a temporary installation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelArchive.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "results/ResultsLog.h"
#include "os/DiskSpace.h"
#include "soup/BinarySoup.h"
#include "soup/LZSS.h"
#include "soup/Property.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "support/Bytes.h"
#include "support/ClientInstall.h"
#include "support/FakeDaemon.h"
#include "support/ScriptedSteps.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// The id goes into each test header and into each read. The walk accepts an archive only if both
// agree, which the case with kArchiveId + 1 (8 in the header, 7 asked for) checks.
constexpr int32_t kArchiveId = 7;

// The arguments are user id, content id and version. Only the content id differs between the four,
// so a mix-up of records shows up as a wrong KUID and not as a failed parse.
const KUID kA(5, 10, 1);  // folder "kuid2_5_10_1"
const KUID kB(5, 11, 1);
const KUID kC(5, 12, 1);
const KUID kD(5, 13, 1);

// Stream form: content id, then (version << 25) | user id.
const Bytes kStreamA = Hex("0A 00 00 00  05 00 00 02");
// Worked out for version 1 and user 5: (1 << 25) | 5 is 0x02000005, which is stored low byte first
// as 05 00 00 02, after content id 11 as 0B 00 00 00.
const Bytes kStreamB = Hex("0B 00 00 00  05 00 00 02");
const Bytes kStreamC = Hex("0C 00 00 00  05 00 00 02");
const Bytes kStreamD = Hex("0D 00 00 00  05 00 00 02");
// These eight bytes stand where a record's KUID would and end the list of records. No end position
// follows them.
const Bytes kStreamNull = Hex("FF FF FF FF  FF FF FF FF");

// Soup KUID tags hold the same words the other way round.
const char* const kSoupA = "05 00 00 02  0A 00 00 00";
// Kept apart from the stream form so that a record can be headed by one asset and hold a soup
// naming another, as the case with kStreamA over kSoupB does.
const char* const kSoupB = "05 00 00 02  0B 00 00 00";
const char* const kSoupD = "05 00 00 02  0D 00 00 00";

// Float format numbers: 3.3, 3.2, a NaN.
const Bytes kFormat33 = Hex("33 33 53 40");
// Lies just below 3.3 and must lead to mode 2 instead of 10. The NaN has to take the same way,
// although every ordered comparison with it is false.
const Bytes kFormat32 = Hex("CD CC 4C 40");
const Bytes kFormatNaN = Hex("00 00 C0 7F");

// A binary soup of the KUID tag "kuid" and the text tag "n" of one letter,
// which tells the records apart: header (body 0x1D bytes), then the records
// (size, name size, name, type, value).
Bytes EntrySoup(const char* kuidTag, char letter) {
    // The sizes add up as follows: the first record is 4 + 15 bytes and the second 4 + 6, so the
    // body is 29 = 0x1D. With the 16 header bytes the soup is 45 bytes long, the number that the
    // record positions in these tests build on. A letter of another length would need new sizes.
    return Concat({Hex("41 43 53 24  01 00 00 00  00 00 00 00  1D 00 00 00"),
                   Hex("0F 00 00 00  05 6B 75 69 64 00  0D"), Hex(kuidTag),
                   Hex("06 00 00 00  02 6E 00  03"), Bytes{uint8_t(letter), 0}});
}

// The text tag "n" alone: a data soup that names no asset.
Bytes SoupWithoutKUID(char letter) {
    // Only the second record of EntrySoup remains, so the body is 4 + 6 = 10 = 0x0A. The soup
    // itself is well formed; what it lacks is the tag that would name an asset.
    return Concat({Hex("41 43 53 24  01 00 00 00  00 00 00 00  0A 00 00 00"), Hex("06 00 00 00  02 6E 00  03"),
                   Bytes{uint8_t(letter), 0}});
}

std::string Str(const Ryn::String& text) { return text.Std(); }
std::string Str(const Ryn::PString& text) { return std::string(text.View()); }
std::string Tag(const KUID& kuid) { return Str(kuid.ToTagString()); }

Bytes ReadFile(const std::string& path) {
    // A file that cannot be opened gives empty bytes and no error, so a comparison with the
    // expected content is what fails.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    // Truncating matters where a path is used again: otherwise the tail of a longer earlier file
    // would stay behind the new bytes and the size in an archive header would no longer fit.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Entries as "<severity> <text> @<context>".
std::vector<std::string> Entries(ResultsLog& log) {
    std::vector<std::string> out;
    // The log stays locked for the whole loop because the entries are read by reference. The
    // strings are copied out, so the result can be used after the unlock.
    log.Lock();
    for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next()) {
        const ResultsLogEntry& entry = *it.Get();
        // An entry without a context ends in a bare "@", as kUnreadable does. One about an asset
        // ends in its tag, such as "@<kuid2:5:10:1>".
        out.push_back(std::to_string(entry.severity) + " " + entry.text.Std() + " @" + Str(entry.context.GetText()));
    }
    log.Unlock();
    return out;
}

bool Holds(const std::vector<std::string>& entries, const std::string& line) {
    // Compares whole lines, with severity and context. A text logged under another asset or with
    // another severity does not count as held.
    for (const std::string& e : entries)
        if (e == line) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries) out += e + "\n";
    return out;
}

std::vector<KUID> ToVector(KUIDList& list) {
    std::vector<KUID> out;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) out.push_back(*it.Get());
    return out;
}

// The English interface text of the sources, installed below the root.
void InstallInterfaceText(const std::string& root) {
    fs::create_directories(fs::path(root) / "data");
    fs::copy_file(fs::path(testpaths::kSourceDir) / "data" / "interfacetext.txt",
                  fs::path(root) / "data" / "interfacetext.txt", fs::copy_options::overwrite_existing);
    // The tests compare complete English sentences, so the language is set back to the default and
    // the shared text database is invalidated. Texts loaded for an earlier test's root would
    // otherwise stay in use.
    SetInterfaceLanguage(nullptr);
    InterfaceTextDB::Instance().Invalidate();
}

// An install refused because the asset is open for editing.
std::string OpenForEditError(const std::string& kuid) {
    // The KUID appears twice on purpose: once inside the message and once as the context that
    // Entries puts after the "@".
    return "3 " + kuid + " is open for editing: commit or revert it before installing over it @" + kuid;
}

// The walk gives this one message for every kind of damage, and for a wrong magic or id. Only an
// unknown version has a text of its own. It is logged without a context, hence the bare "@".
const std::string kUnreadable = "3 The asset archive is damaged or does not belong to this request @";

// ---- Archive bytes assembled in a test ----

// Header, records and end record; the whole size goes into the header's end
// position when the bytes are taken, give or take `endDelta`.
struct ArchiveBytes {
    Bytes bytes;
    // Offset of the end position within the header. It is 12 for version 1, after magic, version
    // and format, and 8 for other versions, which are written without the format number.
    size_t endField;

    explicit ArchiveBytes(int32_t version = 1, const Bytes& format = kFormat33, int32_t id = kArchiveId,
                          int32_t magic = 0x6B617263) {
        bytes = Concat({LE32(magic), LE32(version)});
        // Only version 1 carries the format number. A version 0 header is thus 16 bytes long and a
        // version 1 header 20, which shifts the positions of all records behind it.
        if (version == 1) bytes = Concat({bytes, format});
        endField = bytes.size();
        // The zero only holds the place: the size is not known until all records are in, and Take
        // writes it.
        bytes = Concat({bytes, LE32(0), LE32(id)});
    }
    // Computes the honest end position, counted from the start of the archive: the 12 bytes are
    // the KUID (8) and the position itself (4). A first record with a 45 byte soup after the 20
    // byte header ends at 20 + 12 + 45 = 77 = 0x4D.
    ArchiveBytes& Record(const Bytes& kuid, const Bytes& soup) {
        return RecordEndingAt(kuid, int32_t(bytes.size() + 12 + soup.size()), soup);
    }
    // Writes whatever end position it is given, so a test can make a record lie about its length
    // while the bytes themselves stay in place.
    ArchiveBytes& RecordEndingAt(const Bytes& kuid, int32_t end, const Bytes& soup) {
        bytes = Concat({bytes, kuid, LE32(end), soup});
        return *this;
    }
    // Must come after the last record. Leaving the call out gives an archive that stops without
    // its end record, which is one of the damaged cases.
    ArchiveBytes& End() {
        bytes = Concat({bytes, kStreamNull});
        return *this;
    }
    // Works on a copy, so the builder itself keeps the zero in its header. With a delta of 1 or -1
    // the header misstates the size by one byte while everything else stays valid.
    Bytes Take(int32_t endDelta = 0) const {
        Bytes out = bytes;
        // Taken from the actual byte count, so bytes that a test appended by hand are included and
        // the header stays right for them.
        const Bytes end = LE32(int32_t(out.size()) + endDelta);
        std::copy(end.begin(), end.end(), out.begin() + std::ptrdiff_t(endField));
        return out;
    }
};

// What the walk handed over: the KUID, the entry's letter and the mode.
struct Taken {
    KUID kuid;
    char letter;
    int32_t mode;
    // Needed to compare whole vectors of these. The order of the elements counts too, so the tests
    // also fix that records are handed over in archive order.
    bool operator==(const Taken& o) const { return kuid == o.kuid && letter == o.letter && mode == o.mode; }
};

// Lets a failed comparison print the KUID, letter and mode of each element in readable form.
std::ostream& operator<<(std::ostream& out, const Taken& t) {
    return out << Tag(t.kuid) << " '" << t.letter << "' mode " << t.mode;
}

struct WalkResult {
    bool ok = false;
    std::vector<Taken> taken;
    std::vector<std::string> entries;
};

// Runs the walk with two callbacks: the first says whether a KUID is wanted, the second notes what
// was handed over. Nothing is installed, so the walk can be tested without a daemon.
WalkResult Walk(TStream& stream, const std::vector<KUID>& wanted) {
    WalkResult result;
    ResultsLog log;
    result.ok = WalkQelArchive(
        stream, kArchiveId, &log,
        [&wanted](const KUID& kuid) { return std::find(wanted.begin(), wanted.end(), kuid) != wanted.end(); },
        [&result](const KUID& kuid, ContentPackage& entry, int32_t mode) {
            // An entry without the tag "n" is noted as '?', which keeps the empty string from
            // being indexed and shows the odd entry in the comparison.
            const std::string letter = Str(entry.GetNamedTag("n"));
            result.taken.push_back({kuid, letter.empty() ? '?' : letter[0], mode});
        });
    result.entries = Entries(log);
    return result;
}

// An installation folder of its own, with the interface text, for the tests
// that need no daemon.
class ArchiveFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share the name, which is why TearDown removes the folder.
        root_ = fs::temp_directory_path() / ("korvex-archive-" + std::to_string(getpid()));
        fs::create_directories(root_ / "bin");
        InstallInterfaceText(root_.string());
        InitInstallPaths(root_.string());
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string File(const std::string& name) const { return (root_ / name).string(); }

    // The walk over a memory stream and over a file of the same bytes: both
    // must give the same result (a file stream records an error when a
    // read-ahead meets its end, a memory stream does not).
    WalkResult WalkBoth(const Bytes& bytes, const std::vector<KUID>& wanted) {
        Memory memory(bytes);
        WalkResult inMemory = Walk(memory.stream, wanted);
        const std::string path = File("walk.crak");
        WriteBytes(path, bytes);
        TFile file;
        // This has to be an EXPECT: an ASSERT returns without a value and would not compile in a
        // function that returns a result.
        EXPECT_TRUE(file.Open(path.c_str(), TFile::kModeRead));
        WalkResult inFile = Walk(file, wanted);
        EXPECT_EQ(inMemory.ok, inFile.ok);
        EXPECT_EQ(inMemory.taken, inFile.taken);
        EXPECT_EQ(inMemory.entries, inFile.entries);
        // The memory result stands for both, since any difference from the file walk has already
        // been reported above.
        return inMemory;
    }

    fs::path root_;
};

// Test names and printed parameters from a case's "what".
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    // Test names in googletest may hold only letters, digits and underscores, so "format 3.3:
    // every" becomes "format_3_3__every". Two cases must not differ in punctuation alone, or their
    // names would collide. The cast is needed because isalnum is undefined for negative char
    // values.
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
    return name;
}

// ---- The record walk ----

struct WalkCase {
    // Serves both as the test's name, through CaseName, and as its printed parameter.
    const char* what;
    // A function and not the bytes, so that a case can build its archive in several steps and does
    // so only when its test runs.
    std::function<Bytes()> archive;
    std::vector<KUID> wanted;
    bool ok;
    // May be filled even if the walk fails: records ahead of the damage have been handed over by
    // the time it is found, and they are not taken back.
    std::vector<Taken> taken;
    std::string entry;  // the one log entry expected; empty for none
};

const std::vector<KUID> kAll = {kA, kB, kC, kD};

std::vector<WalkCase> WalkCases() {
    return {
        {"format 3.3: every record with mode 10",
         [] { return ArchiveBytes().Record(kStreamA, EntrySoup(kSoupA, 'a')).Record(kStreamB, EntrySoup(kSoupB, 'b')).End().Take(); },
         kAll, true, {{kA, 'a', 10}, {kB, 'b', 10}}, ""},
        {"version 0: mode 2",
         [] { return ArchiveBytes(0).Record(kStreamA, EntrySoup(kSoupA, 'a')).End().Take(); }, kAll, true,
         {{kA, 'a', 2}}, ""},
        {"format 3.2: mode 2",
         [] { return ArchiveBytes(1, kFormat32).Record(kStreamA, EntrySoup(kSoupA, 'a')).End().Take(); }, kAll,
         true, {{kA, 'a', 2}}, ""},
        {"format NaN: mode 2",
         [] { return ArchiveBytes(1, kFormatNaN).Record(kStreamA, EntrySoup(kSoupA, 'a')).End().Take(); }, kAll,
         true, {{kA, 'a', 2}}, ""},
        {"no records", [] { return ArchiveBytes().End().Take(); }, kAll, true, {}, ""},
        {"unwanted records are skipped",
         [] {
             // Wants only the middle one of three records, so the walk has to step correctly both
             // over a record before the wanted one and over one after it.
             return ArchiveBytes().Record(kStreamA, EntrySoup(kSoupA, 'a')).Record(kStreamB, EntrySoup(kSoupB, 'b'))
                 .Record(kStreamD, EntrySoup(kSoupD, 'd')).End().Take();
         },
         {kB}, true, {{kB, 'b', 10}}, ""},
        {"a soup naming another asset is skipped",
         [] { return ArchiveBytes().Record(kStreamA, EntrySoup(kSoupB, 'x')).Record(kStreamB, EntrySoup(kSoupB, 'b')).End().Take(); },
         kAll, true, {{kB, 'b', 10}}, ""},
        {"a damaged soup is skipped",
         [] { return ArchiveBytes().Record(kStreamA, Hex("41 43 53 24 01")).Record(kStreamB, EntrySoup(kSoupB, 'b')).End().Take(); },
         kAll, true, {{kB, 'b', 10}}, ""},
        {"a soup whose length runs past its record is skipped",
         [] {
             // The soup claims a body of 0x1D bytes; its record ends 4 bytes short of it.
             Bytes soup = EntrySoup(kSoupA, 'a');
             // Record computes its end from the shortened soup, 20 + 12 + 41 = 73, so the record's
             // own frame is right and the next one starts where it should. Only the soup claims
             // more than the record holds, and that costs this one entry, not the archive.
             soup.resize(soup.size() - 4);
             return ArchiveBytes().Record(kStreamA, soup).Record(kStreamB, EntrySoup(kSoupB, 'b')).End().Take();
         },
         kAll, true, {{kB, 'b', 10}}, ""},
        {"version 2",
         [] { return ArchiveBytes(2).Record(kStreamA, EntrySoup(kSoupA, 'a')).End().Take(); }, kAll, false, {},
         "3 The asset archive has version 2, which this program cannot read @"},
        {"end position one past the size",
         [] { return ArchiveBytes().Record(kStreamA, EntrySoup(kSoupA, 'a')).End().Take(1); }, kAll, false, {},
         kUnreadable},
        {"end position one short of the size",
         [] { return ArchiveBytes().Record(kStreamA, EntrySoup(kSoupA, 'a')).End().Take(-1); }, kAll, false, {},
         kUnreadable},
        {"another magic",
         [] { return ArchiveBytes(1, kFormat33, kArchiveId, 0x6B617264).End().Take(); }, kAll, false, {},
         kUnreadable},
        {"another archive id", [] { return ArchiveBytes(1, kFormat33, kArchiveId + 1).End().Take(); }, kAll, false,
         {}, kUnreadable},
        {"nothing at all", [] { return Bytes(); }, kAll, false, {}, kUnreadable},
        {"a header cut short", [] { return Hex("63 72 61 6B  01 00 00 00  33 33"); }, kAll, false, {}, kUnreadable},
        {"a record ending where it starts",
         [] { return ArchiveBytes().RecordEndingAt(kStreamA, 20, EntrySoup(kSoupA, 'a')).End().Take(); }, kAll,
         false, {}, kUnreadable},
        {"a record ending before its soup, unwanted",
         [] { return ArchiveBytes().RecordEndingAt(kStreamA, 31, EntrySoup(kSoupA, 'a')).End().Take(); }, {kB},
         false, {}, kUnreadable},
        {"a record pointing back at the one before",
         [] {
             // The first record ends at 77, yet the second claims to end at 20, the start of the
             // first. Following that position would read the same records over and over, so the
             // walk has to stop with an error, after it has handed over the first.
             return ArchiveBytes().Record(kStreamA, EntrySoup(kSoupA, 'a'))
                 .RecordEndingAt(kStreamB, 20, EntrySoup(kSoupB, 'b')).End().Take();
         },
         kAll, false, {{kA, 'a', 10}}, kUnreadable},
        {"a record ending past the end",
         [] { return ArchiveBytes().RecordEndingAt(kStreamA, 1000, EntrySoup(kSoupA, 'a')).End().Take(); }, kAll,
         false, {}, kUnreadable},
        {"no end record",
         [] { return ArchiveBytes().Record(kStreamA, EntrySoup(kSoupA, 'a')).Take(); }, kAll, false,
         {{kA, 'a', 10}}, kUnreadable},
        {"the end record cut short",
         [] {
             ArchiveBytes archive;
             archive.Record(kStreamA, EntrySoup(kSoupA, 'a'));
             // Half of the eight bytes of the end record. The header still gives the true size of
             // 77 + 4 = 81, so the cut itself is what the walk must notice.
             archive.bytes = Concat({archive.bytes, Hex("FF FF FF FF")});
             return archive.Take();
         },
         kAll, false, {{kA, 'a', 10}}, kUnreadable},
        {"a record cut short in its end position",
         [] {
             ArchiveBytes archive;
             archive.Record(kStreamA, EntrySoup(kSoupA, 'a'));
             // The second record breaks off after its KUID and two of the four bytes of its end
             // position. The builder only writes whole records, so the bytes are appended
             // directly.
             archive.bytes = Concat({archive.bytes, kStreamB, Hex("4D 00")});
             return archive.Take();
         },
         kAll, false, {{kA, 'a', 10}}, kUnreadable},
    };
}

// Found by googletest through the argument type; without it a case would be printed as a dump of
// its bytes.
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.what; }

// ArchiveFolder is a plain fixture that TEST_F tests use as well, so the parameter comes in
// through a second base.
class QelArchiveWalk : public ArchiveFolder, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(QelArchiveWalk, Records) {
    const WalkCase& c = GetParam();
    const WalkResult result = WalkBoth(c.archive(), c.wanted);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.taken, c.taken);
    // An empty entry stands for an empty log, not for an entry without text. The comparison is
    // exact, so a skipped record that logged a warning would fail its case.
    const std::vector<std::string> expected = c.entry.empty() ? std::vector<std::string>{} : std::vector{c.entry};
    EXPECT_EQ(result.entries, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, QelArchiveWalk, ::testing::ValuesIn(WalkCases()), CaseName<WalkCase>);

// The whole header and record written out by hand: a reader of these bytes
// takes the one asset with mode 10.
TEST_F(ArchiveFolder, HandWrittenArchiveReads) {
    // Built without ArchiveBytes, so that a mistake shared by the builder and the reader cannot
    // hide. The size is 20 for the header, 8 + 4 + 45 for the record and 8 for the end record,
    // together 85 = 0x55.
    const Bytes archive = Concat({Hex("63 72 61 6B  01 00 00 00  33 33 53 40  55 00 00 00  07 00 00 00"),
                                  kStreamA, Hex("4D 00 00 00"), EntrySoup(kSoupA, 'a'), kStreamNull});
    ASSERT_EQ(archive.size(), 0x55u);
    const WalkResult result = WalkBoth(archive, kAll);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.taken, (std::vector<Taken>{{kA, 'a', 10}}));
}

TEST_F(ArchiveFolder, ReadingRefusesWhatIsNoArchive) {
    KUIDList wanted;
    wanted.PushBack(kA);
    ResultsLog log;
    // A file that does not exist gives the same message as a damaged one. Both reads use one log,
    // so the expected entries are in the order of the calls.
    EXPECT_FALSE(ReadQelArchive(kArchiveId, wanted, File("missing.crak").c_str(), &log));
    WriteBytes(File("version9.crak"), ArchiveBytes(9).End().Take());
    EXPECT_FALSE(ReadQelArchive(kArchiveId, wanted, File("version9.crak").c_str(), &log));
    EXPECT_EQ(Entries(log), (std::vector<std::string>{
                                kUnreadable, "3 The asset archive has version 9, which this program cannot read @"}));
    // A refused archive must leave the list alone, because KUIDs are taken off it only for assets
    // that were installed.
    EXPECT_EQ(ToVector(wanted), std::vector<KUID>{kA});
}

TEST_F(ArchiveFolder, AnArchiveThatCannotBeCreatedIsAnError) {
    KUIDList list;
    ResultsLog log;
    // The folders above the file do not exist and the writer does not create them. The list is
    // empty, so no daemon is needed to get to the error.
    EXPECT_FALSE(WriteQelArchiveFile(File("no/such/folder/a.crak").c_str(), kArchiveId, list, &log));
    EXPECT_EQ(Entries(log), std::vector<std::string>{"3 Unable to write files to disk @"});
}

// ---- The writer against a fake daemon's data soups ----

class QelArchiveWriter : public ScriptedStepsTest {
protected:
    void SetUp() override { InstallInterfaceText(daemon_.Root()); }
    std::string File(const std::string& name) const { return daemon_.Root() + "/" + name; }

    // Request 48 of the KUID with option 0.
    static Step DataSoup(const Bytes& kuid, const Bytes& reply) { return {48, Concat({kuid, LE32(0)}), reply}; }
};

TEST_F(QelArchiveWriter, OneAssetMatchesTheFixture) {
    // The reply goes into the file byte for byte: the expected archive below holds the very soup
    // that the fake daemon sends here.
    Serve({DataSoup(kStreamA, EntrySoup(kSoupA, 'a'))});
    KUIDList list;
    list.PushBack(kA);
    ResultsLog log;
    EXPECT_TRUE(WriteQelArchiveFile(File("one.crak").c_str(), kArchiveId, list, &log));
    Done();
    // Header of 20 bytes; the record ends at 20 + 12 + 45 = 0x4D; the end
    // record makes the whole 0x55.
    const Bytes expected = Concat({Hex("63 72 61 6B  01 00 00 00  33 33 53 40  55 00 00 00  07 00 00 00"), kStreamA,
                                   Hex("4D 00 00 00"), EntrySoup(kSoupA, 'a'), kStreamNull});
    EXPECT_EQ(ReadFile(File("one.crak")), expected);
    EXPECT_EQ(Entries(log), std::vector<std::string>{});
}

// An asset whose data soup names no asset (or the daemon has none) is left
// out and the result is false; the others are written, and read back with
// mode 10.
TEST_F(QelArchiveWriter, AssetsWithoutKUIDAreLeftOut) {
    // Four requests for a list of five: the null KUID is passed over without asking the daemon.
    // Written as a record it would read as the end record and cut off everything behind it.
    Serve({DataSoup(kStreamA, EntrySoup(kSoupA, 'a')), DataSoup(kStreamB, SoupWithoutKUID('b')),
           DataSoup(kStreamC, {}), DataSoup(kStreamD, EntrySoup(kSoupD, 'd'))});
    KUIDList list;
    for (const KUID& kuid : {kA, NullKUID, kB, kC, kD}) list.PushBack(kuid);
    ResultsLog log;
    // False reports that something is absent, not that the file is unusable: the archive is
    // complete and closed with its end record.
    EXPECT_FALSE(WriteQelArchiveFile(File("some.crak").c_str(), kArchiveId, list, &log));
    Done();

    // The positions close up over the assets left out: the record of kD starts at 77, directly
    // behind that of kA, and ends at 77 + 12 + 45 = 134.
    const Bytes expected = ArchiveBytes()
                               .Record(kStreamA, EntrySoup(kSoupA, 'a'))
                               .Record(kStreamD, EntrySoup(kSoupD, 'd'))
                               .End()
                               .Take();
    const Bytes written = ReadFile(File("some.crak"));
    EXPECT_EQ(written, expected);
    Memory memory(written);
    const WalkResult result = Walk(memory.stream, kAll);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.taken, (std::vector<Taken>{{kA, 'a', 10}, {kD, 'd', 10}}));
}

// The archive carries the asset's data soup as it came; what an install from
// it will leave out is named in the log.
TEST_F(QelArchiveWriter, FilesAnInstallLeavesOutAreNamed) {
    SoupPtr files;
    files.EnsureSoup();
    ACSChunk* root = files.GetRoot();
    // Two files of which only the second is of a kind that packages do not carry, so the log also
    // shows that box.pm is not complained about.
    for (const char* name : {"box.pm", "wood.png"})
        root->AddTag(Ryn::PString(name), root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(1, "x")));
    SoupPtr entry;
    entry.SetNamedTag("kuid", kA);
    entry.SetNamedSoup("files", files);
    // Serialized once and used both as the daemon's reply and as the expected record. That proves
    // wood.png is still in the archive although the log names it.
    Memory soup;
    WriteBinarySoup(soup.stream, entry);
    Serve({DataSoup(kStreamA, soup.Written())});
    KUIDList list;
    list.PushBack(kA);
    ResultsLog log;
    // A file that an install will leave out is only a warning: the result stays true, unlike for
    // an asset that is left out as a whole.
    EXPECT_TRUE(WriteQelArchiveFile(File("png.crak").c_str(), kArchiveId, list, &log));
    Done();
    EXPECT_EQ(ReadFile(File("png.crak")), ArchiveBytes().Record(kStreamA, soup.Written()).End().Take());
    EXPECT_EQ(Entries(log), std::vector<std::string>{"2 File 'wood.png' is not carried by a package: an install "
                                                     "leaves out files of its name or kind @<kuid2:5:10:1>"});
}

// ---- The install's requests against a fake daemon ----

// A reply of request 21.
Bytes InfoReply(uint8_t stateA, uint8_t stateB, bool valid = true) {
    // Goes through the program's own serializer, so the replies follow its layout. With valid set
    // to false the reply says that the daemon does not know the asset.
    QelAssetInfo info;
    info.asset = kA;
    info.stateA = stateA;
    info.stateB = stateB;
    info.valid = valid;
    Memory memory;
    WriteQelAssetInfo(memory.stream, info);
    return memory.Written();
}

const Bytes kInfoRequestA = Concat({kStreamA, Hex("FF FF FF FF")});
// A committed asset has both bits. One that was created but never committed has only the initial
// bit, which the last prompt case uses.
constexpr uint8_t kInstalled = kQelAssetStateAInitial | kQelAssetStateAInstalled;

// An entry of the asset "Box" <kuid2:5:10:1> with the file "a.txt".
SoupPtr BoxEntry(const KUID& kuid = kA, const std::map<std::string, std::string>& files = {{"a.txt", "hello"}},
                 const char* name = "Box") {
    SoupPtr entry;
    entry.SetNamedTag("kuid", kuid);
    entry.SetNamedTag("kind", "scenery");
    entry.SetNamedTag("username", name);
    SoupPtr folder;
    // Creates the soup even if no files follow, so an entry made with an empty map still has a
    // "files" soup to add to, as the test of the size bound does.
    folder.EnsureSoup();
    for (const auto& [file, content] : files) {
        ACSChunk* root = folder.GetRoot();
        // The content goes in unpacked and the entry has no "compression" tag. A test that sets
        // that tag afterwards changes how these same bytes are read.
        root->AddTag(Ryn::PString(file),
                     root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(uint32_t(content.size()), content.data())));
    }
    entry.SetNamedSoup("files", folder);
    return entry;
}

struct Prompted {
    std::string text;
    std::string logText;
    KUID kuid;
    ResultsLog* log = nullptr;
    // Tells a handler that was never asked from one that was, and catches a second question in the
    // same install.
    int count = 0;
};

// Answers each question alike and keeps the last one for the test to look at. In these tests 0 and
// 1 refuse, and 3 lets the install go on.
class RecordingPrompt : public QelPromptHandler {
public:
    explicit RecordingPrompt(int32_t answer) : answer_(answer) {}
    int32_t Prompt(const Ryn::String& text, const Ryn::String& logText, const KUID& kuid, ResultsLog* log) override {
        seen.text = text.Std();
        seen.logText = logText.Std();
        seen.kuid = kuid;
        // Kept only to compare the address with the caller's log, so it must not be followed after
        // that log is gone.
        seen.log = log;
        ++seen.count;
        return answer_;
    }
    Prompted seen;

private:
    int32_t answer_;
};

class InstallAssetSoupRequests : public ScriptedStepsTest {
protected:
    void SetUp() override { InstallInterfaceText(daemon_.Root()); }
};

struct PromptCase {
    const char* what;
    uint8_t stateA;
    uint8_t stateB;
    const char* text;
    const char* logText;
};

class InstallAssetSoupPrompts : public InstallAssetSoupRequests,
                                public ::testing::WithParamInterface<PromptCase> {};

// The prompt follows the asset's state; an answer other than 2 and 3 ends
// the install before any handle is asked for.
TEST_P(InstallAssetSoupPrompts, RefusalEndsTheInstall) {
    const PromptCase& c = GetParam();
    // The script holds the state request and nothing more, since a refused install must not go on
    // to ask for a handle.
    Serve({{21, kInfoRequestA, InfoReply(c.stateA, c.stateB)}});
    RecordingPrompt prompt(1);
    ResultsLog log;
    EXPECT_EQ(InstallAssetSoup(BoxEntry(), &log, kQelInstallCommit, nullptr, &prompt), NullKUID);
    Done();
    EXPECT_EQ(prompt.seen.count, 1);
    EXPECT_EQ(prompt.seen.text, c.text);
    EXPECT_EQ(prompt.seen.logText, c.logText);
    EXPECT_EQ(prompt.seen.kuid, kA);
    EXPECT_EQ(prompt.seen.log, &log);
}

// The cases also fix which state wins: built in and download service each go before plain
// installed, and open for editing goes before built in. In the last case the asset is not
// installed at all, and the question is still asked because there are edits to lose.
const PromptCase kPromptCases[] = {
    {"installed", kInstalled, 0, "<kuid2:5:10:1> is already installed. Overwrite it?",
     "<kuid2:5:10:1> is already installed"},
    {"built in", kInstalled | kQelAssetStateABuiltin, 0, "<kuid2:5:10:1> is a built-in asset. Overwrite it?",
     "<kuid2:5:10:1> is a built-in asset"},
    {"from the download service", kInstalled | kQelAssetStateAFromDownload, 0,
     "<kuid2:5:10:1> was installed from the download service. Overwrite it?",
     "<kuid2:5:10:1> was installed from the download service"},
    {"open for editing", kInstalled | kQelAssetStateABuiltin, kQelAssetStateBOpenForEdit,
     "<kuid2:5:10:1> is open for editing. Overwrite it and lose its uncommitted changes?",
     "<kuid2:5:10:1> is open for editing: commit or revert it before installing over it"},
    {"created, never committed, open for editing", kQelAssetStateAInitial, kQelAssetStateBOpenForEdit,
     "<kuid2:5:10:1> is open for editing. Overwrite it and lose its uncommitted changes?",
     "<kuid2:5:10:1> is open for editing: commit or revert it before installing over it"},
};

void PrintTo(const PromptCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(States, InstallAssetSoupPrompts, ::testing::ValuesIn(kPromptCases), CaseName<PromptCase>);

// Without a prompt handler an asset open for editing is left alone: its
// uncommitted edits would be lost.
TEST_F(InstallAssetSoupRequests, OpenForEditWithoutHandlerIsAnError) {
    Serve({{21, kInfoRequestA, InfoReply(kInstalled, kQelAssetStateBOpenForEdit)}});
    ResultsLog log;
    EXPECT_EQ(InstallAssetSoup(BoxEntry(), &log, kQelInstallCommit, nullptr, nullptr), NullKUID);
    Done();
    EXPECT_EQ(Entries(log), std::vector<std::string>{OpenForEditError("<kuid2:5:10:1>")});
}

// An entry that names no asset would be created under a fresh KUID.
TEST_F(InstallAssetSoupRequests, EntryWithoutKUIDAsksNothing) {
    // An empty script: the install has to refuse before its first request, even the one for the
    // asset's state.
    Serve({});
    SoupPtr entry = BoxEntry();
    entry.RemoveNamedTag("kuid");
    ResultsLog log;
    EXPECT_EQ(InstallAssetSoup(entry, &log, kQelInstallCommit, nullptr, nullptr), NullKUID);
    Done();
    EXPECT_EQ(Entries(log), std::vector<std::string>{"3 Unable to install the asset @<NULL>"});
}

// A location that names no folder below its content folder: the files would
// land in the working folder or over the whole content folder. The handle is
// given back and the asset, opened or created for this install, reverted
// (which removes a created one again).
struct LocationCase {
    const char* what;
    bool known;      // the daemon knows the asset (handle by 30), else it is created (35)
    Bytes location;  // interned folder name, plain path
};

class InstallAssetSoupLocations : public InstallAssetSoupRequests,
                                  public ::testing::WithParamInterface<LocationCase> {};

TEST_P(InstallAssetSoupLocations, UnusableLocationRevertsAndReleases) {
    const LocationCase& c = GetParam();
    // The fake daemon's handle, which the two closing requests must send back unchanged.
    const Bytes handle = Hex("01 00 00 00  00 00 00 00");
    // The first reply decides the way: a known asset is opened with request 30, an unknown one is
    // created with 35. The reply to 35 carries the KUID between the handle and the location, the
    // reply to 30 does not.
    const Step info = {21, kInfoRequestA, c.known ? InfoReply(kInstalled, 0) : InfoReply(0, 0, false)};
    const Step open = c.known ? Step{30, Concat({kStreamA, Hex("01")}), Concat({handle, c.location})}
                              : Step{35, Concat({kStreamA, Hex("00"), LE32(3), TextBytes("Box")}),
                                     Concat({handle, kStreamA, c.location})};
    // After the location is refused, requests 33 and 31 are expected in this order. Both name the
    // handle, so it has to be in force until the second of them.
    Serve({info, open, {33, handle, Hex("01")}, {31, handle, {}}});
    ResultsLog log;
    EXPECT_EQ(InstallAssetSoup(BoxEntry(), &log, kQelInstallCommit, nullptr, nullptr), NullKUID);
    Done();
    EXPECT_EQ(Entries(log), std::vector<std::string>{"3 Unable to write files to disk @<kuid2:5:10:1>"});
    // A relative name, so this looks in the working folder of the test, where the file would land
    // if an empty location were joined with its name.
    EXPECT_FALSE(fs::exists("a.txt"));
}

// Interned "editing" is 08 00 00 00 "editing" 00.
const LocationCase kLocationCases[] = {
    {"none", true, Hex("00 00 00 00  00 00 00 00")},
    {"none for a created asset", false, Hex("00 00 00 00  00 00 00 00")},
    {"the content folder itself", true, Concat({Hex("08 00 00 00 65 64 69 74 69 6E 67 00"), Hex("01 00 00 00 2E")})},
    {"its parent", true, Concat({Hex("08 00 00 00 65 64 69 74 69 6E 67 00"), Hex("03 00 00 00 2E 2E 2F")})},
    {"an absolute path", true, Concat({Hex("08 00 00 00 65 64 69 74 69 6E 67 00"), Hex("02 00 00 00 2F 61")})},
};

void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(Locations, InstallAssetSoupLocations, ::testing::ValuesIn(kLocationCases),
                         CaseName<LocationCase>);

// ---- Installs against the real daemon ----

class InstallAssetSoupTest : public ClientInstallTest {
protected:
    void SetUp() override {
        InstallInterfaceText(tree.Root());
        ClientInstallTest::SetUp();
    }

    // Holds the committed version of an asset, while Editing holds the copy that is open for
    // changes. An installed asset that was opened again has both, and the tests compare the two.
    fs::path Local(const KUID& kuid) const { return UserData("local/" + Folder(kuid)); }
    fs::path Editing(const KUID& kuid) const { return UserData("editing/" + Folder(kuid)); }
    static std::string Folder(const KUID& kuid) {
        std::string name = Str(kuid.ToSpacedString());
        // Turns the spaced form "kuid2 5 10 1" into the folder name "kuid2_5_10_1".
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    }
    static QelAssetInfo Info(const KUID& kuid) {
        QelAssetInfo info;
        // Fails the test if the daemon does not know the asset. Tests that expect an asset to be
        // gone therefore call GetAssetInfo themselves.
        EXPECT_TRUE(GetAssetInfo(kuid, info, kQelAssetInfoAll));
        return info;
    }
    // Used for both forms of the configuration, config.txt of an open asset and config.chump of a
    // committed one.
    static SoupPtr Config(const fs::path& file) {
        SoupPtr config;
        EXPECT_TRUE(config.LoadFromFile(nullptr, file.c_str(), nullptr)) << file;
        return config;
    }
    std::string Archive(const Bytes& bytes) {
        // The name is fixed, so a second call in the same test replaces the first archive.
        const std::string path = tree.Root() + "/in.crak";
        WriteBytes(path, bytes);
        return path;
    }
    static Bytes SoupBytes(const SoupPtr& soup) {
        Memory memory;
        WriteBinarySoup(memory.stream, soup);
        return memory.Written();
    }
};

TEST_F(InstallAssetSoupTest, NewAssetIsCommittedAsChumpAndFavourite) {
    ResultsLog log;
    // Starts as true so that the check below proves the install wrote false, and did not merely
    // leave the flag as it was.
    bool second = true;
    EXPECT_EQ(InstallAssetSoup(BoxEntry(), &log, kQelInstallCommit, &second, nullptr), kA);
    EXPECT_FALSE(second);
    const QelAssetInfo info = Info(kA);
    EXPECT_TRUE(info.IsInstalled());
    EXPECT_FALSE(info.IsOpenForEdit());
    EXPECT_EQ(info.rating, 5) << "favourite";
    EXPECT_EQ(Str(info.name), "Box");
    EXPECT_EQ(ReadText(Local(kA) / "a.txt"), "hello");
    EXPECT_EQ(Str(Config(Local(kA) / "config.chump").GetNamedTag("username")), "Box");
    // Not the configuration the daemon wrote into the created asset.
    EXPECT_FALSE(fs::exists(Local(kA) / "config.txt"));
    EXPECT_TRUE(Holds(Entries(log), "4 Installed <kuid2:5:10:1> @<kuid2:5:10:1>")) << Joined(Entries(log));
}

// A file of a kind packages do not install is left out with a warning under
// the asset, before the line that says it was installed.
TEST_F(InstallAssetSoupTest, AFileLeftOutIsWarnedAbout) {
    ResultsLog log;
    EXPECT_EQ(InstallAssetSoup(BoxEntry(kA, {{"a.txt", "hello"}, {"wood.png", "png"}}), &log, kQelInstallCommit,
                               nullptr, nullptr),
              kA);
    EXPECT_EQ(ReadText(Local(kA) / "a.txt"), "hello");
    EXPECT_FALSE(fs::exists(Local(kA) / "wood.png"));
    const std::vector<std::string> entries = Entries(log);
    const std::string warning =
        "2 File 'wood.png' of the package was left out: files of its name or kind are not installed @<kuid2:5:10:1>";
    const auto warned = std::find(entries.begin(), entries.end(), warning);
    const auto installed = std::find(entries.begin(), entries.end(), "4 Installed <kuid2:5:10:1> @<kuid2:5:10:1>");
    // Covers the order and both absences: if the warning is not in the log, warned is the end and
    // cannot lie before installed, and the second half catches an absent last line.
    EXPECT_TRUE(warned < installed && installed != entries.end()) << Joined(entries);
    EXPECT_EQ(log.GetWarnings(), 1);
}

TEST_F(InstallAssetSoupTest, ModeZeroLeavesTheAssetOpenWithConfigTxt) {
    ResultsLog log;
    EXPECT_EQ(InstallAssetSoup(BoxEntry(), &log, 0, nullptr, nullptr), kA);
    const QelAssetInfo info = Info(kA);
    EXPECT_TRUE(info.IsOpenForEdit());
    // In mode 0 the files are written but nothing is committed. The log still says "Installed"
    // below, so that line is no proof of a committed version.
    EXPECT_FALSE(info.IsInstalled());
    EXPECT_EQ(Config(Editing(kA) / "config.txt").GetNamedTagAsKUID("kuid", NullKUID), kA);
    EXPECT_EQ(ReadText(Editing(kA) / "a.txt"), "hello");
    EXPECT_FALSE(fs::exists(Editing(kA) / "config.chump"));
    EXPECT_TRUE(Holds(Entries(log), "4 Installed <kuid2:5:10:1> @<kuid2:5:10:1>")) << Joined(Entries(log));
}

// Installing over an installed asset without a handler replaces its files
// and leaves it open for editing, the committed version untouched.
TEST_F(InstallAssetSoupTest, OverwriteWithoutHandlerIsLeftOpen) {
    ResultsLog log;
    ASSERT_EQ(InstallAssetSoup(BoxEntry(kA, {{"old.txt", "old"}}), &log, kQelInstallCommit, nullptr, nullptr), kA);
    // Asks for a commit, as the first install did. Since the asset already exists and no handler
    // decides, the commit does not take place and the new files wait in the editing folder.
    EXPECT_EQ(InstallAssetSoup(BoxEntry(kA, {{"new.txt", "new"}}, "Box 2"), &log, kQelInstallCommit, nullptr, nullptr),
              kA);
    const QelAssetInfo info = Info(kA);
    EXPECT_TRUE(info.IsInstalled());
    EXPECT_TRUE(info.IsOpenForEdit());
    EXPECT_EQ(Str(Config(Editing(kA) / "config.txt").GetNamedTag("username")), "Box 2");
    EXPECT_FALSE(fs::exists(Editing(kA) / "config.chump"));
    // The old files are cleared from the editing copy and not merged with the new ones. The
    // committed folder, checked last, still has them.
    EXPECT_FALSE(fs::exists(Editing(kA) / "old.txt"));
    EXPECT_EQ(ReadText(Editing(kA) / "new.txt"), "new");
    EXPECT_EQ(ReadText(Local(kA) / "old.txt"), "old");
}

TEST_F(InstallAssetSoupTest, OpenForEditIsLeftUntouched) {
    ResultsLog log;
    ASSERT_EQ(InstallAssetSoup(BoxEntry(), &log, 0, nullptr, nullptr), kA);
    // The temporary stream is closed at the end of the statement, so the edit is on disk before
    // the second install starts.
    std::ofstream(Editing(kA) / "mine.txt") << "my edit";
    // A log of its own, so that the exact comparison below is not mixed with entries of the first
    // install.
    ResultsLog second;
    EXPECT_EQ(InstallAssetSoup(BoxEntry(kA, {{"b.txt", "b"}}, "Other"), &second, kQelInstallCommit, nullptr, nullptr),
              NullKUID);
    EXPECT_EQ(Entries(second), std::vector<std::string>{OpenForEditError("<kuid2:5:10:1>")});
    EXPECT_EQ(ReadText(Editing(kA) / "mine.txt"), "my edit");
    EXPECT_FALSE(fs::exists(Editing(kA) / "b.txt"));
    EXPECT_EQ(Str(Config(Editing(kA) / "config.txt").GetNamedTag("username")), "Box");
}

// Files that cannot be written revert the asset: a created one is gone again.
TEST_F(InstallAssetSoupTest, FailedExtractionRevertsTheAsset) {
    SoupPtr entry = BoxEntry(kA, {{"a.txt", "not packed"}});
    // The entry claims to be packed while its content is plain text. The unpacking therefore fails
    // after the asset has been created, which is the point from which a revert is needed.
    entry.SetNamedTag("compression", "ZIP");
    ResultsLog log;
    EXPECT_EQ(InstallAssetSoup(entry, &log, kQelInstallCommit, nullptr, nullptr), NullKUID);
    EXPECT_TRUE(Holds(Entries(log), "3 Unable to install the asset @<kuid2:5:10:1>")) << Joined(Entries(log));
    QelAssetInfo info;
    // The daemon no longer knows the asset at all: the revert of an asset with no committed
    // version removes it.
    EXPECT_FALSE(GetAssetInfo(kA, info, kQelAssetInfoAll));
    EXPECT_FALSE(fs::exists(Editing(kA)));
}

// At the real bound: an entry whose files would write 130 MiB (a package
// of under 2 MB) stops with the reason and is reverted; nothing of it stays.
TEST_F(InstallAssetSoupTest, AnAssetWhoseFilesPassTheBoundIsReverted) {
    uint64_t free = 0;
    // The free space is looked at only if it could be found out; if not, the test is skipped as
    // well. The limit is 512 MiB, or 536,870,912 bytes.
    if (!os::FreeBytesForCaller(tree.Root(), &free) || free < (uint64_t(512) << 20))
        GTEST_SKIP() << "the test writes 128 MiB and needs 100 MiB more free in " << tree.Root();
    const Bytes zeros(size_t(1) << 20, 0);
    // A quarter of the input is room enough for a block of nothing but zeros. A result of 0 is
    // ruled out before the block is used.
    std::vector<uint8_t> block(zeros.size() / 4);
    Ryn::LZSSCompress lzss;
    const uint32_t n = lzss.CompressBlock(block.data(), uint32_t(block.size()), zeros.data(), uint32_t(zeros.size()), 9);
    ASSERT_GT(n, 0u);
    // Read low byte first this is 0x00100000 = 1,048,576, the size of the unpacked zeros. It has
    // to match them, because the packed block follows it directly.
    Bytes packed = Hex("00 00 10 00");  // the size, as the packer writes it
    packed.insert(packed.end(), block.begin(), block.begin() + n);
    SoupPtr entry = BoxEntry(kA, {});
    // The tags are added through this pointer and must show up in the entry, so it has to refer to
    // the entry's own soup and not to a copy.
    SoupPtr files = entry.GetNamedSoup("files");
    // 130 files of 1 MiB each pass the bound of 128 MiB by two files. The bound counts unpacked
    // bytes, so the small packed size does not help the entry through.
    for (int i = 0; i < 130; ++i) {
        ACSChunk* root = files.GetRoot();
        root->AddTag(Ryn::PString("z" + std::to_string(i) + ".dat"),
                     root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(uint32_t(packed.size()), packed.data())));
    }
    entry.SetNamedTag("compression", "LZSS");

    ResultsLog log;
    EXPECT_EQ(InstallAssetSoup(entry, &log, kQelInstallCommit, nullptr, nullptr), NullKUID);
    // The reason comes first and the general failure second, both under the asset. The exact
    // comparison also rules out an "Installed" line.
    EXPECT_EQ(Entries(log), (std::vector<std::string>{"3 The asset's files exceed 128 MiB @<kuid2:5:10:1>",
                                                      "3 Unable to install the asset @<kuid2:5:10:1>"}));
    QelAssetInfo info;
    EXPECT_FALSE(GetAssetInfo(kA, info, kQelAssetInfoAll));
    EXPECT_FALSE(fs::exists(Editing(kA)));
    EXPECT_FALSE(fs::exists(Local(kA)));
}

// A right checksum commits with flags 6: the daemon then keeps the asset
// from being marked locally modified.
TEST_F(InstallAssetSoupTest, ChecksumSelectsTheCommitFlags) {
    struct Case {
        const char* what;
        KUID kuid;
        // Runs on the finished entry, files included, since a checksum taken before a later change
        // would no longer be right.
        std::function<void(SoupPtr&)> dsid;
        bool locallyModified;
    };
    const Case cases[] = {
        {"right checksum", kA, [](SoupPtr& e) { ContentPackage::UpdateChecksum(e); }, false},
        {"wrong checksum", kB, [](SoupPtr& e) { e.SetNamedTag("dsid", "1:1"); }, true},
        {"no checksum", kC, [](SoupPtr&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case has its own KUID, so each install creates a new asset. A second install over
        // the same one would be left open for editing and not committed.
        SoupPtr entry = BoxEntry(c.kuid, {{"a.txt", "hello, checksum"}});
        c.dsid(entry);
        ResultsLog log;
        ASSERT_EQ(InstallAssetSoup(entry, &log, kQelInstallCommit, nullptr, nullptr), c.kuid);
        const QelAssetInfo info = Info(c.kuid);
        EXPECT_TRUE(info.IsInstalled());
        EXPECT_EQ(info.IsLocallyModified(), c.locallyModified);
    }
}

TEST_F(InstallAssetSoupTest, PromptHandlerDecidesOverInstalledAsset) {
    ResultsLog log;
    ASSERT_EQ(InstallAssetSoup(BoxEntry(kA, {{"old.txt", "old"}}), &log, kQelInstallCommit, nullptr, nullptr), kA);

    RecordingPrompt refuse(0);
    EXPECT_EQ(InstallAssetSoup(BoxEntry(kA, {{"new.txt", "new"}}), &log, kQelInstallCommit, nullptr, &refuse),
              NullKUID);
    EXPECT_EQ(refuse.seen.text, "<kuid2:5:10:1> is already installed. Overwrite it?");
    // A refusal must leave no trace: the asset has not even been opened.
    EXPECT_FALSE(Info(kA).IsOpenForEdit());

    // Answer 3 goes on with the install and leaves the result open for editing, although the mode
    // asks for a commit.
    RecordingPrompt agree(3);
    EXPECT_EQ(InstallAssetSoup(BoxEntry(kA, {{"new.txt", "new"}}), &log, kQelInstallCommit, nullptr, &agree), kA);
    EXPECT_EQ(agree.seen.count, 1);
    EXPECT_TRUE(Info(kA).IsOpenForEdit());
    EXPECT_EQ(ReadText(Editing(kA) / "new.txt"), "new");
    EXPECT_FALSE(fs::exists(Editing(kA) / "old.txt"));
}

// From an archive file: wanted assets install committed, unwanted ones not;
// a failed install keeps its KUID in the list and the walk goes on.
TEST_F(InstallAssetSoupTest, ArchiveInstallsTheWantedAssets) {
    ResultsLog setup;
    // Without a handler, an install over an asset that is open for editing is refused. This sets
    // up the one install from the archive that has to fail.
    ASSERT_EQ(InstallAssetSoup(BoxEntry(kD), &setup, 0, nullptr, nullptr), kD);  // open for editing

    // Uses the shorter version 0 header, so an install from an archive without a format number is
    // covered too.
    const Bytes archive = ArchiveBytes(0)
                              .Record(kStreamA, SoupBytes(BoxEntry(kA, {{"a.txt", "from the archive"}})))
                              .Record(kStreamB, SoupBytes(BoxEntry(kB)))
                              .Record(kStreamD, SoupBytes(BoxEntry(kD, {{"d.txt", "d"}})))
                              .End()
                              .Take();
    KUIDList wanted;
    // The list and the archive overlap only in part: kA and kD are in both, kC is wanted but not
    // in the archive, and kB is in the archive but not wanted.
    for (const KUID& kuid : {kA, kC, kD}) wanted.PushBack(kuid);
    ResultsLog log;
    // True means that the archive was walked to its end. Whether each asset was installed can be
    // seen only from the KUIDs left in the list: kC was never found and kD was refused.
    EXPECT_TRUE(ReadQelArchive(kArchiveId, wanted, Archive(archive).c_str(), &log));
    EXPECT_EQ(ToVector(wanted), (std::vector<KUID>{kC, kD}));

    const QelAssetInfo a = Info(kA);
    EXPECT_TRUE(a.IsInstalled());
    EXPECT_FALSE(a.IsOpenForEdit());
    EXPECT_EQ(ReadText(Local(kA) / "a.txt"), "from the archive");
    EXPECT_TRUE(fs::exists(Local(kA) / "config.chump"));
    QelAssetInfo b;
    EXPECT_FALSE(GetAssetInfo(kB, b, kQelAssetInfoAll)) << "not wanted";
    // The open copy of kD must keep its own files, so the archive's d.txt may not appear there.
    EXPECT_FALSE(fs::exists(Editing(kD) / "d.txt"));
    EXPECT_TRUE(Holds(Entries(log), OpenForEditError("<kuid2:5:13:1>")))
        << Joined(Entries(log));
}

// The writer's archive of installed assets, read back after they were
// deleted, installs them again as they were.
TEST_F(InstallAssetSoupTest, WrittenArchiveReinstallsDeletedAssets) {
    ResultsLog log;
    ASSERT_EQ(InstallAssetSoup(BoxEntry(kA, {{"a.txt", "first"}, {"b.txt", "second"}}), &log, kQelInstallCommit,
                               nullptr, nullptr),
              kA);
    ASSERT_EQ(InstallAssetSoup(BoxEntry(kB, {{"c.txt", "third"}}, "Shed"), &log, kQelInstallCommit, nullptr, nullptr),
              kB);
    KUIDList saved;
    saved.PushBack(kA);
    saved.PushBack(kB);
    const std::string path = tree.Root() + "/saved.crak";
    ASSERT_TRUE(WriteQelArchiveFile(path.c_str(), kArchiveId, saved, &log)) << Joined(Entries(log));
    // Both assets have to be gone before the archive is read. Otherwise the installs would run
    // over existing assets and leave them open instead of committed.
    ASSERT_TRUE(DeleteAsset(kA, false, &log));
    ASSERT_TRUE(DeleteAsset(kB, false, &log));

    KUIDList wanted;
    // The reverse of the order in which they were saved: the archive's order guides the walk, and
    // the list is only looked up in.
    wanted.PushBack(kB);
    wanted.PushBack(kA);
    ResultsLog read;
    EXPECT_TRUE(ReadQelArchive(kArchiveId, wanted, path.c_str(), &read)) << Joined(Entries(read));
    // Every KUID was taken off the list, which says that both installs succeeded; the return value
    // alone would not show it.
    EXPECT_EQ(wanted.Count(), 0);
    EXPECT_TRUE(Info(kA).IsInstalled());
    EXPECT_EQ(ReadText(Local(kA) / "a.txt"), "first");
    EXPECT_EQ(ReadText(Local(kA) / "b.txt"), "second");
    EXPECT_EQ(ReadText(Local(kB) / "c.txt"), "third");
    EXPECT_EQ(Str(Config(Local(kB) / "config.chump").GetNamedTag("username")), "Shed");
}

}  // namespace
