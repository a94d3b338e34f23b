// Content packages: entries and their tables, the file-data checksum, loading
// with validation, the configuration installed from an entry, and writing an
// entry's files into a content folder.
#include "assetdb/ContentPackage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "assetdb/QelTask.h"
#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "os/DiskSpace.h"
#include "results/ResultsLog.h"
#include "ryn/File.h"
#include "ryn/FileIOSlave.h"
#include "ryn/LittleEndian.h"
#include "soup/BinarySoup.h"
#include "soup/LZSS.h"
#include "soup/Property.h"
#include "soup/SoupFile.h"
#include "soup/Stream.h"

namespace {

const Ryn::PString kAssets("assets");
const Ryn::PString kContentsTable("contents-table");
const Ryn::PString kKUIDTable("kuid-table");
const Ryn::PString kObsoleteTable("obsolete-table");
const Ryn::PString kKind("kind");
const Ryn::PString kPackageVersion("package-version");
const Ryn::PString kCompression("compression");
const Ryn::PString kLZSS("LZSS");
const Ryn::PString kFiles("files");
const Ryn::PString kDsid("dsid");
const Ryn::PString kKUIDTag("kuid");

constexpr const char* kArchiveKind = "archive";
constexpr int32_t kPackageVersionNumber = 1;

// The engine's create-for-writing mode for content files.
constexpr int kContentFileMode = 289;

// The free space is looked at again after this many bytes of an extraction.
constexpr uint64_t kFreeSpaceLookEvery = uint64_t(8) << 20;
const char* const kDecompressFailed = "Failed to decompress data. Content package may be damaged";

// Tags that name one other asset each, in the order they are added.
constexpr const char* kSingleReferenceTags[] = {
    "alias",   "bridgetrack", "bogey",    "preview-mesh-kuid", "map-kuid", "product-category",
    "bogey-1", "bogey-1-r",   "interior", "enginespec",        "enginesound",
};

// A traincar engine without an interior of its own gets the default one.
constexpr KUID kDefaultInterior{-10, 172, 127};

// Every LZSS block in a package follows 4 bytes that only the packer reads,
// so 3 bytes or less cannot be compressed data.
constexpr uint32_t kCompressedPrefix = 4;

constexpr const char* kPackableExtensions[] = {
    "txt", "bmp", "tga", "chump", "pm", "im", "kin", "wav", "jpg", "jpeg", "gnd",
    "ref", "tso", "obs", "trk", "texture", "bmk", "dat", "gs", "gse", "html", "htm",
    "evt", "lm", "mp3", "lst", "pfx", "tfx", "avi", "wmv", "lyr", "trc", "srt",
};

// The list without the KUIDs of `drop`, in its order. For a list of unique
// KUIDs this is removing the first occurrence of each.
void RemoveAll(KUIDList& list, KUIDList& drop) {
    KUIDHashSet dropped;
    for (auto it = drop.Begin(); !it.IsEnd(); it.Next()) dropped.Insert(*it.Get());
    if (dropped.Size() == 0) return;
    KUIDList kept;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next())
        if (!dropped.Contains(*it.Get())) kept.PushBack(*it.Get());
    list = std::move(kept);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Paths from package data are joined with '/'.
std::string JoinPath(const std::string& folder, const char* name) {
    if (folder.empty()) return name;
    if (IsSeparator(folder.back())) return folder + name;
    return folder + "/" + name;
}

// A tag name of a table read as a decimal number; -1 when it is not one.
int64_t DecimalTagName(const Ryn::PString& name) {
    std::string_view text = name.View();
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 18) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// ---- Checksum ----

// Adds a contribution to a total; a sum of 0 would read as "no data", so it becomes 1.
void Combine(PackageChecksum& total, const PackageChecksum& part) {
    total.size = int32_t(uint32_t(total.size) + uint32_t(part.size));
    total.sum += part.sum;
    if (total.sum == 0) total.sum = 1;
}

PackageChecksum WordChecksum(const uint8_t* bytes, uint32_t n) {
    PackageChecksum result;
    if (n <= 4) return result;
    const uint32_t size = n & ~3u;
    uint32_t s = 0;
    for (uint32_t i = 0; i < size; i += 4) {
        const uint32_t w = Ryn::LoadLE32(bytes + i);
        const uint32_t t = s + w;
        // The top two bits come back as the low two: not a rotation.
        s = (t << 1) | (t >> 30);
    }
    result.sum = s == 0 ? 1 : s;
    result.size = int32_t(size);
    return result;
}

// Depth first in tag order; types other than sub-soups and raw data add nothing.
PackageChecksum FolderChecksum(ACSChunk* folder) {
    PackageChecksum total;
    if (!folder) return total;
    const int32_t count = folder->CountTags();
    for (int32_t i = 0; i < count; ++i) {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        if (!folder->GetTagAt(i, name, node) || !node) continue;
        switch (node->GetType()) {
            case kTagContainer:
                Combine(total, FolderChecksum(node.Get()));
                break;
            case kTagRaw:
                Combine(total, WordChecksum(node->GetData(), node->GetDataSize()));
                break;
            default:
                break;
        }
    }
    return total;
}

}  // namespace

