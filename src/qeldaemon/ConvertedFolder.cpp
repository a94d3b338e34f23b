#include "qeldaemon/ConvertedFolder.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/PathHelpers.h"
#include "os/FolderList.h"
#include "qeldaemon/CommandHosts.h"
#include "ryn/File.h"

namespace {

namespace fs = std::filesystem;

bool EndsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// Whether the file is the output of a descriptor that was in the tree: the
// descriptor's name without its last ending (".txt" in any case).
bool IsOutputOfDescriptor(const std::string& file, const std::set<std::string>& before) {
    const std::string stem = file + ".";
    constexpr size_t kEndingBytes = std::string_view(".txt").size();
    for (auto it = before.lower_bound(stem); it != before.end() && it->compare(0, stem.size(), stem) == 0; ++it)
        if (it->size() == file.size() + kEndingBytes && IsTextureTxtFile(it->c_str())) return true;
    return false;
}

// The descriptor of the tree a temporary name stands for ("a/wall.texture.txt"
// for "a/wall.convert-tex.txt", its ending in any case); empty when none.
std::string DescriptorOfTemporary(const std::string& file, const std::set<std::string>& before) {
    if (!EndsWith(file, kConvertTextureExtension)) return {};
    const std::string stem = file.substr(0, file.size() - std::string_view(kConvertTextureExtension).size());
    constexpr size_t kEndingBytes = std::string_view(".texture.txt").size();
    for (auto it = before.lower_bound(stem); it != before.end() && it->compare(0, stem.size(), stem) == 0; ++it)
        if (it->size() == stem.size() + kEndingBytes && IsTextureTxtFile(it->c_str())) return *it;
    return {};
}

}  // namespace

std::set<std::string> ListConvertedFolder(const std::string& absolutePath) {
    bool holdsDescriptor = false;
    return ListConvertedFolder(absolutePath, &holdsDescriptor);
}

std::set<std::string> ListConvertedFolder(const std::string& absolutePath, bool* holdsDescriptor) {
    *holdsDescriptor = false;
    std::set<std::string> files;
    // Without a trailing separator, whose empty last step would not match.
    const fs::path normal = fs::path(absolutePath).lexically_normal();
    const std::string root = (normal.has_filename() ? normal : normal.parent_path()).string();
    int looked = 0;
    // The folders still to list, by their paths below the root ("" the root);
    // each listing gives its entries' types, so no entry is looked up again.
    std::vector<std::string> folders{std::string()};
    std::vector<os::FolderEntry> entries;
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        // A folder that cannot be listed ends the walk there.
        if (!os::ListFolderTyped((folder.empty() ? root : root + "/" + folder).c_str(), entries)) break;
        for (const os::FolderEntry& entry : entries) {
            ++looked;
            std::string file = folder.empty() ? entry.name : folder + "/" + entry.name;
            if (entry.isFolder) folders.push_back(std::move(file));
            if (!entry.isFile) continue;
            if (!*holdsDescriptor && looked <= kMaxTextureSearchEntries && IsTextureTxtFile(entry.name.c_str()))
                *holdsDescriptor = true;
            files.insert(std::move(file));
        }
    }
    return files;
}

bool ConvertedAsExpected(const std::set<std::string>& before, const std::set<std::string>& after) {
    // An old output too stays until its replacement is written over it.
    for (const std::string& file : before)
        if (after.count(file) == 0) return false;
    for (const std::string& file : after)
        if (before.count(file) == 0 && !IsOutputOfDescriptor(file, before)) return false;
    return true;
}

void RestoreDescriptorNames(const std::string& absolutePath, const std::set<std::string>& before) {
    const fs::path root(absolutePath);
    std::error_code ec;
    for (const std::string& file : ListConvertedFolder(absolutePath)) {
        if (before.count(file) != 0) continue;
        const std::string descriptor = DescriptorOfTemporary(file, before);
        if (!descriptor.empty() && !fs::exists(fs::symlink_status(root / descriptor, ec)))
            fs::rename(root / file, root / descriptor, ec);
        const std::string replaced = Ryn::File::ReplacedBySibling(file);
        if (!replaced.empty() && IsOutputOfDescriptor(replaced, before)) fs::remove(root / file, ec);
    }
}
