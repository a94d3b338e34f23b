// The program's two ways of reporting to the engine log: LogPrintf for
// diagnostics, FatalError for conditions it cannot survive.
#pragma once
#include <cstdarg>

// Formats printf-style and writes one line to the engine log under the
// client "Korvex". Texts begin with the reporting routine and "> ".
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintfV(const char* format, va_list args);

// Logs like LogPrintf, shows the text (standard error here: there is no
// message box) and ends the process at once with exit code 1.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
