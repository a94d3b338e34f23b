// Byte streams: a read-ahead cache, a sticky error code and the program's
// little-endian encoding of its primitive types, over memory (TBuffer),
// files (TFile) and a window onto another stream (TSubFile).
#pragma once
#include <cstdint>

#include "ryn/DynamicBuffer.h"
#include "ryn/File.h"
#include "ryn/PString.h"
#include "ryn/String.h"

struct KUID;

constexpr uint32_t BlockEndMarker = 0xFEEDCEEB;

// Error codes kept by a stream (the first one recorded wins).
constexpr int32_t kStreamErrorFile = 1;       // no file, or a short file transfer
constexpr int32_t kStreamErrorOverflow = 3;   // string count too large, or out of memory
constexpr int32_t kStreamErrorShortRead = 4;  // a typed read got fewer bytes than it needs

// Stream origins for Seek.
constexpr int kSeekStart = 0;
constexpr int kSeekCurrent = 1;  // from the logical position
constexpr int kSeekEnd = 2;

class TStream {
public:
    static constexpr int32_t kCacheSize = 4096;
    static constexpr int32_t kLookBehind = 16;
    // Requests at least this long go straight to the backend.
    static constexpr int32_t kDirectRead = kCacheSize - kLookBehind;
    // Longest string body a count may announce.
    static constexpr uint32_t kMaxStringCount = 0xFFFF;

    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual ~TStream();
    virtual void Truncate() = 0;
    // The logical position: the next byte a reader would receive.
    virtual int32_t Tell() const = 0;
    virtual bool IsOpen() const = 0;
    // The whole size from position 0; the position is kept.
    virtual int32_t GetSize();
    virtual uint32_t WriteRaw(const void* data, uint32_t n) = 0;
    virtual uint32_t ReadRaw(void* dest, uint32_t n) = 0;
    // The backend's n bytes from `behind` bytes before its position, its
    // position moved to their end; null (nothing moved) when it does not
    // hold them in memory, as by default.
    virtual const uint8_t* ReadRawInPlace(uint32_t behind, uint32_t n);
    // Moves the backend; origin kSeekCurrent counts from the logical position.
    // The cache is emptied, so the next read comes from the new position.
    virtual void Seek(int32_t offset, int origin) = 0;
    virtual bool Eof() = 0;

    int32_t GetError() const { return error_; }
    void SetError(int32_t code) {
        if (error_ == 0) error_ = code;
    }

    uint32_t Read(void* dest, uint32_t n);
    uint32_t ReadBytes(void* dest, uint32_t n);
    // The next n bytes where they lie, the position moved past them, when the
    // backend holds all of them in its own memory; null otherwise, nothing
    // read. Good until the stream is written or its backend changes.
    const uint8_t* ReadInPlace(uint32_t n);
    uint32_t Write(const void* data, uint32_t n);

    void ReadInt32(int32_t& out, int32_t def);
    void WriteInt32(int32_t v);
    void ReadUInt32(uint32_t& out, uint32_t def);
    void WriteUInt32(uint32_t v);
    void ReadFloat(float& out, float def);
    void WriteFloat(float v);
    void ReadBool(bool& out, bool def);
    void WriteBool(bool b);
    void WriteByte(int v);
    void ReadInt64(int64_t& out, int64_t def);
    void WriteInt64(int64_t v);
    void ReadInt32Array(int32_t* dest, uint32_t n);
    void WriteInt32Array(const int32_t* src, uint32_t n);

    // uint32 count = length + 1, the text and its NUL; empty: count 0.
    void ReadString(Ryn::PString& out);
    void WriteString(const Ryn::PString& s);
    // uint32 count = length, the text without NUL; empty: count 0.
    void ReadAnsiString(Ryn::String& out);
    void WriteAnsiString(const Ryn::String& s);

    void ReadKUID(KUID& out);
    void WriteKUID(const KUID& k);

    // Moves to an absolute position: inside the cached window when it can,
    // else by seeking with an emptied cache.
    void MoveTo(int32_t pos);
    void Rewind();
    void WriteInt32At(int32_t pos, int32_t v);
    // Stores, at blockStart, the number of bytes written after that length field.
    void PatchBlockLength(int32_t blockStart);
    // Writes BlockEndMarker and returns the position it was written at.
    int32_t WriteEndMarker();

protected:
    void EmptyCache() {
        cachedCount_ = 0;
        readIndex_ = 0;
    }
    void ClearError() { error_ = 0; }
    // Puts the backend back at the logical position so that a write lands there.
    void DropReadAhead();
    int32_t CachedCount() const { return cachedCount_; }

private:
    struct StringBody;

