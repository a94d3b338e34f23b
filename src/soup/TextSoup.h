// The text soup format: one tag per line, containers between braces, value
// types told apart by their spelling.
#pragma once
#include <string_view>

#include "ryn/PString.h"

class ACSChunk;
class SoupPtr;
class TStream;

// Deepest nesting of containers the reader takes; a container deeper than
// this ends the read where it opens (what was read before it stays).
constexpr int kMaxTextSoupDepth = 256;

// BOM, CR LF, then the tags; an empty handle writes nothing.
void WriteTextSoup(const SoupPtr& soup, TStream& stream);
// One level: each tag followed by CR LF; a container other than the first
// entry is preceded by a line holding only the indentation.
void WriteTextSoupBody(ACSChunk* container, TStream& stream, int depth);
// One tag, without its line end: the value in column 40 unless the name is
// too long, a container as its name and its tags between braces.
void WriteTextSoupTag(ACSChunk* node, const Ryn::PString& name, TStream& stream, int depth);
// One value: '"' becomes an apostrophe; quoted when forced or when the text
// holds a space, tab, CR or LF; nothing for the empty text.
void WriteTextValue(std::string_view text, TStream& stream, bool forceQuotes);
// The form in which a name is written: lower case, '_' for blanks, control
// and high bytes, at most 1024 bytes.
Ryn::PString SanitiseTagName(const Ryn::PString& name);
// Parses from the stream's position into the handle (cleared first). utf8 is
// false for a whole file (a BOM then sets it). Always false.
bool ReadTextSoup(SoupPtr& handle, TStream& stream, bool utf8);
