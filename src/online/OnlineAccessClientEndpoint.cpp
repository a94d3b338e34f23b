// The online-access client endpoint: login, message codes, budget, clients,
// groups and the store of messages for no client.
#include "online/OnlineAccessClientEndpoint.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assetdb/QelDownload.h"
#include "assetdb/QelRequests.h"
#include "core/CallbackQueue.h"
#include "core/Diagnostics.h"
#include "core/InstallPaths.h"
#include "core/ParsedURL.h"
#include "online/OnlinePacketCodes.h"
#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/File.h"
#include "soup/Stream.h"

namespace {

// The smallest stored message: KUID 8, empty name 4, empty soup 16, version
// 4, flag 1. A file's count is bounded by how many of these it could hold.
constexpr int64_t kSmallestStoredMessage = 8 + 4 + 16 + 4 + 1;
// A full store of the largest messages the transport carries, and the header;
// a larger file is not ours.
constexpr int64_t kLargestStoredMessagesFile = 8 + int64_t(kOnlineMessageListLimit) * (voz::kLargestPayload + 5);

// The code becomes the first payload byte, the place where HandlePacket reads the server's codes
// and where Connect looks for old logins. Callers append the fields after it in the order they are
// sent.
std::unique_ptr<VOZPacket> NewPacket(uint8_t code) {
    std::unique_ptr<VOZPacket> packet(Ryn::Alloc::New<VOZPacket>());
    packet->WriteByte(code);
    return packet;
}

// Returns an owning string, so c_str() stays valid until the end of the log call it stands in.
std::string TagText(const KUID& kuid) { return std::string(kuid.ToTagString().View()); }

}  // namespace

// ---- Life ----

OnlineAccessClientEndpoint::OnlineAccessClientEndpoint() = default;

// The link is closed before the socket. The stored messages are deleted because their list holds
// raw owning pointers; clients and groups are not owned and are left alone.
OnlineAccessClientEndpoint::~OnlineAccessClientEndpoint() {
    CancelURLLogin();
    Close();
    socket_.Close();
    ClearStoredMessages();
}

OnlineAccessClientEndpoint& OnlineAccessClientEndpoint::Instance() {
    // Never destroyed: script objects may still reach it while the process ends.
    static OnlineAccessClientEndpoint* endpoint = new OnlineAccessClientEndpoint;
    return *endpoint;
}

// ---- Connection ----

void OnlineAccessClientEndpoint::SetServer(const char* host, uint16_t port) {
    // A std::string cannot be assigned from a null pointer, so null becomes an empty host. The
    // address takes effect at the next Connect, which resolves it.
    serverHost_ = host ? host : "";
    serverPort_ = port;
}

