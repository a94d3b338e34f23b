// Loading, packing and saving of GS sources. Every length read from a file is
// bounded before anything is allocated from it, and every failure leaves the
// object released.
#include "script/compiler/SourceFile.h"

#include <cstring>

#include "ryn/File.h"
#include "ryn/LittleEndian.h"
#include "ryn/String.h"
#include "soup/LZSS.h"

// Text to be put in front of the next source that is read as plain text or unpacked. It is shared
// by all objects, and whichever succeeds first takes it and clears it.
Ryn::PString GSSourceFile::PendingPrefix;

namespace {

// Used for both packing and unpacking, so a file packed with other bytes here can no longer be
// read.
constexpr uint8_t kKey[32] = {
    0x7f, 0x2a, 0x44, 0xb3, 0xc1, 0xb9, 0x2d, 0x72, 0xc5, 0xb6, 0xb3, 0x31, 0x2e, 0x7e, 0x0c, 0x96,
    0x2d, 0x81, 0xd1, 0xc9, 0xa4, 0xe4, 0x81, 0xd7, 0x7f, 0x8d, 0x0c, 0x73, 0xc9, 0xc9, 0xc0, 0x19,
};

constexpr int kWriteMode = Ryn::File::kFlushed | Ryn::File::kCreate | Ryn::File::kWrite | Ryn::File::kReplace;

enum class SourceKind { Other, Plain, Packed };

// By the extension of the path's last component, letters in any case.
SourceKind KindOf(const char* path) {
    std::string_view p(path ? path : "");
    // Cutting at the last slash of either kind keeps a dot in a folder name from counting:
    // "lib.gs/readme" is Other.
    size_t slash = p.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return SourceKind::Other;
    const Ryn::AnsiString ext(name.substr(dot + 1));
    if (ext.EqualsIgnoreCase("gs")) return SourceKind::Plain;
    if (ext.EqualsIgnoreCase("gse")) return SourceKind::Packed;
    return SourceKind::Other;
}

// Opens for reading and gives the file's size; -1 when it cannot. Only a
// regular file is read: a pipe or a device would hold the compile or feed it
// without end. Inside a folder no link is followed; a path of its own is the
// user's, links and all.
int64_t OpenForReading(Ryn::File& file, const std::string& folder, const std::string& path) {
    const int opened = folder.empty()
                           ? file.Open(path.c_str(), Ryn::File::kRead | Ryn::File::kRegularOnly | Ryn::File::kLinkFollowed)
                           : file.OpenInside(folder.c_str(), path.c_str());
    if (opened != 0) return -1;
    // The size is the position at the end of the file; the second seek goes back to the start,
    // where the callers begin to read.
    if (file.Seek(0, 2) != 0) return -1;
    int64_t size = file.Tell();
    if (size < 0 || file.Seek(0, 0) != 0) return -1;
    return size;
}

}  // namespace

GSSourceFile::GSSourceFile() { Reset(); }

GSSourceFile::~GSSourceFile() { Release(); }

// Leaves prefixLength_ alone and sets mode_ to 0, whereas Reset gives the state a load starts
// from, with mode_ 1.
void GSSourceFile::Release() {
    data_.reset();
    dataLength_ = 0;
    unpackedLength_ = 0;
    packed_ = false;
    mode_ = 0;
    folder_.clear();
    sourcePath_.clear();
    targetPath_.clear();
}

void GSSourceFile::Reset() {
    Release();
    mode_ = 1;
    prefixLength_ = 0;
}

// XOR undoes itself, so the same call scrambles and restores. The key repeats every 32 bytes
// counted from `bytes`, so both calls must start at the beginning of the block.
void GSSourceFile::Scramble(uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) bytes[i] ^= kKey[i % sizeof kKey];
}

