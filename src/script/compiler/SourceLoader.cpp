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

}  // namespace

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
    if (!fileName || !*fileName) return {};
    std::string folder = entry.folder;
    if (!entry.archive.IsEmpty()) {
        // The archive is a folder name; the entry's folder lies inside it.
        folder = Ryn::File::Resolve(entry.archive.c_str(), entry.folder.c_str());
        if (folder.empty()) return {};
    }
    std::string found = Ryn::FindFileAnyCase(folder, fileName);
    if (found.empty() && HasPlainExtension(fileName)) {
        found = Ryn::FindFileAnyCase(folder, std::string(fileName) + "e");
    }
    return found;
}

bool LoadSourceText(const std::vector<SearchPath>& searchPaths, const char* fileName, GSSourceFile& source,
                    std::string& message) {
    const SearchPath* hit = nullptr;
    std::string path;
    for (const SearchPath& entry : searchPaths) {
        path = FindSourceFile(entry, fileName);
        if (!path.empty()) {
            hit = &entry;
            break;
        }
    }
    // A packed source that does not unpack is as unreadable as a missing one.
    // The found path is resolved already, archive or not.
    if (!hit || !source.Load(nullptr, path.c_str()) || !source.Unpack()) {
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
