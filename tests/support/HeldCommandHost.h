// Test support: a command host played by the test on a real daemon. Work the
// daemon hands to a host (a validation, a texture conversion) waits in the
// daemon until the test answers it, so a request is caught in the middle of
// its work without timing: the call's arrival is the event the test waits on.
// Frames are written by hand from the protocol's description; every wait is
// bounded, and dropping the host fails a call still held.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/Bytes.h"
#include "support/DaemonRecord.h"
#include "support/RawPeer.h"

class HeldCommandHost {
public:
    // Call ids.
    static constexpr int32_t kValidate = 0;
    static constexpr int32_t kTextureConvert = 1;

    // Registers on a connection of its own with the daemon that owns the
    // database now, as an idle host: the daemon's next call comes here.
    explicit HeldCommandHost(const std::string& databasePath) {
        DaemonRecordView record;
        if (!ReadDaemonRecord(databasePath, &record) || record.port <= 0 || record.port > 0xFFFF) return;
        peer_ = std::make_unique<RawPeer>(uint16_t(record.port));
        // The hellos, then BecomeCommandHost (140) and its empty reply.
        Bytes reply;
        registered_ = peer_->Connected() && peer_->Handshake(databasePath) && peer_->Send(RequestFrame(140, 1)) &&
                      peer_->Receive(12, &reply) && reply == ReplyFrame(1);
    }
    ~HeldCommandHost() { Drop(); }
    HeldCommandHost(const HeldCommandHost&) = delete;
    HeldCommandHost& operator=(const HeldCommandHost&) = delete;

    bool Registered() const { return registered_; }

    // True once the daemon has handed over a call (a note of type 1 whose
    // body opens with the call id), the id in `commandId`; false when none
    // comes within the limit.
    bool AwaitCall(int32_t* commandId, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        RawPeer::Frame frame;
        if (!registered_ || !peer_->ReadFrame(&frame, limit)) return false;
        if (frame.tag != kNoteTag || frame.word != 1 || frame.body.size() < 4) return false;
        *commandId = RawPeer::Word(frame.body, 0);
        return true;
    }

    // Answers the call held with CommandHostAnswer (141): an empty results
    // log (version 0, no entry), then the call's result as `result` holds it.
    bool Answer(const Bytes& result) {
        return registered_ && peer_->Send(RequestFrame(141, 2, Concat({Le32(0), Le32(0), result})));
    }

    // Ends the connection: a call still held fails in the daemon.
    void Drop() {
        if (peer_) peer_->Close();
    }

private:
    std::unique_ptr<RawPeer> peer_;
    bool registered_ = false;
};
