// The store's request handlers driven as the server drives them: installs,
// the asset-information record, locations, editing round trips, creation,
// deletion and the refusals, with the folders read back and the replies
// checked against bytes written by hand from the reply layouts.
#include <gtest/gtest.h>

#include "assetdb/QelAssetInfo.h"
#include "qeldaemon/AssetFolders.h"
#include "qeldaemon/StoreTestContext.h"
#include "soup/BinarySoup.h"

using namespace storetest;

namespace {

const KUID kBox(5, 10, 1);          // <kuid2:5:10:1>, folder "kuid2_5_10_1"
// The box's config names this asset as its parent, but InstallBox does not install it, so the box
// has a missing dependency until a test installs it.
const KUID kParent(5, 9, 0);        // <kuid:5:9>
const std::string kBoxFolder = "kuid2_5_10_1";

// <kuid2:5:10:1> in the stream form: content id, then version << 25 | user.
const Bytes kBoxBytes = Hex("0A 00 00 00  05 00 00 02");
// The null KUID is all ones on the wire, not zeros, in both its content id and its packed word.
const Bytes kNullBytes = Hex("FF FF FF FF  FF FF FF FF");

// Shifts an unsigned copy and emits the low byte first; used for the two timestamps of the
// information record.
Bytes Le64(int64_t v) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return out;
}

// Reads a reply with the stream readers.
struct ReplyReader {
    // Each call below takes the next field off the stream, so a test must call them in the order
    // of the reply layout, and must read fields it has no use for in order to reach later ones.
    explicit ReplyReader(const Bytes& bytes) : memory(bytes) {}
    KUID Kuid() {
        KUID k;
        memory.stream.ReadKUID(k);
        return k;
    }
    int32_t Int() {
        int32_t v = 0;
        memory.stream.ReadInt32(v, 0);
        return v;
    }
    bool Bool() {
        bool b = false;
        memory.stream.ReadBool(b, false);
        return b;
    }
    // A name's length counts its trailing NUL: "local" is sent as 06 00 00 00, five letters and
    // 00. Reading it with Text() would misplace the fields after it.
    std::string Name() {
        Ryn::PString s;
        memory.stream.ReadString(s);
        return std::string(s.View());
    }
    // A text's length is exact and no NUL follows: "kuid2_5_10_1/" is announced as 0D 00 00 00,
    // its 13 characters.
    std::string Text() {
        Ryn::String s;
        memory.stream.ReadAnsiString(s);
        return s.Std();
    }
    Memory memory;
};

class AssetRequestsTest : public StoreFixture {
protected:
    // Hands back the whole answer, not just success, since the refusal tests look at the null KUID
    // and the error note.
    Answer Install(const fs::path& folder, int32_t mode = 0) {
        return Call(39, Payload().Text(folder.string()).Int(mode));
    }

    // Installs <kuid2:5:10:1> "Red Box" with two content files.
    void InstallBox() {
        // The tags are chosen to fill fields of the information record: region, era, keywords'
        // neighbours and the parent each come back in the record test, and "description" is read
        // by request 28.
        const fs::path source = SourceAsset("box",
                                            Config(kBox,
                                                   "username \"Red Box\"\r\nkind scenery\r\n"
                                                   "category-region DE\r\ncategory-era 1950s\r\n"
                                                   "class box\r\nparent <kuid:5:9>\r\n"
                                                   "description \"A red box\"\r\n"),
                                            {{"box.pm", "mesh-1"}, {"art/box.texture.txt", "texture-1"}});
        const Answer answer = Install(source);
        // On success the reply is the installed KUID and a byte 1. A failed ASSERT returns from
        // this helper but does not stop the test that called it.
        ASSERT_EQ(answer.reply, Concat({kBoxBytes, Hex("01")}));
    }

    // The default mask of -1 has all its bits set. The record must read completely even for an
    // asset the store does not know; that case shows in the valid field, not in a short reply.
    QelAssetInfo Info(const KUID& kuid, int32_t mask = -1) {
        const Answer answer = Call(21, Payload().KUIDField(kuid).Int(mask));
        Memory memory(answer.reply);
        QelAssetInfo info;
        EXPECT_EQ(ReadQelAssetInfo(memory.stream, info), QelRead::Ok);
        return info;
    }

    // Acquires a handle (request 30); the reply's three fields.
    struct Acquired {
        // The two halves of the handle, which go back unchanged in requests 31 to 34. Both are -1
        // when the asset could not be acquired.
        int32_t first = 0;
        int32_t second = 0;
        // The name of the root, "local" for the committed copy or "editing" for the working one.
        std::string folder;
        // The asset's folder below that root, ending in a slash.
        std::string path;
        std::vector<Note> notes;
    };
    // Mode 1 opens the asset for edit if it is not open yet; mode 0 just points at the copy that
    // is current. The four reads follow the order of the reply: two integers, a name, a text.
    Acquired Acquire(const KUID& kuid, int mode) {
        const Answer answer = Call(30, Payload().KUIDField(kuid).Byte(mode));
        ReplyReader r(answer.reply);
        Acquired a;
        a.first = r.Int();
        a.second = r.Int();
        a.folder = r.Name();
        a.path = r.Text();
        a.notes = answer.notes;
        return a;
    }
    // This is the complete payload of 31, 32 and 33. Request 34 takes a further integer, so its
    // callers build the payload themselves.
    Payload HandlePayload(const Acquired& a) { return Payload().Int(a.first).Int(a.second); }
};

// ---- Install from a folder ----

