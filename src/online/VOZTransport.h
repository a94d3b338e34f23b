// VOZ: the small reliable-message layer over UDP. A VOZSocket routes each
// datagram to the VOZPeerAddress it comes from; a VOZEndpoint numbers its
// packets, resends the oldest unacknowledged one, delivers in order and drops
// the link after too many resends or too long a silence. No thread: the owner
// polls the socket and updates the endpoint on the main thread, on the
// program clock (GetSecondsSinceStart).
//
// Datagram: byte 0 sequence (1-255 data, 0 control), byte 1 the last
// sequence received in order (0 none), then the payload. A control packet
// without payload acknowledges or keeps alive; one payload byte disconnects.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/BlockList.h"
#include "os/Socket.h"
#include "soup/Stream.h"

namespace voz {

constexpr int kHeaderSize = 2;
constexpr uint32_t kLargestPayload = 32768;
constexpr int kReceiveBufferSize = 100000;
// Datagrams no peer takes that one poll throws away before it gives up.
constexpr int kMaxForeignPerPoll = 256;
constexpr int kMaxInFlight = 60;
constexpr int kMaxEarly = 100;
// The send queue takes a packet while it holds at most this many.
constexpr int kMaxQueued = 1000;
constexpr int kMaxSends = 5;
constexpr float kResendSeconds = 10.0f;
constexpr float kAcknowledgeDelaySeconds = 1.0f;
constexpr float kKeepAliveSeconds = 120.0f;
constexpr float kSilenceSeconds = 600.0f;

// 255 is followed by 1: 0 marks control packets.
inline uint8_t NextSequence(uint8_t sequence) { return sequence == 255 ? 1 : uint8_t(sequence + 1); }
// a - b as a signed 8-bit value: negative when a is behind b.
inline int8_t SequenceDifference(uint8_t a, uint8_t b) { return static_cast<int8_t>(uint8_t(a - b)); }

}  // namespace voz

// One packet; its payload is the buffer's contents, written and read with the
// stream operations.
class VOZPacket : public TBuffer {
public:
    VOZPacket();
    // A packet holding a copy of the bytes as its payload.
    VOZPacket(const void* payload, uint32_t count);

    uint8_t sequence = 0;
    uint8_t acknowledge = 0;
    uint8_t sendCount = 0;  // raised by every transmission
    float lastSendTime = 0.0f;

    const uint8_t* PayloadData() { return GetBuffer()->Data(); }
    uint32_t PayloadSize() { return GetBuffer()->DataLength(); }
};

class VOZSocket;

// Gets the user word, the datagram bytes and their count.
using VOZReceiveCallback = void (*)(void* user, const uint8_t* data, int count);

class VOZPeerAddress {
public:
    VOZPeerAddress() = default;
    explicit VOZPeerAddress(const os::SocketAddressV4& address) : address_(address) {}
    // Takes the peer off its socket.
    ~VOZPeerAddress();
    VOZPeerAddress(const VOZPeerAddress&) = delete;
    VOZPeerAddress& operator=(const VOZPeerAddress&) = delete;

    // Takes the peer off its socket, resolves the name (at most 5000 ms) and
    // adds the peer to the socket. False, with the peer on no socket, when
    // the name does not resolve.
    bool Resolve(const char* host, uint16_t port, VOZSocket* socket);
    // One datagram to the peer; false when it has no socket or the send failed.
    bool Send(const void* data, int count);

    void SetReceiveCallback(VOZReceiveCallback callback, void* user) {
        receive_ = callback;
        receiveUser_ = user;
    }
    void ClearReceiveCallback() { SetReceiveCallback(nullptr, nullptr); }
    // Hands a datagram to the receive callback, when there is one.
    void Deliver(const uint8_t* data, int count);

    const os::SocketAddressV4& Address() const { return address_; }
    void SetAddress(const os::SocketAddressV4& address) { address_ = address; }
    VOZSocket* Socket() const { return socket_; }
    // Same port and IPv4 address.
    bool Matches(const os::SocketAddressV4& address) const;

private:
    friend class VOZSocket;

    os::SocketAddressV4 address_;
    VOZReceiveCallback receive_ = nullptr;
    void* receiveUser_ = nullptr;
    VOZSocket* socket_ = nullptr;
};

// Asked for a datagram from an address no listed peer has; may return a
// peer (listed by the callback or not) that then gets the bytes.
using VOZAcceptCallback = VOZPeerAddress* (*)(void* user, const os::SocketAddressV4& from);

class VOZSocket {
public:
    VOZSocket();
    ~VOZSocket();
    VOZSocket(const VOZSocket&) = delete;
    VOZSocket& operator=(const VOZSocket&) = delete;

    // A non-blocking UDP socket on any address at a port the system picks.
    // A socket still open is closed first. False, closed, on failure.
    bool Open();
    // Routes at most one datagram to a peer, first throwing away those no
    // peer takes (at most voz::kMaxForeignPerPoll); true when any came.
    bool Poll();
    // Closes the socket and empties the peer list; the peers stay, on no socket.
    void Close();

