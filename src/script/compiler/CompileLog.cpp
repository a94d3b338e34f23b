/*
 * Queues private copies of messages, so callers may free their text after adding it.
 */
#include "script/compiler/CompileLog.h"

namespace GSCompiler {

namespace {
constexpr std::size_t kQueueStep = 128;
}

CompileLog::CompileLog() : messages_(kQueueStep) {}

bool CompileLog::Add(const char* text) {
    char* copy = texts_.StrDup(text ? text : "");
    // A failed copy is not queued: a null entry would end the caller's drain loop early.
    return copy && messages_.Push(copy);
}

const char* CompileLog::Take() { return messages_.Pop(); }

}  // namespace GSCompiler