TEST_F(AssetRequestsTest, InstallFromTxtFolderCopiesTheFolderAndAnswersWhereItLies) {
    const fs::path source = SourceAsset("box", Config(kBox, "username \"Red Box\"\r\n"),
                                        {{"box.pm", "mesh"}, {"art/box.texture.txt", "tex"}});
    const Answer answer = Install(source);

    EXPECT_EQ(answer.reply, Concat({kBoxBytes, Hex("01")}));
    // Severity 1 marks a note of success; the refusals in the later tests carry 3.
    ASSERT_EQ(answer.notes.size(), 1u);
    EXPECT_EQ(answer.notes[0].severity, 1);
    EXPECT_EQ(answer.notes[0].text, "Installed");
    EXPECT_EQ(answer.notes[0].contextName, "AssetID");
    EXPECT_EQ(answer.notes[0].contextText, "<kuid2:5:10:1>");
    // Compares the two folders as a whole, so a file lost, added or changed on the way would show.
    EXPECT_EQ(Tree(Local(kBoxFolder)), Tree(source));
    EXPECT_TRUE(fs::exists(source / "box.pm"));  // the source stays

    // ("local", "kuid2_5_10_1/"): a name, then a text.
    const Bytes location = Concat({Hex("06 00 00 00"), TextBytes("local"), Hex("00  0D 00 00 00"),
                                   TextBytes("kuid2_5_10_1/")});
    EXPECT_EQ(Call(23, Payload().KUIDField(kBox).Byte(0)).reply, location);

    // The config comes back as a binary soup holding the asset's tags.
    Memory config(Call(20, Payload().KUIDField(kBox)).reply);
    SoupPtr soup;
    ASSERT_TRUE(ReadBinarySoup(soup, config.stream));
    // NullKUID is the fallback for a missing tag, so a config that lost its "kuid" fails here
    // instead of passing by accident.
    EXPECT_EQ(soup.GetNamedTagAsKUID("kuid", NullKUID), kBox);
    EXPECT_STREQ(soup.GetNamedTag("username").c_str(), "Red Box");
}

TEST_F(AssetRequestsTest, InstallFromChumpFolder) {
    const fs::path source = temp_ / "sources" / "chump";
    fs::create_directories(source);
    SoupPtr config;
    // A fresh SoupPtr holds no soup yet; this gives it one before the tags are set.
    config.EnsureSoup();
    config.SetNamedTag("kuid", KUID(7, 2, 0));
    config.SetNamedTag("username", "Binary");
    ASSERT_TRUE(config.SaveToFile(nullptr, (source / "config.chump").c_str(), nullptr));
    WriteFile(source / "a.txt", "a");

    const Answer answer = Install(source);
    // <kuid:7:2>: content 2, packed word 7.
    EXPECT_EQ(answer.reply, Hex("02 00 00 00  07 00 00 00  01"));
    // The binary config is copied as it is, not rewritten as text. With version 0 the folder name
    // has the "kuid_" form and carries no version.
    EXPECT_EQ(Tree(Local("kuid_7_2")), Tree(source));
    EXPECT_EQ(Info(KUID(7, 2, 0)).name, "Binary");
}

TEST_F(AssetRequestsTest, ReinstallReplacesTheWholeFolder) {
    // The first version has a file, old.pm, that the second lacks. Merging the new files into the
    // old folder would leave it behind, and the tree comparison would then fail.
    Install(SourceAsset("v1", Config(kBox, "username one\r\n"), {{"old.pm", "1"}, {"same.pm", "1"}}));
    const fs::path second = SourceAsset("v2", Config(kBox, "username two\r\n"), {{"same.pm", "2"}});
    EXPECT_EQ(Install(second).reply, Concat({kBoxBytes, Hex("01")}));
    EXPECT_EQ(Tree(Local(kBoxFolder)), Tree(second));
    EXPECT_EQ(Info(kBox).name, "two");
}

struct InstallRefusal {
    const char* what;
    std::string configText;  // written as config.txt; empty: no config at all
    // Sends the path relative to the current directory. The folder exists and its config is good,
    // so the form of the path is the sole reason to refuse.
    bool relative = false;
    bool emptyPath = false;
};

TEST_F(AssetRequestsTest, InstallRefusesWithAnErrorNoteAndTheNullKUID) {
    const InstallRefusal cases[] = {
        {"a config without a KUID", "username nothing\r\n"},
        {"a config whose KUID is null", "kuid <NULL>\r\n"},
        {"no config in the folder", ""},
        {"a relative path", Config(kBox), true},
        {"an empty path (what a text too long for the wire becomes)", Config(kBox), false, true},
    };
    int n = 0;
    for (const InstallRefusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, so a config written for one cannot be found by the
        // next.
        const fs::path folder = temp_ / "refused" / std::to_string(n++);
        fs::create_directories(folder);
        if (!c.configText.empty()) WriteFile(folder / "config.txt", c.configText);
        std::string path = folder.string();
        if (c.relative) path = fs::relative(folder, fs::current_path()).string();
        if (c.emptyPath) path.clear();

        const Answer answer = Call(39, Payload().Text(path).Int(0));
        // The refusal has the same nine-byte shape as a success: the null KUID, then 0 in place of
        // 1.
        EXPECT_EQ(answer.reply, Concat({kNullBytes, Hex("00")}));
        ASSERT_EQ(answer.notes.size(), 1u);
        EXPECT_EQ(answer.notes[0].severity, 3);
    }
    // Checked once after the loop: none of the refused installs may have left a folder, not even a
    // partial one.
    EXPECT_TRUE(fs::is_empty(userData_ / "local"));
}