Ryn::PString PackageChecksum::ToText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%d", size, int32_t(sum));
    return Ryn::PString(text);
}

// ---- The package soup ----

ContentPackage::ContentPackage() { SetNamedTag(kCompression, "LZSS"); }

int32_t ContentPackage::CountAssets() const { return GetNamedSoup(kAssets).CountTags(); }

SoupPtr ContentPackage::GetAsset(int32_t index) const { return GetNamedSoup(kAssets).GetIndexedSoup(index); }

MPPtr<ACSRawDataCore> ContentPackage::GetNamedData(const Ryn::PString& name) const { return GetNamedTagData(name); }

int32_t ContentPackage::FindAsset(const KUID& kuid) const {
    const SoupPtr assets = GetNamedSoup(kAssets);
    const int32_t count = assets.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        if (GetEntryKUID(assets.GetIndexedSoup(i)) == kuid) return i;
    }
    return -1;
}

KUID ContentPackage::GetEntryKUID(const SoupPtr& entry) { return entry.GetNamedTagAsKUID(kKUIDTag, NullKUID); }

bool ContentPackage::HasValidKUID(const SoupPtr& entry) { return GetEntryKUID(entry) != NullKUID; }

Ryn::PString ContentPackage::AddContent(SoupPtr& entry) {
    const KUID kuid = GetEntryKUID(entry);
    if (kuid == NullKUID) return Ryn::PString("Unable to add content as it doesnt not contain a valid KUID");
    if (FindAsset(kuid) >= 0) {
        Ryn::AnsiString message;
        message.Setf("Unable to add content as an item with KUID %s is already present", kuid.ToTagString().c_str());
        return Ryn::PString(message.View());
    }
    SoupPtr assets = GetNamedSoup(kAssets);
    assets.SetNamedSoup(kuid.ToTagString(), entry);
    SetNamedSoup(kAssets, assets);
    RebuildTables();
    return Ryn::PString();
}

void ContentPackage::RebuildTables() {
    KUIDList contents, references, obsoletes;
    KUIDListSet referenceSet(references);
    KUIDListSet obsoleteSet(obsoletes);
    const SoupPtr assets = GetNamedSoup(kAssets);
    const int32_t count = assets.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const SoupPtr entry = assets.GetIndexedSoup(i);
        const KUID kuid = GetEntryKUID(entry);
        contents.PushBack(kuid);
        CollectAssetReferences(kuid, entry, referenceSet);

        CollectSoupKUIDs(entry.GetNamedSoup(kObsoleteTable), obsoleteSet);
        obsoleteSet.Add(entry.GetNamedTagAsKUID("obsoletes-kuid", NullKUID));
        // An asset never makes itself obsolete. The hole is filled from the
        // block's end: stored tables carry that order.
        obsoleteSet.EraseUnordered(kuid);
    }
    // The references are unique: removing each member's first occurrence
    // removes every member.
    RemoveAll(references, contents);

    SoupPtr contentsTable = MakeKUIDListSoup(contents);
    SoupPtr kuidTable = MakeKUIDListSoup(references);
    SoupPtr obsoleteTable = MakeKUIDListSoup(obsoletes);
    SetNamedSoup(kContentsTable, contentsTable);
    SetNamedSoup(kKUIDTable, kuidTable);
    SetNamedSoup(kObsoleteTable, obsoleteTable);
    SetNamedTag(kKind, kArchiveKind);
    SetNamedTag(kPackageVersion, kPackageVersionNumber);
}

// ---- Checksum ----

PackageChecksum ContentPackage::ComputeChecksum(const SoupPtr& entry) {
    return FolderChecksum(entry.GetNamedSoup(kFiles).GetRoot());
}

