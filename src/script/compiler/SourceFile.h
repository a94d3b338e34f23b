// One GS source in memory, as plain text (".gs") or in the packed form of a
// ".gse": LZSS-compressed behind its length word and scrambled with a fixed
// key. Loads and saves both file forms.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ryn/PString.h"

class GSSourceFile {
public:
    // Longest plain or unpacked text, and longest packed data of a ".gse".
    static constexpr uint32_t kMaxTextLength = 64u << 20;
    static constexpr uint32_t kMaxPackedLength = 32u << 20;
    // Packed data holds at least the length word and a block header.
    static constexpr uint32_t kMinPackedLength = 5;
    static constexpr uint32_t kHeaderLength = 16;

    // Put in front of the text by the next plain load or unpacking, then emptied.
    static Ryn::PString PendingPrefix;

    GSSourceFile();
    ~GSSourceFile();
    GSSourceFile(const GSSourceFile&) = delete;
    GSSourceFile& operator=(const GSSourceFile&) = delete;

    void Release();
    void Reset();

    // By the path's extension: ".gs" plain, ".gse" packed; anything else, a
    // missing file or one that is not a regular file is false. A named
    // archive is a folder name (Ryn::File::ResolveFolder) the path lies
    // inside, as for LoadInside.
    bool Load(const char* archive, const char* path);
    // The same for the source `name` below the folder path, never leaving it
    // (Ryn::File::OpenInside): for names that come from content.
    bool LoadInside(const char* folder, const char* name);
    // Written to a sibling first and renamed over the target, so a failed
    // save leaves the old file as it was.
    bool Save(const char* archive, const char* path);

    bool Pack();
    bool Unpack();

    // The text, unpacked first when needed; null when that fails.
    const char* GetText();
    // The same text for a scanner that works in place; the NUL after it stays.
    char* GetScanText();
    const uint8_t* GetData() const { return data_.get(); }
    uint32_t GetDataLength() const { return dataLength_; }
    uint32_t GetUnpackedLength();
    bool IsPacked() const { return packed_; }
    uint32_t GetPrefixLength() const { return prefixLength_; }
    int32_t GetMode() const { return mode_; }

    // XORs the bytes with the packing key, counting from the block's start.
    static void Scramble(uint8_t* bytes, uint32_t length);

private:
    // An empty folder: the path is one of its own.
    bool LoadFrom(const std::string& folder, const char* path);
    bool LoadPlain();
    bool LoadPacked();
    bool SavePacked();
    bool SavePlain();
    // Writes the header (when given) and the data to the target path.
    bool WriteTarget(const uint8_t* header, uint32_t headerLength);
    // Takes the pending prefix into the first `prefix` bytes of `buffer`.
    void TakePrefix(uint8_t* buffer, uint32_t prefix);

    std::string folder_;  // the source path lies inside it; empty: a path of its own
    std::string sourcePath_;
    std::string targetPath_;
    std::unique_ptr<uint8_t[]> data_;
    uint32_t dataLength_ = 0;
    bool packed_ = false;
    uint32_t unpackedLength_ = 0;
    int32_t mode_ = 1;
    uint32_t prefixLength_ = 0;
};