    void AddPeer(VOZPeerAddress* peer);
    void RemovePeer(VOZPeerAddress* peer);
    void SetAcceptCallback(VOZAcceptCallback callback, void* user) {
        accept_ = callback;
        acceptUser_ = user;
    }

    bool IsOpen() const { return handle_ != os::kInvalidSocket; }
    // The bound port in host byte order; 0 when closed.
    uint16_t Port() const;
    int PeerCount() const { return peers_.Count(); }
    bool SendTo(const os::SocketAddressV4& address, const void* data, int count);

private:
    VOZPeerAddress* FindPeer(const os::SocketAddressV4& address);

    BlockList<VOZPeerAddress*, 8> peers_;
    os::SocketHandle handle_ = os::kInvalidSocket;
    VOZAcceptCallback accept_ = nullptr;
    void* acceptUser_ = nullptr;
    std::vector<uint8_t> receiveBuffer_;
};

// A connection to one peer. The endpoint owns every packet in its lists and
// every packet it accepted by QueuePacket.
class VOZEndpoint {
public:
    VOZEndpoint() = default;
    // As Close (the base OnDisconnect runs), then every list is freed.
    virtual ~VOZEndpoint();
    VOZEndpoint(const VOZEndpoint&) = delete;
    VOZEndpoint& operator=(const VOZEndpoint&) = delete;

    // Resends, sends queued packets, acknowledges, keeps alive, times out.
    virtual void Update();
    // One packet delivered in order; the endpoint deletes it afterwards.
    // Its read position is at the payload's start.
    virtual void HandlePacket(VOZPacket* packet) = 0;
    virtual void OnDisconnect() {}
    // Deletes the packets in flight up to and including the number, when the
    // number lies from just before the oldest in flight to the last sent.
    virtual void Acknowledge(uint8_t number);

    // Leaves a peer that is set (with a disconnect packet) and starts afresh
    // with the new one; the send queue stays.
    void Connect(VOZPeerAddress* peer);
    void Close();
    // False, the caller keeping the packet, when no peer is set or the queue
    // is full; otherwise the endpoint owns the packet.
    bool QueuePacket(VOZPacket* packet);
    // As QueuePacket, but ahead of every packet already waiting.
    bool QueuePacketFirst(VOZPacket* packet);
    // Deletes the waiting packets (oldest first) the predicate picks; their number.
    int RemoveQueued(const std::function<bool(VOZPacket&)>& remove);

    // The peer's receive callback; the user word is the endpoint.
    static void ReceiveDatagram(void* user, const uint8_t* data, int count);
    // Takes the packet (sequence, acknowledge and payload set).
    void ReceivePacket(VOZPacket* packet);

    bool IsConnected() const { return peer_ != nullptr; }
    VOZPeerAddress* Peer() const { return peer_; }
    float KeepAliveInterval() const { return keepAliveInterval_; }
    void SetKeepAliveInterval(float seconds) { keepAliveInterval_ = seconds; }
    uint32_t LargestPayload() const { return largestPayload_; }
    // Bounded by voz::kLargestPayload.
    void SetLargestPayload(uint32_t bytes);

    uint8_t NextSendSequence() const { return nextSendSequence_; }
    uint8_t NextExpectedSequence() const { return nextExpectedSequence_; }
    uint8_t LastReceived() const { return lastReceived_; }
    uint8_t LastAcknowledged() const { return lastAcknowledged_; }
    float LastSendTime() const { return lastSendTime_; }
    float LastReceiveTime() const { return lastReceiveTime_; }
    int InFlightCount() const { return inFlight_.Count(); }
    int EarlyCount() const { return early_.Count(); }
    int QueuedCount() const { return sendQueue_.Count(); }

protected:
    // Stamps the packet and sends it once.
    void Transmit(VOZPacket* packet);
    void TransmitBare();
    void TransmitDisconnect();

private:
    void LeavePeer();
    void DeleteReceivedAndInFlight();
    void DeliverInOrder(VOZPacket* packet);
    void HoldEarly(VOZPacket* packet);

    float keepAliveInterval_ = voz::kKeepAliveSeconds;
    uint8_t nextSendSequence_ = 1;
    uint8_t nextExpectedSequence_ = 1;
    uint8_t lastReceived_ = 0;
    uint8_t lastAcknowledged_ = 0;
    float lastSendTime_ = 0.0f;
    float lastReceiveTime_ = 0.0f;
    BlockList<VOZPacket*, 16> early_;
    BlockList<VOZPacket*, 16> inFlight_;
    BlockList<VOZPacket*, 16> sendQueue_;
    VOZPeerAddress* peer_ = nullptr;
    uint32_t largestPayload_ = voz::kLargestPayload;
    int largestEarly_ = voz::kMaxEarly;
    // Raised whenever the connection ends or starts, so that a delivery can
    // tell its owner closed or reconnected from HandlePacket.
    uint32_t connection_ = 0;
    std::vector<uint8_t> datagram_;
};