// True means that a login packet was queued, not that the server accepted it; HandleLoginResult
// settles that later. False covers failures and also the wait for the login page, in which case
// the state stays kConnecting and Update carries on. Without force, a link that is up or being
// made is left alone.
bool OnlineAccessClientEndpoint::Connect(bool force) {
    if (!force && (state_ == kConnecting || state_ == kOnline)) return false;
    const Ryn::String profile = GetOnlineProfileName();
    if (profile.IsEmpty()) {
        LogPrintf("OnlineAccessClientEndpoint::Connect> empty profile name");
        SetState(kNoProfile);
        return false;
    }
    // Also drops a page request still running from an earlier try. It leaves the state at kIdle,
    // so kConnecting is set after it.
    Disconnect();
    SetState(kConnecting);

    const Ryn::String credential = GetOnlineLoginCredential();
    if (credential.IsEmpty()) {
        // The daemon fetches the credential from the login service; Update
        // connects again once that is done.
        ParsedURL url;
        url.Parse(kLoginServiceURL);
        urlLogin_ = QelDownloadRequest::Start(url, kDownloadModePage);
        return false;
    }

    if (!socket_.Open()) {
        LogPrintf("OnlineAccessClientEndpoint::Connect> unable to open a socket");
        SetState(kLost);
        return false;
    }
    if (!serverPeer_.Resolve(serverHost_.c_str(), serverPort_, &socket_)) {
        LogPrintf("OnlineAccessClientEndpoint::Connect> unable to resolve %s", serverHost_.c_str());
        SetState(kLost);
        return false;
    }
    VOZEndpoint::Connect(&serverPeer_);
    // Connecting reports the old link's end through OnDisconnect.
    SetState(kConnecting);

    std::unique_ptr<VOZPacket> login = NewPacket(OnlinePacket::kLogin);
    login->WriteAnsiString(profile);
    login->WriteAnsiString(Ryn::String(GetApplicationName()));
    login->WriteFloat(0.0f);
    login->WriteInt32(0);
    login->WriteByte(0);
    // A login or login reply still waiting belongs to an earlier try: the
    // server must see one login only.
    RemoveQueued([](VOZPacket& packet) {
        // Looks at the first byte directly, without reading from the packet. An empty packet has
        // no such byte and counts as kNoCode, so it stays queued.
        const uint8_t code = packet.PayloadSize() > 0 ? packet.PayloadData()[0] : OnlinePacket::kNoCode;
        return code == OnlinePacket::kLogin || code == OnlinePacket::kLoginReply;
    });
    // A full queue must not keep the login out: the oldest leftovers make room.
    int excess = QueuedCount() - voz::kMaxQueued;
    if (excess > 0) {
        // Logged before the removal, because the lambda below counts excess down.
        LogPrintf("OnlineAccessClientEndpoint::Connect> send queue full: dropped the %d oldest waiting packets",
                  excess);
        // The first packets tested are dropped until the count is used up: with an excess of 2 the
        // tests see 2, 1, 0, so two go and the rest stay.
        RemoveQueued([&excess](VOZPacket&) { return excess-- > 0; });
    }
    // Packets left from an earlier link must not reach the server before the login.
    return Queue(std::move(login), true);
}

void OnlineAccessClientEndpoint::Disconnect() {
    // A request left running could finish later and start a connection that nobody wants any more.
    CancelURLLogin();
    Close();
    // The peer has no socket until Connect has resolved it with one.
    if (serverPeer_.Socket()) serverPeer_.Socket()->RemovePeer(&serverPeer_);
    // Set last, so that a kLost set by OnDisconnect while the link closes does not remain.
    SetState(kIdle);
}

void OnlineAccessClientEndpoint::CancelURLLogin() {
    QelDownloadRequest::Destroy(urlLogin_);
    // Update takes a non-null pointer as a request still to be watched.
    urlLogin_ = nullptr;
}

void OnlineAccessClientEndpoint::OnDisconnect() {
    // A lost link matters only while connecting or online. States such as kLoginFailed or kIdle
    // say more about why there is no link and are kept.
    if (state_ == kConnecting || state_ == kOnline) SetState(kLost);
}

// Must be called regularly: it drains the budget counters, runs the transport and notices the end
// of the login page request.
void OnlineAccessClientEndpoint::Update() {
    const float now = GetSecondsSinceStart();
    const float elapsed = now - lastUpdateTime_;
    // The counters leak at the rate of their budgets, so a full hour's budget drains in an hour.
    // With a budget of 36000, 5 seconds take off 5 / 3600 * 36000 = 50. Stopping at 0 keeps quiet
    // time from building up credit.
    hourCounter_ = std::max(0.0f, hourCounter_ - elapsed / 3600.0f * hourBudget_);
    minuteCounter_ = std::max(0.0f, minuteCounter_ - elapsed / 60.0f * minuteBudget_);
    lastUpdateTime_ = now;

    urlLoginTimer_ -= elapsed;
    // Keeps the timer from running ever further below zero. Both 0 and negative values count as
    // expired, so the reset changes no decision.
    if (urlLoginTimer_ < -kURLLoginRetrySeconds) urlLoginTimer_ = 0.0f;

    socket_.Poll();
    VOZEndpoint::Update();

    if (urlLogin_) {
        // A request whose status cannot be had any more never turns done:
        // it ends as a failed login instead of hanging.
        const bool done = urlLogin_->IsDone();
        if (done || urlLogin_->IsLost()) FinishURLLogin(done);
    }
}

