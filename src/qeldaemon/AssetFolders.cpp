// Folder names of assets and the file operations of the store. Paths given
// to AssetFolders are relative to the user-data folder and may not leave it.
#include "qeldaemon/AssetFolders.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/Diagnostics.h"
#include "os/FileOpen.h"
#include "os/FolderList.h"
#include "ryn/File.h"

namespace fs = std::filesystem;

namespace {

// One field of a folder name: a decimal int32, '-' allowed.
bool ReadField(std::string_view text, int32_t* out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, *out);
    return error == std::errc() && at == end;
}

std::vector<std::string_view> SplitOnUnderscore(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = name.find('_', start);
        if (at == std::string_view::npos) {
            parts.push_back(name.substr(start));
            return parts;
        }
        parts.push_back(name.substr(start, at - start));
        start = at + 1;
    }
}

// Regular files and folders only. A link is left out whatever it points to:
// followed, it could bring any file of the system into the store, or lead
// back into this tree.
bool CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::create_directory(to, ec) || ec) return false;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return false;
        if (fs::is_symlink(status)) {
            LogPrintf("qeldaemon> link not copied: %s", it->path().c_str());
        } else if (fs::is_directory(status)) {
            if (!CopyTree(it->path(), target)) return false;
        } else if (fs::is_regular_file(status)) {
            // Opened without following a link: the file may have become one since it was looked at.
            if (!os::CopyRegularFile(it->path().c_str(), target.c_str())) return false;
        }
    }
    return !ec;
}

// One tree read: its limits and what it has taken in so far.
struct TreeRead {
    explicit TreeRead(const FolderReadLimits& l) : limits(l) {}

    const FolderReadLimits& limits;
    uint64_t bytes = 0;
    size_t entries = 0;
    std::string error;

    bool Fail(std::string reason) {
        error = std::move(reason);
        return false;
    }
};

// The entry was a regular file when listed; what is opened must be one too,
// at once: a pipe or a link put in its place since then is refused.
bool ReadFileBytes(const fs::path& path, uint64_t size, std::vector<uint8_t>* bytes) {
    // A file that grew since its size was taken would be cut short unseen.
    return os::ReadRegularFile(path.c_str(), size_t(size), *bytes) && bytes->size() == size;
}

bool ReadLevel(const fs::path& folder, const std::string& relative, int depth, const std::vector<std::string>& skip,
               TreeRead& read, std::vector<FolderTreeNode>* nodes) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        FolderTreeNode node;
        node.name = it->path().filename().string();
        if (std::find(skip.begin(), skip.end(), node.name) != skip.end()) continue;
        const std::string path = relative.empty() ? node.name : relative + "/" + node.name;
        // Links are left out: one could bring any file of the system into the tree.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return read.Fail("unable to read " + path);
        node.isFolder = fs::is_directory(status);
        if (!node.isFolder && !fs::is_regular_file(status)) continue;
        if (++read.entries > read.limits.maxEntries)
            return read.Fail("more than " + std::to_string(read.limits.maxEntries) + " files and folders");
        if (node.isFolder) {
            if (depth >= read.limits.maxDepth)
                return read.Fail("folders nested more than " + std::to_string(read.limits.maxDepth) + " deep");
            if (!ReadLevel(it->path(), path, depth + 1, {}, read, &node.children)) return false;
        } else {
            const uint64_t size = it->file_size(ec);
            if (ec) return read.Fail("unable to read " + path);
            if (size > read.limits.maxBytes - read.bytes)
                return read.Fail("more than " + std::to_string(read.limits.maxBytes) + " bytes of files");
            read.bytes += size;
            if (!ReadFileBytes(it->path(), size, &node.bytes)) return read.Fail("unable to read " + path);
        }
        nodes->push_back(std::move(node));
    }
    if (ec) return read.Fail("unable to list " + (relative.empty() ? std::string("the folder") : relative));
    std::sort(nodes->begin(), nodes->end(),
              [](const FolderTreeNode& a, const FolderTreeNode& b) { return a.name < b.name; });
    return true;
}

}  // namespace

