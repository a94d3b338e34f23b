// Text encoding: decoding one UTF-8 character, and converting NUL-terminated
// text in place between the code pages configuration files are stored in
// (UTF-8 and the ANSI page, which is Windows-1252 here).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr unsigned kCodePageAnsi = 0;  // the system's default page: Windows-1252
constexpr unsigned kCodePageWindows1252 = 1252;
constexpr unsigned kCodePageUtf8 = 65001;

// Decodes the UTF-8 sequence that starts at `bytes` (NUL-terminated text) and
// stores its length in bytes when `length` is given. Trailing bytes are not
// validated. A sequence cut short by the terminating NUL gives U+FFFD (or, for
// lead bytes 0xF8-0xFF, their fixed value) and counts only the bytes before it.
uint32_t DecodeUTF8Char(const char* bytes, int* length = nullptr);

// Decodes the character at text[pos] (pos < text.size()) and moves pos past
// it, never reading beyond the text. A bad or cut sequence (a stray byte, an
// overlong form, a surrogate, a lead whose trailing bytes stop early) gives
// one U+FFFD and moves past the bytes that could have belonged to it.
uint32_t DecodeUTF8Char(std::string_view text, size_t& pos);

// Converts the NUL-terminated `text`, which lives in a buffer of `bufferSize`
// bytes, from one code page to another in place. Returns 0 when converted;
// the size the result needs (NUL included) when that exceeds the buffer, with
// the text left unchanged; -1 when the conversion fails (invalid input, an
// unknown page, no NUL within the buffer), with every byte of 0x80 or above
// of the text replaced by '?'. Characters the target cannot hold become '?'.
int ConvertCodePage(char* text, int bufferSize, unsigned fromCodePage, unsigned toCodePage);

// ConvertCodePage from UTF-8 to the ANSI page, and back.
int Utf8ToAnsi(int bufferSize, char* text);
int AnsiToUtf8(int bufferSize, char* text);
