// Text and path helpers: name tests, extensions, wildcards, ASCII lowering,
// and the walk that looks for a matching file in a folder tree.
#include "core/PathHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The identity except 'A'-'Z' -> 'a'-'z'.
constexpr std::array<unsigned char, 256> MakeLowerCaseTable() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    return table;
}

constexpr std::array<unsigned char, 256> kLowerCase = MakeLowerCaseTable();

// The cast to unsigned char keeps bytes above 127 from becoming negative indexes. They map to
// themselves, so UTF-8 text survives.
char Lower(char c) { return static_cast<char>(kLowerCase[static_cast<unsigned char>(c)]); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

constexpr std::string_view kTextureTxtSuffix = ".texture.txt";

// Matches a whole name against '*' and '?' wildcards, letters in any case;
// backtracks to the last '*' only, so the work stays linear in practice.
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    // starPattern is the last '*' seen and starName the place in the name where the text after it
    // is currently tried. For "*ab" against "aab", the first try matches 'a' and fails on the
    // second 'a'; the star then takes one character and "ab" matches from index 1.
    size_t p = 0, n = 0;
    size_t starPattern = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (starPattern != std::string_view::npos) {
            // Lets the star take one more character of the name and tries the rest of the pattern
            // again from there.
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up, so only stars may be left over: "a*" matches "a", but "a?" does not.
    return p == pattern.size();
}

bool IsIdentifierChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ' ';
}

}  // namespace

bool IsTextureTxtFile(const char* fileName) {
    if (!fileName) return false;
    const std::string_view name(fileName);
    // Keeps the subtraction below from wrapping. The bare suffix itself, 12 characters long,
    // counts as a match.
    if (name.size() < kTextureTxtSuffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - kTextureTxtSuffix.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (Lower(tail[i]) != kTextureTxtSuffix[i]) return false;
    return true;
}

bool LocateExtension(const char*& cursor, const char* path) {
    // An extension the caller already supplied wins, and the path is not looked at; ".txt" and
    // "txt" both leave the cursor at "txt".
    if (cursor && *cursor != '\0') {
        if (*cursor == '.') ++cursor;
        return true;
    }
    // From here on the cursor is never null, even when the result is false.
    cursor = "";
    if (!path) return false;
    // Back from the end, never before the first character, and not into a
    // folder name: "dir.v2/config" has no extension.
    for (size_t i = std::strlen(path); i > 0; --i) {
        const char c = path[i - 1];
        if (c == '.') {
            // i is one past the dot, so "a.txt" gives "txt". A name ending in a dot gives an empty
            // extension and still returns true.
            cursor = path + i;
            return true;
        }
        if (IsSeparator(c)) break;
    }
    return false;
}

bool IsDotOrDotDot(const char* name) {
    return name && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0);
}

bool IsAbsolutePath(const char* path) {
    if (!path || path[0] == '\0') return false;
    if (path[0] == '/') return true;
    if (path[0] == '\\' && path[1] == '\\') return true;
    // Needs the separator too: "C:/x" is absolute, "C:x" is not. path[2] is read only after
    // path[1] proved to be ':', so the read stays within the text.
    return path[1] == ':' && IsSeparator(path[2]);
}

// The text may go on after the pattern ends: "ab?" matches "ABCdef" but not "ab". Unlike in
// MatchesWildcard, '*' is an ordinary character here. A null pattern matches everything.
bool MatchesWildcardPrefix(const char* pattern, const char* text) {
    if (!pattern) return true;
    if (!text) text = "";
    for (size_t i = 0; pattern[i] != '\0'; ++i) {
        if (text[i] == '\0') return false;
        if (pattern[i] != '?' && Lower(pattern[i]) != Lower(text[i])) return false;
    }
    return true;
}

bool ToLowerAscii(Ryn::PString& text) {
    if (text.IsEmpty()) return true;
    std::string lowered(text.View());
    for (char& c : lowered) c = Lower(c);
    text = Ryn::PString(lowered);
    return true;
}

// True means that a NUL was found within the length and the text before it was lowered. Otherwise
// the last byte gives way to a NUL: "ABCD" with length 4 becomes "abc" and the result is false.
bool MapBytesByTable(char* buffer, size_t length) {
    if (!buffer || length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] == '\0') return true;
        buffer[i] = Lower(buffer[i]);
    }
    buffer[length - 1] = '\0';
    return false;
}

size_t NormalizePath(Ryn::String& path) {
    std::string& text = path.Std();
    if (text.empty()) return 0;
    // Must come before lexically_normal, which treats '\' as part of a name on POSIX systems.
    // "A\B\..\C/" becomes "a/c", and 3 is returned.
    std::replace(text.begin(), text.end(), '\\', '/');
    text = std::filesystem::path(text).lexically_normal().generic_string();
    for (char& c : text) c = Lower(c);
    // The size test keeps the root "/" from becoming empty.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.size();
}

Ryn::String SanitizeIdentifier(std::string_view text) {
    std::string result(text);
    // Works byte by byte, so a two-byte UTF-8 letter becomes "__". Trailing spaces are dropped
    // afterwards; text made only of spaces ends up empty.
    for (char& c : result)
        if (!IsIdentifierChar(c)) c = '_';
    while (!result.empty() && result.back() == ' ') result.pop_back();
    return Ryn::String(std::move(result));
}

// Subtracting one flips the lowest set bit and the zeros below it: 8 & 7 is 0, 6 & 5 is 4. For
// zero the unsigned subtraction wraps, and the result is still 0.
bool IsPowerOfTwoOrZero(uint64_t value) { return (value & (value - 1)) == 0; }

bool TreeHasFile(const char* folder, const char* pattern) {
    if (!folder || folder[0] == '\0') return false;
    const std::string_view wanted = pattern ? pattern : "";
    namespace fs = std::filesystem;
    std::error_code error;
    // Linked folders are listed but not entered, so a link loop ends.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // An error, such as a folder that does not exist, ends the walk and counts as no match.
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsDotOrDotDot(name.c_str())) continue;
        // Kept apart from the walk's error, so one entry whose type cannot be read does not end
        // the search.
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        if (wanted.empty() || MatchesWildcard(wanted, name)) return true;
    }
    return false;
}

bool HasExtensionIgnoreCase(std::string_view name, std::string_view extension) {
    // The "<=" leaves room for the dot, so "txt" does not have the extension "txt" while ".txt"
    // does. The extension is passed without its dot.
    if (name.size() <= extension.size()) return false;
    const size_t dot = name.size() - extension.size() - 1;
    return name[dot] == '.' && EqualsIgnoreCaseAscii(name.substr(dot + 1), extension);
}

void ToLowerAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}
