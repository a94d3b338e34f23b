// OnlineAccess and OnlineGroup objects as Library scripts get them, against
// the real daemon of one temporary installation (profile, login and local
// data come from it) and the loopback online test server. Time is the test
// clock, stepped one frame at a time with the context's router.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "assetdb/SpecCache.h"
#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "core/Network.h"
#include "natives/GSOLibrary.h"
#include "natives/GSOLibrarySpec.h"
#include "natives/GSOOnlineAccess.h"
#include "natives/GSOOnlineGroup.h"
#include "natives/GSOSoup.h"
#include "natives/KorvexScriptContext.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "online/OnlinePacketCodes.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSString.h"
#include "soup/BinarySoup.h"
#include "support/Bytes.h"
#include "support/ClientInstall.h"
#include "support/DaemonProcesses.h"
#include "support/FakeDaemon.h"
#include "support/InstallTree.h"
#include "support/LibrarySuite.h"
#include "support/OnlineTestServer.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;
using GSRuntime::GSArgument;
using GSRuntime::GSWord;

// Both library assets run this one class, so what differs between them in a test comes from the
// asset and not from the script. The handlers append to heard, and Heard() returns the text and
// clears it, so a test compares what arrived since its last call. OnAccess asks for the status
// while it handles the message: the number after "=" is the status at delivery, not at posting.
// The wrappers answer plain ints and strings, which the fixture's Int and Text can read.
const char* const kLibraryScript = R"GS(include "Library.gs"
include "Constructors.gs"
include "OnlineAccess.gs"
include "OnlineGroup.gs"

class OnlineLib isclass Library
{
  public OnlineAccess oa;
  public OnlineGroup group;
  public string heard;

  public void Start(void)
  {
    heard = "";
    oa = GetOnlineAccess();
    AddHandler(oa, "OnlineAccess", "", "OnAccess");
  }
  public void OnAccess(Message m) { heard = heard + m.minor + "=" + oa.GetStatus() + ";"; }
  public void OnGroup(Message m) { heard = heard + m.major + "/" + m.minor + ";"; }
  public string Heard(void) { string h = heard; heard = ""; return h; }
  public OnlineAccess Access(void) { return oa; }

  public void Connect(void) { oa.Connect(); }
  public void Disconnect(void) { oa.Disconnect(); }
  public string Username(void) { return oa.GetUsername(); }

  void Watch(void)
  {
    AddHandler(group, "OnlineGroup", "", "OnGroup");
    AddHandler(group, "OnlineGroup.UserAdded", "", "OnGroup");
    AddHandler(group, "OnlineGroup.UserRemoved", "", "OnGroup");
    AddHandler(group, "OnlineGroup.UserStatus", "", "OnGroup");
  }
  public int Create(int flags) { group = oa.CreateGroup(flags); Watch(); return group.GetStatus(); }
  public int Open(string cookie) { group = oa.OpenGroup(cookie, 3); Watch(); return group.GetStatus(); }
  public void GroupConnect(void) { group.Connect(); }
  public void GroupDisconnect(void) { group.Disconnect(); }
  public void DropGroup(void) { group = null; }
  // "status cookie [name:status ...]"
  public string GroupState(void)
  {
    string text = group.GetStatus() + " " + group.GetOnlineGroupCookie() + " [";
    int i;
    for (i = 0; i < group.CountUsers(); i++) text = text + " " + group.GetIndexedUser(i) + ":" + group.GetUserStatus(i);
    return text + " ]";
  }
  public string Outside(void)
  {
    return "'" + group.GetIndexedUser(-1) + group.GetIndexedUser(group.CountUsers()) + "' " +
           group.GetUserStatus(99) + " " + group.FindUser("") + " " + group.FindUser("nobody");
  }
  public int Find(string name) { return group.FindUser(name); }
  public void AddUser(string name) { group.AddUser(name); }
  public void RemoveUser(string name) { group.RemoveUser(name); }
  public void Modes(void) { group.SetModeFlags(1, 2); group.SetUserModeFlags("bob", 3, 4); }

  Soup Text(string text) { Soup s = ConstructorsBase.NewSoup(); s.SetNamedTag("text", text); return s; }
  public int Post(string user, string text) { return oa.PostMessage(user, Text(text)); }
  public int PostNull(void) { return oa.PostMessage("", null); }
  public string Collect(void)
  {
    string from = "?";
    Soup s = ConstructorsBase.NewSoup();
    int r = oa.CollectMessage(from, s);
    return r + " " + from + " " + s.GetNamedTag("text");
  }
  public int GroupPost(string text) { return group.PostMessage(Text(text)); }
  public int GroupPostNull(void) { return group.PostMessage(null); }
  public string GroupCollect(void)
  {
    string from = "?";
    Soup s = ConstructorsBase.NewSoup();
    int r = group.CollectMessage(from, s);
    return r + " " + from + " " + s.GetNamedTag("text");
  }

  public string SetData(string name, string text) { return "" + oa.SetLocalData(name, Text(text)); }
  public string GetData(string name)
  {
    Soup s = Text("unchanged");
    int r = oa.GetLocalData(name, s);
    return r + " " + s.CountTags() + " " + s.GetNamedTag("text");
  }
  public int GetDataInto(Soup s) { return oa.GetLocalData("x", s); }
  public string Profile(void)
  {
    Soup s = Text("kept");
    return oa.GetProfileData("x", s) + " " + oa.SetProfileData("x", s) + " " + s.GetNamedTag("text");
  }

  public Soup given;
  public int PostOffline(string text) { given = Text(text); return oa.PostOfflineMessage(given); }
  public void ChangeGiven(void) { given.SetNamedTag("text", "changed"); }
  public string CollectOffline(void)
  {
    Soup s = Text("unchanged");
    int r = oa.CollectOfflineMessage(s);
    return r + " " + s.CountTags() + " " + s.GetNamedTag("text");
  }

  // One native each with a parameter the fetchers refuse.
  public void BadPostUser(void) { oa.PostMessage("", Text("x")); }
  public void BadPostSoup(void) { oa.PostMessage("bob", null); }
  public void BadCollectUser(void) { oa.CollectMessage(null, Text("x")); }
  public void BadCollectSoup(void) { string s = "x"; oa.CollectMessage(s, null); }
  public void BadGetDataName(void) { oa.GetLocalData("", Text("x")); }
  public void BadGetDataSoup(void) { oa.GetLocalData("x", null); }
  public void BadSetDataName(void) { oa.SetLocalData(null, Text("x")); }
  public void BadSetDataSoup(void) { oa.SetLocalData("x", null); }
  public void BadOpenCookie(void) { oa.OpenGroup("", 0); }
  public void BadPostOffline(void) { oa.PostOfflineMessage(null); }
  public void BadCollectOffline(void) { oa.CollectOfflineMessage(null); }
  public void BadAddUser(void) { group.AddUser(""); }
  public void BadRemoveUser(void) { group.RemoveUser(null); }
  public void BadGroupPost(void) { group.PostMessage(null); }
  public void BadGroupCollect(void) { string s = "x"; group.CollectMessage(s, null); }
  public void BadUserModes(void) { group.SetUserModeFlags("", 1, 2); }
};
)GS";

