// Owned text buffers. AnsiString adds printf-style formatting and the
// search and edit operations the program uses.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace Ryn {

class String {
public:
    static constexpr size_t npos = std::string::npos;

    String() = default;
    String(const char* text) : text_(text ? text : "") {}
    String(std::string_view text) : text_(text) {}
    String(std::string text) : text_(std::move(text)) {}

    const char* c_str() const { return text_.c_str(); }
    size_t Size() const { return text_.size(); }
    bool IsEmpty() const { return text_.empty(); }
    std::string_view View() const { return text_; }
    const std::string& Std() const { return text_; }
    std::string& Std() { return text_; }

    bool operator==(const String& o) const { return text_ == o.text_; }
    bool operator!=(const String& o) const { return text_ != o.text_; }

protected:
    std::string text_;
};

class AnsiString : public String {
public:
    using String::String;
    AnsiString() = default;
    AnsiString(const String& s) : String(s) {}

    // printf-style: Add appends a formatted va_list, Addf appends, Setf replaces.
    AnsiString& Add(const char* format, va_list args);
    AnsiString& Addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    AnsiString& Setf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    AnsiString& Ins(size_t pos, std::string_view text);
    AnsiString& Del(size_t pos, size_t count);
    AnsiString Left(size_t count) const { return AnsiString(text_.substr(0, count)); }
    size_t Find(std::string_view what, size_t from = 0) const { return text_.find(what, from); }
    size_t FindIgnoreCase(std::string_view what, size_t from = 0) const;
    bool EqualsIgnoreCase(std::string_view other) const;
    AnsiString& ToLower();
    AnsiString& ToUpper();
};

// The text with A-Z lower-cased (names the engine compares in any case).
std::string AsciiLowerCopy(std::string_view text);
// Equal when A-Z are taken for a-z.
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace Ryn
