// A cooperative script thread: its state, its value stack, its wait timer
// and its owner (a game object; none for the machine's main thread), and the
// one way natives and the runtime report script errors.
#pragma once
#include <cstdint>

#include "script/runtime/GSStack.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSContext;
class GSGameObject;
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

    GSThread(GSGameObject* owner, int32_t staticMark) : staticMark(staticMark), owner(owner) {}
    ~GSThread() override { Reset(); }

    // Empties the stack and starts over: running, not static, no timer.
    void Reset();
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
};

}  // namespace GSRuntime
