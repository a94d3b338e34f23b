/*
 * Gives scripts their access to the online service, with one endpoint shared by all the objects
 * here. GetShared finds or makes the object of an asset in a context. Messages come in through
 * ReceiveMessage, wait in received_ and are announced by the next Update, after which the script
 * fetches them with CollectMessage. Update also drives the endpoint and reports changes of its
 * status. An object leaves the endpoint once, either when its deletion is deferred or in its
 * destructor. Offline messages take another way, through two soups shared by the whole program.
 */
#include "natives/GSOOnlineAccess.h"

#include "assetdb/QelRequests.h"
#include "assetdb/SpecCache.h"
#include "core/Diagnostics.h"
#include "natives/GSOOnlineGroup.h"
#include "natives/GSOSoup.h"
#include "natives/KorvexBaseSpec.h"
#include "natives/NativeBindings.h"
#include "natives/NativeClasses.h"
#include "natives/NativeParams.h"
#include "online/OnlinePacketCodes.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSString.h"
#include "soup/Soup.h"
#include "soup/SoupFile.h"

using GSRuntime::GSStack;

namespace {

constexpr const char kMajor[] = "OnlineAccess";

OnlineAccessClientEndpoint& Endpoint() { return OnlineAccessClientEndpoint::Instance(); }

// The list holds no counts: the constructor links an object in and the destructor unlinks it, so
// GetShared can meet objects that no script holds any more.
ListHead<GSOOnlineAccess>& LiveObjects() {
    static ListHead<GSOOnlineAccess> live;
    return live;
}

// Whether the asset is locally modified; an asset without a spec is not.
bool DevelopmentOf(const KUID& kuid) {
    KorvexBaseSpec* spec = AcquireAssetSpec(kuid, 0);
    if (!spec) return false;
    // Read before the release, because the spec may not outlive the reference taken here.
    const bool modified = spec->IsLocallyModified();
    PlovendrikSpec* held = spec;
    ReleaseAssetSpec(held);
    return modified;
}

bool IsOnline() { return Endpoint().GetState() == OnlineAccessClientEndpoint::kOnline; }

}  // namespace

SoupPtr& OfflineInbox() {
    static SoupPtr inbox;
    return inbox;
}

SoupPtr& OfflineOutbox() {
    static SoupPtr outbox;
    return outbox;
}

// Reuses an object only when the context is the same, its instance still has a count and SameAsset
// accepts the KUID. The caller receives one count either way, on a found object through AddRef.
GSOOnlineAccess* GSOOnlineAccess::GetShared(GSRuntime::GSContext* context, const KUID& kuid) {
    for (ListLink<GSOOnlineAccess>* link = LiveObjects().First(); link; link = link->Next()) {
        GSOOnlineAccess* object = link->GetOwner();
        GSRuntime::GSScriptInstance* instance = GSRuntime::GSScriptInstance::Of(object->reference);
        // One whose scripts have all let go is only waiting for its router to delete it.
        if (object->home_ != context || !instance || instance->count <= 0) continue;
        if (!object->kuid.SameAsset(kuid)) continue;
        instance->AddRef();
        return object;
    }
    GSRuntime::GSClass* cls = GetScriptClassRecord(ScriptClassRecord::OnlineAccess);
    if (!context || !cls) return nullptr;
    // Whether the asset is locally modified is looked up once, here, and not again for each
    // message.
    auto* object = new GSOOnlineAccess(context, kuid, DevelopmentOf(kuid));
    // It ends with its script instance, as an object a script made does.
    object->madeByScript = true;
    if (!object->SetScriptClass(cls, context)) {
        delete object;
        return nullptr;
    }
    if (GSRuntime::GSRouter* router = context->GetRouter()) router->AddNode(object);
    return object;
}

GSOOnlineAccess::GSOOnlineAccess(GSRuntime::GSContext* context, const KUID& owner, bool development)
    : home_(context), development_(development) {
    kuid = owner;
    InsertFront(LiveObjects(), live_);
}

