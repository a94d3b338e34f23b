// Console line writer, 8-bit/UTF-16 text tables, and log file paths.
#include "core/ConsoleOutput.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "core/TextEncoding.h"
#include "os/Console.h"
#include "os/Process.h"
#include "ryn/LittleEndian.h"
#include "ryn/Sync.h"

namespace {

constexpr size_t kFirstFormatSize = 4096;
constexpr size_t kLastFormatSize = 65536;  // the text is cut at one less

struct ConsoleState {
    // Guards pipe, and is held for a whole line so that lines from different threads do not mix.
    Ryn::CriticalSection lock;
    int pipe = -1;  // the parent's FIFO, or -1 for standard output
};

// Never destroyed: exit handlers may still write lines.
ConsoleState& Console() {
    // Built on first use, so the initialiser of g_consoleRedirected can reach it whatever the
    // order of other globals.
    static ConsoleState* state = new ConsoleState;
    return *state;
}

// Initialising this constant is what runs the redirection before main; the comma expression only
// supplies the value.
[[maybe_unused]] const bool g_consoleRedirected = (RedirectStdOutToPipe(), true);

std::string LittleEndianBytes(const std::u16string& units) {
    std::string bytes(units.size() * 2, '\0');
    auto* out = reinterpret_cast<uint8_t*>(bytes.data());
    for (size_t i = 0; i < units.size(); ++i) Ryn::StoreLE16(units[i], out + 2 * i);
    return bytes;
}

// Windows-1252 for the bytes 0x80-0xFF, taken from the code-page converter
// so that the program has one such table.
const std::array<char16_t, 128>& HighByteUnits() {
    static const std::array<char16_t, 128> table = [] {
        std::array<char16_t, 128> units{};
        for (int i = 0; i < 128; ++i) {
            char text[8] = {static_cast<char>(0x80 + i), 0};
            // Converts in place: the 8 bytes leave room for the longer UTF-8 form. Byte 0x85
            // becomes E2 80 A6, which decodes to U+2026.
            const bool converted = ConvertCodePage(text, sizeof text, kCodePageWindows1252, kCodePageUtf8) == 0;
            units[i] = converted ? static_cast<char16_t>(DecodeUTF8Char(text)) : u'?';
        }
        return units;
    }();
    return table;
}

struct TypographicUnit {
    wchar_t unit;
    char byte;
};
constexpr TypographicUnit kTypographicUnits[] = {
    {0x2026, '\x85'}, {0x2018, '\x91'}, {0x2019, '\x92'}, {0x201C, '\x93'}, {0x201D, '\x94'},
    {0x2013, '\x96'}, {0x00AB, '\xAB'}, {0x00B0, '\xB0'}, {0x00BB, '\xBB'},
};

// Reverses HighByteUnits only for the units listed above: byte 0x80 maps to U+20AC there, but
// U+20AC comes back as '?'.
char WideUnitToAnsi(wchar_t unit) {
    if ((unit >= 32 && unit <= 127) || unit == 9 || unit == 10 || unit == 13) return static_cast<char>(unit);
    for (const TypographicUnit& t : kTypographicUnits)
        if (t.unit == unit) return t.byte;
    return '?';
}

std::string FormatLine(const char* format, va_list args) {
    va_list measure;
    // Measuring uses up a va_list, so it works on a copy and leaves args for the real formatting.
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed <= 0) return {};
    // For 70000 needed characters this gives 65536: 65535 of text plus the terminator.
    const size_t size = std::min<size_t>(static_cast<size_t>(needed), kLastFormatSize - 1) + 1;
    std::string text(size, '\0');
    std::vsnprintf(text.data(), size, format, args);
    // Drops the terminator's place, and whatever follows a NUL that an argument put into the text.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::wstring FormatWideLine(const wchar_t* format, va_list args) {
    // The wide formatter does not tell the size it needs: grow until it fits.
    for (size_t size = kFirstFormatSize;; size *= 2) {
        std::wstring text(size, L'\0');
        va_list attempt;
        va_copy(attempt, args);
        const int written = std::vswprintf(text.data(), size, format, attempt);
        va_end(attempt);
        // A conversion error is negative too, just like a short buffer, so the size limit also
        // ends the loop for text that can never be formatted: the tries are 4096, 8192, 16384,
        // 32768 and 65536.
        if (written >= 0 || size >= kLastFormatSize) {
            text[size - 1] = L'\0';  // a cut-off result is not terminated
            text.resize(std::wcslen(text.c_str()));
            return text;
        }
    }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void RedirectStdOutToPipe() {
    ConsoleState& console = Console();
    // Held across close and reopen, so no writer uses a descriptor that has just been closed.
    Ryn::SingleLock<Ryn::CriticalSection> hold(console.lock);
    os::CloseFile(console.pipe);
    console.pipe = os::OpenConsolePipe(os::ConsolePipePath(os::GetProcessId()));
}

void WriteConsoleLine(const char* line) {
    std::string text = line ? line : "";
    text.push_back('\n');
    ConsoleState& console = Console();
    Ryn::SingleLock<Ryn::CriticalSection> hold(console.lock);
    if (console.pipe >= 0) {
        const std::string bytes = LittleEndianBytes(AnsiToWideText(text));
        os::WriteToPipe(console.pipe, bytes.data(), bytes.size());
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatLine(format, args);
    va_end(args);
    WriteConsoleLine(text.c_str());
}

void ConsolePrintfW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::wstring text = FormatWideLine(format, args);
    va_end(args);
    // For the FIFO, WriteConsoleLine widens these bytes again: U+201C survives by way of 0x93,
    // while U+20AC arrives as '?'.
    WriteConsoleLine(WideToAnsiText(text).c_str());
}

std::u16string AnsiToWideText(std::string_view text) {
    const auto& high = HighByteUnits();
    std::u16string units;
    units.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed; 0x93 would then be negative and pass the test below 0x80. As
        // unsigned it picks entry 19.
        const auto byte = static_cast<unsigned char>(c);
        units.push_back(byte < 0x80 ? char16_t(byte) : high[byte - 0x80]);
    }
    return units;
}

