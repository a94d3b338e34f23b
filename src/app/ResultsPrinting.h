// Printing a command's results log, and the script system's log sink.
#pragma once

class ResultsLog;

void PrintResultsLog(ResultsLog& log);
void ScriptLogSink(const char* format, ...) __attribute__((format(printf, 1, 2)));