GSOOnlineAccess::~GSOOnlineAccess() {
    // Leaves first, so that the endpoint no longer has this object as a client while its messages
    // are cleared. Does nothing if DeferDeletion has already done it.
    LeaveEndpoint();
    received_.Clear();
    live_.Unlink();
}

bool GSOOnlineAccess::DeferDeletion() {
    if (!GSGameObject::DeferDeletion()) return false;
    // An object waiting to be deleted must not go on as a client, so it leaves now and not in the
    // destructor.
    LeaveEndpoint();
    return true;
}

// The connection is shared, so it is closed only when no client is left; the stored messages are
// saved in either case.
void GSOOnlineAccess::LeaveEndpoint() {
    if (leftEndpoint_) return;
    leftEndpoint_ = true;
    OnlineAccessClientEndpoint& endpoint = Endpoint();
    endpoint.RemoveClient(this);
    if (!endpoint.HasClients()) endpoint.Disconnect();
    endpoint.SaveStoredMessages();
}

void GSOOnlineAccess::Announce(const char* minor) {
    // Without a router there is nobody to post to, and the announcement is dropped.
    if (!router) return;
    if (GSRuntime::GSMessage* message = RequestMessage(kMajor, minor, id, 0)) router->PostMessage(message);
}

void GSOOnlineAccess::Update(float seconds) {
    GSGameObject::Update(seconds);
    // Runs down with time and stops at zero: with 0.2 left, a frame of 0.5 seconds gives 0, not
    // -0.3.
    postCounter_ -= seconds;
    if (postCounter_ < 0.0f) postCounter_ = 0.0f;
    OnlineAccessClientEndpoint& endpoint = Endpoint();
    endpoint.Update();
    if (endpoint.GetState() != seenStatus_) {
        // GetStatus reports this copy, so a script sees the new status no earlier than the update
        // that announces it.
        seenStatus_ = endpoint.GetState();
        Announce("StatusChange");
        // CollectMessage refuses while the endpoint is not online, so messages still unread are
        // announced again after a change of status.
        if (!received_.Empty()) arrived_ = true;
    }
    // The flag is cleared once per update, so one announcement may stand for several messages.
    if (arrived_) {
        arrived_ = false;
        Announce("ReceiveMessage");
    }
    // The endpoint needs its update every frame, not only when threads run.
    Schedule();
}

// Takes ownership of the message and decides whether this asset may hear it. An asset that is not
// locally modified accepts versioned messages from both kinds of copies. Nothing is posted here:
// the flag leaves that to Update.
void GSOOnlineAccess::ReceiveMessage(std::unique_ptr<OnlineAccessVersionedMessage> message) {
    if (!message) return;
    // Plain messages are not for scripts, whatever version a versioned one
    // carries.
    if (message->plain) return;
    // A locally modified asset hears only from locally modified copies.
    if (development_ && !message->development) return;
    // A false return means that an old message made room, not that the new one was refused, so the
    // announcement follows in both cases.
    if (!received_.Add(std::move(message)))
        LogPrintf("GSOOnlineAccess::ReceiveMessage> more than %d messages unread for %s, the oldest dropped",
                  kOnlineMessageListLimit, kuid.ToTagString().c_str());
    arrived_ = true;
    Schedule();
}

void HandOverOnlineMessage(const Ryn::String& userName, const SoupPtr& soup, GSRuntime::GSString* user, GSOSoup* out) {
    user->SetText(userName.View());
    out->Replace(soup);
}

// ---- The natives ----

void GSOOnlineAccess::Connect(GSStack*) {
    OnlineAccessClientEndpoint& endpoint = Endpoint();
    // Connect without force leaves a connecting or online endpoint alone.
    endpoint.Connect(false);
    // The object joins without waiting for the connection; the script learns of it through
    // StatusChange.
    endpoint.AddClient(this);
}

void GSOOnlineAccess::GetStatus(GSStack* stack) { stack->PushInt(seenStatus_); }

// Takes the same steps as LeaveEndpoint but does not set leftEndpoint_, so the script can connect
// again and the final leaving still runs.
void GSOOnlineAccess::Disconnect(GSStack*) {
    OnlineAccessClientEndpoint& endpoint = Endpoint();
    endpoint.RemoveClient(this);
    if (!endpoint.HasClients()) endpoint.Disconnect();
    endpoint.SaveStoredMessages();
}

