// Engine file object over the C library's streams, plus the static file
// operations the program uses, and the folder names by which a file may be
// addressed instead of by its full path. Writing never follows a link at the
// file's name: a replacing write puts a new file there, any other refuses it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Ryn {

class File {
public:
    // Open modes (bit flags of the engine's file interface).
    static constexpr int kWrite = 0x001;
    static constexpr int kRead = 0x010;
    static constexpr int kCreate = 0x100;   // create or truncate
    static constexpr int kFlushed = 0x200;  // flushed to disk on close
    // With kWrite | kCreate: written to a new private sibling that a clean
    // Close renames over the name, so the name holds its old file or the
    // whole new one, and a link there is replaced, never written through.
    // A device or a pipe at the name is written in place.
    static constexpr int kReplace = 0x400;
    // With kRead alone: only a regular file opens; a link at the name, a
    // folder, a pipe or a device fails at once.
    static constexpr int kRegularOnly = 0x800;
    // With kRegularOnly: a link at the name is followed (the user's own
    // files); what it leads to must still be a regular file.
    static constexpr int kLinkFollowed = 0x1000;

    // What a folder name that has no substitution stands for: the folder's
    // path, or the empty text for a name it does not know.
    using FolderResolver = std::string (*)(const char* name);

    File() = default;
    // A replacing write not closed is discarded.
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // 0 on success, else an errno value.
    int Open(const char* path, int mode, int share = 0);
    // The folder is empty (the name is a path), an absolute path, or a folder
    // name (see ResolveFolder). Below a folder the name must stay inside it.
    int Open(const char* folder, const char* name, int mode, int share = 0);
    // Opens for reading the regular file `name` below the folder path
    // (names from content: '/' or '\\' between components): no link below the
    // folder is followed, and an absolute name, a ".." component, a folder, a
    // pipe or a device fails at once. 0 on success, else an errno value.
    int OpenInside(const char* folder, const char* name);
    // 0 when everything written reached the file and it closed cleanly (or
    // when nothing was open), else an errno value. A replacing write
    // replaces the name only then; otherwise its sibling is removed.
    int Close();
    // Closes without replacing: for a write found bad before its end. Other
    // files simply close.
    void Discard();
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& GetPath() const { return path_; }
    int GetMode() const { return mode_; }

    // Bytes transferred.
    uint32_t Read(void* dest, uint32_t n);
    // The whole file, read from its start. False, with `bytes` empty, when
    // nothing is open, the file holds more than `maxBytes` (refused before
    // anything is read) or a read falls short.
    bool ReadAll(size_t maxBytes, std::vector<uint8_t>& bytes);
    uint32_t Write(const void* data, uint32_t n);
    // The next line with its line-end characters, NUL-terminated, at most size-1
    // bytes; the empty text at the end of the file.
    char* ReadLine(char* buffer, int size, int flags = 0);
    bool WriteLine(const char* text);
    // 0 on success; origin 0 start, 1 current, 2 end.
    int Seek(int64_t offset, int origin);
    int64_t Tell() const;
    // True once the last byte has been read.
    bool Eof();

    static int Exists(const char* path);  // 0 when the file or folder exists
    static int Exists(const char* folder, const char* name);
    static bool IsFolder(const char* path);
    // Whether the name itself is a symbolic link (never followed).
    static bool IsLink(const char* path);
    static int Md(const char* path);      // 0 when the folder exists afterwards
    // Replaces an existing target file.
    static int Rename(const char* from, const char* to);
    // Fails (EEXIST) when anything, a link too, has the target's name.
    static int RenameNoReplace(const char* from, const char* to);
    static int Unlink(const char* path);
    static int Prune(const char* path);   // a whole tree
    // The name whose replacing write a private sibling of that path is
    // ("a.texture" for "a.texture.<pid>-<n>.writing"); empty for any other
    // path. What a process ended mid-write leaves, for its owner to remove.
    static std::string ReplacedBySibling(const std::string& path);
    static std::string GetCwd();
    static std::string Join(const char* folder, const char* name);

    // Registers a substitution for a folder name: its root is a folder, or
    // an archive file when `folder` is false. No root (null or empty)
    // removes it. Files cannot be read out of an archive here: a name looked
    // up under an archive's substitution is logged and not found.
    static void Subst(const char* name, const char* root = nullptr, bool folder = true);
    // Whether the name has a substitution.
    static bool HasSubst(const char* name);
    // Installs the resolver asked for names without a substitution; null removes it.
    static void SetFolderResolver(FolderResolver resolver);
    // An absolute folder path as it is; a folder name through its substitution,
    // else through the resolver. Empty when the name is unknown, names an
    // archive, or would step out of the folder it names.
    static std::string ResolveFolder(const char* folder);
    // The path of a name below a folder; without a folder the name itself.
    // Empty when the folder is unknown or the name would leave it.
    static std::string Resolve(const char* folder, const char* name);
    // Whether a relative name stays inside the folder it is joined to: not
    // absolute, and no ".." component ('/' and '\' both separate).
    static bool StaysInside(const char* name);

    class Find;

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string sibling_;  // a replacing write's file until Close
    int mode_ = 0;
};

// A folder listed for the entries whose names match a pattern: '*' stands for
// any run of characters and '?' for one, case ignored ("*.gsl"). Entries come
// in name order; a link is never taken for a folder.
class File::Find {
public:
    // Lists the folder part of `pattern` ("textures/*.tga"; the working folder
    // when it has none) for its last part. False when the folder cannot be read.
    bool Open(const char* pattern);
    // The same inside `folder`.
    bool Open(const char* folder, const char* pattern);
    // Steps to the next matching entry, the first after Open; false at the end.
    bool Next();
    // The current entry's name, and its folder and name joined.
    void GetNameAndPath(std::string& name, std::string& path) const;
    const std::string& GetName() const;
    bool IsFolder() const;
    bool IsLink() const;
    void Close();

    // Whether `name` matches `pattern`, as Open matches them.
    static bool Matches(const char* pattern, const char* name);

private:
    struct Entry {
        std::string name;
        bool isFolder = false;
        bool isLink = false;
    };
    std::string folder_;
    std::vector<Entry> entries_;
    size_t next_ = 0;  // one past the current entry
};

}  // namespace Ryn
