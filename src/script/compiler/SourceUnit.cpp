/*
 * Hands out the memory and takes the messages of a source while it is compiled. Syntax nodes are
 * carved from chunks of 4096, each charged to a memory budget before it is obtained and given back
 * with the arena; names and copied text come from the unit's frame memory. Both report forms run
 * through one routine that counts the error first and then formats it for the log, if there is
 * one.
 */
#include "script/compiler/SourceUnit.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "ryn/Alloc.h"
#include "script/compiler/CompileLog.h"
#include "script/utils/BlockMemory.h"

namespace GSCompiler {

namespace {
constexpr std::size_t kNodesPerChunk = 4096;
constexpr std::size_t kChunkBytes = kNodesPerChunk * sizeof(SyntaxNode);
}  // namespace

NodeArena::~NodeArena() {
    // Kept for the next unit: a compile makes and drops a unit per file.
    for (SyntaxNode* chunk : chunks_) {
        Utils::KeepOrFreeBlock(chunk, kChunkBytes);
        share_.Give(kChunkBytes);
    }
}

// The budget is charged first, and a block kept from an earlier unit is preferred to a fresh one.
// Failure leaves next_ and end_ as they were, so a later Alloc tries again.
bool NodeArena::AddChunk() {
    if (!share_.Take(kChunkBytes)) return false;
    void* memory = Utils::TakeKeptBlock(kChunkBytes);
    if (!memory) memory = Ryn::Alloc::TryNewBytes(kChunkBytes);
    try {
        if (memory) chunks_.push_back(static_cast<SyntaxNode*>(memory));
    } catch (const std::bad_alloc&) {
        // The list could not grow: the block goes back here, and the null lets the check below
        // return the budget share as well.
        Utils::KeepOrFreeBlock(memory, kChunkBytes);
        memory = nullptr;
    }
    if (!memory) {
        share_.Give(kChunkBytes);
        return false;
    }
    next_ = chunks_.back();
    end_ = next_ + kNodesPerChunk;
    return true;
}

SourceUnit::SourceUnit(GSCompilerContext* context, CompileLog* log) : context_(context), log_(log) {}

bool SourceUnit::SetFileName(const char* name) {
    char* copy = Texts().StrDup(name ? name : "");
    if (!copy) return false;
    fileName_ = copy;
    return true;
}

void SourceUnit::Print(const char* format, ...) {
    if (!log_) return;
    char text[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_->Add(text);
}

void SourceUnit::ReportVa(const char* fileName, int line, const char* format, va_list args) {
    ++errorCount_;
    if (!log_) return;
    char message[kMaxMessage + 1];
    std::vsnprintf(message, sizeof message, format, args);
    // Print cuts the whole line at 255 characters again, so a long file name shortens the message.
    Print("%s(%d) : %s", fileName, line, message);
}

void SourceUnit::Report(int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportVa(fileName_, line, format, args);
    va_end(args);
}

void SourceUnit::ReportAt(const char* fileName, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportVa(fileName ? fileName : "", line, format, args);
    va_end(args);
}

void SourceUnit::Add(const char* text) {
    if (log_) log_->Add(text);
}

SyntaxNode* SourceUnit::NewNode(NodeClass nodeClass, int32_t kind, int32_t line) {
    SyntaxNode* node = nodes_.Alloc();
    if (!node) return nullptr;
    std::memset(node, 0, sizeof *node);
    node->nodeClass = nodeClass;
    node->kind = kind;
    node->op = -1;
    node->line = line;
    node->typeCode = TypeCode::None;
    return node;
}

char* SourceUnit::CopyText(const char* text, std::size_t length) {
    auto* copy = static_cast<char*>(Texts().Alloc(length + 1, 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

}  // namespace GSCompiler
