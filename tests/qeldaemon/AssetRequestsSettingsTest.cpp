// Settings, named soups, online local data, user names and the KUID
// generator as the store's handlers answer them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "assetdb/QelAssetInfo.h"
#include "qeldaemon/StoreTestContext.h"
#include "soup/BinarySoup.h"

using namespace storetest;

namespace {

// The soup a reply holds; false when it holds none.
bool ReplySoup(const Bytes& reply, SoupPtr& soup) {
    if (reply.empty()) return false;
    Memory memory(reply);
    return ReadBinarySoup(soup, memory.stream);
}

// A name on the wire: uint32 length + 1, the text, a NUL; 0 alone when empty.
Bytes NameBytes(const std::string& text) {
    if (text.empty()) return Hex("00 00 00 00");
    return Concat({{uint8_t(text.size() + 1), 0, 0, 0}, TextBytes(text), Hex("00")});
}

class AssetRequestsSettingsTest : public StoreFixture {
protected:
    // 21's creator name for the asset.
    std::string CreatorOf(const KUID& kuid) {
        Memory reply(Call(21, Payload().KUIDField(kuid).Int(-1)).reply);
        QelAssetInfo info;
        EXPECT_EQ(ReadQelAssetInfo(reply.stream, info), QelRead::Ok);
        return std::string(info.creatorName.View());
    }

    // The KUID 35 makes when asked for a fresh one.
    KUID CreateFresh() {
        Memory reply(Call(35, Payload().KUIDField(NullKUID).Byte(0).Text("")).reply);
        int32_t handle[2];
        reply.stream.ReadInt32Array(handle, 2);
        KUID kuid;
        reply.stream.ReadKUID(kuid);
        return kuid;
    }