TEST_F(AssetRequestsTest, InstallRefusesAnAssetOpenForEdit) {
    InstallBox();
    // Mode 1 makes the editing copy. The next line changes it, so that an install overwriting the
    // edits could not go unnoticed.
    const Acquired edit = Acquire(kBox, 1);
    ASSERT_EQ(edit.folder, "editing");
    WriteFile(Editing(kBoxFolder) / "box.pm", "edited");
    const auto before = Tree(Local(kBoxFolder));

    // This config would install without trouble if the box were not open, so the refusal comes
    // from the open edit.
    const Answer answer = Install(SourceAsset("newer", Config(kBox, "username newer\r\n")));
    EXPECT_EQ(answer.reply, Concat({kNullBytes, Hex("00")}));
    ASSERT_EQ(answer.notes.size(), 1u);
    EXPECT_EQ(answer.notes[0].severity, 3);
    // The note still names the asset, although the reply itself holds the null KUID.
    EXPECT_EQ(answer.notes[0].contextText, "<kuid2:5:10:1>");
    EXPECT_EQ(Tree(Local(kBoxFolder)), before);
    EXPECT_EQ(ReadFile(Editing(kBoxFolder) / "box.pm"), "edited");
    // Nothing staged is left behind.
    for (const auto& entry : fs::directory_iterator(userData_ / "local"))
        EXPECT_EQ(entry.path().filename().string(), kBoxFolder);
}

// ---- The asset-information record ----

TEST_F(AssetRequestsTest, InfoRecordIsWrittenWholeInTheClientLayout) {
    InstallBox();
    // The creator's name comes from the "user-names" soup.
    SoupPtr names;
    names.EnsureSoup();
    // The tag's name is the user id in decimal, 5 being the user part of kBox; its value becomes
    // the creator's name in the record.
    names.SetNamedTag("5", "alice");
    Memory soupBytes;
    WriteBinarySoup(soupBytes.stream, names);
    // The soup follows the name with no length in front of it.
    Call(101, Payload().Name("user-names").Raw(soupBytes.Written()));
    Call(54, Payload().KUIDField(kBox).Text("steam;red"));
    Call(50, Payload().KUIDField(kBox).Byte(1));

    // The two times are set by the store during the install, so they cannot be written by hand;
    // the row supplies them for the expected bytes.
    AssetRow row;
    ASSERT_TRUE(store_.FindAsset(kBox, &row));
    // The state groups are written with one byte per flag: in group A the fourth byte is
    // "installed", in group B the fourth is the missing dependency. The creator's name is a name
    // with its NUL, while the texts around it have an exact length.
    const Bytes expected = Concat({
        kBoxBytes,
        Hex("07 00 00 00"), TextBytes("Red Box"),
        Hex("02 00 00 00"), TextBytes("DE"),
        Hex("09 00 00 00"), TextBytes("steam;red"),
        Hex("01 00 00 01 00 00 00 00"),  // A: initial bit, installed
        Hex("00 00 00 01 00 00 00 00"),  // B: <kuid:5:9> is needed and missing
        Hex("00 00"),                    // C
        Hex("05 00 00 00"),              // author
        Hex("06 00 00 00"), TextBytes("alice"), Hex("00"),
        Hex("05 00 00 00"), TextBytes("1950s"),
        Hex("FF FF FF FF"),              // value 1
        Hex("00 00 00 00"),              // text 2
        Hex("07 00 00 00"), TextBytes("SY;SCEN"),
        Hex("00 00 00"),                 // D
        Hex("05 00 00 00"),              // rating: favourite
        Hex("00 00 00 40"),              // build 2.0 (a config with "class")
        Le64(row.installedTime), Le64(row.modifiedTime),
        Hex("09 00 00 00  05 00 00 00"),  // parent <kuid:5:9>
        Hex("01"),
    });
    EXPECT_EQ(Call(21, Payload().KUIDField(kBox).Int(-1)).reply, expected);
    // The comparison above takes its times from the row and would also hold if they were 0; this
    // asks for a real time in seconds.
    EXPECT_GT(row.installedTime, 1600000000);

    // The reader gives the fields back from those bytes.
    Memory memory(expected);
    QelAssetInfo info;
    ASSERT_EQ(ReadQelAssetInfo(memory.stream, info), QelRead::Ok);
    EXPECT_EQ(info.asset, kBox);
    EXPECT_EQ(info.creatorName, "alice");
    EXPECT_TRUE(info.IsInstalled());
    EXPECT_TRUE(info.HasMissingDependencies());
    EXPECT_FALSE(info.IsFaulty());
    EXPECT_EQ(info.rating, 5);
    // The bytes 00 00 00 40 are exactly 2.0 as a float, so comparing for equality is sound.
    EXPECT_EQ(info.build, 2.0f);
    EXPECT_EQ(info.parent, kParent);
    EXPECT_TRUE(info.valid);
}

TEST_F(AssetRequestsTest, InfoOfAnUnknownAssetIsInvalidWhateverTheMask) {
    // The mask asks for parts of the record, but neither an empty nor a full one may make an
    // unknown asset look valid.
    for (int32_t mask : {0, 1, 8, -1}) {
        const QelAssetInfo info = Info(KUID(9, 9, 0), mask);
        EXPECT_FALSE(info.valid) << mask;
        // 255 stands for "no rating"; it is also what a favourite returns to when it is switched
        // off.
        EXPECT_EQ(info.rating, 255);
    }
    // Once the parent is installed, nothing is missing any more.
    InstallBox();
    // The box is not installed again between the two checks: installing the parent alone must
    // change the answer for the box.
    EXPECT_TRUE(Info(kBox).HasMissingDependencies());
    Install(SourceAsset("parent", Config(kParent)));
    EXPECT_FALSE(Info(kBox).HasMissingDependencies());
}

