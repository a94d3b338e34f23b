// The VOZ transport: packets, the socket that routes datagrams to peers, and
// the endpoint's reliable, ordered delivery.
#include "online/VOZTransport.h"

#include <cstring>

#include "core/CallbackQueue.h"
#include "core/HostResolver.h"
#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "ryn/DynamicBuffer.h"

namespace {

// Distance from `from` forward to `to` in the cycle 1..255 (0 is never a
// data sequence): 0 when equal, 254 for the one just before.
int CycleDistance(uint8_t from, uint8_t to) { return (int(to) - int(from) + 255) % 255; }

void DeletePacket(VOZPacket* packet) { Ryn::Alloc::Delete(packet); }

}  // namespace

// ---- VOZPacket ----

VOZPacket::VOZPacket() : TBuffer(Ryn::Alloc::New<Ryn::DynamicBuffer>(), true) {}

VOZPacket::VOZPacket(const void* payload, uint32_t count)
    : TBuffer(Ryn::Alloc::New<Ryn::DynamicBuffer>(count), true) {
    if (count > 0) Write(payload, count);
    Rewind();
}

// ---- VOZPeerAddress ----

VOZPeerAddress::~VOZPeerAddress() {
    if (socket_) socket_->RemovePeer(this);
}

bool VOZPeerAddress::Resolve(const char* host, uint16_t port, VOZSocket* socket) {
    if (socket_) socket_->RemovePeer(this);
    os::SocketAddressV4 resolved;
    if (!host || !ResolveHostWithTimeout(host, port, &resolved)) return false;
    address_ = resolved;
    if (socket) socket->AddPeer(this);
    return true;
}

bool VOZPeerAddress::Send(const void* data, int count) { return socket_ && socket_->SendTo(address_, data, count); }

void VOZPeerAddress::Deliver(const uint8_t* data, int count) {
    if (receive_) receive_(receiveUser_, data, count);
}

bool VOZPeerAddress::Matches(const os::SocketAddressV4& address) const {
    return address_.port == address.port && std::memcmp(address_.address, address.address, sizeof(address.address)) == 0;
}

// ---- VOZSocket ----

VOZSocket::VOZSocket() : receiveBuffer_(voz::kReceiveBufferSize) {}

VOZSocket::~VOZSocket() { Close(); }

bool VOZSocket::Open() {
    // Reopening must not leak the descriptor of the earlier connection.
    Close();
    handle_ = os::OpenDatagramSocket();
    return IsOpen();
}

bool VOZSocket::Poll() {
    if (!IsOpen()) return false;
    // The owner polls once per update, so a datagram nobody takes must not
    // use up the poll: a stranger's flood would starve the peers. Such
    // datagrams are thrown away until a peer's comes, at most a bounded
    // number of them, so that a flood that never runs dry still ends the poll.
    bool received = false;
    for (int foreign = 0; foreign < voz::kMaxForeignPerPoll; ++foreign) {
        os::SocketAddressV4 from;
        const int n = os::ReceiveDatagram(handle_, receiveBuffer_.data(), int(receiveBuffer_.size()), &from);
        if (n < 0) return received;
        received = true;
        // An empty datagram carries nothing for anyone.
        if (n == 0) continue;
        VOZPeerAddress* peer = FindPeer(from);
        if (!peer && accept_) peer = accept_(acceptUser_, from);
        if (peer) {
            peer->Deliver(receiveBuffer_.data(), n);
            return true;
        }
    }
    return true;
}

void VOZSocket::Close() {
    if (IsOpen()) os::CloseSocket(handle_);
    handle_ = os::kInvalidSocket;
    for (auto it = peers_.Begin(); !it.IsEnd(); it.Next()) (*it.Get())->socket_ = nullptr;
    peers_.DestroyAll();
}

void VOZSocket::AddPeer(VOZPeerAddress* peer) {
    KORVEX_ASSERT(peer);
    if (peer->socket_ == this) return;
    if (peer->socket_) peer->socket_->RemovePeer(peer);
    peers_.PushBack(peer);
    peer->socket_ = this;
}

void VOZSocket::RemovePeer(VOZPeerAddress* peer) {
    auto it = peers_.Find(peer);
    if (!it.IsEnd()) peers_.Erase(it);
    if (peer && peer->socket_ == this) peer->socket_ = nullptr;
}

uint16_t VOZSocket::Port() const { return IsOpen() ? os::GetLocalPort(handle_) : 0; }

bool VOZSocket::SendTo(const os::SocketAddressV4& address, const void* data, int count) {
    return IsOpen() && os::SendDatagram(handle_, data, count, address) == count;
}

