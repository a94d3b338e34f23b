/*
 * Carries named messages between recipients over pipe ends. AttachPipe chains an end into its
 * recipient's list, NotifyPeers passes a message to the peers of the chained ends, and Close takes
 * an end out and tells its listener. A dying recipient closes the ends it still holds.
 */
#include "core/NuMessage.h"

#include <vector>

const Ryn::PString& MessageListUpdated() {
    static const Ryn::PString* name = new Ryn::PString("list-updated");
    return *name;
}

const Ryn::PString& MessageListDestroyed() {
    static const Ryn::PString* name = new Ryn::PString("list-destroyed");
    return *name;
}

const Ryn::PString& MessagePipeClosed() {
    static const Ryn::PString* name = new Ryn::PString("pipe-closed");
    return *name;
}

void NuMessagePipe::Close() {
    // Cleared before the call, so a nested Close of this end does not tell the listener again.
    NuMessageRecipient* listener = closeListener;
    closeListener = nullptr;
    link.Unlink();
    if (listener) listener->ReceiveMessage(NuMessageData(MessagePipeClosed(), reinterpret_cast<uintptr_t>(peer)));
}

NuMessageRecipient::~NuMessageRecipient() {
    while (ListLink<NuMessagePipe>* first = pipes.First()) first->GetOwner()->Close();
}

int NuMessageRecipient::ReceiveMessage(const NuMessageData& message) {
    if (NuMessageRecipient* delegate = GetDelegate()) return delegate->ReceiveMessage(message);
    return 1;
}

void NuMessageRecipient::AttachPipe(NuMessagePipe& end, NuMessageRecipient* peer, NuMessageRecipient* closeListener) {
    end.peer = peer;
    end.closeListener = closeListener;
    InsertFront(pipes, end.link);
}

void NuMessageRecipient::NotifyPeers(const NuMessageData& message) {
    // A peer may close pipes while it is told: walk a copy.
    std::vector<NuMessageRecipient*> peers;
    // Ends are chained at the front, so the newest peer hears first; a peer on two ends hears
    // twice.
    for (ListLink<NuMessagePipe>* l = pipes.First(); l; l = l->Next())
        if (l->GetOwner()->peer) peers.push_back(l->GetOwner()->peer);
    for (NuMessageRecipient* peer : peers) peer->ReceiveMessage(message);
}
