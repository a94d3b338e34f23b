// Content-package commands: writing installed assets to a package, and
// taking in a downloaded package with a report on each of its assets.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "assetdb/ContentPackage.h"
#include "assetdb/QelArchive.h"
#include "assetdb/QelAssetHandle.h"
#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelDownload.h"
#include "assetdb/QelRequestOptions.h"
#include "assetdb/QelRequests.h"
#include "core/InstallPaths.h"
#include "core/PathHelpers.h"
#include "results/ResultsLog.h"
#include "ryn/File.h"
#include "soup/KUID.h"
#include "soup/KUIDList.h"
#include "soup/Property.h"

namespace {

// Ask the daemon for the files packed and the checksum set.
constexpr int32_t kPackedWithChecksum = kDataSoupChecksum | kDataSoupCompress;

// The path's extension is `wanted` (lower case), its letters in any case.
bool HasExtension(const char* path, const char* wanted) {
    const char* extension = nullptr;
    return LocateExtension(extension, path) && Ryn::PString(extension).Lower() == Ryn::PString(wanted);
}

// Adds the installed asset's data soup to the package; false, with the error
// filed, when the asset is not installed or its data did not come.
bool AddAsset(ContentPackage& package, const KUID& kuid, ResultsLog& log) {
    QelAssetInfo info;
    GetAssetInfo(kuid, info, kQelAssetInfoAll);
    if (!info.valid || !info.IsInstalled()) {
        AddAssetError(log, kuid, "Asset is not local.");
        return false;
    }
    SoupPtr entry = GetAssetDataSoup(kuid, &log, kPackedWithChecksum);
    // Without a data soup the package would silently lack the asset.
    if (!ContentPackage::HasValidKUID(entry)) {
        AddAssetError(log, kuid, "Unable to read the asset's data.");
        return false;
    }
    // The package carries every file, but an install writes only some: the
    // user learns here which ones another installation will not get.
    WarnSkippedFiles(kuid, ListSkippedFiles(entry.GetNamedSoup("files")), kFileNotCarriedMessage, log);
    // The same asset named twice goes in once.
    package.AddContent(entry);
    return true;
}

}  // namespace

int CommandCreateCDP(CommandArgs& args) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, "Missing output path parameter.");
        return -1;
    }
    if (!HasExtension(args.argv[2], "cdp")) {
        AddError(args.log, "The output filename must have a .cdp extension.");
        return -1;
    }
    ContentPackage package;
    for (int i = 3; i < args.argc; ++i) {
        const KUID kuid = KUID::Parse(args.argv[i], false);
        if (kuid == NullKUID) {
            AddError(args.log, "Invalid AssetID.");
            return -1;
        }
        if (!AddAsset(package, kuid, args.log)) return -1;
    }
    // Only adding an asset sets the kind, version and tables; without them
    // an empty package could not be read back.
    if (package.CountAssets() == 0) package.RebuildTables();
    const std::string path = UserPath(args.argv[2]);
    int systemError = 0;
    const Ryn::PString error = package.SaveToFile(path.c_str(), &systemError);
    if (error.IsEmpty()) return 0;
    std::fprintf(stderr, "%s\n", error.c_str());
    // The writer's text blames the extension whatever failed: the real cause.
    AddPathError(args.log, "$qel_file_unwritable", path, systemError);
    return -1;
}

// ---- Taking in a package ----