void OnlineAccessClientEndpoint::FinishURLLogin(bool done) {
    // The result has to be read before CancelURLLogin destroys the request. A lost request has no
    // result, and kURLLoginLost takes its place.
    const int32_t status = done ? urlLogin_->GetResult() : kURLLoginLost;
    CancelURLLogin();
    // The timer starts at 0, the value it also falls back to: 0 is expired.
    if (status == 0 && urlLoginTimer_ <= 0.0f) {
        // Force is needed because the state is still kConnecting. If the credential is still
        // missing, Connect starts another page request and returns false, and the timer is set. A
        // request that finishes before the timer runs out then ends in Disconnect, which stops an
        // endless chain of page requests.
        if (state_ == kConnecting && !Connect(true)) urlLoginTimer_ = kURLLoginRetrySeconds;
    } else if (state_ == kConnecting) {
        // Reached on a failed status, or on a success that came too soon after the last retry.
        Disconnect();
    }
}

// ---- Server to client ----

void OnlineAccessClientEndpoint::HandlePacket(VOZPacket* packet) {
    // An empty packet keeps this code and falls through to the default case, where codes without a
    // handler are dropped.
    uint8_t code = OnlinePacket::kNoCode;
    if (packet->PayloadSize() > 0) packet->ReadBytes(&code, 1);
    switch (code) {
    case OnlinePacket::kLoginRequest:
        HandleLoginRequest(*packet);
        break;
    case OnlinePacket::kLoginResult:
        HandleLoginResult(*packet);
        break;
    case OnlinePacket::kMessage: {
        Message plain;
        // A plain message is turned into a versioned one, so delivery and storage deal with a
        // single type.
        if (plain.Read(*packet)) DeliverMessage(std::make_unique<VersionedMessage>(plain));
        break;
    }
    case OnlinePacket::kVersionedMessage: {
        auto message = std::make_unique<VersionedMessage>();
        if (message->Read(*packet)) DeliverMessage(std::move(message));
        break;
    }
    case OnlinePacket::kGroupCreated:
        HandleGroupCreated(*packet);
        break;
    case OnlinePacket::kGroupOpened:
        HandleGroupOpened(*packet);
        break;
    case OnlinePacket::kGroupClosed:
        HandleGroupClosed(*packet);
        break;
    case OnlinePacket::kGroupUsers:
        HandleGroupUsers(*packet);
        break;
    case OnlinePacket::kGroupMessage:
        HandleGroupMessage(*packet);
        break;
    default:
        break;
    }
}

void OnlineAccessClientEndpoint::HandleLoginRequest(VOZPacket& packet) {
    // The second text is not used, but it belongs to a whole message.
    Ryn::String error, unused;
    if (!ReadPlainString(packet, error) || !ReadPlainString(packet, unused)) return;
    // A text here means that the server refused the login, so no credential is sent.
    if (!error.IsEmpty()) {
        SetState(kLoginFailed);
        return;
    }
    std::unique_ptr<VOZPacket> reply = NewPacket(OnlinePacket::kLoginReply);
    // The credential is fetched again for the reply; the endpoint keeps no copy of it.
    reply->WriteAnsiString(GetOnlineLoginCredential());
    // Leftovers of an earlier link wait until the server has the login whole.
    Queue(std::move(reply), true);
}

