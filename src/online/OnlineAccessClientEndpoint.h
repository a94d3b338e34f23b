// The program's one connection to the online-access server: a VOZ endpoint
// with the login, the message codes, a sending budget, the script side's
// clients and groups, and a store of messages that arrived for no client.
// Main thread only. The script classes own their clients and groups and
// register them here; the endpoint never deletes either.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/BlockList.h"
#include "online/OnlineMessages.h"
#include "online/VOZTransport.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/KUID.h"
#include "soup/SoupPtr.h"

class QelDownloadRequest;

// The online-access server an endpoint starts with. Ours never resolves;
// tests point an endpoint at their own server in-process (SetServer).
inline constexpr const char* kDefaultOnlineServerHost = "online.invalid";
inline constexpr uint16_t kDefaultOnlineServerPort = 5250;

// The script side of one client (one per OnlineAccess object): messages for
// its asset come here.
class OnlineAccessClientBase {
public:
    virtual ~OnlineAccessClientBase() = default;
    // Takes the message. Plain messages arrive made versioned, marked plain.
    virtual void ReceiveMessage(std::unique_ptr<OnlineAccessVersionedMessage> message) = 0;

    KUID kuid = NullKUID;  // the owning asset
};

class OnlineAccessClientEndpoint : public VOZEndpoint {
public:
    using Message = OnlineAccessMessage;
    using VersionedMessage = OnlineAccessVersionedMessage;

    // The script side of one group (one per OnlineGroup object).
    class OnlineGroup {
    public:
        virtual ~OnlineGroup() = default;
        // Created, connected and still without a cookie.
        virtual bool IsAwaitingCreation() = 0;
        virtual void OnOpened(const Ryn::PString& cookie, const OnlineUserList& users) = 0;
        virtual void OnUserListChange(const OnlineUserList& users) = 0;
        virtual void OnClosed() = 0;
        virtual void OnClientRemoved(OnlineAccessClientBase* client) = 0;
        // Interned strings: the same text is the same string.
        virtual bool MatchesCookie(const Ryn::PString& cookie) = 0;
        virtual void OnMessage(std::unique_ptr<OnlineGroupMessage> message) = 0;
    };

    enum State : int32_t {
        kNoProfile = 0,
        kIdle = 1,
        kLoginFailed = 3,
        kLost = 5,
        kConnecting = 6,
        kOnline = 7,
    };

    // Results of PostMessage and PostGroupMessage.
    enum PostResult : int32_t {
        kPostQueued = 0,
        kPostNotOnline = 1,
        kPostOverBudget = 4,
    };

    static constexpr float kInitialLargestMessage = 32000.0f;
    static constexpr float kMinuteBudget = 64000.0f;
    static constexpr float kHourBudget = 500000.0f;
    // A keep-alive from the server outside this range is not taken.
    static constexpr float kShortestKeepAlive = 1.0f;
    static constexpr float kLongestKeepAlive = 599.0f;
    // After a done URL login that could not connect, the next try waits this long.
    static constexpr float kURLLoginRetrySeconds = 10.0f;
    // The status of a URL login whose request was lost (0 is success).
    static constexpr int32_t kURLLoginLost = -1;

    OnlineAccessClientEndpoint();
    ~OnlineAccessClientEndpoint() override;

    // The process-wide endpoint, made on first use and never destroyed.
    static OnlineAccessClientEndpoint& Instance();

    // The server the next Connect resolves and logs in to.
    void SetServer(const char* host, uint16_t port);

    // True when a login packet was queued. Without force nothing happens
    // while connecting or online.
    bool Connect(bool force);
    // Keeps the transport's Connect(peer) reachable: a peer pointer must not
    // turn into Connect(true).
    using VOZEndpoint::Connect;
    void Disconnect();

    void Update() override;
    void HandlePacket(VOZPacket* packet) override;
    void OnDisconnect() override;

    // One packet each; false when the transport refused it (not connected
    // or its queue full), and nothing was sent.
    bool SendCreateGroup(int32_t modeFlags);
    bool SendOpenGroup(const Ryn::PString& cookie, int32_t modeFlags);
    bool SendLeaveGroup(const Ryn::PString& cookie);
    // action: OnlinePacket::kUserAdd or kUserRemoved.
    bool SendGroupUser(const Ryn::PString& cookie, uint8_t action, const Ryn::PString& userName);
    bool SendGroupMode(const Ryn::PString& cookie, int32_t a, int32_t b);
    bool SendGroupUserMode(const Ryn::PString& cookie, const Ryn::PString& userName, int32_t a, int32_t b);

