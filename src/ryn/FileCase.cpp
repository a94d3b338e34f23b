// Case-insensitive lookup, component by component, for names that come from
// data written on a file system that ignores case.
#include "ryn/FileCase.h"

#include <filesystem>
#include <system_error>

#include "ryn/Assert.h"
#include "ryn/File.h"
#include "ryn/String.h"

namespace Ryn {

namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// The entry of `folder` named `component` in any case, the first in byte
// order; empty when none. Links are passed over unless `links`.
std::string MatchInFolder(const std::string& folder, std::string_view component, bool links = true) {
    std::error_code ec;
    std::string best;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (!AnsiString(entry).EqualsIgnoreCase(component) || (!best.empty() && entry >= best)) continue;
        std::error_code linkError;
        if (!links && (it->is_symlink(linkError) || linkError)) continue;
        best = std::move(entry);
    }
    return best;
}

// The entry exists under this very name and is no link.
bool IsPlainEntry(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status) && !fs::is_symlink(status);
}

}  // namespace

std::string FindFileAnyCase(const std::string& folder, std::string_view name) {
    std::string relative(name);
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    const bool absolute = !relative.empty() && relative[0] == '/';
    std::string exact = absolute ? relative : File::Join(folder.c_str(), relative.c_str());
    if (relative.empty()) return {};
    if (Exists(exact)) return exact;

    std::string current = absolute ? "/" : folder;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string_view component(relative.data() + start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        std::string candidate = File::Join(current.c_str(), std::string(component).c_str());
        if (component != ".." && !Exists(candidate)) {
            std::string match = MatchInFolder(current, component);
            if (match.empty()) return {};
            candidate = File::Join(current.c_str(), match.c_str());
        }
        current = std::move(candidate);
    }
    return Exists(current) ? current : std::string();
}

bool FindFileAnyCase(const std::string& folder, std::string_view relativeName, std::string* found) {
    KORVEX_ASSERT(found);
    found->clear();
    std::string relative(relativeName);
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    if (relative.empty() || relative[0] == '/') return false;

    std::string current = folder;
    bool any = false;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return false;
        // Every component but the last must be a folder to be looked into.
        if (any) {
            std::error_code ec;
            if (!fs::is_directory(fs::symlink_status(current, ec))) return false;
        }
        std::string candidate = File::Join(current.c_str(), component.c_str());
        if (!IsPlainEntry(candidate)) {
            const std::string match = MatchInFolder(current, component, false);
            if (match.empty()) return false;
            candidate = File::Join(current.c_str(), match.c_str());
        }
        current = std::move(candidate);
        any = true;
    }
    if (!any) return false;
    *found = std::move(current);
    return true;
}

}  // namespace Ryn
