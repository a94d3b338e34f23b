// Listing a folder without following links: a link is reported as a link,
// never as what it points to, so a walk that descends into folders cannot be
// led out of the tree it walks.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace os {

struct FolderEntry {
    std::string name;
    bool isFolder = false;  // a folder itself, not a link to one
    bool isLink = false;
};

// More entries than this in one folder is refused (E2BIG) rather than held.
constexpr size_t kMaxFolderEntries = size_t(1) << 20;

// The entries of `folder` but "." and "..", sorted by name. False, with errno
// set, when the folder cannot be read or holds more than kMaxFolderEntries.
bool ListFolder(const char* folder, std::vector<FolderEntry>& entries);

}  // namespace os
