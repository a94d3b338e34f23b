// Telling whether a folder may have changed without looking at it: an
// inotify watch on the folder and on every folder on the path to it, so that
// a new entry, a removal, a replacement or a rename of the folder or of any
// folder above it is seen. Mounts are not seen (inotify reports none).
#pragma once
#include <string>
#include <vector>

namespace os {

class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching the absolute `folder` afresh, before the caller looks
    // at it. A folder that is not there is watched for: the deepest folder
    // of the path that is there is watched for the next name. False, with
    // nothing watched, when the watch cannot be set up (no inotify, its
    // limits, a link or a relative part on the path): the caller then looks
    // at the folder every time.
    bool Watch(const std::string& folder);
    // Whether anything happened since Watch that may have changed the
    // folder's entries or times, or which folder the path names; an
    // overflowed event queue or a watch the kernel dropped counts. A
    // non-blocking read: it never waits. Stays true until the next Watch;
    // true when nothing is watched. One thread at a time.
    bool Changed();
    // The folder of the last Watch that succeeded; empty when none.
    const std::string& Folder() const { return folder_; }
    void Stop();

private:
    // A folder on the path: only events about `next` (the name below it on
    // the path) count; everything counts for the folder itself (`next` empty).
    struct Step {
        int watch = -1;
        std::string next;
    };

    int fd_ = -1;
    std::string folder_;
    std::vector<Step> steps_;
    bool changed_ = true;
};

}  // namespace os