TEST_F(AssetRequestsTest, InfoReaderLeavesWhatAShortReplyLacksAtTheReaderDefaults) {
    // The asset, a name, two empty texts, then the reply ends after two of
    // the eight flags of state group A.
    Memory memory(Concat({kBoxBytes, Hex("01 00 00 00"), TextBytes("x"), Hex("00 00 00 00  00 00 00 00  00 01")}));
    QelAssetInfo info;
    // Short means the reply ended early but what came before it is usable, so the asset and the
    // name are still checked below.
    EXPECT_EQ(ReadQelAssetInfo(memory.stream, info), QelRead::Short);
    EXPECT_EQ(info.asset, kBox);
    EXPECT_EQ(info.name, "x");
    // Flag n of the group becomes bit n: the bytes 00 01 leave bit 0 clear and set bit 1, which
    // gives 0x02.
    EXPECT_EQ(info.stateA, 0x02);  // bit 0 read as 0; the flags not reached 0
    // A field that was not reached differs here from one that was sent: the record of an unknown
    // asset does carry 255.
    EXPECT_EQ(info.rating, 0);  // 0, not 255
    EXPECT_EQ(info.value1, 0);
    EXPECT_EQ(info.parent, NullKUID);
    EXPECT_FALSE(info.valid);

    // A name length of 65536 is no text any writer sends.
    Memory oversized(Concat({kBoxBytes, Hex("00 00 01 00"), Bytes(64, 'n')}));
    QelAssetInfo refused;
    // Only 64 bytes follow the announced 65536, yet the answer is Bad and not Short: the length is
    // refused for its size, before the missing bytes matter.
    EXPECT_EQ(ReadQelAssetInfo(oversized.stream, refused), QelRead::Bad);
    EXPECT_FALSE(refused.valid);
}

// ---- Locations and handles ----

TEST_F(AssetRequestsTest, AcquireAnswersTheCurrentOrTheEditingLocation) {
    InstallBox();
    // Mode 0 on a committed asset: handle (1, 0), ("local", "kuid2_5_10_1/").
    EXPECT_EQ(Call(30, Payload().KUIDField(kBox).Byte(0)).reply,
              Concat({Hex("01 00 00 00  00 00 00 00  06 00 00 00"), TextBytes("local"),
                      Hex("00  0D 00 00 00"), TextBytes("kuid2_5_10_1/")}));
    // Mode 0 must have no effect on the disk; a copy made here would open the asset for edit.
    EXPECT_FALSE(fs::exists(Editing(kBoxFolder)));

    // Mode 1 copies the asset for editing: a new handle, ("editing", ...).
    EXPECT_EQ(Call(30, Payload().KUIDField(kBox).Byte(1)).reply,
              Concat({Hex("02 00 00 00  00 00 00 00  08 00 00 00"), TextBytes("editing"),
                      Hex("00  0D 00 00 00"), TextBytes("kuid2_5_10_1/")}));
    // The working copy starts out identical to the committed one, which stays in place under
    // "local".
    EXPECT_EQ(Tree(Editing(kBoxFolder)), Tree(Local(kBoxFolder)));
    EXPECT_TRUE(Info(kBox).IsOpenForEdit());
    // Now mode 0 answers the editing copy too, and so does 23.
    EXPECT_EQ(Acquire(kBox, 0).folder, "editing");
    // Reads just the first field of the reply, the root's name, as the folder below it is the same
    // in both places.
    EXPECT_EQ(ReplyReader(Call(23, Payload().KUIDField(kBox).Byte(0)).reply).Name(), "editing");
}

TEST_F(AssetRequestsTest, UnknownAssetsAndBadHandlesGetTheFailureValuesWrittenOut) {
    // 30 for an unknown asset: (-1, -1), "", "" as 16 bytes, not a short reply.
    EXPECT_EQ(Call(30, Payload().KUIDField(KUID(9, 9, 0)).Byte(1)).reply,
              Hex("FF FF FF FF  FF FF FF FF  00 00 00 00  00 00 00 00"));
    // An unreadable payload is answered the same way.
    EXPECT_EQ(Call(30, Hex("0A 00")).reply, Hex("FF FF FF FF  FF FF FF FF  00 00 00 00  00 00 00 00"));
    // Request 23 has no handle in its reply, so its failure is the two empty strings alone, 8
    // bytes instead of 16.
    EXPECT_EQ(Call(23, Payload().KUIDField(KUID(9, 9, 0)).Byte(0)).reply, Hex("00 00 00 00  00 00 00 00"));

    InstallBox();
    const Acquired handle = Acquire(kBox, 0);
    // Request 31 releases the handle. The asset itself stays installed, so the refusals below come
    // from the handle and not from the asset.
    Call(31, HandlePayload(handle));
    // Keeps the numbers of the released handle, to send them again.
    const Payload released = HandlePayload(handle);
    EXPECT_EQ(Call(32, released).reply, Hex("00 00 00 00  00 00 00 00"));

    const Answer revert = Call(33, released);
    EXPECT_EQ(revert.reply, Hex("00"));
    ASSERT_EQ(revert.notes.size(), 1u);
    EXPECT_EQ(revert.notes[0].severity, 3);

    // The reply to a commit is two bytes, of which the first tells whether it succeeded.
    const Answer commit = Call(34, Payload().Int(handle.first).Int(handle.second).Int(0));
    EXPECT_EQ(commit.reply, Hex("00 00"));
    ASSERT_EQ(commit.notes.size(), 1u);
    EXPECT_EQ(commit.notes[0].severity, 3);
    // Neither 32 nor 34 may have created a working copy through the released handle.
    EXPECT_FALSE(fs::exists(Editing(kBoxFolder)));
}

// ---- Editing round trips ----

