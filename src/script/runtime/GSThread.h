// A cooperative script thread: its state, its value stack, its wait timer
// and its owner (a game object; none for the machine's main thread), the
// blocks of the wait it waits in and the messages held for them, and the
// one way natives and the runtime report script errors.
#pragma once
#include <cstdint>

#include "script/runtime/GSMessage.h"
#include "script/runtime/GSStack.h"
#include "script/utils/Array.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSContext;
class GSGameObject;
class GSRouter;
class GSThread;

// The thread the interpreter is running and its context; null between runs.
extern GSThread* g_gsCurrentThread;
extern GSContext* g_gsCurrentContext;

// What a run of a thread gives; the names are what reports print.
enum ExecuteResult : int {
    ER_Done = 0,
    ER_Blocked = 1,
    ER_IllegalInstruction = 2,
    ER_DivideByZero = 3,
    ER_NullArrayReference = 4,
    ER_ArrayOutOfBounds = 5,
    ER_ArrayRangeError = 6,
    ER_NullStringReference = 7,
    ER_StringOutOfBounds = 8,
    ER_NullReference = 9,
    ER_ClassCreateError = 10,
    ER_NativeCallError = 11,
    ER_StackOverflow = 12,
    ER_NoStackFrame = 13,
    ER_ThreadError = 14,
    ER_StackReturnError = 15,
    ER_Exception = 16,
    ER_LinkError = 17,
    ER_Timeout = 18,
};
const char* ExecuteResultName(int code);

// Code bytes one outermost run (with the runs nested in it) may execute.
constexpr int64_t kRunBudget = int64_t(1) << 24;

class GSThread : public Utils::IDoubleLinkListNode {
public:
    enum State : int32_t { kRunning = 0, kWaiting = 1, kStopped = 2 };
    // Sleeps of this length or less do nothing.
    static constexpr float kShortestSleep = 0.000001f;

    // Messages held for a running thread's blocks; one more is an overflow.
    static constexpr std::size_t kMaxQueued = 1024;

    // One `on` clause of a wait: message types and where its code begins.
    struct Block {
        uint16_t major;
        uint16_t minor;  // 1: any
        int32_t target;
    };

    GSThread(GSGameObject* owner, int32_t staticMark) : staticMark(staticMark), owner(owner) {}
    ~GSThread() override { Reset(); }

    // Empties the stack and starts over: running, not static, no timer, no
    // blocks (their subscriptions given back), held messages back to the pool.
    void Reset();

    // Offers a message. Waiting: the first matching block resumes the
    // thread at its target with a Message object on top. Otherwise a match
    // is accepted, and held for the next wait when queue is asked; the
    // 1025th held one raises the overflow report and drops them all. False
    // when no block matches, or without an owner in a router and context.
    bool PostMessage(GSMessage* message, bool queue);
    // Offers the held messages to new blocks: the first match resumes the
    // thread, later matches stay, the rest are dropped. True when running.
    bool RetryQueuedMessages();
    // Installs a wait's block, subscribing the owner to its major.
    bool AddBlock(uint16_t major, uint16_t minor, int32_t target);
    // Gives back every block's subscription; no blocks after.
    void WithdrawBlocks();
    // The owner is leaving router: held messages go back to its pool; the
    // blocks go without their subscriptions, which leave with the node.
    void LeaveRouter(GSRouter& router);
    std::size_t BlockCount() const { return blocks_.Count(); }
    const Block& BlockAt(std::size_t i) const { return blocks_[i]; }
    std::size_t QueuedCount() const { return queued_.Count(); }
    const GSMessage& QueuedAt(std::size_t i) const { return *queued_[i]; }
    // The next run takes over the Message a resumption pushed.
    void TakeOffered() { offered_ = nullptr; }
    // Runs the thread for one step of elapsed seconds from where it last
    // stopped, until it waits (ER_Blocked), finishes (ER_Done) or fails (the
    // code, reported and the stack cleared).
    int Execute(float elapsed);
    // Reports text as a script exception: "%s (file %s)" with the innermost
    // frame's library, to the log and the exception hook. Without continues
    // the thread stops. Always false, for natives to pass on.
    bool RaiseException(const char* text, bool continues);

    int32_t state = kRunning;
    int32_t resumePosition = 0;
    int32_t staticMark = 0;  // 1 for the machine's main thread
    GSStack stack;
    float waitTimer = 0;
    GSGameObject* owner = nullptr;

private:
    GSRouter* OwnerRouter() const;
    // The first block, in order, that the message matches; null for none.
    const Block* MatchingBlock(const GSMessage& message) const;
    void ReportOverflow(GSRouter& router, const GSMessage& message);
    void DropQueued();

    // Both grow only, in steps of 4.
    Utils::Array<Block, 4> blocks_;
    Utils::Array<GSMessage*, 4> queued_;  // pool copies, oldest first
    // The Message pushed by a resumption until a run takes it: the stack's
    // ending releases only what frames hold.
    GSReference offered_ = nullptr;

public:
    // The type ids the last wait looked up, for the same wait run again in
    // the same router's names with loaded code unchanged: a thread waits in a
    // loop. Only the interpreter reads it.
    struct WaitTypes {
        static constexpr int32_t kClauses = 4;
        const uint8_t* site = nullptr;  // null: nothing kept
        uint64_t names = 0;
        uint64_t codeChanges = 0;
        uint16_t ids[2 * kClauses] = {};
    };
    WaitTypes waitTypes;
};

}  // namespace GSRuntime
