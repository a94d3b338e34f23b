// Named messages between objects: a recipient keeps the pipe ends attached
// to it and tells their peers when something happened to it.
#pragma once
#include <cstdint>

#include "core/ListLink.h"
#include "ryn/PString.h"

class NuMessageRecipient;

struct NuMessageData {
    NuMessageData(Ryn::PString messageName, uintptr_t messageWord) : name(std::move(messageName)), word(messageWord) {}
    virtual ~NuMessageData() = default;

    Ryn::PString name;
    uintptr_t word;  // the sending object, or the closed pipe end's peer
};

// The message names, interned once per process.
const Ryn::PString& MessageListUpdated();    // "list-updated"
const Ryn::PString& MessageListDestroyed();  // "list-destroyed"
const Ryn::PString& MessagePipeClosed();     // "pipe-closed"

// One end of a pipe, attached to the recipient that owns it. The caller owns
// the end object; closing only detaches it.
struct NuMessagePipe {
    NuMessagePipe() : link(this) {}
    NuMessagePipe(const NuMessagePipe&) = delete;
    NuMessagePipe& operator=(const NuMessagePipe&) = delete;

    // Detaches the end and tells its close listener, if any, "pipe-closed".
    void Close();

    ListLink<NuMessagePipe> link;
    NuMessageRecipient* closeListener = nullptr;  // told when this end closes
    NuMessageRecipient* peer = nullptr;           // receives the owner's notifications
};

class NuMessageRecipient {
public:
    NuMessageRecipient() = default;
    NuMessageRecipient(const NuMessageRecipient&) = delete;
    NuMessageRecipient& operator=(const NuMessageRecipient&) = delete;
    // Closes every attached pipe end.
    virtual ~NuMessageRecipient();

    virtual NuMessageRecipient* GetDelegate() { return nullptr; }
    // Forwards to the delegate when there is one; otherwise 1.
    virtual int ReceiveMessage(const NuMessageData& message);

    // Attaches a pipe end to this recipient, with the peer that hears from it.
    void AttachPipe(NuMessagePipe& end, NuMessageRecipient* peer, NuMessageRecipient* closeListener);

protected:
    // Sends the message to the peer of every attached end, in list order.
    void NotifyPeers(const NuMessageData& message);

    ListHead<NuMessagePipe> pipes;
};
