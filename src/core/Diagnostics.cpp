// LogPrintf and FatalError: the program's lines in the engine log under the
// client "Korvex", and its way out when it cannot go on.
#include "core/Diagnostics.h"

#include <cstdio>

#include "os/Process.h"
#include "ryn/Log.h"
#include "ryn/String.h"

namespace {

constexpr int kLogLevel = 2;
constexpr int kFatalExitCode = 1;

// A function-local static, so a LogPrintf made by another static
// initialiser still finds the client, whatever the order of initialisation.
Ryn::LogClient* KorvexLogClient() {
    static Ryn::LogClient* const client = Ryn::Log::GetClient("Korvex");
    return client;
}

// Fetches the client before main, once for the whole process.
[[maybe_unused]] Ryn::LogClient* const g_fetchedBeforeMain = KorvexLogClient();

void WriteToLog(const Ryn::AnsiString& text) {
    Ryn::LogClient* client = KorvexLogClient();
    client->SetLevel(kLogLevel);
    client->OutputString("%s", text.c_str());
}

}  // namespace

void LogPrintfV(const char* format, va_list args) {
    Ryn::AnsiString text;
    text.Add(format, args);
    WriteToLog(text);
}

void LogPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogPrintfV(format, args);
    va_end(args);
}

void FatalError(const char* format, ...) {
    Ryn::AnsiString text;
    va_list args;
    va_start(args, format);
    text.Add(format, args);
    va_end(args);
    WriteToLog(text);
    // No message box here: the text goes to standard error and nobody waits.
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    os::TerminateCurrentProcess(kFatalExitCode);
}