void ContentPackage::UpdateChecksum(SoupPtr& entry) { entry.SetNamedTag(kDsid, ComputeChecksum(entry).ToText().View()); }

bool ContentPackage::VerifyChecksum(const SoupPtr& entry) {
    return entry.GetNamedTag(kDsid) == ComputeChecksum(entry).ToText();
}

// ---- Files and streams ----

Ryn::PString ContentPackage::SaveToFile(const char* path, int* systemError) const {
    const int error = SaveSoupFile(*this, nullptr, path, nullptr);
    if (systemError) *systemError = error;
    if (error == 0) return Ryn::PString();
    return Ryn::PString("Unable to write archive file. Needs to be .cdp file extension");
}

Ryn::PString ContentPackage::LoadFromFile(const char* path) {
    // A file that cannot be read must not leave an earlier package looking loaded.
    if (!SoupPtr::LoadFromFile(nullptr, path, nullptr)) Clear();
    if (!Ryn::AnsiString(GetNamedTag(kKind).View()).EqualsIgnoreCase(kArchiveKind)) {
        Clear();
        return Ryn::PString("Content could not be read, as the file is not a valid CDP");
    }
    if (GetNamedSoup(kContentsTable).CountTags() != CountAssets()) {
        Clear();
        return Ryn::PString("Content could not be read, as the CDP file is damaged");
    }
    if (GetNamedTagAsInt(kPackageVersion, 0) != kPackageVersionNumber) {
        Clear();
        return Ryn::PString("This content requires a newer Korvex version");
    }
    return Ryn::PString();
}

bool ContentPackage::WriteToStream(TStream& stream) const {
    WriteBinarySoup(stream, *this);
    return true;
}

bool ContentPackage::ReadFromStream(TStream& stream) {
    ReadBinarySoup(*this, stream);
    return true;
}

// ---- References and the installed configuration ----

void CollectAssetReferences(const KUID& kuid, const SoupPtr& entry, KUIDListSet& list) {
    KUIDList references;
    KUIDListSet referenceSet(references);
    CollectReferencedKUIDs(entry, referenceSet);
    CollectSoupKUIDs(entry.GetNamedSoup(kKUIDTable), referenceSet);

    KUIDList excluded;
    CollectSoupKUIDs(entry.GetNamedSoup(kObsoleteTable), excluded);
    AddUniqueKUID(excluded, kuid);

    for (const char* tag : kSingleReferenceTags) referenceSet.Add(entry.GetNamedTagAsKUID(tag, NullKUID));
    const bool traincar = Ryn::AnsiString(entry.GetNamedTag(kKind).View()).EqualsIgnoreCase("traincar");
    if (traincar && entry.GetNamedTagAsInt("engine", -1) == 1 &&
        entry.GetNamedTagAsKUID("interior", NullKUID) == NullKUID) {
        referenceSet.Add(kDefaultInterior);
    }

    // The references are unique: removing each excluded KUID's first
    // occurrence removes every excluded one.
    RemoveAll(references, excluded);
    for (auto it = references.Begin(); !it.IsEnd(); it.Next()) list.Add(*it.Get());
}

void CollectAssetReferences(const KUID& kuid, const SoupPtr& entry, KUIDList& list) {
    KUIDListSet set(list);
    CollectAssetReferences(kuid, entry, set);
}

namespace {

// Adds the references the table does not hold yet, numbered on from its
// largest decimal name. True when one was added.
bool MergeIntoKUIDTable(SoupPtr& table, KUIDList& references) {
    KUIDList present;
    KUIDListSet presentSet(present);
    CollectSoupKUIDs(table, presentSet);
    int64_t last = -1;
    const int32_t count = table.CountTags();
    for (int32_t i = 0; i < count; ++i) last = std::max(last, DecimalTagName(table.GetIndexedTagName(i)));

    // Every name given is above each decimal name the table holds, so none
    // is taken: the tags are appended without a search for an old one.
    ACSChunk* root = table.GetRoot();
    bool added = false;
    uint8_t bytes[KUID::kSoupBytes];
    for (auto it = references.Begin(); !it.IsEnd(); it.Next()) {
        const KUID& kuid = *it.Get();
        if (presentSet.Contains(kuid)) continue;
        char name[24];
        std::snprintf(name, sizeof name, "%" PRId64, ++last);
        kuid.ToSoupBytes(bytes);
        root->AddTag(Ryn::PString(name), root->CreateTag(kTagKUID, ACSRawDataCore::CreateCopy(sizeof bytes, bytes)));
        added = true;
    }
    return added;
}

bool IsPackagingTag(const Ryn::PString& name) {
    static const Ryn::PString kFolderIcon("folder-icon");
    return name == kFiles || name == kDsid || name == kCompression || name == kFolderIcon;
}

}  // namespace

