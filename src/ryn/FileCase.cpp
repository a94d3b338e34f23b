// Case-insensitive lookup, component by component, for names that come from
// data written on a file system that ignores case.
#include "ryn/FileCase.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "os/Assert.h"
#include "os/FolderList.h"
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

// The entry exists under this very name and is no link; *folder tells
// whether it is a folder itself.
bool IsPlainEntry(const std::string& path, bool* folder) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    *folder = !ec && fs::is_directory(status);
    return !ec && fs::exists(status) && !fs::is_symlink(status);
}

// Listings not used in this many runs are dropped (a run may look at no
// file at all, or at another asset's).
constexpr uint64_t kKeptRuns = 8;

// An empty folder is the working folder.
const char* ListedPath(const std::string& folder) { return folder.empty() ? "." : folder.c_str(); }

// A folder on a file system that ignores case finds the exact path of a
// name in another case, which its listing cannot tell: one entry's name in
// flipped case must be missing. A folder none of whose names holds a letter
// cannot be tried (it counts as ignoring case) unless it is empty.
template <typename Names>
bool TellsCaseApart(const std::string& folder, const Names& names) {
    if (names.empty()) return true;
    for (const auto& [name, entry] : names) {
        std::string flipped = name;
        for (char& c : flipped) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        if (flipped == name) continue;
        if (names.count(flipped)) return true;
        std::error_code ec;
        return fs::symlink_status(File::Join(folder.c_str(), flipped.c_str()), ec).type() == fs::file_type::not_found;
    }
    return false;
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

struct FileCaseIndex::Listing {
    struct Entry {
        bool plain = false;   // no link, and its type could be read
        bool folder = false;  // a folder itself
    };
    std::unordered_map<std::string, Entry> byName;
    // Lower-case name: the first plain entry in byte order of that name in any case.
    std::unordered_map<std::string, std::string> byLowerName;
    os::FolderStamp stamp;
    bool settled = false;  // the stamp was old when the folder was listed
};

FileCaseIndex::FileCaseIndex(size_t entryBudget, int64_t settleNs) : entryBudget_(entryBudget), settleNs_(settleNs) {}

FileCaseIndex::~FileCaseIndex() = default;

void FileCaseIndex::BeginRun() {
    for (auto it = listings_.begin(); it != listings_.end();) {
        if (it->second.run + kKeptRuns > run_) {
            ++it;
            continue;
        }
        if (it->second.listing) entries_ -= it->second.listing->byName.size();
        it = listings_.erase(it);
    }
    ++run_;
}

const FileCaseIndex::Listing* FileCaseIndex::List(const std::string& folder) {
    if (entryBudget_ == 0) return nullptr;
    Slot& slot = listings_[folder];
    if (slot.run == run_) return slot.listing.get();
    slot.run = run_;
    if (slot.listing) {
        os::FolderStamp stamp;
        if (slot.listing->settled && os::ReadFolderStamp(ListedPath(folder), stamp) &&
            stamp == slot.listing->stamp)
            return slot.listing.get();
        entries_ -= slot.listing->byName.size();
        slot.listing.reset();
    }
    slot.listing = Read(folder);
    return slot.listing.get();
}

std::unique_ptr<FileCaseIndex::Listing> FileCaseIndex::Read(const std::string& folder) {
    auto listing = std::make_unique<Listing>();
    // The stamp is read first: a change after it shows in the next one.
    if (!os::ReadFolderStamp(ListedPath(folder), listing->stamp)) return nullptr;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    listing->settled = std::max(listing->stamp.changedNs, listing->stamp.modifiedNs) < now - settleNs_;
    std::error_code ec;
    size_t count = 0;
    fs::directory_iterator it(ListedPath(folder), ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (entries_ + ++count > entryBudget_) return nullptr;
        std::string name = it->path().filename().string();
        std::error_code typeError;
        const fs::file_status status = it->symlink_status(typeError);
        Listing::Entry entry;
        entry.plain = !typeError && !fs::is_symlink(status);
        entry.folder = entry.plain && fs::is_directory(status);
        if (entry.plain) {
            std::string& first = listing->byLowerName[AnsiString(name).ToLower().Std()];
            if (first.empty() || name < first) first = name;
        }
        listing->byName.emplace(std::move(name), entry);
    }
    // A listing cut short would hide entries: such a folder is looked at afresh.
    if (ec || !TellsCaseApart(folder, listing->byName)) return nullptr;
    entries_ += count;
    return listing;
}

bool FileCaseIndex::Find(const std::string& folder, std::string_view relativeName, std::string* found) {
    KORVEX_ASSERT(found);
    found->clear();
    std::string relative(relativeName);
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    if (relative.empty() || relative[0] == '/') return false;

    std::string current = folder;
    // Whether `current` is a folder itself, when its listing told.
    enum class Kind { kUnknown, kFolder, kOther } kind = Kind::kUnknown;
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
            if (kind == Kind::kOther) return false;
            std::error_code ec;
            if (kind == Kind::kUnknown && !fs::is_directory(fs::symlink_status(current, ec))) return false;
        }
        std::string candidate;
        if (const Listing* listing = List(current)) {
            auto exact = listing->byName.find(component);
            const std::string* name = &component;
            if (exact == listing->byName.end() || !exact->second.plain) {
                auto match = listing->byLowerName.find(AnsiString(component).ToLower().Std());
                if (match == listing->byLowerName.end()) return false;
                name = &match->second;
                exact = listing->byName.find(*name);
                KORVEX_ASSERT(exact != listing->byName.end());
            }
            kind = exact->second.folder ? Kind::kFolder : Kind::kOther;
            candidate = File::Join(current.c_str(), name->c_str());
        } else {
            candidate = File::Join(current.c_str(), component.c_str());
            // The look at the entry tells its type too: the next step needs
            // no second look to know it may be looked into.
            bool folder = false;
            if (IsPlainEntry(candidate, &folder)) {
                kind = folder ? Kind::kFolder : Kind::kOther;
            } else {
                kind = Kind::kUnknown;
                const std::string match = MatchInFolder(current, component, false);
                if (match.empty()) return false;
                candidate = File::Join(current.c_str(), match.c_str());
            }
        }
        current = std::move(candidate);
        any = true;
    }
    if (!any) return false;
    *found = std::move(current);
    return true;
}

bool FindFileAnyCase(const std::string& folder, std::string_view relativeName, std::string* found) {
    FileCaseIndex unlisted(0);
    return unlisted.Find(folder, relativeName, found);
}

std::string NameBelow(const std::string& folder, const std::string& found) {
    // The lookups join as File::Join does.
    const std::string prefix = folder.empty() ? std::string() : File::Join(folder.c_str(), "");
    KORVEX_ASSERT(found.compare(0, prefix.size(), prefix) == 0);
    return found.substr(prefix.size());
}

}  // namespace Ryn
