// The script class OnlineAccess: one game object per asset and script
// context through which scripts reach the online service (the process's
// OnlineAccessClientEndpoint): messages to and from other users' copies of
// the asset, named data soups, offline messages, and groups. Every live
// object updates the endpoint once per frame and tells its scripts of status
// changes and arrivals by router messages to itself.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "core/ListLink.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "online/OnlinePacketCodes.h"
#include "script/runtime/GSGameObject.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

namespace GSRuntime {
class GSContext;
class GSMachine;
class GSStack;
}  // namespace GSRuntime

// What the integer natives of OnlineAccess and OnlineGroup answer.
enum OnlineResult : int32_t {
    kOnlineDone = 0,
    kOnlineNotOnline = 1,  // also: failed, or a group without owner
    kOnlineFailed = 1,
    kOnlineRefused = 4,    // rate or budget
    kOnlineNothing = 6,
};
static_assert(int32_t(kOnlineDone) == int32_t(OnlineAccessClientEndpoint::kPostQueued) &&
                  int32_t(kOnlineNotOnline) == int32_t(OnlineAccessClientEndpoint::kPostNotOnline) &&
                  int32_t(kOnlineRefused) == int32_t(OnlineAccessClientEndpoint::kPostOverBudget),
              "posts answer the endpoint's results as they are");

class GSOSoup;
namespace GSRuntime {
class GSString;
}

// Hands a collected message's sender and soup to the script's string and soup.
void HandOverOnlineMessage(const Ryn::String& userName, const SoupPtr& soup, GSRuntime::GSString* user, GSOSoup* out);

// An object's unread messages, oldest first, at most kOnlineMessageListLimit.
template <class Message>
class OnlineInbox {
public:
    // Keeps the message; false when the oldest unread one went to make room.
    bool Add(std::unique_ptr<Message> message) {
        messages_.push_back(std::move(message));
        if (int32_t(messages_.size()) <= kOnlineMessageListLimit) return true;
        messages_.pop_front();
        return false;
    }
    // Hands the oldest over and forgets it; kOnlineNothing when none waits.
    int32_t Collect(GSRuntime::GSString* user, GSOSoup* soup) {
        if (messages_.empty()) return kOnlineNothing;
        const std::unique_ptr<Message> message = std::move(messages_.front());
        messages_.pop_front();
        HandOverOnlineMessage(message->userName, message->soup, user, soup);
        return kOnlineDone;
    }
    bool Empty() const { return messages_.empty(); }
    int32_t Count() const { return int32_t(messages_.size()); }
    void Clear() { messages_.clear(); }

private:
    std::deque<std::unique_ptr<Message>> messages_;
};

class GSOOnlineAccess final : public GSRuntime::GSGameObject, public OnlineAccessClientBase {
public:
    // More posts than this within the counter's decay (1 a second) are refused.
    static constexpr float kPostLimit = 60.0f;

    // The live object of the context whose asset has kuid's user and content
    // id (any version), with one script reference added for the caller; else
    // a new one attached to the context's router, its one reference the
    // caller's. Null when the class record is missing or it cannot be made.
    static GSOOnlineAccess* GetShared(GSRuntime::GSContext* context, const KUID& kuid);

    // Leaves the endpoint, unless it left when marked for deletion.
    ~GSOOnlineAccess() override;
    // Marked for its router to delete: it leaves the endpoint at once, so
    // that what arrives meanwhile reaches the object scripts get next.
    bool DeferDeletion() override;

    // The post counter shared with the object's groups.
    bool OverPostLimit() const { return postCounter_ > kPostLimit; }
    void CountPost() { postCounter_ += 1.0f; }
    float PostCounter() const { return postCounter_; }
    bool IsDevelopment() const { return development_; }
    GSRuntime::GSContext* HomeContext() const { return home_; }
    int32_t CountReceived() const { return received_.Count(); }

    // GSGameObject: the counter decays, the endpoint runs, status changes and
    // arrivals are posted; it stays scheduled for the next frame.
    void Update(float seconds) override;
    // OnlineAccessClientBase
    void ReceiveMessage(std::unique_ptr<OnlineAccessVersionedMessage> message) override;

    // The natives.
    void Connect(GSRuntime::GSStack* stack);
    void GetStatus(GSRuntime::GSStack* stack);
    void Disconnect(GSRuntime::GSStack* stack);
    void GetUsername(GSRuntime::GSStack* stack);
    void GetLocalData(GSRuntime::GSStack* stack);
    void SetLocalData(GSRuntime::GSStack* stack);
    void GetProfileData(GSRuntime::GSStack* stack);
    void SetProfileData(GSRuntime::GSStack* stack);
    void PostMessage(GSRuntime::GSStack* stack);
    void CollectMessage(GSRuntime::GSStack* stack);
    void CreateGroup(GSRuntime::GSStack* stack);
    void OpenGroup(GSRuntime::GSStack* stack);
    void PostOfflineMessage(GSRuntime::GSStack* stack);
    void CollectOfflineMessage(GSRuntime::GSStack* stack);

private:
    GSOOnlineAccess(GSRuntime::GSContext* context, const KUID& kuid, bool development);
    // A router message from this object to itself, delivered next step.
    void Announce(const char* minor);
    // Off the endpoint (disconnecting it when no client is left), the
    // endpoint's stored messages saved; once.
    void LeaveEndpoint();

    ListLink<GSOOnlineAccess> live_{this};
    // Its context, kept apart from the script part's, which its end clears.
    GSRuntime::GSContext* const home_;
    int32_t seenStatus_ = 0;
    const bool development_;
    OnlineInbox<OnlineAccessVersionedMessage> received_;
    bool arrived_ = false;
    float postCounter_ = 0.0f;
    bool leftEndpoint_ = false;
};

// The offline messages of this session: the inbox and outbox soups loaded
// from "cache" at registration and kept in memory only.
SoupPtr& OfflineInbox();
SoupPtr& OfflineOutbox();
// (Re)loads both from their files; one that does not load is no soup.
void LoadOfflineMessages();
inline constexpr const char* kOfflineInboxFile = "offline-inbox.tbox";
inline constexpr const char* kOfflineOutboxFile = "offline-outbox.tbox";
inline constexpr const char* kOfflineFolder = "cache";
