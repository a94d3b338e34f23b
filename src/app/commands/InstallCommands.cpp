// Installing assets from content packages and folders.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "app/ProgramState.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelDownload.h"
#include "assetdb/QelRequestOptions.h"
#include "assetdb/QelRequests.h"
#include "core/PathHelpers.h"
#include "results/ResultsLog.h"
#include "ryn/File.h"
#include "soup/SoupPtr.h"

namespace {

// The entries of a folder in name order that may hold assets: linked folders
// are left out, so a link loop cannot make the walk endless.
std::vector<std::string> WalkableEntries(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsDotOrDotDot(name.c_str())) continue;
        std::error_code typeError;
        if (it->is_symlink(typeError) && it->is_directory(typeError)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

using CancelQuery = std::function<bool()>;

// Installs every asset folder below the path; a folder holding a
// configuration is one asset and is not searched further. The count of
// asset folders found, whatever their installs reported.
int InstallFromPathRecursive(const std::string& path, ResultsLog& log, int32_t mode, bool* flag,
                             const CancelQuery* cancelled) {
    if (path.empty()) return 0;
    if (Ryn::File::Exists(path.c_str(), "config.txt") == 0 || Ryn::File::Exists(path.c_str(), "config.chump") == 0) {
        InstallFromFolder(Ryn::String(path), &log, mode, flag, nullptr);
        return 1;
    }
    int count = 0;
    for (const std::string& name : WalkableEntries(path)) {
        count += InstallFromPathRecursive(path + "/" + name, log, mode, flag, cancelled);
        if (cancelled && (*cancelled)()) break;
    }
    return count;
}

}  // namespace

void AddPathError(ResultsLog& log, const char* id, const std::string& path, int systemError) {
    SoupPtr parameters;
    parameters.EnsureSoup();
    // The reason goes in first: a path may hold any text, even "$(reason)",
    // and an inserted value is never searched again.
    if (systemError != 0)
        parameters.SetNamedTag(Ryn::PString("reason"), std::generic_category().message(systemError).c_str());
    parameters.SetNamedTag(Ryn::PString("file_path"), path.c_str());
    log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(id), &parameters);
}

std::string UserPath(const char* typed) {
    std::filesystem::path path(typed);
    if (!path.is_absolute()) path = std::filesystem::path(GetUserFolder()) / path;
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The daemon installs the package's assets; its notes are in the log.
int CommandInstallCDP(CommandArgs& args) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, "Missing input filepath parameter.");
        return -1;
    }
    bool flag = false;
    const std::string path = UserPath(args.argv[2]);
    const uint32_t unanswered = QelClient::CountUnansweredRequests();
    if (InstallFromFile(Ryn::String(path), &args.log, kInstallModeBinaryConfig, &flag, nullptr) != 0) return 0;
    // Without a reply the dispatcher says why.
    if (QelClient::CountUnansweredRequests() != unanswered) return -1;
    // The daemon only says the package is no valid one; a file that will not
    // even open is named with the system's reason, as the daemon's open met it.
    Ryn::File file;
    const int error = Ryn::File::IsFolder(path.c_str()) ? EISDIR : file.Open(path.c_str(), Ryn::File::kRead);
    if (error != 0) AddPathError(args.log, "$qel_file_unreadable", path, error);
    return -1;
}

int CommandInstallFromPath(CommandArgs& args) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, "Missing input path parameter.");
        return -1;
    }
    const std::string path = UserPath(args.argv[2]);
    if (Ryn::File::Exists(path.c_str()) != 0) {
        AddError(args.log, "Invalid input path.");
        return -1;
    }
    if (!Ryn::File::IsFolder(path.c_str())) {
        AddPathError(args.log, "$qel_path_not_folder", path);
        return -1;
    }
    bool flag = false;
    if (InstallFromPathRecursive(path, args.log, 0, &flag, nullptr) > 0) return 0;
    // Nothing found: in an empty tree, or in a folder that cannot be listed.
    std::error_code listing;
    std::filesystem::directory_iterator(path, listing);
    if (listing)
        AddPathError(args.log, "$qel_file_unreadable", path, listing.value());
    else
        AddPathError(args.log, "$qel_path_no_assets", path);
    return -1;
}

// The download's outcome is in the log; the command itself succeeds.
int CommandInstallFromDpx(CommandArgs& args) {
    const KUID kuid = KUID::Parse(args.argument.c_str(), true);
    if (kuid == NullKUID) {
        AddError(args.log, kMissingAssetId);
        return -1;
    }
    const int32_t errorsBefore = args.log.GetErrors();
    // An asset the daemon has never heard of is not searched for at all.
    if (!InstallFromDepotrix(kuid, &args.log) && args.log.GetErrors() == errorsBefore) FileUnknownAsset(kuid, args.log);
    return 0;
}
