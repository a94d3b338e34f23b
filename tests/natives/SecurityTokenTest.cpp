// SecurityToken: the host operations the Library natives build on (issue,
// check, copy, merge, re-issue and its refusal line), issuers told apart by
// serial, and IsOwnerLocallyModified asking the database once per asset spec.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelRequestCodes.h"
#include "assetdb/SpecCache.h"
#include "core/CallbackQueue.h"
#include "natives/GSOSecurityToken.h"
#include "natives/GSOSoup.h"
#include "natives/HostObjectScripts.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "script/runtime/GSArray.h"
#include "soup/Stream.h"
#include "support/ScriptedSteps.h"

namespace {
namespace fs = std::filesystem;

const KUID kLibraryA(10, 1, 0);
const KUID kAssetB(20, 2, 3);
const KUID kLibraryC(30, 3, 0);
const KUID kAssetD(40, 4, 0);

const Ryn::PString kRead("read");
const Ryn::PString kWrite("write");
const Ryn::PString kAdmin("admin");
const Ryn::PString kDuplicate("duplicate-token");

TokenRights Rights(std::initializer_list<const char*> names) {
    TokenRights rights;
    for (const char* name : names) rights.insert(Ryn::PString(name));
    return rights;
}

// The grants as text: "serial:<kuid>=right,right;..." in map order.
std::string Describe(const GSOSecurityToken* token) {
    if (!token) return "<null>";
    std::string text;
    for (const auto& [issuer, table] : token->Grants()) {
        for (const auto& [grantee, rights] : table) {
            text += std::to_string(issuer) + ":" + std::string(grantee.ToTagString().View()) + "=";
            for (const Ryn::PString& right : rights) text += std::string(right.View()) + ",";
            text += ";";
        }
    }
    return text;
}

class SecurityTokenOperations : public HostObjectScripts<::testing::Test> {
protected:
    void SetUp() override {
        Load("SecurityToken t", {});
        a_ = {NextTokenIssuerSerial(), kLibraryA};
        c_ = {NextTokenIssuerSerial(), kLibraryC};
    }
    GSRuntime::GSContext* Context() { return harness_.Context(); }
    std::string Serial(const TokenIssuer& issuer) { return std::to_string(issuer.serial); }

    TokenIssuer a_, c_;
};

}  // namespace

TEST_F(SecurityTokenOperations, CheckAsksIssuerGranteeAndRight) {
    GSOSecurityToken* token = GSOSecurityToken::Issue(Context(), a_, kAssetB, Rights({"read", "write"}));
    ASSERT_NE(token, nullptr);
    const struct {
        const char* name;
        uint64_t issuer;
        KUID grantee;
        Ryn::PString right;
        bool granted;
    } cases[] = {
        {"granted", a_.serial, kAssetB, kRead, true},
        {"the other right", a_.serial, kAssetB, kWrite, true},
        {"not granted", a_.serial, kAssetB, kAdmin, false},
        {"another issuer", c_.serial, kAssetB, kRead, false},
        {"another grantee", a_.serial, kAssetD, kRead, false},
        {"another version of the grantee", a_.serial, KUID(20, 2, 4), kRead, false},
    };
    for (const auto& c : cases) EXPECT_EQ(token->Check(c.issuer, c.grantee, c.right), c.granted) << c.name;
}

// A Library made later never has an earlier one's serial, so it never sees
// that one's grants, wherever it was allocated.
TEST_F(SecurityTokenOperations, IssuersAreToldApartBySerialNeverReused) {
    std::vector<uint64_t> serials;
    for (int i = 0; i < 1000; ++i) serials.push_back(NextTokenIssuerSerial());
    for (std::size_t i = 1; i < serials.size(); ++i) ASSERT_GT(serials[i], serials[i - 1]);
    EXPECT_GT(serials.front(), c_.serial);

    // Two Libraries of the same asset, one after the other.
    const TokenIssuer first{NextTokenIssuerSerial(), kLibraryA};
    const TokenIssuer second{NextTokenIssuerSerial(), kLibraryA};
    GSOSecurityToken* token = GSOSecurityToken::Issue(Context(), first, kAssetB, Rights({"read"}));
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(token->Check(first.serial, kAssetB, kRead));
    EXPECT_FALSE(token->Check(second.serial, kAssetB, kRead));
    // Nor may the later one re-issue it as its issuer.
    EXPECT_EQ(GSOSecurityToken::Reissue(Context(), second, *token, kAssetD, Rights({"read"})), nullptr);
}