TEST_F(AssetRequestsTest, CommitMovesTheEditedCopyIntoPlace) {
    InstallBox();
    // Taken in mode 0, so the asset is not open yet; request 32 then opens it under this same
    // handle, which later commits it.
    const Acquired edit = Acquire(kBox, 0);
    // 32 opens the handle's asset for edit.
    ReplyReader opened(Call(32, HandlePayload(edit)).reply);
    EXPECT_EQ(opened.Name(), "editing");
    EXPECT_EQ(opened.Text(), "kuid2_5_10_1/");
    // The edits cover a changed file, an added one, a removed one and a new config, so the commit
    // must replace the folder and not just copy files over it.
    WriteFile(Editing(kBoxFolder) / "box.pm", "mesh-2");
    WriteFile(Editing(kBoxFolder) / "new.pm", "added");
    fs::remove(Editing(kBoxFolder) / "art" / "box.texture.txt");
    WriteFile(Editing(kBoxFolder) / "config.txt", Config(kBox, "username \"Blue Box\"\r\nkind scenery\r\n"));
    // Taken before the commit, because the editing folder is gone afterwards.
    const auto edited = Tree(Editing(kBoxFolder));

    const Answer commit = Call(34, Payload().Int(edit.first).Int(edit.second).Int(0));
    EXPECT_EQ(commit.reply, Hex("01 00"));
    ASSERT_EQ(commit.notes.size(), 1u);
    EXPECT_EQ(commit.notes[0].text, "Committed");
    EXPECT_EQ(commit.notes[0].contextText, "<kuid2:5:10:1>");
    EXPECT_EQ(Tree(Local(kBoxFolder)), edited);
    EXPECT_FALSE(fs::exists(Editing(kBoxFolder)));

    const QelAssetInfo info = Info(kBox);
    // The new name can come only from the edited config, so it shows that the commit read that
    // file again.
    EXPECT_EQ(info.name, "Blue Box");  // re-indexed
    // Follows from the final 0 in the commit's payload; the next test sends 4 and the flag stays
    // clear.
    EXPECT_TRUE(info.IsLocallyModified());
    EXPECT_FALSE(info.IsOpenForEdit());
    EXPECT_TRUE(info.IsInstalled());
}

TEST_F(AssetRequestsTest, CommitOfAVerifiedPackageIsNotALocalModification) {
    InstallBox();
    const Acquired edit = Acquire(kBox, 1);
    // Committing an unchanged copy succeeds.
    EXPECT_EQ(Call(34, Payload().Int(edit.first).Int(edit.second).Int(4)).reply, Hex("01 00"));
    EXPECT_FALSE(Info(kBox).IsLocallyModified());
}

