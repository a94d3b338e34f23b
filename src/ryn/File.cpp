// The engine file: a C library stream with the engine's open modes, the
// static file operations, and folder names resolved through substitutions or
// the program's resolver.
#include "ryn/File.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "os/FileOpen.h"
#include "os/FolderList.h"
#include "os/Process.h"
#include "ryn/Log.h"

namespace Ryn {

namespace fs = std::filesystem;

namespace {

struct Substitution {
    std::string root;
    bool folder = true;  // else the root is an archive file
};

std::mutex g_substLock;
std::map<std::string, Substitution>& Substitutions() {
    static std::map<std::string, Substitution>* table = new std::map<std::string, Substitution>;
    return *table;
}

// The substitution of the name, if it has one.
bool FindSubst(const char* name, Substitution* found) {
    std::lock_guard<std::mutex> hold(g_substLock);
    auto entry = Substitutions().find(name);
    if (entry == Substitutions().end()) return false;
    *found = entry->second;
    return true;
}

std::atomic<File::FolderResolver> g_resolver{nullptr};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Tries this many sibling names before a replacing write gives up.
constexpr int kSiblingAttempts = 100;
constexpr std::string_view kSiblingEnding = ".writing";

// A replacing write's file: a name of its own per write, never one a reader
// of the folder takes for a file of its kind (".tmp", ".gsl", ...). Created
// exclusively, so nothing that already has the name is written through.
std::FILE* CreateSibling(const std::string& path, bool readable, std::string* sibling) {
    static std::atomic<uint32_t> writes{0};
    const std::string stem = path + "." + std::to_string(os::GetProcessId()) + "-";
    for (int attempt = 0; attempt < kSiblingAttempts; ++attempt) {
        *sibling = stem + std::to_string(++writes) + std::string(kSiblingEnding);
        std::FILE* file = os::OpenForWriting(sibling->c_str(), os::WriteOpen::kNew, readable);
        if (file || errno != EEXIST) return file;
    }
    return nullptr;
}

// A replacing write takes the name of a regular file, a link or nothing. A
// device or a pipe is written in place: replacing it would take it away.
bool IsReplaceable(const char* path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !fs::exists(status) || fs::is_regular_file(status) || fs::is_symlink(status);
}

}  // namespace

File::~File() {
    if (sibling_.empty())
        Close();
    else
        Discard();
}

int File::Open(const char* path, int mode, int share) {
    Close();
    if (!path || !*path) return ENOENT;
    errno = 0;
    const bool readable = (mode & kRead) != 0;
    if (!(mode & kWrite) && (mode & kRegularOnly))
        file_ = os::OpenRegularFileForReading(path, (mode & kLinkFollowed) != 0);
    else if (!(mode & kWrite))
        file_ = std::fopen(path, "rb");
    else if ((mode & kCreate) && (mode & kReplace) && IsReplaceable(path))
        file_ = CreateSibling(path, readable, &sibling_);
    else if (mode & kCreate)
        file_ = os::OpenForWriting(path, os::WriteOpen::kTruncate, readable);
    else
        file_ = os::OpenForWriting(path, os::WriteOpen::kExisting, true);
    if (!file_) {
        sibling_.clear();
        return errno ? errno : EIO;
    }
    path_ = path;
    mode_ = mode;
    return 0;
}

int File::Open(const char* folder, const char* name, int mode, int share) {
    std::string path = Resolve(folder, name);
    if (path.empty()) {
        Close();
        return ENOENT;
    }
    return Open(path.c_str(), mode, share);
}

int File::OpenInside(const char* folder, const char* name) {
    Close();
    std::string relative(name ? name : "");
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    // A drive, as data from Windows may carry, is as absolute as '/'.
    if (!StaysInside(relative.c_str()) || relative.empty()) return ENOENT;
    errno = 0;
    file_ = os::OpenRegularFileInside(folder, relative.c_str());
    if (!file_) return errno ? errno : EIO;
    path_ = Join(folder, relative.c_str());
    mode_ = kRead | kRegularOnly;
    return 0;
}

int File::Close() {
    if (!file_) return 0;
    // A write that failed earlier, or buffered bytes that cannot be flushed
    // now, both mean the file does not hold what was written.
    int result = std::ferror(file_) ? EIO : 0;
    errno = 0;
    if (std::fclose(file_) != 0 && result == 0) result = errno ? errno : EIO;
    file_ = nullptr;
    if (sibling_.empty()) return result;
    // rename replaces a link at the name itself, never what it points to.
    if (result == 0) result = Rename(sibling_.c_str(), path_.c_str());
    if (result != 0) Unlink(sibling_.c_str());
    sibling_.clear();
    return result;
}

void File::Discard() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    if (sibling_.empty()) return;
    Unlink(sibling_.c_str());
    sibling_.clear();
}

