// qelcommandhost: a fake daemon drives the real korvexutil as its command
// host. The host registers, answers each call with the bytes written by
// hand here, keeps its connection alive, and ends when the daemon drops it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "results/ResultsLog.h"
#include "soup/BinarySoup.h"
#include "soup/KUID.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "support/Bytes.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/TestPaths.h"
#include "support/TextureBytes.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kKeepAlive = 0;
constexpr int32_t kGetAssetInfo = 21;
constexpr int32_t kCommitAsset = 34;
constexpr int32_t kCreateAsset = 35;
constexpr int32_t kGetAssetDataSoup = 48;
constexpr int32_t kBecomeCommandHost = 140;
constexpr int32_t kCommandHostAnswer = 141;
constexpr int32_t kNoteCommandHostCall = 1;

// Stream form of a KUID: content id, then (version << 25) | user id.
const KUID kA(5, 10, 1);
const KUID kB(5, 11, 1);
const Bytes kStreamA = Hex("0A 00 00 00  05 00 00 02");
const Bytes kStreamB = Hex("0B 00 00 00  05 00 00 02");
const Bytes kStreamC = Hex("0C 00 00 00  05 00 00 02");
const Bytes kStreamNull = Hex("FF FF FF FF  FF FF FF FF");

// An interned string: count = length + 1, the text and a NUL.
Bytes Interned(const std::string& text) { return Concat({LE32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")}); }
// A plain string: count = length, the text.
Bytes Plain(const std::string& text) { return Concat({LE32(int32_t(text.size())), TextBytes(text)}); }

// A results log of one error (severity 3) without context, from entry 0.
Bytes OneErrorLog(const std::string& text) {
    return Concat({LE32(0), LE32(1), LE32(3), Plain(text), LE32(0)});
}
const Bytes kEmptyLog = Hex("00000000 00000000");

using Responder = std::function<Bytes(const FakeDaemon::Request&)>;

// Answers the host's requests until one of the code has come (it is
// answered too) and records the others but keep-alives, which may come at
// any time and get an empty answer.
bool ServeUntil(FakeDaemon& d, int32_t code, FakeDaemon::Request* last = nullptr, const Responder& respond = {},
                std::vector<FakeDaemon::Request>* seen = nullptr) {
    FakeDaemon::Request request;
    while (d.ReadRequest(request)) {
        if (seen && request.code != kKeepAlive) seen->push_back(request);
        const Bytes body = respond && request.code != code ? respond(request) : Bytes();
        if (!d.Write(ReplyFrame(request.transactionId, body))) return false;
        if (request.code != code) continue;
        if (last) *last = request;
        return true;
    }
    return false;
}

// The handshake, then everything start-up asks, until request 140.
bool Register(FakeDaemon& d, FakeDaemon::Request* registration) {
    return d.AcceptHandshake() && ServeUntil(d, kBecomeCommandHost, registration);
}

// Sends one call and returns the payload of the host's answer.
bool Call(FakeDaemon& d, const Bytes& body, Bytes* answer, const Responder& respond = {},
          std::vector<FakeDaemon::Request>* seen = nullptr) {
    if (!d.Write(NoteFrame(kNoteCommandHostCall, body))) return false;
    FakeDaemon::Request request;
    if (!ServeUntil(d, kCommandHostAnswer, &request, respond, seen)) return false;
    *answer = request.payload;
    return true;
}

// The host's own lines of its standard output, in order.
std::vector<std::string> HostLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("QelCommandHost", 0) == 0 || line.rfind("CommandHostCallback>", 0) == 0) lines.push_back(line);
    return lines;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class CommandHost : public ::testing::Test {
protected:
    CommandHost() {
        fs::copy_file(testpaths::kKorvexutil, Program(), fs::copy_options::overwrite_existing);
        CopyProgramModules(fake.Root() + "/bin");
    }

    std::string Program() const { return fake.Root() + "/bin/korvexutil"; }
    std::string Path(const std::string& relative) const { return fake.Root() + "/" + relative; }

    // Runs the host until it ends while the script plays the daemon. The
    // host must end by itself, with exit code 0, once the script has
    // dropped its connection.
    RunResult RunHost(std::function<void(FakeDaemon&)> script) {
        fake.Run([script](FakeDaemon& d) {
            script(d);
            d.Close();
        });
        RunResult result = RunProgram(Program(), {"qelcommandhost", "-rynlog"}, fake.Root(), 60);
        EXPECT_TRUE(fake.Finish());
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }

    FakeDaemon fake;
};

// ---- Calls and their answers ----

struct CallCase {
    const char* what;
    std::function<Bytes(const std::string& root)> body;
    std::function<Bytes(const std::string& root)> answer;
    std::vector<std::string> lines;  // between "QelCommandHost" and its shutting-down line
};

const char* const kValidateLine = "CommandHostCallback> QEL_CMDHOST_VALIDATE";
const char* const kConvertLine = "CommandHostCallback> QEL_CMDHOST_TEXTURECONVERT";
const char* const kSaveLine = "CommandHostCallback> QEL_CMDHOST_ARCHIVE_SAVETODISK";
const char* const kInstallLine = "CommandHostCallback> QEL_CMDHOST_ARCHIVE_INSTALL";
const char* const kComplete = "CommandHostCallback> complete";

// Bytes that do not depend on the installation's folder.
std::function<Bytes(const std::string&)> Fixed(const Bytes& bytes) {
    return [bytes](const std::string&) { return bytes; };
}

const CallCase kCallCases[] = {
    {"validate of a folder without a configuration answers an error and false",
     Fixed(Concat({LE32(0), Interned("local"), Interned("kuid2_5_10_1/")})),
     Fixed(Concat({OneErrorLog("$qel_unable_read_config_at"), Hex("00")})),
     {kValidateLine, kComplete}},
    {"texture conversion of a folder that is not there answers the search error and 0",
     Fixed(Concat({LE32(1), Interned("editing"), Plain("kuid2_5_10_1/")})),
     Fixed(Concat({OneErrorLog("Unable to search path: 'kuid2_5_10_1/'"), LE32(0)})),
     {kConvertLine, kComplete}},
    {"an unknown id answers nothing", Fixed(LE32(7)), Fixed({}),
     {"CommandHostCallback> unsupported commandID=7", kComplete}},
    {"a validate call cut short in its second string answers nothing",
     Fixed(Concat({LE32(0), Interned("local"), Hex("0E 00 00 00  6B 75 69")})), Fixed({}), {kValidateLine}},
    {"a body too short for the id reads as a validate call and answers nothing", Fixed(Hex("01 00")), Fixed({}),
     {kValidateLine}},
    {"an archive that cannot be created answers 0 without asking for the assets",
     [](const std::string& root) {
         return Concat({LE32(2), LE32(7), Interned(root + "/no/such/folder/a.crak"), LE32(1), kStreamA});
     },
     Fixed(Concat({OneErrorLog("$qel_write_error"), LE32(0)})), {kSaveLine, kComplete}},
    {"an archive that cannot be read answers every requested asset as not installed",
     [](const std::string& root) {
         return Concat({LE32(3), LE32(7), Interned(root + "/none.crak"), LE32(2), kStreamA, kStreamB});
     },
     Fixed(Concat({OneErrorLog("$qel_archive_unreadable"), LE32(2), kStreamA, kStreamB})), {kInstallLine, kComplete}},
    {"an archive call with fewer KUIDs than its count answers nothing",
     [](const std::string& root) {
         return Concat({LE32(3), LE32(7), Interned(root + "/none.crak"), LE32(3), kStreamA, kStreamB});
     },
     Fixed({}), {kInstallLine}},
    {"an archive call with a negative count asks for no asset",
     [](const std::string& root) {
         return Concat({LE32(3), LE32(7), Interned(root + "/none.crak"), LE32(-1)});
     },
     Fixed(Concat({OneErrorLog("$qel_archive_unreadable"), LE32(0)})), {kInstallLine, kComplete}},
};

class CommandHostCalls : public CommandHost, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CommandHostCalls, AnswerAndLogLines) {
    const CallCase& c = GetParam();
    FakeDaemon::Request registration;
    Bytes answer = Hex("DE AD");
    std::vector<FakeDaemon::Request> seen;
    const RunResult r = RunHost([&](FakeDaemon& d) {
        ASSERT_TRUE(Register(d, &registration));
        ASSERT_TRUE(Call(d, c.body(fake.Root()), &answer, {}, &seen));
    });
    EXPECT_EQ(registration.code, kBecomeCommandHost);
    EXPECT_EQ(registration.payload, Bytes());
    EXPECT_EQ(answer, c.answer(fake.Root()));
    // Nothing but the answer was asked of the daemon.
    ASSERT_EQ(seen.size(), 1u);
    std::vector<std::string> lines{"QelCommandHost"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    lines.push_back("QelCommandHost shutting down...");
    EXPECT_EQ(HostLines(r.out), lines) << r.out;
}

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(Calls, CommandHostCalls, ::testing::ValuesIn(kCallCases),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A folder whose one descriptor converts: the empty log and 2. The host
// asks whether accelerated compression is off (an empty reply: it is).
TEST_F(CommandHost, TextureConversionAnswersTheLogAndTwo) {
    const std::string folder = Path("UserData/editing/kuid2_5_10_1/");
    fs::create_directories(folder);
    texbytes::WriteFile(folder + "brick.tga", texbytes::Tga32(256, 256, texbytes::Gradient(256, 256)));
    texbytes::WriteText(folder + "brick.texture.txt", "Primary=brick.tga\n");

    Bytes answer;
    std::vector<FakeDaemon::Request> seen;
    const RunResult r = RunHost([&](FakeDaemon& d) {
        ASSERT_TRUE(Register(d, nullptr));
        ASSERT_TRUE(Call(d, Concat({LE32(1), Interned("editing"), Plain("kuid2_5_10_1/")}), &answer, {}, &seen));
    });
    EXPECT_EQ(answer, Concat({kEmptyLog, LE32(2)}));
    std::vector<int32_t> codes;
    for (const FakeDaemon::Request& request : seen) codes.push_back(request.code);
    EXPECT_EQ(codes, (std::vector<int32_t>{181, kCommandHostAnswer}));
    EXPECT_EQ(ReadText(folder + "brick.texture").substr(0, 4), "RIRF");
    EXPECT_TRUE(fs::exists(folder + "brick.texture.txt"));
    EXPECT_EQ(HostLines(r.out), (std::vector<std::string>{"QelCommandHost", kConvertLine, kComplete,
                                                          "QelCommandHost shutting down..."}));
}

// ---- The connection ----

// With nothing to do the host still tells the daemon it lives: an empty
// request 0 after 100 passes of at most 50 ms each.
TEST_F(CommandHost, SendsAKeepAliveWhenIdle) {
    FakeDaemon::Request keepAlive;
    keepAlive.code = -1;
    RunHost([&](FakeDaemon& d) {
        ASSERT_TRUE(Register(d, nullptr));
        ASSERT_TRUE(d.ReadRequest(keepAlive));
        d.Write(ReplyFrame(keepAlive.transactionId, {}));
    });
    EXPECT_EQ(keepAlive.code, kKeepAlive);
    EXPECT_EQ(keepAlive.payload, Bytes());
}

// A daemon that dropped its host mid-call is not joined again as a plain
// client: the host finishes the call and ends instead of serving a
// connection the daemon never calls on nor dismisses.
TEST_F(CommandHost, EndsWhenItsRegisteredConnectionWasDropped) {
    bool reconnected = false;
    bool answered = false;
    bool closed = false;
    RunHost([&](FakeDaemon& d) {
        ASSERT_TRUE(Register(d, nullptr));
        const Bytes call = Concat({LE32(2), LE32(7), Interned(Path("dropped.crak")), LE32(3), kStreamA, kStreamB,
                                   kStreamC});
        ASSERT_TRUE(d.Write(NoteFrame(kNoteCommandHostCall, call)));
        FakeDaemon::Request first;
        ASSERT_TRUE(d.ReadRequest(first));
        ASSERT_EQ(first.code, kGetAssetDataSoup);
        d.Close();
        // The host's later requests of the call connect again; the call
        // ends with its answer.
        reconnected = d.AcceptHandshake();
        if (!reconnected) return;
        answered = ServeUntil(d, kCommandHostAnswer);
        // Ending, the client says its closing word and closes.
        closed = d.Read(4) == LE32(1) && d.ClientClosed();
    });
    ASSERT_TRUE(reconnected);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(closed) << "the host stayed on its new connection";
}

// ---- Archives: save, then install ----

// An entry soup of a small scenery asset with one file.
SoupPtr Entry(const KUID& kuid, const std::string& name, const std::string& file, const std::string& content) {
    SoupPtr entry;
    entry.SetNamedTag("kuid", kuid);
    entry.SetNamedTag("kind", "scenery");
    entry.SetNamedTag("username", name.c_str());
    SoupPtr files;
    files.EnsureSoup();
    ACSChunk* root = files.GetRoot();
    root->AddTag(Ryn::PString(file.c_str()),
                 root->CreateTag(kTagRaw, ACSRawDataCore::CreateCopy(uint32_t(content.size()), content.data())));
    entry.SetNamedSoup("files", files);
    return entry;
}

Bytes SoupBytes(const SoupPtr& soup) {
    Memory memory;
    WriteBinarySoup(memory.stream, soup);
    return memory.Written();
}

std::string Folder(const KUID& kuid) {
    return "kuid2_" + std::to_string(kuid.userId) + "_" + std::to_string(kuid.contentId) + "_" +
           std::to_string(kuid.version) + "/";
}

KUID StreamKUID(const Bytes& bytes) {
    Memory memory(bytes);
    KUID kuid;
    memory.stream.ReadKUID(kuid);
    return kuid;
}

// The daemon's part of an install: nothing is known yet, each created asset
// is edited in "editing/<F>/", and commits succeed.
Bytes AnswerInstall(const FakeDaemon::Request& request, int32_t* handles) {
    switch (request.code) {
        case kGetAssetInfo: return {};  // not valid: unknown
        case kCreateAsset: {
            const Bytes kuid(request.payload.begin(), request.payload.begin() + 8);
            return Concat({LE32(++*handles), LE32(0), kuid, Interned("editing"), Plain(Folder(StreamKUID(kuid)))});
        }
        case kCommitAsset: return Hex("01 00");
        default: return {};
    }
}

// The archive the host writes from the daemon's data soups is installed by
// a later call: the requested assets it holds land on disk and are
// committed, the one it lacks is answered back.
TEST_F(CommandHost, SavedArchiveInstallsItsAssets) {
    const Bytes soupA = SoupBytes(Entry(kA, "Box", "a.txt", "box file"));
    const Bytes soupB = SoupBytes(Entry(kB, "Shed", "b.txt", "shed file"));
    const std::map<int32_t, Bytes> dataSoups{{10, soupA}, {11, soupB}};
    const std::string archive = Path("saved.crak");

    Bytes saved;
    Bytes installed;
    std::vector<FakeDaemon::Request> saveRequests;
    std::vector<FakeDaemon::Request> installRequests;
    int32_t handles = 0;
    const RunResult r = RunHost([&](FakeDaemon& d) {
        ASSERT_TRUE(Register(d, nullptr));
        const Bytes save = Concat({LE32(2), LE32(7), Interned(archive), LE32(2), kStreamA, kStreamB});
        ASSERT_TRUE(Call(
            d, save, &saved,
            [&](const FakeDaemon::Request& request) {
                if (request.code != kGetAssetDataSoup || request.payload.size() < 4) return Bytes();
                const auto soup = dataSoups.find(int32_t(request.payload[0]));
                return soup == dataSoups.end() ? Bytes() : soup->second;
            },
            &saveRequests));
        const Bytes install = Concat({LE32(3), LE32(7), Interned(archive), LE32(3), kStreamC, kStreamA, kStreamB});
        ASSERT_TRUE(Call(
            d, install, &installed, [&](const FakeDaemon::Request& request) { return AnswerInstall(request, &handles); },
            &installRequests));
    });

    // Save: one data soup request per asset (option 0), answered "written".
    ASSERT_EQ(saveRequests.size(), 3u);
    EXPECT_EQ(saveRequests[0].payload, Concat({kStreamA, LE32(0)}));
    EXPECT_EQ(saveRequests[1].payload, Concat({kStreamB, LE32(0)}));
    EXPECT_EQ(saved, Concat({kEmptyLog, LE32(1)}));
    // Header: magic "crak", version 1, 3.3, the end position, the id 7; each
    // record its KUID, its end position and its soup; the null KUID.
    const int32_t endA = 20 + 12 + int32_t(soupA.size());
    const int32_t endB = endA + 12 + int32_t(soupB.size());
    EXPECT_EQ(ReadFile(archive), Concat({Hex("63 72 61 6B  01 00 00 00  33 33 53 40"), LE32(endB + 8), LE32(7),
                                         kStreamA, LE32(endA), soupA, kStreamB, LE32(endB), soupB, kStreamNull}));

    // Install: the answer ends with the one requested asset not in the archive.
    ASSERT_GE(installed.size(), 12u);
    EXPECT_EQ(Bytes(installed.end() - 12, installed.end()), Concat({LE32(1), kStreamC}));
    Memory answer(installed);
    ResultsLog log;
    log.Read(answer.stream);
    EXPECT_EQ(answer.stream.GetError(), 0);
    EXPECT_EQ(log.GetErrors(), 0);
    EXPECT_EQ(log.GetPlainLines(), 2) << "one install line per asset";
    EXPECT_EQ(ReadText(Path("UserData/editing/" + Folder(kA) + "a.txt")), "box file");
    EXPECT_EQ(ReadText(Path("UserData/editing/" + Folder(kB) + "b.txt")), "shed file");
    EXPECT_TRUE(fs::exists(Path("UserData/editing/" + Folder(kA) + "config.chump")));
    int commits = 0;
    for (const FakeDaemon::Request& request : installRequests) commits += request.code == kCommitAsset;
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(HostLines(r.out), (std::vector<std::string>{"QelCommandHost", kSaveLine, kComplete, kInstallLine,
                                                          kComplete, "QelCommandHost shutting down..."}));
}

}  // namespace