VOZPeerAddress* VOZSocket::FindPeer(const os::SocketAddressV4& address) {
    for (auto it = peers_.Begin(); !it.IsEnd(); it.Next()) {
        if ((*it.Get())->Matches(address)) return *it.Get();
    }
    return nullptr;
}

// ---- VOZEndpoint ----

VOZEndpoint::~VOZEndpoint() {
    Close();
    sendQueue_.DeleteAll();
}

void VOZEndpoint::SetLargestPayload(uint32_t bytes) {
    largestPayload_ = bytes < voz::kLargestPayload ? bytes : voz::kLargestPayload;
}

void VOZEndpoint::Transmit(VOZPacket* packet) {
    if (!peer_) return;
    const float now = GetSecondsSinceStart();
    packet->sendCount++;
    packet->lastSendTime = now;
    packet->acknowledge = lastReceived_;
    lastSendTime_ = now;
    lastAcknowledged_ = lastReceived_;

    const uint32_t size = packet->PayloadSize();
    datagram_.resize(voz::kHeaderSize + size_t(size));
    datagram_[0] = packet->sequence;
    datagram_[1] = packet->acknowledge;
    if (size > 0) std::memcpy(datagram_.data() + voz::kHeaderSize, packet->PayloadData(), size);
    // A send error is made up for by the resend rule.
    peer_->Send(datagram_.data(), int(datagram_.size()));
}

void VOZEndpoint::TransmitBare() {
    VOZPacket bare;
    Transmit(&bare);
}

void VOZEndpoint::TransmitDisconnect() {
    VOZPacket disconnect;
    disconnect.WriteByte(0);
    Transmit(&disconnect);
}

void VOZEndpoint::LeavePeer() {
    if (!peer_) return;
    TransmitDisconnect();
    peer_->ClearReceiveCallback();
    peer_ = nullptr;
}

void VOZEndpoint::DeleteReceivedAndInFlight() {
    early_.DeleteAll();
    inFlight_.DeleteAll();
    connection_++;
}

void VOZEndpoint::Connect(VOZPeerAddress* peer) {
    LeavePeer();
    DeleteReceivedAndInFlight();
    OnDisconnect();

    const float now = GetSecondsSinceStart();
    lastSendTime_ = now;
    lastReceiveTime_ = now;
    lastReceived_ = 0;
    lastAcknowledged_ = 0;
    nextSendSequence_ = 1;
    nextExpectedSequence_ = 1;
    largestPayload_ = voz::kLargestPayload;
    largestEarly_ = voz::kMaxEarly;

    peer_ = peer;
    if (peer_) peer_->SetReceiveCallback(&VOZEndpoint::ReceiveDatagram, this);
}

void VOZEndpoint::Close() {
    LeavePeer();
    DeleteReceivedAndInFlight();
    OnDisconnect();
}

bool VOZEndpoint::QueuePacket(VOZPacket* packet) {
    if (!peer_ || !packet || sendQueue_.Count() > voz::kMaxQueued) return false;
    sendQueue_.PushBack(packet);
    return true;
}

bool VOZEndpoint::QueuePacketFirst(VOZPacket* packet) {
    if (!peer_ || !packet || sendQueue_.Count() > voz::kMaxQueued) return false;
    BlockList<VOZPacket*, 16> waiting = std::move(sendQueue_);
    sendQueue_.PushBack(packet);
    while (waiting.Count() > 0) sendQueue_.PushBack(waiting.PopFront());
    return true;
}

int VOZEndpoint::RemoveQueued(const std::function<bool(VOZPacket&)>& remove) {
    int removed = 0;
    for (auto it = sendQueue_.Begin(); !it.IsEnd();) {
        if (remove(**it.Get())) {
            DeletePacket(*it.Get());
            it = sendQueue_.Erase(it);
            ++removed;
        } else {
            it.Next();
        }
    }
    return removed;
}

void VOZEndpoint::ReceiveDatagram(void* user, const uint8_t* data, int count) {
    auto* endpoint = static_cast<VOZEndpoint*>(user);
    if (!endpoint || count < voz::kHeaderSize) return;
    // Too long a payload is dropped before anything is allocated for it.
    const uint32_t payload = uint32_t(count - voz::kHeaderSize);
    if (payload > endpoint->largestPayload_) return;
    auto* packet = Ryn::Alloc::New<VOZPacket>(data + voz::kHeaderSize, payload);
    packet->sequence = data[0];
    packet->acknowledge = data[1];
    endpoint->ReceivePacket(packet);
}

