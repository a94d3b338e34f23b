/*
 * Lists folders, removes trees and takes stamps that tell whether a folder changed. The three
 * listing calls share one reader and differ only in when an entry costs a look-up of its own.
 * Removal recurses through open descriptors, emptying each folder before its parent removes it by
 * name. Listing saves errno across its clean-up calls, since callers read it after a failure.
 */
#include "os/FolderList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace os {

namespace {

// How much is asked per entry: kLookedUp asks fstatat about each one, kTyped only about those of
// unknown type, kSized about regular files as well.
enum class Listing { kLookedUp, kTyped, kSized };

// The entry's type from the listing, or looked up when it gives none; a
// regular file's size looked up when asked for.
void SetType(const dirent& entry, int folderFd, Listing listing, FolderEntry& item) {
    const bool mayBeFile = entry.d_type == DT_REG || entry.d_type == DT_UNKNOWN;
    // The listing's own type is enough here. With kSized a folder or link still ends here, while a
    // regular file goes on to fstatat for its size.
    if (listing != Listing::kLookedUp && entry.d_type != DT_UNKNOWN && !(listing == Listing::kSized && mayBeFile)) {
        item.isFolder = entry.d_type == DT_DIR;
        item.isLink = entry.d_type == DT_LNK;
        item.isFile = entry.d_type == DT_REG;
        return;
    }
    struct stat info;
    // An entry that vanished since it was read fails here and stays listed with its three type
    // flags false.
    if (fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        item.isFolder = S_ISDIR(info.st_mode);
        item.isLink = S_ISLNK(info.st_mode);
        item.isFile = S_ISREG(info.st_mode);
        if (listing == Listing::kSized && S_ISREG(info.st_mode)) item.bytes = uint64_t(info.st_size);
    }
}

bool List(const char* folder, Listing listing, std::vector<FolderEntry>& entries) {
    entries.clear();
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    bool ok = true;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be 0 before each call.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Checked before adding, so exactly 1048576 entries pass and one more is refused.
        if (entries.size() == kMaxFolderEntries) {
            errno = E2BIG;
            ok = false;
            break;
        }
        FolderEntry item;
        item.name = entry->d_name;
        SetType(*entry, dirfd(dir), listing, item);
        entries.push_back(std::move(item));
        // The look-up in SetType may have left an errno that the loop's end would take for a
        // failed read.
        errno = 0;
    }
    if (ok && errno != 0) ok = false;
    const int error = errno;
    // Closes fd too, which the stream has owned since fdopendir.
    closedir(dir);
    errno = error;
    if (!ok) {
        // No partial listing is handed out.
        entries.clear();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

}  // namespace

bool ListFolder(const char* folder, std::vector<FolderEntry>& entries) {
    return List(folder, Listing::kLookedUp, entries);
}

bool ListFolderTyped(const char* folder, std::vector<FolderEntry>& entries) {
    return List(folder, Listing::kTyped, entries);
}

bool ListFolderSized(const char* folder, std::vector<FolderEntry>& entries) {
    return List(folder, Listing::kSized, entries);
}

namespace {

// Empties the open folder `fd` (closed here), `depth` levels below the tree's top.
bool EmptyFolder(int fd, int depth) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // Without a stream the descriptor is still ours to close; otherwise closedir does it.
        close(fd);
        return false;
    }
    bool removed = true;
    // Read whole before removing: a folder's listing is not stable while its
    // entries go.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            // A failed look-up counts as no folder; the plain unlinkat below then refuses a real
            // folder and the result turns false.
            isFolder = fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        entries.emplace_back(entry->d_name, isFolder);
    }
    const int folderFd = dirfd(dir);
    for (const auto& [name, isFolder] : entries) {
        if (isFolder) {
            // The top folder has depth 1, so one at depth 64 still loses its files, but its
            // subfolders are not opened and stay.
            const int child = depth < kMaxRemoveDepth
                                  ? openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                  : -1;
            // The order matters: a folder can be removed only once it is empty. A failure is noted
            // and the loop goes on, so as much as possible is removed.
            if (child < 0 || !EmptyFolder(child, depth + 1) || unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
                removed = false;
        } else if (unlinkat(folderFd, name.c_str(), 0) != 0) {
            removed = false;
        }
    }
    closedir(dir);
    return removed;
}

}  // namespace

bool RemoveTree(const char* path) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A tree that is already gone counts as removed.
        if (errno == ENOENT) return true;
        // A link, a file, or a folder that cannot be opened (left to the caller).
        if (errno != ELOOP && errno != ENOTDIR) return false;
        return unlink(path) == 0 || errno == ENOENT;
    }
    // The top has no parent descriptor here, so it goes by path, and only after everything in it
    // went.
    return EmptyFolder(fd, 1) && rmdir(path) == 0;
}

bool ReadFolderStamp(const char* folder, FolderStamp& stamp) {
    struct stat info;
    if (stat(folder, &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    constexpr int64_t kNsPerSecond = 1000000000;
    stamp.device = uint64_t(info.st_dev);
    stamp.inode = uint64_t(info.st_ino);
    // Seconds and nanoseconds join into one number: 5 s and 20 ns give 5000000020.
    stamp.changedNs = int64_t(info.st_ctim.tv_sec) * kNsPerSecond + info.st_ctim.tv_nsec;
    stamp.modifiedNs = int64_t(info.st_mtim.tv_sec) * kNsPerSecond + info.st_mtim.tv_nsec;
    return true;
}

}  // namespace os
