// Content packages on the daemon's side: an asset's data soup for packaging
// (GetAssetDataSoup) and installing a package file's assets (InstallFromFile).
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelPayloads.h"
#include "assetdb/QelRequestOptions.h"
#include "core/InstallPaths.h"
#include "results/ResultsLog.h"
#include "qeldaemon/CommandHosts.h"
#include "qeldaemon/ConvertedFolder.h"
#include "qeldaemon/RequestHandlers.h"
#include "qeldaemon/Store.h"
#include "soup/LZSS.h"
#include "soup/Property.h"
#include "soup/SoupFile.h"
#include "soup/Stream.h"

namespace {

// Level 5 packs text and meshes well at a fraction of the Huffman levels' time.
constexpr int32_t kCompressionLevel = 5;

// One data soup travels in one reply frame (at most 256 MiB): the files read
// stay well below, since a file that does not compress grows by 5 bytes. The
// bound is an install's, so what installs can be packaged again.
constexpr FolderReadLimits kPackingLimits{kMaxAssetFileBytes, 65536, 32};

// ---- Payload and notes ----

bool Unreadable(RequestContext& ctx) { return ctx.Payload().GetError() != 0; }

void AddError(ResultsLog& log, const KUID& kuid, const std::string& text) {
    KorvexPropertyPtr context;
    if (kuid != NullKUID) context.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
    log.AddMessage(Severity::Error, context, Ryn::String(text));
}

// The log's entries, when it has any, ahead of the reply.
void SendNotes(RequestContext& ctx, ResultsLog& log) {
    log.Lock();
    const bool any = log.GetEntries().Count() > 0;
    log.Unlock();
    if (any) ctx.SendTaskLog(log);
}

// ---- GetAssetDataSoup: the data soup ----

// A file's raw data: as it is, or its size (4 bytes, little-endian) and one
// LZSS block. Null for an empty file stored plain: a typed tag without bytes.
MPPtr<ACSRawDataCore> FileData(const std::vector<uint8_t>& bytes, bool compress) {
    const uint32_t size = uint32_t(bytes.size());
    if (!compress) return ACSRawDataCore::CreateCopy(size, bytes.data());
    // The stored form (header byte and the bytes) always fits.
    const uint32_t capacity = 4 + size + 1;
    std::unique_ptr<uint8_t[]> block(new uint8_t[capacity]);
    for (int i = 0; i < 4; ++i) block[i] = uint8_t(size >> (8 * i));
    Ryn::LZSSCompress lzss;
    const uint32_t packed = lzss.CompressBlock(block.get() + 4, capacity - 4, bytes.data(), size, kCompressionLevel);
    if (packed == 0) return nullptr;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[4 + packed]);
    std::copy(block.get(), block.get() + 4 + packed, exact.get());
    return ACSRawDataCore::Create(4 + packed, exact.release());
}

// The "files" soup of a folder tree: a sub-soup per folder, a raw-data tag
// per file. Each file's bytes are let go once packed.
bool FilesSoup(std::vector<FolderTreeNode>& nodes, bool compress, SoupPtr& soup) {
    soup.EnsureSoup();
    ACSChunk* root = soup.GetRoot();
    for (FolderTreeNode& node : nodes) {
        const Ryn::PString name(node.name);
        if (node.isFolder) {
            SoupPtr folder;
            if (!FilesSoup(node.children, compress, folder)) return false;
            root->AddTag(name, folder.GetRootPtr());
            continue;
        }
        MPPtr<ACSRawDataCore> data = FileData(node.bytes, compress);
        if (!data && compress) return false;
        std::vector<uint8_t>().swap(node.bytes);
        root->AddTag(name, root->CreateTag(kTagRaw, data));
    }
    return true;
}

// The asset entry: "kuid" (a KUID tag), the config's other tags, "files",
// "compression" when packed, "dsid" when asked for.
bool MakeEntry(const KUID& kuid, const SoupPtr& config, std::vector<FolderTreeNode>& files, int32_t option,
               SoupPtr& entry) {
    const bool compress = (option & kDataSoupCompress) != 0;
    entry.EnsureSoup();
    entry.SetNamedTag("kuid", kuid);
    ACSChunk* root = entry.GetRoot();
    for (int32_t i = 0; i < config.CountTags(); ++i) {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        if (!config.GetRoot()->GetTagAt(i, name, node)) continue;
        // Tags the entry sets itself.
        if (name == "kuid" || name == "files" || name == "compression" || name == "dsid") continue;
        root->AddTag(name, node);
    }
    SoupPtr filesSoup;
    if (!FilesSoup(files, compress, filesSoup)) return false;
    entry.SetNamedSoup("files", filesSoup);
    if (compress) entry.SetNamedTag("compression", "LZSS");
    if (option & kDataSoupChecksum) ContentPackage::UpdateChecksum(entry);
    return true;
}