TEST_F(AssetRequestsTest, CommitRefusesWhatItCannotIndex) {
    InstallBox();
    // Taken once for both cases, since neither refused commit may change the committed folder.
    const auto committed = Tree(Local(kBoxFolder));
    struct Case {
        const char* what;
        std::string config;  // empty: the config is removed
    } cases[] = {
        {"no config left", ""},
        {"a config naming another asset", Config(KUID(5, 11, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opens a new working copy for each case. This works because the previous round ended with
        // a revert, so the damaged config of one case does not reach the next.
        const Acquired edit = Acquire(kBox, 1);
        if (c.config.empty()) fs::remove(Editing(kBoxFolder) / "config.txt");
        else WriteFile(Editing(kBoxFolder) / "config.txt", c.config);
        const Answer commit = Call(34, Payload().Int(edit.first).Int(edit.second).Int(0));
        EXPECT_EQ(commit.reply, Hex("00 00"));
        ASSERT_EQ(commit.notes.size(), 1u);
        EXPECT_EQ(commit.notes[0].severity, 3);
        EXPECT_EQ(Tree(Local(kBoxFolder)), committed);
        // A refused commit leaves the asset open and the edits in place, so the user can correct
        // them and commit again.
        EXPECT_TRUE(Info(kBox).IsOpenForEdit());
        // Closes the edit for the next round, and shows that a revert still works after a failed
        // commit.
        EXPECT_EQ(Call(33, HandlePayload(edit)).reply, Hex("01"));
    }
}

TEST_F(AssetRequestsTest, RevertDropsTheEditingCopyOnly) {
    InstallBox();
    const auto committed = Tree(Local(kBoxFolder));
    const Acquired edit = Acquire(kBox, 1);
    // Without a change the two copies would be equal, and the check of the committed tree could
    // not tell whether the edit had leaked into it.
    WriteFile(Editing(kBoxFolder) / "box.pm", "scribbled");

    const Answer revert = Call(33, HandlePayload(edit));
    EXPECT_EQ(revert.reply, Hex("01"));
    ASSERT_EQ(revert.notes.size(), 1u);
    EXPECT_EQ(revert.notes[0].severity, 1);
    EXPECT_FALSE(fs::exists(Editing(kBoxFolder)));
    EXPECT_EQ(Tree(Local(kBoxFolder)), committed);
    EXPECT_FALSE(Info(kBox).IsOpenForEdit());

    // Not open any more: false and an error note.
    const Answer again = Call(33, HandlePayload(edit));
    // The handle was not released; the revert fails because the asset no longer has a working
    // copy.
    EXPECT_EQ(again.reply, Hex("00"));
    ASSERT_EQ(again.notes.size(), 1u);
    EXPECT_EQ(again.notes[0].severity, 3);
}

TEST_F(AssetRequestsTest, CreateMakesAnAssetOpenForEditThatRevertRemoves) {
    // A KUID is given here, so the generator takes no part; the test after this one passes the
    // null KUID to use it.
    const KUID created(5, 20, 0);
    const Answer answer = Call(35, Payload().KUIDField(created).Byte(0).Text("New Shed"));
    // Handle (1, 0), <kuid:5:20>, ("editing", "kuid_5_20/").
    EXPECT_EQ(answer.reply, Concat({Hex("01 00 00 00  00 00 00 00  14 00 00 00  05 00 00 00  08 00 00 00"),
                                    TextBytes("editing"), Hex("00  0A 00 00 00"), TextBytes("kuid_5_20/")}));
    SoupPtr config;
    // The config is created as text, under the name config.txt, with the two tags checked below.
    ASSERT_TRUE(config.LoadFromFile(nullptr, (Editing("kuid_5_20") / "config.txt").c_str(), nullptr));
    EXPECT_EQ(config.GetNamedTagAsKUID("kuid", NullKUID), created);
    EXPECT_STREQ(config.GetNamedTag("username").c_str(), "New Shed");

    QelAssetInfo info = Info(created);
    // The asset is known from the moment it is created, but stays uninstalled until its first
    // commit, so 26 answers null for it.
    EXPECT_TRUE(info.valid);
    EXPECT_TRUE(info.IsOpenForEdit());
    EXPECT_FALSE(info.IsInstalled());
    EXPECT_EQ(Call(26, Payload().KUIDField(created)).reply, kNullBytes);  // not installed

    // A known KUID cannot be created again.
    EXPECT_EQ(Call(35, Payload().KUIDField(created).Byte(0).Text("")).reply,
              Hex("FF FF FF FF  FF FF FF FF  FF FF FF FF  FF FF FF FF  00 00 00 00  00 00 00 00"));

    // Reverting a never-committed asset makes it disappear.
    EXPECT_EQ(Call(33, Payload().Int(1).Int(0)).reply, Hex("01"));
    // Unlike a committed asset, this one has nothing to fall back to, so its record goes along
    // with its folder.
    EXPECT_FALSE(Info(created).valid);
    EXPECT_FALSE(fs::exists(Editing("kuid_5_20")));
}

TEST_F(AssetRequestsTest, CreatedAssetCommitsIntoAnInstalledOne) {
    // The null KUID asks the store to choose an identity, and the empty text gives no name.
    ReplyReader r(Call(35, Payload().KUIDField(NullKUID).Byte(0).Text("")).reply);
    const int32_t first = r.Int();
    const int32_t second = r.Int();
    // The KUID sits between the handle and the location, so both halves of the handle have to be
    // read first.
    const KUID fresh = r.Kuid();
    // No generator stored: the first free identity after <kuid:-2:1000>.
    EXPECT_EQ(fresh, KUID(-2, 1001, 127));
    // The folder name shows user and content but not the version. The 127 is what a negative user
    // leaves in the top seven bits of the packed word: -2 is FE FF FF FF, whose bits 25 to 31 are
    // all ones.
    EXPECT_EQ(r.Name(), "editing");
    EXPECT_EQ(r.Text(), "kuid_-2_1001/");
    WriteFile(Editing("kuid_-2_1001") / "thing.pm", "x");

    // The handle from the creation is good for the commit as it is; no request 30 is needed in
    // between.
    EXPECT_EQ(Call(34, Payload().Int(first).Int(second).Int(0)).reply, Hex("01 00"));
    EXPECT_TRUE(fs::exists(Local("kuid_-2_1001") / "thing.pm"));
    EXPECT_TRUE(Info(fresh).IsInstalled());
    // The generator moved on to the KUID handed out.
    ReplyReader next(Call(35, Payload().KUIDField(NullKUID).Byte(0).Text("")).reply);
    next.Int();
    next.Int();
    // 1001 is taken, so the next identity is 1002, again with version 127.
    EXPECT_EQ(next.Kuid(), KUID(-2, 1002, 127));
}

// An asset the daemon knows only from the download service opens for edit
// as a created one: an install from a package fills that copy, a commit
// installs it and a revert leaves it known only from the service.
TEST_F(AssetRequestsTest, AnAssetKnownOnlyFromTheDownloadServiceOpensForEditAsACreatedOne) {
    const KUID onService(5, 30, 2);
    const std::string folder = "kuid2_5_30_2";
    // Makes the KUID known as one on the service, without any files on this side.
    Call(41, Payload().KUIDField(onService).Int(1000));
    QelAssetInfo info = Info(onService);
    // An ASSERT, because the rest of the test means nothing if the store did not take the
    // announcement.
    ASSERT_TRUE(info.valid);
    EXPECT_FALSE(info.IsInstalled());
    // Mode 0 has no files to point at.
    EXPECT_EQ(Call(30, Payload().KUIDField(onService).Byte(0)).reply,
              Hex("FF FF FF FF  FF FF FF FF  00 00 00 00  00 00 00 00"));

    // Handle (1, 0), ("editing", "kuid2_5_30_2/"); the copy holds only its "kuid".
    const Answer opened = Call(30, Payload().KUIDField(onService).Byte(1));
    EXPECT_EQ(opened.reply, Concat({Hex("01 00 00 00  00 00 00 00  08 00 00 00"), TextBytes("editing"),
                                    Hex("00  0D 00 00 00"), TextBytes("kuid2_5_30_2/")}));
    EXPECT_TRUE(opened.notes.empty());
    // One file only: the config made for the empty copy, as there is nothing local to copy from.
    ASSERT_EQ(Tree(Editing(folder)).size(), 1u);
    SoupPtr config;
    ASSERT_TRUE(config.LoadFromFile(nullptr, (Editing(folder) / "config.txt").c_str(), nullptr));
    EXPECT_EQ(config.GetNamedTagAsKUID("kuid", NullKUID), onService);
    info = Info(onService);
    EXPECT_TRUE(info.IsOpenForEdit());
    EXPECT_FALSE(info.IsInstalled());
    // Opening for edit adds a state and does not take away the service's: both flags are set at
    // the same time.
    EXPECT_TRUE(info.stateA & kQelAssetStateAOnDownload);
    EXPECT_EQ(Call(26, Payload().KUIDField(onService)).reply, kNullBytes);

    // Reverted: known from the service again, nothing on disk.
    EXPECT_EQ(Call(33, Payload().Int(1).Int(0)).reply, Hex("01"));
    info = Info(onService);
    // Here the record outlives the revert, in contrast to a created asset, because the service
    // still offers it.
    EXPECT_TRUE(info.valid);
    EXPECT_FALSE(info.IsOpenForEdit());
    EXPECT_TRUE(info.stateA & kQelAssetStateAOnDownload);
    EXPECT_FALSE(fs::exists(Editing(folder)));

    // Opened again, filled and committed: installed.
    const Acquired edit = Acquire(onService, 1);
    EXPECT_EQ(edit.path, folder + "/");
    // The new config keeps the same KUID; with another one the commit would be refused.
    WriteFile(Editing(folder) / "config.txt", Config(onService, "username \"Signal\"\r\nkind scenery\r\n"));
    WriteFile(Editing(folder) / "signal.pm", "mesh");
    EXPECT_EQ(Call(34, Payload().Int(edit.first).Int(edit.second).Int(0)).reply, Hex("01 00"));
    // The file written into the working copy has moved to "local", and the line below checks that
    // the copy is gone.
    EXPECT_EQ(ReadFile(Local(folder) / "signal.pm"), "mesh");
    EXPECT_FALSE(fs::exists(Editing(folder)));
    info = Info(onService);
    EXPECT_TRUE(info.IsInstalled());
    EXPECT_FALSE(info.IsOpenForEdit());
    EXPECT_EQ(info.name, "Signal");
}

TEST_F(AssetRequestsTest, DeleteMovesEveryFolderToTheTrash) {
    InstallBox();
    // Opening the box gives it two folders, and the next line makes their contents differ, so the
    // trash shows which one went where.
    Acquire(kBox, 1);
    WriteFile(Editing(kBoxFolder) / "box.pm", "editing");

    const Answer answer = Call(36, Payload().KUIDField(kBox).Byte(1));
    EXPECT_EQ(answer.reply, Hex("01"));
    ASSERT_EQ(answer.notes.size(), 1u);
    EXPECT_EQ(answer.notes[0].text, "Deleted");
    EXPECT_FALSE(fs::exists(Local(kBoxFolder)));
    EXPECT_FALSE(fs::exists(Editing(kBoxFolder)));
    // The committed folder gets the suffix -1 and the editing copy -2. The text in box.pm
    // identifies them: "mesh-1" was installed, "editing" was written above.
    EXPECT_EQ(ReadFile(userData_ / "trash" / (kBoxFolder + "-1") / "box.pm"), "mesh-1");
    EXPECT_EQ(ReadFile(userData_ / "trash" / (kBoxFolder + "-2") / "box.pm"), "editing");
    EXPECT_FALSE(Info(kBox).valid);

    // Unknown now: false. A second install and delete takes the next trash slot.
    EXPECT_EQ(Call(36, Payload().KUIDField(kBox).Byte(1)).reply, Hex("00"));
    // The deleted KUID can be installed again, and the trashed folders do not get in its way.
    InstallBox();
    EXPECT_EQ(Call(36, Payload().KUIDField(kBox).Byte(1)).reply, Hex("01"));
    // This time one folder is trashed, as the box is not open. The suffixes -1 and -2 are still in
    // use, so it gets -3 and overwrites neither.
    EXPECT_TRUE(fs::exists(userData_ / "trash" / (kBoxFolder + "-3")));
}

// ---- Resolution, dependencies, descriptions, thumbnails ----

TEST_F(AssetRequestsTest, ResolveLocalAndNewest) {
    // Versions 1 and 3 are installed and 2 is left out, so that asking for 2 has to fall through
    // to the newest one.
    Install(SourceAsset("v1", Config(KUID(5, 10, 1))));
    Install(SourceAsset("v3", Config(KUID(5, 10, 3))));
    Call(47, Payload().KUIDField(KUID(5, 10, 3)).KUIDField(KUID(5, 10, 4)));  // version 4 on the service

    struct Case {
        KUID asked;
        int32_t code;
        KUID expected;
    } cases[] = {
        {KUID(5, 10, 1), 26, KUID(5, 10, 1)},  // installed: itself
        {KUID(5, 10, 2), 26, KUID(5, 10, 3)},  // else the newest installed
        {KUID(6, 10, 0), 26, NullKUID},        // else null
        {KUID(5, 10, 1), 27, KUID(5, 10, 4)},  // the service's newer version counts
        {KUID(6, 10, 0), 27, KUID(6, 10, 0)},  // nothing known: the asked KUID
    };
    // Both requests take one KUID and answer with one, so a single loop serves them. They differ
    // when nothing is known: 26 answers null, 27 gives the asked KUID back.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.asked.ToTagString().View()) + " code " + std::to_string(c.code));
        EXPECT_EQ(ReplyReader(Call(c.code, Payload().KUIDField(c.asked)).reply).Kuid(), c.expected);
    }
    // Known from the service only: valid, not installed, "D" set.
    const QelAssetInfo info = Info(KUID(5, 10, 4));
    EXPECT_TRUE(info.valid);
    // Version 4 gained a record merely by being named as the newer version of 3 in request 47.
    EXPECT_FALSE(info.IsInstalled());
    EXPECT_TRUE(info.stateA & kQelAssetStateAOnDownload);
}

TEST_F(AssetRequestsTest, DependenciesLeaveOutTheAskedAssetsAndObsoletes) {
    // a needs b and c and makes d obsolete; b needs c and e. Of these only a and b are installed,
    // so the lists must also hold KUIDs that are not.
    const KUID a(5, 1, 0), b(5, 2, 0), c(5, 3, 0), d(5, 4, 0), e(5, 5, 0);
    Install(SourceAsset("a", Config(a, "kuid-table\r\n{\r\n0 <kuid:5:2>\r\n1 <kuid:5:3>\r\n}\r\n"
                                       "obsolete-table\r\n{\r\n0 <kuid:5:4>\r\n}\r\n")));
    Install(SourceAsset("b", Config(b, "kuid-table\r\n{\r\n0 <kuid:5:3>\r\n1 <kuid:5:5>\r\n}\r\n")));

    Payload both;
    // A count, then that many KUIDs.
    both.Int(2).KUIDField(a).KUIDField(b);
    ReplyReader needed(Call(42, both).reply);
    // c is needed by both but listed once, b is left out because it was asked about, and d is
    // absent because making obsolete is not needing: c and e remain.
    ASSERT_EQ(needed.Int(), 2);
    EXPECT_EQ(needed.Kuid(), c);
    EXPECT_EQ(needed.Kuid(), e);

    ReplyReader obsoletes(Call(43, Payload().KUIDField(a)).reply);
    ASSERT_EQ(obsoletes.Int(), 1);
    EXPECT_EQ(obsoletes.Kuid(), d);

    // A count that runs past the payload is unreadable: an empty list.
    EXPECT_EQ(Call(42, Payload().Int(1000).KUIDField(a)).reply, Hex("00 00 00 00"));
    // A negative count is unreadable as well and gets the same empty list.
    EXPECT_EQ(Call(42, Payload().Int(-1)).reply, Hex("00 00 00 00"));
}

TEST_F(AssetRequestsTest, DescriptionAndThumbnail) {
    InstallBox();
    EXPECT_EQ(Call(28, Payload().KUIDField(kBox)).reply, Concat({Hex("09 00 00 00"), TextBytes("A red box")}));
    // No picture yet: ("", "", 0).
    EXPECT_EQ(Call(29, Payload().KUIDField(kBox).Int(240)).reply, Hex("00 00 00 00  00 00 00 00  00 00 00 00"));

    // Installs over the box, whose config had no thumbnail. The path in the reply has 13
    // characters of folder and 11 of file, 24 in all, or 0x18.
    Install(SourceAsset("pictured", Config(kBox, "thumbnail art/pic.jpg\r\n"), {{"art/pic.jpg", "jpeg"}}));
    EXPECT_EQ(Call(29, Payload().KUIDField(kBox).Int(240)).reply,
              Concat({Hex("06 00 00 00"), TextBytes("local"), Hex("00  18 00 00 00"),
                      TextBytes("kuid2_5_10_1/art/pic.jpg"), Hex("01 00 00 00")}));

    struct Case {
        const char* what;
        std::string config;
        std::vector<std::pair<std::string, std::string>> files;
        // Also decides the other two fields: with a path the root is "local" and the final number
        // 1, without one they are empty and 0.
        std::string expectedPath;  // empty: none
    } cases[] = {
        {"named file missing, thumbnail.jpg there", Config(kBox, "thumbnail gone.jpg\r\n"),
         {{"thumbnail.jpg", "j"}}, "kuid2_5_10_1/thumbnail.jpg"},
        {"not a jpg", Config(kBox, "thumbnail pic.png\r\n"), {{"pic.png", "p"}}, ""},
        {"a name that leaves the folder", Config(kBox, "thumbnail ../../x.jpg\r\n"), {}, ""},
    };
    // Gives each case a source folder of its own name.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one KUID. Each install replaces the whole folder, so a picture from an
        // earlier case cannot answer for a later one.
        Install(SourceAsset("thumb" + std::to_string(n++), c.config, c.files));
        ReplyReader r(Call(29, Payload().KUIDField(kBox).Int(240)).reply);
        EXPECT_EQ(r.Name(), c.expectedPath.empty() ? "" : "local");
        EXPECT_EQ(r.Text(), c.expectedPath);
        EXPECT_EQ(r.Int(), c.expectedPath.empty() ? 0 : 1);
    }
}

TEST_F(AssetRequestsTest, FavouriteAndKeywordsAreStoredOnTheAsset) {
    InstallBox();
    // The byte is a switch, not a rating: 1 stores rating 5, and 0 below goes back to 255, meaning
    // none, rather than to 0.
    Call(50, Payload().KUIDField(kBox).Byte(1));
    EXPECT_EQ(Info(kBox).rating, 5);
    Call(50, Payload().KUIDField(kBox).Byte(0));
    EXPECT_EQ(Info(kBox).rating, 255);

    Call(54, Payload().KUIDField(kBox).Text("red;shed"));
    EXPECT_EQ(Info(kBox).keywords, "red;shed");
    // The null KUID is ignored; an unknown asset gets nothing.
    Call(54, Payload().KUIDField(NullKUID).Text("lost"));
    Call(54, Payload().KUIDField(KUID(9, 9, 0)).Text("lost"));
    // Setting keywords must not create a record for an asset the store does not know.
    EXPECT_FALSE(Info(KUID(9, 9, 0)).valid);
    // Installing a new version keeps the user's keywords.
    InstallBox();
    // The config being installed has no keywords, so these can only be the ones stored before the
    // install.
    EXPECT_EQ(Info(kBox).keywords, "red;shed");
}

}  // namespace