// Rights from a script array: strings only, each once; tokens from one:
// SecurityTokens only, in order.
TEST_F(SecurityTokenOperations, ScriptArraysGiveRightsAndTokens) {
    using GSRuntime::GSArray;
    GSArray* names = GSArray::Make(Context(), GSArray::kReferences);
    ASSERT_NE(names, nullptr);
    GSOSoup* soup = GSOSoup::Create(Context());
    ASSERT_NE(soup, nullptr);
    int32_t i = 0;
    for (const char* text : std::initializer_list<const char*>{"write", nullptr, "read", "write"}) {
        GSRuntime::GSReference reference =
            text ? GSRuntime::GSString::Make(Context(), text)->GetScriptReference() : nullptr;
        ASSERT_TRUE(names->SetObjectElement(i++, reference, false, nullptr));
    }
    ASSERT_TRUE(names->SetObjectElement(i++, soup->GetScriptReference(), true, nullptr));
    EXPECT_EQ(TokenRightsOf(names), Rights({"read", "write"}));
    EXPECT_TRUE(TokenRightsOf(nullptr).empty());

    GSOSecurityToken* t1 = GSOSecurityToken::Issue(Context(), a_, kAssetB, Rights({"read"}));
    GSOSecurityToken* t2 = GSOSecurityToken::Issue(Context(), c_, kAssetB, Rights({"read"}));
    GSArray* tokens = GSArray::Make(Context(), GSArray::kReferences);
    ASSERT_NE(tokens, nullptr);
    ASSERT_TRUE(tokens->SetObjectElement(0, t2->GetScriptReference(), true, nullptr));
    ASSERT_TRUE(tokens->SetObjectElement(2, soup->GetScriptReference(), true, nullptr));
    ASSERT_TRUE(tokens->SetObjectElement(3, t1->GetScriptReference(), true, nullptr));
    ASSERT_TRUE(tokens->SetObjectElement(4, names->GetScriptReference(), true, nullptr));
    EXPECT_EQ(SecurityTokensOf(tokens), (std::vector<const GSOSecurityToken*>{t2, t1}));
    EXPECT_EQ(SecurityTokensOf(names), (std::vector<const GSOSecurityToken*>{}));
    GSRuntime::Release(names->GetScriptReference());
    GSRuntime::Release(tokens->GetScriptReference());
}

// [t1, null, t2]: one grant per issuer and grantee, the rights united; the
// sources are unchanged; no tokens, no result.
TEST_F(SecurityTokenOperations, MergeUnitesRightsOfTheSameGrant) {
    GSOSecurityToken* t1 = GSOSecurityToken::Issue(Context(), a_, kAssetB, Rights({"read"}));
    GSOSecurityToken* t2 = GSOSecurityToken::Issue(Context(), a_, kAssetB, Rights({"write"}));
    GSOSecurityToken* t3 = GSOSecurityToken::Issue(Context(), a_, kAssetD, Rights({"admin"}));
    GSOSecurityToken* t4 = GSOSecurityToken::Issue(Context(), c_, kAssetB, Rights({"admin"}));
    ASSERT_TRUE(t1 && t2 && t3 && t4);
    GSRuntime::GSArray* array = GSRuntime::GSArray::Make(Context(), GSRuntime::GSArray::kReferences);
    ASSERT_TRUE(array->SetObjectElement(0, t1->GetScriptReference(), true, nullptr));
    ASSERT_TRUE(array->SetObjectElement(2, t2->GetScriptReference(), true, nullptr));
    GSOSecurityToken* merged = GSOSecurityToken::Merge(SecurityTokensOf(array), Context());
    EXPECT_EQ(Describe(merged), Serial(a_) + ":<kuid2:20:2:3>=read,write,;");
    EXPECT_EQ(Describe(t1), Serial(a_) + ":<kuid2:20:2:3>=read,;");
    EXPECT_EQ(Describe(t2), Serial(a_) + ":<kuid2:20:2:3>=write,;");

    GSOSecurityToken* all = GSOSecurityToken::Merge({t4, t1, t3, t2}, Context());
    EXPECT_EQ(Describe(all), Serial(a_) + ":<kuid2:20:2:3>=read,write,;" + Serial(a_) + ":<kuid:40:4>=admin,;" +
                                 Serial(c_) + ":<kuid2:20:2:3>=admin,;");
    EXPECT_EQ(GSOSecurityToken::Merge({}, Context()), nullptr);
    EXPECT_EQ(GSOSecurityToken::Merge(SecurityTokensOf(nullptr), Context()), nullptr);

    GSOSecurityToken* copy = GSOSecurityToken::Copy(*all, Context());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, all);
    EXPECT_EQ(Describe(copy), Describe(all));
    GSRuntime::Release(array->GetScriptReference());
}