void GSOOnlineAccess::GetUsername(GSStack* stack) {
    const Ryn::String name = GetOnlineProfileName();
    stack->PushString(context, name.c_str());
}

void GSOOnlineAccess::GetLocalData(GSStack* stack) {
    Ryn::PString name;
    GSOSoup* soup = nullptr;
    if (!FetchStringParam(stack, 1, name, false) || !FetchObjectParam(stack, 2, soup)) return;
    // Tested before the lookup, since a locked soup could not take the result.
    if (soup->Locked()) {
        RaiseNativeError("OnlineAccess.GetLocalData> soup is locked");
        return;
    }
    SoupPtr stored;
    // Names are lowered here and in SetLocalData, so "Score" and "score" mean the same entry.
    if (!Endpoint().GetLocalData(kuid, name.Lower(), stored)) {
        stack->PushInt(kOnlineFailed);
        return;
    }
    // The script gets a copy, so its changes do not reach the stored soup. When nothing is stored,
    // the script's soup is still replaced, and the result is kOnlineNothing.
    SoupPtr copy;
    copy.Copy(stored);
    soup->Replace(copy);
    stack->PushInt(stored.IsNull() ? kOnlineNothing : kOnlineDone);
}

void GSOOnlineAccess::SetLocalData(GSStack* stack) {
    Ryn::PString name;
    GSOSoup* soup = nullptr;
    if (!FetchStringParam(stack, 1, name, false) || !FetchObjectParam(stack, 2, soup)) return;
    const bool stored = Endpoint().SetLocalData(kuid, name.Lower(), soup->Soup());
    stack->PushInt(stored ? kOnlineDone : kOnlineFailed);
}

// There is no profile store: nothing to read or write.
void GSOOnlineAccess::GetProfileData(GSStack* stack) { stack->PushInt(kOnlineNothing); }
void GSOOnlineAccess::SetProfileData(GSStack* stack) { stack->PushInt(kOnlineNothing); }

void GSOOnlineAccess::PostMessage(GSStack* stack) {
    // Tested before the parameters are fetched; a refused post is not counted.
    if (OverPostLimit()) {
        stack->PushInt(kOnlineRefused);
        return;
    }
    Ryn::PString user;
    GSOSoup* soup = nullptr;
    if (!FetchStringParam(stack, 1, user, false) || !FetchObjectParam(stack, 2, soup)) return;
    const int32_t result = Endpoint().PostMessage(kuid, Ryn::String(user.c_str()), soup->Soup(), development_);
    // Counts the post whatever the endpoint returned, so failed posts use up the limit too.
    CountPost();
    stack->PushInt(result);
}

void GSOOnlineAccess::CollectMessage(GSStack* stack) {
    // Fetched as an object and not as text, because Collect is given the script's string to fill
    // with the user name.
    GSRuntime::GSString* user = nullptr;
    GSOSoup* soup = nullptr;
    if (!FetchObjectParam(stack, 1, user) || !FetchObjectParam(stack, 2, soup)) return;
    // Asks the endpoint itself, not seenStatus_. Messages received earlier stay in the list until
    // it is online again.
    if (!IsOnline()) {
        stack->PushInt(kOnlineNotOnline);
        return;
    }
    stack->PushInt(received_.Collect(user, soup));
}

void GSOOnlineAccess::CreateGroup(GSStack* stack) {
    const int32_t modeFlags = GSRuntime::WordInt(stack->GetParam(1));
    // Shares GSOOnlineGroup::Create with OpenGroup, which passes on the script's cookie.
    PushNewObject(stack, GSOOnlineGroup::Create(*this, Ryn::PString(), modeFlags));
}

void GSOOnlineAccess::OpenGroup(GSStack* stack) {
    Ryn::PString cookie;
    if (!FetchStringParam(stack, 1, cookie, false)) return;
    const int32_t modeFlags = GSRuntime::WordInt(stack->GetParam(2));
    PushNewObject(stack, GSOOnlineGroup::Create(*this, cookie, modeFlags));
}