void OnlineAccessClientEndpoint::HandleLoginResult(VOZPacket& packet) {
    Ryn::String error;
    if (!ReadPlainString(packet, error)) return;
    // The two values take 4 bytes each. Checking first makes a short packet count as no answer,
    // where the reads would otherwise fill in their defaults.
    if (int64_t(packet.GetSize()) - packet.Tell() < 8) return;
    uint32_t largest = 0;
    float keepAlive = 0.0f;
    packet.ReadUInt32(largest, 0);
    packet.ReadFloat(keepAlive, 0.0f);
    if (packet.GetError() != 0) return;
    if (!error.IsEmpty()) {
        SetState(kLoginFailed);
        // A refused login also ends the stored session, unlike the refusal in HandleLoginRequest,
        // which changes the state alone.
        ClearOnlineSession();
        return;
    }
    // The peer's transport drops larger payloads, so a post above its
    // limit would only be resent until the link fell.
    largestMessage_ = float(std::min<uint32_t>(largest, voz::kLargestPayload));
    // NaN fails both comparisons and keeps the default too.
    const bool keepAliveUsable = keepAlive >= kShortestKeepAlive && keepAlive <= kLongestKeepAlive;
    SetKeepAliveInterval(keepAliveUsable ? keepAlive : voz::kKeepAliveSeconds);
    SetState(kOnline);
}

// The first client with the same asset takes the message over, and the search must end there
// because the pointer has been moved away. With no such client the message waits in the store
// until AddClient brings one.
void OnlineAccessClientEndpoint::DeliverMessage(std::unique_ptr<VersionedMessage> message) {
    for (auto it = clients_.Begin(); !it.IsEnd(); it.Next()) {
        OnlineAccessClientBase* client = *it.Get();
        if (client->kuid.SameAsset(message->kuid)) {
            client->ReceiveMessage(std::move(message));
            return;
        }
    }
    LogPrintf("OnlineAccessClientEndpoint::HandlePacket> Storing iKorvex message for %s",
              TagText(message->kuid).c_str());
    StoreMessage(std::move(message));
}

void OnlineAccessClientEndpoint::StoreMessage(std::unique_ptr<VersionedMessage> message) {
    // Makes room before adding, so the store does not exceed kOnlineMessageListLimit: at the limit
    // one message goes and the new one takes its place. LoadStoredMessages relies on this bound
    // when it judges the file's size.
    while (storedMessages_.Count() >= kOnlineMessageListLimit) {
        // Held by a unique_ptr so that it can still be named in the log and is then freed.
        std::unique_ptr<VersionedMessage> oldest(storedMessages_.PopFront());
        LogPrintf("OnlineAccessClientEndpoint> more than %d stored messages: dropped the oldest, for %s",
                  kOnlineMessageListLimit, TagText(oldest->kuid).c_str());
    }
    // The list takes ownership here. It ends when the message is dropped, cleared or handed to a
    // client by AddClient.
    storedMessages_.PushBack(message.release());
}

void OnlineAccessClientEndpoint::ClearStoredMessages() {
    while (storedMessages_.Count() > 0) delete storedMessages_.PopFront();
}

// Index 0 is the oldest message. The store keeps ownership, so the pointer is good only until that
// message leaves the store.
const OnlineAccessClientEndpoint::VersionedMessage* OnlineAccessClientEndpoint::GetStoredMessage(
    int32_t index) const {
    if (index < 0 || index >= storedMessages_.Count()) return nullptr;
    return *storedMessages_.At(index);
}

// The group itself decides whether a cookie is its own. The first match in the order of adding is
// returned.
OnlineAccessClientEndpoint::OnlineGroup* OnlineAccessClientEndpoint::FindGroup(const Ryn::PString& cookie) {
    for (auto it = groups_.Begin(); !it.IsEnd(); it.Next()) {
        if ((*it.Get())->MatchesCookie(cookie)) return *it.Get();
    }
    return nullptr;
}

void OnlineAccessClientEndpoint::HandleGroupCreated(VOZPacket& packet) {
    Ryn::PString cookie;
    OnlineUserList users;
    if (!ReadInternedString(packet, cookie) || !ReadOnlineUserList(packet, users)) return;
    for (auto it = groups_.Begin(); !it.IsEnd(); it.Next()) {
        OnlineGroup* group = *it.Get();
        // SendCreateGroup sends no cookie, so the answer cannot name the group it is for. It goes
        // to the first group still waiting, in the order they were added, and brings that group
        // its cookie.
        if (group->IsAwaitingCreation()) {
            group->OnOpened(cookie, users);
            return;
        }
    }
    // No group here wants the new one, so the server is told to take this user out again. The
    // other group handlers answer an unknown cookie in the same way.
    SendLeaveGroup(cookie);
}