// ---- InstallFromFile: install from a package file ----

// Writes the entry's files and its installable config into a new staging
// folder; false, with the error noted and nothing left behind, when it cannot.
bool StageEntry(Store& store, const SoupPtr& entry, int32_t mode, ResultsLog& log, StagedInstall* install) {
    const KUID kuid = ContentPackage::GetEntryKUID(entry);
    if (kuid == NullKUID || !kuid.IsValid()) {
        AddError(log, NullKUID, "A package entry holds no valid KUID");
        return false;
    }
    install->kuid = kuid;
    bool modified = false;
    install->config = MakeInstallConfig(entry, &modified);
    install->locallyModified = !ContentPackage::VerifyChecksum(entry);
    install->fromDownload = (mode & kInstallModeFromDownload) != 0;
    install->staging = store.NewInstallStaging(kuid);

    const InstallStaging& staging = install->staging;
    const Ryn::PString folder(staging.location.folder);
    auto fail = [&](const std::string& text) {
        store.DropStaging(staging);
        AddError(log, kuid, text);
        return false;
    };
    // The content folder must be the store's own, or the files would land elsewhere.
    std::error_code ec;
    if (!MakeContentDirectory(folder, staging.location.path) || !std::filesystem::is_directory(staging.path, ec))
        return fail(kContentWriteFailed);
    // Bounded as written: a small package may expand a thousandfold.
    ExtractionBudget budget = store.NewExtractionBudget(staging);
    std::vector<std::string> skipped;
    const Ryn::PString extracted = ExtractFiles(entry.GetNamedSoup("files"), folder, staging.location.path,
                                                entry.GetNamedTag("compression"), &budget, &skipped);
    if (!extracted.IsEmpty()) return fail(extracted.c_str());
    const bool binary = (mode & kInstallModeBinaryConfig) != 0;
    // The staging folder is this install's alone, and dropped when the write fails.
    if (SaveSoupFileInPlace(install->config, staging.path.c_str(), binary ? "config.chump" : "config.txt",
                            binary ? "chump" : "txt") != 0)
        return fail("Unable to write the asset's config");
    WarnSkippedFiles(kuid, skipped, kFileLeftOutMessage, log);
    return true;
}

// Entries under way at once: twice the hosts, so that a host that answers
// finds its next call already waiting instead of idling while the next entry
// is staged.
constexpr int kEntriesInFlight = 2 * kMaxCommandHosts;

// An entry's outcome: staged (to be installed) or not, and its notes, kept
// apart until the entries before it have given theirs.
struct EntryOutcome {
    StagedInstall install;
    bool staged = false;
    ResultsLog log;
};

void AppendLog(ResultsLog& log, ResultsLog& entryLog) {
    entryLog.Lock();
    for (auto it = entryLog.GetEntries().Begin(); !it.IsEnd(); it.Next()) {
        const ResultsLogEntry& entry = *it.Get();
        log.AddMessage(entry.severity, entry.context, entry.text);
    }
    entryLog.Unlock();
}

// Stages one entry, then has a host convert its textures when it holds a
// descriptor; whether it is to be installed (else nothing of it is left).
// Entries of one package are staged side by side: each reads only its own
// part of the package and writes only its own staging folder.
bool StageAndConvert(RequestContext& ctx, const SoupPtr& entry, int32_t mode, StagedInstall& install, ResultsLog& log) {
    Store& store = ctx.GetStore();
    if (!StageEntry(store, entry, mode, log, &install)) return false;
    // Without a descriptor no host is asked. The listing that tells is also
    // what the conversion is checked against.
    bool holdsDescriptor = false;
    const std::set<std::string> before = ListConvertedFolder(install.staging.path, &holdsDescriptor);
    if (!holdsDescriptor || ConvertStagedDescriptors(ctx, install, before, log)) return true;
    store.DropStaging(install.staging);
    return false;
}

