// Engine file object over the C library's streams, plus the static file
// operations the program uses.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace Ryn {

class File {
public:
    // Open modes (bit flags of the engine's file interface).
    static constexpr int kWrite = 0x001;
    static constexpr int kRead = 0x010;
    static constexpr int kCreate = 0x100;   // create or truncate
    static constexpr int kFlushed = 0x200;  // flushed to disk on close

    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // 0 on success, else an errno value.
    int Open(const char* path, int mode, int share = 0);
    int Open(const char* folder, const char* name, int mode, int share = 0);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& GetPath() const { return path_; }
    int GetMode() const { return mode_; }

    // Bytes transferred.
    uint32_t Read(void* dest, uint32_t n);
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
    static int Md(const char* path);      // 0 when the folder exists afterwards
    static int Rename(const char* from, const char* to);
    static int Unlink(const char* path);
    static int Prune(const char* path);   // a whole tree
    static std::string GetCwd();
    static std::string Join(const char* folder, const char* name);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int mode_ = 0;
};

}  // namespace Ryn
