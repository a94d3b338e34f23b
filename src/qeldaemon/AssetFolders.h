// The store's folders under the user-data folder: an asset's folder name,
// copies of folder trees, and renames and removals addressed by paths
// relative to the user-data folder, so that nothing outside it is touched.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "soup/KUID.h"

// <F>: the KUID's spaced text with blanks made '_' ("kuid2_5_10_1", "kuid_-3_1234").
std::string AssetFolderName(const KUID& kuid);
// The KUID whose folder name this is; false for any other name.
bool ParseAssetFolderName(std::string_view name, KUID* kuid);

// A folder's files and sub-folders read into memory, each level in name order.
struct FolderTreeNode {
    std::string name;
    bool isFolder = false;
    std::vector<uint8_t> bytes;           // a file's content
    std::vector<FolderTreeNode> children;  // a folder's entries
};

// What one tree read may take in; passing one fails the read.
struct FolderReadLimits {
    uint64_t maxBytes = 0;    // file content, all files together
    size_t maxEntries = 0;    // files and folders
    int maxDepth = 0;         // folders below the one read
};

// Staging folders are siblings of the folders they become, named with this
// prefix; any left over from an interrupted change is dropped at open.
inline constexpr std::string_view kStagingPrefix = ".staging-";

class AssetFolders {
public:
    AssetFolders() = default;
    AssetFolders(const AssetFolders&) = delete;
    AssetFolders& operator=(const AssetFolders&) = delete;

    // Set before the first use; not changed while others use the object.
    void SetRoot(std::string userDataFolder) { root_ = std::move(userDataFolder); }

    const std::string& Root() const { return root_; }
    // The absolute path of a relative one; empty when it would leave the root.
    std::string Path(std::string_view relative) const;

    bool Exists(std::string_view relative) const;
    bool IsFolder(std::string_view relative) const;
    bool MakeFolder(std::string_view relative) const;
    // Fails when the target exists (a folder is never merged into another).
    bool Rename(std::string_view from, std::string_view to) const;
    // A file or a whole tree; true when nothing is left.
    bool Remove(std::string_view relative) const;
    // The names in a folder (files and folders), sorted; empty when unreadable.
    std::vector<std::string> List(std::string_view relative) const;

    // Copies the tree at an absolute source path to a new folder below the
    // root: regular files and folders; a link, to a file or a folder, is
    // left out with a log line. False, with the partial copy removed, when
    // anything fails.
    bool CopyTreeIn(const std::string& source, std::string_view target) const;

    // Reads the tree below a folder: regular files and folders; links are
    // not followed. Names in `skipAtTop` are left out of the top level.
    // False, with the reason, when a limit is passed or a file cannot be read.
    bool ReadTree(std::string_view relative, const FolderReadLimits& limits, const std::vector<std::string>& skipAtTop,
                  std::vector<FolderTreeNode>* tree, std::string* error) const;

    // A new name "<folder>/.staging-<n>-<name>" that does not exist yet;
    // callers on different threads get different names.
    std::string NewStagingPath(std::string_view folder, std::string_view name);

private:
    std::string root_;
    std::atomic<unsigned> stagingCounter_{0};
};

// Removes set-aside folders on a thread of its own, so that a change need not
// wait for the deletion of what it replaced. What is still queued when it
// stops is left: leftover staging folders go at the next open.
class FolderSweeper {
public:
    explicit FolderSweeper(const AssetFolders& folders) : folders_(folders) {}
    ~FolderSweeper() { Stop(); }
    FolderSweeper(const FolderSweeper&) = delete;
    FolderSweeper& operator=(const FolderSweeper&) = delete;

    // Queues folders (relative to the root) for removal; starts the thread.
    void Add(std::vector<std::string> relatives);
    // Ends the thread; the queue is dropped. It starts again on the next Add.
    void Stop();

private:
    void Run();

    const AssetFolders& folders_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::thread thread_;
};