// Content ids of the library assets; 81 is made locally modified.
const KUID kPlain(5, 80, 0);
const KUID kModified(5, 81, 0);

// One instance serves the whole process, so its server address, its clients and its stored
// messages outlive a test. SetUp and TearDown therefore set the address and check that no client
// is left, and tests that leave messages behind use content ids of their own.
OnlineAccessClientEndpoint& Endpoint() { return OnlineAccessClientEndpoint::Instance(); }

// A payload without its two VOZ header bytes.
Bytes Payload(const Bytes& datagram) {
    // The size is checked first because begin() + 2 would lie past the end of a shorter datagram.
    // Such a datagram gives an empty payload, which SentSince leaves out.
    return datagram.size() < 2 ? Bytes() : Bytes(datagram.begin() + 2, datagram.end());
}

// A versioned message (code 11) as the server sends it: KUID, sender, soup,
// the version, the flag.
Bytes VersionedMessage(const KUID& kuid, const std::string& sender, const std::string& text, bool development,
                       uint32_t version = 1) {
    // The KUID and the soup are written to one stream and then cut apart at byte 8, where the KUID
    // ends, because the sender has to stand between them.
    Memory body;
    kuid.Write(body.stream);
    SoupPtr soup;
    soup.SetNamedTag(Ryn::PString("text"), text.c_str());
    WriteBinarySoup(body.stream, soup);
    Bytes kuidAndSoup = body.Written();
    // The bytes follow in this order: the code (1), the KUID (8), the sender, the soup, the
    // version (4) and the flag (1). PlainMessage relies on the last two being the final five
    // bytes.
    Bytes out{11};
    out.insert(out.end(), kuidAndSoup.begin(), kuidAndSoup.begin() + 8);
    online_wire::PutPlain(out, sender);
    out.insert(out.end(), kuidAndSoup.begin() + 8, kuidAndSoup.end());
    online_wire::PutU32(out, version);
    out.push_back(development ? 1 : 0);
    return out;
}

// A plain message (code 10): KUID, sender, soup.
Bytes PlainMessage(const KUID& kuid, const std::string& sender, const std::string& text) {
    Bytes out = VersionedMessage(kuid, sender, text, false);
    // Cuts off the version, four bytes, and the flag, one byte. A field added to the end of
    // VersionedMessage has to be counted here as well.
    out.resize(out.size() - 5);
    out[0] = 10;
    return out;
}

// The installation, the daemon and the endpoint are shared by the tests, while the server and the
// script context are new for each one. Script calls alone deliver nothing: requests go out and
// answers come in as Frame steps the clock, the router and the server. A test therefore acts
// through Call, Int or Text, lets frames pass with Settle or FramesUntil, and then reads Heard()
// or a state.
class OnlineAccessTest : public LibrarySuite {
protected:
    static void SetUpTestSuite() {
        StartTree();
        // A fatal assertion inside StartTree or StartDaemon returns from that function alone, so
        // the failure has to be asked for here before the next step builds on it.
        if (HasFatalFailure()) return;
        SetMainThread();
        StartDaemon();
        if (HasFatalFailure()) return;
        for (const KUID& kuid : {kPlain, kModified}) {
            // The content id keeps the two assets apart: 5:80 is installed from sources/lib80 with
            // the username Lib80, 5:81 from sources/lib81 with the username Lib81. Kind, script
            // and class are the same for both.
            const std::string folder = tree_->Root() + "/sources/lib" + std::to_string(kuid.contentId);
            WriteAssetFolder(folder,
                             "kuid " + std::string(kuid.ToTagString().View()) + "\r\nusername \"Lib" +
                                 std::to_string(kuid.contentId) +
                                 "\"\r\nkind library\r\nkorvex-build 3.3\r\nscript \"lib.gs\"\r\nclass \"OnlineLib\"\r\n",
                             {{"lib.gs", kLibraryScript}});
            ASSERT_EQ(InstallFromFolder(Ryn::String(folder), nullptr, 0, nullptr, nullptr), kuid);
        }
        // Opened for edit and committed unverified: locally modified.
        const QelAcquiredHandle acquired = QelRequestAcquireAssetHandle(kModified, 1, nullptr);
        // Without a handle there is nothing to open or commit, and the asset would stay
        // unmodified. The tests on flagged messages would then fail far from the cause.
        ASSERT_TRUE(acquired.handle.IsSet());
        QelRequestOpenAssetForEdit(acquired.handle);
        bool second = false;
        ASSERT_TRUE(QelRequestCommitAsset(acquired.handle, 0, nullptr, &second));
        QelRequestReleaseAssetHandle(acquired.handle);

        // The name and the login text written here are what the tests meet later: GetUsername
        // answers "alice", and the server sees "tok" as the credential of that client.
        SoupPtr internet;
        internet.SetNamedTag(Ryn::PString("username"), "alice");
        ASSERT_TRUE(WriteNamedSoup(Ryn::PString("internet"), internet));
        ASSERT_TRUE(SetSettingText(Ryn::PString("online"), Ryn::PString("login"), Ryn::PString("tok")));
        ASSERT_TRUE(RegisterAllNativeClasses());
        CaptureScriptErrors();
        // Only now: the daemon's start is waited for in real time.
        TestClock();
    }

    static void TearDownTestSuite() { EndSuite(); }

    // A new server per test starts with no clients and an empty datagram list, and it counts its
    // group cookies from "ck1" again. The endpoint learns the port before StartTest, so no script
    // can connect to the address set before.
    void SetUp() override {
        server_ = std::make_unique<OnlineTestServer>();
        Endpoint().SetServer("127.0.0.1", server_->Port());
        StartTest();
    }

    void TearDown() override {
        // Its objects go with it: the endpoint loses its last client and disconnects.
        delete context_;
        // Cleared so that nothing run after this sees the deleted context.
        context_ = nullptr;
        // A client left here would be an object that outlived its context. The endpoint would go
        // on calling it in the next test.
        EXPECT_FALSE(Endpoint().HasClients());
        Endpoint().SetServer(kDefaultOnlineServerHost, kDefaultOnlineServerPort);
        // The server goes last, so it is still there while the endpoint disconnects.
        server_.reset();
    }


    // A Library of the asset whose script holds its OnlineAccess object.
    GSOLibrary* Started(const KUID& kuid) {
        // A function that returns a value cannot use the ASSERT macros, so a missing library is
        // recorded as a failure and handed on as null. The callers assert on the result before
        // they use it.
        GSOLibrary* library = context_->GetScriptLibrary(kuid);
        EXPECT_NE(library, nullptr);
        if (library) Call(library, "$void@OnlineLib::Start()");
        return library;
    }