// Stages every entry of the package and has its textures converted, on
// kEntriesInFlight threads (this one among them) that each take the next
// entry nobody has taken: no thread hands an entry to another or waits for
// one but at the end. The pool runs one conversion per host.
void StageEntries(RequestContext& ctx, const std::vector<SoupPtr>& entries, int32_t mode,
                  std::vector<EntryOutcome>& outcomes) {
    const int32_t count = int32_t(entries.size());
    std::atomic<int32_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto stage = [&] {
        for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            EntryOutcome& outcome = outcomes[size_t(i)];
            try {
                outcome.staged = StageAndConvert(ctx, entries[size_t(i)], mode, outcome.install, outcome.log);
            } catch (...) {
                // The other threads take no more entries; this one's is given up.
                next.store(count);
                std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) failure = std::current_exception();
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int32_t i = 1; i < std::min(count, kEntriesInFlight); ++i) {
        try {
            threads.emplace_back(stage);
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones there take the rest
        }
    }
    stage();
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

// Every entry staged, then the staged ones installed in one change; the
// number installed. The notes keep the entries' order.
int32_t InstallPackage(RequestContext& ctx, const std::string& path, int32_t mode, ResultsLog& log, int32_t* entries) {
    ContentPackage package;
    const Ryn::PString error = package.LoadFromFile(path.c_str());
    if (!error.IsEmpty()) {
        AddError(log, NullKUID, error.c_str());
        return 0;
    }
    *entries = package.CountAssets();
    if (*entries == 0) {
        AddError(log, NullKUID, "The package holds no assets");
        return 0;
    }
    // Taken here: the package's list of entries is read by this thread alone.
    std::vector<SoupPtr> soups;
    soups.reserve(size_t(*entries));
    for (int32_t i = 0; i < *entries; ++i) soups.push_back(package.GetAsset(i));
    std::vector<EntryOutcome> outcomes(static_cast<size_t>(*entries));
    StageEntries(ctx, soups, mode, outcomes);
    std::vector<StagedInstall> staged;
    staged.reserve(outcomes.size());
    for (EntryOutcome& outcome : outcomes) {
        if (outcome.staged) staged.push_back(std::move(outcome.install));
        AppendLog(log, outcome.log);
    }
    return int32_t(ctx.GetStore().InstallStaged(staged, log).size());
}

}  // namespace

namespace Serve {

// GetAssetDataSoup: the asset's entry soup; an empty reply when it is not
// installed or its files cannot be packed (then with an error note).
void GetAssetDataSoup(RequestContext& ctx) {
    KUID kuid;
    ctx.Payload().ReadKUID(kuid);
    int32_t option = 0;
    ctx.Payload().ReadInt32(option, 0);
    if (Unreadable(ctx)) return;
    ResultsLog log;
    SoupPtr config;
    std::vector<FolderTreeNode> files;
    std::string error;
    SoupPtr entry;
    if (!ctx.GetStore().ReadAssetFiles(kuid, kPackingLimits, config, &files, &error)) {
        if (!error.empty()) AddError(log, kuid, "Unable to package the asset: " + error);
    } else {
        // The entry takes the config's tags as an editable copy, whatever
        // kind of soup the loader made of the file.
        SoupPtr copy;
        copy.Copy(config);
        if (!MakeEntry(kuid, copy, files, option, entry)) {
            AddError(log, kuid, "Unable to package the asset: a file could not be compressed");
            entry = SoupPtr();
        }
    }
    SendNotes(ctx, log);
    WriteSoupOrNothing(ctx.Reply(), entry);
}

// InstallFromFile: the number of assets installed, and whether that was every entry.
void InstallFromFile(RequestContext& ctx) {
    Ryn::String text;
    ctx.Payload().ReadAnsiString(text);
    int32_t mode = 0;
    ctx.Payload().ReadInt32(mode, 0);
    const std::string path = text.Std();
    ResultsLog log;
    int32_t installed = 0;
    int32_t entries = 0;
    if (Unreadable(ctx))
        AddError(log, NullKUID, "Unreadable install request");
    else if (path.empty())
        AddError(log, NullKUID, "No package to install from");
    else if (path[0] != '/')
        AddError(log, NullKUID, "Not an absolute path: " + path);
    else
        installed = InstallPackage(ctx, path, mode, log, &entries);
    SendNotes(ctx, log);
    ctx.Reply().WriteInt32(installed);
    ctx.Reply().WriteBool(installed > 0 && installed == entries);
}

}  // namespace Serve