uint32_t File::Read(void* dest, uint32_t n) {
    if (!file_ || n == 0) return 0;
    return static_cast<uint32_t>(std::fread(dest, 1, n, file_));
}

bool File::ReadAll(size_t maxBytes, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!file_ || Seek(0, 2) != 0) return false;
    const int64_t size = Tell();
    if (size < 0 || uint64_t(size) > maxBytes || uint64_t(size) > UINT32_MAX || Seek(0, 0) != 0) return false;
    bytes.resize(size_t(size));
    if (Read(bytes.data(), uint32_t(size)) == uint32_t(size)) return true;
    bytes.clear();
    return false;
}

uint32_t File::Write(const void* data, uint32_t n) {
    if (!file_ || n == 0) return 0;
    return static_cast<uint32_t>(std::fwrite(data, 1, n, file_));
}

char* File::ReadLine(char* buffer, int size, int flags) {
    if (size <= 0) return buffer;
    buffer[0] = '\0';
    if (file_ && size > 1 && !std::fgets(buffer, size, file_)) buffer[0] = '\0';
    return buffer;
}

bool File::WriteLine(const char* text) {
    return file_ && std::fputs(text, file_) >= 0 && std::fputc('\n', file_) != EOF;
}

int File::Seek(int64_t offset, int origin) {
    if (!file_) return EBADF;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return std::fseek(file_, static_cast<long>(offset), whence) == 0 ? 0 : EINVAL;
}

int64_t File::Tell() const { return file_ ? std::ftell(file_) : 0; }

bool File::Eof() {
    if (!file_) return true;
    int c = std::fgetc(file_);
    if (c == EOF) return true;
    std::ungetc(c, file_);
    return false;
}

int File::Exists(const char* path) {
    std::error_code ec;
    return (path && *path && fs::exists(path, ec)) ? 0 : ENOENT;
}

int File::Exists(const char* folder, const char* name) {
    std::string path = Resolve(folder, name);
    return path.empty() ? ENOENT : Exists(path.c_str());
}

bool File::IsFolder(const char* path) {
    std::error_code ec;
    return path && *path && fs::is_directory(path, ec);
}

bool File::IsLink(const char* path) {
    std::error_code ec;
    return path && *path && fs::is_symlink(fs::symlink_status(path, ec));
}

int File::Md(const char* path) {
    std::error_code ec;
    // Mostly one new folder in one that is there: made at once, without
    // looking at each folder on the way first. No error and no new folder:
    // the folder was there already.
    if (fs::create_directory(path, ec) || !ec) return 0;
    ec.clear();
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec) ? 0 : (ec ? ec.value() : ENOTDIR);
}

int File::Rename(const char* from, const char* to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec ? ec.value() : 0;
}

int File::RenameNoReplace(const char* from, const char* to) {
    return (from && *from && to && *to) ? os::RenameNoReplace(from, to) : ENOENT;
}

int File::Unlink(const char* path) {
    std::error_code ec;
    return fs::remove(path, ec) ? 0 : (ec ? ec.value() : ENOENT);
}

int File::Prune(const char* path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec ? ec.value() : 0;
}

std::string File::ReplacedBySibling(const std::string& path) {
    // "<name>.<pid>-<n>.writing", both numbers decimal.
    const std::string_view text(path);
    if (text.size() <= kSiblingEnding.size() || text.substr(text.size() - kSiblingEnding.size()) != kSiblingEnding)
        return {};
    const std::string_view numbers = text.substr(0, text.size() - kSiblingEnding.size());
    const size_t dot = numbers.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0 || IsSeparator(numbers[dot - 1])) return {};
    const std::string_view tail = numbers.substr(dot + 1);
    const size_t dash = tail.find('-');
    const auto digits = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    if (dash == std::string_view::npos || !digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1))) return {};
    return std::string(numbers.substr(0, dot));
}