void VOZEndpoint::ReceivePacket(VOZPacket* packet) {
    if (!packet) return;
    if (!peer_ || packet->PayloadSize() > largestPayload_) {
        DeletePacket(packet);
        return;
    }
    if (packet->acknowledge != 0) Acknowledge(packet->acknowledge);

    if (packet->sequence == 0) {
        const uint32_t size = packet->PayloadSize();
        DeletePacket(packet);
        if (size == 0) lastReceiveTime_ = GetSecondsSinceStart();
        if (size == 1) Close();
        return;
    }

    const int ahead = CycleDistance(nextExpectedSequence_, packet->sequence);
    if (ahead == 0) {
        DeliverInOrder(packet);
        return;
    }
    // Only the next stretch of the cycle can be ahead: anything farther is an
    // old duplicate, which held would come out a cycle later as new.
    if (ahead <= largestEarly_) {
        HoldEarly(packet);
        return;
    }
    // Already delivered: the peer missed our acknowledgement, so owe it again
    // (when one is owed already, it goes out anyway).
    if (lastReceived_ == lastAcknowledged_) lastAcknowledged_ = 0;
    DeletePacket(packet);
}

void VOZEndpoint::DeliverInOrder(VOZPacket* packet) {
    const uint32_t connection = connection_;
    while (packet) {
        if (lastReceived_ == lastAcknowledged_) lastSendTime_ = GetSecondsSinceStart();
        lastReceived_ = packet->sequence;
        nextExpectedSequence_ = voz::NextSequence(nextExpectedSequence_);
        packet->Rewind();
        HandlePacket(packet);
        DeletePacket(packet);
        // The owner may have closed or reconnected meanwhile: the held packets
        // belonged to the old connection and are gone.
        if (connection_ != connection) return;
        lastReceiveTime_ = GetSecondsSinceStart();

        packet = nullptr;
        for (auto it = early_.Begin(); !it.IsEnd(); it.Next()) {
            if ((*it.Get())->sequence == nextExpectedSequence_) {
                packet = *it.Get();
                early_.Erase(it);
                break;
            }
        }
    }
}

void VOZEndpoint::HoldEarly(VOZPacket* packet) {
    for (auto it = early_.Begin(); !it.IsEnd(); it.Next()) {
        if ((*it.Get())->sequence == packet->sequence) {
            DeletePacket(packet);
            return;
        }
    }
    if (early_.Count() >= largestEarly_) {
        DeletePacket(packet);
        return;
    }
    early_.PushBack(packet);
}

void VOZEndpoint::Acknowledge(uint8_t number) {
    if (inFlight_.Count() == 0) return;
    const uint8_t oldest = (*inFlight_.At(0))->sequence;
    const uint8_t newest = (*inFlight_.At(inFlight_.Count() - 1))->sequence;
    // Only numbers from just before the oldest to the last sent acknowledge
    // anything: a stray byte would otherwise free undelivered packets.
    const int reach = CycleDistance(oldest, newest);
    const int distance = CycleDistance(oldest, number);
    if (distance > reach) return;
    while (inFlight_.Count() > 0 && CycleDistance(oldest, (*inFlight_.At(0))->sequence) <= distance) {
        DeletePacket(inFlight_.PopFront());
    }
}

void VOZEndpoint::Update() {
    if (!peer_) return;
    const float now = GetSecondsSinceStart();

    // Only the oldest is resent: later ones wait behind it at the peer
    // anyway, and resending them too would end every update early.
    if (inFlight_.Count() > 0) {
        VOZPacket* oldest = *inFlight_.At(0);
        if (oldest->lastSendTime < now - voz::kResendSeconds) {
            if (oldest->sendCount < voz::kMaxSends) {
                Transmit(oldest);
            } else {
                Close();  // the peer is gone; what is queued waits for the next connection
            }
            return;
        }
    }

    while (inFlight_.Count() < voz::kMaxInFlight && sendQueue_.Count() > 0) {
        VOZPacket* packet = sendQueue_.PopFront();
        packet->sequence = nextSendSequence_;
        nextSendSequence_ = voz::NextSequence(nextSendSequence_);
        inFlight_.PushBack(packet);
        Transmit(packet);
    }

    const bool acknowledgementOwed = lastReceived_ != lastAcknowledged_;
    if (acknowledgementOwed && now - voz::kAcknowledgeDelaySeconds > lastSendTime_) {
        TransmitBare();
    } else if (now - keepAliveInterval_ > lastSendTime_) {
        TransmitBare();
    } else if (now - voz::kSilenceSeconds > lastReceiveTime_) {
        Close();
    }
}