SoupPtr MakeInstallConfig(const SoupPtr& entry, bool* modified) {
    static const Ryn::PString kCache(".cache");
    bool changed = false;
    // A deep copy of the entry without every tag of a packaging name or
    // ".cache" (a crafted entry may repeat one): copied tag by tag as
    // SoupPtr::Copy does, skipping those, instead of removing them after.
    SoupPtr out;
    out.EnsureSoup();
    ACSChunk* target = out.GetRoot();
    if (ACSChunk* source = entry.GetRoot()) {
        const MPPtr<ACSChunk> keep(source);
        const int32_t count = source->CountTags();
        for (int32_t i = 0; i < count; ++i) {
            Ryn::PString name;
            MPPtr<ACSChunk> node;
            source->GetTagAt(i, name, node);
            if (!node) node = NoTag::Get();
            if (IsPackagingTag(name)) continue;
            if (name == kCache) {
                changed = true;
                continue;
            }
            MPPtr<ACSChunk> copy = target->CreateTag(node->GetType(), nullptr);
            ACSChunk::CopyTree(copy.Get(), node.Get());
            target->AddTag(name, copy);
        }
    }

    Ryn::PString kind = out.GetNamedTag(kKind);
    Ryn::PString lowered = kind;
    ToLowerAscii(lowered);
    if (lowered != kind) {
        out.SetNamedTag(kKind, lowered.View());
        changed = true;
    }

    // The references of the configuration as installed: what was left out
    // does not count.
    KUIDList references;
    CollectAssetReferences(ContentPackage::GetEntryKUID(entry), out, references);
    SoupPtr table = out.GetNamedSoup(kKUIDTable);
    if (table.CountTags() > 0) {
        if (MergeIntoKUIDTable(table, references)) changed = true;
    } else {
        if (references.Count() > 0) changed = true;
        SoupPtr fresh = MakeKUIDListSoup(references);
        out.SetNamedSoup(kKUIDTable, fresh);
    }

    if (modified) *modified = changed;
    return out;
}

// ---- Extraction ----

bool IsValidContentFileName(const char* name) {
    if (!name || !*name) return false;
    if (name[0] == ' ' || name[0] == '.' || name[0] == '~') return false;
    size_t length = 0;
    for (const char* p = name; *p; ++p, ++length) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && !std::strchr(" $&'()+,-._~", c)) return false;
    }
    return name[length - 1] != ' ';
}

bool IsSafeRelativePath(const char* path) {
    if (!path) return true;
    // Set at the start and after each separator: no leading or doubled
    // separator, and no component made only of dots, before one or at the end.
    bool atComponentStart = true;
    char last = '\0';
    for (const char* p = path; *p; ++p) {
        if (IsSeparator(*p)) {
            if (atComponentStart) return false;
            atComponentStart = true;
        } else if (*p != '.') {
            atComponentStart = false;
        }
        last = *p;
    }
    return !atComponentStart || last == '\0' || IsSeparator(last);
}

bool IsAssetFolderPath(const std::string& path) {
    return IsSafeRelativePath(path.c_str()) && path.find_first_not_of("./\\") != std::string::npos;
}

bool IsPackableFileExtension(const char* path) {
    const char* extension = nullptr;
    if (!LocateExtension(extension, path)) return false;
    const Ryn::AnsiString text(extension);
    for (const char* packable : kPackableExtensions) {
        if (text.EqualsIgnoreCase(packable)) return true;
    }
    return false;
}

// ---- The extraction budget ----

namespace {

// "128 MiB", or a count of bytes that is no whole number of MiB.
std::string ByteCountText(uint64_t bytes) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The decompressor's output handed on to the file while the budget lasts: a
// write past it falls short, which ends the decompression.
class BudgetedOutput final : public Ryn::IOSlave {
public:
    BudgetedOutput(Ryn::IOSlave& out, ExtractionBudget& budget) : out_(out), budget_(budget) {}

    size_t Tell() const override { return out_.Tell(); }
    bool Seek(size_t position) override { return out_.Seek(position); }
    bool ReadByte(uint8_t*) override { return false; }
    bool ReadWord32(uint32_t*) override { return false; }
    const uint8_t* ReadRun(size_t) override { return nullptr; }

