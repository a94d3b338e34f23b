#include "ryn/File.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace Ryn {

namespace fs = std::filesystem;

int File::Open(const char* path, int mode, int share) {
    Close();
    if (!path || !*path) return ENOENT;
    const char* how = "rb";
    if (mode & kWrite) {
        if (mode & kCreate)
            how = (mode & kRead) ? "w+b" : "wb";
        else
            how = "r+b";
    }
    file_ = std::fopen(path, how);
    if (!file_) return errno ? errno : EIO;
    path_ = path;
    mode_ = mode;
    return 0;
}

int File::Open(const char* folder, const char* name, int mode, int share) {
    return Open(Join(folder, name).c_str(), mode, share);
}

void File::Close() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
}

uint32_t File::Read(void* dest, uint32_t n) {
    if (!file_ || n == 0) return 0;
    return static_cast<uint32_t>(std::fread(dest, 1, n, file_));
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

int File::Md(const char* path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec) ? 0 : (ec ? ec.value() : ENOTDIR);
}

int File::Rename(const char* from, const char* to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec ? ec.value() : 0;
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

}  // namespace Ryn