void OnlineAccessClientEndpoint::HandleGroupOpened(VOZPacket& packet) {
    Ryn::PString cookie;
    OnlineUserList users;
    if (!ReadInternedString(packet, cookie) || !ReadOnlineUserList(packet, users)) return;
    if (OnlineGroup* group = FindGroup(cookie)) {
        group->OnOpened(cookie, users);
    } else {
        SendLeaveGroup(cookie);
    }
}

void OnlineAccessClientEndpoint::HandleGroupClosed(VOZPacket& packet) {
    Ryn::PString cookie;
    if (!ReadInternedString(packet, cookie)) return;
    // An unknown cookie needs no answer here, since there is nothing left to leave.
    if (OnlineGroup* group = FindGroup(cookie)) group->OnClosed();
}

void OnlineAccessClientEndpoint::HandleGroupUsers(VOZPacket& packet) {
    Ryn::PString cookie;
    OnlineUserList users;
    if (!ReadInternedString(packet, cookie) || !ReadOnlineUserList(packet, users)) return;
    if (OnlineGroup* group = FindGroup(cookie)) {
        // The packet carries a whole user list, which is handed to the group as it is; what
        // changed is for the group to work out.
        group->OnUserListChange(users);
    } else {
        SendLeaveGroup(cookie);
    }
}

void OnlineAccessClientEndpoint::HandleGroupMessage(VOZPacket& packet) {
    auto message = std::make_unique<OnlineGroupMessage>();
    if (!message->Read(packet)) return;
    if (OnlineGroup* group = FindGroup(message->cookie)) {
        // The group takes ownership of the message. In the other branch it is still held here, so
        // its cookie can be used for the answer.
        group->OnMessage(std::move(message));
    } else {
        SendLeaveGroup(message->cookie);
    }
}

// ---- Client to server ----

bool OnlineAccessClientEndpoint::Queue(std::unique_ptr<VOZPacket> packet, bool first) {
    // The peer drops a longer payload unread: it would only be resent until the link fell.
    if (packet->PayloadSize() > voz::kLargestPayload) return false;
    // The queue owns the packet only once it has accepted it. On a refusal the unique_ptr keeps it
    // and frees it on return.
    if (!(first ? QueuePacketFirst(packet.get()) : QueuePacket(packet.get()))) return false;
    packet.release();
    return true;
}

// Like the other group requests below, this is neither charged to the budget nor held back by the
// state. True means that the packet was queued; the server's answer arrives later through
// HandlePacket.
bool OnlineAccessClientEndpoint::SendCreateGroup(int32_t modeFlags) {
    std::unique_ptr<VOZPacket> packet = NewPacket(OnlinePacket::kCreateGroup);
    packet->WriteInt32(modeFlags);
    return Queue(std::move(packet));
}

// The cookie is known to both sides here, so HandleGroupOpened can find the group by it, unlike
// the answer to SendCreateGroup.
bool OnlineAccessClientEndpoint::SendOpenGroup(const Ryn::PString& cookie, int32_t modeFlags) {
    std::unique_ptr<VOZPacket> packet = NewPacket(OnlinePacket::kOpenGroup);
    packet->WriteString(cookie);
    packet->WriteInt32(modeFlags);
    return Queue(std::move(packet));
}

// Sent on a group's behalf and also by the handlers above, which call it for cookies that no group
// here claims.
bool OnlineAccessClientEndpoint::SendLeaveGroup(const Ryn::PString& cookie) {
    std::unique_ptr<VOZPacket> packet = NewPacket(OnlinePacket::kLeaveGroup);
    packet->WriteString(cookie);
    return Queue(std::move(packet));
}

