// Asset archive streams: their writer, their reader, and the install of one
// asset's entry soup through the daemon's edit operations.
#include "assetdb/QelArchive.h"

#include <string>
#include <vector>

#include "assetdb/ContentPackage.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "results/ResultsLog.h"
#include "ryn/File.h"
#include "results/AssetText.h"
#include "soup/Property.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

namespace {

// Magic, version, [float format,] end position, archive id.
constexpr int32_t kHeaderSizeVersion0 = 16;
constexpr int32_t kHeaderSizeVersion1 = 20;
constexpr int32_t kKUIDSize = 8;
// A record's KUID and end position, before its soup.
constexpr int32_t kRecordHeaderSize = 12;

constexpr int32_t kDataSoupOption = 0;
constexpr int32_t kCommitFlagsVerified = 6;
constexpr int32_t kCommitFlag8 = 8;

// ---- Archive ----

void AddArchiveError(ResultsLog* log, const char* id, const SoupPtr* parameters = nullptr) {
    if (log) log->AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(id), parameters);
}

bool Unreadable(ResultsLog* log) {
    AddArchiveError(log, "$qel_archive_unreadable");
    return false;
}

// The archives of one format number (3.3) also add 8 to the commit flags.
int32_t InstallModeOf(float format) {
    const float scaled = format * 100.0f + 0.1f;
    // Only 330 counts; anything outside this range (NaN too) cannot be it
    // and must not reach the integer conversion.
    if (!(scaled >= 0.0f && scaled < 1000.0f)) return kQelInstallCommit;
    return int32_t(scaled) == 330 ? kQelInstallCommit | kQelInstallCommitFlag8 : kQelInstallCommit;
}

// ---- Install messages ----

// InstallAssetSoup's messages: each filed under the asset-id context with
// the parameter "asset_kuid". The log keeps the message id; whoever shows
// the entry looks it up.
class AssetMessages {
public:
    AssetMessages(ResultsLog* log, const KUID& kuid) : log_(log), tag_(kuid.ToTagString()) {
        context_.Attach(new KorvexPropertyAssetID(Ryn::PString("AssetID"), kuid));
        parameters_.SetNamedTag("asset_kuid", tag_.View());
    }

    // The localised text with the parameter filled in, for prompts.
    Ryn::String Text(const char* id) const {
        Ryn::AnsiString text(GetInterfaceText(Ryn::PString(id)));
        SubstituteMessageParameter(text, "asset_kuid", tag_.View());
        return text;
    }

    void Add(Severity severity, const char* id) const {
        if (log_) log_->AddMessage(severity, context_, Ryn::String(id), &parameters_);
    }

private:
    ResultsLog* log_;
    Ryn::PString tag_;
    KorvexPropertyPtr context_;
    SoupPtr parameters_;
};

struct OverwritePrompt {
    const char* text;
    const char* logText;
};

OverwritePrompt PromptFor(const QelAssetInfo& info) {
    if (info.IsOpenForEdit()) return {"$qel_prompt_openforedit", "$qel_prompt_openforedit_log"};
    if (info.stateA & kQelAssetStateABuiltin) return {"$qel_prompt_builtin", "$qel_prompt_builtin_log"};
    if (info.stateA & kQelAssetStateAFromDownload) return {"$qel_prompt_dpx_item", "$qel_prompt_dpx_item_log"};
    return {"$qel_prompt_alreadyinstalled", "$qel_prompt_alreadyinstalled_log"};
}

bool AgreesToOverwrite(QelPromptHandler& handler, const QelAssetInfo& info, const KUID& kuid,
                       const AssetMessages& messages, ResultsLog* log) {
    const OverwritePrompt prompt = PromptFor(info);
    const int32_t answer = handler.Prompt(messages.Text(prompt.text), messages.Text(prompt.logText), kuid, log);
    return answer == 2 || answer == 3;
}

// Gives up an install after the asset was opened, reverting its edits
// unless an editing copy from before is to be kept.
KUID Abandon(const AssetMessages& messages, const char* id, const QelAssetHandle& handle, bool revert) {
    messages.Add(Severity::Error, id);
    if (revert) RevertAsset(handle, nullptr);
    return NullKUID;
}

}  // namespace

// ---- Writing ----