std::string WideToAnsiText(std::wstring_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t unit : text) bytes.push_back(WideUnitToAnsi(unit));
    return bytes;
}

bool MakeDirectory(const std::string& path) {
    if (path.empty()) return false;
    std::string folder = path;
    for (char& c : folder)
        if (c == '\\') c = '/';
    // With the slash left on, "logs/" would yield "logs" as its own parent below. A lone "/"
    // stays.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) return true;
        errno = EEXIST;
        return false;
    }
    const size_t separator = folder.rfind('/');
    // "a/b/c" recurses to "a/b", then "a". The result is ignored because a missing parent makes
    // the creation below fail and report its own error. The test for separator > 0 keeps "/a" from
    // recursing into an empty path.
    if (separator != std::string::npos && separator > 0) MakeDirectory(folder.substr(0, separator));
    // No error but a false result means something of that name appeared since the status check; a
    // folder made meanwhile by another thread or process counts as success.
    if (fs::create_directory(folder, error) || (!error && fs::is_directory(folder, error))) return true;
    const int code = error ? error.value() : EEXIST;
    ConsolePrintf("MakeDirectory> CreateDirectoryW returned err %d", code);
    // Set after printing, since the output calls may change errno.
    errno = code;
    return false;
}

bool MakeLogFileBase(const char* subfolder, const char* fileName, std::string* outBase) {
    // The program sets no base folder and no default subfolder.
    std::string folder = subfolder ? subfolder : "";
    for (char& c : folder)
        if (c == '\\') c = '/';
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    // The result is not passed on: true from this function does not promise that the folder
    // exists.
    if (!folder.empty()) MakeDirectory(folder);
    std::string base = folder + (fileName ? fileName : "");
    if (base.size() > kMaxLogFilePath) return false;
    *outBase = std::move(base);
    return true;
}

// For "logs/crash.txt" and 12, dot is 10 and total is 10 + 1 + 2 + 1 + 3 = 17, so
// "logs/crash_12.txt" needs a capacity of at least 18.
bool FormatLogFileCandidate(const char* base, int number, char* out, size_t capacity) {
    const size_t length = std::strlen(base);
    if (number <= 1) {
        if (length >= capacity) return false;
        std::memcpy(out, base, length + 1);
        return true;
    }
    // The extension starts after the last '.' of the name, not of a folder.
    size_t dot = length;
    for (size_t i = length; i > 0 && !IsSeparator(base[i - 1]); --i) {
        if (base[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    char digits[12];
    size_t digitCount = 0;
    // Stores the lowest digit first, 12 as '2', '1'; the copy loop below reads them backwards.
    for (unsigned n = static_cast<unsigned>(number); n > 0; n /= 10) digits[digitCount++] = static_cast<char>('0' + n % 10);
    const char* extension = dot < length ? base + dot + 1 : "";
    const size_t extensionLength = std::strlen(extension);
    const size_t total = dot + 1 + digitCount + 1 + extensionLength;
    if (total >= capacity) return false;
    char* p = out;
    std::memcpy(p, base, dot);
    p += dot;
    *p++ = '_';
    while (digitCount > 0) *p++ = digits[--digitCount];
    *p++ = '.';
    std::memcpy(p, extension, extensionLength + 1);
    return true;
}

bool MakeLogFilePath(const char* subfolder, const char* fileName, std::string* outPath) {
    std::string base;
    if (!MakeLogFileBase(subfolder, fileName, &base)) return false;
    char candidate[kMaxLogFilePath + 1];
    for (int number = 1; number < INT_MAX; ++number) {
        // A base that fits can still fail here: 4094 characters with an extension grow to 4096
        // with "_2". Higher numbers are no shorter, so the search ends.
        if (!FormatLogFileCandidate(base.c_str(), number, candidate, sizeof candidate)) return false;
        // Only tests the name and creates nothing: two calls with no file made in between return
        // the same path.
        if (!os::PathExists(candidate)) {
            *outPath = candidate;
            return true;
        }
    }
    return false;
}
