// The repair job of requests 3 and 4 on a real store, spoken to in raw bytes:
// the index rebuilt from the folders, its notes under the transaction id of
// the 3 that started it ahead of that connection's polls, a second repair
// refused while one runs, and a repair stopped in its scan that changes
// nothing. Frames and notes are written by hand from the formats.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qeldaemon/Requests.h"
#include "qeldaemon/StoreTestContext.h"
#include "qeldaemon/TestServer.h"
#include "support/RawPeer.h"
#include "support/Waiting.h"

namespace {

using namespace storetest;

const Bytes kNoContext = Hex("00 00 00 00");

Bytes Interned(const std::string& text) { return Concat({Le32(int32_t(text.size() + 1)), TextBytes(text), Hex("00")}); }
Bytes Plain(const std::string& text) { return Concat({Le32(int32_t(text.size())), TextBytes(text)}); }

// One results-log entry in its stream form.
Bytes Entry(int32_t severity, const std::string& text, const Bytes& context = kNoContext) {
    return Concat({Le32(severity), Plain(text), context});
}

// The asset-id context of the KUID's tag text.
Bytes AssetContext(const std::string& tag) { return Concat({Hex("08 00 00 00"), Interned("AssetID"), Interned(tag)}); }

// A reply to 4: running, progress, status.
Bytes Progress(bool running, const Bytes& progress, const std::string& status) {
    return Concat({Hex(running ? "01" : "00"), progress, Plain(status)});
}
const Bytes kZero = Hex("00 00 00 00");
const Bytes kOne = Hex("00 00 80 3F");  // 1.0f

class RepairRequestsTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        RegisterRepairRequests(host.table);
        host.services.store = &store_;
        // Before any thread of the server may reach the store.
        store_.SetConfigHook([this](const KUID& loaded) {
            std::shared_ptr<ConfigGate> gate;
            {
                std::lock_guard<std::mutex> hold(gateLock_);
                gate = gate_;
            }
            if (gate) gate->Loaded(loaded);
        });
        ASSERT_TRUE(host.Serve());
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> hold(gateLock_);
            if (gate_) gate_->Release();
        }
        host.server->Stop();
        EndRepairJob(store_);
        StoreFixture::TearDown();
    }

    // Holds the repair's scan once it has read that asset's config, until
    // the gate is released.
    ConfigGate& HoldScanAt(const KUID& kuid) {
        std::lock_guard<std::mutex> hold(gateLock_);
        gate_ = std::make_shared<ConfigGate>(kuid);
        return *gate_;
    }

    std::unique_ptr<RawPeer> Connect() {
        auto peer = std::make_unique<RawPeer>(host.Port());
        EXPECT_TRUE(peer->Handshake(kTestDatabasePath));
        return peer;
    }

    // Reads frames up to the reply to `id` and gives its body; the entries of
    // the task-log notes before it, each checked to be under `repairId`, are
    // added to `notes` and counted in `entries`. A job's end may be told
    // before any reply: it does not wait for one.
    Bytes ReadReply(RawPeer& peer, int32_t id, int32_t repairId, Bytes* notes, int* entries) {
        RawPeer::Frame frame;
        while (peer.ReadFrame(&frame) && frame.tag == kNoteTag) TakeNote(frame, repairId, notes, entries);
        EXPECT_EQ(frame.tag, kReplyTag);
        EXPECT_EQ(frame.word, id);
        return frame.body;
    }
    static void TakeNote(const RawPeer::Frame& frame, int32_t repairId, Bytes* notes, int* entries) {
        EXPECT_EQ(frame.tag, kNoteTag);
        EXPECT_EQ(frame.word, 3);
        ASSERT_GE(frame.body.size(), 12u);
        EXPECT_EQ(Bytes(frame.body.begin(), frame.body.begin() + 8), Concat({Le32(repairId), kZero}));
        *entries += RawPeer::Word(frame.body, 8);
        notes->insert(notes->end(), frame.body.begin() + 12, frame.body.end());
    }

    // Polls with 4 until the job reports it has ended, adding the notes that
    // came meanwhile as ReadReply does; the last reply's body.
    Bytes PollToEnd(RawPeer& peer, int32_t& nextId, int32_t repairId, Bytes* notes, int* entries) {
        for (int poll = 0; poll < 500; ++poll) {
            const int32_t id = nextId++;
            if (!peer.Send(RequestFrame(4, id))) break;
            const Bytes body = ReadReply(peer, id, repairId, notes, entries);
            if (body.empty() || body[0] == 0) return body;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the repair did not end";
        return {};
    }

    // What a repair started with 3 under id 1 told up to its end.
    struct RepairRun {
        Bytes notes;  // the task-log entries, in order
        int entries = 0;
        Bytes last;  // the body of the poll that heard the end
        int32_t nextId = 2;
    };
    RepairRun RepairToEnd(RawPeer& peer, const Bytes& level) {
        RepairRun run;
        if (!peer.Send(RequestFrame(3, 1, level))) {
            ADD_FAILURE() << "the start was not sent";
            return run;
        }
        EXPECT_EQ(ReadReply(peer, 1, 1, &run.notes, &run.entries), Bytes{});
        run.last = PollToEnd(peer, run.nextId, 1, &run.notes, &run.entries);
        return run;
    }

    TestServer host;
    std::mutex gateLock_;
    std::shared_ptr<ConfigGate> gate_;
};

