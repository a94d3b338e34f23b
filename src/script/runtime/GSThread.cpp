#include "script/runtime/GSThread.h"

#include <string>

#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLog.h"
#include "script/runtime/GSMachine.h"

namespace GSRuntime {

GSThread* g_gsCurrentThread = nullptr;
GSContext* g_gsCurrentContext = nullptr;

void GSThread::Reset() {
    stack.Clear();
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

// Interfaces whose bodies follow: they refuse until then.
bool GSThread::PostMessage(GSMessage*, bool) { return false; }
bool GSThread::RetryQueuedMessages() { return false; }
bool GSThread::AddBlock(uint16_t, uint16_t, int32_t) { return false; }
void GSThread::WithdrawBlocks() {}

}  // namespace GSRuntime