std::string AssetFolderName(const KUID& kuid) {
    std::string name(kuid.ToSpacedString().View());
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

bool ParseAssetFolderName(std::string_view name, KUID* kuid) {
    std::vector<std::string_view> parts = SplitOnUnderscore(name);
    KUID k = NullKUID;
    if (parts.size() == 3 && parts[0] == "kuid") {
        if (!ReadField(parts[1], &k.userId) || !ReadField(parts[2], &k.contentId)) return false;
        k.version = k.userId >= 0 ? 0 : 127;
    } else if (parts.size() == 4 && parts[0] == "kuid2") {
        if (!ReadField(parts[1], &k.userId) || !ReadField(parts[2], &k.contentId) ||
            !ReadField(parts[3], &k.version))
            return false;
    } else {
        return false;
    }
    // Only the one spelling the store writes: "kuid_05_10" is not an asset folder.
    if (k == NullKUID || !k.IsValid() || AssetFolderName(k) != name) return false;
    *kuid = k;
    return true;
}

std::string AssetFolders::Path(std::string_view relative) const {
    const std::string text(relative);
    if (root_.empty() || text.empty() || !Ryn::File::StaysInside(text.c_str())) return {};
    return Ryn::File::Join(root_.c_str(), text.c_str());
}

bool AssetFolders::Exists(std::string_view relative) const {
    const std::string path = Path(relative);
    std::error_code ec;
    return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

bool AssetFolders::IsFolder(std::string_view relative) const {
    const std::string path = Path(relative);
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::symlink_status(path, ec));
}

bool AssetFolders::MakeFolder(std::string_view relative) const {
    const std::string path = Path(relative);
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool AssetFolders::Rename(std::string_view from, std::string_view to) const {
    const std::string source = Path(from);
    const std::string target = Path(to);
    if (source.empty() || target.empty() || Exists(to)) return false;
    std::error_code ec;
    fs::rename(source, target, ec);
    return !ec;
}

bool AssetFolders::Remove(std::string_view relative) const {
    const std::string path = Path(relative);
    if (path.empty()) return false;
    std::error_code ec;
    // Neither follows links, so a link inside the tree only loses itself; by
    // path what the descriptors could not reach.
    if (os::RemoveTree(path.c_str())) return true;
    fs::remove_all(path, ec);
    return !ec && !Exists(relative);
}

std::vector<std::string> AssetFolders::List(std::string_view relative) const {
    std::vector<std::string> names;
    const std::string path = Path(relative);
    if (path.empty()) return names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool AssetFolders::CopyTreeIn(const std::string& source, std::string_view target) const {
    const std::string path = Path(target);
    std::error_code ec;
    if (path.empty() || source.empty() || !fs::is_directory(source, ec)) return false;
    if (CopyTree(source, path)) return true;
    fs::remove_all(path, ec);
    return false;
}

bool AssetFolders::ReadTree(std::string_view relative, const FolderReadLimits& limits,
                            const std::vector<std::string>& skipAtTop, std::vector<FolderTreeNode>* tree,
                            std::string* error) const {
    tree->clear();
    const std::string path = Path(relative);
    if (path.empty() || !IsFolder(relative)) {
        *error = "no folder " + std::string(relative);
        return false;
    }
    TreeRead read(limits);
    if (ReadLevel(path, "", 0, skipAtTop, read, tree)) return true;
    tree->clear();
    *error = read.error;
    return false;
}

std::string AssetFolders::NewStagingPath(std::string_view folder, std::string_view name) {
    while (true) {
        std::string candidate(folder);
        candidate += '/';
        candidate += kStagingPrefix;
        candidate += std::to_string(++stagingCounter_);
        candidate += '-';
        candidate += name;
        if (!Exists(candidate)) return candidate;
    }
}

void FolderSweeper::Add(std::vector<std::string> relatives) {
    if (relatives.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    for (std::string& relative : relatives) queue_.push_back(std::move(relative));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
}

void FolderSweeper::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        queue_.clear();
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = false;
}

void FolderSweeper::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (true) {
        wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const std::string relative = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        folders_.Remove(relative);
        hold.lock();
    }
}
