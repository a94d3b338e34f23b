// The examples of the compiler's documentation text, as the tests take them
// out. An example starts after a line that is exactly "Example:"; its lines
// are indented by four spaces (the indent is dropped, deeper indentation is
// the code's own), empty lines may stand inside, and it ends before the first
// non-empty line without that indent. Empty lines at its end are not part of
// it. Each example is GS in one of three forms: a whole source file, the
// member declarations of a class, or the statements of a function body.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace DocumentationExamples {

inline constexpr std::string_view kMarker = "Example:";
inline constexpr std::string_view kIndent = "    ";
// The class that the member and statement forms are wrapped in.
inline constexpr std::string_view kWrapperClass = "Example_";

// The text's lines without their line feeds; a final line feed ends the last
// line rather than starting an empty one.
inline std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end < text.size() ? end + 1 : end);
    }
    return lines;
}

inline bool IsExampleLine(std::string_view line) {
    return line.empty() || line.substr(0, kIndent.size()) == kIndent;
}

// Every example in the order of the text, each without its indent and with
// its lines joined by line feeds (no final one). A marker followed at once by
// a line without the indent gives an empty example.
inline std::vector<std::string> ExtractDocumentationExamples(std::string_view text) {
    std::vector<std::string> examples;
    const std::vector<std::string_view> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != kMarker) continue;
        size_t end = i + 1;
        while (end < lines.size() && IsExampleLine(lines[end])) ++end;
        size_t last = end;
        while (last > i + 1 && lines[last - 1].empty()) --last;
        std::string example;
        for (size_t k = i + 1; k < last; ++k) {
            if (k > i + 1) example += '\n';
            if (!lines[k].empty()) example += lines[k].substr(kIndent.size());
        }
        examples.push_back(std::move(example));
        i = end - 1;
    }
    return examples;
}

// The three sources an example may be, to be tried in this order: the
// example as a whole file, as members of the wrapper class, and as the body
// of its function Run. With an include file each form begins with an
// include line naming it (include lines of the example itself follow it).
inline std::array<std::string, 3> WrapDocumentationExample(std::string_view example,
                                                          std::string_view includeFile = {}) {
    std::string head;
    if (!includeFile.empty()) head = "include \"" + std::string(includeFile) + "\"\n";
    const std::string body(example);
    const std::string wrapper(kWrapperClass);
    return {head + body + "\n",
            head + "class " + wrapper + " {\n" + body + "\n};\n",
            head + "class " + wrapper + " {\nvoid Run() {\n" + body + "\n}\n};\n"};
}

}  // namespace DocumentationExamples
