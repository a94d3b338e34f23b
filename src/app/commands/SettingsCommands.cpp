// Commands that change what the daemon keeps or how it runs.
#include <string>
#include <string_view>

#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "app/ProgramState.h"
#include "assetdb/QelClient.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelRequests.h"
#include "core/PathHelpers.h"
#include "results/ResultsLog.h"
#include "ryn/File.h"
#include "soup/KUIDList.h"
#include "soup/SoupPtr.h"

namespace {

// The language codes the interface text comes in.
constexpr std::string_view kLanguageCodes[] = {"us", "uk", "cn", "cz", "nl", "fr", "de",
                                               "it", "kr", "pl", "ru", "es", "hu"};

bool IsKnownLanguage(std::string_view lowered) {
    for (std::string_view code : kLanguageCodes)
        if (code == lowered) return true;
    return false;
}

// A path argument as the user typed it, taken from the folder the user stood
// in: the program runs in its own folder.
std::string UserPathArgument(const char* argument) {
    if (IsAbsolutePath(argument)) return argument;
    return GetUserFolder() + "/" + argument;
}

}  // namespace

int CommandCloseQelDaemon(CommandArgs&) {
    QelClient::ShutdownDaemon();
    return 0;
}

int CommandSetLanguage(CommandArgs& args) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, "Missing input langauge id parameter.");
        return -1;
    }
    if (!IsKnownLanguage(args.argument.View())) {
        AddError(args.log, "Unknown language code.");
        return -1;
    }
    // A setting the daemon never got must not pass for a stored one.
    if (!SetSettingText("internet", "language", args.argument)) {
        AddError(args.log, "Unable to write internet settings.");
        return -1;
    }
    return 0;
}

int CommandRegisterAccount(CommandArgs& args) {
    // Writing back after a failed read would replace the stored soup with
    // the two account tags alone.
    SoupPtr settings;
    if (!ReadNamedSoup("internet", settings)) {
        AddError(args.log, "Unable to read internet settings.");
        return -1;
    }
    settings.SetNamedTag("username", args.argv[2]);
    settings.SetNamedTag("password", args.argv[3]);
    if (!WriteNamedSoup("internet", settings)) {
        AddError(args.log, "Unable to write internet settings.");
        return -1;
    }
    return 0;
}

int CommandDpxDeleteAll(CommandArgs&) {
    const QelFilterElementBool local(kQelBoolLocal);
    KUIDList installed;
    QueryAssets(&local, installed);
    for (int i = 0; i < installed.Count(); ++i) DeleteAsset(*installed.At(i), true, nullptr);
    return 0;
}

int CommandListBuilds(CommandArgs& args) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, "Missing path parameter.");
        return -1;
    }
    const std::string path = UserPathArgument(args.argv[2]);
    Ryn::File file;
    if (file.Open(path.c_str(), Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace) != 0) {
        AddError(args.log, "Failed to open output file.");
        return -1;
    }
    const Ryn::PString builds = ListInstalledBuilds();
    const bool written = file.WriteLine(builds.c_str());
    if (!written) file.Discard();
    // A file that did not get its line (a full disk) is no output file.
    if (!written || file.Close() != 0) {
        AddError(args.log, "Failed to write output file.");
        return -1;
    }
    return 0;
}
