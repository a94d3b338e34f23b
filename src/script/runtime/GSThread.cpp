/*
 * Moves a script thread between waiting and running as messages reach it, and reports its errors.
 * A wait installs blocks, and a message that matches one either resumes the waiting thread at the
 * block's target or is copied into the queue for a later wait. Queued copies belong to the
 * router's pool, so each path that removes one hands it back while the router can be reached.
 * Blocks and subscriptions are likewise paired, one Subscribe for each block added.
 */
#include "script/runtime/GSThread.h"

#include <string>

#include "ryn/String.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSRouter.h"

namespace GSRuntime {

GSThread* g_gsCurrentThread = nullptr;
GSContext* g_gsCurrentContext = nullptr;

void GSThread::Reset() {
    // Clearing the stack releases only what frames hold, so a Message that no run has taken over
    // is released here. The field is nulled first so that the reference cannot be released twice.
    if (GSReference offered = offered_) {
        offered_ = nullptr;
        Release(offered);
    }
    stack.Clear();
    DropQueued();
    WithdrawBlocks();
    state = kRunning;
    resumePosition = 0;
    staticMark = 0;
    waitTimer = 0;
}

namespace {

// The game object an exception concerns: the thread's owner, else the
// nearest frame's me owned by a game object.
GSGameObject* ConcernedGameObject(const GSThread& thread) {
    if (thread.owner) return thread.owner;
    for (const GSWord* record = thread.stack.frame; record; record = GSStack::FramePrevious(record)) {
        const GSScriptInstance* me = GSScriptInstance::Of(WordReference(GSStack::FrameBase(record)[0]));
        if (me && me->owner) {
            if (GSGameObject* gameObject = me->owner->AsGameObject()) return gameObject;
        }
    }
    return nullptr;
}

}  // namespace

bool GSThread::RaiseException(const char* text, bool continues) {
    // Set before the hook is called, so the hook already sees a stopped thread when the error does
    // not continue.
    if (!continues) state = kStopped;
    std::string report = text ? text : "";
    if (stack.frame) {
        const GSFunctionRecord* function = GSStack::FrameFunction(stack.frame);
        const char* file = function->library ? function->library->Name().c_str() : "";
        report += " (file ";
        report += file;
        report += ")";
    }
    LogLine("%s", report.c_str());
    if (ExceptionFunction hook = GetExceptionFunction()) {
        hook(report.c_str(), &stack, ConcernedGameObject(*this), continues);
    }
    return false;
}

GSRouter* GSThread::OwnerRouter() const { return owner ? owner->router : nullptr; }

const GSThread::Block* GSThread::MatchingBlock(const GSMessage& message) const {
    for (std::size_t i = 0; i < blocks_.Count(); ++i) {
        if (TypesMatch(blocks_[i].major, blocks_[i].minor, message)) return &blocks_[i];
    }
    return nullptr;
}

bool GSThread::AddBlock(uint16_t major, uint16_t minor, int32_t target) {
    GSRouter* router = OwnerRouter();
    // The block is stored before subscribing, so a failed append leaves no subscription behind.
    // Two blocks with the same major subscribe twice, and WithdrawBlocks gives back both.
    if (!router || !blocks_.Append({major, minor, target})) return false;
    router->Subscribe(owner, major);
    return true;
}

void GSThread::WithdrawBlocks() {
    if (GSRouter* router = OwnerRouter()) {
        for (std::size_t i = 0; i < blocks_.Count(); ++i) router->Unsubscribe(owner, blocks_[i].major);
    }
    blocks_.Clear();
}

void GSThread::LeaveRouter(GSRouter& router) {
    for (std::size_t i = queued_.Count(); i > 0; --i) router.ReturnToPool(queued_[i - 1]);
    queued_.Clear();
    blocks_.Clear();
}

void GSThread::DropQueued() {
    if (GSRouter* router = OwnerRouter()) {
        for (std::size_t i = queued_.Count(); i > 0; --i) router->ReturnToPool(queued_[i - 1]);
    }
    queued_.Clear();
}

void GSThread::ReportOverflow(GSRouter& router, const GSMessage& message) {
    Ryn::AnsiString report;
    report.Setf("Message Queue Overflow for node %d (discarded message follows)\n", owner->id);
    report.Std() += router.DescribeMessage(message);
    report.Addf(" thread state is %d\n messages already in queue follow:\n", state);
    for (std::size_t i = 0; i < queued_.Count(); ++i) report.Std() += router.DescribeMessage(*queued_[i]);
    // The report has to be complete by now, because describing the queued messages reads copies
    // that this returns to the pool.
    DropQueued();
    RaiseException(report.c_str(), true);
}

bool GSThread::PostMessage(GSMessage* message, bool queue) {
    GSRouter* router = OwnerRouter();
    if (!message || !router || !owner->context) return false;
    const Block* block = MatchingBlock(*message);
    if (!block) return false;
    if (state == kWaiting) {
        // Blocks are tried in the order they were added, so the earliest match decides where the
        // code resumes.
        resumePosition = block->target;
        GSClass* cls = owner->GetGSClass();
        GSReference made = cls && cls->machine ? MakeMessageObject(*cls->machine, owner->context, *message) : nullptr;
        if (stack.PushWord(reinterpret_cast<GSWord>(made))) {
            // The stack word holds the count, and offered_ only remembers it until a run calls
            // TakeOffered or Reset releases it.
            offered_ = made;
        } else {
            // Nothing was pushed, so the count on the new object has no other holder.
            Release(made);
        }
        state = kRunning;
        waitTimer = 0;
        return true;
    }
    // The message matched, which is all a caller that does not ask for queueing wants to know.
    if (!queue) return true;
    if (queued_.Count() >= kMaxQueued) {
        ReportOverflow(*router, *message);
        return true;
    }
    GSMessage* copy = router->PoolCopy(*message);
    if (!copy) return false;
    if (!queued_.Append(copy)) {
        // The copy never entered the queue, so it must go back to the pool here.
        router->ReturnToPool(copy);
        return false;
    }
    return true;
}

// Call this with the new blocks installed and the state kWaiting; a thread already running would
// accept the first match without being given it. With one block for type A and A, B, A, C held,
// the first A resumes the thread, the second stays queued, and B and C go back to the pool.
bool GSThread::RetryQueuedMessages() {
    GSRouter* router = OwnerRouter();
    if (!router) return state == kRunning;
    // Survivors are compacted in place: the write index never passes the read.
    const std::size_t count = queued_.Count();
    queued_.Clear();
    bool resumed = false;
    for (std::size_t i = 0; i < count; ++i) {
        GSMessage* message = queued_.Data()[i];
        // Passing false for queue keeps PostMessage from appending to the array being compacted.
        if (!resumed && PostMessage(message, false)) {
            resumed = state == kRunning;
            router->ReturnToPool(message);
        } else if (resumed && MatchingBlock(*message)) {
            // At least one message has been used up by now, so the survivors fit in the storage
            // the array already has.
            queued_.Append(message);
        } else {
            router->ReturnToPool(message);
        }
    }
    return state == kRunning;
}

}  // namespace GSRuntime