namespace {

constexpr int32_t kThumbnailSize = 240;

void AddNote(ResultsLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One line of an asset's report, under the asset's pushed context.
void AddNote(ResultsLog& log, const char* format, ...) {
    Ryn::AnsiString text;
    va_list args;
    va_start(args, format);
    text.Add(format, args);
    va_end(args);
    log.AddMessage(Severity::Note, KorvexPropertyPtr(), text);
}

std::string Escaped(const Ryn::String& text) { return EscapeLineBreaks(text.View()); }

// The tag texts of the KUIDs, joined by ", ".
std::string JoinKUIDs(KUIDList& list) {
    std::string text;
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) {
        if (!text.empty()) text += ", ";
        text += it.Get()->ToTagString().View();
    }
    return text;
}

// Drops the edits an install left open (a created asset goes altogether).
void DropEdits(const KUID& kuid) { RevertAsset(AcquireAssetHandle(kuid, kHandleModeEdit, nullptr), nullptr); }

// The package's picture, as a replacing write: a link at the name is
// replaced, never written through.
void WritePicture(const MPPtr<ACSRawDataCore>& picture, const std::string& target) {
    Ryn::File file;
    if (file.Open(target.c_str(), Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace) != 0) return;
    if (file.Write(picture->Data(), picture->Size()) == picture->Size())
        file.Close();
    else
        file.Discard();
}

// The package's own picture stands in when the asset has no ".jpg" of its own.
void WriteThumbnail(const KUID& kuid, const MPPtr<ACSRawDataCore>& packageThumbnail, const std::string& target) {
    Ryn::PString folderName;
    Ryn::String filePath;
    GetAssetThumbnail(kuid, kThumbnailSize, folderName, filePath);
    if (HasExtension(filePath.c_str(), "jpg")) {
        CopyContentFile(folderName, filePath.Std(), Ryn::PString(), target);
    } else if (packageThumbnail && packageThumbnail->Size() > 0) {
        WritePicture(packageThumbnail, target);
    }
}

// The notes, the package and the picture of one installed asset.
void ReportAsset(const KUID& kuid, const std::string& folder, const MPPtr<ACSRawDataCore>& packageThumbnail,
                 ResultsLog& log) {
    log.PushContext(AssetIdContext(kuid));
    PrintAssetStatus(kuid, log);
    ValidateAssetCommand(kuid, log);
    QelAssetInfo info;
    GetAssetInfo(kuid, info, kQelAssetInfoAll);
    AddNote(log, "Name: %s", Escaped(GetAssetName(kuid)).c_str());
    AddNote(log, "Description: %s", Escaped(GetAssetDescription(kuid)).c_str());
    AddNote(log, "Korvex-build: %.1f", double(info.build));
    KUIDList dependencies;
    GetAssetDependencies(kuid, dependencies);
    AddNote(log, "Dependencies: %s", JoinKUIDs(dependencies).c_str());
    KUIDList obsoletes;
    GetAssetObsoletes(kuid, obsoletes);
    AddNote(log, "Obsoletes: %s", JoinKUIDs(obsoletes).c_str());

    const std::string base = folder + "/" + kuid.ToSpacedString().Std();
    ExportAssetToCDP(kuid, base + ".cdp", log);
    WriteThumbnail(kuid, packageThumbnail, base + ".jpg");

    const SoupPtr config = GetAssetConfig(kuid);
    AddNote(log, "kind: %s", config.GetNamedTag("kind").c_str());
    AddNote(log, "alias-kuid: %s", config.GetNamedTagAsKUID("alias", NullKUID).ToTagString().c_str());
    AddNote(log, "category-region: %s", Escaped(GetAssetCategoryRegion(kuid)).c_str());
    AddNote(log, "category-era: %s", Escaped(GetAssetCategoryEra(kuid)).c_str());
    AddNote(log, "category-class: %s", EscapeLineBreaks(config.GetNamedTag("category-class").View()).c_str());
    log.PopContext();
}

// Installs the package's assets, commits them and reports on each; -1 when
// the package cannot be read or an install failed (what this run installed
// is then reverted).
int RunDpxParse(const std::string& path, ResultsLog& log) {
    const int32_t errorsBefore = log.GetErrors();
    ContentPackage package;
    if (!package.LoadFromFile(path.c_str()).IsEmpty()) {
        SoupPtr parameters;
        parameters.SetNamedTag("file_path", std::string_view(path));
        log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String("$qel_unreadable_cdp"), &parameters);
        return -1;
    }
    const MPPtr<ACSRawDataCore> thumbnail = package.GetNamedData(Ryn::PString("thumbnail"));

    KUIDList installed;
    for (int32_t i = 0; i < package.CountAssets(); ++i) {
        const SoupPtr entry = package.GetAsset(i);
        // The install will not overwrite an asset open for editing, and this
        // run left its earlier install of the asset open: that one makes way,
        // so the later entry is installed as the package has it.
        const KUID kuid = ContentPackage::GetEntryKUID(entry);
        if (kuid != NullKUID && !installed.Find(kuid).IsEnd()) DropEdits(kuid);
        bool second = false;
        AddUniqueKUID(installed, InstallAssetSoup(entry, &log, 0, &second, nullptr));
    }
    if (log.GetErrors() > errorsBefore) {
        // Only what this run installed: an asset that was open for editing
        // before was refused by its install and keeps its edits.
        for (auto it = installed.Begin(); !it.IsEnd(); it.Next()) DropEdits(*it.Get());
        log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String("Aborted processing"));
        return -1;
    }
    for (auto it = installed.Begin(); !it.IsEnd(); it.Next()) InstallMissingDependencies(*it.Get());
    for (auto it = installed.Begin(); !it.IsEnd(); it.Next()) {
        QelAssetHandle handle = AcquireAssetHandle(*it.Get(), kHandleModeEdit, nullptr);
        bool second = false;
        CommitAsset(handle, 0, &log, &second);
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    for (auto it = installed.Begin(); !it.IsEnd(); it.Next()) ReportAsset(*it.Get(), folder, thumbnail, log);
    return 0;
}

}  // namespace

std::string EscapeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r' || c == '\n') {
            out += "\\n";
            // CR LF and LF CR are one break.
            const char pair = c == '\r' ? '\n' : '\r';
            if (i + 1 < text.size() && text[i + 1] == pair) ++i;
        } else {
            out += c;
        }
    }
    return out;
}

bool ExportAssetToCDP(const KUID& kuid, const std::string& path, ResultsLog& log) {
    SoupPtr entry = GetAssetDataSoup(kuid, &log, kPackedWithChecksum);
    ContentPackage::UpdateChecksum(entry);
    // A bare soup: the package itself carries no "compression" tag.
    SoupPtr soup;
    soup.EnsureSoup();
    ContentPackage package(soup);
    // An entry the package refuses (no data came) would leave a file that
    // is no package at all.
    Ryn::PString error = package.AddContent(entry);
    if (error.IsEmpty()) error = package.SaveToFile(path.c_str());
    if (error.IsEmpty()) return true;
    Ryn::AnsiString text;
    text.Setf("Unable to write asset to CDP: %s", error.c_str());
    log.AddMessage(Severity::Error, KorvexPropertyPtr(), text);
    return false;
}

int CommandDpxParse(CommandArgs& args) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, "Missing CDP filepath.");
        return -1;
    }
    return RunDpxParse(UserPath(args.argv[2]), args.log);
}