    // A signature names the return type, the class and the function with its parameter types, as
    // in "$int@OnlineLib::Create(int)". The arguments have to match those types in number and
    // order.
    static int32_t Int(GSOLibrary* library, const char* signature, std::initializer_list<GSArgument> arguments = {}) {
        return GSRuntime::WordInt(Call(library, signature, arguments));
    }
    static std::string Text(GSOLibrary* library, const char* signature,
                            std::initializer_list<GSArgument> arguments = {}) {
        // A string result comes with a reference that the caller owns. The text is copied out
        // before the release, since the string may go with it. A null result reads as "<null>",
        // which keeps it apart from an empty string.
        const GSWord result = Call(library, signature, arguments);
        const GSRuntime::GSString* string = GSRuntime::GSString::Of(GSRuntime::WordReference(result));
        std::string text = string ? std::string(string->Text().View()) : "<null>";
        GSRuntime::Release(GSRuntime::WordReference(result));
        return text;
    }
    // The text the script stopped with, when the call failed.
    static std::string Raised(GSOLibrary* library, const char* signature) {
        // Emptied first, so that entry 0 read below belongs to this call and not to an earlier
        // one.
        g_scriptLog.clear();
        GSWord result = 0;
        const bool ran = GSRuntime::CallScriptFunction(library->context, library->GetGSClass(),
                                                       GSRuntime::GSScriptInstance::Of(library->reference),
                                                       signature, &result, {});
        if (ran || g_scriptLog.empty()) return "<not raised>";
        // The message is followed by the script's position, which changes whenever the script is
        // edited, so the text is cut before " (file ". When that part is absent, find answers npos
        // and substr keeps the whole text.
        return g_scriptLog[0].substr(0, g_scriptLog[0].find(" (file "));
    }
    // The pointer returned is borrowed: the call's reference is released before the return, and
    // the script's own oa keeps the object alive. It must not be used after the library or its
    // context has gone. An owner of another class gives null through the dynamic_cast.
    static GSOOnlineAccess* Access(GSOLibrary* library) {
        const GSWord result = Call(library, "$OnlineAccess@OnlineLib::Access()");
        auto* access = dynamic_cast<GSOOnlineAccess*>(NativeOwner(GSRuntime::WordReference(result)));
        GSRuntime::Release(GSRuntime::WordReference(result));
        return access;
    }

    // One frame: the clock moves, the main thread's calls run, the router
    // delivers what was posted and updates its objects (the OnlineAccess
    // objects update the endpoint), and the server answers what came.
    void Frame(float seconds = 0.05f) {
        // The clock takes whole milliseconds: the default 0.05 s advances it by 50, and
        // Frame(1.5f) by 1500. The router gets the same step in seconds, so both agree on how much
        // time has passed.
        TestClock().Advance(uint64_t(seconds * 1000.0f));
        PumpMainThread();
        context_->GetRouter()->Step(seconds);
        server_->Poll();
    }
    // Frames until done holds; false when 10 s of real time pass first.
    bool FramesUntil(const std::function<bool()>& done) {
        // The limit uses the real clock because datagrams travel in real time, while the test
        // clock moves only when a frame runs. The condition is tested before the first frame, so
        // one that already holds costs no frame.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Frame();
        }
        return true;
    }
    // Frames enough for what either side sent to be read (the endpoint reads
    // one datagram per update) and for every posted router message to be
    // delivered.
    void Settle() {
        // Eight rounds let the endpoint read up to eight waiting datagrams and move the test clock
        // by 8 x 50 = 400 ms. A test that sends more than that at once needs FramesUntil or a loop
        // of its own.
        for (int i = 0; i < 8; ++i) {
            server_->WaitAndPoll(std::chrono::milliseconds(20));
            Frame();
        }
    }

    // Connected and online as "alice".
    void GoOnline(GSOLibrary* library) {
        // This returns void because ASSERT_TRUE needs it to, and a failure ends this function but
        // not its caller. The message shows the engine log from logFrom_ on.
        Call(library, "$void@OnlineLib::Connect()");
        ASSERT_TRUE(FramesUntil([] { return Endpoint().GetState() == OnlineAccessClientEndpoint::kOnline; }))
            << "state " << Endpoint().GetState() << "\n" << ReadWholeFile(EngineLogPath()).substr(logFrom_);
        // Reaching the online state does not mean that the status messages have been delivered.
        // After these frames they are in heard, and a test can read or discard them.
        Settle();
    }
    // Started and online, with a created group that the server opened as "ck1";
    // null, with a failure, otherwise.
    GSOLibrary* WithOpenGroup() {
        GSOLibrary* library = Started(kPlain);
        if (!library) return nullptr;
        GoOnline(library);
        // GoOnline's assertion has only left GoOnline, so its failure is passed on here as null.
        if (HasFatalFailure()) return nullptr;
        // The status is read in the same script call that asks for the group, before any frame has
        // run, so it shows the waiting state 1. Status 2, the cookie and the user list come with
        // the server's answer.
        EXPECT_EQ(Int(library, "$int@OnlineLib::Create(int)", {GSArgument::Int(0)}), 1);
        if (!FramesUntil([&] { return Text(library, "$string@OnlineLib::GroupState()") == "2 ck1 [ alice:1 ]"; })) {
            ADD_FAILURE() << "the group did not open: " << Text(library, "$string@OnlineLib::GroupState()");
            return nullptr;
        }
        return library;
    }
    OnlineTestServer::Client& Alice() {
        OnlineTestServer::Client* alice = server_->FindClient("alice");
        EXPECT_NE(alice, nullptr);
        return alice ? *alice : server_->Clients().front();
    }
    // Sends the payload to alice and lets it arrive.
    void ToAlice(const Bytes& payload) {
        server_->SendData(Alice(), payload);
        Settle();
    }
    // The payloads alice's client sent, from the index on.
    std::vector<Bytes> SentSince(std::size_t from) const {
        // The index counts datagrams as the server holds them, including those skipped here.
        // Callers take it from Datagrams().size() beforehand and not from the size of an earlier
        // result. Datagrams whose first header byte is 0 are left out, as are those with no
        // payload.
        std::vector<Bytes> out;
        for (std::size_t i = from; i < server_->Datagrams().size(); ++i) {
            const Bytes payload = Payload(server_->Datagrams()[i]);
            if (!payload.empty() && server_->Datagrams()[i][0] != 0) out.push_back(payload);
        }
        return out;
    }

    std::unique_ptr<OnlineTestServer> server_;
};


// The object is shared by asset within one context. Revisions 0, 3 and 127 of 5:80 lead to the
// same object, while another content id or another context leads to another. Each successful
// GetShared hands out a reference, which the test has to release itself.
TEST_F(OnlineAccessTest, OneObjectPerAssetAnyVersionAndContext) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    GSOOnlineAccess* access = Access(library);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->kuid, kPlain);
    EXPECT_FALSE(access->IsDevelopment());

    for (const KUID& asked : {KUID(5, 80, 0), KUID(5, 80, 3), KUID(5, 80, 127)}) {
        GSOOnlineAccess* same = GSOOnlineAccess::GetShared(context_, asked);
        EXPECT_EQ(same, access) << asked.ToTagString().c_str();
        if (same) GSRuntime::Release(same->reference);
    }
    // No asset 5:82 is installed by this suite, so this also covers an object whose asset the
    // database cannot describe.
    GSOOnlineAccess* otherAsset = GSOOnlineAccess::GetShared(context_, KUID(5, 82, 0));
    ASSERT_NE(otherAsset, nullptr);
    EXPECT_NE(otherAsset, access);
    // An asset without a spec: not locally modified.
    EXPECT_FALSE(otherAsset->IsDevelopment());
    GSRuntime::Release(otherAsset->reference);

    // The second context is a local, so it is destroyed when the test returns. The object made in
    // it is released before that.
    KorvexScriptContext other;
    GSOOnlineAccess* elsewhere = GSOOnlineAccess::GetShared(&other, kPlain);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_NE(elsewhere, access);
    GSRuntime::Release(elsewhere->reference);

    GSOLibrary* modified = Started(kModified);
    ASSERT_NE(modified, nullptr);
    ASSERT_NE(Access(modified), nullptr);
    EXPECT_TRUE(Access(modified)->IsDevelopment());

    // Once every script has let go, the next ask makes a new one.
    // (The one let go waits for the router's next step to be deleted.)
    GSOOnlineAccess* held = GSOOnlineAccess::GetShared(context_, KUID(5, 83, 0));
    ASSERT_NE(held, nullptr);
    GSRuntime::Release(held->reference);
    GSOOnlineAccess* again = GSOOnlineAccess::GetShared(context_, KUID(5, 83, 0));
    ASSERT_NE(again, nullptr);
    // Comparing the addresses proves something only because no router step has run since the
    // release. The old object still occupies its memory, so the new one cannot have been given the
    // same address.
    EXPECT_NE(again, held);
    GSRuntime::Release(again->reference);
    // Lets the router delete the two released objects before the test ends.
    Frame();
}