// Re-issue by the rules as written. An issuer narrows its grant to itself;
// a holder of "duplicate-token" gets its own table naming the new grantee
// with no rights; anyone else is refused with a log line.
class SecurityTokenReissue : public SecurityTokenOperations {
protected:
    void TearDown() override {
        Ryn::Log::Shutdown();
        std::error_code ignored;
        fs::remove(logPath_, ignored);
    }
    void StartLog() {
        logPath_ = fs::temp_directory_path() / ("korvex-token-log-" + std::to_string(getpid()) + ".txt");
        fs::remove(logPath_);
        Ryn::Log::Init(Ryn::Options("-LogFile=" + logPath_.string()));
    }
    std::string ReadLog() {
        Ryn::Log::Shutdown();
        std::ifstream in(logPath_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path logPath_;
};

TEST_F(SecurityTokenReissue, RefusedWithoutIssuerOrDuplicateRight) {
    GSOSecurityToken* token = GSOSecurityToken::Issue(Context(), a_, kAssetB, Rights({"read", "duplicate-token"}));
    ASSERT_NE(token, nullptr);
    StartLog();
    // C is no issuer, and holds no grant at all.
    EXPECT_EQ(GSOSecurityToken::Reissue(Context(), c_, *token, kAssetD, Rights({"read"})), nullptr);
    // Empty rights give null before any check: no line for them.
    EXPECT_EQ(GSOSecurityToken::Reissue(Context(), c_, *token, kAssetD, {}), nullptr);
    EXPECT_EQ(GSOSecurityToken::Reissue(Context(), a_, *token, kAssetD, {}), nullptr);
    EXPECT_EQ(ReadLog(),
              "GSOSecurityToken::ReIssueToken> Unauthorised attempt made to re-issue security token "
              "(<kuid:30:3>)\n");
}

TEST_F(SecurityTokenReissue, TheRulesAsWritten) {
    const TokenIssuer b{NextTokenIssuerSerial(), kAssetB};
    // A grants B duplicate-token and read, and A itself read and write.
    GSOSecurityToken* toB = GSOSecurityToken::Issue(Context(), a_, kAssetB, Rights({"read", "duplicate-token"}));
    GSOSecurityToken* toA = GSOSecurityToken::Issue(Context(), a_, kLibraryA, Rights({"read", "write"}));
    ASSERT_TRUE(toB && toA);
    GSOSecurityToken* token = GSOSecurityToken::Merge({toB, toA}, Context());
    ASSERT_NE(token, nullptr);
    const std::string original = Describe(token);

    // The issuer keeps, in its grant to itself, only the rights asked for;
    // other grantees and K are untouched.
    GSOSecurityToken* narrowed = GSOSecurityToken::Reissue(Context(), a_, *token, kAssetD, Rights({"write", "admin"}));
    EXPECT_EQ(Describe(narrowed),
              Serial(a_) + ":<kuid:10:1>=write,;" + Serial(a_) + ":<kuid2:20:2:3>=duplicate-token,read,;");

    // B holds duplicate-token from A: its own table names D with no rights.
    GSOSecurityToken* duplicated = GSOSecurityToken::Reissue(Context(), b, *token, kAssetD, Rights({"read"}));
    EXPECT_EQ(Describe(duplicated), original + Serial(b) + ":<kuid:40:4>=;");
    EXPECT_FALSE(duplicated->Check(b.serial, kAssetD, kRead)) << "K gained a right from R";

    // An issuer that also holds duplicate-token from itself: a plain copy.
    GSOSecurityToken* self = GSOSecurityToken::Issue(Context(), a_, kLibraryA, Rights({"duplicate-token", "read"}));
    GSOSecurityToken* plain = GSOSecurityToken::Reissue(Context(), a_, *self, kAssetD, Rights({"write"}));
    EXPECT_EQ(Describe(plain), Describe(self));

    // The scan stops at the first issuer granting duplicate-token: an
    // issuer after it re-issues as a holder, replacing its own table.
    GSOSecurityToken* late = GSOSecurityToken::Merge(
        {token, GSOSecurityToken::Issue(Context(), c_, kAssetB, Rights({"read"})),
         GSOSecurityToken::Issue(Context(), a_, kLibraryC, Rights({"duplicate-token"}))},
        Context());
    GSOSecurityToken* replaced = GSOSecurityToken::Reissue(Context(), c_, *late, kAssetD, Rights({"read"}));
    EXPECT_EQ(Describe(replaced), Serial(a_) + ":<kuid:10:1>=read,write,;" + Serial(a_) +
                                      ":<kuid2:20:2:3>=duplicate-token,read,;" + Serial(a_) +
                                      ":<kuid:30:3>=duplicate-token,;" + Serial(c_) + ":<kuid:40:4>=;");
    EXPECT_EQ(Describe(token), original) << "a source token changed";
}

namespace {

// IsOwnerLocallyModified against a fake daemon: the grantees' specs live in
// the client's cache; each lookup resolves the grantee, and each spec's
// state is asked once.
class OwnerLocallyModified : public HostObjectScripts<ScriptedStepsTest> {
protected:
    void SetUp() override {
        SetMainThread();
        ClearAssetSpecResolutions();
        SetPlainSpecConstructor(&ConstructKorvexBaseSpec);
    }
    void TearDown() override {
        harness_.EndContext();
        SetPlainSpecConstructor(nullptr);
        ScriptedStepsTest::TearDown();
    }

    template <class Write>
    static Bytes Written(Write write) {
        Ryn::DynamicBuffer buffer;
        {
            TBuffer stream(&buffer, false);
            write(stream);
        }
        return Bytes(buffer.Data(), buffer.Data() + buffer.DataLength());
    }
    static Step Resolve(const KUID& kuid) {
        return {int32_t(QelRequest::ResolveKUIDLocal), Written([&](TStream& s) { s.WriteKUID(kuid); }),
                Written([&](TStream& s) { s.WriteKUID(kuid); })};
    }
    static Step State(const KUID& kuid, bool modified) {
        QelAssetInfo info;
        info.asset = kuid;
        info.stateA = uint8_t(0x09 | (modified ? kQelAssetStateALocallyModified : 0));
        info.valid = true;
        return {int32_t(QelRequest::GetAssetInfo), Written([&](TStream& s) {
                    s.WriteKUID(kuid);
                    s.WriteInt32(kQelAssetInfoState);
                }),
                Written([&](TStream& s) { WriteQelAssetInfo(s, info); })};
    }
    void AddSpec(const KUID& kuid) {
        SoupPtr config;
        config.EnsureSoup();
        config.SetNamedTag(Ryn::PString("kind"), "scenery");
        PlovendrikSpec* spec = SpecCache::Current()->CreateSpec(Ryn::PString(), Ryn::String(), Ryn::String("x"), kuid,
                                                                 config);
        ASSERT_NE(spec, nullptr);
        ReleaseAssetSpec(spec);  // the cache keeps it
    }
};

}  // namespace

TEST_F(OwnerLocallyModified, AskedOncePerSpecAndRecorded) {
    const std::vector<ScriptCase> cases{{"ask", "return \"\" + t.IsOwnerLocallyModified();", "", ""}};
    Load("SecurityToken t", cases);
    ASSERT_FALSE(HasFatalFailure());
    // Issuer 1 grants D, issuer 2 grants B: the scan asks D, then B. Every
    // lookup resolves the KUID again; the state is asked once per asset spec.
    Serve({Resolve(kAssetD), State(kAssetD, false), Resolve(kAssetB), State(kAssetB, true), Resolve(kAssetD),
           Resolve(kAssetB), Resolve(kAssetD)});
    AddSpec(kAssetB);
    AddSpec(kAssetD);
    const TokenIssuer first{NextTokenIssuerSerial(), kLibraryA};
    const TokenIssuer second{NextTokenIssuerSerial(), kLibraryC};
    GSOSecurityToken* both = GSOSecurityToken::Merge(
        {GSOSecurityToken::Issue(harness_.Context(), first, kAssetD, Rights({"read"})),
         GSOSecurityToken::Issue(harness_.Context(), second, kAssetB, Rights({"read"}))},
        harness_.Context());
    GSOSecurityToken* onlyD = GSOSecurityToken::Issue(harness_.Context(), second, kAssetD, Rights({"read"}));
    ASSERT_TRUE(both && onlyD);
    RunCases({{"D not modified, B modified", "", "true", ""}}, {Arg(both)});
    // The recorded answers: nothing more is sent.
    RunCases({{"again", "", "true", ""}}, {Arg(both)});
    RunCases({{"only D", "", "false", ""}}, {Arg(onlyD)});
    harness_.EndContext();
    Done();
}