TEST_F(RepairRequestsTest, TheIndexIsRebuiltFromTheFoldersKeepingKeywordsAndFavourites) {
    ResultsLog log;
    KUID kept, gone;
    ASSERT_TRUE(store_.InstallFromFolder(SourceAsset("kept", Config(KUID(5, 10, 1), "username \"Old\"\r\n")).string(),
                                         log, &kept));
    ASSERT_TRUE(store_.InstallFromFolder(SourceAsset("gone", Config(KUID(5, 20, 0))).string(), log, &gone));
    ASSERT_TRUE(store_.SetAssetKeywords(kept, "red;old"));
    ASSERT_TRUE(store_.SetAssetFavourite(kept, true));
    // Behind the daemon's back: a config edited, a folder removed, one copied
    // in, and one whose config cannot be read.
    WriteFile(Local("kuid2_5_10_1") / "config.txt", Config(kept, "username \"Renamed\"\r\n"));
    fs::remove_all(Local("kuid_5_20"));
    WriteFile(Local("kuid2_5_12_3") / "config.txt", Config(KUID(5, 12, 3), "username \"Copied\"\r\n"));
    WriteFile(Local("kuid_5_11") / "config.txt", "");
    fs::create_directories(Local("not_an_asset"));

    std::unique_ptr<RawPeer> peer = Connect();
    const RepairRun run = RepairToEnd(*peer, Hex("64 00 00 00"));
    EXPECT_EQ(run.entries, 2);
    EXPECT_EQ(run.notes, Concat({Entry(3, "Unable to read config at local/kuid_5_11/", AssetContext("<kuid:5:11>")),
                                 Entry(1, "Repaired 3 assets")}));
    EXPECT_EQ(run.last, Progress(false, kOne, ""));

    AssetRow row;
    ASSERT_TRUE(store_.FindAsset(kept, &row));
    EXPECT_EQ(row.fields.name, "Renamed");
    EXPECT_EQ(row.keywords, "red;old");
    EXPECT_EQ(row.rating, 5);
    EXPECT_FALSE(store_.FindAsset(gone, &row));
    ASSERT_TRUE(store_.FindAsset(KUID(5, 12, 3), &row));
    EXPECT_TRUE(row.installed);
    EXPECT_EQ(row.fields.name, "Copied");
    ASSERT_TRUE(store_.FindAsset(KUID(5, 11, 0), &row));
    EXPECT_TRUE(row.installed);

    // Once its notes are out, a poll hears the same end and nothing more.
    ASSERT_TRUE(peer->Send(RequestFrame(4, run.nextId)));
    EXPECT_EQ(peer->Receive(12 + 9), ReplyFrame(run.nextId, Progress(false, kOne, "")));
}

