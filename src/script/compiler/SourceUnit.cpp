#include "script/compiler/SourceUnit.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "script/compiler/CompileLog.h"

namespace GSCompiler {

namespace {
constexpr std::size_t kNodesPerBlock = 1024;
constexpr std::size_t kReleaseThreshold = 4096;
}  // namespace

SourceUnit::SourceUnit(GSCompilerContext* context, CompileLog* log) : context_(context), log_(log) {
    nodes_.Init(kReleaseThreshold, sizeof(SyntaxNode), kNodesPerBlock);
}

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
    auto* node = static_cast<SyntaxNode*>(nodes_.Alloc());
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
