// Soups in files: the kind (text or binary) chosen by the extension alone,
// saving as a replacing write (the file is replaced only when complete) or,
// in a folder no one else reads, in place, and the load that falls back to
// the ".tmp" sibling of a soup rewritten often.
#include "soup/SoupFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/File.h"
#include "soup/BinarySoup.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"
#include "soup/TextSoup.h"

namespace {

enum class SoupFileKind { None, Text, Binary };

bool EqualsIgnoreCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

SoupFileKind KindOf(const char* path, const char* extension) {
    const char* cursor = extension;
    LocateExtension(cursor, path);
    if (EqualsIgnoreCase(cursor, "txt")) return SoupFileKind::Text;
    for (const char* binary : {"chump", "cdp", "cdp2"})
        if (EqualsIgnoreCase(cursor, binary)) return SoupFileKind::Binary;
    return SoupFileKind::None;
}

// The path with the extension of its last component replaced, or added.
std::string SetExt(const std::string& path, const char* extension) {
    size_t start = path.find_last_of("/\\");
    start = start == std::string::npos ? 0 : start + 1;
    size_t dot = path.rfind('.');
    std::string stem = (dot != std::string::npos && dot >= start) ? path.substr(0, dot) : path;
    return stem + "." + extension;
}

// Opened with kReplace, the old file is replaced only by a complete new
// one; without it, the file is written at its name.
// 0, or the errno value of the call that failed.
int WriteSoupFile(const SoupPtr& soup, SoupFileKind kind, const std::string& path, int mode) {
    Ryn::File file;
    if (int error = file.Open(path.c_str(), mode)) return error;
    // Made in memory and written at once: the binary writer goes back to
    // patch each block's length, and every seek on the file would flush.
    Ryn::DynamicBuffer bytes;
    bool written;
    try {
        TBuffer stream(&bytes, false);
        if (kind == SoupFileKind::Text)
            WriteTextSoup(soup, stream);
        else
            WriteBinarySoup(stream, soup);
        written = stream.GetError() == 0;
    } catch (const std::bad_alloc&) {
        written = false;
    }
    const uint32_t length = bytes.DataLength();
    if (written && length > 0) written = file.Write(bytes.Data(), length) == length;
    if (!written) {
        file.Discard();
        return EIO;
    }
    return file.Close();
}

// Soups lie in content ("config.txt" of an asset): a link could bring in any
// file, and a pipe would hold the reader until some writer came. Only a
// regular file opens, at once; anything else fails as a file that cannot be
// read. Below a folder the path is content's too, so no step of it may be a
// link; a path of its own lies in folders of the installation or the user.
int OpenBelow(Ryn::File& file, const char* folder, const char* path) {
    // An unknown folder, an archive's, or a path that would leave the folder.
    if (Ryn::File::Resolve(folder, path).empty()) return ENOENT;
    return file.OpenInside(Ryn::File::ResolveFolder(folder).c_str(), path);
}

int SaveSoup(const SoupPtr& soup, const char* folder, const char* path, const char* extension, int mode) {
    SoupFileKind kind = KindOf(path, extension);
    if (kind == SoupFileKind::None) return EINVAL;
    std::string target = Ryn::File::Resolve(folder, path);
    return target.empty() ? ENOENT : WriteSoupFile(soup, kind, target, mode);
}

}  // namespace

int SaveSoupFile(const SoupPtr& soup, const char* folder, const char* path, const char* extension) {
    return SaveSoup(soup, folder, path, extension, TFile::kModeWrite | Ryn::File::kReplace);
}

int SaveSoupFileInPlace(const SoupPtr& soup, const char* folder, const char* path, const char* extension) {
    return SaveSoup(soup, folder, path, extension, TFile::kModeWrite);
}

bool SoupPtr::SaveToFile(const char* folder, const char* path, const char* extension) const {
    return SaveSoupFile(*this, folder, path, extension) == 0;
}

bool SoupPtr::LoadFromFile(const char* folder, const char* path, const char* extension) {
    SoupFileKind kind = KindOf(path, extension);
    Ryn::File file;
    const int opened = (folder && *folder) ? OpenBelow(file, folder, path)
                                           : file.Open(path, Ryn::File::kRead | Ryn::File::kRegularOnly);
    if (opened != 0 || kind == SoupFileKind::None) return false;
    TFile stream(&file, false);

    if (kind == SoupFileKind::Text) {
        Clear();
        ReadTextSoup(*this, stream, false);
    } else {
        ReadBinarySoup(*this, stream);
    }
    return true;
}

// A text load fails only when the file will not open, so a file that fails
// here is unreadable rather than damaged: it is kept, never deleted or
// replaced, in case it can be read later.
bool LoadSoupWithRecovery(const char* path, const char* folder, SoupPtr& handle) {
    if (!path) return false;
    const Ryn::PString folderName(folder);
    const std::string main = path;
    const std::string temporary = SetExt(main, "tmp");

    bool mainUnreadable = false;
    if (ContentFileExists(folderName, main)) {
        if (handle.LoadFromFile(folder, main.c_str(), "txt")) {
            DeleteContentPath(folderName, temporary);
            return true;
        }
        mainUnreadable = true;
    }
    if (!ContentFileExists(folderName, temporary)) return false;
    if (!handle.LoadFromFile(folder, temporary.c_str(), "txt")) return false;
    if (!mainUnreadable) RenameContentFile(folderName, temporary, main);
    return true;
}