std::string File::GetCwd() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}

std::string File::Join(const char* folder, const char* name) {
    std::string path = folder ? folder : "";
    if (!path.empty() && path.back() != '/') path += '/';
    path += name ? name : "";
    return path;
}

void File::Subst(const char* name, const char* root, bool folder) {
    if (!name || !*name) return;
    std::lock_guard<std::mutex> hold(g_substLock);
    if (!root || !*root) {
        Substitutions().erase(name);
        return;
    }
    Substitutions()[name] = Substitution{root, folder};
}

bool File::HasSubst(const char* name) {
    if (!name || !*name) return false;
    std::lock_guard<std::mutex> hold(g_substLock);
    return Substitutions().count(name) != 0;
}

void File::SetFolderResolver(FolderResolver resolver) { g_resolver.store(resolver); }

std::string File::ResolveFolder(const char* folder) {
    if (!folder || !*folder) return {};
    if (folder[0] == '/') return folder;
    if (!StaysInside(folder)) return {};
    Substitution subst;
    // An archive is no folder, and the resolver must not answer for its name.
    if (FindSubst(folder, &subst)) return subst.folder ? subst.root : std::string();
    FolderResolver resolver = g_resolver.load();
    return resolver ? resolver(folder) : std::string();
}

std::string File::Resolve(const char* folder, const char* name) {
    if (!folder || !*folder) return name ? name : "";
    if (!StaysInside(name)) return {};
    Substitution subst;
    if (folder[0] != '/' && FindSubst(folder, &subst) && !subst.folder) {
        static LogClient* const log = Log::GetClient("File");
        log->OutputString("File::Resolve> '%s' cannot be read from the archive '%s': archives are not read",
                          name ? name : "", subst.root.c_str());
        return {};
    }
    std::string base = ResolveFolder(folder);
    if (base.empty()) return {};
    return Join(base.c_str(), name);
}

bool File::StaysInside(const char* name) {
    if (!name || !*name) return true;
    if (IsSeparator(name[0])) return false;
    if (name[1] == ':' && IsSeparator(name[2])) return false;  // a drive, as data from Windows may carry
    std::string_view rest(name);
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        if (rest.substr(0, end) == "..") return false;
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
    return true;
}

// ---- Folder search ----

bool File::Find::Matches(const char* pattern, const char* name) {
    // Greedy match with one point to return to at the last '*': linear for
    // the patterns programs use, never exponential.
    const char* starAt = nullptr;
    const char* resumeAt = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starAt = pattern++;
            resumeAt = name;
        } else if (*pattern == '?' ||
                   (*pattern && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                    std::tolower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (starAt) {
            pattern = starAt + 1;
            name = ++resumeAt;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

bool File::Find::Open(const char* pattern) {
    Close();
    if (!pattern) return false;
    const std::string whole(pattern);
    const size_t slash = whole.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? whole : whole.substr(slash + 1);
    std::vector<os::FolderEntry> listed;
    if (!os::ListFolder(folder.empty() ? "." : folder.c_str(), listed)) return false;
    folder_ = folder;
    for (os::FolderEntry& entry : listed) {
        if (Matches(last.c_str(), entry.name.c_str())) entries_.push_back({std::move(entry.name), entry.isFolder, entry.isLink});
    }
    return true;
}

bool File::Find::Open(const char* folder, const char* pattern) {
    if (!folder || !*folder) return Open(pattern);
    if (!pattern) return false;
    return Open(Join(folder, pattern).c_str());
}

bool File::Find::Next() {
    if (next_ >= entries_.size()) return false;
    ++next_;
    return true;
}

const std::string& File::Find::GetName() const {
    static const std::string kNone;
    return next_ == 0 ? kNone : entries_[next_ - 1].name;
}

void File::Find::GetNameAndPath(std::string& name, std::string& path) const {
    name = GetName();
    path = next_ == 0 ? std::string() : folder_ + name;
}

bool File::Find::IsFolder() const { return next_ != 0 && entries_[next_ - 1].isFolder; }

bool File::Find::IsLink() const { return next_ != 0 && entries_[next_ - 1].isLink; }

void File::Find::Close() {
    folder_.clear();
    entries_.clear();
    next_ = 0;
}

}  // namespace Ryn
