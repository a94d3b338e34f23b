// Listing a folder without following links: a link is reported as a link,
// never as what it points to, so a walk that descends into folders cannot be
// led out of the tree it walks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os {

struct FolderEntry {
    std::string name;
    bool isFolder = false;  // a folder itself, not a link to one
    bool isLink = false;
    bool isFile = false;  // a regular file, not a link to one
    uint64_t bytes = 0;  // a regular file's size, when listed with sizes
};

// More entries than this in one folder is refused (E2BIG) rather than held.
constexpr size_t kMaxFolderEntries = size_t(1) << 20;

// The entries of `folder` but "." and "..", sorted by name. False, with errno
// set, when the folder cannot be read or holds more than kMaxFolderEntries.
bool ListFolder(const char* folder, std::vector<FolderEntry>& entries);
// The same, an entry's type taken from the listing itself where it gives one:
// a look-up only for an entry of unknown type.
bool ListFolderTyped(const char* folder, std::vector<FolderEntry>& entries);

// The same with each regular file's size: one look-up per regular file.
bool ListFolderSized(const char* folder, std::vector<FolderEntry>& entries);

// Removes the tree at `path` through folder descriptors: each folder is
// opened below its parent without following a link, so a link is removed,
// never what it leads to. A link or file at `path` is removed itself. False
// when anything is left, or the tree is deeper than kMaxRemoveDepth (the
// caller may then remove what is left by path).
constexpr int kMaxRemoveDepth = 64;
bool RemoveTree(const char* path);

// What changes whenever a folder's entries change: the folder itself (device
// and inode: a folder renamed into its place is another) and its change and
// modification times in nanoseconds. The change time cannot be set back.
struct FolderStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changedNs = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FolderStamp&) const = default;
};

// The stamp of the folder at `folder` (a link to a folder is followed, as
// listing it does). False, with errno set, when it is no folder.
bool ReadFolderStamp(const char* folder, FolderStamp& stamp);

}  // namespace os
