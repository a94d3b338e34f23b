/*
 * Formats, edits and compares text buffers. Addf and Setf collect their arguments and both go
 * through Add, while the comparisons and lower-casing share one helper that changes only A to Z,
 * whatever the locale.
 */
#include "ryn/String.h"

#include <cstdio>
#include <vector>

namespace Ryn {

namespace {
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

AnsiString& AnsiString::Add(const char* format, va_list args) {
    va_list copy;
    // A va_list cannot be read twice: the first pass uses the copy, the second the original.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return *this;
    // The returned length leaves out the terminator: 511 characters still fit, 512 need the heap
    // buffer of 513.
    if (static_cast<size_t>(n) < sizeof small) {
        text_.append(small, static_cast<size_t>(n));
        return *this;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    text_.append(big.data(), static_cast<size_t>(n));
    return *this;
}

AnsiString& AnsiString::Addf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Add(format, args);
    va_end(args);
    return *this;
}

AnsiString& AnsiString::Setf(const char* format, ...) {
    // Cleared before formatting, so no argument may point into this string's own text.
    text_.clear();
    va_list args;
    va_start(args, format);
    Add(format, args);
    va_end(args);
    return *this;
}

AnsiString& AnsiString::Ins(size_t pos, std::string_view text) {
    // A position past the end appends; insert would throw.
    if (pos > text_.size()) pos = text_.size();
    text_.insert(pos, text);
    return *this;
}

AnsiString& AnsiString::Del(size_t pos, size_t count) {
    // The count may run past the end, as erase stops there.
    if (pos < text_.size()) text_.erase(pos, count);
    return *this;
}

size_t AnsiString::FindIgnoreCase(std::string_view what, size_t from) const {
    if (what.size() > text_.size()) return npos;
    // "LO" in "Hello" is found at 3, the last start tried. An empty pattern matches at from unless
    // that lies past the end.
    for (size_t i = from; i + what.size() <= text_.size(); ++i) {
        size_t k = 0;
        while (k < what.size() && AsciiLower(text_[i + k]) == AsciiLower(what[k])) ++k;
        if (k == what.size()) return i;
    }
    return npos;
}

bool AnsiString::EqualsIgnoreCase(std::string_view other) const { return EqualsIgnoreCaseAscii(text_, other); }

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

AnsiString& AnsiString::ToUpper() {
    for (char& c : text_)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return *this;
}

AnsiString& AnsiString::ToLower() {
    for (char& c : text_) c = AsciiLower(c);
    return *this;
}

std::string AsciiLowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

}  // namespace Ryn
