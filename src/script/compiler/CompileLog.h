// The message sink of one compile: texts in frame memory, kept in order in a
// queue and drained front to back by the log's owner.
#pragma once
#include <cstddef>

#include "script/utils/FrameMemory.h"
#include "script/utils/Queue.h"

namespace GSCompiler {

class CompileLog {
public:
    CompileLog();
    CompileLog(const CompileLog&) = delete;
    CompileLog& operator=(const CompileLog&) = delete;

    // Copies the text in; false when memory runs out (the message is lost).
    bool Add(const char* text);
    // The oldest message not yet taken, or null when none is left.
    const char* Take();
    std::size_t Count() const { return messages_.Count(); }

private:
    Utils::FrameMemory texts_;
    Utils::Queue<const char*> messages_;
};

}  // namespace GSCompiler
