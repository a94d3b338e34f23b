// The reading half of the compiler's source loader; the scanner and parser
// take the text from here.
#include "script/compiler/SourceLoader.h"

#include <cstring>

#include "ryn/File.h"
#include "ryn/FileCase.h"
#include "ryn/String.h"
#include "script/compiler/Crc32.h"
#include "script/compiler/Parser.h"
#include "script/compiler/Scanner.h"
#include "script/compiler/SourceUnit.h"
#include "script/utils/MemoryBudget.h"

namespace GSCompiler {

namespace {

bool HasPlainExtension(std::string_view name) {
    if (name.size() < 3) return false;
    std::string_view ext = name.substr(name.size() - 3);
    return ext[0] == '.' && (ext[1] == 'g' || ext[1] == 'G') && (ext[2] == 's' || ext[2] == 'S');
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// '/' or '\\' first, or a drive, as data from Windows may carry.
bool IsAbsoluteName(std::string_view name) {
    return (!name.empty() && IsSeparator(name[0])) || (name.size() > 2 && name[1] == ':' && IsSeparator(name[2]));
}

// Where an entry's folder lies; empty when its archive is unknown.
std::string EntryFolder(const SearchPath& entry) {
    if (entry.archive.IsEmpty()) return entry.folder;
    // The archive is a folder name; the entry's folder lies inside it.
    return Ryn::File::Resolve(entry.archive.c_str(), entry.folder.c_str());
}

// A source found: the folder it lies inside and its name below it as on
// disk, or (from a folder of the user's) an empty folder and its path.
struct FoundSource {
    std::string folder;
    std::string name;
};

bool FindName(const SearchPath& entry, const std::string& folder, const std::string& name, FoundSource* found) {
    if (!entry.confined) {
        found->folder.clear();
        found->name = Ryn::FindFileAnyCase(folder, name);
        return !found->name.empty();
    }
    std::string path;
    if (!Ryn::FindFileAnyCase(folder, name, &path)) return false;
    found->folder = folder;
    found->name = Ryn::NameBelow(folder, path);
    return true;
}

bool LocateSource(const SearchPath& entry, const char* fileName, FoundSource* found) {
    if (!fileName || !*fileName || IsAbsoluteName(fileName)) return false;
    std::string name = fileName;
    if (entry.confined && !FoldNameInside(fileName, name)) return false;
    const std::string folder = EntryFolder(entry);
    if (folder.empty() && !entry.archive.IsEmpty()) return false;
    // A confined entry needs a folder to stay inside: the working folder then.
    const std::string base = folder.empty() && entry.confined ? std::string(".") : folder;
    if (FindName(entry, base, name, found)) return true;
    return HasPlainExtension(name) && FindName(entry, base, name + "e", found);
}

}  // namespace

bool FoldNameInside(std::string_view name, std::string& inside) {
    inside.clear();
    if (name.empty() || IsAbsoluteName(name)) return false;
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        std::size_t end = 0;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        const std::string_view part = name.substr(0, end);
        name.remove_prefix(end < name.size() ? end + 1 : end);
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
            continue;
        }
        if (parts.empty()) return false;
        parts.pop_back();
    }
    for (const std::string_view part : parts) {
        if (!inside.empty()) inside += '/';
        inside += part;
    }
    // "./c:/x" folds to a drive, as absolute as "c:/x" itself.
    if (IsAbsoluteName(inside)) inside.clear();
    return !inside.empty();
}

std::string PlainSourceName(std::string_view name) {
    const bool packed = name.size() >= 4 && name[name.size() - 4] == '.' &&
                        (name[name.size() - 3] | 0x20) == 'g' && (name[name.size() - 2] | 0x20) == 's' &&
                        (name[name.size() - 1] | 0x20) == 'e';
    return std::string(packed ? name.substr(0, name.size() - 1) : name);
}

std::string_view FileNameOf(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (path[i - 1] == '/' || path[i - 1] == '\\') return path.substr(i);
    }
    return path;
}

std::string FindSourceFile(const SearchPath& entry, const char* fileName) {
    FoundSource found;
    if (!LocateSource(entry, fileName, &found)) return {};
    return found.folder.empty() ? found.name : Ryn::File::Join(found.folder.c_str(), found.name.c_str());
}

bool LoadSourceText(const std::vector<SearchPath>& searchPaths, const char* fileName, GSSourceFile& source,
                    std::string& message) {
    const SearchPath* hit = nullptr;
    FoundSource found;
    for (const SearchPath& entry : searchPaths) {
        if (LocateSource(entry, fileName, &found)) {
            hit = &entry;
            break;
        }
    }
    // A packed source that does not unpack is as unreadable as a missing one.
    // The found name is resolved already, archive or not; one found inside a
    // folder is opened from that folder again, never leaving it.
    const bool loaded = hit && (found.folder.empty() ? source.Load(nullptr, found.name.c_str())
                                                     : source.LoadInside(found.folder.c_str(), found.name.c_str()));
    if (!loaded || !source.Unpack()) {
        Ryn::AnsiString text;
        // No archive is named as "(null)", as it always was.
        const char* archive = hit && !hit->archive.IsEmpty() ? hit->archive.c_str() : "(null)";
        text.Setf("Could not read file %s %s.", archive, fileName ? fileName : "");
        message = text.c_str();
        source.Release();
        return false;
    }
    const char* text = source.GetText();
    if (source.GetUnpackedLength() > 2 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        Ryn::AnsiString line;
        line.Setf("'%s' appears to be UTF-8 encoded, please resave as ANSI.", fileName);
        message = line.c_str();
        source.Release();
        return false;
    }
    return true;
}

LibraryIds ComputeLibraryIds(GSSourceFile& source, const char* fileName) {
    LibraryIds ids;
    const char* text = source.GetText();
    const uint32_t length = source.GetDataLength();
    const uint32_t prefix = source.GetPrefixLength();
    if (text && length >= prefix) ids.id1 = Crc32(text + prefix, length - prefix);
    // A suffix of the name: its NUL ends it too.
    ids.id2 = Crc32NoCase(FileNameOf(fileName ? fileName : "").data());
    return ids;
}

namespace {
std::vector<SearchPath>& SearchPaths() {
    static std::vector<SearchPath> paths;
    return paths;
}
}  // namespace

void SearchPathList::Clear() { SearchPaths().clear(); }
void SearchPathList::Add(SearchPath entry) { SearchPaths().push_back(std::move(entry)); }
const std::vector<SearchPath>& SearchPathList::Entries() { return SearchPaths(); }

int LoadSourceFile(const char* fileName, SourceUnit& unit) {
    if (!unit.SetFileName(fileName)) {
        unit.AddErrors(1);
        return 1;
    }
    GSSourceFile source;
    std::string message;
    if (!LoadSourceText(SearchPathList::Entries(), fileName, source, message)) {
        unit.Add(message.c_str());
        unit.AddErrors(1);
        return 1;
    }
    // The text counts against the compile's memory while its file is parsed.
    Utils::BudgetShare text;
    if (!text.Take(source.GetDataLength())) {
        unit.AddErrors(1);
        return 1;
    }
    const int errorsBefore = unit.ErrorCount();
    const int result = ParseTextInPlace(unit, source.GetScanText(), source.GetDataLength());
    unit.AddErrors(result);
    const bool parsed = result == kParsed && unit.ErrorCount() == errorsBefore;
    if (parsed) unit.ids = ComputeLibraryIds(source, fileName);
    text.Give(source.GetDataLength());
    return parsed ? 0 : 1;
}

}  // namespace GSCompiler