bool WriteQelArchive(KUIDList& list, TStream& stream, ResultsLog* log) {
    bool result = true;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) {
        const KUID kuid = *it.Get();
        // A null KUID would end the archive early.
        SoupPtr soup = kuid == NullKUID ? SoupPtr() : GetAssetDataSoup(kuid, log, kDataSoupOption);
        if (ContentPackage::GetEntryKUID(soup) == NullKUID) {
            result = false;
            continue;
        }
        // Installed from the archive, the asset gets only what an install writes.
        if (log) WarnSkippedFiles(kuid, ListSkippedFiles(soup.GetNamedSoup("files")), kFileNotCarriedMessage, *log);
        stream.WriteKUID(kuid);
        const int32_t endPosition = stream.WriteEndMarker();
        ContentPackage(soup).WriteToStream(stream);
        stream.WriteInt32At(endPosition, stream.Tell());
    }
    stream.WriteKUID(NullKUID);
    return result;
}

bool WriteQelArchiveFile(const char* path, int32_t archiveId, KUIDList& list, ResultsLog* log) {
    Ryn::File file;
    if (file.Open(path, TFile::kModeWrite | Ryn::File::kReplace) != 0) {
        AddArchiveError(log, "$qel_write_error");
        return false;
    }
    bool written = false;
    bool failed = false;
    {
        TFile stream(&file, false);
        stream.WriteInt32(kQelArchiveMagic);
        stream.WriteInt32(kQelArchiveVersion);
        stream.WriteFloat(kQelArchiveFloatFormat);
        const int32_t endPosition = stream.WriteEndMarker();
        stream.WriteInt32(archiveId);
        written = WriteQelArchive(list, stream, log);
        stream.WriteInt32At(endPosition, stream.Tell());
        failed = stream.GetError() != 0;
    }
    if (failed) file.Discard();
    // Buffered bytes that cannot reach the disk show only when it closes.
    if (failed || file.Close() != 0) {
        AddArchiveError(log, "$qel_write_error");
        return false;
    }
    return written;
}

// ---- Reading ----

bool WalkQelArchive(TStream& stream, int32_t archiveId, ResultsLog* log, const QelArchiveWanted& wanted,
                    const QelArchiveTake& take) {
    // Positions in the archive count from the stream's start.
    stream.Rewind();
    const int32_t size = stream.GetSize();
    int32_t magic = 0;
    int32_t version = 0;
    stream.ReadInt32(magic, 0);
    stream.ReadInt32(version, 0);
    if (version != 0 && version != kQelArchiveVersion) {
        SoupPtr parameters;
        parameters.SetNamedTag("version", version);
        AddArchiveError(log, "$qel_archive_version", &parameters);
        return false;
    }
    int32_t mode = kQelInstallCommit;
    if (version == kQelArchiveVersion) {
        float format = 0.0f;
        stream.ReadFloat(format, 0.0f);
        mode = InstallModeOf(format);
    }
    int32_t end = 0;
    int32_t id = 0;
    stream.ReadInt32(end, 0);
    stream.ReadInt32(id, 0);
    const int32_t headerSize = version == kQelArchiveVersion ? kHeaderSizeVersion1 : kHeaderSizeVersion0;
    if (size < headerSize || magic != kQelArchiveMagic || end != size || id != archiveId) return Unreadable(log);

    // Reads of a file stream that meet its end record an error even when they
    // deliver every byte: each read is judged by the positions instead.
    for (int32_t at = headerSize;;) {
        if (size - at < kKUIDSize) return Unreadable(log);
        KUID kuid;
        stream.ReadKUID(kuid);
        if (kuid == NullKUID) return true;
        if (size - at < kRecordHeaderSize) return Unreadable(log);
        int32_t recordEnd = 0;
        stream.ReadInt32(recordEnd, 0);
        const int32_t soupStart = at + kRecordHeaderSize;
        // An end before the record's own soup would walk backwards, for ever.
        if (recordEnd < soupStart || recordEnd > size) return Unreadable(log);
        if (wanted(kuid)) {
            ContentPackage entry;
            // The soup is read inside its record: its lengths are bounded by the record's end.
            TSubFile soup(&stream, soupStart, recordEnd);
            entry.ReadFromStream(soup);
            if (ContentPackage::GetEntryKUID(entry) == kuid) take(kuid, entry, mode);
        }
        stream.MoveTo(recordEnd);
        at = recordEnd;
    }
}