bool OnlineAccessClientEndpoint::SendGroupUser(const Ryn::PString& cookie, uint8_t action,
                                               const Ryn::PString& userName) {
    // The fields have no names on the wire, so their order is part of the protocol: cookie,
    // action, user name.
    std::unique_ptr<VOZPacket> packet = NewPacket(OnlinePacket::kGroupUser);
    packet->WriteString(cookie);
    packet->WriteByte(action);
    packet->WriteString(userName);
    return Queue(std::move(packet));
}

bool OnlineAccessClientEndpoint::SendGroupMode(const Ryn::PString& cookie, int32_t a, int32_t b) {
    std::unique_ptr<VOZPacket> packet = NewPacket(OnlinePacket::kGroupMode);
    packet->WriteString(cookie);
    packet->WriteInt32(a);
    packet->WriteInt32(b);
    return Queue(std::move(packet));
}

bool OnlineAccessClientEndpoint::SendGroupUserMode(const Ryn::PString& cookie, const Ryn::PString& userName,
                                                   int32_t a, int32_t b) {
    std::unique_ptr<VOZPacket> packet = NewPacket(OnlinePacket::kGroupUserMode);
    packet->WriteString(cookie);
    packet->WriteString(userName);
    packet->WriteInt32(a);
    packet->WriteInt32(b);
    return Queue(std::move(packet));
}

// Returns kPostNotOnline, kPostOverBudget or kPostQueued. Nothing is kept for later when the
// endpoint is offline, so the caller has to post again.
int32_t OnlineAccessClientEndpoint::PostMessage(const KUID& sender, const Ryn::String& userName,
                                                const SoupPtr& soup, bool development) {
    if (state_ != kOnline) return kPostNotOnline;
    VersionedMessage message;
    message.kuid = sender;
    message.userName = userName;
    message.soup = soup;
    // Set here for each message sent, whatever version a received message may carry.
    message.version = OnlinePacket::kSentMessageVersion;
    message.development = development;
    std::unique_ptr<VOZPacket> packet = NewPacket(OnlinePacket::kSendMessage);
    message.Write(*packet);
    return ChargeAndQueue(std::move(packet));
}

// Works like PostMessage and draws on the same two counters, but names its target by the group's
// cookie.
int32_t OnlineAccessClientEndpoint::PostGroupMessage(const KUID& sender, const Ryn::PString& cookie,
                                                     const SoupPtr& soup) {
    if (state_ != kOnline) return kPostNotOnline;
    OnlineGroupMessage message;
    message.kuid = sender;
    message.cookie = cookie;
    message.soup = soup;
    std::unique_ptr<VOZPacket> packet = NewPacket(OnlinePacket::kSendGroupMessage);
    message.Write(*packet);
    return ChargeAndQueue(std::move(packet));
}

int32_t OnlineAccessClientEndpoint::ChargeAndQueue(std::unique_ptr<VOZPacket> packet) {
    // The counters are compared before this message is added: one message
    // may take a counter past its budget.
    const float size = float(packet->PayloadSize());
    // With a minute budget of 1000 and a counter at 990, a message of 500 still goes out and
    // leaves 1490. The next is refused until Update has drained 490, which takes about 29 seconds.
    // The size limit comes from the server's login result.
    if (hourCounter_ > hourBudget_ || minuteCounter_ > minuteBudget_ || size > largestMessage_) {
        return kPostOverBudget;
    }
    // A packet the queue refuses is reported like one over budget and is not charged.
    if (!Queue(std::move(packet))) return kPostOverBudget;
    hourCounter_ += size;
    minuteCounter_ += size;
    return kPostQueued;
}

// ---- Clients and groups ----