    bool ReadExact(void* dest, uint32_t n);
    // Refills the cache behind up to 16 bytes of look-behind and hands out
    // at most n bytes of it; the cache holds no unread bytes on entry.
    uint32_t Refill(uint8_t* dest, uint32_t n);
    // Reads over n bytes in chunks, without a buffer of that size.
    void Skip(uint32_t n);
    // Reads a string's count and body (either string form).
    void ReadStringBody(StringBody& body);
    // The unread bytes, and the look-behind before them, lie inside the cache.
    bool CacheIsSound() const { return readIndex_ >= 0 && cachedCount_ >= 0 && readIndex_ + cachedCount_ <= kCacheSize; }

    int32_t cachedCount_ = 0;
    int32_t readIndex_ = 0;
    uint8_t cache_[kCacheSize];
    int32_t error_ = 0;
};

// A stream over an engine dynamic buffer, owned or borrowed.
class TBuffer : public TStream {
public:
    TBuffer(Ryn::DynamicBuffer* buffer, bool owned);
    ~TBuffer() override;

    void Truncate() override;
    int32_t Tell() const override;
    bool IsOpen() const override { return true; }
    uint32_t WriteRaw(const void* data, uint32_t n) override;
    uint32_t ReadRaw(void* dest, uint32_t n) override;
    const uint8_t* ReadRawInPlace(uint32_t behind, uint32_t n) override;
    // From the end the offset counts backwards (data length - offset); a target
    // outside [0, size limit] ends at the size limit.
    void Seek(int32_t offset, int origin) override;
    bool Eof() override;

    Ryn::DynamicBuffer* GetBuffer() { return buffer_; }

private:
    Ryn::DynamicBuffer* buffer_;
    bool owned_;
};

// A stream over an engine file, owned or borrowed.
class TFile : public TStream {
public:
    // Open modes the program uses.
    static constexpr int kModeRead = Ryn::File::kRead;                                              // 16
    static constexpr int kModeWrite = Ryn::File::kCreate | Ryn::File::kWrite;                       // 257
    static constexpr int kModeCopyTarget = Ryn::File::kFlushed | Ryn::File::kCreate | Ryn::File::kWrite;  // 769

    TFile() = default;
    TFile(Ryn::File* file, bool owned);
    ~TFile() override;

    void Truncate() override;
    int32_t Tell() const override;
    bool IsOpen() const override;
    uint32_t WriteRaw(const void* data, uint32_t n) override;
    uint32_t ReadRaw(void* dest, uint32_t n) override;
    void Seek(int32_t offset, int origin) override;
    bool Eof() override;

    bool Open(const char* path, int mode);
    bool OpenIn(const char* folder, const char* name, int mode);
    // 0 when there was no file, else 1. A borrowed file is left at the logical position.
    int Close();
    Ryn::File* EnsureFile();
    void Attach(Ryn::File* file, bool owned);

private:
    enum class Direction { None, Reading, Writing };
    // The C library wants a seek between a read and a write on one file.
    void TurnTo(Direction direction);
    // Destroys an owned file or puts a borrowed one back at the logical position.
    void ReleaseFile();

    Ryn::File* file_ = nullptr;
    bool owned_ = false;
    Direction direction_ = Direction::None;
};

// A window [start, end) onto another stream, which it never owns and must
// not outlive. The inner stream stands where the window's position is.
class TSubFile : public TStream {
public:
    TSubFile(TStream* inner, int32_t start, int32_t end);

    void Truncate() override {}
    int32_t Tell() const override;
    bool IsOpen() const override { return inner_->IsOpen(); }
    uint32_t WriteRaw(const void* data, uint32_t n) override;
    uint32_t ReadRaw(void* dest, uint32_t n) override;
    void Seek(int32_t offset, int origin) override;
    bool Eof() override;

private:
    TStream* inner_;
    int32_t start_;
    int32_t end_;
    int32_t current_;  // absolute position in the inner stream
};