bool ReadQelArchive(int32_t archiveId, KUIDList& wanted, const char* path, ResultsLog* log) {
    TFile file;
    if (!file.Open(path, TFile::kModeRead)) return Unreadable(log);
    return WalkQelArchive(
        file, archiveId, log, [&wanted](const KUID& kuid) { return !wanted.Find(kuid).IsEnd(); },
        [&wanted, log](const KUID& kuid, ContentPackage& entry, int32_t mode) {
            if (InstallAssetSoup(entry, log, mode, nullptr, nullptr) == NullKUID) return;
            auto it = wanted.Find(kuid);
            if (!it.IsEnd()) wanted.Erase(it);
        });
}

// ---- Installing ----

KUID InstallAssetSoup(const SoupPtr& entry, ResultsLog* log, int32_t mode, bool* second,
                      QelPromptHandler* promptHandler) {
    if (second) *second = false;
    const SoupPtr files = entry.GetNamedSoup("files");
    if (ContentPackage::VerifyChecksum(entry))
        mode |= kQelInstallVerified;
    else
        mode &= ~kQelInstallVerified;

    const KUID kuid = ContentPackage::GetEntryKUID(entry);
    const AssetMessages messages(log, kuid);
    // The daemon would create an entry without a KUID under a fresh one that
    // no caller ever learns.
    if (kuid == NullKUID) {
        messages.Add(Severity::Error, "$qel_failed_install");
        return NullKUID;
    }
    QelAssetInfo info;
    const bool known = GetAssetInfo(kuid, info, kQelAssetInfoAll);
    bool modified = false;
    const SoupPtr config = MakeInstallConfig(entry, &modified);
    const Ryn::String displayName = GetAssetDisplayName(config);

    const bool installed = known && info.IsInstalled();
    const bool wasOpen = known && info.IsOpenForEdit();
    if (installed || wasOpen) {
        if (promptHandler) {
            if (!AgreesToOverwrite(*promptHandler, info, kuid, messages, log)) return NullKUID;
        } else if (wasOpen) {
            // Nobody to ask: overwriting would throw the user's uncommitted edits away.
            messages.Add(Severity::Error, "$qel_prompt_openforedit_log");
            return NullKUID;
        }
        // What was there before stays reachable: the asset is left open for editing.
        mode &= ~kQelInstallCommit;
    }

    QelAssetHandle handle =
        known ? AcquireAssetHandle(kuid, kHandleModeEdit, nullptr) : CreateAsset(kuid, false, displayName);
    if (!handle.IsSet()) {
        messages.Add(Severity::Error, "$qel_write_error");
        return NullKUID;
    }
    Ryn::PString folderName;
    Ryn::String folderPath;
    // Without a location the files would land relative to the working folder.
    const bool located = OpenAssetForEdit(handle, folderName, folderPath);
    const std::string path = folderPath.Std();
    if (!located || !IsAssetFolderPath(path)) return Abandon(messages, "$qel_write_error", handle, !wasOpen);

    // The edit folder then holds what the entry brings and nothing else: no
    // file of the version overwritten, and not the configuration the daemon
    // writes into a created asset, which would sit beside a "config.chump".
    if (!DeleteContentPath(folderName, path) || !MakeContentDirectory(folderName, path))
        return Abandon(messages, "$qel_overwrite_error", handle, !wasOpen);

    // Bounded as written: a small package may expand a thousandfold.
    ExtractionBudget budget(ExtractionLimits::ForInstall(),
                            Ryn::File::Join(GetContentFolderPath(folderName).c_str(), path.c_str()));
    std::vector<std::string> skipped;
    const Ryn::PString error =
        ExtractFiles(files, folderName, path, entry.GetNamedTag("compression"), &budget, &skipped);
    if (!error.IsEmpty()) {
        if (budget.Exceeded()) messages.Add(Severity::Error, error.c_str());
        return Abandon(messages, "$qel_failed_install", handle, true);
    }
    const bool commit = (mode & kQelInstallCommit) != 0;
    const std::string configPath = Ryn::File::Join(path.c_str(), commit ? "config.chump" : "config.txt");
    if (!config.SaveToFile(folderName.c_str(), configPath.c_str(), nullptr))
        return Abandon(messages, "$qel_write_error", handle, true);
    if (commit) {
        int32_t flags = (mode & kQelInstallVerified) ? kCommitFlagsVerified : 0;
        if (mode & kQelInstallCommitFlag8) flags += kCommitFlag8;
        if (!CommitAsset(handle, flags, log, second)) return NullKUID;
    }
    handle = QelAssetHandle();
    SetAssetFavourite(kuid, true);
    if (log) WarnSkippedFiles(kuid, skipped, kFileLeftOutMessage, *log);
    messages.Add(Severity::Output, "$qel_installed");
    return kuid;
}