void OnlineAccessClientEndpoint::AddClient(OnlineAccessClientBase* client) {
    KORVEX_ASSERT(client != nullptr);
    // Adding a client twice lists it once, but each call still replays what is stored for it. Its
    // kuid must be set before, because the messages are chosen by it.
    if (clients_.Find(client).IsEnd()) clients_.PushBack(client);

    // Taken off the store first: the client may act on what it receives.
    std::vector<std::unique_ptr<VersionedMessage>> replay;
    for (auto it = storedMessages_.Begin(); !it.IsEnd();) {
        if ((*it.Get())->kuid.SameAsset(client->kuid)) {
            // Ownership passes to the vector before the list entry is erased, so the message is
            // not lost in between.
            replay.emplace_back(*it.Get());
            // Erase already gives the entry that follows; a Next here would skip one.
            it = storedMessages_.Erase(it);
        } else {
            it.Next();
        }
    }
    // Replayed in the order they were stored, oldest first.
    for (std::unique_ptr<VersionedMessage>& message : replay) {
        LogPrintf("OnlineAccessClientEndpoint::AddClient> replaying stored message for %s",
                  TagText(message->kuid).c_str());
        client->ReceiveMessage(std::move(message));
    }
}

void OnlineAccessClientEndpoint::RemoveClient(OnlineAccessClientBase* client) {
    auto found = clients_.Find(client);
    // The client leaves the list before the groups are told, so a message arriving from then on is
    // stored and not sent to it.
    if (!found.IsEnd()) clients_.Erase(found);
    // A group may take itself off while told.
    std::vector<OnlineGroup*> groups;
    // The loop runs over a copy, since a group that calls RemoveGroup would change the list under
    // the iterator.
    for (auto it = groups_.Begin(); !it.IsEnd(); it.Next()) groups.push_back(*it.Get());
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) (*it)->OnClientRemoved(client);
}

void OnlineAccessClientEndpoint::AddGroup(OnlineGroup* group) {
    KORVEX_ASSERT(group != nullptr);
    // Adding twice has no effect. The list does not own the group, so the group must be removed
    // before it is destroyed, or FindGroup would reach a dead object.
    if (groups_.Find(group).IsEnd()) groups_.PushBack(group);
}

void OnlineAccessClientEndpoint::RemoveGroup(OnlineGroup* group) {
    auto found = groups_.Find(group);
    if (!found.IsEnd()) groups_.Erase(found);
}

// ---- The stored-messages file ----

bool OnlineAccessClientEndpoint::SaveStoredMessages() {
    // The file is a version, a count and then the messages from oldest to newest, which is the
    // order LoadStoredMessages puts back. The store itself is not changed by saving.
    const std::string folder = GetContentFolderPath(Ryn::PString(kStoredMessagesFolder));
    if (folder.empty() || Ryn::File::Md(folder.c_str()) != 0) {
        LogPrintf("OnlineAccessClientEndpoint::SaveStoredMessages> unable to write %s/%s (no folder)",
                  kStoredMessagesFolder, kStoredMessagesFile);
        return false;
    }
    // Written beside the file and renamed over it by a clean close: a crash
    // leaves the old file or the whole new one.
    Ryn::File file;
    const int mode = Ryn::File::kCreate | Ryn::File::kWrite | Ryn::File::kReplace | Ryn::File::kFlushed;
    int result = file.Open(folder.c_str(), kStoredMessagesFile, mode);
    if (result == 0) {
        TFile stream(&file, false);
        stream.WriteInt32(kStoredMessagesVersion);
        stream.WriteInt32(storedMessages_.Count());
        for (auto it = storedMessages_.Begin(); !it.IsEnd(); it.Next()) (*it.Get())->Write(stream);
        // The error is checked once, after the last message, and stands for the whole run of
        // writes.
        const bool written = stream.GetError() == 0;
        stream.Close();
        // Without this, closing the file would put an incomplete one in place of the old.
        if (!written) file.Discard();
        result = written ? file.Close() : EIO;
    }
    if (result != 0) {
        LogPrintf("OnlineAccessClientEndpoint::SaveStoredMessages> unable to write %s/%s (error %d)",
                  kStoredMessagesFolder, kStoredMessagesFile, result);
        return false;
    }
    return true;
}

