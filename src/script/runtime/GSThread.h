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

class GSThread : public Utils::IDoubleLinkListNode {
public:
    enum State : int32_t { kRunning = 0, kWaiting = 1, kStopped = 2 };
    // Sleeps of this length or less do nothing.
    static constexpr float kShortestSleep = 0.000001f;

    GSThread(GSGameObject* owner, int32_t staticMark) : staticMark(staticMark), owner(owner) {}
    ~GSThread() override { Reset(); }

    // Empties the stack and starts over: running, not static, no timer.
    void Reset();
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