// A client waiting for its first poll hears of the end unasked: the notes
// not sent yet come under the start's id (before or after the start's
// reply), and a poll after them answers "not running" with nothing ahead.
TEST_F(RepairRequestsTest, TheEndIsToldWithoutAPoll) {
    WriteFile(Local("kuid_5_11") / "config.txt", "");
    WriteFile(Local("kuid_5_12") / "config.txt", Config(KUID(5, 12, 0)));
    std::unique_ptr<RawPeer> peer = Connect();
    ASSERT_TRUE(peer->Send(RequestFrame(3, 1, Hex("64 00 00 00"))));
    Bytes notes;
    int entries = 0;
    EXPECT_EQ(ReadReply(*peer, 1, 1, &notes, &entries), Bytes{});
    if (entries == 0) {
        RawPeer::Frame frame;
        ASSERT_TRUE(peer->ReadFrame(&frame)) << "no word of the end";
        TakeNote(frame, 1, &notes, &entries);
    }
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(notes, Concat({Entry(3, "Unable to read config at local/kuid_5_11/", AssetContext("<kuid:5:11>")),
                             Entry(1, "Repaired 2 assets")}));
    ASSERT_TRUE(peer->Send(RequestFrame(4, 2)));
    EXPECT_EQ(peer->Receive(12 + 9), ReplyFrame(2, Progress(false, kOne, "")));
}

TEST_F(RepairRequestsTest, ASecondRepairIsRefusedWhileOneRuns) {
    WriteFile(Local("kuid_5_12") / "config.txt", Config(KUID(5, 12, 0), "username \"Held\"\r\n"));
    ConfigGate& held = HoldScanAt(KUID(5, 12, 0));
    std::unique_ptr<RawPeer> first = Connect();
    std::unique_ptr<RawPeer> second = Connect();
    ASSERT_TRUE(first->Send(RequestFrame(3, 7, Hex("64 00 00 00"))));
    EXPECT_EQ(first->Receive(12), ReplyFrame(7));
    ASSERT_TRUE(held.AwaitReached());

    ASSERT_TRUE(second->Send(RequestFrame(3, 7, Hex("96 00 00 00"))));
    const Bytes refused = Concat({Le32(7), kZero, Le32(1), Entry(3, "A database repair is already running")});
    EXPECT_EQ(second->Receive(12 + refused.size() + 12), Concat({NoteFrame(3, refused), ReplyFrame(7)}));
    // The refused connection started no job: it is told none runs, and
    // gets none of the other's notes.
    ASSERT_TRUE(second->Send(RequestFrame(4, 8)));
    EXPECT_EQ(second->Receive(12 + 9), ReplyFrame(8, Progress(false, kZero, "")));
    ASSERT_TRUE(first->Send(RequestFrame(4, 8)));
    const Bytes scanning = Progress(true, kZero, "Scanning kuid_5_12");
    EXPECT_EQ(first->Receive(12 + scanning.size()), ReplyFrame(8, scanning));

    held.Release();
    int32_t nextId = 9;
    int entries = 0;
    Bytes notes;
    EXPECT_EQ(PollToEnd(*first, nextId, 7, &notes, &entries), Progress(false, kOne, ""));
    EXPECT_EQ(notes, Entry(1, "Repaired 1 assets"));
    AssetRow row;
    ASSERT_TRUE(store_.FindAsset(KUID(5, 12, 0), &row));
    EXPECT_EQ(row.fields.name, "Held");

    // With the first ended, the second connection may repair.
    ASSERT_TRUE(second->Send(RequestFrame(3, 9, Hex("64 00 00 00"))));
    notes.clear();
    EXPECT_EQ(ReadReply(*second, 9, 9, &notes, &entries), Bytes{});
    nextId = 10;
    PollToEnd(*second, nextId, 9, &notes, &entries);
    EXPECT_EQ(notes, Entry(1, "Repaired 1 assets"));
}

TEST_F(RepairRequestsTest, ARepairStoppedInItsScanChangesNothing) {
    WriteFile(Local("kuid_5_12") / "config.txt", Config(KUID(5, 12, 0)));
    ConfigGate& held = HoldScanAt(KUID(5, 12, 0));
    WriteFile(Local("kuid_5_13") / "config.txt", Config(KUID(5, 13, 0)));
    std::unique_ptr<RawPeer> peer = Connect();
    ASSERT_TRUE(peer->Send(RequestFrame(3, 1, Hex("64 00 00 00"))));
    EXPECT_EQ(peer->Receive(12), ReplyFrame(1));
    ASSERT_TRUE(held.AwaitReached());

    std::thread stop([this] { EndRepairJob(store_); });  // as the daemon's stop does
    // The stop has told the job once the job is gone from the polls' view.
    int32_t id = 1;
    Bytes notes;
    int entries = 0;
    const bool told = WaitUntil([&] {
        ++id;
        return peer->Send(RequestFrame(4, id)) &&
               ReadReply(*peer, id, 1, &notes, &entries) == Progress(false, kZero, "");
    });
    held.Release();
    stop.join();
    ASSERT_TRUE(told);
    AssetRow row;
    EXPECT_FALSE(store_.FindAsset(KUID(5, 12, 0), &row));
    EXPECT_FALSE(store_.FindAsset(KUID(5, 13, 0), &row)) << "a scan cut short must not be indexed";
    EXPECT_EQ(entries, 0);
}