TEST_F(OnlineAccessTest, ConnectAnnouncesConnectingThenOnline) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(Text(library, "$string@OnlineLib::Username()"), "alice");
    GoOnline(library);
    // The numbers are the statuses read in the handler: 6 while connecting, 7 once online. Both
    // appear because each message was delivered while its status still held.
    EXPECT_EQ(Text(library, "$string@OnlineLib::Heard()"), "StatusChange=6;StatusChange=7;");
    ASSERT_NE(server_->FindClient("alice"), nullptr);
    EXPECT_EQ(server_->FindClient("alice")->credential, "tok");
    EXPECT_TRUE(Endpoint().HasClients());

    // A second Connect while online sends no login again.
    const std::size_t before = server_->Datagrams().size();
    Call(library, "$void@OnlineLib::Connect()");
    Settle();
    // Payload code 0 is the login. Other traffic may go on after the second Connect, so the test
    // rules out this one code and does not ask for silence.
    for (const Bytes& payload : SentSince(before)) EXPECT_NE(payload[0], 0) << "a second login";
    EXPECT_EQ(Text(library, "$string@OnlineLib::Heard()"), "");

    // Disconnect: the last client leaves, the endpoint goes idle.
    Call(library, "$void@OnlineLib::Disconnect()");
    // Checked before any frame runs: Disconnect takes the object off the endpoint within the call.
    // The status message still has to pass through the router, so it is read after Settle.
    EXPECT_FALSE(Endpoint().HasClients());
    EXPECT_EQ(Endpoint().GetState(), OnlineAccessClientEndpoint::kIdle);
    Settle();
    EXPECT_EQ(Text(library, "$string@OnlineLib::Heard()"), "StatusChange=1;");
}

// The statuses met here are 0 for done, 1 for not online and 6 for nothing there. Collect() starts
// with "?" as the sender and an empty soup, so "6 ? " also shows that a call without a message
// left both alone.
TEST_F(OnlineAccessTest, AMessageToOneselfComesBack) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    // Not online: nothing queued, nothing to collect.
    EXPECT_EQ(Int(library, "$int@OnlineLib::Post(string,string)", {TextArgument("alice"), TextArgument("hi")}), 1);
    EXPECT_EQ(Text(library, "$string@OnlineLib::Collect()"), "1 ? ");
    GoOnline(library);
    // Discards the two status changes of going online, so that the later check sees the received
    // message by itself.
    Text(library, "$string@OnlineLib::Heard()");
    EXPECT_EQ(Text(library, "$string@OnlineLib::Collect()"), "6 ? ");

    EXPECT_EQ(Int(library, "$int@OnlineLib::Post(string,string)", {TextArgument("alice"), TextArgument("hi")}), 0);
    ASSERT_TRUE(FramesUntil([&] { return Access(library)->CountReceived() == 1; }));
    Settle();
    // The 7 is again the access object's status, online, and not a property of the message.
    EXPECT_EQ(Text(library, "$string@OnlineLib::Heard()"), "ReceiveMessage=7;");
    EXPECT_EQ(Text(library, "$string@OnlineLib::Collect()"), "0 alice hi");
    EXPECT_EQ(Text(library, "$string@OnlineLib::Collect()"), "6 ? ");
}

