// The language documentation that the compiler's "-d" option prints. The
// text lives in Documentation.txt and is built into the program from it.
#pragma once
#include <cstddef>

namespace GSCompiler {

// The whole text, NUL-terminated, without the file's final line feed: the
// driver prints the text followed by a newline.
const char* DocumentationText();
// Its length in bytes, the NUL not counted.
std::size_t DocumentationLength();

}  // namespace GSCompiler
