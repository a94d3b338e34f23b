// The script class OnlineGroup: a chat-like group of online users that the
// server names by a cookie, with its user list and group messages. Made by
// an OnlineAccess object (its owner, held by one script reference while the
// group is not closed) and registered with the endpoint for the server's
// group packets.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "natives/GSOOnlineAccess.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "ryn/PString.h"
#include "script/runtime/GSGameObject.h"

namespace GSRuntime {
class GSMachine;
class GSStack;
}  // namespace GSRuntime


class GSOOnlineGroup final : public GSRuntime::GSGameObject, public OnlineAccessClientEndpoint::OnlineGroup {
public:
    enum Status : int32_t { kIdle = 0, kConnecting = 1, kOpen = 2, kClosed = 3 };

    struct User {
        Ryn::PString name;
        int32_t status = 0;
    };

    // A new group of the owner, in the owner's context and router, connected
    // at once: its create (no cookie) or open packet is queued. Its one
    // script reference is the caller's; null when it cannot be made.
    static GSOOnlineGroup* Create(GSOOnlineAccess& owner, const Ryn::PString& cookie, int32_t modeFlags);

    // Closed (without telling the scripts), then its lists go.
    ~GSOOnlineGroup() override;

    int32_t GetStatusValue() const { return status_; }
    const Ryn::PString& Cookie() const { return cookie_; }
    const std::vector<User>& Users() const { return users_; }
    GSOOnlineAccess* Owner() const { return owner_; }

    // GSGameObject: an arrival is posted.
    void Update(float seconds) override;
    // The context is being swept: the owner may go before the group.
    void DropOwnedReferences() override;

    // OnlineAccessClientEndpoint::OnlineGroup
    bool IsAwaitingCreation() override;
    void OnOpened(const Ryn::PString& cookie, const OnlineUserList& users) override;
    void OnUserListChange(const OnlineUserList& users) override;
    void OnClosed() override;
    void OnClientRemoved(OnlineAccessClientBase* client) override;
    bool MatchesCookie(const Ryn::PString& cookie) override;
    void OnMessage(std::unique_ptr<OnlineGroupMessage> message) override;

    // The natives.
    void Connect(GSRuntime::GSStack* stack);
    void GetStatus(GSRuntime::GSStack* stack);
    void Disconnect(GSRuntime::GSStack* stack);
    void GetOnlineGroupCookie(GSRuntime::GSStack* stack);
    void AddUser(GSRuntime::GSStack* stack);
    void RemoveUser(GSRuntime::GSStack* stack);
    void CountUsers(GSRuntime::GSStack* stack);
    void GetIndexedUser(GSRuntime::GSStack* stack);
    void FindUser(GSRuntime::GSStack* stack);
    void GetUserStatus(GSRuntime::GSStack* stack);
    void PostMessage(GSRuntime::GSStack* stack);
    void CollectMessage(GSRuntime::GSStack* stack);
    void SetModeFlags(GSRuntime::GSStack* stack);
    void SetUserModeFlags(GSRuntime::GSStack* stack);

private:
    GSOOnlineGroup(GSOOnlineAccess& owner, const Ryn::PString& cookie, int32_t modeFlags);
    // Status 1 and the create or open packet, from status 0 only; a packet
    // the endpoint refuses leaves it in 0, where no server answer is taken
    // for it.
    void ConnectSteps();
    void SetStatus(int32_t status, bool announce);
    // Off the endpoint, the owner's reference given back.
    void LetGoOfOwner();
    void Close(bool announce);
    void ApplyUserList(const OnlineUserList& users, bool replace);
    // The index of the user of that exact interned name; -1 for none.
    int32_t IndexOf(const Ryn::PString& name) const;
    void Announce(const char* major, const char* minor);

    int32_t status_ = kIdle;
    GSOOnlineAccess* owner_;
    Ryn::PString cookie_;
    std::vector<User> users_;
    OnlineInbox<OnlineGroupMessage> received_;
    bool arrived_ = false;
    const int32_t modeFlags_;
};
