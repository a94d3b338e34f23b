// Content packages (".cdp"): a soup of asset entries, each an asset's
// configuration with its folder tree of files, plus tables of the KUIDs the
// package holds, refers to and makes obsolete. Also the per-entry checksum of
// the file data and the safe extraction of an entry's files into a content
// folder. Error texts are interned; the empty text means success.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ryn/PString.h"
#include "soup/KUID.h"
#include "soup/KUIDList.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"

class TStream;
class ExtractionBudget;
class ResultsLog;

// {word sum, data size}; printed "size:sum", both signed decimal.
struct PackageChecksum {
    uint32_t sum = 0;
    int32_t size = 0;

    Ryn::PString ToText() const;
    bool operator==(const PackageChecksum& o) const { return sum == o.sum && size == o.size; }
};

class ContentPackage : public SoupPtr {
public:
    // A new soup holding "compression" = "LZSS": the empty entry soup that an
    // archive record or a daemon data soup is then read or assigned into.
    ContentPackage();
    // Shares the soup of an existing handle.
    explicit ContentPackage(const SoupPtr& soup) : SoupPtr(soup) {}

    int32_t CountAssets() const;
    SoupPtr GetAsset(int32_t index) const;
    // A top-level raw-data tag ("thumbnail"); null when absent or untyped.
    MPPtr<ACSRawDataCore> GetNamedData(const Ryn::PString& name) const;
    // The first entry whose "kuid" is `kuid`, else -1.
    int32_t FindAsset(const KUID& kuid) const;

    static KUID GetEntryKUID(const SoupPtr& entry);
    static bool HasValidKUID(const SoupPtr& entry);

    // Adds the entry (shared, not copied) under "assets" and rebuilds the tables.
    Ryn::PString AddContent(SoupPtr& entry);
    void RebuildTables();

    static PackageChecksum ComputeChecksum(const SoupPtr& entry);
    static void UpdateChecksum(SoupPtr& entry);
    static bool VerifyChecksum(const SoupPtr& entry);

    // By extension: binary for "cdp", "cdp2", "chump", text for "txt". A
    // failed save leaves in `systemError` the errno value of its cause.
    Ryn::PString SaveToFile(const char* path, int* systemError = nullptr) const;
    // Loads and validates; a package that fails validation is left empty.
    Ryn::PString LoadFromFile(const char* path);

    // The soup in binary form; always true.
    bool WriteToStream(TStream& stream) const;
    // A binary soup read from the stream becomes this handle's soup; always true.
    bool ReadFromStream(TStream& stream);

    // Writes one file (folderName, relativePath) from `data`, decompressing
    // when `compression` is set.
    static Ryn::PString ExtractFile(const MPPtr<ACSRawDataCore>& data, const Ryn::PString& folderName,
                                    const std::string& relativePath, const Ryn::PString& compression,
                                    ExtractionBudget* budget = nullptr);
};

// Appends to `list` (no duplicates) the KUIDs the entry refers to, less what
// it makes obsolete and itself.
void CollectAssetReferences(const KUID& kuid, const SoupPtr& entry, KUIDList& list);
void CollectAssetReferences(const KUID& kuid, const SoupPtr& entry, KUIDListSet& list);

// The configuration to install from an entry: a deep copy without the file
// data and packaging tags, kind lower-cased, references merged into
// "kuid-table". `modified` tells that it differs from what the entry held.
SoupPtr MakeInstallConfig(const SoupPtr& entry, bool* modified);

// The most an asset's files may hold in all: what an install writes of one
// asset, and what one asset's data soup (GetAssetDataSoup) carries.
inline constexpr uint64_t kMaxAssetFileBytes = uint64_t(128) << 20;

// What one asset's extraction may write: its files in all, and the free
// space it must leave on the disk written to.
struct ExtractionLimits {
    // Free bytes on the disk of a folder (absolute); false when unknown.
    using FreeSpaceQuery = std::function<bool(const std::string& folder, uint64_t* bytes)>;

    uint64_t maxBytes = 0;
    uint64_t minFreeBytes = 0;
    FreeSpaceQuery freeSpace;

    // An install's: kMaxAssetFileBytes, and the tasks' free space
    // (kQelTaskMinFreeBytes) by the system's own count.
    static ExtractionLimits ForInstall();

    // What a write past each bound is refused with.
    Ryn::PString SizeError() const;
    Ryn::PString FreeSpaceError() const;
};

// The bytes one asset's extraction writes, counted as they are written (a
// decompressed stream's too), never taken from what a package claims. The
// free space is looked at before the first byte and again after each few
// MiB, so other writers to the disk are seen.
class ExtractionBudget {
public:
    // `folder`: the asset's folder (absolute), where the free space is looked
    // at; `present`: bytes its files hold already, which count against the
    // size but are on the disk.
    ExtractionBudget(ExtractionLimits limits, std::string folder, uint64_t present = 0);

    // How many of `wanted` more bytes may be written. Fewer once a bound is
    // reached; then every later call gives 0 and Error() says why.
    uint64_t Take(uint64_t wanted) {
        if (wanted <= ready_) {
            ready_ -= wanted;
            written_ += wanted;
            return wanted;
        }
        return TakeSlowly(wanted);
    }
    bool Exceeded() const { return !error_.IsEmpty(); }
    const Ryn::PString& Error() const { return error_; }
    uint64_t Written() const { return written_; }

private:
    uint64_t TakeSlowly(uint64_t wanted);

    ExtractionLimits limits_;
    std::string folder_;
    uint64_t written_ = 0;
    uint64_t ready_ = 0;  // may be taken without a look at any bound
    bool looked_ = false;
    uint64_t writtenAtLook_ = 0;
    uint64_t roomAtLook_ = 0;  // free space above the minimum, when last looked at
    Ryn::PString error_;
};

// The error text of an extraction whose folder or files cannot be written.
inline constexpr const char* kContentWriteFailed = "Unable to write content files to disk";

// Writes an entry's "files" soup below (folderName, relativePath): names and
// paths that could escape or hide are skipped, files of other extensions too.
// Every tag is attempted; the last error text, or empty. With a budget, the
// extraction stops once it is exceeded, with its error. `skipped` receives
// the files passed over, as ListSkippedFiles names them.
Ryn::PString ExtractFiles(const SoupPtr& files, const Ryn::PString& folderName, const std::string& relativePath,
                          const Ryn::PString& compression, ExtractionBudget* budget = nullptr,
                          std::vector<std::string>* skipped = nullptr);

// The files and folders of an entry's "files" soup that an extraction passes
// over, in the soup's order, by their paths below the asset's folder (bytes
// that are no printable ASCII shown as '?'): what a package carries but no
// install writes.
std::vector<std::string> ListSkippedFiles(const SoupPtr& files);

// The warnings about such files: when an asset is packed, and when an
// install passes them over.
inline constexpr char kFileNotCarriedMessage[] = "$qel_file_not_carried";
inline constexpr char kFileLeftOutMessage[] = "$qel_file_left_out";

// Files a warning per file, under the asset's context with the parameter
// "file_name": the message of `messageId`, one of the two above.
void WarnSkippedFiles(const KUID& kuid, const std::vector<std::string>& files, const char* messageId,
                      ResultsLog& log);

bool IsValidContentFileName(const char* name);
bool IsSafeRelativePath(const char* path);
// A location's folder below its content folder: a safe relative path that is
// not made of dots and separators alone ("." would be the content folder itself).
bool IsAssetFolderPath(const std::string& path);
bool IsPackableFileExtension(const char* path);
