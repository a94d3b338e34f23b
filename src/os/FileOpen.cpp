#include "os/FileOpen.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace os {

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
    int fd;
    do {
        fd = open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, mode);
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

}  // namespace os
