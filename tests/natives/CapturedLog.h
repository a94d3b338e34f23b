// The script log's lines, whole, caught while a CapturedLog lives; at its end
// the log function it replaced is back (an outer CapturedLog's among them).
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "script/runtime/GSLog.h"

class CapturedLog {
public:
    CapturedLog() : outer_(current_), outerFunction_(GSRuntime::GetLogFunction()) {
        current_ = this;
        GSRuntime::SetLogFunction(&Capture);
    }
    ~CapturedLog() {
        current_ = outer_;
        GSRuntime::SetLogFunction(outerFunction_);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines;

private:
    static void Capture(const char* format, ...) {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        std::string line(length > 0 ? std::size_t(length) : 0, '\0');
        if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
        va_end(again);
        if (current_) current_->lines.push_back(std::move(line));
    }

    static inline CapturedLog* current_ = nullptr;
    CapturedLog* outer_;
    GSRuntime::LogFunction outerFunction_;
};
