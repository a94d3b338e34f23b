// What the command handlers share: filing their errors, and about one asset
// its status line, its validation, the context that files a message under
// it, and the export of it to a package of its own.
#pragma once
#include <string>
#include <string_view>

#include "app/ProgramState.h"
#include "results/ResultsLog.h"
#include "os/Process.h"
#include "ryn/String.h"
#include "soup/KUID.h"
#include "soup/Property.h"

// Relative paths name files where the user stood; the working folder is
// changed back on every way out.
class UserFolderScope {
public:
    UserFolderScope() : saved_(os::GetWorkingFolder()) { os::SetWorkingFolder(GetUserFolder()); }
    ~UserFolderScope() { os::SetWorkingFolder(saved_); }
    UserFolderScope(const UserFolderScope&) = delete;
    UserFolderScope& operator=(const UserFolderScope&) = delete;

private:
    std::string saved_;
};

// The context that makes a printed line show the asset's KUID.
KorvexPropertyPtr AssetIdContext(const KUID& kuid);


// The error of a command whose asset argument is missing.
inline constexpr const char* kMissingAssetId = "Missing AssetID parameter.";

// An error with no context, or under the asset's.
inline void AddError(ResultsLog& log, const char* text) {
    log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(text));
}
inline void AddAssetError(ResultsLog& log, const KUID& kuid, const char* text) {
    log.AddMessage(Severity::Error, AssetIdContext(kuid), Ryn::String(text));
}

// An error of the interface text `id` about a file or folder: its
// "$(file_path)" is the path, its "$(reason)" the system's words for the
// errno value `systemError`.
void AddPathError(ResultsLog& log, const char* id, const std::string& path, int systemError = 0);

// The error of a command whose requests the asset database left unanswered
// (it ended, or dropped the connection). The dispatcher files it after the
// command unless the command filed an error that begins with its words
// (the text without its full stop).
inline constexpr std::string_view kDatabaseStoppedAnswering = "The asset database stopped answering.";

// Names why a request about the asset failed where the command has no
// message of its own: "Invalid AssetID." for a text that names no asset,
// "Unknown AssetID." for one the daemon does not know, and when asked
// "Asset is not local." for one it knows but has not installed. Nothing
// otherwise (the daemon's own messages tell the rest) or when the daemon did
// not answer.
inline constexpr bool kAlsoNotLocal = true;
void FileUnknownAsset(const KUID& kuid, ResultsLog& log, bool alsoNotLocal = false);

// Prints "+ <kuid> : <flags> : <categories> : <name>"; false, with
// "Unknown AssetID.", when the daemon does not know the asset.
bool PrintAssetStatus(const KUID& kuid, ResultsLog& log);
// Asks the daemon to validate the asset; its findings go to the log under
// the asset's context. False only when the asset could not be located.
bool ValidateAssetCommand(const KUID& kuid, ResultsLog& log);

// Every CR or LF as the two characters '\' 'n' (a CR LF or LF CR pair as
// one), every '\' doubled: a text of several lines on one output line.
std::string EscapeLineBreaks(std::string_view text);
// Writes the installed asset alone into a package at `path`; false, with
// the reason in the log, when it could not.
bool ExportAssetToCDP(const KUID& kuid, const std::string& path, ResultsLog& log);