// A locally modified asset's object hears only messages flagged as from a
// locally modified copy; the others hear every versioned message (version 0
// too), and no object hears one that came plain.
TEST_F(OnlineAccessTest, ALocallyModifiedAssetHearsOnlyFlaggedMessages) {
    GSOLibrary* plain = Started(kPlain);
    GSOLibrary* modified = Started(kModified);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(modified, nullptr);
    GoOnline(plain);
    // Each object has to join the endpoint itself. The endpoint is already online through the
    // first library, so no wait for the state is needed, just frames for the messages.
    Call(modified, "$void@OnlineLib::Connect()");
    Settle();

    // The text of each message is the case's own name. A message left over from an earlier case
    // would show up under the wrong name instead of passing unnoticed.
    const struct {
        const char* what;
        KUID kuid;
        bool flagged;
        uint32_t version;
        GSOLibrary* library;
        const char* collected;
    } cases[] = {
        {"unflagged to the modified asset", kModified, false, 1, modified, "6 ? "},
        {"flagged to the modified asset", kModified, true, 1, modified, "0 bob flagged to the modified asset"},
        {"unflagged to the plain asset", kPlain, false, 1, plain, "0 bob unflagged to the plain asset"},
        {"flagged to the plain asset", kPlain, true, 1, plain, "0 bob flagged to the plain asset"},
        {"version 0 unflagged to the plain asset", kPlain, false, 0, plain,
         "0 bob version 0 unflagged to the plain asset"},
        {"version 0 flagged to the modified asset", kModified, true, 0, modified,
         "0 bob version 0 flagged to the modified asset"},
        {"version 0 unflagged to the modified asset", kModified, false, 0, modified, "6 ? "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToAlice(VersionedMessage(c.kuid, "bob", c.what, c.flagged, c.version));
        EXPECT_EQ(Text(c.library, "$string@OnlineLib::Collect()"), c.collected);
    }

    // A plain message (code 10) reaches nobody.
    for (GSOLibrary* library : {plain, modified}) {
        SCOPED_TRACE(library == plain ? "plain to the plain asset" : "plain to the modified asset");
        ToAlice(PlainMessage(library == plain ? kPlain : kModified, "bob", "plain"));
        EXPECT_EQ(Text(library, "$string@OnlineLib::Collect()"), "6 ? ");
    }

    // Stored, saved and loaded again, it is held as versioned: a plain asset's
    // object that connects then hears it.
    ToAlice(PlainMessage(KUID(5, 85, 2), "bob", "kept plain"));
    // The log line confirms that the message went to the store, there being no client for 5:85.
    // Without it a later count of 0 could not be told from a message that never arrived.
    ASSERT_TRUE(Logged("OnlineAccessClientEndpoint::HandlePacket> Storing iKorvex message for <kuid2:5:85:2>"));
    ASSERT_TRUE(Endpoint().SaveStoredMessages());
    ASSERT_TRUE(Endpoint().LoadStoredMessages());
    // Asks with revision 0 for a message addressed to revision 2: stored messages find their
    // object by asset, whatever the revision.
    GSOOnlineAccess* later = GSOOnlineAccess::GetShared(context_, KUID(5, 85, 0));
    ASSERT_NE(later, nullptr);
    later->Connect(nullptr);
    // No frame runs between Connect and this check, so the stored message is handed over inside
    // the Connect call.
    EXPECT_EQ(later->CountReceived(), 1);
    GSRuntime::Release(later->reference);

    // The modified asset's own post carries the flag back to itself.
    EXPECT_EQ(Int(modified, "$int@OnlineLib::Post(string,string)", {TextArgument("alice"), TextArgument("own")}), 0);
    ASSERT_TRUE(FramesUntil([&] { return Access(modified)->CountReceived() == 1; }));
    EXPECT_EQ(Text(modified, "$string@OnlineLib::Collect()"), "0 alice own");
}

// An object its scripts let go of leaves the endpoint when it is marked, not
// when its router deletes it: a message arriving in between reaches the
// object asked for next instead of going with the old one.
TEST_F(OnlineAccessTest, AnObjectLetGoOfLeavesTheEndpointAtOnce) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    GoOnline(library);
    const KUID asset(5, 86, 0);
    GSOOnlineAccess* old = GSOOnlineAccess::GetShared(context_, asset);
    ASSERT_NE(old, nullptr);
    old->Connect(nullptr);
    // No Frame may follow until the counts have been read: a router step would delete the old
    // object, and old would then point at freed memory.
    GSRuntime::Release(old->reference);
    GSOOnlineAccess* fresh = GSOOnlineAccess::GetShared(context_, asset);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh, old);
    fresh->Connect(nullptr);

    // The endpoint alone runs: the router keeps the old object meanwhile.
    server_->SendData(Alice(), VersionedMessage(asset, "bob", "meanwhile", false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The sum ends the wait whichever object receives the message, so a wrong receiver fails the
    // checks below at once and not after ten seconds.
    while (old->CountReceived() + fresh->CountReceived() == 0 && std::chrono::steady_clock::now() < deadline) {
        Endpoint().Update();
    }
    EXPECT_EQ(old->CountReceived(), 0);
    EXPECT_EQ(fresh->CountReceived(), 1);
    GSRuntime::Release(fresh->reference);
    // Now the router may step and delete both released objects.
    Frame();
}

// Messages wait while the endpoint is not online, and collecting answers 1.
TEST_F(OnlineAccessTest, CollectWhileConnectingAnswersNotOnline) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    GoOnline(library);
    ToAlice(VersionedMessage(kPlain, "bob", "waiting", false));
    // Makes sure that a message is waiting before the connection drops. Otherwise the answer 1
    // below would say nothing about keeping it.
    ASSERT_EQ(Access(library)->CountReceived(), 1);
    // The server takes no more: a reconnect stays connecting.
    server_->SetMute(true);
    ASSERT_TRUE(Endpoint().Connect(true));
    Frame();
    ASSERT_EQ(Endpoint().GetState(), OnlineAccessClientEndpoint::kConnecting);
    EXPECT_EQ(Text(library, "$string@OnlineLib::Collect()"), "1 ? ");
    // The refused collect has taken nothing: the message still counts and can be collected once
    // the endpoint is online again.
    EXPECT_EQ(Access(library)->CountReceived(), 1);
}

TEST_F(OnlineAccessTest, ReceivedMessagesKeepTheNewestThousand) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    GoOnline(library);
    // One message more than the list holds. With the limit of 1000 that the log line names, m0 to
    // m1000 are sent, m0 is dropped, and the first message collected is m1.
    const int total = kOnlineMessageListLimit + 1;
    // One a frame: the endpoint reads one datagram per update.
    for (int i = 0; i < total; ++i) {
        server_->SendData(Alice(), VersionedMessage(kPlain, "bob", "m" + std::to_string(i), false));
        Frame();
    }
    // The loop may end before the last datagrams have been read. The log line appears when the
    // list overflows, so waiting for it makes the count below final.
    ASSERT_TRUE(FramesUntil([&] { return Logged("GSOOnlineAccess::ReceiveMessage> more than 1000 messages unread"); }));
    EXPECT_EQ(Access(library)->CountReceived(), kOnlineMessageListLimit);
    EXPECT_EQ(Text(library, "$string@OnlineLib::Collect()"), "0 bob m1");
}

TEST_F(OnlineAccessTest, CreateGroupSendsItsModeAndTheServersAnswerOpensIt) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    GoOnline(library);
    Text(library, "$string@OnlineLib::Heard()");
    // The server is not to answer the create itself: the test does.
    server_->SetMute(true);
    const std::size_t before = server_->Datagrams().size();
    EXPECT_EQ(Int(library, "$int@OnlineLib::Create(int)", {GSArgument::Int(5)}), 1);
    ASSERT_TRUE(FramesUntil([&] { return !SentSince(before).empty(); }));
    ASSERT_EQ(SentSince(before).size(), 1u);
    // The create packet is the code followed by the mode flags, here the 5 that was given to
    // Create.
    EXPECT_EQ(SentSince(before)[0], Hex("1b 05 00 00 00"));
    server_->SetMute(false);
    ToAlice(Hex("14  04 00 00 00 63 6b 31 00  01 00  04 00 00 00 62 6f 62 00 01"));
    Settle();
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), "2 ck1 [ bob:1 ]");
    // The order is part of what is checked: first the group's own status, then one message per
    // user, and UsersChange last, when the list is complete.
    EXPECT_EQ(Text(library, "$string@OnlineLib::Heard()"),
              "OnlineGroup/StatusChange;OnlineGroup.UserAdded/bob;OnlineGroup/UsersChange;");

    // User-list changes: a new status, an addition, a removal, and a removal
    // of one not listed (nothing); each packet posts one UsersChange.
    const struct {
        const char* what;
        const char* payload;
        const char* state;
        const char* heard;
    } changes[] = {
        {"bob's status", "17 04 00 00 00 63 6b 31 00 01 00 04 00 00 00 42 4f 42 00 02", "2 ck1 [ bob:2 ]",
         "OnlineGroup.UserStatus/BOB;OnlineGroup/UsersChange;"},
        {"carol comes", "17 04 00 00 00 63 6b 31 00 01 00 06 00 00 00 63 61 72 6f 6c 00 01",
         "2 ck1 [ bob:2 carol:1 ]", "OnlineGroup.UserAdded/carol;OnlineGroup/UsersChange;"},
        {"bob goes", "17 04 00 00 00 63 6b 31 00 01 00 04 00 00 00 62 6f 62 00 ff", "2 ck1 [ carol:1 ]",
         "OnlineGroup.UserRemoved/bob;OnlineGroup/UsersChange;"},
        {"dave, not listed, goes", "17 04 00 00 00 63 6b 31 00 01 00 05 00 00 00 64 61 76 65 00 ff",
         "2 ck1 [ carol:1 ]", ""},
        {"a list cut short", "17 04 00 00 00 63 6b 31 00 02 00 05 00 00 00 64 61 76 65 00 01", "2 ck1 [ carol:1 ]",
         ""},
    };
    // The cases run in order on one group, so each expected state builds on the one before and
    // they cannot be reordered. The first shows that a packet's name finds a listed user without
    // regard to case: "BOB" changes bob, the list keeps its spelling, and the message carries the
    // packet's. The list cut short adds nobody, not even the user it names in full: a packet is
    // taken whole or not at all.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        ToAlice(Hex(c.payload));
        EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), c.state);
        EXPECT_EQ(Text(library, "$string@OnlineLib::Heard()"), c.heard);
    }
    // Outside the list: "" and status 0; FindUser takes "" and compares exactly.
    EXPECT_EQ(Text(library, "$string@OnlineLib::Outside()"), "'' 0 -1 -1");
    EXPECT_EQ(Int(library, "$int@OnlineLib::Find(string)", {TextArgument("carol")}), 0);
    // Unlike the name in a server packet, a name given to FindUser has to match in case: "carol"
    // is at 0, "Carol" is not found.
    EXPECT_EQ(Int(library, "$int@OnlineLib::Find(string)", {TextArgument("Carol")}), -1);
}

