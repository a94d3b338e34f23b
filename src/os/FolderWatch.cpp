#include "os/FolderWatch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/Assert.h"

namespace os {

namespace {

// What changes a folder's entries, its times or the folder itself. A
// modification time set alone reports IN_MODIFY on the folder; a write to a
// file in it reports IN_MODIFY with the file's name, which changes neither.
constexpr uint32_t kEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;
// A link is never followed: a link on the path is refused, since its
// target's folders would not be watched.
constexpr uint32_t kAdd = kEvents | IN_ONLYDIR | IN_DONT_FOLLOW;
// A folder above: writes to the files in it change nothing on the path, and
// a busy one (a temporary folder) would queue an event per write, each read
// by the next look and, past the queue's limit, lost as an overflow.
constexpr uint32_t kAddAbove = kAdd & ~uint32_t(IN_MODIFY);
// Events that say the watch itself can no longer be trusted.
constexpr uint32_t kLost = IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT;

// The path's names; false for a relative path or one with "." or "..".
bool SplitAbsolute(const std::string& path, std::vector<std::string>& names) {
    if (path.empty() || path[0] != '/') return false;
    size_t at = 1;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) {
            std::string name = path.substr(at, end - at);
            if (name == "." || name == "..") return false;
            names.push_back(std::move(name));
        }
        at = end + 1;
    }
    return true;
}

}  // namespace

FolderWatch::~FolderWatch() { Stop(); }

void FolderWatch::Stop() {
    if (fd_ >= 0) close(fd_);  // takes every watch of the instance with it
    fd_ = -1;
    folder_.clear();
    steps_.clear();
    changed_ = true;
}

bool FolderWatch::Watch(const std::string& folder) {
    Stop();
    std::vector<std::string> names;
    if (!SplitAbsolute(folder, names)) return false;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    // From the root down, each folder watched before the one below it is
    // looked at, so a change between two steps shows as an event.
    std::string path = "/";
    for (size_t i = 0;; ++i) {
        const int watch = inotify_add_watch(fd_, path.c_str(), i == names.size() ? kAdd : kAddAbove);
        if (watch < 0) {
            const int error = errno;
            struct stat status;
            // Not there, or a file in the way: the folder above watches the name.
            const bool absent = error == ENOENT ||
                                (error == ENOTDIR && lstat(path.c_str(), &status) == 0 && !S_ISLNK(status.st_mode));
            if (i > 0 && absent) break;
            Stop();
            return false;
        }
        steps_.push_back({watch, i < names.size() ? names[i] : std::string()});
        if (i == names.size()) break;
        if (path.back() != '/') path += '/';
        path += names[i];
    }
    folder_ = folder;
    changed_ = false;
    return true;
}

bool FolderWatch::Changed() {
    if (changed_ || fd_ < 0) return true;
    alignas(inotify_event) char buffer[4096 + sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EAGAIN) return false;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return changed_ = true;
        for (ssize_t at = 0; at < n;) {
            // A read hands whole events only.
            KORVEX_ASSERT(n - at >= ssize_t(sizeof(inotify_event)));
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            KORVEX_ASSERT(at <= n);
            if (event->mask & kLost) return changed_ = true;
            if ((event->mask & IN_MODIFY) && event->len > 0) continue;
            for (const Step& step : steps_) {
                if (step.watch != event->wd) continue;
                // A name is NUL-padded; no name: the watched folder itself.
                if (step.next.empty() || event->len == 0 || step.next == event->name) return changed_ = true;
            }
        }
    }
}

}  // namespace os
