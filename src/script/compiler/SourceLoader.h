// Finding and reading a GS source for the compiler: the search folders, the
// ".gse" stand-in for a missing ".gs", the refusal of UTF-8 text, and the two
// library ids of a loaded source.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ryn/PString.h"
#include "script/compiler/SourceFile.h"

namespace GSCompiler {

class SourceUnit;

// One folder searched for sources; with an archive name, the folder lies
// inside the folder of that name (Ryn::File::ResolveFolder: "scripts", "local").
// Every name is looked for below a folder: an absolute name is found in none.
struct SearchPath {
    std::string folder;
    Ryn::PString archive;
    // Content's folders hold hostile names: a name found there stays inside
    // (a ".." may not leave it) and no link is followed. The command line's
    // folders are the user's own: a name may climb out of them and links are
    // followed. Either way only a regular file is read, never waiting on a pipe.
    bool confined = true;
};

struct LibraryIds {
    uint32_t id1 = 0;  // CRC-32 of the text after the prefix
    uint32_t id2 = 0;  // CRC-32 of the lower-cased file name without its folder
};

// The file's path in the entry's folder, letters in any case; for a ".gs"
// name that is absent, its ".gse" sibling. Empty when neither exists, the
// archive's folder is unknown, or the entry may not hold the name.
std::string FindSourceFile(const SearchPath& entry, const char* fileName);

// A name from content as a name below its folder: '\\' read as '/', "." and
// ".." folded away. False for an empty or absolute name and for one whose
// ".." would leave the folder.
bool FoldNameInside(std::string_view name, std::string& inside);

// Finds the name in the folders in order, loads it and unpacks a packed
// source. False with the compile message in `message` when it is missing,
// unreadable, or UTF-8 text with a byte-order mark.
bool LoadSourceText(const std::vector<SearchPath>& searchPaths, const char* fileName, GSSourceFile& source,
                    std::string& message);

// A packed source counts under its plain name: a ".gse" suffix, in any
// case, loses its "e"; any other name is kept.
std::string PlainSourceName(std::string_view name);

// The name after the path's last '/' or '\\'; the whole path without one.
std::string_view FileNameOf(std::string_view path);

// The ids of a loaded source under the name it was asked for.
LibraryIds ComputeLibraryIds(GSSourceFile& source, const char* fileName);

// The process-wide folders searched for sources, first to last. A compile
// from the command line rebuilds it; an in-process compile uses it as its
// caller left it.
class SearchPathList {
public:
    static void Clear();
    static void Add(SearchPath entry);
    static const std::vector<SearchPath>& Entries();
};

// Finds, loads, scans and parses one source into the unit and stores its ids
// there. 0 when it parsed cleanly; 1 otherwise, its errors counted in the unit.
int LoadSourceFile(const char* fileName, SourceUnit& unit);

}  // namespace GSCompiler