    bool WriteByte(uint8_t value) override { return budget_.Take(1) == 1 && out_.WriteByte(value); }
    size_t Write(const uint8_t* data, size_t length) override { return out_.Write(data, Allowed(length)); }
    size_t WriteRun(IOSlave& from, size_t length) override { return out_.WriteRun(from, Allowed(length)); }
    size_t WriteCopy(ptrdiff_t negativeDistance, size_t length) override {
        return out_.WriteCopy(negativeDistance, Allowed(length));
    }

private:
    size_t Allowed(size_t length) { return size_t(budget_.Take(length)); }

    Ryn::IOSlave& out_;
    ExtractionBudget& budget_;
};

}  // namespace

ExtractionLimits ExtractionLimits::ForInstall() {
    return {kMaxAssetFileBytes, kQelTaskMinFreeBytes, os::FreeBytesForCaller};
}

Ryn::PString ExtractionLimits::SizeError() const {
    return Ryn::PString("The asset's files exceed " + ByteCountText(maxBytes));
}

Ryn::PString ExtractionLimits::FreeSpaceError() const {
    return Ryn::PString("The asset's files would leave less than " + ByteCountText(minFreeBytes) + " free on the disk");
}

ExtractionBudget::ExtractionBudget(ExtractionLimits limits, std::string folder, uint64_t present)
    : limits_(std::move(limits)), folder_(std::move(folder)), written_(present) {}

uint64_t ExtractionBudget::TakeSlowly(uint64_t wanted) {
    if (Exceeded() || wanted == 0) return 0;
    if (!looked_ || written_ - writtenAtLook_ >= kFreeSpaceLookEvery) {
        uint64_t free = 0;
        if (!limits_.freeSpace || !limits_.freeSpace(folder_, &free)) {
            error_ = Ryn::PString("Unable to tell the free space on the disk");
            return 0;
        }
        looked_ = true;
        writtenAtLook_ = written_;
        roomAtLook_ = free > limits_.minFreeBytes ? free - limits_.minFreeBytes : 0;
    }
    const uint64_t sinceLook = written_ - writtenAtLook_;
    const uint64_t sizeLeft = limits_.maxBytes > written_ ? limits_.maxBytes - written_ : 0;
    const uint64_t diskLeft = roomAtLook_ > sinceLook ? roomAtLook_ - sinceLook : 0;
    const uint64_t granted = std::min({wanted, sizeLeft, diskLeft});
    written_ += granted;
    if (granted < wanted) {
        ready_ = 0;
        error_ = sizeLeft <= diskLeft ? limits_.SizeError() : limits_.FreeSpaceError();
        return granted;
    }
    const uint64_t untilLook = kFreeSpaceLookEvery > sinceLook + granted ? kFreeSpaceLookEvery - sinceLook - granted : 0;
    ready_ = std::min({sizeLeft - granted, diskLeft - granted, untilLook});
    return granted;
}

// ---- Writing files ----

Ryn::PString ContentPackage::ExtractFile(const MPPtr<ACSRawDataCore>& data, const Ryn::PString& folderName,
                                         const std::string& relativePath, const Ryn::PString& compression,
                                         ExtractionBudget* budget) {
    // The folder's file layer refuses names that would leave the folder.
    Ryn::File file;
    if (file.Open(folderName.c_str(), relativePath.c_str(), kContentFileMode) != 0) return Ryn::PString(kContentWriteFailed);
    const uint8_t* bytes = data ? data->Data() : nullptr;
    const uint32_t size = data ? data->Size() : 0;

    if (compression.IsEmpty()) {
        if (budget && budget->Take(size) < size) {
            file.Close();
            return budget->Error();
        }
        const bool written = file.Write(bytes, size) == size;
        // A short write or a failed close leaves a file that is not the data.
        if (file.Close() != 0 || !written) return Ryn::PString(kContentWriteFailed);
        return Ryn::PString();
    }
    if (size < kCompressedPrefix) return Ryn::PString(kDecompressFailed);
    if (compression != kLZSS) return Ryn::PString("Unknown compression type encountered. Content package may be damaged");

    const uint32_t blockSize = size - kCompressedPrefix;
    Ryn::MemoryIOSlave input = Ryn::MemoryIOSlave::ForReading(bytes + kCompressedPrefix, blockSize);
    Ryn::FileIOSlave output(file);
    Ryn::LZSSCompress lzss;
    bool decompressed = false;
    if (budget) {
        BudgetedOutput bounded(output, *budget);
        decompressed = lzss.DecompressStream(bounded, input, blockSize);
    } else {
        decompressed = lzss.DecompressStream(output, input, blockSize);
    }
    const bool flushed = output.Flush();
    if (file.Close() != 0 || output.WriteFailed() || !flushed) return Ryn::PString(kContentWriteFailed);
    if (budget && budget->Exceeded()) return budget->Error();
    if (!decompressed) return Ryn::PString(kDecompressFailed);
    return Ryn::PString();
}