void GSOOnlineAccess::PostOfflineMessage(GSStack* stack) {
    GSOSoup* soup = nullptr;
    if (!FetchObjectParam(stack, 1, soup)) return;
    SoupPtr& outbox = OfflineOutbox();
    // The outbox is null when its file did not load, and it needs a soup before it can give out a
    // tag name.
    outbox.EnsureSoup();
    const Ryn::PString name = outbox.GetUniqueTagName();
    // Copied so that later changes to the script's soup do not alter the message in the outbox.
    SoupPtr copy;
    copy.Copy(soup->Soup());
    outbox.SetNamedSoup(name, copy);
    stack->PushInt(kOnlineDone);
}

void GSOOnlineAccess::CollectOfflineMessage(GSStack* stack) {
    GSOSoup* soup = nullptr;
    if (!FetchObjectParam(stack, 1, soup)) return;
    SoupPtr& inbox = OfflineInbox();
    // No inbox, or one whose root is not a container, gives kOnlineNothing and leaves the script's
    // soup alone. An empty container instead replaces that soup with a null one and gives
    // kOnlineDone.
    if (!inbox.GetRoot() || inbox.GetRoot()->GetType() != kTagContainer) {
        stack->PushInt(kOnlineNothing);
        return;
    }
    if (inbox.CountTags() == 0) {
        soup->Replace(SoupPtr());
        stack->PushInt(kOnlineDone);
        return;
    }
    // Read before the tag is removed, as the removal moves the next message to index 0. Repeated
    // calls so take the messages in their order.
    soup->Replace(inbox.GetIndexedSoup(0));
    // The first tag of that name is the first tag.
    inbox.RemoveNamedTag(inbox.GetIndexedTagName(0));
    stack->PushInt(kOnlineDone);
}

void RegisterOnlineAccessNatives(GSRuntime::GSMachine& machine) {
    static const MemberNativeRow<GSOOnlineAccess> kNatives[] = {
        {"void", "Connect()", &GSOOnlineAccess::Connect},
        {"int", "GetStatus()", &GSOOnlineAccess::GetStatus},
        {"void", "Disconnect()", &GSOOnlineAccess::Disconnect},
        {"string", "GetUsername()", &GSOOnlineAccess::GetUsername},
        {"int", "GetLocalData(string,Soup)", &GSOOnlineAccess::GetLocalData},
        {"int", "SetLocalData(string,Soup)", &GSOOnlineAccess::SetLocalData},
        {"int", "GetProfileData(string,Soup)", &GSOOnlineAccess::GetProfileData},
        {"int", "SetProfileData(string,Soup)", &GSOOnlineAccess::SetProfileData},
        {"int", "PostMessage(string,Soup)", &GSOOnlineAccess::PostMessage},
        {"int", "CollectMessage(string,Soup)", &GSOOnlineAccess::CollectMessage},
        {"OnlineGroup", "CreateGroup(int)", &GSOOnlineAccess::CreateGroup},
        {"OnlineGroup", "OpenGroup(string,int)", &GSOOnlineAccess::OpenGroup},
        {"int", "PostOfflineMessage(Soup)", &GSOOnlineAccess::PostOfflineMessage},
        {"int", "CollectOfflineMessage(Soup)", &GSOOnlineAccess::CollectOfflineMessage},
    };
    AddMemberNatives(machine, "OnlineAccess", kNatives);
    // Loaded with the registration, so that both soups are filled before a script can call the
    // natives. Registering again reads the files again and replaces what the soups held.
    LoadOfflineMessages();
    Endpoint().LoadStoredMessages();
}

void LoadOfflineMessages() {
    // What a file that does not load leaves behind is no soup.
    const auto load = [](const char* file, SoupPtr& into) {
        SoupPtr loaded;
        into = LoadSoupWithRecovery(file, kOfflineFolder, loaded) ? loaded : SoupPtr();
    };
    // The two files are independent: one that fails to load does not keep the other from loading.
    load(kOfflineInboxFile, OfflineInbox());
    load(kOfflineOutboxFile, OfflineOutbox());
}
