#include "os/FolderList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace os {

bool ListFolder(const char* folder, std::vector<FolderEntry>& entries) {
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
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (entries.size() == kMaxFolderEntries) {
            errno = E2BIG;
            ok = false;
            break;
        }
        FolderEntry item;
        item.name = entry->d_name;
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            item.isFolder = S_ISDIR(info.st_mode);
            item.isLink = S_ISLNK(info.st_mode);
        }
        entries.push_back(std::move(item));
        errno = 0;
    }
    if (ok && errno != 0) ok = false;
    const int error = errno;
    closedir(dir);
    errno = error;
    if (!ok) {
        entries.clear();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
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
    stamp.changedNs = int64_t(info.st_ctim.tv_sec) * kNsPerSecond + info.st_ctim.tv_nsec;
    stamp.modifiedNs = int64_t(info.st_mtim.tv_sec) * kNsPerSecond + info.st_mtim.tv_nsec;
    return true;
}

}  // namespace os