namespace {

// A file an extraction passes over, as a message may show it: a byte that is
// no printable ASCII (a hostile name's) becomes '?'.
void NoteSkipped(std::vector<std::string>* skipped, const std::string& path) {
    if (!skipped) return;
    std::string shown = path;
    for (char& c : shown) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    skipped->push_back(std::move(shown));
}

// Where the walk writes the files it is handed; one that does not write
// lists what an extraction would pass over.
struct FileWriter {
    bool writes = false;
    Ryn::PString folderName;
    Ryn::PString compression;
    ExtractionBudget* budget = nullptr;
};

// The one walk of an entry's "files" that extraction and its listing of
// skipped files share, so the listing names exactly what an extraction
// passes over. `path` is where a file is written inside the content folder,
// `shown` the same below the asset's own folder.
Ryn::PString WalkFiles(const SoupPtr& files, const std::string& path, const std::string& shown, FileWriter& writer,
                       std::vector<std::string>* skipped) {
    // The top folder is mostly there already (an install makes its staging
    // folder first): a look costs less than making it again, which would
    // hold the lock of the folder it lies in.
    if (writer.writes && !(shown.empty() && ContentFileExists(writer.folderName, path)))
        MakeContentDirectory(writer.folderName, path);
    Ryn::PString result;
    ACSChunk* folder = files.GetRoot();
    const int32_t count = folder ? folder->CountTags() : 0;
    for (int32_t i = 0; i < count; ++i) {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        if (!folder->GetTagAt(i, name, node) || !node) continue;
        const std::string itemShown = JoinPath(shown, name.c_str());
        if (!IsValidContentFileName(name.c_str())) {
            NoteSkipped(skipped, itemShown);
            continue;
        }
        const std::string itemPath = JoinPath(path, name.c_str());
        Ryn::PString error;
        switch (node->GetType()) {
            case kTagContainer:
                if (IsSafeRelativePath(itemPath.c_str()))
                    error = WalkFiles(SoupPtr::FromChunk(node), itemPath, itemShown, writer, skipped);
                else
                    NoteSkipped(skipped, itemShown);
                break;
            case kTagRaw:
                if (!IsPackableFileExtension(itemPath.c_str()))
                    NoteSkipped(skipped, itemShown);
                else if (writer.writes)
                    error = ContentPackage::ExtractFile(ACSChunk::GetRawData(node.Get()), writer.folderName, itemPath,
                                                        writer.compression, writer.budget);
                break;
            default:
                error = Ryn::PString("Unknown data type encountered. Content package may be damaged");
                break;
        }
        if (!error.IsEmpty()) result = error;
        // Past a bound the asset is not installed: the rest is not written.
        if (writer.budget && writer.budget->Exceeded()) return writer.budget->Error();
    }
    return result;
}

}  // namespace

Ryn::PString ExtractFiles(const SoupPtr& files, const Ryn::PString& folderName, const std::string& relativePath,
                          const Ryn::PString& compression, ExtractionBudget* budget,
                          std::vector<std::string>* skipped) {
    FileWriter writer{true, folderName, compression, budget};
    return WalkFiles(files, relativePath, std::string(), writer, skipped);
}

std::vector<std::string> ListSkippedFiles(const SoupPtr& files) {
    std::vector<std::string> skipped;
    FileWriter listing;
    WalkFiles(files, std::string(), std::string(), listing, &skipped);
    return skipped;
}

void WarnSkippedFiles(const KUID& kuid, const std::vector<std::string>& files, const char* messageId,
                      ResultsLog& log) {
    if (files.empty()) return;
    KorvexPropertyPtr context;
    context.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
    for (const std::string& file : files) {
        SoupPtr parameters;
        parameters.SetNamedTag("file_name", std::string_view(file));
        log.AddMessage(Severity::Warning, context, Ryn::String(messageId), &parameters);
    }
}