// False leaves the store as it was: the file is missing, unreadable, of an unexpected size or of
// another version. True is also returned when a damaged message cut the read short.
bool OnlineAccessClientEndpoint::LoadStoredMessages() {
    const std::string folder = GetContentFolderPath(Ryn::PString(kStoredMessagesFolder));
    if (folder.empty()) return false;
    Ryn::File file;
    if (file.Open(folder.c_str(), kStoredMessagesFile, Ryn::File::kRead | Ryn::File::kRegularOnly) != 0) {
        return false;
    }
    // Read whole into memory (the file is bounded by what the store can
    // hold), so that every count is checked against the bytes left.
    const int64_t size = file.Seek(0, kSeekEnd) == 0 ? file.Tell() : -1;
    if (size < 8 || size > kLargestStoredMessagesFile || file.Seek(0, kSeekStart) != 0) return false;
    Ryn::DynamicBuffer buffer(static_cast<uint32_t>(size));
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (file.Read(bytes.data(), uint32_t(size)) != uint32_t(size)) return false;
    buffer.Write(bytes.data(), uint32_t(size));
    // Writing left the position at the end, and the stream has to start at the version.
    buffer.SetPosition(0);
    TBuffer stream(&buffer, false);

    int32_t version = 0;
    int32_t count = 0;
    stream.ReadInt32(version, 0);
    if (version != kStoredMessagesVersion) return false;
    stream.ReadInt32(count, 0);
    // The count in the file is only a claim. A file of 1000 bytes has room for (1000 - 8) / 33 =
    // 30 messages, so a count of a million becomes 30 and a negative one becomes 0.
    const int64_t toRead = std::clamp<int64_t>(count, 0, (size - 8) / kSmallestStoredMessage);

    // The old contents go only now that the header has been accepted.
    ClearStoredMessages();
    // Only the newest the store holds are kept: the older ones are read past.
    const int64_t skip = std::max<int64_t>(0, toRead - kOnlineMessageListLimit);
    if (skip > 0) {
        LogPrintf("OnlineAccessClientEndpoint::LoadStoredMessages> %s/%s holds %lld messages: skipped the %lld oldest",
                  kStoredMessagesFolder, kStoredMessagesFile, static_cast<long long>(toRead),
                  static_cast<long long>(skip));
    }
    // One object is reused for the messages read past. They have to be read all the same, because
    // their lengths vary and the next one starts where the last ended.
    VersionedMessage skipped;
    // A short or damaged message ends the read; those before it are kept.
    for (int64_t i = 0; i < toRead; ++i) {
        auto message = i < skip ? nullptr : std::make_unique<VersionedMessage>();
        if (!(message ? message->Read(stream) : skipped.Read(stream))) {
            LogPrintf("OnlineAccessClientEndpoint::LoadStoredMessages> %s/%s ends in a damaged message; "
                      "kept the %lld before it",
                      kStoredMessagesFolder, kStoredMessagesFile, static_cast<long long>(std::max<int64_t>(0, i - skip)));
            break;
        }
        // StoreMessage adds at the end, so the order of the file is kept.
        if (message) StoreMessage(std::move(message));
    }
    return true;
}

// ---- Local data ----

bool OnlineAccessClientEndpoint::SetLocalData(const KUID& kuid, const Ryn::PString& name, const SoupPtr& soup) {
    // An entry needs a name to be found by, so an empty one is refused and nothing is written.
    if (name.IsEmpty()) return false;
    return WriteOnlineLocalData(kuid, name.Lower(), soup);
}

bool OnlineAccessClientEndpoint::GetLocalData(const KUID& kuid, const Ryn::PString& name, SoupPtr& soup) {
    // Cleared first, so the caller does not see old contents if nothing is read. An empty name
    // counts as a success with an empty soup, whereas SetLocalData refuses it.
    soup.Clear();
    if (name.IsEmpty()) return true;
    return ReadOnlineLocalData(kuid, name, soup);
}