// The caller has left `prefix` bytes free at the front of the buffer. Called only after the read
// or the unpacking has succeeded, so a failure before that leaves the pending text for the next
// source.
void GSSourceFile::TakePrefix(uint8_t* buffer, uint32_t prefix) {
    if (prefix) std::memcpy(buffer, PendingPrefix.c_str(), prefix);
    prefixLength_ = prefix;
    PendingPrefix = Ryn::PString();
}

bool GSSourceFile::Load(const char* archive, const char* path) {
    if (!archive || !*archive) return LoadFrom(std::string(), path);
    // An archive is a folder name; the path must stay inside its folder.
    const std::string folder = Ryn::File::ResolveFolder(archive);
    if (folder.empty()) {
        Reset();
        return false;
    }
    return LoadFrom(folder, path);
}

// Unlike Load, a missing folder is a failure here and does not turn the name into a path of its
// own.
bool GSSourceFile::LoadInside(const char* folder, const char* name) {
    if (!folder || !*folder) {
        Reset();
        return false;
    }
    return LoadFrom(folder, name);
}

bool GSSourceFile::LoadFrom(const std::string& folder, const char* path) {
    // The old contents are dropped first, so they are gone even when the load fails.
    Reset();
    folder_ = folder;
    sourcePath_ = path ? path : "";
    if (sourcePath_.empty()) return false;
    switch (KindOf(path)) {
        case SourceKind::Plain: return LoadPlain();
        case SourceKind::Packed: return LoadPacked();
        case SourceKind::Other: return false;
    }
    return false;
}

bool GSSourceFile::LoadPlain() {
    Ryn::File file;
    const int64_t size = OpenForReading(file, folder_, sourcePath_);
    if (size < 0 || size > kMaxTextLength) return false;
    const uint32_t prefix = PendingPrefix.Length();
    // The buffer holds the prefix, the file's text and a NUL that dataLength_ does not count. With
    // a prefix of 10 and a file of 100 bytes, the text is read to offset 10, dataLength_ is 110
    // and 111 bytes are allocated.
    const uint32_t length = uint32_t(size) + prefix;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(length) + 1]);
    if (file.Read(buffer.get() + prefix, uint32_t(size)) != uint32_t(size)) {
        Release();
        return false;
    }
    buffer[length] = 0;
    TakePrefix(buffer.get(), prefix);
    data_ = std::move(buffer);
    dataLength_ = length;
    unpackedLength_ = length;
    packed_ = false;
    return true;
}

// Keeps the data packed; it is unpacked when the text or its length is first asked for. Until then
// unpackedLength_ stays 0, which means not yet known.
bool GSSourceFile::LoadPacked() {
    Ryn::File file;
    const int64_t size = OpenForReading(file, folder_, sourcePath_);
    uint8_t header[kHeaderLength];
    if (size < 0 || file.Read(header, kHeaderLength) != kHeaderLength) {
        Release();
        return false;
    }
    mode_ = int32_t(Ryn::LoadLE32(header));
    const uint32_t length = Ryn::LoadLE32(header + 8);
    // The length comes from the file, so it is checked against the limits and the bytes really
    // there before the allocation. Bytes after the packed block are ignored.
    if (length < kMinPackedLength || length > kMaxPackedLength || size - kHeaderLength < int64_t(length)) {
        Release();
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
    if (file.Read(buffer.get(), length) != length) {
        Release();
        return false;
    }
    data_ = std::move(buffer);
    dataLength_ = length;
    packed_ = true;
    return true;
}

bool GSSourceFile::Pack() {
    if (packed_) return true;
    // An empty text would pack to a length word of 0, which no load accepts.
    if (!data_ || dataLength_ == 0 || dataLength_ > kMaxTextLength) return false;
    if (unpackedLength_ == 0) unpackedLength_ = dataLength_;
    // Four bytes for the length word, plus the dataLength_ + 1 that CompressBlock is given as
    // room.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(dataLength_) + 5]);
    Ryn::LZSSCompress lzss;
    const uint32_t packedLength = lzss.CompressBlock(buffer.get() + 4, dataLength_ + 1, data_.get(), dataLength_, 9);
    // The plain text has not been replaced yet, so the object stays usable after this failure.
    if (packedLength == 0) return false;
    Ryn::StoreLE32(dataLength_, buffer.get());
    data_ = std::move(buffer);
    dataLength_ = packedLength + 4;
    // Covers the length word as well, so Unpack has to unscramble before it can read the length.
    Scramble(data_.get(), dataLength_);
    packed_ = true;
    return true;
}

bool GSSourceFile::Unpack() {
    if (!packed_) return true;
    if (!data_ || dataLength_ < kMinPackedLength) {
        Release();
        return false;
    }
    // Done in place, so each failure from here on must release the data: with packed_ still set,
    // another Unpack would scramble it again.
    Scramble(data_.get(), dataLength_);
    const uint32_t length = Ryn::LoadLE32(data_.get());
    if (length == 0 || length > kMaxTextLength) {
        Release();
        return false;
    }
    const uint32_t prefix = PendingPrefix.Length();
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(length) + prefix + 1]);
    Ryn::LZSSCompress lzss;
    const int64_t got = lzss.DecompressBlock(buffer.get() + prefix, length, data_.get() + 4, dataLength_ - 4);
    // A block that yields fewer bytes than its length word states is refused as a whole.
    if (got != int64_t(length)) {
        Release();
        return false;
    }
    buffer[size_t(length) + prefix] = 0;
    TakePrefix(buffer.get(), prefix);
    data_ = std::move(buffer);
    dataLength_ = length + prefix;
    if (unpackedLength_ == 0) unpackedLength_ = dataLength_;
    packed_ = false;
    return true;
}