    // PostResult: queued, not online, or over budget (also when the
    // transport refused it); only a queued post is charged.
    int32_t PostMessage(const KUID& sender, const Ryn::String& userName, const SoupPtr& soup, bool development);
    int32_t PostGroupMessage(const KUID& sender, const Ryn::PString& cookie, const SoupPtr& soup);

    // Appends the client and replays the stored messages of its asset (any
    // version) to it.
    void AddClient(OnlineAccessClientBase* client);
    // Takes the client off and tells every group, last first.
    void RemoveClient(OnlineAccessClientBase* client);
    bool HasClients() const { return clients_.Count() > 0; }

    // Groups in creation order; the script side adds and removes its own.
    void AddGroup(OnlineGroup* group);
    void RemoveGroup(OnlineGroup* group);

    // "cache/oa_messages.dat". Save writes a sibling and renames it over
    // the file; false (logged) when that failed. Load keeps the messages it
    // had when the file is missing or not of our version.
    bool SaveStoredMessages();
    bool LoadStoredMessages();

    // Asset-database requests 122 and 121 for the asset's named soup.
    // Set: the name lower-cased; an empty name does nothing (false).
    bool SetLocalData(const KUID& kuid, const Ryn::PString& name, const SoupPtr& soup);
    // False when the daemon could not be asked; otherwise the stored soup,
    // null when none (or for an empty name).
    bool GetLocalData(const KUID& kuid, const Ryn::PString& name, SoupPtr& soup);

    int32_t GetState() const { return state_; }
    float GetLargestMessage() const { return largestMessage_; }
    float GetMinuteCounter() const { return minuteCounter_; }
    float GetHourCounter() const { return hourCounter_; }
    // For tests and the benchmark: the bytes charged so far.
    void SetSendCounters(float minuteCounter, float hourCounter) {
        minuteCounter_ = minuteCounter;
        hourCounter_ = hourCounter;
    }
    float GetURLLoginTimer() const { return urlLoginTimer_; }
    bool HasPendingURLLogin() const { return urlLogin_ != nullptr; }
    int32_t CountStoredMessages() const { return storedMessages_.Count(); }
    // The stored message at the index (oldest first); null past the end.
    const VersionedMessage* GetStoredMessage(int32_t index) const;
    VOZSocket& Socket() { return socket_; }

private:
    void SetState(int32_t state) { state_ = state; }
    // Every packet of the client-to-server codes goes through here: false
    // when refused (freed), also for a payload the peer would drop as too
    // long. First: ahead of every packet already waiting.
    bool Queue(std::unique_ptr<VOZPacket> packet, bool first = false);
    void QueueLogin(const Ryn::String& profileName);
    void CancelURLLogin();
    // Not done: the request was lost, a failed login.
    void FinishURLLogin(bool done);

    void HandleLoginRequest(VOZPacket& packet);
    void HandleLoginResult(VOZPacket& packet);
    void DeliverMessage(std::unique_ptr<VersionedMessage> message);
    void StoreMessage(std::unique_ptr<VersionedMessage> message);
    void HandleGroupCreated(VOZPacket& packet);
    void HandleGroupOpened(VOZPacket& packet);
    void HandleGroupClosed(VOZPacket& packet);
    void HandleGroupUsers(VOZPacket& packet);
    void HandleGroupMessage(VOZPacket& packet);
    OnlineGroup* FindGroup(const Ryn::PString& cookie);
    void ClearStoredMessages();
    int32_t ChargeAndQueue(std::unique_ptr<VOZPacket> packet);

    BlockList<OnlineGroup*, 8> groups_;
    float largestMessage_ = kInitialLargestMessage;
    float minuteBudget_ = kMinuteBudget;
    float hourBudget_ = kHourBudget;
    float urlLoginTimer_ = 0.0f;
    int32_t state_ = kIdle;
    std::string serverHost_ = kDefaultOnlineServerHost;
    uint16_t serverPort_ = kDefaultOnlineServerPort;
    VOZPeerAddress serverPeer_;
    VOZSocket socket_;
    float lastUpdateTime_ = 0.0f;
    float hourCounter_ = 0.0f;
    float minuteCounter_ = 0.0f;
    QelDownloadRequest* urlLogin_ = nullptr;
    BlockList<VersionedMessage*, 16> storedMessages_;
    BlockList<OnlineAccessClientBase*, 8> clients_;
};
