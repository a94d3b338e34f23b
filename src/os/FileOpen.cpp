#include "os/FileOpen.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, data, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        count -= size_t(written);
    }
    return true;
}

bool CopyDescriptor(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(out, buffer, size_t(got))) return false;
    }
}

}  // namespace

std::FILE* OpenForWriting(const char* path, WriteOpen how, bool readable) {
    int flags = (readable ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC;
    const char* mode = readable ? "r+b" : "wb";
    switch (how) {
        case WriteOpen::kExisting:
            flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
            mode = "r+b";
            break;
        case WriteOpen::kTruncate: flags |= O_CREAT | O_TRUNC; break;
        case WriteOpen::kAppend:
            flags |= O_CREAT | O_APPEND;
            mode = readable ? "a+b" : "ab";
            break;
        case WriteOpen::kNew: flags |= O_CREAT | O_EXCL; break;
    }
    const int fd = OpenRetrying(path, flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, mode);
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

namespace {

int OpenAtRetrying(int folder, const char* name, int flags) {
    int fd;
    do {
        fd = openat(folder, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Keeps a descriptor only when it reads a regular file, its status in
// `info`; -1 with errno set otherwise (the descriptor is closed).
int KeepRegular(int fd, struct stat& info) {
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Non-blocking, so a pipe put in a file's place cannot hold the open.
constexpr int kReadRegular = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// A descriptor reading the regular file at `path`, its status in `info`; -1,
// with errno set, for a link (followed only when asked) or anything but a
// regular file.
int OpenRegularForReading(const char* path, struct stat& info, bool followLink = false) {
    return KeepRegular(OpenRetrying(path, kReadRegular | (followLink ? 0 : O_NOFOLLOW)), info);
}

std::FILE* StreamOn(int fd) {
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

}  // namespace

std::FILE* OpenRegularFileForReading(const char* path, bool followLink) {
    struct stat info;
    return StreamOn(OpenRegularForReading(path, info, followLink));
}

std::FILE* OpenRegularFileInside(const char* folder, const char* name) {
    if (!name || !*name || *name == '/') {
        errno = ENOENT;
        return nullptr;
    }
    // The folder itself is the caller's (it may lie behind links of the
    // installation); only what the name adds is held inside it. Folders are
    // only walked through (O_PATH): passing needs no right to list them.
    int at = OpenRetrying(folder && *folder ? folder : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return nullptr;
    const char* component = name;
    for (;;) {
        const char* end = component;
        while (*end && *end != '/') ++end;
        const std::string part(component, end);
        const bool last = *end == '\0';
        if (part == "..") {
            close(at);
            errno = EACCES;
            return nullptr;
        }
        if (part.empty() || part == ".") {
            if (last) {
                close(at);
                errno = EISDIR;
                return nullptr;
            }
            component = end + 1;
            continue;
        }
        if (last) {
            struct stat info;
            const int fd = KeepRegular(OpenAtRetrying(at, part.c_str(), kReadRegular | O_NOFOLLOW), info);
            const int error = errno;
            close(at);
            errno = error;
            return StreamOn(fd);
        }
        const int next = OpenAtRetrying(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(at);
        if (next < 0) {
            errno = error;
            return nullptr;
        }
        at = next;
        component = end + 1;
    }
}

bool CopyRegularFile(const char* from, const char* to) {
    struct stat info;
    const int in = OpenRegularForReading(from, info);
    if (in < 0) return false;
    const int out = OpenRetrying(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        close(in);
        errno = error;
        return false;
    }
    bool copied = CopyDescriptor(in, out);
    const int error = errno;
    close(in);
    if (close(out) != 0) copied = false;
    if (!copied) {
        unlink(to);
        errno = error;
    }
    return copied;
}

bool ReadRegularFile(const char* path, size_t maxBytes, std::vector<uint8_t>& bytes) {
    bytes.clear();
    struct stat info;
    const int fd = OpenRegularForReading(path, info);
    if (fd < 0) return false;
    int error = 0;
    if (info.st_size < 0 || uint64_t(info.st_size) > maxBytes) error = EFBIG;
    if (error == 0) {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        // The file may grow or shrink while read: stop at the size seen.
        while (done < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = errno;
                break;
            }
            if (got == 0) break;
            done += size_t(got);
        }
        bytes.resize(done);
    }
    close(fd);
    if (error != 0) {
        bytes.clear();
        errno = error;
        return false;
    }
    return true;
}

int RenameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These say the file system (or the kernel) has no such rename; any
    // other error is the answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (link(from, to) != 0) return errno;
    if (unlink(from) != 0) {
        const int error = errno;
        unlink(to);
        return error;
    }
    return 0;
}

}  // namespace os
