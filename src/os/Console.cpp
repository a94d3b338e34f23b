// POSIX side of the console writer's outputs and of the crash report's file.
#include "os/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace os {

namespace {

// Holds SIGPIPE back in the calling thread for one write, and swallows the
// one that write raised, so a reader that went away costs a line, not the
// process.
class SigPipeHold {
public:
    SigPipeHold() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved_);
    }
    ~SigPipeHold() {
        if (raised_ && !wasPending_) Swallow();
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    void NoteRaised() { raised_ = true; }

private:
    static void Swallow() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) == -1 && errno == EINTR) {
        }
    }

    sigset_t saved_;
    bool wasPending_ = false;
    bool raised_ = false;
};

}  // namespace

std::string ConsolePipePath(int processId) { return "/tmp/korvex-" + std::to_string(processId) + "cout"; }

int OpenConsolePipe(const std::string& path) {
    // Without a reader a FIFO opened non-blocking for writing fails at once
    // (ENXIO) instead of holding up start-up.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteToPipe(int fd, const void* data, size_t size) {
    SigPipeHold hold;
    if (WriteAll(fd, data, size)) return true;
    if (errno == EPIPE) hold.NoteRaised();
    return false;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void CloseFile(int fd) {
    if (fd >= 0) close(fd);
}

bool PathExists(const char* path) { return access(path, F_OK) == 0; }

int CreateNewFile(const char* path, bool* exists) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    *exists = fd < 0 && errno == EEXIST;
    return fd;
}

bool CopyFileTo(const char* path, int fd) {
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[1024];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(fd, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    return ok;
}

}  // namespace os