// A config that is a pipe, or a link to a config outside the store, is an
// unreadable config: the scan passes over it at once and the asset gets its
// error, as for an empty file.
TEST_F(RepairRequestsTest, AConfigThatIsAPipeOrALinkIsUnreadableAndHoldsNothing) {
    const fs::path pipe = Local("kuid_5_11") / "config.txt";
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    WriteFile(temp_ / "outside/config.txt", Config(KUID(5, 12, 0), "username \"Outside\"\r\n"));
    fs::create_directories(Local("kuid_5_12"));
    fs::create_symlink(temp_ / "outside/config.txt", Local("kuid_5_12") / "config.txt");
    std::unique_ptr<RawPeer> peer = Connect();
    const RepairRun run = RepairToEnd(*peer, Hex("64 00 00 00"));
    // A scan that waited on the pipe is let go, so the test ends.
    const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    EXPECT_EQ(run.notes, Concat({Entry(3, "Unable to read config at local/kuid_5_11/", AssetContext("<kuid:5:11>")),
                                 Entry(3, "Unable to read config at local/kuid_5_12/", AssetContext("<kuid:5:12>")),
                                 Entry(1, "Repaired 2 assets")}));
    AssetRow row;
    ASSERT_TRUE(store_.FindAsset(KUID(5, 12, 0), &row));
    EXPECT_NE(row.fields.name, "Outside");
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(RepairRequestsTest, AStartThatCannotBeReadOrNamesNoLevelStartsNothing) {
    const struct {
        const char* what;
        Bytes payload;
        std::string error;
    } cases[] = {
        {"no level", {}, "Unreadable repair request"},
        {"a short level", Hex("64 00"), "Unreadable repair request"},
        {"an unknown level", Hex("07 00 00 00"), "Unknown repair level 7"},
        {"a negative level", Hex("9C FF FF FF"), "Unknown repair level -100"},
    };
    std::unique_ptr<RawPeer> peer = Connect();
    int32_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(peer->Send(RequestFrame(3, ++id, c.payload)));
        const Bytes note = Concat({Le32(id), kZero, Le32(1), Entry(3, c.error)});
        EXPECT_EQ(peer->Receive(12 + note.size() + 12), Concat({NoteFrame(3, note), ReplyFrame(id)}));
        ASSERT_TRUE(peer->Send(RequestFrame(4, ++id)));
        EXPECT_EQ(peer->Receive(12 + 9), ReplyFrame(id, Progress(false, kZero, "")));
    }
}

}  // namespace

namespace {

// Level 150 hands each installed asset to a command host after the scan;
// with no pool each such asset gets the pool's error under its own id, and
// an asset only open for edit is not validated.
TEST_F(RepairRequestsTest, AnExtendedRepairValidatesEachInstalledAsset) {
    WriteFile(Local("kuid_5_10") / "config.txt", Config(KUID(5, 10, 0)));
    WriteFile(Local("kuid_5_11") / "config.txt", Config(KUID(5, 11, 0)));
    WriteFile(Editing("kuid_5_12") / "config.txt", Config(KUID(5, 12, 0)));
    std::unique_ptr<RawPeer> peer = Connect();
    const RepairRun run = RepairToEnd(*peer, Hex("96 00 00 00"));
    EXPECT_EQ(run.notes,
              Concat({Entry(3, "No command host is available", AssetContext("<kuid:5:10>")),
                      Entry(3, "No command host is available", AssetContext("<kuid:5:11>")),
                      Entry(1, "Repaired 3 assets")}));
    EXPECT_EQ(run.entries, 3);
}

}  // namespace