TEST_F(OnlineAccessTest, GroupNativesSendTheirPackets) {
    GSOLibrary* library = WithOpenGroup();
    ASSERT_NE(library, nullptr);
    Settle();
    std::size_t before = server_->Datagrams().size();
    // No frame runs between these calls, so the group's own list has to change at once and not on
    // the server's answer. That is why the second AddUser finds bob listed, and why the RemoveUser
    // after it still has someone to remove.
    Call(library, "$void@OnlineLib::AddUser(string)", {TextArgument("bob")});
    Call(library, "$void@OnlineLib::AddUser(string)", {TextArgument("bob")});  // listed: nothing sent
    Call(library, "$void@OnlineLib::RemoveUser(string)", {TextArgument("zed")});  // not listed: nothing
    Call(library, "$void@OnlineLib::RemoveUser(string)", {TextArgument("bob")});
    Call(library, "$void@OnlineLib::Modes()");
    Settle();
    const std::vector<Bytes> expected{
        Hex("17 04 00 00 00 63 6b 31 00 00 04 00 00 00 62 6f 62 00"),
        Hex("17 04 00 00 00 63 6b 31 00 ff 04 00 00 00 62 6f 62 00"),
        Hex("19 04 00 00 00 63 6b 31 00 01 00 00 00 02 00 00 00"),
        Hex("1a 04 00 00 00 63 6b 31 00 04 00 00 00 62 6f 62 00 03 00 00 00 04 00 00 00"),
    };
    // Compares the complete list, so a packet too many fails as surely as a missing one. The two
    // calls that change nothing leave no trace between the four expected payloads.
    EXPECT_EQ(SentSince(before), expected);

    // Leaving: code 22, status 0; connecting again opens it by its cookie.
    before = server_->Datagrams().size();
    Call(library, "$void@OnlineLib::GroupDisconnect()");
    Settle();
    // The two spaces surround an empty cookie: GroupState puts one on either side of it. After
    // leaving, scripts no longer see the cookie and the user list stays as it was, but the group
    // still knows the cookie, as the open packet below shows.
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), "0  [ alice:1 ]");
    Call(library, "$void@OnlineLib::GroupConnect()");
    Settle();
    const std::vector<Bytes> leaveAndOpen{Hex("16 04 00 00 00 63 6b 31 00"), Hex("1c 04 00 00 00 63 6b 31 00 00 00 00 00")};
    EXPECT_EQ(SentSince(before), leaveAndOpen);
}

TEST_F(OnlineAccessTest, OpenGroupSendsTheCookieAndAClosedGroupHasNoOwner) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    GoOnline(library);
    const std::size_t before = server_->Datagrams().size();
    // Not a group the server knows: it answers with code 22, closing it.
    EXPECT_EQ(Int(library, "$int@OnlineLib::Open(string)", {TextArgument("ck9")}), 1);
    Settle();
    ASSERT_FALSE(SentSince(before).empty());
    EXPECT_EQ(SentSince(before)[0], Hex("1c 04 00 00 00 63 6b 39 00 03 00 00 00"));
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), "3  [ ]");
    Text(library, "$string@OnlineLib::Heard()");

    // Without its owner the group answers 1 to posts and collects and sends
    // nothing; its PostMessage answers before looking at a counter.
    for (int i = 0; i < 61; ++i) Int(library, "$int@OnlineLib::Post(string,string)", {TextArgument("bob"), TextArgument("x")});
    EXPECT_EQ(Int(library, "$int@OnlineLib::GroupPost(string)", {TextArgument("x")}), 1);
    EXPECT_EQ(Int(library, "$int@OnlineLib::GroupPostNull()"), 1);
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupCollect()"), "1 ? ");
    const std::size_t after = server_->Datagrams().size();
    Call(library, "$void@OnlineLib::AddUser(string)", {TextArgument("bob")});
    Call(library, "$void@OnlineLib::GroupConnect()");
    Call(library, "$void@OnlineLib::Modes()");
    Settle();
    // The 61 posts above were sent without a frame, so the server reads them only during this
    // Settle and they count as new here. Their code, 11, is therefore allowed, and any other would
    // be a packet from the group.
    for (const Bytes& payload : SentSince(after)) EXPECT_EQ(payload[0], 11) << "a group packet without owner";
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), "3  [ ]");
}

// A group its scripts let go of leaves the endpoint (the server's news of its
// cookie is answered with a leave); the owner's disconnect closes a group.
TEST_F(OnlineAccessTest, GroupsLeaveTheEndpointWhenDroppedAndCloseWithTheirOwner) {
    GSOLibrary* library = WithOpenGroup();
    ASSERT_NE(library, nullptr);
    Call(library, "$void@OnlineLib::DropGroup()");
    // Gives the router frames to deal with the dropped group before the server's news of it is
    // sent.
    Settle();
    std::size_t before = server_->Datagrams().size();
    ToAlice(Hex("17 04 00 00 00 63 6b 31 00 01 00 04 00 00 00 62 6f 62 00 01"));
    const std::vector<Bytes> leave{Hex("16 04 00 00 00 63 6b 31 00")};
    EXPECT_EQ(SentSince(before), leave);

    EXPECT_EQ(Int(library, "$int@OnlineLib::Create(int)", {GSArgument::Int(0)}), 1);
    // The cookie is "ck2" because this server has already given "ck1" to the dropped group.
    ASSERT_TRUE(FramesUntil([&] { return Text(library, "$string@OnlineLib::GroupState()") == "2 ck2 [ alice:1 ]"; }));
    Settle();
    Text(library, "$string@OnlineLib::Heard()");
    Call(library, "$void@OnlineLib::Disconnect()");
    Settle();
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), "3  [ alice:1 ]");
    // The group hears of its closing before the access object's own status message arrives. The
    // first entry has the form major/minor from OnGroup, the second minor=status from OnAccess.
    EXPECT_EQ(Text(library, "$string@OnlineLib::Heard()"), "OnlineGroup/StatusChange;StatusChange=1;");
}

