/*
 * Turns names that come from content into real files below one mounted folder. Lookup, opening and
 * the folder part of a listing all go through GetFileName, so what it refuses is refused for them
 * too. A miss comes back as an empty string, false or ENOENT, depending on the method.
 */
#include "mesh/ResourceDatabase.h"

#include <cerrno>
#include <utility>

#include "core/Diagnostics.h"
#include "os/Assert.h"
#include "ryn/File.h"
#include "ryn/FileCase.h"

KorvexResourceDatabase::KorvexResourceDatabase(const Ryn::PString& name, std::string mountedPath, bool archive)
    : name_(name), mountedPath_(std::move(mountedPath)), archive_(archive) {
    Ryn::File::Subst(name_.c_str(), mountedPath_.c_str(), !archive_);
}

KorvexResourceDatabase::~KorvexResourceDatabase() { Ryn::File::Subst(name_.c_str()); }

bool KorvexResourceDatabase::Exists(const char* name) const { return !GetFileName(name).empty(); }

std::string KorvexResourceDatabase::GetFileName(const char* name) const {
    // Names come from content: absolute names, "..", and links, which may
    // lead anywhere, are refused.
    if (!name) return {};
    if (archive_) {
        LogPrintf("KorvexResourceDatabase::GetFileName> '%s' cannot be read from the archive '%s': "
                  "archives are not read",
                  name, mountedPath_.c_str());
        return {};
    }
    std::string found;
    if (!Ryn::FindFileAnyCase(mountedPath_, name, &found)) return {};
    return found;
}

// Writes realPath only on success, so a miss leaves the caller's old value in place.
bool KorvexResourceDatabase::FindFile(std::string_view name, std::string* realPath) const {
    KORVEX_ASSERT(realPath);
    // A NUL would cut the name short of what the caller asked for.
    std::string found;
    if (name.find('\0') == std::string_view::npos) found = GetFileName(std::string(name).c_str());
    if (found.empty()) return false;
    *realPath = std::move(found);
    return true;
}

int KorvexResourceDatabase::OpenFile(std::string_view name, Ryn::File& file) const {
    // Closed before the lookup, so after ENOENT the caller does not keep an earlier file open.
    file.Close();
    std::string found;
    if (!FindFile(name, &found)) return ENOENT;
    return file.OpenInside(mountedPath_.c_str(), Ryn::NameBelow(mountedPath_, found).c_str());
}

bool KorvexResourceDatabase::List(const char* pattern, std::vector<std::string>* names) const {
    KORVEX_ASSERT(names);
    // Cleared before the checks, so a false return leaves no entries from an earlier call.
    names->clear();
    if (!pattern) return false;
    // A pattern without a slash never reaches GetFileName, so archives are refused here as well.
    if (archive_) {
        LogPrintf("KorvexResourceDatabase::List> '%s' cannot be listed in the archive '%s': archives are not read",
                  pattern, mountedPath_.c_str());
        return false;
    }
    const std::string whole(pattern);
    const size_t slash = whole.find_last_of("/\\");
    std::string folder = mountedPath_;
    std::string last = whole;
    if (slash != std::string::npos) {
        folder = GetFileName(whole.substr(0, slash).c_str());
        if (folder.empty() || !Ryn::File::IsFolder(folder.c_str())) return false;
        last = whole.substr(slash + 1);
    }
    Ryn::File::Find find;
    if (!find.Open(folder.c_str(), last.c_str())) return false;
    // A link is no entry: it could not be found through the database.
    while (find.Next()) {
        if (!find.IsLink()) names->push_back(find.GetName());
    }
    return true;
}