    // Writes to the index through a connection of its own, as another
    // process would while the store is open.
    void ExternalWrite(const std::string& sql, const Bytes& blob = {}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        if (!blob.empty()) sqlite3_bind_blob(stmt, 1, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
};

TEST_F(AssetRequestsSettingsTest, TextSettingsAreKeptBySectionAndKey) {
    EXPECT_EQ(Call(102, Payload().Name("dpx").Name("folder")).reply, Hex("00 00 00 00"));
    Call(103, Payload().Name("dpx").Name("folder").Name("/depot"));
    Call(103, Payload().Name("dpx").Name("other").Name("x"));
    EXPECT_EQ(Call(102, Payload().Name("dpx").Name("folder")).reply, NameBytes("/depot"));
    Call(103, Payload().Name("dpx").Name("folder").Name("/elsewhere"));
    EXPECT_EQ(Call(102, Payload().Name("dpx").Name("folder")).reply, NameBytes("/elsewhere"));
    // An empty key is an error, never a setting of its own.
    Call(103, Payload().Name("dpx").Name("").Name("lost"));
    EXPECT_EQ(Call(102, Payload().Name("dpx").Name("")).reply, Hex("00 00 00 00"));
    // Settings outlive the store.
    store_.Close();
    ASSERT_TRUE(OpenStore());
    EXPECT_EQ(Call(102, Payload().Name("dpx").Name("other")).reply, NameBytes("x"));
}

TEST_F(AssetRequestsSettingsTest, NamedSoupsAreStoredAndEmptyOnesAreValid) {
    EXPECT_TRUE(Call(100, Payload().Name("internet")).reply.empty());  // unset: no soup

    Call(101, Payload().Name("internet").Raw(SoupBytes({{"username", "alice"}, {"language", "en"}})));
    SoupPtr soup;
    ASSERT_TRUE(ReplySoup(Call(100, Payload().Name("internet")).reply, soup));
    EXPECT_STREQ(soup.GetNamedTag("username").c_str(), "alice");
    EXPECT_STREQ(soup.GetNamedTag("language").c_str(), "en");

    Call(101, Payload().Name("internet").Raw(SoupBytes({})));
    SoupPtr empty;
    ASSERT_TRUE(ReplySoup(Call(100, Payload().Name("internet")).reply, empty));
    EXPECT_EQ(empty.CountTags(), 0);

    // Bytes that are no soup, and an empty name, store nothing.
    Call(101, Payload().Name("broken").Raw(Hex("01 02 03 04 05")));
    EXPECT_TRUE(Call(100, Payload().Name("broken")).reply.empty());
    Call(101, Payload().Name("").Raw(SoupBytes({{"a", "b"}})));
    EXPECT_TRUE(Call(100, Payload().Name("")).reply.empty());
}

TEST_F(AssetRequestsSettingsTest, OnlineLocalDataIsKeptPerAssetAndLowerCasedName) {
    const KUID kuid(5, 10, 1);
    Call(122, Payload().KUIDField(kuid).Name("Prefs").Raw(SoupBytes({{"seen", "yes"}})));
    SoupPtr soup;
    ASSERT_TRUE(ReplySoup(Call(121, Payload().KUIDField(kuid).Name("PREFS")).reply, soup));
    EXPECT_STREQ(soup.GetNamedTag("seen").c_str(), "yes");
    EXPECT_TRUE(Call(121, Payload().KUIDField(KUID(5, 10, 2)).Name("prefs")).reply.empty());
}

TEST_F(AssetRequestsSettingsTest, GeneratorIsStoredAsTagTextAndDrivesCreation) {
    // Unset: the null KUID.
    EXPECT_EQ(Call(106, Payload().Name("kuid-generator").Name("base-kuid")).reply, Hex("FF FF FF FF  FF FF FF FF"));

    Call(93, Payload().KUIDField(KUID(1234, 1000, 0)));
    // <kuid:1234:1000>: content 1000, packed word 1234.
    EXPECT_EQ(Call(106, Payload().Name("kuid-generator").Name("base-kuid")).reply, Hex("E8 03 00 00  D2 04 00 00"));
    EXPECT_EQ(Call(102, Payload().Name("kuid-generator").Name("base-kuid")).reply, NameBytes("<kuid:1234:1000>"));

    // 1001 is installed and 1003 is known in some version on the service:
    // creation skips both identities.
    const fs::path source = SourceAsset("taken", Config(KUID(1234, 1001, 0)));
    Call(39, Payload().Text(source.string()).Int(0));
    Call(41, Payload().KUIDField(KUID(1234, 1003, 2)).Int(5000));
    std::vector<KUID> made;
    for (int i = 0; i < 2; ++i) {
        Memory reply(Call(35, Payload().KUIDField(NullKUID).Byte(0).Text("")).reply);
        int32_t handle[2];
        reply.stream.ReadInt32Array(handle, 2);
        KUID k;
        reply.stream.ReadKUID(k);
        made.push_back(k);
    }
    EXPECT_EQ(made, (std::vector<KUID>{KUID(1234, 1002, 0), KUID(1234, 1004, 0)}));
    EXPECT_EQ(Call(106, Payload().Name("kuid-generator").Name("base-kuid")).reply, Hex("EC 03 00 00  D2 04 00 00"));
}

TEST_F(AssetRequestsSettingsTest, UserNamesComeFromTheStoredSoups) {
    // Unknown: the value -1 and an empty name.
    EXPECT_EQ(Call(90, Payload().Int(5)).reply, Hex("FF FF FF FF  00 00 00 00"));

    Call(101, Payload().Name("user-names").Raw(SoupBytes({{"5", "Alice"}, {"77", "carl"}})));
    EXPECT_EQ(Call(90, Payload().Int(5)).reply, Concat({Hex("FF FF FF FF"), NameBytes("Alice")}));
    EXPECT_EQ(Call(90, Payload().Int(6)).reply, Hex("FF FF FF FF  00 00 00 00"));

    // The local user, the generator's, is named by the "internet" soup.
    Call(93, Payload().KUIDField(KUID(77, 1000, 0)));
    Call(101, Payload().Name("internet").Raw(SoupBytes({{"username", "bob"}})));
    EXPECT_EQ(Call(90, Payload().Int(77)).reply, Concat({Hex("FF FF FF FF"), NameBytes("bob")}));

    // 240: the profile name, then empty texts and int16 zeros.
    EXPECT_EQ(Call(240, {}).reply, Concat({Hex("03 00 00 00"), TextBytes("bob"),
                                          Hex("00 00 00 00  00 00 00 00  00 00  00 00 00 00  00 00")}));
}

// The store keeps what it parses from the generator and the name soups:
// every way they can be written must show in the very next answer.
TEST_F(AssetRequestsSettingsTest, NamesInTheRecordFollowEveryWriteOfTheirSoupsAndTheGenerator) {
    const KUID asset(5, 10, 0);
    Call(39, Payload().Text(SourceAsset("box", Config(asset)).string()).Int(0));
    EXPECT_EQ(CreatorOf(asset), "");

    Call(101, Payload().Name("user-names").Raw(SoupBytes({{"5", "Alice"}})));
    EXPECT_EQ(CreatorOf(asset), "Alice");
    Call(101, Payload().Name("user-names").Raw(SoupBytes({{"5", "Anna"}})));
    EXPECT_EQ(CreatorOf(asset), "Anna");

    // The generator's user is the local one, named by the "internet" soup.
    Call(101, Payload().Name("internet").Raw(SoupBytes({{"username", "bob"}})));
    EXPECT_EQ(CreatorOf(asset), "Anna");
    Call(93, Payload().KUIDField(KUID(5, 1000, 0)));
    EXPECT_EQ(CreatorOf(asset), "bob");
    Call(101, Payload().Name("internet").Raw(SoupBytes({{"username", "bert"}})));
    EXPECT_EQ(CreatorOf(asset), "bert");
    EXPECT_EQ(Call(90, Payload().Int(5)).reply, Concat({Hex("FF FF FF FF"), NameBytes("bert")}));

    // The generator written as a plain text setting moves the local user away.
    Call(103, Payload().Name("kuid-generator").Name("base-kuid").Name("<kuid:6:1000>"));
    EXPECT_EQ(CreatorOf(asset), "Anna");

    // Another process writing the index while the store is open.
    ExternalWrite("INSERT OR REPLACE INTO named_soups(name, soup) VALUES('user-names', ?)",
                  SoupBytes({{"5", "Astrid"}}));
    EXPECT_EQ(CreatorOf(asset), "Astrid");
    ExternalWrite("UPDATE settings SET value = '<kuid:5:1000>' WHERE section = 'kuid-generator'");
    EXPECT_EQ(CreatorOf(asset), "bert");
    const Bytes profile = Call(240, {}).reply;
    const Bytes name = Concat({Hex("04 00 00 00"), TextBytes("bert")});
    ASSERT_GE(profile.size(), name.size());
    EXPECT_EQ(Bytes(profile.begin(), profile.begin() + long(name.size())), name);
}

TEST_F(AssetRequestsSettingsTest, CreationFollowsEveryWriteOfTheGenerator) {
    Call(93, Payload().KUIDField(KUID(400, 1000, 0)));
    EXPECT_EQ(CreateFresh(), KUID(400, 1001, 0));
    EXPECT_EQ(CreateFresh(), KUID(400, 1002, 0));  // creation itself moved it on

    const struct {
        const char* how;
        std::function<void()> write;
        KUID expected;
    } writers[] = {
        {"93", [&] { Call(93, Payload().KUIDField(KUID(401, 2000, 0))); }, KUID(401, 2001, 0)},
        {"103", [&] { Call(103, Payload().Name("kuid-generator").Name("base-kuid").Name("<kuid:402:3000>")); },
         KUID(402, 3001, 0)},
        {"another process",
         [&] { ExternalWrite("UPDATE settings SET value = '<kuid:403:4000>' WHERE section = 'kuid-generator'"); },
         KUID(403, 4001, 0)},
    };
    for (const auto& writer : writers) {
        Call(90, Payload().Int(1));  // a read first, so the store holds what it parsed
        writer.write();
        EXPECT_EQ(CreateFresh(), writer.expected) << writer.how;
    }
}

TEST_F(AssetRequestsSettingsTest, UnreadablePayloadsChangeNothingAndAnswerTheDefaults) {
    EXPECT_EQ(Call(102, Hex("09 00")).reply, Hex("00 00 00 00"));
    EXPECT_EQ(Call(106, Hex("FF FF FF 7F")).reply, Hex("FF FF FF FF  FF FF FF FF"));
    EXPECT_EQ(Call(90, Hex("05")).reply, Hex("FF FF FF FF  00 00 00 00"));
    EXPECT_EQ(Call(26, Hex("01 02 03")).reply, Hex("FF FF FF FF  FF FF FF FF"));
    EXPECT_EQ(Call(27, Hex("01 02 03")).reply, Hex("FF FF FF FF  FF FF FF FF"));
    EXPECT_EQ(Call(34, Hex("01 00 00 00")).reply, Hex("00 00"));
    EXPECT_EQ(Call(35, Hex("01")).reply,
              Hex("FF FF FF FF  FF FF FF FF  FF FF FF FF  FF FF FF FF  00 00 00 00  00 00 00 00"));
    EXPECT_EQ(Call(36, Hex("01")).reply, Hex("00"));
    Call(103, Payload().Name("a").Name("b"));  // no value: nothing stored
    EXPECT_EQ(Call(102, Payload().Name("a").Name("b")).reply, Hex("00 00 00 00"));
}

// The online login credential is the setting ("online", "login"): 242 reads
// it, 241 clears it, and the login service ("zqlogin://" through 230/232)
// copies ("online", "login-service") into it. Every frame written by hand.
TEST_F(AssetRequestsSettingsTest, TheLoginServiceHandsOutTheOnlineLogin) {
    const Bytes online = Hex("07 00 00 00  6F 6E 6C 69 6E 65 00");             // "online"
    const Bytes login = Hex("06 00 00 00  6C 6F 67 69 6E 00");                 // "login"
    const Bytes service = Hex("0E 00 00 00  6C 6F 67 69 6E 2D 73 65 72 76 69 63 65 00");  // "login-service"
    const Bytes startLogin = Hex("00  0B 00 00 00  7A 71 6C 6F 67 69 6E 3A 2F 2F 00  02 00 00 00  FF FF FF FF"
                                 "  41 43 53 24  01 00 00 00  00 00 00 00  00 00 00 00");  // 230 "zqlogin://"
    const Bytes succeeded = Hex("01  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00");
    const Bytes failed = Hex("01  00 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00");

    EXPECT_EQ(Call(242, {}).reply, Hex("00 00 00 00"));
    EXPECT_TRUE(Call(103, Concat({online, login, Hex("02 00 00 00  61 00")})).reply.empty());  // "a"
    EXPECT_EQ(Call(242, {}).reply, Hex("01 00 00 00  61"));
    EXPECT_TRUE(Call(241, {}).reply.empty());
    EXPECT_EQ(Call(242, {}).reply, Hex("00 00 00 00"));
    EXPECT_EQ(Call(102, Concat({online, login})).reply, Hex("00 00 00 00"));

    // No service credential: the login fails and nothing is handed out.
    EXPECT_EQ(Call(230, startLogin).reply, Hex("01 00 00 00  00 00 00 00"));
    EXPECT_EQ(Call(232, Hex("01 00 00 00  00 00 00 00")).reply, failed);
    EXPECT_EQ(Call(242, {}).reply, Hex("00 00 00 00"));
    // The work is done at the first status: a credential set later does not
    // turn that download into a success.
    Call(103, Concat({online, service, Hex("02 00 00 00  62 00")}));  // "b"
    EXPECT_EQ(Call(232, Hex("01 00 00 00  00 00 00 00")).reply, failed);
    EXPECT_EQ(Call(242, {}).reply, Hex("00 00 00 00"));
    EXPECT_TRUE(Call(231, Hex("01 00 00 00  00 00 00 00")).reply.empty());

    // With it: result 0, no file, and 242 answers the service's credential.
    EXPECT_EQ(Call(230, startLogin).reply, Hex("02 00 00 00  00 00 00 00"));
    EXPECT_EQ(Call(232, Hex("02 00 00 00  00 00 00 00")).reply, succeeded);
    EXPECT_EQ(Call(242, {}).reply, Hex("01 00 00 00  62"));
    EXPECT_EQ(Call(102, Concat({online, login})).reply, Hex("02 00 00 00  62 00"));
    EXPECT_TRUE(Call(231, Hex("02 00 00 00  00 00 00 00")).reply.empty());
    EXPECT_EQ(Call(232, Hex("02 00 00 00  00 00 00 00")).reply, failed);  // released: unknown

    // A service credential set empty counts as unset; the login stays.
    Call(103, Concat({online, service, Hex("00 00 00 00")}));
    EXPECT_EQ(Call(230, startLogin).reply, Hex("03 00 00 00  00 00 00 00"));
    EXPECT_EQ(Call(232, Hex("03 00 00 00  00 00 00 00")).reply, failed);
    EXPECT_EQ(Call(242, {}).reply, Hex("01 00 00 00  62"));
}

// Only the login service's own URL is the login; others on its scheme are
// refused like any URL the daemon does not serve.
TEST_F(AssetRequestsSettingsTest, OnlyTheLoginServiceURLStartsALogin) {
    const struct {
        const char* url;
        bool served;
    } cases[] = {
        {"zqlogin://", true},         {"ZQLogin://", true},          {"zqlogin://host", false},
        {"zqlogin:///", false},       {"zqlogin://?x=1", false},     {"zqlogin://user@", false},
        {"zqlogin://:80", false},     {"http://zqlogin/", false},    {"zqlogin:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Bytes reply = Call(230, Payload().Byte(0).Name(c.url).Int(2).Int(-1)).reply;
        EXPECT_EQ(reply != Hex("FF FF FF FF  FF FF FF FF"), c.served);
    }
}

}  // namespace