// A create the transport refuses (not connected) leaves the group idle, so a
// code 20 meant for another is not taken: the endpoint leaves that group.
TEST_F(OnlineAccessTest, ARefusedCreateStaysIdle) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    // Nothing is connected yet, so the request cannot leave and the status stays 0 where an online
    // create answers 1. Going online later does not send it after all.
    EXPECT_EQ(Int(library, "$int@OnlineLib::Create(int)", {GSArgument::Int(5)}), 0);
    GoOnline(library);
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), "0  [ ]");
    const std::size_t before = server_->Datagrams().size();
    ToAlice(Hex("14 04 00 00 00 63 6b 31 00 01 00 04 00 00 00 62 6f 62 00 01"));
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), "0  [ ]");
    const std::vector<Bytes> leave{Hex("16 04 00 00 00 63 6b 31 00")};
    // The answer to a cookie that no group claims is a leave packet for it, so the server does not
    // keep this client in a group nobody here holds.
    EXPECT_EQ(SentSince(before), leave);
}

// An open refused the same way stays idle too; connecting again once online
// sends it.
TEST_F(OnlineAccessTest, ARefusedOpenStaysIdle) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(Int(library, "$int@OnlineLib::Open(string)", {TextArgument("ck7")}), 0);
    GoOnline(library);
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupState()"), "0  [ ]");
    const std::size_t before = server_->Datagrams().size();
    Call(library, "$void@OnlineLib::GroupConnect()");
    Settle();
    ASSERT_FALSE(SentSince(before).empty());
    // The group kept both the cookie and the flags, 3, from the refused Open, and GroupConnect
    // sends them unchanged.
    EXPECT_EQ(SentSince(before)[0], Hex("1c 04 00 00 00 63 6b 37 00 03 00 00 00"));
}

TEST_F(OnlineAccessTest, GroupMessagesComeByReceiveMessageAndKeepTheNewestThousand) {
    GSOLibrary* library = WithOpenGroup();
    ASSERT_NE(library, nullptr);
    Settle();
    Text(library, "$string@OnlineLib::Heard()");
    EXPECT_EQ(Int(library, "$int@OnlineLib::GroupPost(string)", {TextArgument("to all")}), 0);
    Settle();
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupCollect()"), "6 ? ");  // the sender is not sent its own

    // KUID, sender, cookie, soup.
    const auto groupMessage = [](const std::string& text) {
        // Cuts the stream at byte 8 as VersionedMessage does, but puts the cookie after the sender
        // and ends with the soup, without a version or a flag.
        Memory body;
        kPlain.Write(body.stream);
        SoupPtr soup;
        soup.SetNamedTag(Ryn::PString("text"), text.c_str());
        WriteBinarySoup(body.stream, soup);
        const Bytes kuidAndSoup = body.Written();
        Bytes out{24};
        out.insert(out.end(), kuidAndSoup.begin(), kuidAndSoup.begin() + 8);
        online_wire::PutPlain(out, "bob");
        online_wire::PutInterned(out, "ck1");
        out.insert(out.end(), kuidAndSoup.begin() + 8, kuidAndSoup.end());
        return out;
    };
    // This one is collected again before the flood below, so the list is empty when the counting
    // starts.
    ToAlice(groupMessage("hello"));
    EXPECT_EQ(Text(library, "$string@OnlineLib::Heard()"), "OnlineGroup/ReceiveMessage;");
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupCollect()"), "0 bob hello");

    // One over the limit, as for the access object: of g0 to g1000 the oldest, g0, is dropped and
    // g1 comes first. A frame per message keeps the endpoint, which reads one datagram per update,
    // in step with the sender.
    const int total = kOnlineMessageListLimit + 1;
    for (int i = 0; i < total; ++i) {
        server_->SendData(Alice(), groupMessage("g" + std::to_string(i)));
        Frame();
    }
    ASSERT_TRUE(FramesUntil([&] { return Logged("GSOOnlineGroup::OnMessage> more than 1000 messages unread"); }));
    Settle();
    EXPECT_EQ(Text(library, "$string@OnlineLib::GroupCollect()"), "0 bob g1");
}

// More than 60 posts within the counter's decay are refused before any
// parameter is read; the counter falls by one a second.
TEST_F(OnlineAccessTest, PostsBeyondTheRateAreRefused) {
    GSOLibrary* library = WithOpenGroup();
    ASSERT_NE(library, nullptr);
    // The refusal needs a counter above 60. The first post finds 0 and the 61st finds 60, so these
    // all pass, and the next one finds 61 and answers 4. No frame may run in the loop, or the
    // counter would fall.
    for (int i = 0; i < 61; ++i) {
        ASSERT_EQ(Int(library, "$int@OnlineLib::Post(string,string)", {TextArgument("nobody"), TextArgument("x")}), 0)
            << i;
    }
    EXPECT_EQ(Int(library, "$int@OnlineLib::Post(string,string)", {TextArgument("nobody"), TextArgument("x")}), 4);
    g_scriptLog.clear();
    EXPECT_EQ(Int(library, "$int@OnlineLib::PostNull()"), 4);
    // The group has posted nothing itself and is refused all the same: it shares its owner's
    // counter. The empty script log shows that the null soup was never looked at.
    EXPECT_EQ(Int(library, "$int@OnlineLib::GroupPostNull()"), 4);
    EXPECT_TRUE(g_scriptLog.empty());
    // One and a half seconds take one off the counter, from 61 to 60, which is just enough for the
    // next post.
    Frame(1.5f);
    EXPECT_EQ(Int(library, "$int@OnlineLib::GroupPost(string)", {TextArgument("x")}), 0);
}

TEST_F(OnlineAccessTest, LocalDataRoundTripsThroughTheDatabase) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(Text(library, "$string@OnlineLib::SetData(string,string)", {TextArgument("Score"), TextArgument("five")}),
              "0");
    // The three parts are the result, the number of tags and the text. The name is found without
    // regard to case, and the stored soup has replaced the "unchanged" that GetData started with.
    EXPECT_EQ(Text(library, "$string@OnlineLib::GetData(string)", {TextArgument("SCORE")}), "0 1 five");
    // Nothing stored: 6, and the soup is emptied.
    EXPECT_EQ(Text(library, "$string@OnlineLib::GetData(string)", {TextArgument("none")}), "6 0 ");
    // Another asset keeps its own.
    GSOLibrary* modified = Started(kModified);
    ASSERT_NE(modified, nullptr);
    // Asks for the name stored above, so the 6 can only come from the data being kept per asset.
    EXPECT_EQ(Text(modified, "$string@OnlineLib::GetData(string)", {TextArgument("score")}), "6 0 ");
    // Profile data: nothing there, the soup untouched.
    EXPECT_EQ(Text(library, "$string@OnlineLib::Profile()"), "6 6 kept");

    // A soup made here by native code is locked against the script, unlike those from NewSoup.
    // GetLocalData has to refuse it, since it would write its result into it.
    GSOSoup* locked = GSOSoup::Create(context_, SoupPtr());
    ASSERT_NE(locked, nullptr);
    held_.push_back(locked->GetScriptReference());
    g_scriptLog.clear();
    GSWord result = 0;
    // Called directly because the call is expected to fail and needs an argument, which Raised
    // does not take.
    EXPECT_FALSE(GSRuntime::CallScriptFunction(library->context, library->GetGSClass(),
                                               GSRuntime::GSScriptInstance::Of(library->reference),
                                               "$int@OnlineLib::GetDataInto(Soup)", &result,
                                               {GSArgument::Reference(locked->GetScriptReference())}));
    ASSERT_FALSE(g_scriptLog.empty());
    EXPECT_EQ(g_scriptLog[0].substr(0, g_scriptLog[0].find(" (file ")), "OnlineAccess.GetLocalData> soup is locked");
}

