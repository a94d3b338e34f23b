// After every command line: the results log, one line per entry, and the
// summary of errors and warnings counted from the entries themselves.
#include "app/ResultsPrinting.h"

#include <cstdarg>
#include <cstdio>

#include "core/Diagnostics.h"
#include "results/ResultsLog.h"
#include "soup/KUID.h"

namespace {

const char* SeverityPrefix(int32_t severity) {
    switch (static_cast<Severity>(severity)) {
        case Severity::Note: return "; ";
        case Severity::Warning: return "! ";
        case Severity::Error: return "- ";
        case Severity::Output: return "+ ";
    }
    return "";  // a number a stream carried that names no severity
}

}  // namespace

void PrintResultsLog(ResultsLog& log) {
    log.Lock();
    log.SetWritten(true);
    int errors = 0;
    int warnings = 0;
    for (auto it = log.GetEntries().Begin(); !it.IsEnd(); it.Next()) {
        const ResultsLogEntry& entry = *it.Get();
        if (entry.Is(Severity::Warning)) ++warnings;
        if (entry.Is(Severity::Error)) ++errors;
        KUID kuid = KUID::Parse(entry.context.GetText().c_str(), false);
        std::printf("%s%s : %s\n", SeverityPrefix(entry.severity), kuid.ToTagString().c_str(),
                    entry.text.c_str());
    }
    std::printf("OK (%d Errors, %d Warnings)\n", errors, warnings);
    log.Unlock();
}

void ScriptLogSink(const char* format, ...) {
    char text[16384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    LogPrintf("ScriptLog> %s", text);
}
