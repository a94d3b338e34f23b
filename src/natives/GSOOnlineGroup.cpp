/*
 * Keeps a script's view of one online group in step with the server: natives turn script calls
 * into endpoint packets, and the endpoint's callbacks change status, users and inbox and post
 * router messages about it. Create registers the group and queues its first packet; OnOpened then
 * brings the cookie and the user list. The owner pointer decides what still works: once Close or
 * the context sweep has cleared it, the natives that send do nothing or answer kOnlineNotOnline.
 * Arriving messages wait in the inbox until a script collects them, and Update announces them.
 */
#include "natives/GSOOnlineGroup.h"

#include <cctype>
#include <string_view>

#include "core/Diagnostics.h"
#include "natives/GSOOnlineAccess.h"
#include "natives/GSOSoup.h"
#include "natives/NativeBindings.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"
#include "online/OnlinePacketCodes.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSString.h"

using GSRuntime::GSStack;

namespace {

// Major of the messages about the group as a whole; those about one user have a dotted major of
// their own and carry the user's name as minor.
constexpr const char kMajor[] = "OnlineGroup";

OnlineAccessClientEndpoint& Endpoint() { return OnlineAccessClientEndpoint::Instance(); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    // Equal sizes let the loop index both views with one counter.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, so a char above 127 has to pass through
        // unsigned char first.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

GSOOnlineGroup* GSOOnlineGroup::Create(GSOOnlineAccess& owner, const Ryn::PString& cookie, int32_t modeFlags) {
    GSRuntime::GSClass* cls = GetScriptClassRecord(ScriptClassRecord::OnlineGroup);
    GSRuntime::GSContext* context = owner.HomeContext();
    if (!cls || !context) return nullptr;
    auto* group = new GSOOnlineGroup(owner, cookie, modeFlags);
    // It ends with its script instance, as an object a script made does.
    group->madeByScript = true;
    // On failure the delete runs the destructor, which takes the group off the endpoint again and
    // gives back the owner's reference.
    if (!group->SetScriptClass(cls, context)) {
        delete group;
        return nullptr;
    }
    if (owner.router) owner.router->AddNode(group);
    group->ConnectSteps();
    return group;
}

GSOOnlineGroup::GSOOnlineGroup(GSOOnlineAccess& owner, const Ryn::PString& cookie, int32_t modeFlags)
    : owner_(&owner), cookie_(cookie), modeFlags_(modeFlags) {
    // This reference keeps the owner alive for as long as owner_ is set; LetGoOfOwner is its one
    // counterpart.
    GSRuntime::AddRef(owner.reference);
    Endpoint().AddGroup(this);
}

GSOOnlineGroup::~GSOOnlineGroup() {
    Close(false);
    received_.Clear();
    users_.clear();
}

void GSOOnlineGroup::Announce(const char* major, const char* minor) {
    if (!router) return;
    if (GSRuntime::GSMessage* message = RequestMessage(major, minor, id, 0)) router->PostMessage(message);
}

void GSOOnlineGroup::SetStatus(int32_t status, bool announce) {
    // A repeated status posts nothing, so closing a closed group is silent.
    if (status_ == status) return;
    status_ = status;
    if (announce) Announce(kMajor, "StatusChange");
}

void GSOOnlineGroup::LetGoOfOwner() {
    if (!owner_) return;
    Endpoint().RemoveGroup(this);
    GSOOnlineAccess* owner = owner_;
    // Cleared before the release: should that end the owner and call back into this group,
    // OnClientRemoved and a second LetGoOfOwner find no owner and do nothing.
    owner_ = nullptr;
    GSRuntime::Release(owner->reference);
}

void GSOOnlineGroup::Close(bool announce) {
    SetStatus(kClosed, announce);
    LetGoOfOwner();
}

void GSOOnlineGroup::DropOwnedReferences() {
    // Only the owner goes here; status_ keeps its value, so natives must test owner_ and not rely
    // on the status.
    GSGameObject::DropOwnedReferences();
    LetGoOfOwner();
}

void GSOOnlineGroup::ConnectSteps() {
    if (!owner_ || status_ != kIdle) return;
    // Set directly and not through SetStatus, so scripts get no StatusChange for 0 to 1, nor for
    // the way back when the packet is refused.
    status_ = kConnecting;
    OnlineAccessClientEndpoint& endpoint = Endpoint();
    const bool queued =
        cookie_.IsEmpty() ? endpoint.SendCreateGroup(modeFlags_) : endpoint.SendOpenGroup(cookie_, modeFlags_);
    // Waiting in 1 without a packet out, it would take another group's creation.
    if (!queued) status_ = kIdle;
}

void GSOOnlineGroup::Update(float seconds) {
    GSGameObject::Update(seconds);
    if (!arrived_) return;
    // One flag stands for all arrivals since the last update: three messages give one
    // ReceiveMessage, so a script should collect until it gets kOnlineNothing.
    arrived_ = false;
    Announce(kMajor, "ReceiveMessage");
}

// A group opened by cookie is in status 1 too, but must not take the answer to a creation.
bool GSOOnlineGroup::IsAwaitingCreation() { return status_ == kConnecting && cookie_.IsEmpty(); }

void GSOOnlineGroup::OnOpened(const Ryn::PString& cookie, const OnlineUserList& users) {
    // The cookie is stored before the status becomes kOpen, the one status in which
    // GetOnlineGroupCookie hands it out. StatusChange is also posted ahead of the user messages.
    cookie_ = cookie;
    SetStatus(kOpen, true);
    ApplyUserList(users, true);
}

void GSOOnlineGroup::OnUserListChange(const OnlineUserList& users) { ApplyUserList(users, false); }

void GSOOnlineGroup::OnClosed() { Close(true); }

void GSOOnlineGroup::OnClientRemoved(OnlineAccessClientBase* client) {
    if (owner_ && client == static_cast<OnlineAccessClientBase*>(owner_)) Close(true);
}

bool GSOOnlineGroup::MatchesCookie(const Ryn::PString& cookie) { return cookie_ == cookie; }

void GSOOnlineGroup::OnMessage(std::unique_ptr<OnlineGroupMessage> message) {
    if (!message) return;
    // False means the oldest message was dropped; the new one is kept either way, so the arrival
    // is still announced.
    if (!received_.Add(std::move(message)))
        LogPrintf("GSOOnlineGroup::OnMessage> more than %d messages unread in group '%s', the oldest dropped",
                  kOnlineMessageListLimit, cookie_.c_str());
    arrived_ = true;
    Schedule();
}

// Merges the server's entries into users_, posting one message per real change and a single
// UsersChange at the end. With replace the old list goes first without UserRemoved messages, and
// everyone in the new list is announced as added.
void GSOOnlineGroup::ApplyUserList(const OnlineUserList& users, bool replace) {
    bool changed = false;
    if (replace && !users_.empty()) {
        users_.clear();
        changed = true;
    }
    for (const OnlineUser& entry : users) {
        // Names match without regard to case, unlike in IndexOf. If a script added "bob" and the
        // server reports "Bob" with a status other than 0, the entry keeps the spelling "bob" and
        // UserStatus is posted, not UserAdded.
        auto at = users_.begin();
        while (at != users_.end() && !SameIgnoringCase(at->name.View(), entry.name.View())) ++at;
        if (entry.status == OnlinePacket::kUserRemoved) {
            // A removal of someone not listed, such as one RemoveUser already erased, posts
            // nothing.
            if (at == users_.end()) continue;
            users_.erase(at);
            Announce("OnlineGroup.UserRemoved", entry.name.c_str());
        } else if (at == users_.end()) {
            users_.push_back(User{entry.name, entry.status});
            Announce("OnlineGroup.UserAdded", entry.name.c_str());
        } else if (at->status != entry.status) {
            at->status = entry.status;
            Announce("OnlineGroup.UserStatus", entry.name.c_str());
        } else {
            continue;
        }
        changed = true;
    }
    if (changed) Announce(kMajor, "UsersChange");
}

int32_t GSOOnlineGroup::IndexOf(const Ryn::PString& name) const {
    for (std::size_t i = 0; i < users_.size(); ++i) {
        if (users_[i].name == name) return int32_t(i);
    }
    return -1;
}

// ---- The natives ----

void GSOOnlineGroup::Connect(GSStack*) { ConnectSteps(); }

void GSOOnlineGroup::GetStatus(GSStack* stack) { stack->PushInt(status_); }

void GSOOnlineGroup::Disconnect(GSStack*) {
    if (!owner_) return;
    // The owner, the endpoint registration and the cookie all stay, so a later Connect reopens the
    // same group by its cookie instead of creating one.
    Endpoint().SendLeaveGroup(cookie_);
    SetStatus(kIdle, true);
}

void GSOOnlineGroup::GetOnlineGroupCookie(GSStack* stack) {
    PushText(stack, context, status_ == kOpen ? cookie_ : Ryn::PString());
}

void GSOOnlineGroup::AddUser(GSStack* stack) {
    if (!owner_) return;
    Ryn::PString name;
    if (!FetchStringParam(stack, 1, name, false)) return;
    if (IndexOf(name) >= 0) return;
    // Listed at once with status 0, before any server answer; no UserAdded is posted for it here.
    users_.push_back(User{name, 0});
    Endpoint().SendGroupUser(cookie_, OnlinePacket::kUserAdd, name);
}

void GSOOnlineGroup::RemoveUser(GSStack* stack) {
    if (!owner_) return;
    Ryn::PString name;
    if (!FetchStringParam(stack, 1, name, false)) return;
    const int32_t index = IndexOf(name);
    if (index < 0) return;
    users_.erase(users_.begin() + index);
    Endpoint().SendGroupUser(cookie_, OnlinePacket::kUserRemoved, name);
}

void GSOOnlineGroup::CountUsers(GSStack* stack) { stack->PushInt(int32_t(users_.size())); }

void GSOOnlineGroup::GetIndexedUser(GSStack* stack) {
    const int32_t index = GSRuntime::WordInt(stack->GetParam(1));
    // The -1 that FindUser answers for an unknown name is allowed here and gives an empty string.
    const bool inList = index >= 0 && std::size_t(index) < users_.size();
    PushText(stack, context, inList ? users_[std::size_t(index)].name : Ryn::PString());
}

void GSOOnlineGroup::FindUser(GSStack* stack) {
    Ryn::PString name;
    if (!FetchStringParam(stack, 1, name, true)) return;
    stack->PushInt(IndexOf(name));
}

void GSOOnlineGroup::GetUserStatus(GSStack* stack) {
    const int32_t index = GSRuntime::WordInt(stack->GetParam(1));
    const bool inList = index >= 0 && std::size_t(index) < users_.size();
    // 0 for a bad index looks the same as the status of a user just added by AddUser.
    stack->PushInt(inList ? users_[std::size_t(index)].status : 0);
}

void GSOOnlineGroup::PostMessage(GSStack* stack) {
    // Without an owner there is no counter to read.
    if (!owner_) {
        stack->PushInt(kOnlineNotOnline);
        return;
    }
    // The counter belongs to the owner, so all its groups draw on one allowance. A counter of
    // exactly 60 still passes; 60.5 is refused until it has decayed.
    if (owner_->OverPostLimit()) {
        stack->PushInt(kOnlineRefused);
        return;
    }
    GSOSoup* soup = nullptr;
    if (!FetchObjectParam(stack, 1, soup)) return;
    const int32_t result = Endpoint().PostGroupMessage(owner_->kuid, cookie_, soup->Soup());
    // Counted whatever the endpoint answered, so failed posts use up the allowance as well.
    owner_->CountPost();
    stack->PushInt(result);
}

void GSOOnlineGroup::CollectMessage(GSStack* stack) {
    GSRuntime::GSString* user = nullptr;
    GSOSoup* soup = nullptr;
    if (!FetchObjectParam(stack, 1, user) || !FetchObjectParam(stack, 2, soup)) return;
    // While offline, waiting messages are not handed out but stay in the inbox for later.
    if (!owner_ || Endpoint().GetState() != OnlineAccessClientEndpoint::kOnline) {
        stack->PushInt(kOnlineNotOnline);
        return;
    }
    stack->PushInt(received_.Collect(user, soup));
}

void GSOOnlineGroup::SetModeFlags(GSStack* stack) {
    if (!owner_) return;
    Endpoint().SendGroupMode(cookie_, GSRuntime::WordInt(stack->GetParam(1)), GSRuntime::WordInt(stack->GetParam(2)));
}

void GSOOnlineGroup::SetUserModeFlags(GSStack* stack) {
    if (!owner_) return;
    Ryn::PString name;
    if (!FetchStringParam(stack, 1, name, false)) return;
    // The name is not looked up in users_ first, so flags can be sent for someone the list does
    // not hold.
    Endpoint().SendGroupUserMode(cookie_, name, GSRuntime::WordInt(stack->GetParam(2)),
                                 GSRuntime::WordInt(stack->GetParam(3)));
}

// Natives read parameters from index 1 in the order of these signatures:
// SetUserModeFlags(string,int,int) reads 1, 2 and 3. Change both together.
void RegisterOnlineGroupNatives(GSRuntime::GSMachine& machine) {
    static const MemberNativeRow<GSOOnlineGroup> kNatives[] = {
        {"void", "Connect()", &GSOOnlineGroup::Connect},
        {"int", "GetStatus()", &GSOOnlineGroup::GetStatus},
        {"void", "Disconnect()", &GSOOnlineGroup::Disconnect},
        {"string", "GetOnlineGroupCookie()", &GSOOnlineGroup::GetOnlineGroupCookie},
        {"void", "AddUser(string)", &GSOOnlineGroup::AddUser},
        {"void", "RemoveUser(string)", &GSOOnlineGroup::RemoveUser},
        {"int", "CountUsers()", &GSOOnlineGroup::CountUsers},
        {"string", "GetIndexedUser(int)", &GSOOnlineGroup::GetIndexedUser},
        {"int", "FindUser(string)", &GSOOnlineGroup::FindUser},
        {"int", "GetUserStatus(int)", &GSOOnlineGroup::GetUserStatus},
        {"int", "PostMessage(Soup)", &GSOOnlineGroup::PostMessage},
        {"int", "CollectMessage(string,Soup)", &GSOOnlineGroup::CollectMessage},
        {"void", "SetModeFlags(int,int)", &GSOOnlineGroup::SetModeFlags},
        {"void", "SetUserModeFlags(string,int,int)", &GSOOnlineGroup::SetUserModeFlags},
    };
    AddMemberNatives(machine, "OnlineGroup", kNatives);
}