bool GSSourceFile::Save(const char* archive, const char* path) {
    targetPath_ = path ? path : "";
    // Saving into an archive is not supported; only a path of its own can be written.
    if (archive && *archive) return false;
    switch (KindOf(path)) {
        case SourceKind::Packed: return SavePacked();
        case SourceKind::Plain: return SavePlain();
        case SourceKind::Other: return false;
    }
    return false;
}

bool GSSourceFile::SavePacked() {
    // Packs the object itself, which stays packed after the save. A pointer from an earlier
    // GetText is then no longer valid.
    if (!Pack() || targetPath_.empty()) return false;
    uint8_t header[kHeaderLength] = {};
    Ryn::StoreLE32(uint32_t(mode_), header);
    Ryn::StoreLE32(dataLength_, header + 8);
    return WriteTarget(header, kHeaderLength);
}

bool GSSourceFile::SavePlain() {
    // Unpack also succeeds when nothing is loaded, so data_ needs its own check.
    if (!Unpack() || !data_ || targetPath_.empty()) return false;
    return WriteTarget(nullptr, 0);
}

bool GSSourceFile::WriteTarget(const uint8_t* header, uint32_t headerLength) {
    Ryn::File file;
    if (file.Open(targetPath_.c_str(), kWriteMode) != 0) return false;
    // The body is not tried after a short header. For plain text the header is null with length 0,
    // and that write must report 0.
    const bool written =
        file.Write(header, headerLength) == headerLength && file.Write(data_.get(), dataLength_) == dataLength_;
    if (!written) {
        file.Discard();
        return false;
    }
    // The result of closing counts too, so a save succeeds only if the close does.
    return file.Close() == 0;
}

const char* GSSourceFile::GetText() { return GetScanText(); }

// The pointer leads into data_ and lasts until the next load, pack or release. It is null when
// nothing is loaded or unpacking fails.
char* GSSourceFile::GetScanText() {
    if (packed_ && !Unpack()) return nullptr;
    return reinterpret_cast<char*>(data_.get());
}

uint32_t GSSourceFile::GetUnpackedLength() {
    // For a packed file the length is only known by unpacking it, so this call can replace data_
    // and take the pending prefix, which the result then includes.
    if (unpackedLength_ == 0 && packed_) return Unpack() ? dataLength_ : 0;
    return unpackedLength_;
}
