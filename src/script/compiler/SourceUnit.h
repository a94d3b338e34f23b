// The state of one source file while it is compiled: its syntax-node pool
// and texts, its name and library ids, the top of its tree, its error count
// and the log its messages go to.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/compiler/SourceLoader.h"
#include "script/compiler/SyntaxNode.h"
#include "script/utils/FrameMemory.h"
#include "script/utils/MemoryBudget.h"

namespace GSCompiler {

class CompileLog;
class GSCompilerContext;

// The syntax nodes of one source unit. Nodes live until the unit goes, so
// they are handed out in order from large chunks: the tree lies in memory in
// the order the parser made it, which the checks and the code generator walk.
class NodeArena {
public:
    NodeArena() = default;
    ~NodeArena();
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // Uninitialised room for one node; null without memory.
    SyntaxNode* Alloc() {
        if (next_ == end_ && !AddChunk()) return nullptr;
        ++count_;
        PrefetchAhead<1>(next_);
        return next_++;
    }
    std::size_t Count() const { return count_; }

private:
    bool AddChunk();

    std::vector<SyntaxNode*> chunks_;
    SyntaxNode* next_ = nullptr;
    SyntaxNode* end_ = nullptr;
    std::size_t count_ = 0;
    Utils::BudgetShare share_;
};

class SourceUnit {
public:
    // Longest formatted message.
    static constexpr std::size_t kMaxMessage = 255;

    // A null log drops the messages but still counts the errors.
    SourceUnit(GSCompilerContext* context, CompileLog* log);
    SourceUnit(const SourceUnit&) = delete;
    SourceUnit& operator=(const SourceUnit&) = delete;

    // Keeps a copy of the name for the unit's messages; false without memory.
    bool SetFileName(const char* name);
    const char* FileName() const { return fileName_; }

    // Formats at most 255 characters into the log.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Counts an error and logs "<file>(<line>) : <message>".
    void Report(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ReportAt(const char* fileName, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // Logs a whole text, however long, without formatting.
    void Add(const char* text);

    int ErrorCount() const { return errorCount_; }
    void SetErrorCount(int count) { errorCount_ = count; }
    void AddErrors(int count) { errorCount_ += count; }

    // A zeroed node with no sub-kind and no type yet; null without memory.
    SyntaxNode* NewNode(NodeClass nodeClass, int32_t kind, int32_t line);
    // A NUL-terminated copy of `length` bytes; null without memory.
    char* CopyText(const char* text, std::size_t length);
    Utils::FrameMemory& Texts() { return texts_; }

    GSCompilerContext* Context() const { return context_; }
    CompileLog* Log() const { return log_; }
    std::size_t NodeCount() const { return nodes_.Count(); }

    LibraryIds ids;
    SyntaxNode* topLevel = nullptr;  // includes, then classes, in source order

private:
    void ReportVa(const char* fileName, int line, const char* format, va_list args);

    GSCompilerContext* context_;
    CompileLog* log_;
    NodeArena nodes_;
    Utils::FrameMemory texts_;
    const char* fileName_ = "";
    int errorCount_ = 0;
};

}  // namespace GSCompiler
