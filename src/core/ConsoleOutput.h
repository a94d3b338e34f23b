// The console line writer for the program's own diagnostic lines (those of
// the crash and console handlers and of the folder maker), the text tables
// between 8-bit text and UTF-16, and where log and crash-report files go.
//
// Lines go to standard output. When the parent process created the FIFO
// "/tmp/korvex-<pid>cout" for this process (pid = this process's id) and
// holds its read end open at start-up, the lines go into that FIFO instead,
// as UTF-16LE; standard output itself is left alone, so results and summaries
// still reach it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Looks for the parent's FIFO and sends the writer's lines there, or to
// standard output when there is none (a FIFO opened earlier is closed). Runs
// once before main; never blocks.
void RedirectStdOutToPipe();

// Writes the line (8-bit text, without a line end) and a line feed.
void WriteConsoleLine(const char* line);

// Formats one line (at most 65535 characters; the text ends at its first NUL)
// and writes it with WriteConsoleLine. The wide form turns the text into
// 8-bit text with WideToAnsiText first.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsolePrintfW(const wchar_t* format, ...);

// One UTF-16 unit per byte: bytes below 0x80 keep their value, the others
// map by Windows-1252 (0x85 is U+2026, 0x93 is U+201C, 0xAB is U+00AB, ...).
std::u16string AnsiToWideText(std::string_view text);

// One byte per unit: 9, 10, 13 and 32-127 keep their value, the nine
// typographic units U+2026, U+2018, U+2019, U+201C, U+201D, U+2013, U+00AB,
// U+00B0 and U+00BB become their Windows-1252 bytes, every other unit '?'.
std::string WideToAnsiText(std::wstring_view text);

// Creates the folder and its missing parents ('/' and '\' both separate).
// True when the folder exists afterwards. An existing file of that name
// gives false with errno EEXIST; a folder that cannot be made prints
// "MakeDirectory> CreateDirectoryW returned err %d" (the errno) and gives
// false with errno set.
bool MakeDirectory(const std::string& path);

// The longest path MakeLogFilePath forms.
constexpr size_t kMaxLogFilePath = 4095;

// The path under which a new log or crash-report file is created: the
// subfolder (made if missing; none means the working folder), the file name,
// and for a name that exists already the first free one of "stem_2.ext",
// "stem_3.ext", ... ("name_2." for a name without a dot). False when the path
// would be longer than kMaxLogFilePath.
bool MakeLogFilePath(const char* subfolder, const char* fileName, std::string* outPath);

// MakeLogFilePath in two halves, for a caller that must pick the free name
// later without allocating (the crash report): the folder made and the name
// appended ...
bool MakeLogFileBase(const char* subfolder, const char* fileName, std::string* outBase);
// ... and candidate `number` for that base: the base itself for 1, the
// numbered form from 2 on. False when it does not fit. Async-signal-safe.
bool FormatLogFileCandidate(const char* base, int number, char* out, size_t capacity);
