// Small text and path helpers shared across the program: file-name tests,
// extensions, wildcard prefixes and ASCII lower-casing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ryn/PString.h"
#include "ryn/String.h"

// Whether the name ends in ".texture.txt", letters in any case.
bool IsTextureTxtFile(const char* fileName);
// The ending a descriptor carries while it is converted ("wall.texture.txt"
// is "wall.convert-tex.txt" meanwhile).
inline constexpr char kConvertTextureExtension[] = ".convert-tex.txt";

// The extension of a file. A cursor that is null or at its text's end is set
// just after the last '.' of the path's last component (true), or to the empty
// text when there is none (false). A cursor on a '.' moves one character on,
// any other cursor stays; both give true. Lets callers pass an explicit
// extension with or without its leading '.'.
bool LocateExtension(const char*& cursor, const char* path);

bool IsDotOrDotDot(const char* name);

// "/...", "X:\..." or "X:/...", or "\\...".
bool IsAbsolutePath(const char* path);

// Whether the text begins with the pattern: '?' matches any character, ASCII
// letters match in any case. Text after the pattern is not looked at.
bool MatchesWildcardPrefix(const char* pattern, const char* text);

// Replaces the string by its form with 'A'-'Z' lowered; always true.
bool ToLowerAscii(Ryn::PString& text);

// Lowers 'A'-'Z' in place up to the first NUL. True when a NUL lies within
// the length; otherwise the buffer's last byte is made NUL and the result is
// false (also for an empty buffer, which is left untouched).
bool MapBytesByTable(char* buffer, size_t length);

// Lexically normalised: '\' becomes '/', "." and "x/.." steps and doubled
// separators go, letters are lowered and a trailing '/' is removed (the root
// "/" stays). For comparing names only: never open a file by the result.
// Returns the new length.
size_t NormalizePath(Ryn::String& path);

// A copy in which every character other than '0'-'9', 'A'-'Z', 'a'-'z', '_'
// and ' ' becomes '_', without trailing blanks.
Ryn::String SanitizeIdentifier(std::string_view text);

// Whether the name ends in '.' + extension ("lm.txt" may hold dots), letters in any case.
bool HasExtensionIgnoreCase(std::string_view name, std::string_view extension);
// Lowers 'A'-'Z' in place.
void ToLowerAscii(std::string& text);
// Equal with 'A'-'Z' and 'a'-'z' taken as one.
using Ryn::EqualsIgnoreCaseAscii;
bool IsPowerOfTwoOrZero(uint64_t value);

// Whether the folder or any folder below it holds an entry that is not a
// folder and whose name matches the pattern ('*' and '?', letters in any case;
// an empty pattern matches all). Linked folders are not entered.
bool TreeHasFile(const char* folder, const char* pattern);