TEST_F(OnlineAccessTest, OfflineInboxIsCollectedInOrderAndOutboxTakesCopies) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    // A text soup: tag "0" { text "first" }, then tag "1" { text "second" }.
    const Bytes inbox = Hex(
        "30 0d 0a 7b 0d 0a 20 20 74 65 78 74 20 22 66 69 72 73 74 22 0d 0a 7d 0d 0a "
        "31 0d 0a 7b 0d 0a 20 20 74 65 78 74 20 22 73 65 63 6f 6e 64 22 0d 0a 7d 0d 0a");
    const fs::path cache = fs::path(tree_->Root()) / "UserData" / kOfflineFolder;
    fs::create_directories(cache);
    {
        // The stream lives in a block of its own, so the file is closed and its bytes are written
        // out before LoadOfflineMessages reads it.
        std::ofstream file(cache / kOfflineInboxFile, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(inbox.data()), std::streamsize(inbox.size()));
        ASSERT_TRUE(file.good());
    }
    LoadOfflineMessages();
    EXPECT_EQ(Text(library, "$string@OnlineLib::CollectOffline()"), "0 1 first");
    EXPECT_EQ(Text(library, "$string@OnlineLib::CollectOffline()"), "0 1 second");
    // An inbox that has been read to its end still answers 0, with an emptied soup. That differs
    // from having no inbox file, below, which answers 6 and leaves the soup as it was.
    EXPECT_EQ(Text(library, "$string@OnlineLib::CollectOffline()"), "0 0 ");

    fs::remove(tree_->Root() + "/UserData/cache/" + kOfflineInboxFile);
    LoadOfflineMessages();
    EXPECT_EQ(Text(library, "$string@OnlineLib::CollectOffline()"), "6 1 unchanged");

    EXPECT_EQ(Int(library, "$int@OnlineLib::PostOffline(string)", {TextArgument("one")}), 0);
    // Changes the very soup object that was just posted. The outbox still holding "one" below
    // proves that the post took a copy.
    Call(library, "$void@OnlineLib::ChangeGiven()");
    EXPECT_EQ(Int(library, "$int@OnlineLib::PostOffline(string)", {TextArgument("two")}), 0);
    const SoupPtr& outbox = OfflineOutbox();
    ASSERT_EQ(outbox.CountTags(), 2);
    // Entries are named by their position, so the first post is "0" and the second "1".
    EXPECT_STREQ(outbox.GetIndexedTagName(0).c_str(), "0");
    EXPECT_STREQ(outbox.GetIndexedTagName(1).c_str(), "1");
    EXPECT_STREQ(outbox.GetIndexedSoup(0).GetNamedTag(Ryn::PString("text")).c_str(), "one");
    EXPECT_STREQ(outbox.GetIndexedSoup(1).GetNamedTag(Ryn::PString("text")).c_str(), "two");
}

TEST_F(OnlineAccessTest, RefusedParametersRaiseTheFetchersErrors) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    GoOnline(library);
    // The group functions in the table work on the script's group, so one has to exist before they
    // can reach their parameter checks.
    EXPECT_EQ(Int(library, "$int@OnlineLib::Create(int)", {GSArgument::Int(0)}), 1);
    const struct {
        const char* function;
        const char* raised;
    } cases[] = {
        {"$void@OnlineLib::BadPostUser()", "empty string at parameter 1"},
        {"$void@OnlineLib::BadPostSoup()", "null object at parameter 2"},
        {"$void@OnlineLib::BadCollectUser()", "null object at parameter 1"},
        {"$void@OnlineLib::BadCollectSoup()", "null object at parameter 2"},
        {"$void@OnlineLib::BadGetDataName()", "empty string at parameter 1"},
        {"$void@OnlineLib::BadGetDataSoup()", "null object at parameter 2"},
        {"$void@OnlineLib::BadSetDataName()", "null string at parameter 1"},
        {"$void@OnlineLib::BadSetDataSoup()", "null object at parameter 2"},
        {"$void@OnlineLib::BadOpenCookie()", "empty string at parameter 1"},
        {"$void@OnlineLib::BadPostOffline()", "null object at parameter 1"},
        {"$void@OnlineLib::BadCollectOffline()", "null object at parameter 1"},
        {"$void@OnlineLib::BadAddUser()", "empty string at parameter 1"},
        {"$void@OnlineLib::BadRemoveUser()", "null string at parameter 1"},
        {"$void@OnlineLib::BadGroupPost()", "null object at parameter 1"},
        {"$void@OnlineLib::BadGroupCollect()", "null object at parameter 2"},
        {"$void@OnlineLib::BadUserModes()", "empty string at parameter 1"},
    };
    // Each function spoils one parameter and gives valid ones before it, so the number in the
    // message is that of the bad one. A null given for a plain string reads "null string". For the
    // sender of CollectMessage, which the native fills in, it reads "null object".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(Raised(library, c.function), c.raised);
    }
}

// The endpoint's stored messages are replayed to the client of their asset
// when it connects, and saved when the object goes.
TEST_F(OnlineAccessTest, StoredMessagesReachTheAssetsObjectWhenItConnects) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    GoOnline(library);
    // No object of asset 5:84 is connected, so the endpoint stores the message instead of
    // delivering it.
    ToAlice(VersionedMessage(KUID(5, 84, 2), "bob", "for later", false));
    EXPECT_TRUE(Logged("OnlineAccessClientEndpoint::HandlePacket> Storing iKorvex message for <kuid2:5:84:2>"));
    GSOOnlineAccess* later = GSOOnlineAccess::GetShared(context_, KUID(5, 84, 0));
    ASSERT_NE(later, nullptr);
    later->Connect(nullptr);
    // Counted without a frame in between: Connect itself replays the store, and revision 0
    // receives what was sent to revision 2.
    EXPECT_EQ(later->CountReceived(), 1);
    GSRuntime::Release(later->reference);
}

// Last in the file: the daemon does not come back for the tests after it.
// Local data it cannot be asked for answers 1 and leaves the soup alone.
TEST_F(OnlineAccessTest, LocalDataAnswersFailedWithoutTheDaemon) {
    GSOLibrary* library = Started(kPlain);
    ASSERT_NE(library, nullptr);
    QelClient::ShutdownDaemon();
    // Asking the daemon to shut down does not wait for it. Until its process has ended, it might
    // still answer the request below.
    ASSERT_TRUE(AwaitProcessEnd(daemon_)) << "the daemon did not end";
    // The result is 1, and the soup still has its single tag with the old text. A name with
    // nothing stored differs in both: it answers 6 and empties the soup.
    EXPECT_EQ(Text(library, "$string@OnlineLib::GetData(string)", {TextArgument("score")}), "1 1 unchanged");
    EXPECT_EQ(Text(library, "$string@OnlineLib::SetData(string,string)", {TextArgument("score"), TextArgument("x")}),
              "1");
}

}  // namespace
